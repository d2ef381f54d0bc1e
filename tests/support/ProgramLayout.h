// Where the program's widgets are in its window: the program's frame drawn headless with its
// scale and style over engines in a home of their own, so that a test can point at them.
#pragma once
#include <string>
#include <vector>

#include "AppFrame.h"
#include "Downloader.h"
#include "FacebookTab.h"
#include "ProgramWindow.h"
#include "TestUtil.h"
#include "UiHarness.h"

class ProgramLayout {
public:
    // `facebook` and `tiktokAccount` (either may be null) are the tabs to draw, owned by the caller;
    // the main view follows the splash (set-up done), in a window of the given size.
    ProgramLayout(FacebookTab* facebook, TikTokAccountTab* tiktokAccount, float width = kWindowW,
                  float height = kWindowH);

    // Draws the main view with the tab `label` open.
    void openTab(const std::string& label);
    // The centre of the item (by its label) or text drawn last; a failure of the test when none.
    ImVec2 centreOf(const std::string& label) const;
    UiHarness& ui() { return ui_; }
    ProgramState& state() { return state_; }
    Downloader& downloader() { return downloader_; }

private:
    TempDir home_;
    PrivateUserDirs dirs_{home_.path()};
    Downloader downloader_;
    ProgramState state_;
    UiHarness ui_;
};

// The program's frames drawn headless with its own "Facebook" tab, whose sign-in the first-run
// screen offers.
struct HeadlessProgram {
    TempDir tmp;
    PrivateUserDirs dirs{tmp.path()};
    FacebookTab facebook;
    ProgramLayout layout;
    UiHarness& ui = layout.ui();
    ProgramState& state = layout.state();

    HeadlessProgram(float w, float h, bool setupDone);
};

// Window coordinates of what was drawn headless.
WindowRect rectOf(const ImVec2& min, const ImVec2& max);
Point centreOf(const UiItem& item);

// Where the first-run screen, the splash and the main view (its header and five tabs) show what
// tells them apart in a window of the program's size; a failure of the test when one is missing.
struct FirstRunScreens {
    WindowRect welcome, splashLine, header;
    Point skip;
    std::vector<WindowRect> tabs;
};
FirstRunScreens firstRunScreens();

// A window tall enough to show the whole Settings tab without scrolling.
constexpr int kTallWindowH = 1000;
// Where the Settings tab's uninstall section is in such a window: the button of an installed copy,
// the note of an unpacked one, and the confirmation's "Yes, Uninstall"; a failure of the test when
// one is missing.
struct UninstallSection {
    WindowRect header, onlyInstalled;
    Point settingsTab, button, confirm;
};
UninstallSection uninstallSection();
// The program's window made tall, showing its main view (`header`); false when it does not within
// 30 s.
bool showTallMainView(ProgramWindow& program, const WindowRect& header, const std::string& shot);
// The theme's colours of the uninstall button and of the confirmation's button.
inline const std::string kUninstallRed = "128,38,38";
inline const std::string kConfirmButton = "38,38,51";
// Opens the Settings tab of the program's tall main view and presses "Uninstall Vexaro", then "Yes,
// Uninstall", each until what it leads to is seen: the red button, the confirmation, the end.
void uninstallThroughSettings(ProgramWindow& program, const UninstallSection& at, const std::string& shot);
