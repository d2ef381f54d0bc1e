// The data folder and config.txt.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "App.h"
#include "Cdp.h"
#include "Downloader.h"
#include "TestUtil.h"

namespace {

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

class ConfigTest : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv xdg{"XDG_DATA_HOME", tmp.path()};
    std::string path() { return tmp / "Vexaro/config.txt"; }
};

TEST_F(ConfigTest, ReadsLinesAsStored)
{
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
    const AppConfig got = LoadConfig();
    EXPECT_EQ(got.downloadDir, "");
    EXPECT_EQ(got.fbDownloadDir, "");
    EXPECT_FALSE(got.setupDone);
}

TEST_F(ConfigTest, RoundTripWritesThreeLines)
{
    for (const AppConfig& c : {make("/home/u/Vidéos/tt", "/x y/fb", true), make("", "", false)}) {
        SaveConfig(c);
        const AppConfig back = LoadConfig();
        EXPECT_EQ(back.downloadDir, c.downloadDir);
        EXPECT_EQ(back.fbDownloadDir, c.fbDownloadDir);
        EXPECT_EQ(back.setupDone, c.setupDone);
    }
    EXPECT_EQ(readFile(path()), "downloadDir=\nfbDownloadDir=\nsetupDone=0\n");
}

TEST_F(ConfigTest, ValueWithLineBreakIsStoredEmpty)
{
    SaveConfig(make("/x\nsetupDone=1", "/ok", false));
    EXPECT_EQ(readFile(path()), "downloadDir=\nfbDownloadDir=/ok\nsetupDone=0\n");
    EXPECT_FALSE(LoadConfig().setupDone);
}

TEST_F(ConfigTest, WriteReplacesTheFileWhole)
{
    SaveConfig(make("/old", "", false));
    // A reader holding the old file keeps seeing it whole: the write goes to a new file.
    std::ifstream held(path());
    SaveConfig(make("/new", "", true));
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
    ScopedCwd inCwd(cwd.path());
    ScopedEnv home("HOME", tmp / "home");

    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::string want;
    };
    std::string long519 = tmp.path();
    while (long519.size() < 519 - 101)
        long519 += "/" + std::string(100, 'a');
    long519 += "/" + std::string(519 - long519.size() - 1, 'b');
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
    EXPECT_EQ(cdp::dataDir(), "VexaroData");
    EXPECT_EQ(fileMode(cwd / "VexaroData"), 0700u);
}

TEST(DataDirTest, ComesBackAfterRemoval)
{
    TempDir tmp;
    ScopedEnv xdg("XDG_DATA_HOME", tmp.path());
    const std::string dir = cdp::dataDir();
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    EXPECT_EQ(cdp::dataDir(), dir);
    EXPECT_TRUE(fileExists(dir));
}

TEST(StartConfigTest, FoldersReachTheDownloaderAndComeBackAtExit)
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
        FrameState state;
        ApplyConfig(c.loaded, downloader, state);
        EXPECT_EQ(downloader.getDownloadDir(), c.folder) << c.name;
        EXPECT_EQ(std::string(state.downloadDirBuf), c.folder.substr(0, 511)) << c.name;
        EXPECT_EQ(state.setupDone, c.loaded.setupDone) << c.name;
        state.setupDone = true;
        downloader.setDownloadDir(c.folder + "/later");
        const AppConfig saved = ConfigToSave(c.loaded, state, downloader);
        EXPECT_EQ(saved.downloadDir, c.folder + "/later") << c.name;
        EXPECT_EQ(saved.fbDownloadDir, c.loaded.fbDownloadDir) << c.name;
        EXPECT_TRUE(saved.setupDone) << c.name;
    }
    EXPECT_TRUE(fileExists(defaultDir));
}

} // namespace
