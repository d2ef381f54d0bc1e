// The Windows program under wine in the X server named by DISPLAY, in a prefix of its own booted
// fresh: its first start, its later starts, and its installer with the uninstaller. Where to look
// and click is found by drawing the same screens headless at the window's size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "ProgramLayout.h"
#include "ProgramWindow.h"
#include "TestUtil.h"
#include "WindowIcon.h"
#include "WinePrefix.h"
#include "platform/Paths.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What a fresh prefix's program writes at its end.
std::string configText(const std::string& user)
{
    return "downloadDir=C:\\users\\" + user + "\\Videos\\ttdownloads\nfbDownloadDir=C:\\users\\" + user +
           "\\Videos\\fbdownloads\nsetupDone=1\n";
}

// Whether the window's icon, as the window manager gets it, is the one the program draws.
bool showsProgramIcon(const std::string& window)
{
    const std::string text = shellOutput("xprop -id " + window + " -notype 32c _NET_WM_ICON 2>/dev/null");
    std::vector<unsigned long> values;
    std::istringstream in(text.substr(std::min(text.find('='), text.size()) + 1));
    for (std::string item; std::getline(in, item, ',');)
        values.push_back(std::stoul(item));
    constexpr size_t kSide = 32;
    if (values.size() < 2 + kSide * kSide || values[0] != kSide || values[1] != kSide)
        return false;
    std::vector<unsigned char> rgba(kSide * kSide * 4);
    FillWindowIcon(rgba.data());
    for (size_t i = 0; i < kSide * kSide; ++i) {
        const unsigned char* p = &rgba[4 * i];
        const unsigned long argb = values[2 + i];
        // A transparent pixel's colour is nobody's business.
        const unsigned long rgb = static_cast<unsigned long>(p[0]) << 16 | p[1] << 8 | p[2];
        if (argb >> 24 != p[3] || (p[3] && (argb & 0xffffff) != rgb))
            return false;
    }
    return true;
}

// Presses Return, a wizard page's default button, in the visible window titled `title` until `done`
// holds, for up to a minute.
bool pressReturnUntil(const std::string& title, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        const std::string id = waitForWindowOf(0, title, 0);
        if (!id.empty())
            shellOutput("xdotool windowfocus --sync " + id + " key Return 2>/dev/null");
        if (waitUntil(done, 3))
            return true;
    }
    return false;
}

} // namespace

TEST(WineProgramTest, FirstStartWelcomesThenSkipLeadsToTheMainViewForGood)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    ASSERT_FALSE(windowsBuild().empty()) << "VEXARO_WIN_BUILD names no Windows build";
    const FirstRunScreens at = firstRunScreens();
    TempDir tmp;
    WinePrefix prefix(tmp.path());
    ASSERT_EQ(prepareProgram(prefix, tmp / "app", false), "");
    const std::string shot = tmp / "shot.png";
    const auto shows = [&](const ProgramWindow& program, const WindowRect& r) {
        return program.coloursNow(r, shot) > 1;
    };
    {
        WineProgramWindow program(prefix, tmp / "app/vexaro.exe");
        const std::string window = program.waitForWindow();
        ASSERT_FALSE(window.empty()) << "no window named Vexaro appeared";
        EXPECT_TRUE(showsProgramIcon(window)) << "the window shows another icon than the program's";
        bool splash = false;
        EXPECT_TRUE(waitUntil(
            [&] {
                splash = splash || shows(program, at.splashLine);
                return shows(program, at.welcome) && !shows(program, at.header);
            },
            30))
            << "no first-run screen after the splash";
        EXPECT_TRUE(splash) << "no splash before the first-run screen";
        EXPECT_TRUE(program.clickUntil(at.skip.x, at.skip.y, [&] { return shows(program, at.header); }))
            << "no main view after the skip";
        for (const WindowRect& tab : at.tabs)
            EXPECT_TRUE(shows(program, tab)) << "no tab at " << tab.x << "," << tab.y;
        program.sendClose();
        EXPECT_EQ(program.waitExit(30s), 0);
    }
    EXPECT_EQ(readFile(prefix.configFile()), configText(prefix.userName()));

    // A later start goes from the splash to the main view.
    WineProgramWindow again(prefix, tmp / "app/vexaro.exe");
    ASSERT_FALSE(again.waitForWindow().empty()) << "no window named Vexaro appeared";
    EXPECT_TRUE(waitUntil([&] { return shows(again, at.header); }, 30)) << "no main view at the second start";
    again.sendClose();
    EXPECT_EQ(again.waitExit(30s), 0);
    EXPECT_EQ(readFile(prefix.configFile()), configText(prefix.userName()));
}

