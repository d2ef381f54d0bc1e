// The Facebook engine's sign-in and signed-in page fetch against a stand-in site on
// "www.fb.localhost" with Debian's chromium, hidden and visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Cdp.h"
#include "FacebookDownloader.h"
#include "FbStandIn.h"
#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/Protect.h"

namespace {

using fbstandin::kUser;
using fbstandin::kXs;

// What a cookie file of an older version held: plain Netscape text.
std::string plainCookieText()
{
    return "# Netscape HTTP Cookie File\n#HttpOnly_.fb.localhost\tTRUE\t/\tFALSE\t0\tc_user\t" + kUser +
           "\n#HttpOnly_.fb.localhost\tTRUE\t/\tFALSE\t0\txs\t" + kXs + "\n";
}

class FbLoginTest : public ::testing::Test {
protected:
    TempDir tmp;
    ChromiumHome home{tmp.path()};
    FbStandIn fb;

    // Runs while tmp still exists, since members are destroyed after this body. By then the
    // engines, which are local to the tests, are gone, so any browser still alive was left behind
    // by them.
    ~FbLoginTest() override
    {
        // Every browser process names the profile inside `tmp`.
        EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(tmp.path()) == 0; }, 10));
    }
    std::string cookieFile() const { return tmp / "data/Vexaro/fb_cookies.txt"; }

    // Waits for the job, then checks that no line or status shows a cookie value.
    static std::vector<std::string> finish(const FacebookDownloader& d)
    {
        EXPECT_TRUE(waitUntil([&] { return !d.busy(); }, 240));
        std::vector<std::string> lines = d.logs();
        // The status is added for the secret check alone. The log is read again for the return
        // value, so callers can compare it as a whole.
        lines.push_back(d.status());
        for (const std::string& line : lines)
            for (const std::string& secret : {kUser, kXs})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        return d.logs();
    }
    // Matches beginnings, which suits lines that end in a size, a path or an error text.
    static size_t count(const std::vector<std::string>& lines, const std::string& prefix)
    {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    }
};

} // namespace

// First a sign-in through the visible window, then a second engine that has to get the same login
// back from the browser profile alone.
TEST_F(FbLoginTest, VisibleSignInIsStoredAndFoundByALaterHiddenLook)
{
    {
        FacebookDownloader d(fb.site());
        d.loginForCookies();
        const std::vector<std::string> lines = finish(d);
        EXPECT_EQ(d.status(), "Facebook cookies ready.");
        ASSERT_TRUE(d.hasLogin());
        EXPECT_EQ(d.cookieFile(), cookieFile());
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "Looking for a saved Facebook login (hidden browser)...",
                             "Not logged in. Opened a browser window: log in to Facebook there (it closes by itself).",
                             "Facebook cookies saved to " + cookieFile(),
                         }));
    }
    const std::string stored = readFile(cookieFile());
    EXPECT_EQ(fileMode(cookieFile()), 0600u);
    // The raw file must not show the values; they appear again after unprotectForUser(), so the
    // cookies are stored protected and not lost.
    for (const std::string& secret : {kUser, kXs})
        EXPECT_EQ(stored.find(secret), std::string::npos);
    std::string text;
    ASSERT_TRUE(platform::unprotectForUser(stored, text));
    EXPECT_NE(text.find("\tc_user\t" + kUser), std::string::npos);
    EXPECT_EQ(listDir(tmp / "data/Vexaro").size(), 3u) << "no temporary file left"; // cookies, key, profile

    // Without the file, a fetch finds the sign-in that the profile still holds, with no window.
    ASSERT_TRUE(platform::removeFile(cookieFile()));
    FacebookDownloader d(fb.site());
    ASSERT_FALSE(d.hasLogin());
    d.fetchUrl(fb.url("/video/123"), true);
    const std::vector<std::string> lines = finish(d);
    EXPECT_TRUE(d.status().starts_with("Found ")) << d.status();
    EXPECT_EQ(count(lines, "Looking for a saved Facebook login"), 1u);
    // No window was needed, as the hidden look was enough.
    EXPECT_EQ(count(lines, "Not logged in. Opened a browser window"), 0u);
    EXPECT_EQ(count(lines, "Loaded 2 cookies from " + cookieFile()), 1u);
    EXPECT_EQ(count(lines, "Fetched page ("), 1u);
    EXPECT_TRUE(d.hasLogin());
}

