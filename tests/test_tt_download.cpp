// The account engine's bulk download against local stand-ins of the site's profile and post pages,
// with Debian's chromium hidden and Debian's yt-dlp through the tests' wrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "TestServer.h"
#include "TestUtil.h"
#include "TikTokAccount.h"
#include "TikTokPostSite.h"
#include "TikTokProfileSite.h"
#include "VideoSite.h"
#include "YtDlpWrapper.h"
#include "platform/Paths.h"

namespace {

using Lines = std::vector<std::string>;

// Counts by prefix, so a short prefix covers a group of posts: "OK   70" matches the saved lines
// of 701 to 706 at once.
size_t countStarting(const Lines& lines, const std::string& prefix)
{
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
}

// Where `line` is in `lines`; lines.size() when it is not there.
size_t positionOf(const Lines& lines, const std::string& line)
{
    // The not-found value lets callers write position < size for presence. In a comparison of two
    // positions a missing line sorts last, so an expected first line that is absent makes the
    // check fail.
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
}

// Sorted because a folder's entries have no fixed order, while the tests compare whole lists.
std::vector<std::string> sortedListing(const std::string& dir)
{
    std::vector<std::string> names = listDir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A private home and data folder, chromium kept off the network and the wrapped yt-dlp on PATH, and
// one server on 127.0.0.1 for the profile and its posts.
class TtDownloadTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The home, the working folder and
    // `dir` all take their paths from `tmp`, so it has to come first and is removed last.
    TempDir tmp;
    ChromiumHome home{tmp.path()};
    ScopedCwd cwd{tmp.path()};
    // Both specs are shared with the server's routes, so a test can still change them while the
    // server runs, as the cancel tests do with `release`.
    std::shared_ptr<TtProfileSpec> profile = std::make_shared<TtProfileSpec>();
    std::shared_ptr<TtPostSpec> site = std::make_shared<TtPostSpec>();
    TestServer server;
    // The account folder when the download root is tmp/out. A test that uses another root has to
    // build its own path.
    const std::string dir = tmp / "out/someone";

    TtDownloadTest()
    {
        writeYtDlpWrapper(tmp / "bin/yt-dlp");
        site->clip = makeClip(tmp / "clip.mp4");
        profile->firstBatch = 1000; // every tile at once: the scan ends after its stale steps
    }
    ~TtDownloadTest() override
    {
        // Requests still held would keep a post, and the process working on it, from ending, so
        // they are let go before the wait. This runs in the destructor body, while `tmp` and the
        // server still exist.
        site->release = true;
        // Every browser process names its profile inside `tmp`, and yt-dlp its path.
        EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(tmp.path()) == 0; }, 10));
    }

    // Adds a post to the profile and to the post pages together. With onPage false it goes into
    // the feed instead of the tiles, so the profile page does not show it and it comes from
    // yt-dlp's listing.
    void video(const std::string& id, bool onPage = true)
    {
        (onPage ? profile->tiles : profile->feed).push_back("video/" + id);
        // A tile pushed without this entry is a post the site does not have, which is how the
        // failure tests get a video that cannot be fetched.
        site->videos.insert(id);
    }
    void photo(const std::string& id, TtPhotoPost post = {}, bool onPage = true)
    {
        (onPage ? profile->tiles : profile->feed).push_back("photo/" + id);
        // The default post has two images, hence the "(2 photos)" lines in the logs of tests that
        // pass no options.
        site->photos[id] = post;
    }

    // Puts the server up and gives the site settings that point the engine at it. The waits are
    // short to keep the tests quick; a test that has to act during the retry wait passes a longer
    // one.
    TikTokSite start(int retryWaitMs = 300)
    {
        // Saved videos are compared with this clip, so an empty one would make those comparisons
        // prove little.
        EXPECT_FALSE(site->clip.empty());
        addProfileRoutes(server.server(), profile);
        addPostRoutes(server.server(), site);
        server.start();
        return TikTokSite{.origin = server.url(""),
                          .afterLoadMs = 200,
                          .scrollStepMs = 300,
                          .loadWaitMs = 5000,
                          .retryWaitMs = retryWaitMs,
                          .photoTryMs = 100};
    }

    // Runs a scan to its end and checks the number of posts. A failed ASSERT leaves only this
    // helper, not the calling test, which is why the later checks can fail as well after a bad
    // scan.
    void scan(TikTokAccount& account, size_t posts)
    {
        account.scan(profile->user);
        ASSERT_TRUE(waitUntil([&] { return !account.busy(); }, 120));
        // Compared after the job has ended, when the list is complete; the status is printed
        // because it tells why a scan came out short.
        ASSERT_EQ(account.posts().size(), posts) << account.status();
    }
    // Downloads and waits for the end; the job's log.
    static Lines download(TikTokAccount& account, const std::string& root, int limit = 0)
    {
        account.download(root, limit);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
        // helper returns the log.
        EXPECT_TRUE(waitUntil([&] { return !account.busy(); }, 180));
        return account.logs();
    }
};

} // namespace

