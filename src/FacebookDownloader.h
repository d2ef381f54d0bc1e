// The Facebook engine: one background job at a time over a page, its items and their downloads,
// with the state the "Facebook" tab shows every frame.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Http.h"
#include "JobFrame.h"
#include "platform/Paths.h"

namespace cdp {
struct Cookie;
}

// One downloadable item of a Facebook page: a DASH video, a progressive (muxed) video or a photo.
// Never both `sdUrl` and `hdUrl` empty; a photo holds its image address in both.
struct FbVideo {
    std::string id;       // the item's id on the page, unchecked: any characters
    std::string sdUrl;    // lower-quality video file, or the photo's image
    std::string hdUrl;    // higher-quality video file, or the photo's image
    std::string audioUrl; // separate audio track; "" when none
    bool photo = false;
    bool muxed = false;        // the video file carries its sound, so there is no separate track
    std::string thumbUrl;      // preview image; may be ""
    bool thumbIsCover = false; // the preview is the page's cover, shared by several items
};

// How the download job saves an item; the tab's "Mode" combo lists them in this order.
enum class FbMode : int32_t {
    Merged = 0,    // video and its separate audio track joined into one MP4 by ffmpeg
    VideoOnly = 1, // the video file alone
    AudioOnly = 2, // the separate audio track alone, as M4A
};

// Where the download job finds ffmpeg, how much of its output it keeps, and the bounds of what
// it writes.
struct FbDownloadSettings {
    std::string programFolder = platform::programDir(); // searched for "ffmpeg" before PATH
    size_t maxFfmpegOutputBytes = 4096;                 // of a failed run's output in its log line
    uint64_t maxImageBytes = http::kMaxImageBytes;      // of one photo
    uint64_t mergeMarginBytes = 1 << 20;                // a merged file's size over its two tracks'
};

// The web site the engine signs in to and fetches from, and the waits of a sign-in.
struct FacebookSite {
    std::string home = "https://www.facebook.com/";           // the sign-in browser's start page
    std::string domain = "facebook.com";                      // the cookies that belong to the site end with it
    int hiddenLimitSeconds = 10;                              // a hidden look for a saved sign-in
    int visibleLimitSeconds = 300;                            // the user's time to sign in in the window
    int hiddenPollMs = 700;                                   // between two cookie reads, hidden
    int visiblePollMs = 1500;                                 // between two cookie reads, visible
    int settleMs = 2000;                                      // after a visible sign-in, before the last read
    platform::WebTimeouts pageTimeouts = http::kPageTimeouts; // of one page fetch
};

class FacebookDownloader {
public:
    explicit FacebookDownloader(FacebookSite site = {}, FbDownloadSettings settings = {});
    ~FacebookDownloader() = default; // the frame, destroyed first, cancels and waits for the running job
    FacebookDownloader(const FacebookDownloader&) = delete;
    FacebookDownloader& operator=(const FacebookDownloader&) = delete;

    // Starts a parse of page text on the worker; ignored while any job runs.
    void parseSource(const std::string& html);
    // Starts the sign-in job: a hidden look for a saved sign-in, then a browser window; ignored
    // while any job runs.
    void loginForCookies();
    // Starts the fetch of one page with the saved cookies ("https://" is put before an address
    // without a scheme); `autoLogin` allows one sign-in and one retry. Ignored while any job runs.
    void fetchUrl(const std::string& urlIn, bool autoLogin);
    // Starts saving the items at `indices` of the published list (in the given order; indices
    // outside it are skipped) into the output folder; nothing happens when none is left, or while
    // any job runs.
    void download(const std::vector<int>& indices, bool hd, FbMode mode);
    // Asks the running job to stop; the flag stays set until the next job starts.
    void cancel() { job.cancel(); }

    bool busy() const { return job.busy(); }
    float progress() const { return job.progress(); }
    std::string status() const { return job.status(); }
    std::string title() const { return job.copyOf(titleText); }
    std::vector<FbVideo> videos() const { return job.copyOf(videosList); }
    // Raised by one each time a parse result is published, an empty one included.
    uint32_t videosVersion() const { return version; }
    std::vector<std::string> logs() const { return job.logs(); }
    uint64_t logsVersion() const { return job.logsVersion(); } // raised by every change of the log
    // The saved sign-in cookie file; "" when none is known.
    std::string cookieFile() const { return job.copyOf(savedCookieFile); }
    bool hasLogin() const { return !cookieFile().empty(); }

