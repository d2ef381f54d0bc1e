// The Facebook engine's download job against media made here with ffmpeg, served on loopback, and
// merged by the real ffmpeg (or by stand-ins for a broken one).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "FacebookDownloader.h"
#include "FacebookDownloaderProbe.h"
#include "FbMedia.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "platform/Paths.h"

namespace {

// Looks at busy() alone, so a job that failed or was cancelled counts as idle too. Callers have to
// check status() or the log for the outcome.
bool waitIdle(const FacebookDownloader& d)
{
    return waitUntil([&] { return !d.busy(); }, 60);
}

// Compares whole lines, not parts of them. A change of one character in an engine message makes
// the tests that look for it fail.
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// For messages whose number matters, such as the missing-ffmpeg warning, which has to appear once
// for a job and not once per pair.
size_t count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Has to equal the engine's warning byte for byte, since the log is searched by whole lines.
const char* const kNoFfmpeg =
    "WARNING: ffmpeg not found next to the app or in PATH. Video and audio will be saved separately.";

class FbDownloadTest : public ::testing::Test {
protected:
    // Stays first: the folders below are built from it during construction, and members are
    // destroyed in reverse order, so it goes after everything that uses it.
    TempDir tmp;
    PrivateUserDirs dirs{tmp.path()};
    // Narrows PATH to the system folders, where the real ffmpeg is expected. Tests that must not
    // fall back on it set PATH again to noPath before they build their downloader.
    ScopedEnv path{"PATH", "/usr/bin:/bin"};
    // Only named here, not created. Most tests leave it to the job to make the folder, and
    // NothingPickedStartsNoJob relies on it being absent.
    std::string out = tmp / "out";
    std::string prog = tmp / "prog"; // the program folder the engine searches for ffmpeg
    std::string noPath = tmp / "nopath";
    TestServer server;
    // Guards both requests and pages, which the server's handlers and the test's own thread use at
    // the same time.
    std::mutex requestsMtx;
    std::vector<std::string> requests;        // paths asked for, in order
    // Atomic because the test sets it while a handler polls it without taking the mutex.
    std::atomic<bool> gateOpen{false};        // "/gated/..." sends half its body, then waits for this
    std::map<std::string, std::string> pages; // "/page/<name>": a body the test chose, under requestsMtx

    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so missing media shows up
        // as one clear message and not as a row of odd merge failures.
        ASSERT_FALSE(fbMedia().hd.empty() || fbMedia().audio.empty() || fbMedia().muxed.empty()) << "ffmpeg failed";
        platform::makeDirs(prog, 0755);
        platform::makeDirs(noPath, 0755);
        // Maps names to pointers into the shared media. The handler captures the map by value,
        // which copies the pointers and not the media bytes.
        const std::map<std::string, const std::string*> files = {
            {"hd.mp4", &fbMedia().hd},       {"sd.mp4", &fbMedia().sd},   {"a.m4a", &fbMedia().audio},
            {"muxed.mp4", &fbMedia().muxed}, {"photo", &fbMedia().photo},
        };
        httplib::Server& s = server.server();
        // The first group picks the way of sending, the second the file. A name outside the map
        // gives 404, which tests use on purpose with names such as "missing.m4a" to make one track
        // fail.
        s.Get(R"(/(plain|gated)/([^/]+))", [this, files](const httplib::Request& req, httplib::Response& r) {
            {
                // Recorded before the lookup, so requests that end in 404 are listed as well. The
                // inner block releases the lock before the body is dealt with.
                std::lock_guard<std::mutex> lock(requestsMtx);
                requests.push_back(req.path);
            }
            const auto it = files.find(req.matches[2]);
            if (it == files.end()) {
                r.status = 404;
                return;
            }
            const std::string* body = it->second;
            if (req.matches[1] == "plain") {
                r.set_content(*body, "application/octet-stream");
                return;
            }
            // The full length is announced at the start, so the client can work out a fraction
            // while the body is held back. httplib calls the provider again with a higher offset
            // until all bytes are sent.
            r.set_content_provider(body->size(), "application/octet-stream",
                                   [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                       // The first call sends bytes 0 to half. The second arrives
                                       // with offset equal to half, waits for the gate and then
                                       // sends the rest. For 1001 bytes that makes 500, then 501.
                                       const size_t half = body->size() / 2;
                                       if (offset == 0)
                                           return sink.write(body->data(), half);
                                       while (!gateOpen)
                                           std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                       return sink.write(body->data() + offset, body->size() - offset);
                                   });
        });
        s.Get(R"(/page/(.+))", [this](const httplib::Request& req, httplib::Response& r) {
            // Held until set_content has its copy of the body, because the iterator points into a
            // map that serve() may change.
            std::lock_guard<std::mutex> lock(requestsMtx);
            const auto it = pages.find(req.matches[1]);
            if (it == pages.end())
                r.status = 404;
            else
                r.set_content(it->second, "application/octet-stream");
        });
        // Bytes without a length, for as long as the client reads.
        s.Get(R"(/endless/.*)", [](const httplib::Request&, httplib::Response& r) {
            // The provider does not call sink.done(), so the response has no end of its own. It
            // stops when a write fails because the client has gone away.
            r.set_chunked_content_provider("image/jpeg", [](size_t, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, 'x');
                return sink.write(block.data(), block.size());
            });
        });
        // Every photo address gives the picture, whatever its last segment.
        s.Get(R"(/p/.*)",
              [](const httplib::Request&, httplib::Response& r) { r.set_content(fbMedia().photo, "image/png"); });
        server.start();
    }

    void TearDown() override { gateOpen = true; } // no handler may wait past the test

    std::string url(const std::string& p) { return server.url(p); }

    // Replaces an earlier body of the same name, so a loop over cases can reuse one address.
    void serve(const std::string& name, const std::string& body)
    {
        std::lock_guard<std::mutex> lock(requestsMtx);
        pages[name] = body;
    }

    // A video with separate picture and sound files, the kind that needs ffmpeg in Merged mode.
    // The values are given by position, so a reordering of FbVideo's fields has to be followed
    // here and in the two helpers below.
    FbVideo pair(const std::string& id, const std::string& audio = "/plain/a.m4a")
    {
        return FbVideo{id, url("/plain/sd.mp4"), url("/plain/hd.mp4"), url(audio), false, false, "", false};
    }
    // One file that already holds both streams: the same address for SD and HD, no audio address,
    // and the muxed flag set. It can be saved without ffmpeg.
    FbVideo muxed(const std::string& id, const std::string& file = "/plain/muxed.mp4")
    {
        return FbVideo{id, url(file), url(file), "", false, true, "", false};
    }
    // Puts the one picture address in both quality fields, so the quality asked for makes no
    // difference to what is fetched.
    FbVideo photo(const std::string& id, const std::string& address)
    {
        return FbVideo{id, url(address), url(address), "", true, false, "", false};
    }

    // Runs one job over `items` (every one picked) into `out` and waits for its end.
    std::vector<std::string> run(FacebookDownloader& d, std::vector<FbVideo> items, bool hd, FbMode mode)
    {
        // Indices 0 to n-1 in order. The engine takes positions in the published list, not ids.
        std::vector<int> all;
        for (size_t i = 0; i < items.size(); ++i)
            all.push_back(static_cast<int>(i));
        // Items and folder have to be in place before download() is called. The folder is read
        // from `out` at this point, so a test that changes `out` must do it before run().
        FacebookDownloaderProbe(d).publish(std::move(items));
        d.setOutputDir(out);
        d.download(all, hd, mode);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(waitIdle(d));
        return d.logs();
    }

    FbDownloadSettings withProgramFolder(const std::string& folder) { return FbDownloadSettings{folder, 4096}; }

    // Returns a copy made under the lock, so the caller can compare it while handlers may still be
    // adding to the original.
    std::vector<std::string> requested()
    {
        std::lock_guard<std::mutex> lock(requestsMtx);
        return requests;
    }
};

} // namespace