TEST_F(TtDownloadTest, MixedAccountIsSavedInItsLayoutUnderAnOddRoot)
{
    video("101");
    photo("102");
    video("103");
    photo("104", {.page = TtPhotoPage::Swiper, .images = 3});
    photo("105", {.page = TtPhotoPage::Delayed});
    TikTokAccount account(start());
    scan(account, 5);
    // Folder names that the shell or yt-dlp's -o template would change.
    const std::string root = tmp / "it's \"100%\" $HOME ~ ${X} %(id)s `x` \xc3\xbc\xe6\x97\xa5";
    // The expected folder is joined from the raw root, so a quote, variable or template field that
    // was changed on the way would show up as a different path.
    const std::string user = root + "/someone";
    // Taken after the scan and before the download, so that what the server, the browser and the
    // scan made in the folder is not counted as written by the download.
    Lines before = sortedListing(tmp.path());
    const Lines logs = download(account, root);

    // Only presence is checked: videos and photo posts run side by side, so the order in which
    // they finish is not fixed.
    for (const std::string& line :
         {"Saving 5 post(s) to " + user, std::string("0 already downloaded, 2 videos and 3 photo posts to fetch."),
          std::string("OK   101.mp4"), std::string("OK   103.mp4"), std::string("OK   102 (2 photos)"),
          std::string("OK   104 (3 photos)"), std::string("OK   105 (2 photos)")})
        EXPECT_LT(positionOf(logs, line), logs.size()) << line;
    EXPECT_EQ(logs.back(), "Done. Saved to " + user);
    EXPECT_EQ(account.status(), "Done. Saved to " + user);
    EXPECT_EQ(countStarting(logs, "FAIL"), 0u);
    EXPECT_EQ(account.progress(), 1.0f);

    EXPECT_EQ(sortedListing(user), (Lines{"101.mp4", "103.mp4", "photos"}));
    EXPECT_EQ(readFile(user + "/101.mp4"), site->clip);
    EXPECT_EQ(readFile(user + "/103.mp4"), site->clip);
    EXPECT_EQ(sortedListing(user + "/photos"), (Lines{"102", "104", "105"}));
    // Names count from 1 with the post id in front, so post 104 gives 104_1.jpeg to 104_3.jpeg.
    // The expected bytes depend on id and number, so the check also covers which image went into
    // which file.
    for (const auto& [id, post] : site->photos) {
        Lines names;
        for (int n = 1; n <= post.images; ++n) {
            const std::string name = id + "_" + std::to_string(n) + ".jpeg";
            names.push_back(name);
            EXPECT_EQ(readFile(user + "/photos/" + id + "/" + name), photoImage(id, n)) << name;
            // One request per image: a second one would mean an image was fetched again although
            // it had been saved.
            EXPECT_EQ(site->hits("image/" + id + "/" + std::to_string(n)), 1) << name;
        }
        EXPECT_EQ(sortedListing(user + "/photos/" + id), names);
    }
    EXPECT_EQ(site->imagesRefused(), 0);
    // Nothing was written where an expansion would have led (yt-dlp may make its cache folder).
    Lines after = sortedListing(tmp.path());
    // The root is the one new entry allowed, and the cache folder is dropped from both lists since
    // it may appear in either. Whatever remains in excess is a stray path.
    std::erase_if(after, [&](const std::string& name) { return name == "cache" || tmp / name == root; });
    std::erase(before, "cache");
    EXPECT_EQ(after, before);
    EXPECT_EQ(sortedListing(root), Lines{"someone"});
}