    void setOutputDir(const std::string& dir);
    std::string outputDir() const { return job.copyOf(outDir); }
    // The user's Videos folder joined with "fbdownloads"; the relative "fbdownloads" without one.
    static std::string defaultOutputDir();

    // The ordered items of a page (DASH videos ranked by the page's mentions, then new progressive
    // videos, then photos) and its post title ("" when none). Pure; any thread.
    static std::vector<FbVideo> parseVideos(const std::string& html);
    static std::string parseTitle(const std::string& html);

    // The ffmpeg copies to try in order: "ffmpeg" in `programFolder`, then the one on the search
    // path `pathText` unless it is the same file.
    static std::vector<std::string> findFfmpegs(const std::string& programFolder, const std::string& pathText);

private:
    friend class FacebookDownloaderProbe; // tests drive the job frame directly

    bool beginJob(const std::string& firstStatus) { return job.beginJob(firstStatus); }
    // Runs a begun job's body on the worker, which ends the job when the body returns.
    void startWorker(std::function<void()> body) { job.startWorker(std::move(body)); }
    void setStatus(const std::string& s) { job.setStatus(s); }
    void addLog(const std::string& s) { job.addLog(s); }
    bool cancelRequested() const { return job.cancelRequested(); }
    void applyParsed(const std::string& html, const std::string& targetId);

    enum class Outcome { Ok, NoVideos, AuthFailed, NetError }; // of one fetch try
    // True when a sign-in was found: by a hidden look, else (when allowed) a sign-in window. Its
    // cookies are in the cookie file, or in memory when they could not be saved.
    bool grabCookies(bool allowLoginWindow);
    // One browser run that waits up to `seconds` for a sign-in and stores its cookies; `saved`
    // tells whether they reached the file.
    bool attempt(bool headless, int seconds, bool& saved);
    bool loggedIn(const std::vector<cdp::Cookie>& cookies) const;
    // Seals the cookie text and replaces the cookie file; false, logged, with the old file kept
    // and the text held in memory instead.
    bool storeCookies(const std::string& text);
    std::string cookiePath() const;
    void fetchWorker(std::string url, bool autoLogin);
    std::string resolveCookiePath() const;
    std::vector<http::Cookie> loadCookies(std::string& usedPath); // sets `usedPath`
    Outcome tryOnce(const std::string& url, const std::vector<http::Cookie>& cookies);

    const FacebookSite site;

    struct DownloadRun; // one download job's state, on the worker
    void downloadWorker(std::vector<FbVideo> picked, bool hd, FbMode mode, std::string dir);
    bool saveItem(DownloadRun& run, const FbVideo& v, size_t i);
    bool fetchInto(DownloadRun& run, const std::string& url, const std::string& path,
                   const http::DownloadLimits& limits = {});
    bool mergeItem(DownloadRun& run, const FbVideo& v, const std::string& vurl, const std::string& stem, size_t i);
    bool keepSeparate(const std::string& vtmp, const std::string& atmp, const std::string& stem,
                      const std::string& dir);
    // Both tracks are MP4-family files; otherwise one line names the track that is not.
    bool tracksAreMedia(const FbVideo& v, const std::string& vtmp, const std::string& atmp);
    bool runFfmpegs(const DownloadRun& run, const std::vector<std::string>& arguments, const std::string& out,
                    long long maxOutputBytes);

    const FbDownloadSettings settings;

    // Guarded by the frame's mutex.
    std::vector<FbVideo> videosList;
    std::string titleText;
    std::string outDir;
    std::string savedCookieFile;
    std::string unsavedCookies; // the cookie text of a sign-in that could not be saved; never shown

    std::atomic<uint32_t> version{0};
    JobFrame job{500, 1}; // last: its destructor joins the job before the fields above go
};