// The program folder is empty here, so the merge is done by the ffmpeg found on PATH. The whole
// log is compared, which fixes the order of the steps and rules out extra lines.
TEST_F(FbDownloadTest, MergedPairHoldsBothStreamsAndLeavesNoTemporaryFiles)
{
    FacebookDownloader d({}, withProgramFolder(prog));
    const std::vector<std::string> logs = run(d, {pair("101")}, true, FbMode::Merged);
    const std::string merged = out + "/fb_101_hd.mp4";
    EXPECT_EQ(streamKinds(merged), "video\naudio\n");
    EXPECT_EQ(listDir(out), (std::vector<std::string>{"fb_101_hd.mp4"}));
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "Downloading -> " + out + "/fb_101_hd_video.tmp.mp4",
                        "Downloading -> " + out + "/fb_101_hd_audio.tmp.m4a",
                        "Merged -> " + merged,
                        "Done: 1/1 saved to " + out,
                    }));
    EXPECT_EQ(d.status(), "Done: 1/1 saved to " + out);
    EXPECT_EQ(d.progress(), 1.0f);
    // Video is fetched before audio, and the SD address is not touched when HD was asked for.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/plain/hd.mp4", "/plain/a.m4a"}));
}

// Each block uses a downloader of its own but the same folder, so the ids differ between blocks to
// keep the files apart.
TEST_F(FbDownloadTest, ModesSaveWhatTheyNameAndSkipWhatTheyCannot)
{
    {
        FacebookDownloader d;
        run(d, {pair("101")}, false, FbMode::VideoOnly);
        // With hd false, the SD file is saved under the "_sd" name. VideoOnly saves the track as
        // it came, hence the byte-for-byte comparison.
        EXPECT_EQ(readFile(out + "/fb_101_sd.mp4"), fbMedia().sd);
        EXPECT_EQ(d.status(), "Done: 1/1 saved to " + out);
    }
    {
        FacebookDownloader d;
        // Neither an audio address nor the muxed flag: this is how the engine tells a video
        // without sound from one whose sound sits inside the file. The two get different messages
        // below.
        FbVideo silent = muxed("303", "/plain/sd.mp4");
        silent.muxed = false;
        const std::vector<std::string> logs =
            run(d, {pair("102"), photo("p1", "/p/x.jpg"), muxed("202"), silent}, true, FbMode::AudioOnly);
        EXPECT_EQ(streamKinds(out + "/fb_102_hd.m4a"), "audio\n");
        EXPECT_EQ(logs, (std::vector<std::string>{
                            "Downloading -> " + out + "/fb_102_hd.m4a",
                            "Item p1 is a photo, skipped (audio only).",
                            "Video 202 has no separate audio file, skipped.",
                            "Video 303 has no audio track, skipped.",
                            "Done: 1/4 saved to " + out,
                        }));
        // Skipped items stay in the total but do not count as saved, so one of four is reported
        // while progress still reaches 1.
        EXPECT_EQ(d.status(), "Done: 1/4 saved to " + out);
        EXPECT_EQ(d.progress(), 1.0f);
    }
    {
        FacebookDownloader d({}, withProgramFolder(prog));
        FbVideo silent = muxed("303", "/plain/sd.mp4");
        silent.muxed = false;
        FbVideo sdOnly = pair("404", "");
        sdOnly.hdUrl = "";
        // pair() sends its audio path through url(), so the field is emptied here directly and
        // does not depend on what url() makes of an empty path.
        sdOnly.audioUrl = "";
        sdOnly.muxed = true;
        const std::vector<std::string> logs = run(d, {muxed("202"), silent, sdOnly}, true, FbMode::Merged);
        EXPECT_EQ(readFile(out + "/fb_202_hd.mp4"), fbMedia().muxed); // saved as it comes
        EXPECT_EQ(streamKinds(out + "/fb_202_hd.mp4"), "video\naudio\n");
        EXPECT_EQ(count(logs, "Video 303 has no audio track, saving video only."), 1u);
        // The suffix follows the quality asked for, not the one received: the file is named "_hd"
        // although it holds the SD bytes.
        EXPECT_EQ(readFile(out + "/fb_404_hd.mp4"), fbMedia().sd); // HD asked for, only SD there
        EXPECT_EQ(d.status(), "Done: 3/3 saved to " + out);
        EXPECT_EQ(logs.size(), 5u); // three downloads, one note, the summary
    }
}