TEST_F(TtDownloadTest, SkipRulesLookAtFilesNotAtKinds)
{
    const struct {
        std::string id;
        bool isPhoto;
        std::string prepared; // a file below the account folder, or a folder when it ends in '/'
        bool fetched;
    } cases[] = {
        {"201", false, "201.mp4", true},                          // empty: an interrupted run
        {"202", false, "202.mp4=kept", false},                    // saved
        {"203", false, "photos/203/", true},                      // an empty photo folder
        {"204", false, "photos/204/note", false},                 // any entry counts, whatever the post's kind
        {"205", true, "photos/205/205_1.jpeg", false},            // even with images missing
        {"206", true, "photos/206/", true},                       // an empty photo folder of a photo post
        {"207", true, "photos/207/207_1.jpeg.part", true},        // an image download that was cut short
        {"208", false, "208.webm=kept", false},                   // saved as yt-dlp merged it
        {"209", false, "vexaro-00112233445566aa.mp4.part", true}, // a killed run's scratch file
    };
    for (const auto& c : cases) {
        if (c.isPhoto)
            photo(c.id);
        else
            video(c.id);
        const std::string at = dir + "/" + c.prepared;
        if (at.ends_with('/')) {
            ASSERT_TRUE(platform::makeDirs(at, 0755));
        } else {
            const size_t eq = at.find('=');
            ASSERT_TRUE(writeFileDated(at.substr(0, eq), 1700000000, eq == std::string::npos ? "" : at.substr(eq + 1)));
        }
    }
    TikTokAccount account(start());
    scan(account, std::size(cases));
    const Lines logs = download(account, tmp / "out");

    EXPECT_LT(positionOf(logs, "4 already downloaded, 3 videos and 2 photo posts to fetch."), logs.size());
    EXPECT_EQ(countStarting(logs, "FAIL"), 0u);
    for (const auto& c : cases) {
        EXPECT_EQ(site->hits((c.isPhoto ? "photo/" : "video/") + c.id), c.fetched ? 1 : 0) << c.id;
        EXPECT_EQ(positionOf(logs, c.isPhoto ? "OK   " + c.id + " (2 photos)" : "OK   " + c.id + ".mp4") < logs.size(),
                  c.fetched)
            << c.id;
    }
    EXPECT_EQ(readFile(dir + "/201.mp4"), site->clip);
    EXPECT_EQ(readFile(dir + "/202.mp4"), "kept");
    EXPECT_EQ(readFile(dir + "/203.mp4"), site->clip);
    EXPECT_EQ(listDir(dir + "/photos/205"), Lines{"205_1.jpeg"});
    EXPECT_EQ(sortedListing(dir + "/photos/206"), (Lines{"206_1.jpeg", "206_2.jpeg"}));
    EXPECT_EQ(sortedListing(dir + "/photos/207"), (Lines{"207_1.jpeg", "207_2.jpeg"}));
    EXPECT_EQ(readFile(dir + "/208.webm"), "kept");
    EXPECT_FALSE(fileExists(dir + "/vexaro-00112233445566aa.mp4.part"));
}

