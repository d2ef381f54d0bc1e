// The video downloader: finds, fetches and updates yt-dlp, downloads one video at a time, and
// fetches preview information.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "YtDlp.h"

// Where the downloader fetches yt-dlp from.
struct DownloaderSettings {
    // The release download folder (ends with '/') holding the asset and its checksum list.
    std::string releaseBase = "https://github.com/yt-dlp/yt-dlp/releases/latest/download/";
    // How long a copy of yt-dlp may take to print its help before it counts as not usable.
    int helpTimeoutMs = ytdlp::kHelpTimeoutMs;
};

// Made once by the entry point. Every worker holds the shared state, so it may outlive the object;
// the destructor waits for nothing. Members that start work are for the interface thread.
class Downloader {
public:
    // Preview information of one address.
    struct VideoInfo {
        enum State : int32_t { None = 0, Loading = 1, Ready = 2, Failed = 3 };
        State state = None;
        std::string url;
        std::string thumbUrl;
        std::string title;
        std::string id;
    };

    explicit Downloader(DownloaderSettings settings = {});
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    bool checkYtDlp();
    // Where yt-dlp is, looked up once per run (a later fetch of it updates the answer). Waits for
    // the lookup, which runs copies of yt-dlp: for workers.
    std::string getYtDlpPath();
    // Never waits, so frames may call it: true once the lookup has an answer, with `path` set to
    // it ("" = none usable); false while the lookup runs, which it starts on a worker if need be.
    bool peekYtDlpPath(std::string& path);
    // Fetches and checks yt-dlp into the working folder unless a download or fetch runs; the
    // callback (may be empty) gets the result on the worker.
    void downloadYtDlp(std::function<void(bool)> finishCallback);
    // Downloads one video into the output folder unless a download or fetch runs. The path it
    // saves to (the folder joined with videoFileName(filename)); "" when nothing was started:
    // refused, busy, or no yt-dlp. While the lookup of yt-dlp runs, the worker waits for it and
    // then checks and logs as this call would have.
    std::string startDownload(const std::string& url, const std::string& filename);
    // The file that the finished download started for `savePath` saved: `savePath` itself, or it
    // with the extension yt-dlp chose in place of ".mp4". "" while it runs or when it saved nothing.
    std::string savedFileFor(const std::string& savePath) const;
    // Fetches preview information for `url` unless the current information belongs to it.
    void fetchInfo(const std::string& url);
    VideoInfo getInfo() const;
    void clearInfo();
    bool isDownloading() const;
    // Runs yt-dlp's self-update once in the background unless it runs already.
    void updateYtDlp();
    bool isUpdating() const;
    std::string getUpdateStatus() const;
    std::string getDownloadDir() const;
    void setDownloadDir(const std::string& dir);
    std::vector<std::string> getLogs() const;
    uint64_t logsVersion() const; // raised by every change of the log
    void clearLogs();

    // The name a download is saved under: "tiktok_" and the time in seconds for an empty name,
    // ".mp4" added unless the name holds it already. A complete name passes unchanged.
    static std::string videoFileName(const std::string& filename);
    // The Videos folder's "ttdownloads" (created), or "." when there is no Videos folder.
    static std::string resolveDefaultDownloadDir();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
