// The entry point's own pieces: configuration, the frame around the tabs, and its helpers.
#pragma once
#include <string>

struct ImGuiIO;
class Downloader;
class ThumbLoader;

constexpr int kWindowW = 940;
constexpr int kWindowH = 650;
constexpr const char* kVersion = "v2.0";
constexpr const char* kAuthorUrl = "https://tamsforth.example/";
constexpr const char* kAppName = "Vexaro";

struct AppConfig {
    std::string downloadDir;   // TikTok output folder; empty keeps the downloader's default
    std::string fbDownloadDir; // Facebook output folder; empty keeps the tab's default
    bool setupDone = false;    // the first-run screen is finished
};

std::string ConfigPath();
AppConfig LoadConfig();
// False with a one-line reason that names the file when the settings could not be written.
bool SaveConfig(const AppConfig& config, std::string& error);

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
};

// Hands the loaded configuration to the engines and the frame state: a non-empty folder replaces
// the downloader's default, and the settings field shows the folder in use.
void ApplyConfig(const AppConfig& config, Downloader& downloader, FrameState& state);

// The configuration written at exit: the folders and flags as they are now.
AppConfig ConfigToSave(const AppConfig& loaded, const FrameState& state, const Downloader& downloader);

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

// A 32 by 32 RGBA picture for the window icon.
void FillWindowIcon(unsigned char* rgba32x32);

void SetupStyle();

// One frame's content of the full-window "Root" window.
void RenderSplash(ImGuiIO& io, FrameState& state);
void RenderHeader(ImGuiIO& io, const std::string& updateStatus, bool updating);
void RenderMainView(ImGuiIO& io, FrameState& state, Downloader& downloader, ThumbLoader& tiktokThumbs);
void RenderRoot(ImGuiIO& io, FrameState& state, Downloader& downloader, ThumbLoader& tiktokThumbs);

// The "TikTok" tab. `url` and `filename` are the entry point's buffers of 1024 and 256 bytes;
// `lastDownloadedFile` is the file of the last download (or the last one opened elsewhere).
void RenderDownloaderTab(ImGuiIO& io, Downloader& downloader, char* url, char* filename,
                         std::string& lastDownloadedFile, ThumbLoader& thumbs);

// The digits after the first "/video/" or "/photo/" of an address; "" when there are none.
std::string VideoIdFromUrl(const std::string& url);

// A TikTok address without its query (from the first '?'); any other text unchanged.
std::string StripTikTokURL(const std::string& url);