TEST_F(TtDownloadTest, LimitTakesTheFirstPostsOfTheList)
{
    video("301");
    video("302");
    photo("303");
    video("304");
    // Three of the four posts are saved beforehand, which leaves 304 as the one that a run without
    // a limit has to fetch.
    writeFileDated(dir + "/301.mp4", 1700000000, "saved");
    writeFileDated(dir + "/302.mp4", 1700000000, "saved");
    writeFileDated(dir + "/photos/303/303_1.jpeg", 1700000000, "saved");
    TikTokAccount account(start());
    scan(account, 4);
    const struct {
        int limit;
        std::string saving, skipped;
    } cases[] = {
        {0, "Saving 4 post(s) to ", "3 already downloaded, 1 videos and 0 photo posts to fetch."}, // fetches 304
        {-2, "Saving 4 post(s) to ", "4 already downloaded, 0 videos and 0 photo posts to fetch."},
        {4, "Saving 4 post(s) to ", "4 already downloaded, 0 videos and 0 photo posts to fetch."},
        {9, "Saving 4 post(s) to ", "4 already downloaded, 0 videos and 0 photo posts to fetch."},
        {3, "Saving 3 post(s) to ", "3 already downloaded, 0 videos and 0 photo posts to fetch."},
        {1, "Saving 1 post(s) to ", "1 already downloaded, 0 videos and 0 photo posts to fetch."},
    };
    // The cases share one account and one folder, so their order matters: the first fetches 304,
    // and from then on all posts count as saved. Limits of 0, below 0 or above 4 all take the four
    // posts.
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        account.download(tmp / "out", c.limit);
        account.download(tmp / "out", c.limit); // ignored while the first runs
        ASSERT_TRUE(waitUntil([&] { return !account.busy(); }, 120));
        // Downloads do not clear the log.
        const Lines logs = account.logs();
        // If the second call had been queued or run, there would be an extra "Saving" line. The
        // check also guards the search below, which relies on at least one such line.
        ASSERT_EQ(countStarting(logs, "Saving "), k + 1) << c.limit;
        // Index of the last "Saving" line. base() of a reverse iterator points one past the
        // element found, hence the - 1: a line at index 5 gives base 6 and so 5.
        const size_t from =
            std::find_if(logs.rbegin(), logs.rend(), [](const std::string& l) { return l.starts_with("Saving "); })
                .base() -
            logs.begin() - 1;
        ASSERT_LT(from + 1, logs.size());
        EXPECT_EQ(logs[from], c.saving + dir) << c.limit;
        EXPECT_EQ(logs[from + 1], c.skipped) << c.limit;
        EXPECT_EQ(logs.back(), "Done. Saved to " + dir) << c.limit;
        // A run with nothing to fetch logs three lines: the saving line, the counts and the final
        // line. The first case adds the line for 304.
        EXPECT_EQ(logs.size() - from, c.limit == 0 ? 4u : 3u) << c.limit; // 304 saved in the first case
        EXPECT_EQ(account.progress(), 1.0f) << c.limit;
    }
    EXPECT_EQ(countStarting(account.logs(), "Retrying"), 0u);
    EXPECT_EQ(site->hits("video/304"), 1);
    EXPECT_EQ(readFile(dir + "/301.mp4"), "saved");
}

