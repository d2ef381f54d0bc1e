// The Facebook engine's job frame, state accessors and the publishing of a parsed page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Cdp.h"
#include "FacebookDownloader.h"
#include "FacebookDownloaderProbe.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "platform/Paths.h"

namespace {

// The source folder is compiled in, so the tests find their pages from whatever folder they are
// run in.
std::string fixture(const std::string& name)
{
    return readFile(std::string(VEXARO_SOURCE_DIR) + "/tests/fixtures/facebook/" + name);
}

// Polls every millisecond for up to 20 seconds. The last look at busy() decides, so a job that
// ends right at the deadline still counts as finished.
bool waitIdle(const FacebookDownloader& d)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (d.busy() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !d.busy();
}

// The smallest piece of page source that yields one item: the id in a dash key, followed by a list
// with one progressive address. The comma at the end lets several pieces be joined into a page
// with several items.
std::string progressiveBlock(const std::string& id)
{
    return "\"dash_mpd?v=" + id + "\",\"progressive_urls\":[{\"progressive_url\":\"https://v/" + id + ".mp4\"}],";
}

// Holds no media data, so parsing it takes the path for an empty result.
const std::string kLoginPage = "<html><body><form action=\"/login/\">Log in to Facebook</form></body></html>";

// The home and data folders are moved into tmp, so a test can place a cookie file or read the
// saved page without touching the user's own. tmp is declared first because dirs is built from its
// path.
class FbEngineTest : public ::testing::Test {
protected:
    TempDir tmp;
    PrivateUserDirs dirs{tmp.path()};
    std::string dataFile(const std::string& name) { return tmp / ("data/Vexaro/" + name); }
};

} // namespace

TEST_F(FbEngineTest, FreshEngine)
{
    {
        FacebookDownloader d;
        EXPECT_EQ(d.status(), "Idle");
        EXPECT_TRUE(d.logs().empty());
        EXPECT_TRUE(d.videos().empty());
        EXPECT_EQ(d.title(), "");
        EXPECT_FALSE(d.busy());
        EXPECT_EQ(d.progress(), 0.0f);
        EXPECT_EQ(d.videosVersion(), 0u);
        EXPECT_FALSE(d.hasLogin());
        EXPECT_EQ(d.outputDir(), tmp / "home/Videos/fbdownloads");
        EXPECT_FALSE(fileExists(tmp / "home/Videos")); // nothing is created for it
        d.setOutputDir("/srv/fb");
        EXPECT_EQ(d.outputDir(), "/srv/fb");
    }
    // The file has a header and no cookie, yet hasLogin() is true below: the answer comes from the
    // file being there, not from a sign-in inside it.
    writeFile(dataFile("fb_cookies.txt"), "# Netscape HTTP Cookie File\n", 0600);
    FacebookDownloader signedIn;
    EXPECT_TRUE(signedIn.hasLogin());
    EXPECT_EQ(signedIn.cookieFile(), dataFile("fb_cookies.txt"));

    // Without HOME there is no folder to build on, so the default becomes a relative one.
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(FacebookDownloader::defaultOutputDir(), "fbdownloads");
}

// The version rises from 0 to 1 with the published list, which lets a reader notice new results
// without comparing items.
TEST_F(FbEngineTest, ParseJobPublishesItemsTitleAndVersion)
{
    FacebookDownloader d;
    const std::string page = fixture("dash_video.html");
    d.parseSource(page);
    ASSERT_TRUE(waitIdle(d));
    EXPECT_EQ(d.videosVersion(), 1u);
    ASSERT_EQ(d.videos().size(), 4u);
    EXPECT_EQ(d.videos()[1].id, "1001");
    // The title is expected as UTF-8 with its escapes decoded. The bytes are spelled out in hex so
    // that the check does not depend on how this source is encoded.
    EXPECT_EQ(d.title(), "Evening at the lake \xe2\x80\x94 caf\xc3\xa9 \xf0\x9f\x8e\xa5 \"live\"");
    EXPECT_EQ(d.status(), "Found 4 item(s).");
    const std::string n = std::to_string(page.size());
    // The escaped key and the one without an array still count as dash blocks in the summary.
    EXPECT_EQ(d.logs(), (std::vector<std::string>{
                            "Parsing page source (" + n + " bytes)",
                            "Page: " + n + " bytes, dash blocks 4, progressive lists 0.",
                            "Found 4 item(s): 1005, 1001, 1003, 1002",
                            "Title: " + d.title(),
                        }));
    // The page is written to disk when nothing was found on it, not after a success.
    EXPECT_FALSE(fileExists(dataFile("last_page.html")));
}

