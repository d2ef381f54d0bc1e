// The TikTok account engine: scans a profile for its posts and saves them, one background job at
// a time, with the state the "TikTok Account" tab shows every frame.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "JobFrame.h"

// One post of a profile.
struct TtPost {
    std::string id;     // ASCII digits; unique within one list
    bool photo = false; // the post's address was a photo post's, not a video's
    bool known = true;  // the kind came from the profile page; false when only yt-dlp listed it
};

// The web site the engine reads and its pacing.
struct TikTokSite {
    std::string origin = "https://www.tiktok.com"; // no trailing '/'
    int afterLoadMs = 4000;                        // after the profile page loaded, before the first step
    int scrollStepMs = 1500;                       // after each scroll step
    int loadWaitMs = 30000;                        // for a page to finish loading
    int retryWaitMs = 6000;                        // before the failed posts are tried again
    int photoTryMs = 1000;                         // between two looks for a photo post's images
    // A profile that keeps swapping in fresh tiles would grow one scan without end.
    size_t maxScanPosts = 100000;
};

class TikTokAccount {
public:
    explicit TikTokAccount(TikTokSite site = {});
    ~TikTokAccount() = default; // the frame, destroyed first, cancels and waits for the running job
    TikTokAccount(const TikTokAccount&) = delete;
    TikTokAccount& operator=(const TikTokAccount&) = delete;

    // Starts a scan of the account named by `userInput` (a name, "@name" or a profile address);
    // an input without a usable name only sets the status. Ignored while any job runs.
    void scan(const std::string& userInput);
    // Starts saving the last scan's posts (the first `limit`, all for 0 or below) into the
    // account's folder under `outRoot`. Ignored without posts or while any job runs.
    void download(const std::string& outRoot, int limit);
    // Asks the running job to stop; the flag stays set until the next job starts.
    void cancel() { job.cancel(); }

    // The last scan started: its account name, and the posts it found once it ended, with a count
    // raised by one each time it publishes them.
    std::string username() const { return job.copyOf(user); }
    std::vector<TtPost> posts() const { return job.copyOf(postList); }
    uint32_t postsVersion() const { return postsVersionValue; }
    // The running or last job.
    bool busy() const { return job.busy(); }
    float progress() const { return job.progress(); }
    std::string status() const { return job.status(); }
    std::vector<std::string> logs() const { return job.logs(); }
    uint64_t logsVersion() const { return job.logsVersion(); } // raised by every change of the log

    // The bare user name in a typed name, "@name" or profile address; "" when it holds none.
    static std::string normalizeUser(const std::string& input);
    // The account's folder: `outRoot` joined with `user`, or with the name of an existing folder
    // there that differs from `user` only in letter case.
    static std::string userDir(const std::string& outRoot, const std::string& user);
    // The post id after the first "/video/", else the first "/photo/", of `url`; "" when neither
    // is followed by digits (then `isPhoto` is left as it was).
    static std::string idFromUrl(const std::string& url, bool* isPhoto);

private:
    bool beginJob(const std::string& firstStatus) { return job.beginJob(firstStatus); }
    // Runs a begun job's body on the worker, which ends the job when the body returns.
    void startWorker(std::function<void()> body) { job.startWorker(std::move(body)); }
    void setStatus(const std::string& s) { job.setStatus(s); }
    void addLog(const std::string& s) { job.addLog(s); }
    bool cancelRequested() const { return job.cancelRequested(); }
    // Sleeps `ms` in 100 ms steps; returns early once a cancel was asked.
    void sleepUnlessCancelled(int ms) const;
    // The site's page of `userName`, and the folder of the job's hidden browser.
    std::string profileUrl(const std::string& userName) const;
    static std::string browserProfileDir();

    // The jobs' bodies, on `worker`.
    std::vector<TtPost> scanBlocking(const std::string& userName);
    // The scan's two sources, each adding the posts it finds to `found`.
    struct FoundPosts;
    void scrollProfile(const std::string& userName, FoundPosts& found);
    void crossCheckWithYtDlp(const std::string& userName, FoundPosts& found);
    void downloadBlocking(const std::vector<TtPost>& posts, const std::string& userName, const std::string& dir);

    TikTokSite site;
    // Guarded by the frame's mutex.
    std::vector<TtPost> postList;
    std::string user;

    std::atomic<uint32_t> postsVersionValue{0};
    JobFrame job{800, 100}; // last: its destructor joins the job before the fields above go
};