TEST_F(TtDownloadTest, FailedPostsAreRetriedOnceThenReported)
{
    // Four kinds of failure: a video that fails once, one image of three that fails once, a video
    // that does not exist and a photo page without images. The first two recover in the retry, the
    // others fail twice.
    video("401");
    site->failFirst["video/401"] = 1;
    photo("402", {.images = 3});
    site->failFirst["image/402/2"] = 1;
    profile->tiles.push_back("video/403"); // no such video
    photo("404", {.page = TtPhotoPage::Empty});
    TikTokAccount account(start());
    scan(account, 4);
    const Lines logs = download(account, tmp / "out");

    // This line divides the log into first pass and retry. Post 402 is among the four although two
    // of its images were saved, since one missing image makes the whole post fail.
    const size_t retrying = positionOf(logs, "Retrying 4 failed post(s)...");
    ASSERT_LT(retrying, logs.size());
    const Lines firstPass(logs.begin(), logs.begin() + retrying);
    EXPECT_EQ(countStarting(firstPass, "FAIL 401 (video) -- "), 1u);
    EXPECT_EQ(countStarting(firstPass, "FAIL 402 photo 2 -- "), 1u);
    EXPECT_EQ(countStarting(firstPass, "FAIL 403 (video) -- ERROR: "), 1u);
    EXPECT_EQ(positionOf(firstPass, "FAIL 404 (photo) -- no images found on the page") < firstPass.size(), true);
    EXPECT_EQ(countStarting(firstPass, "OK"), 0u);

    const Lines retry(logs.begin() + retrying + 1, logs.end());
    EXPECT_LT(positionOf(retry, "OK   401.mp4"), retry.size());
    EXPECT_LT(positionOf(retry, "OK   402 (3 photos)"), retry.size());
    EXPECT_EQ(countStarting(retry, "FAIL 403 (video) -- "), 1u);
    EXPECT_LT(positionOf(retry, "FAIL 404 (photo) -- no images found on the page"), retry.size());
    // The report: one line per post that failed twice, in the order of their second failures,
    // right before the final line.
    ASSERT_GE(logs.size(), 3u);
    // The two lines before the final one. They are sorted because 403 is a video and 404 a photo
    // post, and which of them fails its second try first is not fixed.
    Lines report(logs.end() - 3, logs.end() - 1);
    std::sort(report.begin(), report.end());
    EXPECT_EQ(report, (Lines{"Permanently failed: 403", "Permanently failed: 404"}));
    EXPECT_EQ(logs.back(), "Done. Saved to " + dir);

    for (const std::string& line : logs) {
        // The reason is cut to 120 characters, not the whole line, so the prefix is added to the
        // bound.
        if (line.starts_with("FAIL 403 (video) -- ")) {
            EXPECT_LE(line.size(), std::string("FAIL 403 (video) -- ").size() + 120) << line;
        }
    }
    EXPECT_EQ(site->hits("video/401"), 2);
    // One request in the first pass and one in the retry; there is no third try.
    EXPECT_EQ(site->hits("video/403"), 2);
    // The images saved in the first pass are kept; only the failed one is fetched again.
    EXPECT_EQ(site->hits("image/402/1"), 1);
    EXPECT_EQ(site->hits("image/402/2"), 2);
    EXPECT_EQ(site->hits("image/402/3"), 1);
    EXPECT_EQ(readFile(dir + "/photos/402/402_2.jpeg"), photoImage("402", 2));
    EXPECT_EQ(sortedListing(dir), (Lines{"401.mp4", "photos"}));
    EXPECT_EQ(account.progress(), 1.0f);
}

TEST_F(TtDownloadTest, PhotoPostOnlyYtDlpListedIsFetchedFromItsPageAfterTheVideoAttempt)
{
    video("501");
    photo("502", {}, false);
    TikTokAccount account(start());
    scan(account, 2);
    // The page's own post comes first and the one from the feed after it, so 502 is at index 1.
    const TtPost listed = account.posts()[1];
    ASSERT_EQ(listed.id, "502");
    // The kind of such a post is not known. It is therefore counted and tried as a video, which is
    // why the log speaks of 2 videos and 0 photo posts.
    ASSERT_FALSE(listed.known);
    const Lines logs = download(account, tmp / "out");

    EXPECT_LT(positionOf(logs, "0 already downloaded, 2 videos and 0 photo posts to fetch."), logs.size());
    const size_t videoFailed =
        std::find_if(logs.begin(), logs.end(),
                     [](const std::string& l) { return l.starts_with("FAIL 502 (video) -- "); }) -
        logs.begin();
    const size_t saved = positionOf(logs, "OK   502 (2 photos)");
    // Both lines must exist and be in this order; a missing failure line would give logs.size()
    // and break the comparison.
    EXPECT_LT(videoFailed, saved);
    EXPECT_LT(saved, logs.size());
    EXPECT_EQ(site->hits("video/502"), 1);
    EXPECT_EQ(site->hits("photo/502"), 1);
    // The change from video to photo happens within the first pass, so the post never counts as
    // failed.
    EXPECT_EQ(countStarting(logs, "Retrying"), 0u);
    EXPECT_EQ(readFile(dir + "/photos/502/502_2.jpeg"), photoImage("502", 2));
    EXPECT_FALSE(fileExists(dir + "/502.mp4"));
}

