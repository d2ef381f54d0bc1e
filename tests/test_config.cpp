// The data folder and config.txt.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "AppConfig.h"
#include "AppFrame.h"
#include "Cdp.h"
#include "Downloader.h"
#include "FacebookTab.h"
#include "TestUtil.h"
#include "platform/Paths.h"

namespace {

// Checks how settings text becomes an AppConfig and goes back to disk, and which folder holds it.
// The fixture points XDG_DATA_HOME at a fresh temporary folder, so LoadConfig and SaveConfig work
// on a private file that the tests also write and read directly. Where a test puts something at
// that path itself, it calls cdp::dataDir() first, because that call makes the folder. The
// DataDirTest cases vary the environment and the working folder instead, and the last test follows
// the settings through ApplyConfig into a Downloader and back through ConfigToSave.
struct ConfigCase {
    const char* name;
    std::string file;
    AppConfig want;
};

AppConfig make(std::string dl, std::string fb, bool done)
{
    AppConfig c;
    c.downloadDir = std::move(dl);
    c.fbDownloadDir = std::move(fb);
    c.setupDone = done;
    return c;
}

// The data folder's base: the environment variable each system reads for it.
#ifdef _WIN32
constexpr const char* kDataHome = "LOCALAPPDATA";
#else
constexpr const char* kDataHome = "XDG_DATA_HOME";
#endif

class ConfigTest : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv dataHome{kDataHome, tmp.path()};
    std::string folder() { return platform::joinPath(tmp.path(), "Vexaro"); }
    std::string path() { return platform::joinPath(folder(), "config.txt"); }
};

TEST_F(ConfigTest, ReadsLinesAsStored)
{
    // Each row is a whole file and the settings it must give. A key matches exactly and from the
    // first column, its value runs from the first equals sign to the line end, and a CR is taken
    // off only right before the LF. "downloadDir=/a=b" gives "/a=b", while "setupDone=1 " with its
    // blank leaves the flag false, since only the exact value 1 sets it.
    const ConfigCase cases[] = {
        {"no lines", "", make("", "", false)},
        {"all three", "downloadDir=/v/tt\nfbDownloadDir=/v/fb\nsetupDone=1\n", make("/v/tt", "/v/fb", true)},
        {"CR LF file", "downloadDir=/v/tt\r\nfbDownloadDir=/v/fb\r\nsetupDone=1\r\n", make("/v/tt", "/v/fb", true)},
        {"last line without a line end", "downloadDir=/a\nsetupDone=1", make("/a", "", true)},
        {"space after the equals sign stays", "downloadDir= /a\n", make(" /a", "", false)},
        {"key in another case is ignored", "DownloadDir=/a\nsetupdone=1\n", make("", "", false)},
        {"key must start the line", " downloadDir=/a\n", make("", "", false)},
        {"setupDone word", "setupDone=true\n", make("", "", false)},
        {"setupDone 1 and a space", "setupDone=1 \n", make("", "", false)},
        {"setupDone empty", "setupDone=\n", make("", "", false)},
        {"later line wins", "fbDownloadDir=/one\nfbDownloadDir=/two\n", make("", "/two", false)},
        {"equals sign inside the value", "downloadDir=/a=b\n", make("/a=b", "", false)},
        {"lone CR stays in the value", "downloadDir=/a\rb\n", make("/a\rb", "", false)},
        {"unknown lines ignored", "# note\nfoo=bar\ndownloadDir=/x\n", make("/x", "", false)},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        cdp::dataDir();
        ASSERT_TRUE(writeFile(path(), c.file));
        const AppConfig got = LoadConfig();
        EXPECT_EQ(got.downloadDir, c.want.downloadDir);
        EXPECT_EQ(got.fbDownloadDir, c.want.fbDownloadDir);
        EXPECT_EQ(got.setupDone, c.want.setupDone);
    }
}

TEST_F(ConfigTest, MissingFileGivesDefaults)
{
    // Nothing was written in this fresh folder: a missing file must give the same as an empty one.
    const AppConfig got = LoadConfig();
    EXPECT_EQ(got.downloadDir, "");
    EXPECT_EQ(got.fbDownloadDir, "");
    EXPECT_FALSE(got.setupDone);
}

TEST_F(ConfigTest, RoundTripWritesThreeLines)
{
    // The second pass saves shorter, empty values over the first file. The text compared after the
    // loop then shows that nothing of the longer one is left.
    for (const AppConfig& c : {make("/home/u/Vidéos/tt", "/x y/fb", true), make("", "", false)}) {
        std::string error;
        EXPECT_TRUE(SaveConfig(c, error));
        EXPECT_EQ(error, "");
        const AppConfig back = LoadConfig();
        EXPECT_EQ(back.downloadDir, c.downloadDir);
        EXPECT_EQ(back.fbDownloadDir, c.fbDownloadDir);
        EXPECT_EQ(back.setupDone, c.setupDone);
    }
    EXPECT_EQ(readFile(path()), "downloadDir=\nfbDownloadDir=\nsetupDone=0\n");
}

