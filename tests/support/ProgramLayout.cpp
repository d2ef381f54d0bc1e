#include "ProgramLayout.h"

#include <gtest/gtest.h>

#include "SettingsTab.h"
#include "Theme.h"

ProgramLayout::ProgramLayout(FacebookTab* facebook, TikTokAccountTab* tiktokAccount, float width, float height)
    : ui_(width, height)
{
    ui_.io().FontGlobalScale = 1.35f; // as the program's window
    SetupStyle();
    state_.showLoading = false;
    state_.setupDone = true;
    state_.facebook = facebook;
    state_.tiktokAccount = tiktokAccount;
    ui_.setDraw([this] { RenderRoot(ui_.io(), state_, downloader_); });
    ui_.frames(2);
}

void ProgramLayout::openTab(const std::string& label)
{
    ui_.click(label);
    ui_.frames(2);
}

ImVec2 ProgramLayout::centreOf(const std::string& label) const
{
    if (const auto at = ui_.centreOf(label))
        return *at;
    ADD_FAILURE() << "nothing drawn as " << label;
    // ADD_FAILURE lets the test go on, so the point returned lies outside the window.
    return ImVec2(-100, -100);
}

HeadlessProgram::HeadlessProgram(float w, float h, bool setupDone) : layout(&facebook, nullptr, w, h)
{
    state.setupDone = setupDone;
    ui.frames(3);
}

WindowRect rectOf(const ImVec2& min, const ImVec2& max)
{
    return {static_cast<int>(min.x), static_cast<int>(min.y), static_cast<int>(max.x - min.x + 1),
            static_cast<int>(max.y - min.y + 1)};
}

Point centreOf(const UiItem& item)
{
    return {static_cast<int>((item.min.x + item.max.x) / 2), static_cast<int>((item.min.y + item.max.y) / 2)};
}

FirstRunScreens firstRunScreens()
{
    FirstRunScreens s;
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

UninstallSection uninstallSection()
{
    UninstallSection s;
    HeadlessProgram headless(kWindowW, kTallWindowH, true);
    const auto name = headless.ui.findText("Vexaro");
    if (!name || !headless.ui.click("Settings")) {
        ADD_FAILURE() << "no Settings tab drawn";
        return s;
    }
    s.header = rectOf(name->min, name->max);
    headless.ui.frame();
    const auto tab = headless.ui.findItem("Settings");
    const auto button = headless.ui.findItem("Uninstall Vexaro");
    const auto note = headless.ui.findText("Only available in an installed copy.");
    if (!tab || !button || !note || button->max.y > kTallWindowH - 20) {
        ADD_FAILURE() << "no uninstall section in view";
        return s;
    }
    s.settingsTab = centreOf(*tab);
    // Beside the label, where only the button's own colour is.
    s.button = {static_cast<int>(button->min.x) + 4, centreOf(*button).y};
    s.onlyInstalled = rectOf(note->min, note->max);
    // The confirmation is centred on the display and sized to its content, wherever it opens.
    bool exit = false;
    const std::string stand = headless.tmp / "uninstaller";
    EXPECT_TRUE(writeFile(stand, "stand-in"));
    headless.ui.setDrawInWindow([&] { RenderUninstallSection(stand, exit); });
    headless.ui.frame();
    EXPECT_TRUE(headless.ui.click("Uninstall Vexaro"));
    headless.ui.frames(3);
    if (const auto yes = headless.ui.findItem("Yes, Uninstall"))
        s.confirm = {static_cast<int>(yes->min.x) + 4, centreOf(*yes).y};
    else
        ADD_FAILURE() << "no confirmation drawn";
    return s;
}

bool showTallMainView(ProgramWindow& program, const WindowRect& header, const std::string& shot)
{
    const std::string id = program.waitForWindow();
    if (id.empty())
        return false;
    shellOutput("xdotool windowsize --sync " + id + " " + std::to_string(kWindowW) + " " +
                std::to_string(kTallWindowH) + " 2>/dev/null");
    return waitUntil([&] { return program.coloursNow(header, shot) > 1; }, 30);
}

void uninstallThroughSettings(ProgramWindow& program, const UninstallSection& at, const std::string& shot)
{
    ASSERT_TRUE(program.clickUntil(at.settingsTab.x, at.settingsTab.y, [&] {
        return program.pixelNow(at.button.x, at.button.y, shot) == kUninstallRed;
    })) << program.pixelNow(at.button.x, at.button.y, shot);
    ASSERT_TRUE(program.clickUntil(at.button.x, at.button.y, [&] {
        return program.pixelNow(at.confirm.x, at.confirm.y, shot) == kConfirmButton;
    })) << program.pixelNow(at.confirm.x, at.confirm.y, shot);
    EXPECT_TRUE(program.clickUntil(at.confirm.x, at.confirm.y, [&] { return !program.running(); }))
        << "the confirmation did not close the program";
}