TEST_F(TtDownloadTest, PageThatLandsOnAnotherPostGivesNoImages)
{
    photo("601");
    // The page of 602 ends up on post 601. Taking the images found there would save another post's
    // pictures under 602.
    photo("602", {.landsOn = "601"});
    TikTokAccount account(start());
    scan(account, 2);
    const Lines logs = download(account, tmp / "out");

    EXPECT_LT(positionOf(logs, "OK   601 (2 photos)"), logs.size());
    // Twice, once in the first pass and once in the retry.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "FAIL 602 (photo) -- no images found on the page"), 2);
    EXPECT_LT(positionOf(logs, "Permanently failed: 602"), logs.size());
    EXPECT_EQ(sortedListing(dir + "/photos"), Lines{"601"});
    EXPECT_EQ(site->hits("photo/602"), 2);
}

// A page may list any number of images; a post saves at most a hundred of them.
TEST_F(TtDownloadTest, APhotoPostSavesAtMostAHundredImages)
{
    photo("102", {.images = 130});
    TikTokAccount account(start());
    scan(account, 1);
    const Lines logs = download(account, tmp / "out");
    EXPECT_LT(positionOf(logs, "OK   102 (100 photos)"), logs.size());
    // The list is cut before fetching: of 130 images, numbers 1 to 100 are saved and 101 is not
    // requested.
    EXPECT_EQ(listDir(dir + "/photos/102").size(), 100u);
    EXPECT_TRUE(fileExists(dir + "/photos/102/102_100.jpeg"));
    EXPECT_EQ(site->hits("image/102/101"), 0);
}

TEST_F(TtDownloadTest, AnImageThatNeverEndsStopsAtItsBoundAndLeavesNothing)
{
    photo("102", {.images = 1, .endless = true});
    TikTokAccount account(start());
    scan(account, 1);
    const Lines logs = download(account, tmp / "out");
    EXPECT_LT(positionOf(logs, "FAIL 102 photo 1 -- Image too large"), logs.size());
    EXPECT_EQ(listDir(dir + "/photos/102"), std::vector<std::string>{});
}

TEST_F(TtDownloadTest, CancelFinishesThePostsUnderWayAndStartsNoOther)
{
    for (const char* id : {"701", "702", "703", "704", "705", "706"}) {
        video(id);
        site->held.insert("video/" + std::string(id));
    }
    photo("707");
    site->held.insert("photo/707");
    photo("708");
    TikTokAccount account(start());
    scan(account, 8);
    account.download(tmp / "out", 0);
    const auto pagesAsked = [&] {
        int n = 0;
        for (const char* id : {"701", "702", "703", "704", "705", "706"})
            n += site->hits("video/" + std::string(id));
        return n;
    };
    // Three videos and one photo post run at the same time. Waiting until all four are held by the
    // server gives the cancel a known state, with four posts under way and four not started.
    ASSERT_TRUE(waitUntil([&] { return pagesAsked() == 3 && site->hits("photo/707") == 1; }, 60));
    // The cancel has to come before the release; otherwise a finished post could make room for the
    // next one and the counts would vary.
    account.cancel();
    site->release = true;
    ASSERT_TRUE(waitUntil([&] { return !account.busy(); }, 120));

    const Lines logs = account.logs();
    // The prefix would also match 707, but that post fails, so the three are videos.
    EXPECT_EQ(countStarting(logs, "OK   70"), 3u);
    EXPECT_EQ(pagesAsked(), 3);
    // The photo post under way had its page read; its images, asked for after the cancel, fail.
    EXPECT_LT(positionOf(logs, "FAIL 707 photo 1 -- Cancelled"), logs.size());
    EXPECT_LT(positionOf(logs, "FAIL 707 photo 2 -- Cancelled"), logs.size());
    EXPECT_EQ(listDir(dir + "/photos/707"), Lines{});
    EXPECT_EQ(site->hits("photo/708"), 0);
    EXPECT_EQ(countStarting(logs, "Retrying"), 0u);
    EXPECT_EQ(logs[logs.size() - 2], "Permanently failed: 707");
    EXPECT_EQ(logs.back(), "Cancelled (finished the posts in progress).");
    EXPECT_EQ(account.status(), logs.back());
    // Progress counts ended posts, failed ones included: three videos and 707 make 4 of 8. It
    // stays there after a cancel instead of going to 1.
    EXPECT_FLOAT_EQ(account.progress(), 4.0f / 8.0f);
}