TEST_F(ConfigTest, ValueWithLineBreakIsStoredEmpty)
{
    std::string error;
    // The format has one line per value and no escaping, so this value written as it is would read
    // back as a real "setupDone=1" line. Only the bad value is stored empty; the rest of the same
    // save is kept.
    SaveConfig(make("/x\nsetupDone=1", "/ok", false), error);
    EXPECT_EQ(readFile(path()), "downloadDir=\nfbDownloadDir=/ok\nsetupDone=0\n");
    EXPECT_FALSE(LoadConfig().setupDone);
    // The length 4 is needed: made from the bare literal, the string would stop at the NUL and
    // hold just "/a".
    SaveConfig(make(std::string("/a\0b", 4), "/ok", false), error);
    EXPECT_EQ(readFile(path()), "downloadDir=\nfbDownloadDir=/ok\nsetupDone=0\n");
}

TEST_F(ConfigTest, ValueWithNulIsReadEmpty)
{
    cdp::dataDir();
    const char text[] = "downloadDir=/a\0/b\nfbDownloadDir=/fb\nsetupDone=1\n";
    ASSERT_TRUE(writeFile(path(), std::string(text, sizeof text - 1)));
    const AppConfig got = LoadConfig();
    EXPECT_EQ(got.downloadDir, "");
    EXPECT_EQ(got.fbDownloadDir, "/fb");
    EXPECT_TRUE(got.setupDone);
}

#ifndef _WIN32
// FIFOs and links are this system's own.
// Only a regular file is read: a FIFO in its place would hang the start, a folder or device gives
// nothing useful.
TEST_F(ConfigTest, OnlyARegularFileIsRead)
{
    cdp::dataDir();
    ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
    auto loaded = std::async(std::launch::async, [] { return LoadConfig(); });
    if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Lets the hung reader go, so the test ends.
        const int fd = open(path().c_str(), O_RDWR | O_NONBLOCK);
        ADD_FAILURE() << "LoadConfig waited for a writer on a FIFO";
        loaded.wait();
        close(fd);
    }
    EXPECT_EQ(loaded.get().downloadDir, "");
    unlink(path().c_str());

    ASSERT_TRUE(writeFile(tmp / "real.txt", "downloadDir=/through/a/link\n"));
    ASSERT_EQ(symlink((tmp / "real.txt").c_str(), path().c_str()), 0);
    EXPECT_EQ(LoadConfig().downloadDir, "/through/a/link");
    unlink(path().c_str());
    ASSERT_EQ(symlink("/dev/zero", path().c_str()), 0);
    EXPECT_EQ(LoadConfig().downloadDir, "");
}

#endif

// A save that fails says so, naming the file and the reason, and leaves what was there.
TEST_F(ConfigTest, FailedSaveGivesTheReason)
{
    cdp::dataDir();
    // A folder where the file should be: the rename over it fails, for root too.
    ASSERT_TRUE(platform::makeDirs(path(), 0755));
    std::string error;
    EXPECT_FALSE(SaveConfig(make("/v", "", true), error));
#ifdef _WIN32
    const char* reason = "Access denied";
#else
    const char* reason = "Is a directory";
#endif
    EXPECT_EQ(error, "Cannot save the settings to " + path() + ": " + reason);
    EXPECT_EQ(listDir(folder()), std::vector<std::string>{"config.txt"});
    EXPECT_EQ(listDir(path()), std::vector<std::string>{});
}

#ifndef _WIN32
// Windows replaces no file that a reader holds open without sharing its deletion; the data folder
// and the Videos folder there are the shell's own (tested with the platform layer).
TEST_F(ConfigTest, WriteReplacesTheFileWhole)
{
    std::string error;
    SaveConfig(make("/old", "", false), error);
    // A reader holding the old file keeps seeing it whole: the write goes to a new file.
    std::ifstream held(path());
    SaveConfig(make("/new", "", true), error);
    std::string first;
    std::getline(held, first);
    EXPECT_EQ(first, "downloadDir=/old");
    EXPECT_EQ(LoadConfig().downloadDir, "/new");
    // No temporary file is left beside it.
    EXPECT_EQ(listDir(tmp / "Vexaro").size(), 1u);
}