TEST_F(FbLoginTest, SignInRedirectsWithoutCookies)
{
    const std::string notSignedIn = "Not signed in to Facebook: open Settings and sign in again.";
    struct Case {
        std::string url, line, status;
    };
    // With false as the second argument the fetch may not start a sign-in, so a redirect to a
    // login or checkpoint page ends the job with a message.
    for (const Case& c : {
             Case{fb.url("/video/123"), "Redirected to " + fb.url("/login/?next=/video/123"), notSignedIn},
             Case{fb.url("/guarded"), "Redirected to " + fb.url("/checkpoint/block?next=/guarded"), notSignedIn},
             // The address asked for names "login" itself: never a redirect.
             Case{fb.url("/loginhelp"), "Fetched page (", "No videos or photos found on this page."},
         }) {
        SCOPED_TRACE(c.url);
        FacebookDownloader d(fb.site());
        d.fetchUrl(c.url, false);
        const std::vector<std::string> lines = finish(d);
        EXPECT_EQ(count(lines, c.line), 1u);
        EXPECT_EQ(count(lines, "No cookies loaded: private or login-only content will need a login."), 1u);
        EXPECT_EQ(d.status(), c.status);
        EXPECT_EQ(count(lines, "Looking for"), 0u);
    }
}

TEST_F(FbLoginTest, PlainCookieFileIsUsedAcrossTheSitesOwnRedirect)
{
    ASSERT_TRUE(platform::makeDirs(tmp / "data/Vexaro", 0700));
    // An unprotected file from before must still load, although new ones are written protected.
    ASSERT_TRUE(writeFile(cookieFile(), plainCookieText(), 0600));
    FacebookDownloader d(fb.site());
    // "fb.localhost" sends the fetch on to "www.fb.localhost", which must get the cookies too.
    d.fetchUrl(fb.url("/video/123", "fb.localhost"), true);
    const std::vector<std::string> lines = finish(d);
    EXPECT_TRUE(d.status().starts_with("Found ")) << d.status();
    EXPECT_EQ(count(lines, "Loaded 2 cookies from " + cookieFile()), 1u);
    EXPECT_EQ(count(lines, "Redirected to"), 0u);

    // A page without items while cookies went with it starts no sign-in.
    d.fetchUrl(fb.url("/empty"), true);
    const std::vector<std::string> all = finish(d);
    // The log of an engine grows across its jobs. If the first fetch left 5 lines, the slice
    // starts at index 5 and holds those of the second fetch alone.
    const std::vector<std::string> empty(all.begin() + static_cast<long>(lines.size()), all.end());
    EXPECT_EQ(d.status(), "No videos or photos found on this page.");
    EXPECT_EQ(count(empty, "Facebook needs a login for this page."), 0u);
    EXPECT_EQ(count(empty, "Looking for"), 0u);
}

TEST_F(FbLoginTest, AddressWithoutSchemeGetsHttps)
{
    FacebookDownloader d(fb.site());
    const std::string bare = fb.url("/empty").substr(7);
    d.fetchUrl(bare, false);
    const std::vector<std::string> lines = finish(d);
    EXPECT_EQ(lines.at(0), "Fetching page source from: https://" + bare);
    EXPECT_TRUE(d.status().starts_with("Fetch failed: ")) << d.status(); // the stand-in speaks plain HTTP
    EXPECT_EQ(count(lines, "ERROR: "), 1u);
}

// The first fetch goes out without cookies and finds nothing, which leads to one sign-in and one
// more fetch. That one finds nothing either, and the job ends there instead of asking for a login
// again.
TEST_F(FbLoginTest, PageWithoutItemsOrCookiesSignsInOnceAndRetriesOnce)
{
    FacebookDownloader d(fb.site());
    d.fetchUrl(fb.url("/empty"), true);
    const std::vector<std::string> lines = finish(d);
    EXPECT_EQ(d.status(), "No videos or photos found on this page.");
    // The hidden look before the fetch, then the sign-in: hidden, then the window.
    EXPECT_EQ(count(lines, "Looking for a saved Facebook login"), 2u);
    EXPECT_EQ(count(lines, "Not logged in. Opened a browser window"), 1u);
    EXPECT_EQ(count(lines, "Facebook needs a login for this page."), 1u);
    EXPECT_EQ(count(lines, "Fetched page ("), 2u);
    // Cookies are loaded once, for the second fetch; there were none to load for the first.
    EXPECT_EQ(count(lines, "Loaded 2 cookies"), 1u);
    EXPECT_TRUE(d.hasLogin());
}

