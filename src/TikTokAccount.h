// The TikTok account engine: scans a profile for its posts and saves them, one background job at
// a time, with the state the "TikTok Account" tab shows every frame.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ActivityLog.h"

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
    ~TikTokAccount(); // cancels and waits for the running job
    TikTokAccount(const TikTokAccount&) = delete;
    TikTokAccount& operator=(const TikTokAccount&) = delete;

    // Starts a scan of the account named by `userInput` (a name, "@name" or a profile address);
    // an input without a usable name only sets the status. Ignored while any job runs.
    void scan(const std::string& userInput);
    // Starts saving the last scan's posts (the first `limit`, all for 0 or below) into the
    // account's folder under `outRoot`. Ignored without posts or while any job runs.
    void download(const std::string& outRoot, int limit);
    // Asks the running job to stop; the flag stays set until the next job starts.
    void cancel();

    bool busy() const;
    float progress() const;
    std::string status() const;
    std::string username() const;
    std::vector<TtPost> posts() const;
    // Raised by one each time a scan publishes its posts.
    uint32_t postsVersion() const;
    std::vector<std::string> logs() const;
    uint64_t logsVersion() const; // raised by every change of the log

    // The bare user name in a typed name, "@name" or profile address; "" when it holds none.
    static std::string normalizeUser(const std::string& input);
    // The account's folder: `outRoot` joined with `user`, or with the name of an existing folder
    // there that differs from `user` only in letter case.
    static std::string userDir(const std::string& outRoot, const std::string& user);
    // The post id after the first "/video/", else the first "/photo/", of `url`; "" when neither
    // is followed by digits (then `isPhoto` is left as it was).
    static std::string idFromUrl(const std::string& url, bool* isPhoto);

private:
    bool beginJob(const std::string& firstStatus);
    // Runs a begun job's body on `worker`; a thread the system refuses ends the job at once.
    void startWorker(std::function<void()> body);
    void setStatus(const std::string& s);
    void addLog(const std::string& s);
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
    mutable std::mutex mtx; // guards postList, logLines, statusText and user
    std::vector<TtPost> postList;
    ActivityLog logLines{800, 100};
    std::string statusText = "Idle";
    std::string user;
    std::atomic<bool> working{false};
    std::atomic<bool> cancelRequested{false};
    std::atomic<float> progressValue{0.0f};
    std::atomic<uint32_t> postsVersionValue{0};
    std::thread worker;
};