// A page chooses its ids and how many there are; the "Found" line names only as many as fit.
TEST_F(FbEngineTest, FoundLineNamesAsManyIdsAsFit)
{
    const auto block = [](const std::string& id) {
        return "{\"all_video_dash_prefetch_representations\":[{\"video_id\":\"" + id +
               "\",\"representations\":[{\"mime_type\":\"video/mp4\",\"base_url\":\"https://v.example/" + id +
               ".mp4\",\"bandwidth\":1}]}]}\n";
    };
    const struct {
        std::vector<std::string> ids;
        std::string line;
    } cases[] = {
        {{"11", "22"}, "Found 2 item(s): 11, 22"},
        {{std::string(600, '1'), std::string(600, '2')}, "Found 2 item(s): " + std::string(600, '1') + ", ..."},
        {{std::string(100000, '3')}, "Found 1 item(s): ..."},
    };
    for (const auto& c : cases) {
        FacebookDownloader d;
        std::string page;
        for (const std::string& id : c.ids)
            page += block(id);
        d.parseSource(page);
        ASSERT_TRUE(waitIdle(d));
        ASSERT_EQ(d.videos().size(), c.ids.size()) << d.status();
        const std::vector<std::string> logs = d.logs();
        EXPECT_NE(std::find(logs.begin(), logs.end(), c.line), logs.end()) << c.line.substr(0, 40);
    }
}

TEST_F(FbEngineTest, EmptyResultReplacesTheListAndKeepsThePagePrivately)
{
    // Starts with wider permissions, so the check for 0600 further down shows that an existing
    // file is tightened and not just a new one created privately.
    writeFile(dataFile("last_page.html"), "an older page", 0644);
    FacebookDownloader d;
    // Fills the list first, so that the empty result has four items to replace.
    d.parseSource(fixture("photos.html"));
    ASSERT_TRUE(waitIdle(d));
    ASSERT_EQ(d.videos().size(), 4u);

    d.parseSource(kLoginPage); // joins the finished job's thread first
    ASSERT_TRUE(waitIdle(d));
    // An empty result is published like any other: the version goes up while list and title are
    // cleared.
    EXPECT_EQ(d.videosVersion(), 2u);
    EXPECT_TRUE(d.videos().empty());
    EXPECT_EQ(d.title(), "");
    EXPECT_EQ(d.status(), "No videos or photos found on this page.");
    EXPECT_EQ(readFile(dataFile("last_page.html")), kLoginPage);
    EXPECT_EQ(fileMode(dataFile("last_page.html")), 0600u);
    EXPECT_EQ(d.logs().back(),
              "No video or photo data found. The page may need a Facebook login (Settings > Sign In Again), or the "
              "video data is not in the HTML (try 'Parse Clipboard Source'). The page was saved to " +
                  dataFile("last_page.html"));
}

TEST_F(FbEngineTest, StartWhileBusyIsIgnored)
{
    FacebookDownloader d;
    FacebookDownloaderProbe probe(d);
    // Marks the engine busy without starting a thread, so the test decides when the job ends and
    // no timing is involved.
    ASSERT_TRUE(probe.beginJob("Fetching page..."));
    EXPECT_TRUE(d.busy());
    EXPECT_FALSE(probe.beginJob("Starting download..."));
    // Ignored without a trace: status, log and version all stay as they were.
    d.parseSource(fixture("photos.html"));
    EXPECT_EQ(d.status(), "Fetching page...");
    EXPECT_TRUE(d.logs().empty());
    EXPECT_EQ(d.videosVersion(), 0u);

    // Lets the next start through; without it the second parseSource() would be ignored as well.
    probe.endJob();
    d.parseSource(fixture("photos.html"));
    ASSERT_TRUE(waitIdle(d));
    EXPECT_EQ(d.videosVersion(), 1u);
    EXPECT_EQ(d.videos().size(), 4u);
}

