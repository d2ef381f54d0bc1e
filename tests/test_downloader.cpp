// The video downloader service: finding yt-dlp, its update check, single downloads and preview
// information, with stand-ins for yt-dlp and with Debian's own yt-dlp against a local site.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>
#include <unistd.h>

#include "Downloader.h"
#include "ReleaseSite.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "VideoSite.h"
#include "YtDlpWrapper.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"

namespace {

// The result is compared with whole vectors, so the order must not depend on how the directory
// lists its entries. Comparing the complete list also catches a file that should not be there.
std::vector<std::string> sortedNames(const std::string& dir)
{
    std::vector<std::string> names = listDir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// compare() cuts the range to the length of `s`, so a string shorter than the prefix compares as
// different instead of throwing. An empty prefix matches every string.
bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Everything happens in a fresh working folder and home, with a PATH that holds no yt-dlp.
class DownloaderTest : public ::testing::Test {
protected:
    // Declared first because the members below build their values from it. Members are destroyed
    // in reverse order, so this one outlives the environment and working folder changes that point
    // into it.
    TempDir tmp;
    ScopedEnv home{"HOME", tmp / "home"};
    ScopedEnv xdgConfig{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv path{"PATH", tmp / "nowhere"};
    // With the working folder set to `tmp`, the program's "./yt-dlp" and a test's tmp / "yt-dlp"
    // are the same file.
    ScopedCwd cwd{tmp.path()};
    // Initialising a member makes the folder before the test body runs, so tests can hand tmp /
    // "out" to setDownloadDir() as a folder that exists.
    bool madeOut = platform::makeDirs(tmp / "out", 0755);

    // A stand-in yt-dlp in the working folder: it writes its arguments, one a line, to "args", and
    // its working folder to "cwd", adds a line to "runs", then runs `body`. Its look at "--help"
    // is answered as by a current copy and not counted.
    void fakeYtDlp(const std::string& body)
    {
        // "args" and "cwd" are written with ">" and describe the latest run only, while "runs" is
        // appended to and counts across runs. `body` comes last, so its exit code is the script's.
        // For a download the arguments are "--impersonate chrome -v -o NAME -- URL", so a body
        // reaches the output name as "$5".
        ASSERT_TRUE(writeFile(tmp / "yt-dlp",
                              "#!/bin/sh\n" + ytDlpHelpAnswer() + "for a; do printf '%s\\n' \"$a\"; done > '" +
                                  tmp / "args" +
                                  "'\n"
                                  "pwd > '" +
                                  tmp / "cwd" +
                                  "'\n"
                                  "echo run >> '" +
                                  tmp / "runs" + "'\n" + body + "\n",
                              0755));
    }
    // One entry stands for one argument only as long as no argument holds a line break, because
    // the script ends each with a newline.
    std::vector<std::string> args() { return splitLines(readFile(tmp / "args")); }
    size_t runs() { return splitLines(readFile(tmp / "runs")).size(); }

    // The last line of a finished download.
    static bool finished(const Downloader& d)
    {
        // Both halves are needed: an idle downloader that has not run yet has no closing line, and
        // a closing line alone does not show that the busy flag is down. Lines of refused starts,
        // such as those ending in "not run.", are not listed, so waiting on this after a refused
        // start would run into the time limit.
        const std::vector<std::string> logs = d.getLogs();
        return !d.isDownloading() && !logs.empty() &&
               (logs.back() == "Process finished successfully (code 0)." ||
                startsWith(logs.back(), "ERROR: yt-dlp exited with non-zero code: ") ||
                startsWith(logs.back(), "ERROR: the download could not be saved as "));
    }
};

TEST_F(DownloaderTest, UpdateStatusTexts)
{
    // The status comes from the text yt-dlp prints, not from its exit code: the third case exits
    // with 1 and still counts as up to date. The match is case-sensitive, and output without a
    // known phrase gives the neutral "Update check finished", also after an error.
    const struct {
        const char* name;
        const char* body;
        const char* status;
    } cases[] = {
        {"up to date", "echo 'yt-dlp is up to date (stable@2023.03.04 from yt-dlp/yt-dlp)'", "On the latest release"},
        {"updated", "echo 'Updated yt-dlp to stable@2024.04.09'", "On the latest release"},
        {"the code is not used", "echo 'Current version: x'; echo 'yt-dlp is up to date'; exit 1",
         "On the latest release"},
        {"letter case counts", "echo 'YT-DLP IS UP TO DATE'", "Update check finished"},
        {"an error", "echo 'ERROR: Unable to obtain version info' >&2; exit 100", "Update check finished"},
    };
    for (const auto& c : cases) {
        fakeYtDlp(c.body);
        Downloader d;
        // A new downloader shows this text even before updateYtDlp() is called, so the text alone
        // does not prove that a check is running; isUpdating() does.
        EXPECT_EQ(d.getUpdateStatus(), "Checking for updates...") << c.name;
        d.updateYtDlp();
        ASSERT_TRUE(waitUntil([&] { return !d.isUpdating(); })) << c.name;
        EXPECT_EQ(d.getUpdateStatus(), c.status) << c.name;
        // The check goes through yt-dlp's own updater with exactly these two arguments, without
        // the options used for downloads and previews.
        EXPECT_EQ(args(), (std::vector<std::string>{"--update-to", "stable"})) << c.name;
        EXPECT_TRUE(d.getLogs().empty()) << c.name;
    }
    // A new instance is needed after the file is removed, because a downloader keeps the path it
    // has once looked up.
    unlink((tmp / "yt-dlp").c_str());
    Downloader none;
    none.updateYtDlp();
    ASSERT_TRUE(waitUntil([&] { return !none.isUpdating(); }));
    EXPECT_EQ(none.getUpdateStatus(), "yt-dlp not found.");
}

TEST_F(DownloaderTest, OneUpdateCheckAtATime)
{
    fakeYtDlp("while [ ! -e '" + tmp / "go" + "' ]; do /bin/sleep 0.01; done; echo 'yt-dlp is up to date'");
    Downloader d;
    d.updateYtDlp();
    d.updateYtDlp();
    EXPECT_TRUE(d.isUpdating());
    EXPECT_EQ(d.getUpdateStatus(), "Checking for updates...");
    writeFile(tmp / "go", "");
    ASSERT_TRUE(waitUntil([&] { return !d.isUpdating(); }));
    EXPECT_EQ(d.getUpdateStatus(), "On the latest release");
    // A single run shows that the second call was dropped, not queued until the first had ended.
    EXPECT_EQ(runs(), 1u);
}

TEST_F(DownloaderTest, FindsYtDlpInOrder)
{
    const std::string onPath = tmp / "bin/yt-dlp";
    platform::makeDirs(tmp / "bin", 0755);
    // "/" binds tighter than "+", so this gives "<tmp>/nowhere:<tmp>/bin": the search has to go
    // past a folder that does not exist to reach the copy.
    ScopedEnv withBin("PATH", tmp / "nowhere:" + tmp / "bin");
    // The order of the cases matters. The second puts a usable copy on PATH, and later cases rely
    // on it as the fallback when the one in the working folder is turned down. The case that exits
    // with 0 but prints no help shows that a good exit code is not enough; the help text itself is
    // judged.
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::string found;
    } cases[] = {
        {"nowhere", [] {}, ""},
        {"on PATH", [&] { writeFile(onPath, "#!/bin/sh\n" + ytDlpHelpAnswer(), 0755); }, onPath},
        {"not executable in the working folder",
         [&] { writeFile(tmp / "yt-dlp", "#!/bin/sh\n" + ytDlpHelpAnswer(), 0644); }, onPath},
        {"a folder in the working folder", [&] { platform::makeDirs(tmp / "yt-dlp", 0755); }, onPath},
        {"too old in the working folder",
         [&] { writeFile(tmp / "yt-dlp", "#!/bin/sh\nexec /usr/bin/yt-dlp \"$@\"\n", 0755); }, onPath},
        {"no help in the working folder", [&] { writeFile(tmp / "yt-dlp", "#!/bin/sh\nexit 0\n", 0755); }, onPath},
        {"the working folder first", [&] { writeFile(tmp / "yt-dlp", "#!/bin/sh\n" + ytDlpHelpAnswer(), 0755); },
         "./yt-dlp"},
    };
    for (const auto& c : cases) {
        // remove_all() is used because one case leaves a folder under this name, which unlink()
        // would not remove.
        std::filesystem::remove_all(tmp / "yt-dlp"); // the one on PATH stays once made
        c.setUp();
        // locate() is called directly because it looks afresh, while a Downloader would keep the
        // answer of an earlier case.
        EXPECT_EQ(ytdlp::locate(), c.found) << c.name;
    }
}

TEST_F(DownloaderTest, PathIsLookedUpOncePerRun)
{
    Downloader before;
    // This call makes the lookup and fixes its answer for `before`, so the file written next goes
    // unseen by that object.
    EXPECT_FALSE(before.checkYtDlp());
    fakeYtDlp("exit 0");
    EXPECT_EQ(ytdlp::locate(), "./yt-dlp"); // seen by a fresh lookup at once
    EXPECT_EQ(before.getYtDlpPath(), "");   // but not by the cached one
    Downloader after;
    EXPECT_EQ(after.getYtDlpPath(), "./yt-dlp");
    unlink((tmp / "yt-dlp").c_str());
    // A path once found is not checked against the disk again: the file is gone, yet the answer
    // stays true for this object.
    EXPECT_TRUE(after.checkYtDlp());
}

TEST_F(DownloaderTest, DownloadsUnderTheNameGivenOrMade)
{
    // Writes what yt-dlp would at the name given to -o, relative to its working folder.
    fakeYtDlp("echo '[download] 100% of 2.79KiB'; printf 'video' > \"$5\"");
    const std::string url = "https://www.tiktok.example/@someone/video/7234567890123456789";
    const std::string out = tmp / "out";
    // The '%' and the "%(id)s" would be read as an output template if the folder were part of the
    // -o value.
    const std::string percent = tmp / "100% a%(id)s";
    // Texts that yt-dlp's -o would expand ('$', '~', '%') or a shell would split or run.
    const std::string expanding = tmp / "cat$HOME ${HOME} ~ $(id) 'q' \xc3\xbc";
    // ".mp4" is added only when the name does not contain it in lower case, wherever it stands:
    // "a.mp4.part" stays as it is, while "X.MP4" becomes "X.MP4.mp4". A slash at the end of the
    // folder is not doubled in the path. The special characters must come through unchanged, both
    // in the path returned and in the file on disk.
    const struct {
        const char* name;
        std::string folder, filename, savePath;
    } cases[] = {
        {"a plain name", out, "clip", out + "/clip.mp4"},
        {".mp4 anywhere", out, "a.mp4.part", out + "/a.mp4.part"},
        {"capitals are not .mp4", out, "X.MP4", out + "/X.MP4.mp4"},
        {"a folder with a slash", out + "/", "y", out + "/y.mp4"},
        {"'%' in folder and name", percent, "x%%y %(id)s", percent + "/x%%y %(id)s.mp4"},
        {"quotes and blanks", tmp / "it's a dir", "$(id)", tmp / "it's a dir/$(id).mp4"},
        {"'$' and '~' in folder and name", expanding, "~ $HOME ${PATH} \xe6\x97\xa5",
         expanding + "/~ $HOME ${PATH} \xe6\x97\xa5.mp4"},
        {"'~' first", tmp / "~", "~", tmp / "~/~.mp4"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::makeDirs(c.folder, 0755)) << c.name;
        Downloader d;
        d.setDownloadDir(c.folder);
        EXPECT_EQ(d.startDownload(url, c.filename), c.savePath) << c.name;
        ASSERT_TRUE(waitUntil([&] { return finished(d); })) << c.name;
        // yt-dlp gets a plain name in the folder, which becomes the user's name once it is written.
        const std::vector<std::string> a = args();
        // This has to be fatal, because the scratch name is read from index 4 just below.
        ASSERT_EQ(a.size(), 7u) << c.name;
        const std::string scratch = a[4];
        // The scratch name is "vexaro-", 16 lower-case hex digits and ".mp4". It holds nothing
        // from the user's folder or file name, so there is nothing in it for yt-dlp to expand.
        EXPECT_TRUE(std::regex_match(scratch, std::regex("vexaro-[0-9a-f]{16}\\.mp4"))) << scratch;
        // The "--" before the address ends the options, so an address that starts with a dash is
        // still taken as an address.
        EXPECT_EQ(a, (std::vector<std::string>{"--impersonate", "chrome", "-v", "-o", scratch, "--", url})) << c.name;
        // yt-dlp is started inside the download folder, which is what lets -o be a bare name.
        // `pwd` prints no slash at the end, so "out/" has to be compared as "out".
        const std::string folder = c.folder.back() == '/' ? c.folder.substr(0, c.folder.size() - 1) : c.folder;
        EXPECT_EQ(readFile(tmp / "cwd"), folder + "\n") << c.name;
        // The whole log is compared, so an extra or missing line fails too. "Saving to" names the
        // user's path and the command line names the scratch file, and both are logged before
        // yt-dlp's own output.
        EXPECT_EQ(d.getLogs(), (std::vector<std::string>{
                                   "Using yt-dlp path: ./yt-dlp",
                                   "Saving to: " + c.savePath,
                                   "Executing command: ./yt-dlp --impersonate chrome -v -o " + scratch + " -- " + url,
                                   "[download] 100% of 2.79KiB",
                                   "Process finished successfully (code 0).",
                               }))
            << c.name;
        EXPECT_EQ(readFile(c.savePath), "video") << c.name;
        EXPECT_FALSE(fileExists(platform::joinPath(c.folder, scratch))) << c.name;
    }
    EXPECT_EQ(listDir(expanding).size(), 1u);
    // HOME starts with a slash, so expanding "cat$HOME" would give "cat/..." and leave a folder
    // named "cat" in `tmp`. Its absence shows that the text was taken literally.
    EXPECT_FALSE(fileExists(tmp / "cat"));

    // A folder that is not there yet is made, as yt-dlp made it when it chose the path itself.
    {
        Downloader d;
        d.setDownloadDir(tmp / "new/sub");
        EXPECT_EQ(d.startDownload(url, "made"), tmp / "new/sub/made.mp4");
        ASSERT_TRUE(waitUntil([&] { return finished(d); }));
        EXPECT_EQ(readFile(tmp / "new/sub/made.mp4"), "video");
    }

    // No name: "tiktok_" and the time of the start in seconds.
    Downloader d;
    d.setDownloadDir(out);
    // The clock is read before the start and after the end, in whole seconds like the name itself,
    // so the time in the name must lie between the two, both ends included.
    const long long t0 =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string started = d.startDownload(url, "");
    ASSERT_TRUE(waitUntil([&] { return finished(d); }));
    const long long t1 =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string saved = d.getLogs().at(1);
    EXPECT_EQ(saved, "Saving to: " + started);
    const std::string prefix = "Saving to: " + out + "/tiktok_";
    ASSERT_TRUE(startsWith(saved, prefix)) << saved;
    ASSERT_EQ(saved.substr(saved.size() - 4), ".mp4");
    // Takes the digits between the prefix and the last four characters: from
    // "tiktok_1700000000.mp4" this reads 1700000000.
    const long long t = std::stoll(saved.substr(prefix.size(), saved.size() - 4 - prefix.size()));
    EXPECT_GE(t, t0);
    EXPECT_LE(t, t1);
}

TEST_F(DownloaderTest, FailedDownloadAndRefusedValues)
{
    fakeYtDlp("echo 'ERROR: Unsupported URL: https://x'; exit 3");
    const std::string url = "https://www.tiktok.example/@someone/video/1";
    Downloader d;
    d.setDownloadDir(tmp / "out");
    // This failing run comes first so that the log and the run count are not empty when the
    // refusals are tested on the same object.
    d.startDownload(url, "a");
    ASSERT_TRUE(waitUntil([&] { return finished(d); }));
    EXPECT_EQ(d.getLogs().back(), "ERROR: yt-dlp exited with non-zero code: 3");
    EXPECT_EQ(runs(), 1u); // no ffmpeg retry for a failure that does not name it

    // Folder and address are checked after "Saving to" is logged but before a process is started,
    // hence three lines. The same downloader is used throughout, so the exact log also shows that
    // a refused start discards the lines of the previous one.
    const struct {
        std::string folder, url, line, loggedFolder; // the log shows a line break escaped
    } refused[] = {
        {tmp / "say \"hi\"", url, "ERROR: the save path contains a double quote or a line break; not run.",
         tmp / "say \"hi\""},
        {tmp / "two\nlines", url, "ERROR: the save path contains a double quote or a line break; not run.",
         tmp / "two\\nlines"},
        {tmp / "out", url + "\n--exec=touch x",
         "ERROR: the video address contains a double quote or a line break; not run.", tmp / "out"},
        {tmp / "out", url + "\"", "ERROR: the video address contains a double quote or a line break; not run.",
         tmp / "out"},
    };
    for (const auto& c : refused) {
        d.setDownloadDir(c.folder);
        EXPECT_EQ(d.startDownload(c.url, "b"), "") << c.line;
        EXPECT_FALSE(d.isDownloading()) << c.line;
        EXPECT_EQ(d.getLogs(), (std::vector<std::string>{"Using yt-dlp path: ./yt-dlp",
                                                         "Saving to: " + c.loggedFolder + "/b.mp4", c.line}));
    }
    // Still the one run from the beginning: none of the refused starts got as far as yt-dlp.
    EXPECT_EQ(runs(), 1u);

    // A typed name is one name in the folder, never a path.
    const std::string slash = "ERROR: the file name contains a slash; not run.";
    const std::string dots = "ERROR: the file name is \".\" or \"..\"; not run.";
    // The name is checked before the save path is built, so there is no "Saving to" line here. The
    // first name contains ".mp4" and would therefore keep its own ending if it were let through.
    // The name with a NUL needs the explicit length 3, since a string built from the bare literal
    // would stop at "a".
    const struct {
        std::string filename, line;
    } names[] = {
        {"../../.config/autostart/x.mp4.desktop", slash},
        {"../x", slash},
        {tmp / "elsewhere/x", slash},
        {"sub/dir/x", slash},
        {"x/", slash},
        {std::string("a\0b", 3), "ERROR: the file name contains a NUL byte; not run."},
        {".", dots},
        {"..", dots},
    };
    d.setDownloadDir(tmp / "out");
    for (const auto& c : names) {
        EXPECT_EQ(d.startDownload(url, c.filename), "") << c.filename;
        EXPECT_FALSE(d.isDownloading()) << c.filename;
        EXPECT_EQ(d.getLogs(), (std::vector<std::string>{"Using yt-dlp path: ./yt-dlp", c.line})) << c.filename;
    }
    EXPECT_EQ(runs(), 1u);
    // An empty folder shows that the refused names left nothing behind, not even a scratch file;
    // the check after it covers the absolute name, whose folder must not have been made.
    EXPECT_EQ(listDir(tmp / "out"), std::vector<std::string>{});
    EXPECT_FALSE(fileExists(tmp / "elsewhere"));
}

// yt-dlp may add an extension of its own to the scratch name (a VP9/Opus merge gives
// "name.mp4.webm"): the download keeps it. Nothing of a run stays behind but the saved file.
TEST_F(DownloaderTest, OnlyAFinishedDownloadReplacesAFile)
{
    const std::string url = "https://www.tiktok.example/@someone/video/1";
    const std::string target = tmp / "out/a.mp4";
    // "$5" is the scratch name, so the bodies leave the pieces a real run would: ".part" files,
    // single streams such as ".f251.webm" and merged files. An exit code of 0 is not enough for
    // success: with only a ".part" file there is nothing to save, and the old file stays. A merge
    // into webm is saved as "a.webm", so the old "a.mp4" is left untouched beside it.
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> files; // in the folder afterwards, "a.mp4" holding "old" unless replaced
        std::string saved, content, last;
    } cases[] = {
        {"a failed run",
         "printf 'half' > \"$5.part\"; printf 'half' > \"$5\"; exit 1",
         {"a.mp4"},
         "",
         "old",
         "ERROR: yt-dlp exited with non-zero code: 1"},
        {"a failed merge",
         "printf p > \"$5.f251.webm\"; printf p > \"$5.f303.webm.part\"; printf p > \"$5.webm\"; exit 1",
         {"a.mp4"},
         "",
         "old",
         "ERROR: yt-dlp exited with non-zero code: 1"},
        {"success without a file",
         "printf p > \"$5.part\"",
         {"a.mp4"},
         "",
         "old",
         "ERROR: the download could not be saved as " + target},
        {"a finished run",
         "printf 'new' > \"$5\"",
         {"a.mp4"},
         target,
         "new",
         "Process finished successfully (code 0)."},
        {"a finished merge into webm",
         "printf p > \"$5.f251.webm\"; printf 'new' > \"$5.webm\"",
         {"a.mp4", "a.webm"},
         tmp / "out/a.webm",
         "new",
         "Process finished successfully (code 0)."},
    };
    for (const auto& c : cases) {
        // Both possible results are reset for each case; otherwise a file saved by an earlier case
        // could pass for the result of this one.
        ASSERT_TRUE(writeFile(target, "old"));
        platform::removeFile(tmp / "out/a.webm");
        fakeYtDlp(c.body);
        Downloader d;
        d.setDownloadDir(tmp / "out");
        // startDownload() returns the planned path before the outcome is known. Where the file
        // really went comes from savedFileFor(), which gives the same path, the one with the other
        // extension, or an empty string when nothing was saved.
        ASSERT_EQ(d.startDownload(url, "a"), target) << c.name;
        ASSERT_TRUE(waitUntil([&] { return finished(d); })) << c.name;
        EXPECT_EQ(d.getLogs().back(), c.last) << c.name;
        EXPECT_EQ(d.savedFileFor(target), c.saved) << c.name;
        // When nothing was saved, the old file is read instead, which must still hold "old".
        EXPECT_EQ(readFile(c.saved.empty() ? target : c.saved), c.content) << c.name;
        EXPECT_EQ(sortedNames(tmp / "out"), c.files) << c.name;
    }
}

// A run that was killed leaves its scratch files; the next download in the folder removes them and
// leaves every other file alone.
TEST_F(DownloaderTest, TheNextDownloadRemovesScratchLeftovers)
{
    // These have the full scratch form, "vexaro-", 16 hex digits and ".mp4", followed by whatever
    // yt-dlp added.
    const std::vector<std::string> leftovers = {"vexaro-0123456789abcdef.mp4.part", "vexaro-fedcba9876543210.mp4.webm",
                                                "vexaro-00000000000000aa.mp4.f251.webm"};
    // Near misses that must survive: the first has no hex digits after the prefix, the second has
    // only 4 instead of 16, and the third lacks the prefix although it looks like an unfinished
    // download.
    const std::vector<std::string> kept = {"vexaro-notscratch.mp4", "vexaro-0123.mp4", "mine.mp4.part"};
    for (const std::string& name : leftovers)
        ASSERT_TRUE(writeFile(tmp / "out" + "/" + name, "x"));
    for (const std::string& name : kept)
        ASSERT_TRUE(writeFile(tmp / "out" + "/" + name, "x"));
    fakeYtDlp("printf 'new' > \"$5\"");
    Downloader d;
    d.setDownloadDir(tmp / "out");
    d.startDownload("https://www.tiktok.example/@someone/video/1", "a");
    ASSERT_TRUE(waitUntil([&] { return finished(d); }));
    std::vector<std::string> want = kept;
    want.push_back("a.mp4");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sortedNames(tmp / "out"), want);
}

