// The Facebook engine's sign-in (cookies from a browser with a profile of the program's own, kept
// protected in the data folder) and its signed-in page fetch.
#include <chrono>
#include <thread>

#include "Cdp.h"
#include "FacebookDownloader.h"
#include "FacebookParser.h"
#include "platform/Paths.h"
#include "platform/Programs.h"
#include "platform/Protect.h"

namespace {

// Far above any browser's export; a larger file is not a cookie file.
constexpr size_t kMaxCookieFileBytes = 16u << 20;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// Each sign-in writes this one name, so a new login replaces the last; storeCookies writes here
// and grabCookies records the same path in savedCookieFile.
std::string FacebookDownloader::cookiePath() const
{
    return platform::joinPath(cdp::dataDir(), "fb_cookies.txt");
}

// True once the list holds both c_user and xs under a domain that contains site.domain, so a
// leading dot or a subdomain also matches. Their values and expiry are not looked at.
bool FacebookDownloader::loggedIn(const std::vector<cdp::Cookie>& cookies) const
{
    bool user = false, session = false;
    for (const cdp::Cookie& c : cookies) {
        if (c.domain.find(site.domain) == std::string::npos)
            continue;
        user = user || c.name == "c_user";
        session = session || c.name == "xs";
    }
    return user && session;
}

// The cookie text goes to disk only sealed, and replaces the old file only once whole. When it
// cannot be saved the sign-in is still good: it is kept in memory for this run.
bool FacebookDownloader::storeCookies(const std::string& text)
{
    std::string blob, error;
    const std::string path = cookiePath();
    const bool saved =
        platform::protectForUser(text, blob, error) && platform::writeFileAtomic(path, blob, 0600, error);
    {
        std::lock_guard<std::mutex> lock(job.mutex());
        unsavedCookies = saved ? std::string() : text;
    }
    if (!saved)
        addLog("ERROR: could not save the Facebook cookies: " + error);
    return saved;
}

bool FacebookDownloader::attempt(bool headless, int seconds, bool& saved)
{
    cdp::Browser browser({}, &job.cancelFlag());
    std::string error;
    if (!browser.launch(platform::joinPath(cdp::dataDir(), "fb_profile"), headless, site.home, error)) {
        if (!cancelRequested())
            addLog("Browser: " + error);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cancelRequested() && browser.running() && std::chrono::steady_clock::now() < deadline) {
        std::vector<cdp::Cookie> cookies;
        if (browser.getCookies(cookies, error) && loggedIn(cookies)) {
            if (!headless) {
                // The site sets more cookies right after the sign-in; a failed read keeps the first list.
                sleepMs(site.settleMs);
                browser.getCookies(cookies, error);
            }
            saved = storeCookies(cdp::toNetscape(cookies, site.domain));
            browser.close();
            return true;
        }
        sleepMs(headless ? site.hiddenPollMs : site.visiblePollMs);
    }
    browser.close();
    return false;
}

bool FacebookDownloader::grabCookies(bool allowLoginWindow)
{
    addLog("Looking for a saved Facebook login (hidden browser)...");
    setStatus("Checking for a saved Facebook login...");
    bool saved = false;
    bool ok = attempt(true, site.hiddenLimitSeconds, saved);
    if (!ok && allowLoginWindow && !cancelRequested()) {
        if (cdp::Browser::findBrowser().empty()) {
            addLog(platform::kBrowserNeededToLogIn);
            setStatus("No browser found for login");
            return false;
        }
        addLog("Not logged in. Opened a browser window: log in to Facebook there (it closes by itself).");
        setStatus("Log in to Facebook in the browser window...");
        ok = attempt(false, site.visibleLimitSeconds, saved);
    }
    if (ok) {
        const std::string path = cookiePath();
        {
            std::lock_guard<std::mutex> lock(job.mutex());
            savedCookieFile = path;
        }
        addLog(saved ? "Facebook cookies saved to " + path : "Facebook cookies kept for this run only.");
    } else if (!cancelRequested()) {
        addLog("No Facebook login found.");
    }
    return ok;
}

void FacebookDownloader::loginForCookies()
{
    if (!beginJob("Getting Facebook cookies..."))
        return;
    startWorker(
        [this] { setStatus(grabCookies(true) ? "Facebook cookies ready." : "Could not get Facebook cookies."); });
}

void FacebookDownloader::fetchUrl(const std::string& urlIn, bool autoLogin)
{
    const bool hasScheme = urlIn.starts_with("http://") || urlIn.starts_with("https://");
    std::string url = hasScheme ? urlIn : "https://" + urlIn;
    if (!beginJob("Fetching page..."))
        return;
    startWorker([this, url = std::move(url), autoLogin] { fetchWorker(url, autoLogin); });
}

std::string FacebookDownloader::resolveCookiePath() const
{
    const std::string path = cookieFile();
    return !path.empty() && platform::isRegularFile(path) ? path : std::string();
}

std::vector<http::Cookie> FacebookDownloader::loadCookies(std::string& usedPath)
{
    const std::string kept = job.copyOf(unsavedCookies);
    // A sign-in that could not be saved is newer than any file.
    if (!kept.empty()) {
        usedPath.clear();
        std::vector<http::Cookie> cookies = http::parseNetscapeCookies(kept);
        addLog("Loaded " + std::to_string(cookies.size()) + " cookies kept in memory");
        return cookies;
    }
    usedPath = resolveCookiePath();
    if (usedPath.empty())
        return {};
    std::string bytes, text, keyDamage;
    if (!platform::readRegularFile(usedPath, kMaxCookieFileBytes, bytes))
        bytes.clear();
    // A file without the sealed form is an older or hand-made plain cookie file.
    if (!platform::unprotectForUser(bytes, text, &keyDamage))
        text = std::move(bytes);
    if (!keyDamage.empty())
        addLog("The saved Facebook sign-in could not be read (" + keyDamage + "): a new sign-in is needed.");
    std::vector<http::Cookie> cookies = http::parseNetscapeCookies(text);
    addLog("Loaded " + std::to_string(cookies.size()) + " cookies from " + usedPath);
    return cookies;
}

FacebookDownloader::Outcome FacebookDownloader::tryOnce(const std::string& url,
                                                        const std::vector<http::Cookie>& cookies)
{
    // The cookies go with every hop they belong to, so a redirect within the site keeps the sign-in.
    const http::Response r = http::getWithCookies(url, cookies, site.pageTimeouts, &job.cancelFlag());
    if (cancelRequested() && r.body.empty()) {
        addLog("Page fetch cancelled.");
        setStatus("Cancelled.");
        return Outcome::NetError;
    }
    if (!r.error.empty() && r.body.empty()) {
        addLog("ERROR: " + r.error);
        setStatus("Fetch failed: " + r.error);
        return Outcome::NetError;
    }
    const bool toSignIn =
        r.finalUrl.find("login") != std::string::npos || r.finalUrl.find("checkpoint") != std::string::npos;
    if (url.find("login") == std::string::npos && toSignIn) {
        addLog("Redirected to " + r.finalUrl);
        return Outcome::AuthFailed;
    }
    addLog("Fetched page (" + std::to_string(r.body.size()) + " bytes, HTTP " + std::to_string(r.status) + ")");
    applyParsed(r.body, fbparse::videoIdFromUrl(url));
    return videos().empty() ? Outcome::NoVideos : Outcome::Ok;
}

void FacebookDownloader::fetchWorker(std::string url, bool autoLogin)
{
    addLog("Fetching page source from: " + url);
    std::string usedPath;
    std::vector<http::Cookie> cookies = loadCookies(usedPath);
    if (cookies.empty() && autoLogin && grabCookies(false))
        cookies = loadCookies(usedPath);
    if (cookies.empty())
        addLog("No cookies loaded: private or login-only content will need a login.");
    Outcome outcome = tryOnce(url, cookies);
    const bool needsLogin = outcome == Outcome::AuthFailed || (outcome == Outcome::NoVideos && cookies.empty());
    if (needsLogin && autoLogin && !cancelRequested()) {
        addLog("Facebook needs a login for this page.");
        if (grabCookies(true)) {
            cookies = loadCookies(usedPath);
            setStatus("Fetching page...");
            outcome = tryOnce(url, cookies);
        }
    }
    if (outcome == Outcome::AuthFailed)
        setStatus("Not signed in to Facebook: open Settings and sign in again.");
}