TEST_F(FbEngineTest, TargetIdKeepsOnlyTheAskedForItem)
{
    const std::string three =
        progressiveBlock("11111111") + progressiveBlock("22222222") + progressiveBlock("33333333");
    // A target found on the page drops the others, and the line counts those dropped: 3 items less
    // the one kept is 2. A target that is absent drops nothing, so a lone item with another id is
    // kept too.
    struct Case {
        std::string page, target;
        std::vector<std::string> ids;
        std::string logged; // the selection line, "" when none
    } cases[] = {
        {three, "22222222", {"22222222"}, "Page also lists 2 other item(s) (suggested/next); keeping 22222222."},
        {three, "99999999", {"11111111", "22222222", "33333333"}, ""},
        {three, "", {"11111111", "22222222", "33333333"}, ""},
        {progressiveBlock("11111111"), "22222222", {"11111111"}, ""},
    };
    for (const Case& c : cases) {
        FacebookDownloader d;
        // Works in the calling thread, so the results can be read at once without waiting.
        FacebookDownloaderProbe(d).applyParsed(c.page, c.target);
        std::vector<std::string> ids;
        for (const FbVideo& v : d.videos())
            ids.push_back(v.id);
        EXPECT_EQ(ids, c.ids) << c.target;
        const std::vector<std::string> logs = d.logs();
        const bool logged = std::find(logs.begin(), logs.end(), c.logged) != logs.end();
        EXPECT_EQ(logged, !c.logged.empty()) << c.target;
    }
}

TEST_F(FbEngineTest, LogKeepsTheLatest500Lines)
{
    FacebookDownloader d;
    FacebookDownloaderProbe probe(d);
    for (int i = 1; i <= 501; ++i)
        probe.addLog("line " + std::to_string(i));
    const std::vector<std::string> logs = d.logs();
    ASSERT_EQ(logs.size(), 500u);
    EXPECT_EQ(logs.front(), "line 2");
    EXPECT_EQ(logs.back(), "line 501");
}

TEST_F(FbEngineTest, CancelFlagLastsUntilTheNextJob)
{
    FacebookDownloader d;
    FacebookDownloaderProbe probe(d);
    // Cancelling while idle sets the flag but leaves the status alone. The start of the next job
    // clears it, so an old cancel cannot stop new work.
    d.cancel();
    EXPECT_EQ(d.status(), "Idle");
    EXPECT_TRUE(probe.cancelRequested());
    d.parseSource(kLoginPage);
    ASSERT_TRUE(waitIdle(d));
    EXPECT_FALSE(probe.cancelRequested());
    EXPECT_EQ(d.status(), "No videos or photos found on this page."); // a parse does not stop for it
}

TEST_F(FbEngineTest, DestructionWaitsForTheRunningJob)
{
    {
        FacebookDownloader d;
        d.parseSource(kLoginPage);
    }
    // Read without waiting: leaving the scope above must already have waited for the worker, which
    // writes this file.
    EXPECT_EQ(readFile(dataFile("last_page.html")), kLoginPage);
}

