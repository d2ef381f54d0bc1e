// The browser automation with Debian's chromium and a test site of our own on the loopback address
// (as "app.localhost", so that a cookie can name a domain).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <unistd.h>

#include "Cdp.h"
#include "Http.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace {

// A private home (chromium keeps its crash database there) and a chromium on PATH that stays off
// the network.
struct ChromiumSetup {
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path()};
    ScopedEnv config{"XDG_CONFIG_HOME", home / ".config"};
    ScopedEnv cache{"XDG_CACHE_HOME", home / ".cache"};
    ScopedEnv path{"PATH", home / "bin" + ":/usr/bin:/bin"};

    ChromiumSetup() { installQuietChromium(home / "bin"); }
    // Every process of the browser mentions the private home in its command line.
    int live() { return liveProcessesMentioning(home.path()); }
    bool noneLeft()
    {
        for (int i = 0; i < 100 && live() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return live() == 0;
    }
};

void serveSite(TestServer& site)
{
    site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "persist=p1; Domain=app.localhost; Path=/; Max-Age=3600");
        res.headers.emplace("Set-Cookie", "secret=h1; HttpOnly; Path=/; Max-Age=3600");
        res.headers.emplace("Set-Cookie", "hostonly=s1");
        res.headers.emplace("Set-Cookie", "deep=d1; Path=/sub");
        res.headers.emplace("Set-Cookie", "empty=; Max-Age=3600");
        res.set_content("<html><head><title>Vexaro test page</title></head><body><p id=x>hello</p></body></html>",
                        "text/html");
    });
    site.server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("cookie=" + req.get_header_value("Cookie") + "\nagent=" + req.get_header_value("User-Agent"),
                        "text/plain");
    });
    site.server().Get("/nothing", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    site.start();
}

std::string localUrl(const TestServer& site, const std::string& path)
{
    return "http://app.localhost:" + std::to_string(site.port()) + path;
}

} // namespace

TEST(ChromiumTest, HiddenBrowserPagesScriptsAndCookies)
{
    ChromiumSetup env;
    ASSERT_EQ(cdp::Browser::findBrowser(), env.home / "bin/chromium");
    TestServer site;
    serveSite(site);
    {
        cdp::Browser b;
        std::string error;
        ASSERT_TRUE(b.launch(env.home / "profile", true, "about:blank", error)) << error;
        EXPECT_TRUE(b.running());

        ASSERT_TRUE(b.navigate(localUrl(site, "/"), error)) << error;
        ASSERT_TRUE(b.waitLoaded(15000));
        std::string result = "untouched";
        const struct {
            std::string expression;
            std::string result;
        } values[] = {
            {"document.title", "Vexaro test page"},
            {"document.getElementById('x').textContent + ' ' + 'Grüße'", "hello Grüße"},
            {"6 * 7", ""},
            {"({a: 1})", ""},
            {"[1, 2]", ""},
            {"true", ""},
            {"undefined", ""},
        };
        for (const auto& v : values) {
            ASSERT_TRUE(b.evaluate(v.expression, result, error)) << v.expression << ": " << error;
            EXPECT_EQ(result, v.result) << v.expression;
        }
        result = "untouched";
        EXPECT_FALSE(b.evaluate("(() => { throw new Error('no'); })()", result, error));
        EXPECT_EQ(error, "Script error in page");
        EXPECT_EQ(result, "untouched");

        // The page sees a browser, not a headless one.
        ASSERT_TRUE(b.evaluate("navigator.userAgent", result, error)) << error;
        EXPECT_EQ(result.find("HeadlessChrome"), std::string::npos) << result;
        EXPECT_NE(result.find("Chrome/"), std::string::npos) << result;

        // A navigation that the browser refuses keeps the old page, and says so.
        EXPECT_FALSE(b.navigate(localUrl(site, "/nothing"), error));
        EXPECT_EQ(error, "Page.navigate: net::ERR_ABORTED");
        ASSERT_TRUE(b.evaluate("document.title", result, error)) << error;
        EXPECT_EQ(result, "Vexaro test page");

        std::vector<cdp::Cookie> cookies;
        ASSERT_TRUE(b.getCookies(cookies, error)) << error;
        std::map<std::string, cdp::Cookie> byName;
        for (const cdp::Cookie& c : cookies)
            byName[c.name] = c;
        ASSERT_EQ(byName.size(), 5u);
        EXPECT_EQ(byName["persist"].domain, ".app.localhost");
        EXPECT_GT(byName["persist"].expires, 0);
        EXPECT_TRUE(byName["secret"].httpOnly);
        EXPECT_EQ(byName["hostonly"].domain, "app.localhost");
        EXPECT_EQ(byName["hostonly"].expires, -1);
        EXPECT_EQ(byName["deep"].path, "/sub");
        EXPECT_EQ(byName["empty"].value, "");

        const std::string text = cdp::toNetscape(cookies, "localhost");
        EXPECT_NE(text.find("\n.app.localhost\tTRUE\t/\tFALSE\t"), std::string::npos) << text;
        EXPECT_NE(text.find("\n#HttpOnly_app.localhost\tFALSE\t/\tFALSE\t"), std::string::npos) << text;
        EXPECT_NE(text.find("\napp.localhost\tFALSE\t/\tFALSE\t0\thostonly\ts1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\tempty\t\n"), std::string::npos) << text;

        const std::string header = http::cookieHeaderFor(http::parseNetscapeCookies(text), "app.localhost", false);
        const http::Response echo = http::get(localUrl(site, "/echo"), header);
        ASSERT_TRUE(echo.ok) << echo.error;
        for (const char* pair : {"persist=p1", "secret=h1", "hostonly=s1", "deep=d1"})
            EXPECT_NE(echo.body.find(pair), std::string::npos) << pair << " in " << echo.body;
    }
    EXPECT_TRUE(env.noneLeft());
}