TEST_F(TtDownloadTest, CancelDuringTheRetryWaitRetriesNothing)
{
    profile->tiles.push_back("video/801"); // no such video
    // A retry wait of a minute, so that the cancel surely falls inside it.
    TikTokAccount account(start(60000));
    scan(account, 1);
    account.download(tmp / "out", 0);
    // The "Retrying" line is logged before the wait begins, so seeing it means the first pass is
    // over and the second has not asked for anything yet.
    ASSERT_TRUE(waitUntil(
        [&] {
            const Lines l = account.logs();
            return std::find(l.begin(), l.end(), "Retrying 1 failed post(s)...") != l.end();
        },
        120));
    account.cancel();
    // Far less than the wait: the wait ends with the cancel.
    ASSERT_TRUE(waitUntil([&] { return !account.busy(); }, 20));
    const Lines logs = account.logs();
    EXPECT_EQ(logs[logs.size() - 2], "Retrying 1 failed post(s)...");
    EXPECT_EQ(logs.back(), "Cancelled (finished the posts in progress).");
    // The post failed once but its retry was cancelled, so it is not reported as permanently
    // failed.
    EXPECT_EQ(countStarting(logs, "Permanently failed: "), 0u);
    EXPECT_EQ(site->hits("video/801"), 1);
}

TEST_F(TtDownloadTest, KilledBrowserFailsTheRemainingPhotoPostsAndLeavesNoProcess)
{
    photo("901");
    photo("902");
    site->held.insert("photo/902");
    photo("903");
    TikTokAccount account(start());
    scan(account, 3);
    account.download(tmp / "out", 0);
    // Photo posts are taken one after another, so a request for 902 means 901 is done and 903 has
    // not begun.
    ASSERT_TRUE(waitUntil([&] { return site->hits("photo/902") == 1; }, 60));
    const int browser = childProcessMentioning(tmp / "data/Vexaro/tt_profile");
    // Must be checked before the kill: on POSIX, kill with 0 signals the caller's whole process
    // group and with -1 every process it may signal, the test itself included.
    ASSERT_GT(browser, 0);
    kill(browser, SIGKILL);
    site->release = true;
    ASSERT_TRUE(waitUntil([&] { return !account.busy(); }, 120));
    // Gone with the job, before the engine.
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(tmp.path()) == 0; }, 10));

    const Lines logs = account.logs();
    EXPECT_LT(positionOf(logs, "OK   901 (2 photos)"), logs.size());
    // The post under way fails with what the lost connection says; the browser's end is known
    // for certain by the retry.
    EXPECT_EQ(countStarting(logs, "FAIL 902 (photo) -- "), 2u);
    EXPECT_EQ(countStarting(logs, "FAIL 903 (photo) -- "), 2u);
    const size_t retrying = positionOf(logs, "Retrying 2 failed post(s)...");
    ASSERT_LT(retrying + 2, logs.size());
    EXPECT_EQ(logs[retrying + 1], "FAIL 902 (photo) -- the browser has ended");
    EXPECT_EQ(logs[retrying + 2], "FAIL 903 (photo) -- the browser has ended");
    // No sorting is needed here, as the photo posts are retried one after another and so fail in
    // list order.
    EXPECT_EQ(logs[logs.size() - 3], "Permanently failed: 902");
    EXPECT_EQ(logs[logs.size() - 2], "Permanently failed: 903");
    EXPECT_EQ(logs.back(), "Done. Saved to " + dir);
    EXPECT_EQ(site->hits("photo/903"), 0);
}

