// The "TikTok" tab and the address helpers it shares with the rest of the program.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "Ui.h"

struct ImGuiIO;
class Downloader;
class ThumbLoader;

// What the "TikTok" tab keeps from frame to frame; a new one is the tab of a fresh start.
struct TikTokTabState {
    std::string lastUrl;         // the address as the last frame saw it
    double changedAt = 0.0;      // when it last changed, in seconds of the interface clock
    bool filenameEdited = false; // the name was typed, so no name is proposed
    std::string startedFile;     // the path a running download of the tab was started for
    // Whether yt-dlp can be used; null until the downloader's lookup has answered. Shared with the
    // callback of a running fetch of yt-dlp, which may finish on its worker after the state is gone.
    std::shared_ptr<std::atomic<bool>> ytDlpInstalled;
    std::string previewUrl; // the preview address shown last; the loader keeps only that one
    LogCopy log;
};

// The "TikTok" tab. `url` and `filename` are the entry point's buffers of 1024 and 256 bytes;
// `lastDownloadedFile` is the file of the last download (or the last one opened elsewhere).
// `state` is what the tab keeps; null: the program's one tab state.
void RenderDownloaderTab(ImGuiIO& io, Downloader& downloader, char* url, char* filename,
                         std::string& lastDownloadedFile, ThumbLoader& thumbs, TikTokTabState* state = nullptr);

// The digits after the first "/video/" or "/photo/" of an address; "" when there are none.
std::string VideoIdFromUrl(const std::string& url);

// A TikTok address without its query (from the first '?'); any other text unchanged.
std::string StripTikTokURL(const std::string& url);