TEST(DataDirTest, FollowsXdgDataHome)
{
    TempDir tmp;
    TempDir cwd;
    // A relative XDG_DATA_HOME, were it used, would make its folders in this throwaway place and
    // not where the tests were started.
    ScopedCwd inCwd(cwd.path());
    ScopedEnv home("HOME", tmp / "home");

    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::string want;
    };
    std::string long519 = tmp.path();
    // Grows the path by names of 101 bytes with their slash, since one name may not exceed 255
    // bytes on the usual file systems, then fills up to exactly 519. From a start of 20 bytes,
    // four rounds give 424, and the last name gets 519 - 424 - 1 = 94 letters.
    while (long519.size() < 519 - 101)
        long519 += "/" + std::string(100, 'a');
    long519 += "/" + std::string(519 - long519.size() - 1, 'b');
    // One byte over the limit: the value is then treated as if it were unset, not cut short.
    const std::string long520 = long519 + "c";
    ASSERT_EQ(long519.size(), 519u);
    const Case cases[] = {
        {"unset: HOME's data folder", std::nullopt, tmp / "home/.local/share/Vexaro"},
        {"relative: HOME's data folder", std::string("rel/data"), tmp / "home/.local/share/Vexaro"},
        {"absolute", tmp / "xdg", tmp / "xdg/Vexaro"},
        {"trailing slash", tmp / "xdg2/", tmp / "xdg2/Vexaro"},
        {"non-ASCII", tmp / "dätä-数据", tmp / "dätä-数据/Vexaro"},
        {"519 bytes", long519, long519 + "/Vexaro"},
        {"520 bytes: HOME's data folder", long520, tmp / "home/.local/share/Vexaro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(cdp::dataDir(), c.want);
        EXPECT_EQ(fileMode(c.want), 0700u);
    }
}

TEST(DataDirTest, RelativeFolderWithoutHome)
{
    TempDir cwd;
    ScopedCwd inCwd(cwd.path());
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    // With neither variable set there is no absolute place to go, so the answer is a name relative
    // to the working folder.
    EXPECT_EQ(cdp::dataDir(), "VexaroData");
    EXPECT_EQ(fileMode(cwd / "VexaroData"), 0700u);
}

TEST(DataDirTest, ComesBackAfterRemoval)
{
    TempDir tmp;
    ScopedEnv xdg("XDG_DATA_HOME", tmp.path());
    const std::string dir = cdp::dataDir();
    // rmdir takes only an empty folder, so this also shows that dataDir() puts nothing in it. The
    // next call must make the folder again and not just repeat the path.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    EXPECT_EQ(cdp::dataDir(), dir);
    EXPECT_TRUE(fileExists(dir));
}

TEST(StartConfigTest, FoldersReachTheirOwnersAndComeBackAtExit)
{
    TempDir home;
    ScopedEnv env("HOME", home.path());
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const std::string defaultDir = home / "Videos/ttdownloads";
    const std::string longDir = "/" + std::string(600, 'd');
    const struct {
        const char* name;
        AppConfig loaded;
        std::string folder;
    } cases[] = {
        {"empty keeps the default", make("", "/v/fb", true), defaultDir},
        {"a folder replaces it", make("/srv/clips", "", false), "/srv/clips"},
        {"longer than the field", make(longDir, "", false), longDir},
    };
    for (const auto& c : cases) {
        Downloader downloader;
        FacebookTab facebook;
        ProgramState state;
        state.facebook = &facebook;
        ApplyConfig(c.loaded, downloader, state);
        EXPECT_EQ(downloader.getDownloadDir(), c.folder) << c.name;
        EXPECT_EQ(facebook.outputDir(),
                  c.loaded.fbDownloadDir.empty() ? home / "Videos/fbdownloads" : c.loaded.fbDownloadDir)
            << c.name;
        EXPECT_EQ(state.setupDone, c.loaded.setupDone) << c.name;
        state.setupDone = true;
        downloader.setDownloadDir(c.folder + "/later");
        facebook.loadConfig("/fb/later");
        const AppConfig saved = ConfigToSave(c.loaded, state, downloader);
        EXPECT_EQ(saved.downloadDir, c.folder + "/later") << c.name;
        EXPECT_EQ(saved.fbDownloadDir, "/fb/later") << c.name;
        EXPECT_TRUE(saved.setupDone) << c.name;
    }
    // Without a "Facebook" tab the loaded folder is written back as it was.
    Downloader downloader;
    ProgramState state;
    ApplyConfig(make("", "/v/fb", true), downloader, state);
    EXPECT_EQ(ConfigToSave(make("", "/v/fb", true), state, downloader).fbDownloadDir, "/v/fb");
    EXPECT_TRUE(fileExists(defaultDir));
}

#endif

} // namespace
