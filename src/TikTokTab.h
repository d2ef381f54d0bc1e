// The "TikTok" tab and the address helpers it shares with the rest of the program.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "Thumb.h"
#include "Ui.h"

class Downloader;

// The "TikTok" tab: one address, its preview, the name to save under, and the download. It draws
// over the program's one `Downloader`, which the header, the settings and the library share.
class TikTokTab {
public:
    TikTokTab() = default;
    TikTokTab(const TikTokTab&) = delete;
    TikTokTab& operator=(const TikTokTab&) = delete;

    // One frame of the tab. `lastDownloadedFile` is the file of the last download, or the last one
    // opened in the library, which the "Media Player" tab shares.
    void render(Downloader& downloader, std::string& lastDownloadedFile);

    const char* urlField() const { return url; }
    const char* filenameField() const { return filename; }
    ThumbLoader& previews() { return thumbs; } // for tests, which look at the preview's texture

private:
    // The name the tab proposes unless one was typed.
    void proposeFilename(Downloader& downloader);
    // Takes the downloader's file for the download this tab started, once that has ended.
    void noteFinishedDownload(Downloader& downloader, std::string& lastDownloadedFile);
    void renderButtons(Downloader& downloader, std::string& lastDownloadedFile);

    char url[1024] = {};
    char filename[256] = {};
    std::string lastUrl;         // the address as the last frame saw it
    double changedAt = 0.0;      // when it last changed, in seconds of the interface clock
    bool filenameEdited = false; // the name was typed, so no name is proposed
    std::string startedFile;     // the path a running download of the tab was started for
    // Whether yt-dlp can be used; null until the downloader's lookup has answered. Shared with the
    // callback of a running fetch of yt-dlp, which may finish on its worker after the tab is gone.
    std::shared_ptr<std::atomic<bool>> ytDlpInstalled;
    std::string previewUrl; // the preview address shown last; the loader keeps only that one
    LogCopy log;
    ThumbLoader thumbs;
};

// The digits after the first "/video/" or "/photo/" of an address; "" when there are none.
std::string VideoIdFromUrl(const std::string& url);

// A TikTok address without its query (from the first '?'); any other text unchanged.
std::string StripTikTokURL(const std::string& url);