TEST_F(FbLoginTest, NoBrowserInstalled)
{
    ScopedEnv noPath("PATH", "");
    // Browsers may also be found outside PATH. On such a machine the test stops here instead of
    // opening a real window.
    ASSERT_EQ(cdp::Browser::findBrowser(), "") << "a browser outside PATH is installed here";
    FacebookDownloader d(fb.site());
    d.loginForCookies();
    const std::vector<std::string> lines = finish(d);
    // The log is compared as a whole, so the space at the end of the last line is part of the
    // expected text.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Looking for a saved Facebook login (hidden browser)...",
                         "Browser: No Chrome, Edge, Brave or Chromium installation found",
                         "ERROR: Chrome, Edge, Brave or Chromium is needed to log in. ",
                     }));
    EXPECT_EQ(d.status(), "Could not get Facebook cookies.");
    EXPECT_FALSE(fileExists(cookieFile()));
}

// A damaged key cannot open the saved sign-in: the fetch says so once, instead of a bare count of 0.
TEST_F(FbLoginTest, ADamagedKeyIsReportedAsALostSignIn)
{
    std::string blob, error;
    ASSERT_TRUE(platform::protectForUser(plainCookieText(), blob, error)) << error;
    ASSERT_TRUE(writeFile(cookieFile(), blob, 0600));
    ASSERT_TRUE(writeFile(tmp / "data/Vexaro/secret.key", "12345", 0600));
    FacebookDownloader d(fb.site());
    ASSERT_TRUE(d.hasLogin());
    d.fetchUrl(fb.url("/video/123"), false);
    const std::vector<std::string> lines = finish(d);
    const std::string key = tmp / "data/Vexaro/secret.key";
    EXPECT_EQ(count(lines, "The saved Facebook sign-in could not be read (the key file " + key +
                               " was damaged and is kept as " + key + ".damaged): a new sign-in is needed."),
              1u);
    EXPECT_EQ(readFile(key + ".damaged"), "12345");
    d.fetchUrl(fb.url("/video/123"), false);
    EXPECT_EQ(count(finish(d), "The saved Facebook sign-in could not be read"), 1u) << "told once";
}

// A sign-in whose cookies cannot be saved is still a sign-in: it is kept for the run, and later
// fetches use it without opening a window again.
TEST_F(FbLoginTest, ASignInThatCannotBeSavedIsKeptForTheRun)
{
    const std::string data = tmp / "data/Vexaro";
    const struct {
        const char* name;
        std::string inTheWay, reason; // a folder where a file must go
    } cases[] = {
        {"no key", data + "/secret.key", "cannot store the key in " + data + "/secret.key"},
        {"no cookie file", data + "/fb_cookies.txt", "cannot write " + data + "/fb_cookies.txt: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove_all(data, ec);
        ASSERT_TRUE(platform::makeDirs(c.inTheWay, 0700));
        if (!platform::isFolder(cookieFile())) {
            ASSERT_TRUE(writeFile(cookieFile(), "old sign-in", 0600));
        }
        FacebookDownloader d(fb.site());
        d.loginForCookies();
        const std::vector<std::string> signIn = finish(d);
        EXPECT_EQ(d.status(), "Facebook cookies ready.");
        EXPECT_TRUE(d.hasLogin());
        EXPECT_EQ(count(signIn, "ERROR: could not save the Facebook cookies: " + c.reason), 1u);
        EXPECT_EQ(count(signIn, "Facebook cookies kept for this run only."), 1u);
        EXPECT_EQ(count(signIn, "Facebook cookies saved"), 0u);

        for (int fetch = 0; fetch < 2; ++fetch) {
            d.fetchUrl(fb.url("/video/123"), true);
            const std::vector<std::string> all = finish(d);
            const std::vector<std::string> lines(all.begin() + static_cast<long>(signIn.size()), all.end());
            EXPECT_TRUE(d.status().starts_with("Found ")) << d.status();
            EXPECT_EQ(count(lines, "Loaded 2 cookies kept in memory"), fetch + 1u);
            EXPECT_EQ(count(lines, "Looking for"), 0u) << "no browser, hidden or visible";
            EXPECT_EQ(count(lines, "ERROR: could not save"), 0u) << "the reason was told once";
        }
        if (!platform::isFolder(cookieFile())) {
            EXPECT_EQ(readFile(cookieFile()), "old sign-in");
        }
        EXPECT_EQ(listDir(data).size(), 3u) << "no temporary file left";
    }
}