// Debian 12's own yt-dlp cannot run the program's command lines: it counts as absent, and the
// header and the log say why.
TEST_F(DownloaderTest, TooOldYtDlpCountsAsAbsent)
{
    ScopedEnv systemPath("PATH", "/usr/bin:/bin");
    const std::string why =
        "yt-dlp at /usr/bin/yt-dlp is too old for this program: use Setup Core Locally to fetch a current copy.";
    Downloader d;
    // checkYtDlp() and getYtDlpPath() together leave one log line, because the lookup and its
    // message happen once per object.
    EXPECT_FALSE(d.checkYtDlp());
    EXPECT_EQ(d.getYtDlpPath(), "");
    EXPECT_EQ(d.getLogs(), std::vector<std::string>{why});
    d.updateYtDlp();
    ASSERT_TRUE(waitUntil([&] { return !d.isUpdating(); }));
    EXPECT_EQ(d.getUpdateStatus(), "yt-dlp is too old: use Setup Core Locally"); // the header's short word
    EXPECT_EQ(d.startDownload("https://www.tiktok.example/v/1", "a"), "");
    EXPECT_FALSE(d.isDownloading());
    // startDownload() adds the reason a second time, so that each attempt gets an answer in the
    // log; the update check before it added nothing.
    EXPECT_EQ(d.getLogs(), (std::vector<std::string>{why, why}));
    EXPECT_EQ(ytdlp::locate(), "");

    // The tests' wrapper answers as a current copy does; a current copy first in order wins.
    ASSERT_TRUE(writeYtDlpWrapper(tmp / "yt-dlp"));
    EXPECT_TRUE(ytdlp::acceptsOurOptions(tmp / "yt-dlp"));
    EXPECT_FALSE(ytdlp::acceptsOurOptions("/usr/bin/yt-dlp"));
    // A new object is needed because `d` has already settled on "no usable copy". Its log stays
    // empty: the copy in the working folder is found first, so the old one on PATH is not
    // reported.
    Downloader fresh;
    EXPECT_EQ(fresh.getYtDlpPath(), "./yt-dlp");
    EXPECT_TRUE(fresh.getLogs().empty());
}

