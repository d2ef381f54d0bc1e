// The profile scan: the profile page scrolled in a hidden browser for its post links, then
// yt-dlp's listing of the profile for the posts that the page did not show.
#include "TikTokAccount.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "Cdp.h"
#include "YtDlp.h"
#include "platform/Programs.h"

namespace {

// The address of every post link inside a post tile, in document order, as a JSON array.
constexpr const char* kCollectLinksJs =
    "JSON.stringify([...document.querySelectorAll('div[data-e2e=\"user-post-item\"] a')].map(a=>a.href).filter(h=>h.includes('/video/')||h.includes('/photo/')))";
// Closes the sign-in dialog that stops the page from growing; 'closed' when there was one.
constexpr const char* kDismissModalJs =
    "(()=>{const b=document.querySelector('div[data-e2e=\"modal-close-inner-button\"]');if(b){b.click();return 'closed';}return '';})()";
constexpr const char* kScrollToEndJs = "window.scrollTo(0, document.body.scrollHeight); ''";

constexpr int kMaxScrollSteps = 1000;
constexpr int kMaxStaleSteps = 3; // one more step in a row without a new post ends the scroll

} // namespace

// The posts found so far, in discovery order; the first sighting of an id keeps its kind and place.
// Once `cap` posts are in, nothing more is taken.
struct TikTokAccount::FoundPosts {
    explicit FoundPosts(size_t cap) : cap(cap) {}

    const size_t cap;
    std::vector<TtPost> posts;
    std::unordered_set<std::string> seen;

    bool full() const { return posts.size() >= cap; }

    bool add(const std::string& url, bool known)
    {
        if (full())
            return false;
        bool isPhoto = false;
        std::string id = idFromUrl(url, &isPhoto);
        if (id.empty() || !seen.insert(id).second)
            return false;
        posts.push_back(TtPost{std::move(id), isPhoto, known});
        return true;
    }
};

void TikTokAccount::scan(const std::string& userInput)
{
    const std::string name = normalizeUser(userInput);
    if (name.empty()) {
        setStatus("Enter a TikTok username, @name or profile URL.");
        return;
    }
    if (!beginJob("Scanning @" + name + "..."))
        return;
    {
        std::lock_guard<std::mutex> lock(job.mutex());
        user = name;
    }
    job.clearLog();
    startWorker([this, name] {
        std::vector<TtPost> found = scanBlocking(name);
        const size_t photos = std::count_if(found.begin(), found.end(), [](const TtPost& p) { return p.photo; });
        const std::string end = cancelRequested() ? "Scan cancelled."
                                : found.empty()   ? "No posts found for @" + name + " (private account, or blocked)."
                                                  : "Found " + std::to_string(found.size()) + " posts (" +
                                                      std::to_string(found.size() - photos) + " video, " +
                                                      std::to_string(photos) + " photo).";
        {
            std::lock_guard<std::mutex> lock(job.mutex());
            postList = std::move(found);
        }
        ++postsVersionValue; // after the list, so a reader that sees the new version gets this list or a newer one
        setStatus(end);
        addLog(end);
    });
}

std::vector<TtPost> TikTokAccount::scanBlocking(const std::string& userName)
{
    FoundPosts found(site.maxScanPosts);
    if (!cdp::Browser::findBrowser().empty())
        scrollProfile(userName, found);
    else
        addLog(platform::kNoBrowserForScan);
    if (!found.full())
        crossCheckWithYtDlp(userName, found);
    if (found.full())
        addLog("Stopped the scan at " + std::to_string(found.cap) + " posts, the most one scan keeps.");
    return std::move(found.posts);
}

void TikTokAccount::scrollProfile(const std::string& userName, FoundPosts& found)
{
    addLog("Scrolling @" + userName + "'s profile in a hidden browser...");
    cdp::Browser browser({}, &job.cancelFlag());
    std::string error;
    if (!browser.launch(browserProfileDir(), true, "about:blank", error) ||
        !browser.navigate(profileUrl(userName), error)) {
        if (!cancelRequested())
            addLog("Browser: " + error);
        return; // the browser object closes what was started
    }
    browser.waitLoaded(site.loadWaitMs); // a page that never finishes is read as it stands
    sleepUnlessCancelled(site.afterLoadMs);

    std::string result;
    int stale = 0;
    // A browser that has ended answers nothing more: its remaining stale steps would only wait.
    for (int step = 0;
         step < kMaxScrollSteps && stale <= kMaxStaleSteps && !found.full() && !cancelRequested() && browser.running();
         ++step) {
        browser.evaluate(kDismissModalJs, result, error);
        const size_t before = found.posts.size();
        if (browser.evaluate(kCollectLinksJs, result, error)) {
            const nlohmann::json links = nlohmann::json::parse(result, nullptr, false);
            if (links.is_array())
                for (const nlohmann::json& link : links)
                    if (link.is_string())
                        found.add(link.get<std::string>(), true);
        }
        if (found.posts.size() > before) {
            stale = 0;
            setStatus("Scrolling profile... " + std::to_string(found.posts.size()) + " posts");
        } else {
            ++stale;
        }
        browser.evaluate(kScrollToEndJs, result, error);
        sleepUnlessCancelled(site.scrollStepMs);
    }
    addLog("Profile scroll found " + std::to_string(found.posts.size()) + " posts.");
    browser.close();
}

void TikTokAccount::crossCheckWithYtDlp(const std::string& userName, FoundPosts& found)
{
    const std::string ytdlp = ytdlp::locate();
    std::string checkedUrl;
    // The origin is a setting, so its address is checked like any other value.
    if (ytdlp.empty() || cancelRequested() || !runner::quoteArg(profileUrl(userName), checkedUrl))
        return;
    setStatus("Cross-checking with yt-dlp...");
    const size_t before = found.posts.size();
    runner::runSilentWithOutput(runner::joined(runner::joined({ytdlp}, ytdlp::kProfileListArgs), {"--", checkedUrl}),
                                [&](const std::string& line) {
                                    if (line.starts_with("http"))
                                        found.add(line, false);
                                });
    if (found.posts.size() > before)
        addLog("yt-dlp listed " + std::to_string(found.posts.size() - before) + " more post(s).");
}
