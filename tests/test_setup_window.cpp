// The first-run screen, and an installed copy that uninstalls itself, in the real program's window
// under the X server named by DISPLAY. Where to look and click is found by drawing the same screens
// headless at the window's size, with the program's style and font scale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "Downloader.h"
#include "FacebookTab.h"
#include "ProgramLayout.h"
#include "ProgramWindow.h"
#include "TestUtil.h"
#include "YtDlpWrapper.h"
#include "platform/Paths.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A working folder with a yt-dlp stand-in, so that the update check at start reaches no network.
void addYtDlpStandIn(const TempDir& tmp)
{
    ASSERT_TRUE(writeFile(tmp / "yt-dlp", "#!/bin/sh\n" + ytDlpHelpAnswer() + "echo 'yt-dlp is up to date'\n", 0755));
}

std::string configText(const TempDir& tmp, bool setupDone)
{
    return "downloadDir=" + tmp / "home/Videos/ttdownloads" + "\nfbDownloadDir=" + tmp / "home/Videos/fbdownloads" +
           "\nsetupDone=" + (setupDone ? "1" : "0") + "\n";
}

std::string configFile(const TempDir& tmp)
{
    return tmp / "home/.local/share/Vexaro/config.txt";
}

} // namespace

TEST(FirstRunWindowTest, WelcomeAfterTheSplashThenSkipLeadsToTheMainViewForGood)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    const FirstRunScreens at = firstRunScreens();
    ASSERT_FALSE(HasFailure());
    TempDir tmp;
    addYtDlpStandIn(tmp);
    const std::string shot = tmp / "shot.png";
    {
        ProgramWindow program(VEXARO_BINARY, tmp.path());
        ASSERT_FALSE(program.waitForWindow().empty()) << "no window named Vexaro appeared";
        EXPECT_TRUE(waitUntil(
            [&] { return program.coloursNow(at.welcome, shot) > 1 && program.coloursNow(at.header, shot) == 1; }, 20))
            << "no first-run screen after the splash";
        EXPECT_TRUE(program.clickUntil(at.skip.x, at.skip.y, [&] { return program.coloursNow(at.header, shot) > 1; }))
            << "no main view after the skip";
        program.sendClose();
        EXPECT_EQ(program.waitExit(20s), 0);
    }
    EXPECT_EQ(readFile(configFile(tmp)), configText(tmp, true));

    // Later starts go from the splash to the main view: after that skip, or with a saved sign-in.
    TempDir signedIn;
    addYtDlpStandIn(signedIn);
    ASSERT_TRUE(
        writeFileDated(signedIn / "home/.local/share/Vexaro/fb_cookies.txt", 0, "# Netscape HTTP Cookie File\n"));
    for (const TempDir* run : {&tmp, &signedIn}) {
        ProgramWindow program(VEXARO_BINARY, run->path());
        ASSERT_FALSE(program.waitForWindow().empty()) << "no window named Vexaro appeared";
        EXPECT_TRUE(waitUntil([&] { return program.coloursNow(at.header, shot) > 1; }, 20)) << run->path();
        program.sendClose();
        EXPECT_EQ(program.waitExit(20s), 0);
        EXPECT_EQ(readFile(configFile(*run)), configText(*run, true));
    }
}

namespace {

// Every path under `root`, relative to it, folders with a trailing '/'.
std::set<std::string> treeOf(const std::string& root)
{
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(it->path().lexically_relative(root).string() + (it->is_directory() ? "/" : ""));
    return out;
}

// `cmake --install` writes its own list into the build folder; the one there before comes back.
class BuildManifestKept {
public:
    BuildManifestKept() : had_(fileExists(path_)), old_(had_ ? readFile(path_) : "") {}
    ~BuildManifestKept()
    {
        if (had_)
            writeFile(path_, old_);
        else
            std::remove(path_.c_str());
    }

private:
    const std::string path_ = std::string(VEXARO_BUILD_DIR) + "/install_manifest.txt";
    const bool had_;
    const std::string old_;
};

// `cmake --install` of the build into `prefix`, with `env` (such as "DESTDIR=...") before it: its
// exit status, and its output in `log`.
int installInto(const std::string& prefix, const std::string& log, const std::string& env = "")
{
    return std::stoi(shellOutput(env + " cmake --install " + shellWord(VEXARO_BUILD_DIR) + " --prefix " +
                                 shellWord(prefix) + " >" + shellWord(log) + " 2>&1; echo $?"));
}

// The installed uninstaller's output and, on its last line, its exit status.
std::string runUninstaller(const std::string& prefix)
{
    return shellOutput(shellWord(prefix + "/bin/vexaro-uninstall") + " 2>&1; echo $?");
}

// The build's icon, set aside as if only the program had been built, and put back at the end.
class IconSetAside {
public:
    IconSetAside() : moved_(std::rename(icon_.c_str(), aside_.c_str()) == 0) {}
    ~IconSetAside()
    {
        if (moved_)
            std::rename(aside_.c_str(), icon_.c_str());
    }
    bool moved() const { return moved_; }

private:
    const std::string icon_ = std::string(VEXARO_BUILD_DIR) + "/vexaro.png";
    const std::string aside_ = icon_ + ".aside";
    const bool moved_;
};

const std::set<std::string> kInstalledTree = {
    "bin/",
    "bin/vexaro",
    "bin/vexaro-uninstall",
    "share/",
    "share/applications/",
    "share/applications/vexaro.desktop",
    "share/icons/",
    "share/icons/hicolor/",
    "share/icons/hicolor/32x32/",
    "share/icons/hicolor/32x32/apps/",
    "share/icons/hicolor/32x32/apps/vexaro.png",
    "share/vexaro/",
    "share/vexaro/install-manifest.txt",
};

} // namespace

