// The frame around the tabs: the window's size and pacing, the splash, the header and the tab bar.
#pragma once
#include <string>

#include "LibraryView.h"
#include "WindowIcon.h"

struct ImGuiIO;
class Downloader;
class FacebookTab;
class TikTokAccountTab;
class ThumbLoader;

constexpr int kWindowW = 940;
constexpr int kWindowH = 650;
constexpr const char* kVersion = "v2.0";
constexpr const char* kAuthorUrl = "https://tamsforth.example/";
constexpr const char* kAppName = "Vexaro";

// State the entry point keeps from frame to frame. The buffer sizes are what the tabs rely on.
struct FrameState {
    char url[1024] = {};
    char filename[256] = {};
    char downloadDirBuf[512] = {};
    std::string lastDownloadedFile;
    bool setupDone = false;
    bool showLoading = true;
    float loadingTimer = 0.0f;
    double lastActive = 0.0;
    bool wasMediaPlayerTab = false;
    std::string fbDownloadDir; // the Facebook output folder, handed over by the tab every frame
    // The entry point's "Facebook" tab; without one that tab and the settings tab are empty and no
    // first-run screen is shown, since it offers that tab's sign-in.
    FacebookTab* facebook = nullptr;
    TikTokAccountTab* tiktokAccount = nullptr; // the "TikTok Account" tab; none draws an empty tab
    bool exitRequested = false;                // set by the settings tab: the window closes after this frame
    std::string openAccount;                   // the account opened in the library; "" shows the account list
    MediaPlayerState player;
    AccountListState accounts;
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

void SetupStyle();

// One frame's content of the full-window "Root" window.
void RenderSplash(ImGuiIO& io, FrameState& state);
void RenderHeader(ImGuiIO& io, const std::string& updateStatus, bool updating);
// The "Media Player" tab's content: the library's sub-tabs over the two output folders.
void RenderMediaLibraryTab(FrameState& state, const std::string& tiktokDir, const std::string& fbDir);
void RenderMainView(ImGuiIO& io, FrameState& state, Downloader& downloader, ThumbLoader& tiktokThumbs);
void RenderRoot(ImGuiIO& io, FrameState& state, Downloader& downloader, ThumbLoader& tiktokThumbs);
