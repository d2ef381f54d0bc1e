// The frame around the tabs: the window's size and pacing, the splash, the header and the tab bar.
#pragma once
#include <string>

#include "LibraryView.h"
#include "SettingsTab.h"
#include "TikTokTab.h"

struct ImGuiIO;
class Downloader;
class FacebookTab;
class TikTokAccountTab;

constexpr int kWindowW = 940;
constexpr int kWindowH = 650;
constexpr const char* kVersion = "v2.0";
constexpr const char* kAuthorUrl = "https://tamsforth.example/";
constexpr const char* kAppName = "Vexaro";

// The whole program's state from frame to frame: the screen shown, the tabs that the frame owns and
// those the entry point lends it, and what the tabs share.
struct ProgramState {
    bool setupDone = false;
    bool showLoading = true;
    float loadingTimer = 0.0f;
    double lastActive = 0.0;
    std::string lastDownloadedFile; // shared by the "TikTok" tab and the library
    TikTokTab tiktok;
    // The entry point's "Facebook" tab; without one that tab and the settings tab are empty and no
    // first-run screen is shown, since it offers that tab's sign-in.
    FacebookTab* facebook = nullptr;
    TikTokAccountTab* tiktokAccount = nullptr; // the "TikTok Account" tab; none draws an empty tab
    SettingsTab settings;
    bool exitRequested = false; // set by the settings tab: the window closes after this frame
    MediaLibraryState library;
};

struct WindowPos {
    int x = 0;
    int y = 0;
};

// Where the window goes so that it is centred on a monitor (negative on a small screen).
WindowPos CenteredWindowPos(int monitorX, int monitorY, int modeW, int modeH);

// About one display refresh: the wait after a frame that showed nothing new.
constexpr double kRefreshWait = 1.0 / 60;

// How long the loop may sleep in its event wait: 0.25 s iconified, 0.1 s after more than a second
// without activity; else 0 (poll only) after a frame that was shown, and one refresh after one that
// was skipped as unchanged, since no buffer swap then holds the loop to the display's pace.
double EventWaitTimeout(bool iconified, double now, double lastActive, bool lastFrameShown);

// Whether the user did anything since the previous frame.
bool UserActive(const ImGuiIO& io, bool anyItemActive, bool leftCtrlDown);

// A digest of everything a frame would draw; equal digests mean an identical picture, so the
// frame need not be rendered again.
unsigned long long DrawDataSignature();

// One frame's content of the full-window "Root" window.
void RenderSplash(ImGuiIO& io, ProgramState& state);
void RenderHeader(ImGuiIO& io, const std::string& updateStatus, bool updating);
void RenderMainView(ImGuiIO& io, ProgramState& state, Downloader& downloader);
void RenderRoot(ImGuiIO& io, ProgramState& state, Downloader& downloader);