TEST_F(DownloaderTest, HelpIsAskedOncePerCopy)
{
    ASSERT_TRUE(
        writeFile(tmp / "yt-dlp", "#!/bin/sh\necho asked >> '" + tmp / "asked" + "'\n" + ytDlpHelpAnswer(), 0755));
    // Six lookups, by three objects and three direct calls, share one answer: the result for a
    // copy is remembered outside the single Downloader.
    for (int i = 0; i < 3; ++i) {
        Downloader d;
        EXPECT_EQ(d.getYtDlpPath(), "./yt-dlp");
        EXPECT_EQ(ytdlp::locate(), "./yt-dlp");
    }
    EXPECT_EQ(readFile(tmp / "asked"), "asked\n");
    // A copy replaced in place is asked again.
    ASSERT_TRUE(writeFile(tmp / "yt-dlp", "#!/bin/sh\necho asked >> '" + tmp / "asked" + "'\nexit 2\n", 0755));
    EXPECT_EQ(ytdlp::locate(), "");
    EXPECT_EQ(readFile(tmp / "asked"), "asked\nasked\n");
}

// A copy that never prints its help is killed at the bound and counts as not usable, with a line
// that says so; the next lookup asks it again.
TEST_F(DownloaderTest, ACopyThatNeverAnswersItsHelpIsNotUsed)
{
    // `exec` makes the shell itself become the sleep, so there is one process to kill. 600 s is
    // far beyond the time limits used here, so the script cannot end by itself during the test.
    ASSERT_TRUE(
        writeFile(tmp / "yt-dlp", "#!/bin/sh\necho asked >> '" + tmp / "asked" + "'\nexec /bin/sleep 600\n", 0755));
    const std::string why = "yt-dlp at ./yt-dlp did not answer within 1 s, so it is not used.";
    DownloaderSettings settings;
    // Kept short so that the test is quick; the 1000 ms appear as "1 s" in the log line.
    settings.helpTimeoutMs = 1000;
    Downloader d(settings);
    EXPECT_EQ(d.getYtDlpPath(), "");
    EXPECT_EQ(d.getLogs(), std::vector<std::string>{why});
    // The start does not wait for the copy a second time: it uses the failed lookup and ends the
    // log with the same line again.
    EXPECT_EQ(d.startDownload("https://www.tiktok.example/v/1", "a"), "");
    EXPECT_EQ(d.getLogs().back(), why);
    EXPECT_EQ(ytdlp::checkOptions("./yt-dlp", 500), ytdlp::OptionCheck::NoAnswer);
    // Two questions in total: one from the lookup in `d` and one from the direct checkOptions()
    // call. A missing answer is not remembered the way a real one is.
    EXPECT_EQ(readFile(tmp / "asked"), "asked\nasked\n");
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(tmp.path()) == 0; }, 10));
}