// An unpacked copy cannot uninstall; the installed one, started from where the installer put it,
// closes and hands over to its uninstaller, which removes what was installed and nothing of the
// user's.
TEST(WineProgramTest, OnlyTheInstalledCopyUninstallsAndTheUserDataStays)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    ASSERT_FALSE(windowsBuild().empty()) << "VEXARO_WIN_BUILD names no Windows build";
    const UninstallSection at = uninstallSection();
    TempDir tmp;
    WinePrefix prefix(tmp.path());
    ASSERT_EQ(prepareProgram(prefix, tmp / "app", true), "");
    const std::string download = prefix.videos() + "/ttdownloads/clip.mp4";
    ASSERT_TRUE(platform::makeDirs(prefix.videos() + "/ttdownloads", 0755) && writeFile(download, "video"));
    const std::string shot = tmp / "shot.png";

    {
        WineProgramWindow unpacked(prefix, tmp / "app/vexaro.exe");
        ASSERT_TRUE(showTallMainView(unpacked, at.header, shot)) << "no main view";
        ASSERT_TRUE(unpacked.clickUntil(at.settingsTab.x, at.settingsTab.y, [&] {
            return unpacked.coloursNow(at.onlyInstalled, shot) > 1;
        })) << "no note that only an installed copy uninstalls";
        EXPECT_NE(unpacked.pixelNow(at.button.x, at.button.y, shot), kUninstallRed);
        unpacked.click(at.button.x, at.button.y);
        EXPECT_NE(unpacked.pixelNow(at.confirm.x, at.confirm.y, shot), kConfirmButton) << "a confirmation opened";
        unpacked.sendClose();
        EXPECT_EQ(unpacked.waitExit(30s), 0);
    }

    ASSERT_TRUE(copyFromWindowsBuild("Vexaro-Setup.exe", tmp / "Vexaro-Setup.exe"));
    ASSERT_EQ(prefix.run({tmp / "Vexaro-Setup.exe", "/S"}), 0);
    const std::string installed = prefix.localAppData() + "/Programs/Vexaro";
    const std::string shortcut = fs::path(prefix.localAppData()).parent_path().string() +
                                 "/Roaming/Microsoft/Windows/Start Menu/Programs/Vexaro.lnk";
    EXPECT_EQ(readFile(installed + "/vexaro.exe"), readFile(windowsBuild("vexaro.exe")));
    EXPECT_TRUE(fileExists(installed + "/unins000.exe"));
    EXPECT_TRUE(fileExists(shortcut));

    {
        WineProgramWindow program(prefix, installed + "/vexaro.exe");
        ASSERT_TRUE(showTallMainView(program, at.header, shot)) << "no main view";
        ASSERT_NO_FATAL_FAILURE(uninstallThroughSettings(program, at, shot));
        EXPECT_EQ(program.waitExit(30s), 0);
    }
    EXPECT_EQ(readFile(prefix.configFile()), configText(prefix.userName())) << "no configuration written at exit";
    // The uninstaller asks before it removes anything, and says when it is done.
    EXPECT_TRUE(pressReturnUntil("Vexaro Uninstall: Confirmation", [&] {
        return !fs::exists(installed) && !fs::exists(shortcut);
    })) << "the uninstaller left the program's folder or its shortcut";
    EXPECT_TRUE(pressReturnUntil("Vexaro Uninstall: Completed", [&] {
        return shellOutput("xdotool search --onlyvisible --name '^Vexaro Uninstall' 2>/dev/null").empty();
    })) << "the uninstaller did not close";
    EXPECT_EQ(readFile(download), "video");
}