// An install that lacks a file writes nothing, so a later one records every folder it makes.
TEST(InstallTest, AFailedInstallInstallsNothing)
{
    TempDir tmp;
    const std::string prefix = tmp / "prefix";
    {
        BuildManifestKept kept;
        IconSetAside aside;
        ASSERT_TRUE(aside.moved());
        EXPECT_NE(installInto(prefix, tmp / "install.log"), 0) << readFile(tmp / "install.log");
        EXPECT_FALSE(fileExists(prefix)) << readFile(tmp / "install.log");
    }
    BuildManifestKept kept;
    ASSERT_EQ(installInto(prefix, tmp / "install.log"), 0) << readFile(tmp / "install.log");
    EXPECT_EQ(runUninstaller(prefix), "0\n");
    EXPECT_EQ(treeOf(prefix), std::set<std::string>{});
}

// Packagers install into a staging folder (DESTDIR): the files land there, and the manifest, the
// desktop entry and the uninstaller name the final places, where the uninstaller then works.
TEST(InstallTest, AStagedInstallNamesTheFinalPaths)
{
    TempDir tmp;
    const std::string stage = tmp / "stage";
    const std::string prefix = tmp / "final/vx";
    BuildManifestKept kept;
    ASSERT_EQ(installInto(prefix, tmp / "install.log", "DESTDIR=" + shellWord(stage)), 0)
        << readFile(tmp / "install.log");
    EXPECT_FALSE(fileExists(prefix));
    const std::string staged = stage + prefix;
    EXPECT_EQ(treeOf(staged), kInstalledTree);
    const std::string manifest = readFile(staged + "/share/vexaro/install-manifest.txt");
    for (const char* line :
         {"file bin/vexaro\n", "file bin/vexaro-uninstall\n", "file share/vexaro/install-manifest.txt\n",
          "file share/applications/vexaro.desktop\n", "folder share/icons/hicolor/32x32/apps\n"})
        EXPECT_NE(manifest.find(line), std::string::npos) << line << manifest;
    EXPECT_EQ(manifest.find(stage), std::string::npos) << manifest;
    EXPECT_NE(readFile(staged + "/share/applications/vexaro.desktop").find("\nExec=\"" + prefix + "/bin/vexaro\"\n"),
              std::string::npos);

    // The package puts the files in their final place.
    fs::create_directories(tmp / "final");
    fs::rename(staged, prefix);
    EXPECT_EQ(runUninstaller(prefix), "0\n");
    EXPECT_EQ(treeOf(prefix), std::set<std::string>{});
}