// The extension is taken from the last path segment, without the query. "/p/d.png?name=e.gif"
// gives png, and "/p/f.x/y" gives jpg because "y" has no dot. Five letters, a "$" or a leading dot
// also fall back to jpg.
TEST_F(FbDownloadTest, PhotoExtensionComesFromTheAddressOnlyWhenPlain)
{
    FacebookDownloader d;
    run(d,
        {photo("p1", "/p/a.webp"), photo("p2", "/p/b.jpeg"), photo("p3", "/p/noext"), photo("p4", "/p/c.abcde"),
         photo("p5", "/p/d.png?name=e.gif"), photo("p6", "/p/e.a$b"), photo("p7", "/p/.hidden"),
         photo("p8", "/p/f.x/y")},
        false, FbMode::Merged);
    std::vector<std::string> names = listDir(out);
    // Sorted so that the comparison does not depend on the order in which the folder is listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fb_p1.webp", "fb_p2.jpeg", "fb_p3.jpg", "fb_p4.jpg", "fb_p5.png",
                                               "fb_p6.jpg", "fb_p7.jpg", "fb_p8.jpg"}));
    EXPECT_EQ(readFile(out + "/fb_p1.webp"), fbMedia().photo);
    EXPECT_EQ(d.status(), "Done: 8/8 saved to " + out);
}