TEST_F(DownloaderTest, OneDownloadAtATime)
{
    // The last command makes an empty file under the scratch name. Without it the run would end
    // with code 0 but nothing to save, and the closing line would be an error.
    fakeYtDlp("while [ ! -e '" + tmp / "go" + "' ]; do /bin/sleep 0.01; done; echo done; : > \"$5\"");
    Downloader d;
    d.setDownloadDir(tmp / "out");
    EXPECT_EQ(d.startDownload("https://www.tiktok.example/v/1", "first"), tmp / "out/first.mp4");
    ASSERT_TRUE(d.isDownloading());
    ASSERT_TRUE(waitUntil([&] { return runs() == 1; }));
    const std::vector<std::string> logs = d.getLogs();
    // A start while one is running is ignored without a log line, unlike a start refused for its
    // values, which replaces the log. The output of the running download must not be lost.
    EXPECT_EQ(d.startDownload("https://www.tiktok.example/v/2", "second"), "");
    EXPECT_EQ(d.getLogs(), logs);
    writeFile(tmp / "go", "");
    ASSERT_TRUE(waitUntil([&] { return finished(d); }));
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(d.getLogs().back(), "Process finished successfully (code 0).");
}

TEST_F(DownloaderTest, WithoutYtDlpTheErrorIsAddedToTheLog)
{
    Downloader d;
    EXPECT_FALSE(d.checkYtDlp());
    EXPECT_EQ(d.startDownload("https://www.tiktok.example/v/1", "a"), "");
    EXPECT_EQ(d.startDownload("https://www.tiktok.example/v/1", "a"), "");
    EXPECT_FALSE(d.isDownloading());
    // Two attempts, two lines: without a usable yt-dlp the error is appended and the log is not
    // started anew.
    EXPECT_EQ(d.getLogs(), std::vector<std::string>(2, "ERROR: yt-dlp not found in PATH or local folder."));
}