// The uninstaller removes only files and links inside the prefix, whatever its manifest says,
// and names each line it refused.
TEST(InstallTest, TheUninstallerRefusesWhatIsNotInsideThePrefix)
{
    TempDir tmp;
    const std::string prefix = tmp / "a/prefix";
    const std::string victim = tmp / "victim";
    fs::create_directories(victim);
    ASSERT_TRUE(writeFile(victim + "/user-file.txt", "mine"));
    BuildManifestKept kept;
    ASSERT_EQ(installInto(prefix, tmp / "install.log"), 0) << readFile(tmp / "install.log");
    fs::create_directory_symlink(victim, prefix + "/share/vexaro/elsewhere");
    const std::vector<std::string> hostile = {
        "file ../../victim/user-file.txt",
        "file " + victim + "/user-file.txt",
        "file share/vexaro/elsewhere/user-file.txt",
        "file bin/./../../victim/user-file.txt",
        "file share",
        "folder ../../victim",
        "remove everything",
    };
    std::string lines;
    for (const std::string& line : hostile)
        lines += line + "\n";
    const std::string manifest = prefix + "/share/vexaro/install-manifest.txt";
    ASSERT_TRUE(writeFile(manifest, lines + readFile(manifest)));

    std::string expected;
    for (const std::string& line : hostile)
        expected += "vexaro-uninstall: refused the manifest line: " + line + "\n";
    EXPECT_EQ(runUninstaller(prefix), expected + "1\n");
    EXPECT_EQ(readFile(victim + "/user-file.txt"), "mine");
    // What was installed went; the folder that holds the link stays, with the link.
    EXPECT_EQ(treeOf(prefix), (std::set<std::string>{"share/", "share/vexaro/", "share/vexaro/elsewhere/"}));
}

TEST(InstallTest, TheInstalledCopyUninstallsExactlyWhatItInstalled)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    // A tall window, so that the whole settings tab is in view without scrolling.
    const UninstallSection at = uninstallSection();
    ASSERT_FALSE(HasFailure());
    TempDir tmp;
    addYtDlpStandIn(tmp);
    // Someone else's files in the prefix, and the user's settings and downloads.
    const std::string prefix = tmp / "opt/it's vexaro";
    ASSERT_TRUE(platform::makeDirs(prefix + "/bin", 0755) &&
                writeFile(prefix + "/bin/other-tool", "#!/bin/sh\n", 0755));
    ASSERT_TRUE(writeFileDated(prefix + "/share/applications/other.desktop", 0, "[Desktop Entry]\n"));
    ASSERT_TRUE(writeFileDated(configFile(tmp), 0, configText(tmp, true)));
    ASSERT_TRUE(writeFileDated(tmp / "home/Videos/ttdownloads/clip.mp4", 0, "video"));
    const std::set<std::string> before = treeOf(prefix);
    // Twice: a second install over the first still knows which folders were made for it.
    for (int i = 0; i < 2; ++i) {
        BuildManifestKept kept;
        ASSERT_EQ(shellOutput("cmake --install " + shellWord(VEXARO_BUILD_DIR) + " --prefix " + shellWord(prefix) +
                              " >" + shellWord(tmp / "install.log") + " 2>&1; echo $?"),
                  "0\n")
            << readFile(tmp / "install.log");
    }
    std::set<std::string> installed = before;
    for (const char* p :
         {"bin/vexaro", "bin/vexaro-uninstall", "share/applications/vexaro.desktop", "share/icons/",
          "share/icons/hicolor/", "share/icons/hicolor/32x32/", "share/icons/hicolor/32x32/apps/",
          "share/icons/hicolor/32x32/apps/vexaro.png", "share/vexaro/", "share/vexaro/install-manifest.txt"})
        installed.insert(p);
    EXPECT_EQ(treeOf(prefix), installed);
    EXPECT_TRUE(platform::isExecutableFile(prefix + "/bin/vexaro-uninstall"));
    EXPECT_NE(readFile(prefix + "/share/applications/vexaro.desktop").find("\nExec=\"" + prefix + "/bin/vexaro\"\n"),
              std::string::npos);
    EXPECT_EQ(shellOutput("identify -format %wx%h " + shellWord(prefix + "/share/icons/hicolor/32x32/apps/vexaro.png") +
                          " 2>/dev/null"),
              "32x32");

    {
        ProgramWindow program(prefix + "/bin/vexaro", tmp.path());
        ASSERT_FALSE(program.waitForWindow().empty()) << "no window named Vexaro appeared";
        const std::string shot = tmp / "shot.png";
        ASSERT_TRUE(showTallMainView(program, at.header, shot)) << "no main view";
        ASSERT_NO_FATAL_FAILURE(uninstallThroughSettings(program, at, shot));
        EXPECT_EQ(program.waitExit(20s), 0);
    }
    EXPECT_EQ(readFile(configFile(tmp)), configText(tmp, true));
    EXPECT_TRUE(waitUntil([&] { return !fileExists(prefix + "/bin/vexaro-uninstall"); }, 20));
    EXPECT_TRUE(waitUntil([&] { return treeOf(prefix) == before; }, 10));
    EXPECT_EQ(treeOf(prefix), before);
    EXPECT_EQ(readFile(tmp / "home/Videos/ttdownloads/clip.mp4"), "video");
}