TEST(ChromiumTest, VisibleBrowserUnderTheXServer)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the visible browser needs an X server (Xvfb)";
    ChromiumSetup env;
    TestServer site;
    serveSite(site);
    cdp::Browser b;
    std::string error, result;
    ASSERT_TRUE(b.launch(env.home / "profile", false, localUrl(site, "/"), error)) << error;
    // The start page may still be on its way while the first, blank document reports "complete".
    for (int i = 0; i < 100 && result != "Vexaro test page"; ++i) {
        ASSERT_TRUE(b.waitLoaded(15000));
        ASSERT_TRUE(b.evaluate("document.title", result, error)) << error;
        if (result != "Vexaro test page")
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(result, "Vexaro test page");
    ASSERT_TRUE(b.evaluate("String(window.outerWidth > 0 && document.visibilityState)", result, error)) << error;
    EXPECT_EQ(result, "visible");
    EXPECT_GT(env.live(), 0);
    b.close();
    EXPECT_FALSE(b.running());
    EXPECT_TRUE(env.noneLeft());
}

namespace {

constexpr const char* kHoldEnv = "VEXARO_TEST_HOLD_BROWSER";

} // namespace

// Run in a process of its own by BrowserNeverOutlivesAKilledProgram: starts a browser, says so,
// and waits to be killed.
TEST(ChromiumTest, HoldsABrowserUntilKilled)
{
    const char* ready = std::getenv(kHoldEnv);
    if (!ready)
        GTEST_SKIP() << "run by BrowserNeverOutlivesAKilledProgram";
    cdp::Browser b;
    std::string error;
    ASSERT_TRUE(b.launch(std::string(std::getenv("HOME")) + "/profile", true, "about:blank", error)) << error;
    writeFile(ready, "ready");
    std::this_thread::sleep_for(std::chrono::seconds(120));
}

TEST(ChromiumTest, BrowserNeverOutlivesAKilledProgram)
{
    ChromiumSetup env;
    const std::string ready = env.home / "ready";
    ScopedEnv hold(kHoldEnv, ready);
    // A killed browser leaves its own temporary folder behind: in the test's folder, not the system's.
    ASSERT_TRUE(platform::makeDirs(env.home / "tmp", 0700));
    ScopedEnv tmpdir("TMPDIR", env.home / "tmp");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int holder = platform::spawnProgram({self, "--gtest_filter=ChromiumTest.HoldsABrowserUntilKilled"}, false);
    ASSERT_GT(holder, 0);
    const bool started = waitUntil([&] { return fileExists(ready) || !platform::processAlive(holder); }, 60);
    const std::set<int> groups = groupsMentioning(env.home.path());
    kill(holder, SIGKILL); // no orderly end of any kind
    platform::waitProcess(holder);
    const bool gone = waitUntil([&] { return liveInGroups(groups) == 0; }, 5);
    for (int group : groups) // whatever is left goes, pass or fail
        kill(-group, SIGKILL);
    ASSERT_TRUE(started && fileExists(ready)) << "the browser did not start";
    EXPECT_FALSE(groups.empty()); // the browser's own, and those its helpers make for themselves
    EXPECT_TRUE(gone);
    EXPECT_TRUE(env.noneLeft());
}