// Every worker start that the system refuses releases what it had taken and says so in the log.
TEST_F(DownloaderTest, RefusedWorkerThreadsReleaseTheirFlags)
{
    fakeYtDlp("exit 0");
    Downloader d;
    ASSERT_FALSE(d.getYtDlpPath().empty()); // looked up here: the child cannot see this folder
    // Failures are gathered in a string and handed back, because a gtest failure recorded in a
    // child process would not reach this one. An empty report means success.
    const std::string report = inChildWithoutThreads([&] {
        std::string failures;
        const std::string prefix = "ERROR: could not start a worker thread: ";
        // Checks both promises after a refused start: the busy mark is down again, and the last
        // log line is the prefix followed by a reason. A line that holds only the prefix counts as
        // a failure.
        auto check = [&](const char* start, bool released) {
            const std::vector<std::string> logs = d.getLogs();
            if (!released)
                failures += std::string(start) + ": still marked as running; ";
            if (logs.empty() || logs.back().compare(0, prefix.size(), prefix) != 0 ||
                logs.back().size() == prefix.size())
                failures += std::string(start) + ": log " + (logs.empty() ? "(none)" : logs.back()) + "; ";
        };
        d.updateYtDlp();
        check("update", !d.isUpdating() && d.getUpdateStatus() == "Update check finished");
        if (const std::string path = d.startDownload("https://www.tiktok.example/v/1", "a"); !path.empty())
            failures += "download: named " + path + " though nothing started; ";
        check("download", !d.isDownloading());
        d.fetchInfo("https://www.tiktok.example/v/1");
        check("preview", d.getInfo().state == Downloader::VideoInfo::Failed);
        // The caller must hear about the failure exactly once. `result` starts as true, so that
        // false can only come from the callback.
        int calls = 0;
        bool result = true;
        d.downloadYtDlp([&](bool ok) {
            ++calls;
            result = ok;
        });
        check("fetch", !d.isDownloading() && calls == 1 && !result);
        d.startDownload("https://www.tiktok.example/v/1", "a"); // taken up again, not ignored as busy
        check("download again", !d.isDownloading());
        return failures;
    });
    // The report starts with "SKIP: " when the situation could not be set up; that is neither a
    // pass nor a failure of the downloader.
    if (report.compare(0, 6, "SKIP: ") == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

TEST_F(DownloaderTest, LogKeepsTheLast500Lines)
{
    fakeYtDlp("i=0; while [ $i -lt 600 ]; do echo \"line $i\"; i=$((i+1)); done; : > \"$5\"");
    Downloader d;
    d.setDownloadDir(tmp / "out");
    d.startDownload("https://www.tiktok.example/v/1", "a");
    ASSERT_TRUE(waitUntil([&] { return finished(d); }));
    const std::vector<std::string> logs = d.getLogs();
    ASSERT_EQ(logs.size(), 500u);
    // 3 lines before yt-dlp's 600 and one after: the oldest 104 went.
    EXPECT_EQ(logs.front(), "line 101");
    EXPECT_EQ(logs[498], "line 599");
    d.clearLogs();
    EXPECT_TRUE(d.getLogs().empty());
}

TEST_F(DownloaderTest, PreviewLines)
{
    const std::string url = "https://www.tiktok.example/@someone/video/7234567890123456789";
    using S = Downloader::VideoInfo::State;
    // The first line is the image address, the last one the id, and what lies between is the
    // title, joined with single spaces. So "Line one", "" and "Line two\r" become "Line one Line
    // two", without the empty line and the carriage return. With one line only, title and id are
    // empty. A non-zero code or a first line that is no address fails the whole preview, and its
    // fields stay empty.
    const struct {
        const char* name;
        const char* body;
        S state;
        const char *thumb, *title, *id;
    } cases[] = {
        {"three lines", "printf 'http://img/1.jpg\\nA title\\n123\\n'", S::Ready, "http://img/1.jpg", "A title", "123"},
        {"a title over lines", "printf 'http://img/1.jpg\\nLine one\\n\\nLine two\\r\\n123\\n'", S::Ready,
         "http://img/1.jpg", "Line one Line two", "123"},
        {"an empty title", "printf 'http://img/1.jpg\\n\\n123\\n'", S::Ready, "http://img/1.jpg", "", "123"},
        {"the image only", "printf 'http://img/1.jpg\\n'", S::Ready, "http://img/1.jpg", "", ""},
        {"an error first", "echo 'ERROR: Unsupported URL' >&2; exit 1", S::Failed, "", "", ""},
        {"a non-zero code", "printf 'http://img/1.jpg\\nT\\n1\\n'; exit 1", S::Failed, "", "", ""},
        {"a warning first", "printf 'WARNING: x\\nhttp://img/1.jpg\\nT\\n1\\n'", S::Failed, "", "", ""},
        {"nothing printed", "true", S::Failed, "", "", ""},
    };
    const std::string gate = tmp / "gate";
    for (const auto& c : cases) {
        // The stand-in answers only once the gate is there, so the fetch is seen while it runs.
        std::remove(gate.c_str());
        fakeYtDlp("while [ ! -e '" + gate + "' ]; do /bin/sleep 0.01; done\n" + c.body);
        Downloader d;
        ASSERT_TRUE(d.checkYtDlp()); // frames ask for previews only once the lookup has answered
        d.fetchInfo(url);
        // The state is already Loading when fetchInfo() returns, so a frame drawn right after the
        // call does not see the old state.
        EXPECT_EQ(d.getInfo().state, S::Loading) << c.name;
        ASSERT_TRUE(writeFile(gate, ""));
        ASSERT_TRUE(waitUntil([&] { return d.getInfo().state != S::Loading; })) << c.name;
        const Downloader::VideoInfo info = d.getInfo();
        EXPECT_EQ(info.state, c.state) << c.name;
        EXPECT_EQ(info.url, url) << c.name;
        EXPECT_EQ(info.thumbUrl, c.thumb) << c.name;
        EXPECT_EQ(info.title, c.title) << c.name;
        EXPECT_EQ(info.id, c.id) << c.name;
        // The order of the three --print options decides which output line is which; the title
        // stands in the middle because it alone may run over several lines.
        EXPECT_EQ(args(), (std::vector<std::string>{"--impersonate", "chrome", "--no-playlist", "--no-warnings",
                                                    "--encoding", "utf-8", "--print", "%(thumbnail)s", "--print",
                                                    "%(title)s", "--print", "%(id)s", "--", url}))
            << c.name;
        // A failed preview shows only in its state; the log belongs to downloads.
        EXPECT_TRUE(d.getLogs().empty()) << c.name;
    }
}

TEST_F(DownloaderTest, PreviewFetchedOncePerAddressUntilCleared)
{
    fakeYtDlp("exit 1");
    Downloader d;
    ASSERT_TRUE(d.checkYtDlp());
    const std::string url = "https://www.tiktok.example/v/1";
    // An empty address is no request: the state stays None and nothing is started.
    d.fetchInfo("");
    EXPECT_EQ(d.getInfo().state, Downloader::VideoInfo::None);
    d.fetchInfo(url);
    ASSERT_TRUE(waitUntil([&] { return d.getInfo().state == Downloader::VideoInfo::Failed; }));
    // A failure is remembered for its address like a success. Otherwise a caller that asks on
    // every frame would start yt-dlp over and over.
    d.fetchInfo(url);
    d.fetchInfo(url);
    EXPECT_EQ(runs(), 1u);
    // Clearing forgets the address as well, so the same one may be fetched again; that accounts
    // for the second run below.
    d.clearInfo();
    EXPECT_EQ(d.getInfo().state, Downloader::VideoInfo::None);
    EXPECT_EQ(d.getInfo().url, "");
    d.fetchInfo(url);
    ASSERT_TRUE(waitUntil([&] { return d.getInfo().state == Downloader::VideoInfo::Failed; }));
    EXPECT_EQ(runs(), 2u);

    // A refused address fails at once, with one log line however often it is asked for.
    d.fetchInfo(url + "\nx");
    d.fetchInfo(url + "\nx");
    EXPECT_EQ(d.getInfo().state, Downloader::VideoInfo::Failed);
    EXPECT_EQ(d.getLogs(),
              std::vector<std::string>{"ERROR: the video address contains a double quote or a line break; not run."});
    EXPECT_EQ(runs(), 2u);
}

TEST_F(DownloaderTest, StalePreviewsAreDropped)
{
    // Each run waits for "go-<last part of the address>", answers, then leaves "done-<same>".
    fakeYtDlp("for u; do :; done; k=${u##*/}\n"
              "while [ ! -e \"go-$k\" ]; do /bin/sleep 0.01; done\n"
              "printf 'http://img/%s.jpg\\nTitle %s\\n%s\\n' \"$k\" \"$k\" \"$k\"\n"
              ": > \"done-$k\"");
    // After the run has ended, give its worker time to store what it would.
    auto settle = [&](const std::string& k) {
        EXPECT_TRUE(waitUntil([&] { return fileExists(tmp / ("done-" + k)); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    Downloader d;
    ASSERT_TRUE(d.checkYtDlp());
    d.fetchInfo("https://www.tiktok.example/v/a");
    // Unlike a download, a preview may be started while another is running; the newer address
    // takes over at once.
    d.fetchInfo("https://www.tiktok.example/v/b");
    EXPECT_EQ(d.getInfo().url, "https://www.tiktok.example/v/b");
    // "b" answers first and "a" only after it, so the late answer belongs to an address that is no
    // longer wanted and must not overwrite the one shown.
    writeFile(tmp / "go-b", "");
    ASSERT_TRUE(waitUntil([&] { return d.getInfo().state == Downloader::VideoInfo::Ready; }));
    writeFile(tmp / "go-a", "");
    settle("a");
    Downloader::VideoInfo info = d.getInfo();
    EXPECT_EQ(info.url, "https://www.tiktok.example/v/b");
    EXPECT_EQ(info.id, "b");

    d.fetchInfo("https://www.tiktok.example/v/c");
    // Clearing while "c" is still running must last: its answer may not bring the preview back.
    d.clearInfo();
    writeFile(tmp / "go-c", "");
    settle("c");
    EXPECT_EQ(d.getInfo().state, Downloader::VideoInfo::None);
}

TEST_F(DownloaderTest, DefaultFolderInVideos)
{
    EXPECT_EQ(Downloader::resolveDefaultDownloadDir(), tmp / "home/Videos/ttdownloads");
    // Resolving the folder also makes it, so callers get a path that exists.
    EXPECT_TRUE(fileExists(tmp / "home/Videos/ttdownloads"));
    EXPECT_EQ(Downloader().getDownloadDir(), tmp / "home/Videos/ttdownloads");
    ScopedEnv noHome("HOME", std::nullopt);
    // Counted before the call so that the comparison shows that, without a home, "." is returned
    // and no folder is made in the working folder.
    const size_t entries = listDir(tmp.path()).size();
    EXPECT_EQ(Downloader::resolveDefaultDownloadDir(), ".");
    EXPECT_EQ(listDir(tmp.path()).size(), entries);
}

// Fetches yt-dlp from a local release site.
class FetchTest : public DownloaderTest {
protected:
    ReleaseSite release;
};

TEST_F(FetchTest, AcceptsOnlyACheckedFile)
{
    // The digest of the file the site really serves, so that a case can list it correctly, in
    // another case or under the wrong name.
    const std::string hex = release.assetDigest();
    std::string upper = hex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest of another file, listed under another asset's name.
    ASSERT_TRUE(writeFile(tmp / "other-asset", "not the release"));
    const std::string other = platform::sha256FileHex(tmp / "other-asset");
    const std::string unverified =
        "ERROR: yt-dlp could not be verified against the published SHA-256 checksum and was removed.";
    // The line for the asset must match "yt-dlp_linux" exactly: in the "no line" case the right
    // digest stands beside three similar names and still does not count. Both the two-space form
    // and the " *" form are read, with either line ending and either letter case. A missing list
    // ends like a wrong digest, in removal, while a missing asset is reported as a failed
    // download.
    const struct {
        const char* name;
        std::string sums;
        bool serveSums, serveAsset;
        std::string line;
    } cases[] = {
        {"lower-case digest", other + "  yt-dlp.exe\n" + hex + "  yt-dlp_linux\n", true, true,
         "yt-dlp downloaded to the local directory."},
        {"upper-case digest", upper + "  yt-dlp_linux\n", true, true, "yt-dlp downloaded to the local directory."},
        {"binary marker, CR LF", other + " *yt-dlp\r\n" + hex + " *yt-dlp_linux\r\n", true, true,
         "yt-dlp downloaded to the local directory."},
        {"wrong digest", other + "  yt-dlp_linux\n", true, true, unverified},
        {"no checksum list", "", false, true, unverified},
        {"no line for the asset", hex + "  yt-dlp_linux_aarch64\n" + hex + "  yt-dlp_linux.zip\n" + hex + "  yt-dlp\n",
         true, true, unverified},
        {"no asset", hex + "  yt-dlp_linux\n", true, false, "ERROR: yt-dlp download failed: HTTP 404"},
    };
    for (const auto& c : cases) {
        unlink((tmp / "yt-dlp").c_str());
        // A leftover of an earlier fetch must neither end up in the new file nor remain
        // afterwards, whatever the outcome.
        writeFile(tmp / "yt-dlp.part", "left over from an earlier run");
        release.sums = c.sums;
        release.serveSums = c.serveSums;
        release.serveAsset = c.serveAsset;
        const bool good = startsWith(c.line, "yt-dlp downloaded");
        Downloader d(release.downloaderSettings());
        EXPECT_FALSE(d.checkYtDlp()) << c.name;
        // Three values: -1 until the callback has run, then 0 or 1. It is atomic because the
        // callback may come from the worker thread while this one polls.
        std::atomic<int> result{-1};
        d.downloadYtDlp([&](bool ok) { result = ok; });
        ASSERT_TRUE(waitUntil([&] { return result != -1; })) << c.name;
        EXPECT_EQ(result, good ? 1 : 0) << c.name;
        // Checked as soon as the callback has reported, so the busy flag, the log and the files
        // must be settled before the callback is called.
        EXPECT_FALSE(d.isDownloading()) << c.name;
        EXPECT_EQ(d.getLogs(), (std::vector<std::string>{"Downloading yt-dlp...", c.line})) << c.name;
        EXPECT_FALSE(fileExists(tmp / "yt-dlp.part")) << c.name;
        EXPECT_FALSE(fileExists(tmp / "yt-dlp.part.part")) << c.name;
        EXPECT_EQ(fileExists(tmp / "yt-dlp"), good) << c.name;
        // The same object had found nothing before the fetch, so a successful fetch must also
        // replace its remembered lookup; after a failed one the path stays empty.
        EXPECT_EQ(d.getYtDlpPath(), good ? "./yt-dlp" : "") << c.name;
        if (good) {
            EXPECT_EQ(readFile(tmp / "yt-dlp"), release.asset) << c.name;
            EXPECT_EQ(fileMode(tmp / "yt-dlp"), 0755u) << c.name;
            // The fetched copy is the one the downloader runs now.
            d.updateYtDlp();
            ASSERT_TRUE(waitUntil([&] { return !d.isUpdating(); })) << c.name;
            EXPECT_EQ(d.getUpdateStatus(), "On the latest release") << c.name;
        }
    }
}

TEST_F(FetchTest, FetchAndDownloadExcludeEachOther)
{
    release.sums = release.assetDigest() + "  yt-dlp_linux\n";
    // The site holds back its answer, which keeps the fetch running while the other calls are
    // made.
    release.holdAsset = true;
    Downloader d(release.downloaderSettings());
    std::atomic<int> calls{0};
    d.downloadYtDlp([&](bool) { ++calls; });
    d.downloadYtDlp([&](bool) { ++calls; });
    EXPECT_EQ(d.startDownload("https://www.tiktok.example/v/1", "a"), "");
    EXPECT_TRUE(d.isDownloading());
    // Neither the second fetch nor the download start wrote to the log while the first fetch was
    // busy.
    EXPECT_EQ(d.getLogs(), std::vector<std::string>{"Downloading yt-dlp..."});
    release.holdAsset = false;
    ASSERT_TRUE(waitUntil([&] { return calls > 0 && !d.isDownloading(); }));
    // The callback of the ignored fetch is not called at all, in contrast to a fetch whose worker
    // cannot start, which reports false.
    EXPECT_EQ(calls, 1);

    // And the other way round: while a download runs, no fetch starts.
    writeFile(tmp / "yt-dlp",
              "#!/bin/sh\n" + ytDlpHelpAnswer() + "while [ ! -e '" + tmp / "go" + "' ]; do /bin/sleep 0.01; done\n",
              0755);
    d.setDownloadDir(tmp / "out");
    d.startDownload("https://www.tiktok.example/v/1", "a");
    ASSERT_TRUE(d.isDownloading());
    const std::vector<std::string> logs = d.getLogs();
    d.downloadYtDlp([&](bool) { ++calls; });
    EXPECT_EQ(d.getLogs(), logs);
    writeFile(tmp / "go", "");
    ASSERT_TRUE(waitUntil([&] { return finished(d); }));
    EXPECT_EQ(calls, 1);
}

// The real yt-dlp through the tests' wrapper, against a local site.
class RealYtDlpTest : public DownloaderTest {
protected:
    // Base members are built first, so this replaces the empty PATH set there and is undone before
    // it. The wrapper in the working folder still comes first in the lookup.
    ScopedEnv systemPath{"PATH", "/usr/bin:/bin"};
    TestServer site;
    // SetUp() runs after all members are built, so the folder and the working directory are in
    // place.
    void SetUp() override { ASSERT_TRUE(writeYtDlpWrapper(tmp / "yt-dlp")); }
};

TEST_F(RealYtDlpTest, DownloadsATikTokStyleAddress)
{
    const std::string clip = makeClip(tmp / "clip.mp4");
    ASSERT_FALSE(clip.empty());
    // The handler holds its own copy of the clip, since it is called later, while the downloader
    // runs. Routes are registered before start().
    site.server().Get(R"(/@someone/video/(\d+))",
                      [clip](const httplib::Request&, httplib::Response& r) { r.set_content(clip, "video/mp4"); });
    site.start();
    // Folder and file names that a shell or yt-dlp's -o (templates, '$' and '~') would change.
    const std::string odd = tmp / "it's 100% a%(id)s cat$HOME ${HOME}";
    const struct {
        std::string folder, filename;
    } cases[] = {
        {odd, "7234567890123456789"},
        {tmp / "~", "~ $HOME ${X} %(id)s 'q' \xc3\xbc"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::makeDirs(c.folder, 0755));
        const std::string saved = c.folder + "/" + c.filename + ".mp4";
        Downloader d;
        d.setDownloadDir(c.folder);
        d.startDownload(site.url("/@someone/video/7234567890123456789"), c.filename);
        ASSERT_TRUE(waitUntil([&] { return finished(d); }, 60));
        const std::vector<std::string> logs = d.getLogs();
        ASSERT_GE(logs.size(), 4u);
        EXPECT_EQ(logs[0], "Using yt-dlp path: ./yt-dlp");
        EXPECT_EQ(logs[1], "Saving to: " + saved);
        EXPECT_TRUE(startsWith(logs[2], "Executing command: ./yt-dlp --impersonate chrome -v -o ")) << logs[2];
        // This line comes from yt-dlp's own -v output, so it shows that the real program ran and
        // that its output reached the log.
        EXPECT_NE(std::find_if(logs.begin(), logs.end(),
                               [](const std::string& l) { return startsWith(l, "[debug] Command-line config"); }),
                  logs.end());
        EXPECT_EQ(logs.back(), "Process finished successfully (code 0).");
        EXPECT_EQ(readFile(saved), clip);
        EXPECT_EQ(listDir(c.folder).size(), 1u);
    }
    // Nothing was written where an expansion would have led.
    EXPECT_FALSE(fileExists(tmp / "it's 100% a%(id)s cat"));
    EXPECT_EQ(listDir(tmp / "home/Videos/ttdownloads"), std::vector<std::string>{});
}

TEST_F(RealYtDlpTest, PreviewOfAPageWithVideoObject)
{
    const std::string clip = makeClip(tmp / "clip.mp4");
    ASSERT_FALSE(clip.empty());
    site.server().Get("/clip.mp4",
                      [clip](const httplib::Request&, httplib::Response& r) { r.set_content(clip, "video/mp4"); });
    // The addresses are built inside the handler, when a request arrives and the site is already
    // running. The references stay valid because `site` outlives the test body.
    site.server().Get(R"(/@someone/video/(\d+))", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(videoObjectPage("\"Gr\\u00fc\\u00dfe aus \xe6\x97\xa5\xe6\x9c\xac\\nzweite Zeile\"",
                                      site.url("/thumb.jpg"), site.url("/clip.mp4")),
                      "text/html; charset=utf-8");
    });
    site.start();
    Downloader d;
    ASSERT_TRUE(d.checkYtDlp());
    const std::string url = site.url("/@someone/video/7234567890123456788");
    d.fetchInfo(url);
    ASSERT_TRUE(waitUntil([&] { return d.getInfo().state != Downloader::VideoInfo::Loading; }, 60));
    const Downloader::VideoInfo info = d.getInfo();
    EXPECT_EQ(info.state, Downloader::VideoInfo::Ready);
    EXPECT_EQ(info.url, url);
    EXPECT_EQ(info.thumbUrl, site.url("/thumb.jpg"));
    // The literal is split because a hex escape takes in as many hex digits as follow: "\x9f"
    // directly before "e" would be read as "\x9fe".
    EXPECT_EQ(info.title, "Gr\xc3\xbc\xc3\x9f"
                          "e aus \xe6\x97\xa5\xe6\x9c\xac zweite Zeile");
    EXPECT_EQ(info.id, "7234567890123456788");
}

} // namespace
