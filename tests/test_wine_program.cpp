// The Windows program under wine in the X server named by DISPLAY, in a prefix of its own booted
// fresh: its first start, its later starts, and its installer with the uninstaller. Where to look
// and click is found by drawing the same screens headless at the window's size.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ProgramLayout.h"
#include "ProgramWindow.h"
#include "TestUtil.h"
#include "WinePrefix.h"

namespace {

using namespace std::chrono_literals;

// Where the first-run screen, the splash and the main view show what tells them apart.
struct Screens {
    WindowRect welcome, splashLine, header;
    Point skip;
    std::vector<WindowRect> tabs;
};

Screens screens()
{
    Screens s;
    HeadlessProgram headless(kWindowW, kWindowH, false);
    const auto title = headless.ui.findText("Welcome");
    const auto button = headless.ui.findItem("Skip for now");
    if (!title || !button) {
        ADD_FAILURE() << "no first-run screen drawn";
        return s;
    }
    s.welcome = rectOf(title->min, title->max);
    s.skip = centreOf(*button);
    headless.state.showLoading = true;
    headless.state.loadingTimer = -1000; // a splash that stays
    headless.ui.frames(2);
    if (const auto line = headless.ui.findText("made by Tamsforth"))
        s.splashLine = rectOf(line->min, line->max);
    headless.state.showLoading = false;
    headless.state.setupDone = true;
    headless.ui.frames(2);
    const auto name = headless.ui.findText("Vexaro");
    if (!name) {
        ADD_FAILURE() << "no main view drawn";
        return s;
    }
    s.header = rectOf(name->min, name->max);
    for (const char* tab : {"TikTok", "TikTok Account", "Facebook", "Media Player", "Settings"})
        if (const auto item = headless.ui.findItem(tab))
            s.tabs.push_back(rectOf(item->min, item->max));
    EXPECT_EQ(s.tabs.size(), 5u);
    return s;
}

// What a fresh prefix's program writes at its end.
std::string configText(const std::string& user)
{
    return "downloadDir=C:\\users\\" + user + "\\Videos\\ttdownloads\nfbDownloadDir=C:\\users\\" + user +
           "\\Videos\\fbdownloads\nsetupDone=1\n";
}

} // namespace

TEST(WineProgramTest, FirstStartWelcomesThenSkipLeadsToTheMainViewForGood)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    ASSERT_FALSE(windowsBuild().empty()) << "VEXARO_WIN_BUILD names no Windows build";
    const Screens at = screens();
    TempDir tmp;
    WinePrefix prefix(tmp.path());
    ASSERT_TRUE(prefix.ok()) << "wineboot did not make a prefix";
    ASSERT_TRUE(placeProgram(tmp / "app"));
    const std::string shot = tmp / "shot.png";
    const auto shows = [&](const ProgramWindow& program, const WindowRect& r) {
        return program.coloursNow(r, shot) > 1;
    };
    {
        ProgramWindow program("/usr/bin/wine", tmp.path(), prefix.env(), false, {tmp / "app/vexaro.exe"});
        ASSERT_FALSE(program.waitForWindow().empty()) << "no window named Vexaro appeared";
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
    EXPECT_EQ(readFile(prefix.configFile()), configText(prefix.user()));

    // A later start goes from the splash to the main view.
    ProgramWindow again("/usr/bin/wine", tmp.path(), prefix.env(), false, {tmp / "app/vexaro.exe"});
    ASSERT_FALSE(again.waitForWindow().empty()) << "no window named Vexaro appeared";
    EXPECT_TRUE(waitUntil([&] { return shows(again, at.header); }, 30)) << "no main view at the second start";
    again.sendClose();
    EXPECT_EQ(again.waitExit(30s), 0);
    EXPECT_EQ(readFile(prefix.configFile()), configText(prefix.user()));
}