TEST_F(FbEngineTest, CancelAndDestructionEndAPageFetchWithinASecond)
{
    for (const std::string path : {"/stall", "/trickle"}) {
        for (const bool destroy : {false, true}) {
            SCOPED_TRACE(path + (destroy ? " destroyed" : " cancelled"));
            std::atomic<bool> release{false};
            TestServer srv; // one per case: no request of an earlier case is still being answered
            // No headers for a long time; or a body of one byte every 100 ms, which no idle
            // time-out ends.
            srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& r) {
                for (int i = 0; i < 250 && !release; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                r.set_content("late", "text/html");
            });
            srv.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& r) {
                r.set_chunked_content_provider("text/html", [&](size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return !release && sink.write("x", 1);
                });
            });
            srv.start();
            auto d = std::make_unique<FacebookDownloader>();
            d->fetchUrl(srv.url(path), false);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            EXPECT_TRUE(d->busy());
            const auto t0 = std::chrono::steady_clock::now();
            if (destroy) {
                d.reset();
            } else {
                d->cancel();
                while (d->busy() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_EQ(d->status(), "Cancelled.");
                EXPECT_EQ(d->logs().back(), "Page fetch cancelled.");
            }
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
            release = true;
        }
    }
}

// Runs in a child process so that the lack of threads does not reach the other tests. Failures are
// gathered as text, because a gtest check failing in the child would not be counted in the parent.
TEST_F(FbEngineTest, RefusedWorkerThreadEndsTheJob)
{
    const std::string report = inChildWithoutThreads([] {
        std::string failures;
        FacebookDownloader d;
        for (int attempt = 1; attempt <= 2; ++attempt) { // the second start is not ignored as busy
            d.parseSource(fixture("photos.html"));
            const std::vector<std::string> logs = d.logs();
            const std::string prefix = "ERROR: could not start a worker thread: ";
            if (d.busy())
                failures += "busy after a refused start; ";
            // Each refused start adds one line, so the log has 1 and then 2. The size is tested
            // first, which keeps back() from being called on an empty log, and the last part
            // demands a reason after the prefix.
            if (logs.size() != static_cast<size_t>(attempt) || logs.back().compare(0, prefix.size(), prefix) != 0 ||
                logs.back().size() == prefix.size())
                failures += "log: " + (logs.empty() ? std::string("(none)") : logs.back()) + "; ";
            if (d.status() != "Could not start a worker thread.")
                failures += "status: " + d.status() + "; ";
        }
        return failures;
    });
    // This prefix means the child could not set up the condition, which is no verdict on the
    // engine.
    if (report.compare(0, 6, "SKIP: ") == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

TEST_F(FbEngineTest, SignedInTakesBothSessionCookiesUnderTheSitesDomain)
{
    // Names just the domain; the other members of the site keep their defaults.
    FacebookDownloader d(FacebookSite{.domain = "fb.localhost"});
    FacebookDownloaderProbe probe(d);
    // Gives each cookie the same value, since the cases differ in domain and name alone.
    const auto cookie = [](const std::string& domain, const std::string& name) {
        cdp::Cookie c;
        c.domain = domain;
        c.name = name;
        c.value = "v";
        return c;
    };
    // Both c_user and xs are needed, and each must come from a matching domain, though not from
    // the same host. The names are compared exactly, so other letter case or a trailing space does
    // not count.
    const struct {
        const char* what;
        std::vector<cdp::Cookie> cookies;
        bool signedIn;
    } cases[] = {
        {"c_user only", {cookie(".fb.localhost", "c_user"), cookie(".fb.localhost", "datr")}, false},
        {"xs only", {cookie(".fb.localhost", "xs")}, false},
        {"both", {cookie(".fb.localhost", "xs"), cookie("www.fb.localhost", "c_user")}, true},
        {"both, another site", {cookie(".other.localhost", "c_user"), cookie(".other.localhost", "xs")}, false},
        {"one under another site", {cookie(".fb.localhost", "c_user"), cookie(".other.localhost", "xs")}, false},
        // A plain substring of the domain, wherever it stands.
        {"substring", {cookie("m.fb.localhost.example", "c_user"), cookie("xfb.localhost", "xs")}, true},
        {"names exact", {cookie(".fb.localhost", "C_USER"), cookie(".fb.localhost", "xs ")}, false},
        {"none", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe.loggedIn(c.cookies), c.signedIn) << c.what;
}