TEST_F(TtDownloadTest, WithoutYtDlpVideoPostsFailAndPhotoPostsAreStillSaved)
{
    ASSERT_TRUE(platform::removeFile(tmp / "bin/yt-dlp")); // Debian's own copy is too old to count
    video("111");
    photo("112");
    TikTokAccount account(start());
    scan(account, 2);
    const Lines logs = download(account, tmp / "out");

    // This is found out before any page is asked for, so the line has no "(video)" part and the
    // site sees no request, in the retry either.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "FAIL 111 -- yt-dlp not found"), 2);
    EXPECT_LT(positionOf(logs, "OK   112 (2 photos)"), logs.size());
    EXPECT_EQ(logs[logs.size() - 2], "Permanently failed: 111");
    EXPECT_EQ(logs.back(), "Done. Saved to " + dir);
    EXPECT_EQ(site->hits("video/111"), 0);
}

TEST_F(TtDownloadTest, EngineDestroyedMidJobLeavesNoBrowser)
{
    photo("121");
    site->held.insert("photo/121");
    photo("122");
    // Declared outside the block because the engine's destructor waits for the held post, and this
    // thread is what lets it go. It has to outlive the engine and be joined afterwards.
    std::thread releaser;
    {
        TikTokAccount account(start());
        scan(account, 2);
        account.download(tmp / "out", 0);
        ASSERT_TRUE(waitUntil([&] { return site->hits("photo/121") == 1; }, 60));
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            site->release = true;
        });
    } // waits for the post under way; the cancel starts no other
    releaser.join();
    // Checked at once, without waitUntil: the browser must be gone by the time the destructor
    // returns.
    EXPECT_EQ(liveProcessesMentioning(tmp / "data/Vexaro/tt_profile"), 0);
    EXPECT_EQ(site->hits("photo/122"), 0);
}

// A stand-in yt-dlp shows what a post's run is given and what the job keeps of each outcome.
TEST_F(TtDownloadTest, VideoRunGetsAPlainNameInTheAccountFolder)
{
    profile->tiles = {"video/131"};
    TikTokAccount account(start());
    const std::string reason = "ERROR: " + std::string(150, 'r');
    const struct {
        const char* name;
        std::string body, line;
        Lines left;
    } cases[] = {
        {"failed",
         "printf half > \"$6.part\"; printf half > \"$6\"; echo '" + reason + "'; echo; exit 1",
         "FAIL 131 (video) -- " + reason.substr(0, 120),
         {"photos"}},
        {"no file", "exit 0", "FAIL 131 (video) -- the download could not be saved as 131.mp4", {"photos"}},
        {"merged into webm",
         "printf p > \"$6.f251.webm\"; printf new > \"$6.webm\"",
         "OK   131.webm",
         {"131.webm", "photos"}},
        {"saved", "printf new > \"$6\"", "OK   131.mp4", {"131.mp4", "photos"}},
    };
    for (const auto& c : cases) {
        platform::removeFile(dir + "/131.webm"); // a saved post would be skipped
        // The scan's listing gets nothing, so the page's post is the only one.
        ASSERT_TRUE(writeFile(tmp / "bin/yt-dlp",
                              "#!/bin/sh\n" + ytDlpHelpAnswer() + "case \"$*\" in *--flat-playlist*) exit 0;; esac\n" +
                                  "for a; do printf '%s\\n' \"$a\"; done > '" + tmp / "args" + "'\npwd > '" +
                                  tmp / "cwd" + "'\n" + c.body + "\n",
                              0755));
        scan(account, 1);
        const Lines logs = download(account, tmp / "out");
        EXPECT_LT(positionOf(logs, c.line), logs.size()) << c.name;
        EXPECT_EQ(sortedListing(dir), c.left) << c.name;
        std::string args = readFile(tmp / "args");
        const size_t scratch = args.find("vexaro-");
        ASSERT_NE(scratch, std::string::npos) << c.name;
        args.replace(scratch, 27, "SCRATCH"); // "vexaro-" and 16 hex digits, ".mp4"
        EXPECT_EQ(args, "--impersonate\nchrome\n--no-playlist\n--no-warnings\n-o\nSCRATCH\n--\n" +
                            server.url("/@someone/video/131") + "\n")
            << c.name;
        EXPECT_EQ(readFile(tmp / "cwd"), dir + "\n") << c.name;
    }
    EXPECT_EQ(readFile(dir + "/131.mp4"), "new");
}