// A well-formed extension is not enough: html, svg, sh and exe become jpg. The match ignores case
// but keeps the spelling, so "e.GIF" is saved as "fb_p5.GIF".
TEST_F(FbDownloadTest, PhotoExtensionIsKeptOnlyForKindsOfPicture)
{
    FacebookDownloader d;
    const std::pair<std::string, std::string> cases[] = {
        {"/p/a.html", "fb_p1.jpg"},  {"/p/b.svg", "fb_p2.jpg"}, {"/p/c.sh", "fb_p3.jpg"},
        {"/p/d.exe", "fb_p4.jpg"},   {"/p/e.GIF", "fb_p5.GIF"}, {"/p/f.heic", "fb_p6.heic"},
        {"/p/g.avif", "fb_p7.avif"}, {"/p/h.bmp", "fb_p8.bmp"}, {"/p/i.png", "fb_p9.png"},
    };
    std::vector<FbVideo> items;
    std::vector<std::string> expected;
    for (const auto& [address, name] : cases) {
        // Ids are numbered by position, p1 for the first row. A row added to the table must carry
        // the matching number in its expected name.
        items.push_back(photo("p" + std::to_string(items.size() + 1), address));
        expected.push_back(name);
    }
    run(d, items, false, FbMode::Merged);
    std::vector<std::string> names = listDir(out);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(FbDownloadTest, WhatAPageSendsIsBoundedAndItsPartGoes)
{
    // 70 MB of zeros, packed into a small gzip body.
    TempDir work;
    shellOutput("/usr/bin/head -c 70000000 /dev/zero | /bin/gzip -c > '" + work / "z.gz" + "'");
    const std::string packed = readFile(work / "z.gz");
    // The body on the wire has to be under 1 MiB (1 << 20 = 1048576 bytes), so that the refusal
    // below comes from its unpacked size and not from the transfer.
    ASSERT_LT(packed.size(), 1u << 20);
    // The server is a fixture member and outlives this test body, so the handler keeps its own
    // copy of the packed bytes.
    server.server().Get("/gz/video.mp4", [packed](const httplib::Request&, httplib::Response& r) {
        r.set_header("Content-Encoding", "gzip");
        r.set_content(packed, "video/mp4");
    });
    FacebookDownloader d({}, FbDownloadSettings{prog, 4096, 1 << 20});
    const std::vector<std::string> logs =
        run(d, {photo("p1", "/endless/a.jpg"), muxed("202", "/gz/video.mp4")}, false, FbMode::VideoOnly);
    // The endless photo announces no length, so its limit has to act while the bytes arrive; there
    // is nothing to refuse beforehand.
    EXPECT_TRUE(contains(logs, "ERROR: Image too large"));
    EXPECT_TRUE(contains(logs, "ERROR: Encoded body too large: " + out + "/fb_202_sd.mp4"));
    // An empty folder also means that no ".part" file is left from either refused download.
    EXPECT_EQ(listDir(out), std::vector<std::string>{});
    EXPECT_EQ(d.status(), "Done: 0/2 saved to " + out);
}

// At most one candidate comes from PATH, its first hit. In the third row that hit is the hard
// link, which is dropped as the same file as the one in prog, and the search does not go on to
// `other`.
TEST_F(FbDownloadTest, FindFfmpegsBesideTheProgramFirstAndOnPathOnceForTheSameFile)
{
    const std::string other = tmp / "other", linked = tmp / "linked", hard = tmp / "hard";
    for (const std::string& dir : {other, linked, hard})
        platform::makeDirs(dir, 0755);
    writeFile(prog + "/ffmpeg", "#!/bin/sh\nexit 0\n", 0755);
    writeFile(other + "/ffmpeg", "#!/bin/sh\nexit 0\n", 0755);
    // A symbolic link can be recognised by resolving its path. The hard link below has a path of
    // its own and can only be matched by the file it stands for, so both kinds are needed.
    ASSERT_EQ(symlink((prog + "/ffmpeg").c_str(), (linked + "/ffmpeg").c_str()), 0);
    ASSERT_EQ(link((prog + "/ffmpeg").c_str(), (hard + "/ffmpeg").c_str()), 0);
    const struct {
        std::string programFolder, pathText;
        std::vector<std::string> found;
    } cases[] = {
        {prog, noPath + ":" + other, {prog + "/ffmpeg", other + "/ffmpeg"}},
        {prog, linked, {prog + "/ffmpeg"}},
        {prog, hard + ":" + other, {prog + "/ffmpeg"}},
        {noPath, other, {other + "/ffmpeg"}},
        {"", other, {other + "/ffmpeg"}},
        {prog, noPath, {prog + "/ffmpeg"}},
        {noPath, noPath, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FacebookDownloader::findFfmpegs(c.programFolder, c.pathText), c.found)
            << c.programFolder << " / " << c.pathText;
}

// The blocks share one folder and build on each other: the first leaves a merged 101, which the
// third overwrites with known text to see whether a failed merge touches it.
TEST_F(FbDownloadTest, FfmpegsAreTriedInOrderUntilOneMerges)
{
    const std::string failing = "#!/bin/sh\necho boom\nexit 3\n";
    const std::string vtmp = out + "/fb_101_hd_video.tmp.mp4", atmp = out + "/fb_101_hd_audio.tmp.m4a";
    const std::string merged = out + "/fb_101_hd.mp4";
    {
        writeFile(prog + "/ffmpeg", failing, 0755);
        FacebookDownloader d({}, withProgramFolder(prog));
        const std::vector<std::string> logs = run(d, {pair("101")}, true, FbMode::Merged);
        EXPECT_EQ(count(logs, "ffmpeg (" + prog + "/ffmpeg) failed with code 3: boom; trying the next one."), 1u);
        EXPECT_TRUE(contains(logs, "Merged -> " + merged));
        EXPECT_EQ(streamKinds(merged), "video\naudio\n");
        EXPECT_EQ(d.status(), "Done: 1/1 saved to " + out);
    }
    {
        // Not a program: nothing is started.
        writeFile(prog + "/ffmpeg", failing, 0644);
        FacebookDownloader d({}, withProgramFolder(prog));
        const std::vector<std::string> logs = run(d, {pair("102")}, true, FbMode::Merged);
        EXPECT_EQ(count(logs, "ffmpeg (" + prog + "/ffmpeg) failed with code -1; trying the next one."), 1u);
        EXPECT_EQ(streamKinds(out + "/fb_102_hd.mp4"), "video\naudio\n");
    }
    {
        // The only one fails: both tracks stay, and so does an earlier file of the final name.
        writeFile(prog + "/ffmpeg", failing, 0755);
        writeFile(merged, "an earlier download");
        ScopedEnv onlyOne("PATH", noPath);
        FacebookDownloader d({}, withProgramFolder(prog));
        const std::vector<std::string> logs = run(d, {pair("101")}, true, FbMode::Merged);
        // The last candidate's line ends without "; trying the next one.", which the whole-line
        // comparison checks.
        EXPECT_TRUE(contains(logs, "ffmpeg (" + prog + "/ffmpeg) failed with code 3: boom"));
        EXPECT_TRUE(contains(logs, "ERROR: could not merge video 101 with any ffmpeg. The separate files were kept: " +
                                       vtmp + " and " + atmp));
        EXPECT_EQ(readFile(vtmp), fbMedia().hd);
        EXPECT_EQ(readFile(atmp), fbMedia().audio);
        EXPECT_EQ(readFile(merged), "an earlier download");
        EXPECT_FALSE(fileExists(merged + ".part"));
        EXPECT_EQ(d.status(), "Done: 0/1 saved to " + out);
    }
    {
        // A flood of output is cut in the log line.
        writeFile(prog + "/ffmpeg", "#!/bin/sh\n/usr/bin/yes boom | /usr/bin/head -n 100000\nexit 3\n", 0755);
        ScopedEnv onlyOne("PATH", noPath);
        // The limit of 15 applies to the joined text, where line breaks have become " | ": "boom"
        // is 4 characters, "boom | boom" 11, the next separator makes 14 and one "b" fills the 15.
        FacebookDownloader d({}, FbDownloadSettings{prog, 15});
        const std::vector<std::string> logs = run(d, {pair("105")}, true, FbMode::Merged);
        EXPECT_TRUE(contains(logs, "ffmpeg (" + prog + "/ffmpeg) failed with code 3: boom | boom | b"));
    }
}

TEST_F(FbDownloadTest, TracksThatAreNoMediaFilesNeverReachFfmpeg)
{
    const std::string secret = tmp / "secret.mp4"; // a local video outside the folder
    // A real, playable video, so a playlist that got through could lead to a successful merge and
    // be noticed, instead of failing for lack of a valid target.
    writeFile(secret, fbMedia().muxed);
    const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n";
    const std::string vtmp = out + "/fb_101_hd_video.tmp.mp4", atmp = out + "/fb_101_hd_audio.tmp.m4a";
    const struct {
        std::string video, audio; // the track bodies
        std::string line;
    } cases[] = {
        {hls + secret + "\n#EXT-X-ENDLIST\n", fbMedia().audio, "ERROR: the video track of 101 is not a media file"},
        {hls + "file://" + secret + "\n#EXT-X-ENDLIST\n", fbMedia().audio,
         "ERROR: the video track of 101 is not a media file"},
        {hls + "../secret.mp4\n#EXT-X-ENDLIST\n", fbMedia().audio, "ERROR: the video track of 101 is not a media file"},
        {fbMedia().hd, "ffconcat version 1.0\nfile fb_101_hd_video.tmp.mp4\nfile fb_101_hd_video.tmp.mp4\n",
         "ERROR: the audio track of 101 is not a media file"},
        {"", fbMedia().audio, "ERROR: the video track of 101 is not a media file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " / " + c.video.substr(0, 40));
        serve("v", c.video);
        serve("a", c.audio);
        // The real ffmpeg is on PATH here, so the tracks are held back because of their content
        // and not because there is nothing to run.
        FacebookDownloader d({}, withProgramFolder(prog));
        FbVideo item = pair("101", "/page/a");
        item.hdUrl = url("/page/v");
        const std::vector<std::string> logs = run(d, {item}, true, FbMode::Merged);
        // Comparing the whole log shows that no merge was reported and no ffmpeg failure either.
        // The check comes after both downloads and before any ffmpeg is tried.
        EXPECT_EQ(logs, (std::vector<std::string>{"Downloading -> " + vtmp, "Downloading -> " + atmp, c.line,
                                                  "Done: 0/1 saved to " + out}));
        // Both tracks stay, as after a failed merge.
        EXPECT_TRUE(readFile(vtmp) == c.video);
        // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing whole media files.
        EXPECT_TRUE(readFile(atmp) == c.audio);
        EXPECT_FALSE(fileExists(out + "/fb_101_hd.mp4"));
        // Clears the kept tracks, so that the next row is judged on its own files.
        std::filesystem::remove_all(out);
    }
}

// Exit code 0 is not taken as proof of a merge: the size of the output is checked too, against the
// two tracks and against zero.
TEST_F(FbDownloadTest, AMergedFileNeverOutgrowsItsTracks)
{
    const std::string vtmp = out + "/fb_101_hd_video.tmp.mp4", atmp = out + "/fb_101_hd_audio.tmp.m4a";
    const std::string merged = out + "/fb_101_hd.mp4";
    // Stand-ins that exit 0 as a run stopped at its size bound does, with the output as last argument.
    const struct {
        // The script goes between the "#!/bin/sh" line and "exit 0". In the first row the empty
        // loop leaves the last argument in $last. Its 3000000 bytes must stay above the size of
        // both tracks together, or the row tests nothing if the media grows.
        std::string script, line;
    } cases[] = {
        {"for last; do :; done\n/usr/bin/head -c 3000000 /dev/zero > \"$last\"\n",
         "ffmpeg (" + prog + "/ffmpeg) wrote more than the two tracks hold"},
        {"", "ffmpeg (" + prog + "/ffmpeg) wrote nothing"},
    };
    ScopedEnv onlyOne("PATH", noPath);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeFile(prog + "/ffmpeg", "#!/bin/sh\n" + c.script + "exit 0\n", 0755);
        FacebookDownloader d({}, withProgramFolder(prog));
        const std::vector<std::string> logs = run(d, {pair("101")}, true, FbMode::Merged);
        EXPECT_TRUE(contains(logs, c.line));
        EXPECT_TRUE(contains(logs, "ERROR: could not merge video 101 with any ffmpeg. The separate files were kept: " +
                                       vtmp + " and " + atmp));
        // The oversized output is removed and not left under its ".part" name.
        EXPECT_EQ(listDir(out).size(), 2u); // the two tracks alone
        EXPECT_FALSE(fileExists(merged));
        EXPECT_EQ(d.status(), "Done: 0/1 saved to " + out);
        std::filesystem::remove_all(out);
    }
}

TEST_F(FbDownloadTest, ALinkAtTheMergedPartNameIsNotWrittenThrough)
{
    const std::string victim = tmp / "victim", merged = out + "/fb_101_hd.mp4";
    writeFile(victim, "precious");
    // The job has not run yet, so the folder must be made by hand before the link can be placed in
    // it.
    platform::makeDirs(out, 0755);
    ASSERT_EQ(symlink(victim.c_str(), (merged + ".part").c_str()), 0);
    FacebookDownloader d({}, withProgramFolder(prog));
    run(d, {pair("101")}, true, FbMode::Merged);
    EXPECT_EQ(d.status(), "Done: 1/1 saved to " + out);
    EXPECT_EQ(readFile(victim), "precious");
    // The link itself has to be replaced by a new file. Had it been kept and renamed, the final
    // name would be a link and the merged bytes would have gone into the victim.
    EXPECT_FALSE(std::filesystem::is_symlink(merged));
    EXPECT_EQ(streamKinds(merged), "video\naudio\n");
    EXPECT_EQ(listDir(out), std::vector<std::string>{"fb_101_hd.mp4"});
}

// Kept tracks may be the only copy the user has. A later attempt that fails while downloading must
// leave them, unlike a first attempt, whose own tracks are removed.
TEST_F(FbDownloadTest, ALaterFailedAttemptKeepsTheTracksAnEarlierMergeKept)
{
    const std::string vtmp = out + "/fb_101_hd_video.tmp.mp4", atmp = out + "/fb_101_hd_audio.tmp.m4a";
    ScopedEnv onlyOne("PATH", noPath);
    writeFile(prog + "/ffmpeg", "#!/bin/sh\nexit 3\n", 0755);
    {
        FacebookDownloader d({}, withProgramFolder(prog));
        run(d, {pair("101")}, true, FbMode::Merged);
        // Fatal, because the second half means nothing unless the failed merge has really left
        // both tracks.
        ASSERT_TRUE(readFile(vtmp) == fbMedia().hd);
        ASSERT_TRUE(readFile(atmp) == fbMedia().audio);
    }
    FbVideo videoFails = pair("101");
    videoFails.hdUrl = url("/plain/missing.mp4");
    // Two points of failure: the first item gets 404 for the video, the second gets its video and
    // then 404 for the audio. In both cases the old pair must still be complete.
    for (const FbVideo& item : {videoFails, pair("101", "/plain/missing.m4a")}) {
        SCOPED_TRACE(item.hdUrl + " " + item.audioUrl);
        FacebookDownloader d({}, withProgramFolder(prog));
        const std::vector<std::string> logs = run(d, {item}, true, FbMode::Merged);
        EXPECT_TRUE(contains(logs, "ERROR: HTTP 404"));
        EXPECT_TRUE(readFile(vtmp) == fbMedia().hd);
        EXPECT_TRUE(readFile(atmp) == fbMedia().audio);
    }
}

// Only ".part" names of the form the engine itself gives are removed. Finished tracks lack that
// ending, "notes.part" lacks the "fb_" start, and "fb_a b.mp4.part" holds a space, which no
// accepted id can contain.
TEST_F(FbDownloadTest, LeftoversOfAKilledJobGoAtTheNextJob)
{
    const std::vector<std::string> leftovers = {"fb_9_hd_video.tmp.mp4.part", "fb_9_hd_audio.tmp.m4a.part",
                                                "fb_9_hd.mp4.part", "fb_p1.jpg.part"};
    const std::vector<std::string> kept = {"fb_9_hd_video.tmp.mp4", "fb_9_hd_audio.tmp.m4a", "notes.part",
                                           "fb_a b.mp4.part"};
    platform::makeDirs(out, 0755);
    for (const std::string& name : leftovers)
        writeFile(out + "/" + name, "half");
    for (const std::string& name : kept)
        writeFile(out + "/" + name, "the user's");
    writeFile(tmp / "victim", "precious");
    // A link with a leftover's name is removed as a link: it is missing from the expected names
    // below, while the file it points to keeps its text.
    ASSERT_EQ(symlink((tmp / "victim").c_str(), (out + "/fb_8_sd.mp4.part").c_str()), 0);
    FacebookDownloader d;
    // An unrelated id, so the leftovers go because a job starts and not because their names are
    // used again.
    run(d, {muxed("202")}, false, FbMode::VideoOnly);
    std::vector<std::string> names = listDir(out);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    expected.push_back("fb_202_sd.mp4");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(readFile(tmp / "victim"), "precious");
}

// Nothing in prog and nothing on PATH. Having no ffmpeg is not a failure: the tracks move from
// their ".tmp" names to final ones, and both items count as saved.
TEST_F(FbDownloadTest, WithoutFfmpegThePairIsKeptSeparately)
{
    ScopedEnv none("PATH", noPath);
    FacebookDownloader d({}, withProgramFolder(prog));
    const std::vector<std::string> logs = run(d, {pair("101"), pair("102")}, false, FbMode::Merged);
    EXPECT_EQ(count(logs, kNoFfmpeg), 1u);
    // The warning comes before any download line, and the count above shows that the second pair
    // does not repeat it.
    EXPECT_EQ(logs.front(), kNoFfmpeg);
    for (const std::string id : {"101", "102"}) {
        EXPECT_EQ(readFile(out + "/fb_" + id + "_sd_video.mp4"), fbMedia().sd);
        EXPECT_EQ(readFile(out + "/fb_" + id + "_sd_audio.m4a"), fbMedia().audio);
        EXPECT_TRUE(contains(logs, "Saved fb_" + id + "_sd_video.mp4 and fb_" + id +
                                       "_sd_audio.m4a (ffmpeg is needed to merge them)."));
    }
    EXPECT_EQ(listDir(out).size(), 4u);
    EXPECT_EQ(d.status(), "Done: 2/2 saved to " + out);
}

TEST_F(FbDownloadTest, AFailedMoveIsNoSave)
{
    ScopedEnv none("PATH", noPath);
    // A file cannot be renamed over a folder, which gives the "Is a directory" error. The inner
    // folder keeps it from being empty as well.
    platform::makeDirs(out + "/fb_101_sd_video.mp4/taken", 0755); // a folder holds the final name
    FacebookDownloader d({}, withProgramFolder(prog));
    const std::vector<std::string> logs = run(d, {pair("101")}, false, FbMode::Merged);
    const std::string vtmp = out + "/fb_101_sd_video.tmp.mp4";
    EXPECT_TRUE(
        contains(logs, "ERROR: could not move " + vtmp + " to " + out + "/fb_101_sd_video.mp4: Is a directory"));
    EXPECT_EQ(readFile(vtmp), fbMedia().sd);
    // The audio keeps its temporary name too: once the video could not be moved, the pair is left
    // together as it was.
    EXPECT_EQ(readFile(out + "/fb_101_sd_audio.tmp.m4a"), fbMedia().audio);
    EXPECT_EQ(d.status(), "Done: 0/1 saved to " + out);
}

TEST_F(FbDownloadTest, AQuotedFolderIsNeverHandedToFfmpeg)
{
    out = tmp / "say \"cheese\"";
    writeFile(prog + "/ffmpeg", "#!/bin/sh\ntouch \"$0.ran\"\nexit 0\n", 0755);
    FacebookDownloader d({}, withProgramFolder(prog));
    const std::vector<std::string> logs = run(d, {pair("101")}, true, FbMode::Merged);
    // The path is refused before the merge starts, and the tracks already downloaded stay in the
    // folder.
    EXPECT_TRUE(contains(logs, "ERROR: the video track path contains a double quote or a line break; not run."));
    EXPECT_FALSE(fileExists(prog + "/ffmpeg.ran"));
    EXPECT_TRUE(fileExists(out + "/fb_101_hd_video.tmp.mp4"));
    EXPECT_TRUE(fileExists(out + "/fb_101_hd_audio.tmp.m4a"));
    EXPECT_EQ(d.status(), "Done: 0/1 saved to " + out);
}

TEST_F(FbDownloadTest, ARelativeFolderIsNoOptionToFfmpeg)
{
    ScopedCwd cwd(tmp.path());
    // Paths built from this folder start with "-y/", and ffmpeg reads arguments with a leading
    // dash as options. The merge works only if the paths are passed in a form that cannot be taken
    // for one.
    out = "-y";
    FacebookDownloader d({}, withProgramFolder(prog));
    run(d, {pair("101")}, true, FbMode::Merged);
    EXPECT_EQ(d.status(), "Done: 1/1 saved to -y");
    EXPECT_EQ(streamKinds(tmp / "-y/fb_101_hd.mp4"), "video\naudio\n");
}

// By the time the audio gives 404, the video of 101 is complete. It is removed all the same, since
// no earlier run had kept this pair, and item 102 is then handled as usual.
TEST_F(FbDownloadTest, AFailedAudioTrackRemovesBothAndTheJobGoesOn)
{
    FacebookDownloader d({}, withProgramFolder(prog));
    const std::vector<std::string> logs =
        run(d, {pair("101", "/plain/missing.m4a"), pair("102")}, true, FbMode::Merged);
    EXPECT_TRUE(contains(logs, "ERROR: HTTP 404"));
    EXPECT_EQ(listDir(out), (std::vector<std::string>{"fb_102_hd.mp4"}));
    EXPECT_EQ(d.status(), "Done: 1/2 saved to " + out);
}

TEST_F(FbDownloadTest, ProgressCountsStepsOfTheWholeJob)
{
    FacebookDownloader d({}, withProgramFolder(prog));
    // Published by hand and not through run(), which would wait for an end that cannot come while
    // the gate is closed.
    FacebookDownloaderProbe(d).publish({pair("101", "/gated/a.m4a"), muxed("202"), pair("303")});
    d.setOutputDir(out);
    d.download({0, 1, 2}, true, FbMode::Merged);
    // Five steps; the second is the first pair's audio, held at half its bytes.
    const size_t size = fbMedia().audio.size();
    // A pair counts two steps and a muxed file one, so 2 + 1 + 2 = 5; merging adds none. One full
    // step and half of the second give 1.5 / 5 = 0.3. An odd size lands slightly lower, so the
    // value is computed, with the casts chosen to allow an exact comparison.
    const float expected =
        (1.0f + static_cast<float>(static_cast<double>(size / 2) / static_cast<double>(size))) / 5.0f;
    EXPECT_TRUE(waitUntil([&] { return d.progress() == expected; }, 30)) << d.progress();
    EXPECT_EQ(d.status(), "Downloading video 1/3 (HD)...");
    gateOpen = true;
    ASSERT_TRUE(waitIdle(d));
    EXPECT_EQ(d.progress(), 1.0f);
    EXPECT_EQ(d.status(), "Done: 3/3 saved to " + out);
    EXPECT_EQ(d.logs().back(), d.status());
}

TEST_F(FbDownloadTest, CancelDuringTheSecondItemStartsNoThird)
{
    FacebookDownloader d({}, withProgramFolder(prog));
    FacebookDownloaderProbe(d).publish({muxed("101"), pair("202", "/gated/a.m4a"), muxed("303")});
    d.setOutputDir(out);
    d.download({0, 1, 2}, true, FbMode::Merged);
    // This file appears once the gated audio has begun. With the gate still closed the transfer
    // cannot finish, so cancel() is certain to hit the second item midway.
    ASSERT_TRUE(waitUntil([&] { return fileExists(out + "/fb_202_hd_audio.tmp.m4a.part"); }, 30));
    d.cancel();
    ASSERT_TRUE(waitIdle(d));
    EXPECT_EQ(d.status(), "Cancelled (1/3 done)");
    const std::vector<std::string> logs = d.logs();
    EXPECT_EQ(logs.back(), "Cancelled (1/3 done)");
    EXPECT_TRUE(contains(logs, "ERROR: Cancelled"));
    // The second item's finished video track goes as well as its partial audio; only the item
    // completed before the cancel remains.
    EXPECT_EQ(listDir(out), (std::vector<std::string>{"fb_101_hd.mp4"}));
    EXPECT_LT(d.progress(), 1.0f);
    // The list ends with the held audio, so the third item was not even asked for:
    // "/plain/muxed.mp4" appears once, for the first.
    EXPECT_EQ(requested(), (std::vector<std::string>{"/plain/muxed.mp4", "/plain/hd.mp4", "/gated/a.m4a"}));
}

TEST_F(FbDownloadTest, CancelEndsARunningMergeAndWhatItStarted)
{
    // An ffmpeg that never ends, with a child of its own; both name the stand-in on their command line.
    const std::string ffmpeg = prog + "/ffmpeg";
    writeFile(ffmpeg, "#!/bin/sh\n/usr/bin/tail -f \"$0\"\n", 0755);
    ScopedEnv onlyOne("PATH", noPath);
    FacebookDownloader d({}, withProgramFolder(prog));
    FacebookDownloaderProbe(d).publish({pair("101")});
    d.setOutputDir(out);
    d.download({0}, true, FbMode::Merged);
    ASSERT_TRUE(waitUntil([&] { return liveProcessesMentioning(ffmpeg) >= 2; }, 30));
    EXPECT_EQ(d.status(), "Merging video 1/1...");
    d.cancel();
    EXPECT_TRUE(waitUntil([&] { return !d.busy(); }, 5));
    // Ending only the shell would leave tail running, so this checks that the child is gone too by
    // the time the job is idle.
    EXPECT_EQ(liveProcessesMentioning(ffmpeg), 0);
    EXPECT_EQ(d.status(), "Cancelled (0/1 done)");
    const std::vector<std::string> logs = d.logs();
    EXPECT_EQ(count(logs, "ERROR: Cancelled"), 1u);
    EXPECT_EQ(logs.back(), "Cancelled (0/1 done)");
    // A cancelled merge removes its tracks, while a failed one keeps them.
    EXPECT_EQ(listDir(out), std::vector<std::string>{});
}

// Letters, digits, "-" and "_" pass. A slash, dot, quote, space or empty id is refused before a
// file name is made from it.
TEST_F(FbDownloadTest, OnlyIdsOfPlainCharactersNameFiles)
{
    FacebookDownloader d;
    const std::vector<std::string> refused = {"a/b", "a.b", "a\"b", "a b", "..", ""};
    std::vector<FbVideo> items = {muxed("a1-B_2")};
    for (const std::string& id : refused)
        items.push_back(muxed(id));
    const std::vector<std::string> logs = run(d, items, false, FbMode::VideoOnly);
    EXPECT_EQ(listDir(out), (std::vector<std::string>{"fb_a1-B_2_sd.mp4"}));
    for (const std::string& id : refused)
        EXPECT_TRUE(contains(logs, "ERROR: item " + id + " skipped: its id cannot be used in a file name.")) << id;
    // One accepted and six refused ids make 7. Refused items stay in the total and in the
    // progress, which still ends at 1.
    EXPECT_EQ(d.status(), "Done: 1/7 saved to " + out);
    EXPECT_EQ(d.progress(), 1.0f);
}

TEST_F(FbDownloadTest, NothingPickedStartsNoJob)
{
    FacebookDownloader d;
    FacebookDownloaderProbe(d).publish({muxed("101")});
    d.setOutputDir(out);
    // One item is published, so 0 is the only valid index and the second list holds none. Both
    // lists must leave no trace: no log line, no status change, no folder.
    for (const std::vector<int>& indices : {std::vector<int>{}, std::vector<int>{-1, 1, 7}}) {
        d.download(indices, true, FbMode::Merged);
        EXPECT_FALSE(d.busy());
        EXPECT_EQ(d.status(), "Idle");
        EXPECT_TRUE(d.logs().empty());
    }
    EXPECT_FALSE(fileExists(out));
    d.download({0, 0}, true, FbMode::VideoOnly); // an index given twice gives the item twice
    ASSERT_TRUE(waitIdle(d));
    // Both rounds write the same file name, and each counts as a save.
    EXPECT_EQ(d.status(), "Done: 2/2 saved to " + out);
}

TEST_F(FbDownloadTest, OutputFolderExistingOrNot)
{
    writeFile(tmp / "afile", "x");
    platform::makeDirs(tmp / "there", 0755);
    const struct {
        std::string dir;
        std::string firstLine; // "" for a job that goes on
    } cases[] = {
        {tmp / "there", ""},
        {tmp / "new/deeper", ""},
        {tmp / "afile/sub", "ERROR: cannot create output folder: Not a directory (" + tmp / "afile/sub" + ")"},
        {"", "ERROR: cannot create output folder: no folder given"},
    };
    for (const auto& c : cases) {
        FacebookDownloader d;
        // Set before run(), which hands `out` to the engine.
        out = c.dir;
        const std::vector<std::string> logs = run(d, {muxed("101")}, false, FbMode::VideoOnly);
        if (c.firstLine.empty()) {
            EXPECT_EQ(d.status(), "Done: 1/1 saved to " + c.dir);
            EXPECT_TRUE(fileExists(c.dir + "/fb_101_sd.mp4"));
        } else {
            // The error is the whole log: the job stops before any download and writes no "Done"
            // line.
            EXPECT_EQ(logs, std::vector<std::string>{c.firstLine});
            EXPECT_EQ(d.status(), "Cannot create output folder");
        }
    }
}
