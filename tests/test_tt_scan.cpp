// The account engine's profile scan against a local stand-in of the site, with Debian's chromium
// hidden and Debian's yt-dlp through the tests' wrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <signal.h>
#include <string>
#include <vector>

#include "Cdp.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "TikTokAccount.h"
#include "TikTokProfileSite.h"
#include "YtDlpWrapper.h"

// Posts compare and print by every field.
static bool operator==(const TtPost& a, const TtPost& b)
{
    return a.id == b.id && a.photo == b.photo && a.known == b.known;
}

static void PrintTo(const TtPost& p, std::ostream* os)
{
    *os << "{" << p.id << (p.photo ? " photo" : " video") << (p.known ? "" : " unknown") << "}";
}

namespace {

const std::string kScrolling = "Scrolling @someone's profile in a hidden browser...";

// Chromium's private home, the wrapped yt-dlp beside its chromium on PATH, and the stand-in on
// 127.0.0.1, which both reach.
class TtScanTest : public ::testing::Test {
protected:
    TempDir tmp;
    ChromiumHome home{tmp.path()};
    ScopedCwd cwd{tmp.path()};
    TestServer server;

    TtScanTest() { writeYtDlpWrapper(tmp / "bin/yt-dlp"); }
    ~TtScanTest() override
    {
        // Every browser process names its profile inside `tmp`, and yt-dlp its path.
        EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(tmp.path()) == 0; }, 10));
    }

    // A profile of the stand-in; every profile is added before start().
    std::shared_ptr<TtProfileSpec> addProfile(const std::string& user, std::vector<std::string> tiles = {},
                                              std::vector<std::string> feed = {})
    {
        auto spec = std::make_shared<TtProfileSpec>();
        spec->user = user;
        spec->tiles = std::move(tiles);
        spec->feed = std::move(feed);
        addProfileRoutes(server.server(), spec);
        return spec;
    }
    // Steps longer than the page's append delay, so that each step sees the batch of the last one.
    TikTokSite start()
    {
        server.start();
        return TikTokSite{.origin = server.url(""), .afterLoadMs = 200, .scrollStepMs = 800, .loadWaitMs = 5000};
    }

    static void finish(const TikTokAccount& account)
    {
        EXPECT_TRUE(waitUntil([&] { return !account.busy(); }, 120));
    }
    static bool waitForStatus(const TikTokAccount& account, const std::string& status)
    {
        return waitUntil([&] { return account.status() == status; }, 60);
    }
};

std::vector<std::string> numbered(const std::string& kind, int from, int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(kind + "/" + std::to_string(from + i));
    return paths;
}

} // namespace

TEST_F(TtScanTest, PagePostsInOrderThenYtDlpsOwnEachOnce)
{
    // 101 is shown again further down, as a pinned post is; the feed repeats two page posts.
    const auto spec = addProfile(
        "someone",
        {"video/101", "photo/102", "video/103", "video/104", "photo/105", "video/101", "video/106", "video/107"},
        {"video/103", "video/201", "photo/102", "photo/202"});
    TikTokAccount account(start());
    account.scan(" @someone ");
    finish(account);

    EXPECT_EQ(account.posts(), (std::vector<TtPost>{
                                   {"101", false, true},
                                   {"102", true, true},
                                   {"103", false, true},
                                   {"104", false, true},
                                   {"105", true, true},
                                   {"106", false, true},
                                   {"107", false, true},
                                   {"201", false, false},
                                   {"202", true, false},
                               }));
    EXPECT_EQ(account.status(), "Found 9 posts (6 video, 3 photo).");
    EXPECT_EQ(account.logs(), (std::vector<std::string>{
                                  kScrolling,
                                  "Profile scroll found 7 posts.",
                                  "yt-dlp listed 2 more post(s).",
                                  "Found 9 posts (6 video, 3 photo).",
                              }));
    EXPECT_EQ(account.username(), "someone");
    EXPECT_EQ(spec->pageLoads, 1);
    EXPECT_EQ(spec->feedLoads, 1);
}

// Pages that hide their posts at first still give all of them; a profile without posts anywhere
// says so.
TEST_F(TtScanTest, PageVariants)
{
    const std::vector<std::string> tiles = {"video/1", "photo/2", "video/3", "video/4", "photo/5", "video/6"};
    const auto dialog = addProfile("dialog", tiles);
    dialog->signInModal = true;
    addProfile("endless", tiles)->neverLoads = true;
    addProfile("private")->noTiles = true;
    TikTokSite site = start();
    site.loadWaitMs = 1500;
    const struct {
        const char* user;
        const char* status;
    } cases[] = {
        {"dialog", "Found 6 posts (4 video, 2 photo)."},
        {"endless", "Found 6 posts (4 video, 2 photo)."},
        {"private", "No posts found for @private (private account, or blocked)."},
    };
    for (const auto& c : cases) {
        TikTokAccount account(site);
        account.scan(c.user);
        finish(account);
        EXPECT_EQ(account.status(), c.status) << c.user;
        EXPECT_EQ(account.logs().back(), c.status) << c.user;
    }
    EXPECT_EQ(dialog->modalCloses, 1);
}

// Four steps in a row without a new post end the scroll: a site that needs four jumps to the end
// before it shows more is read whole, one that needs five is not.
TEST_F(TtScanTest, FourStaleStepsEndTheScroll)
{
    const struct {
        int scrollsPerBatch;
        size_t posts;
        int scrolls; // the steps with new posts and the stale ones
    } cases[] = {
        {4, 8, 2 + 3 + 4},
        {5, 4, 1 + 4},
    };
    std::vector<std::shared_ptr<TtProfileSpec>> specs;
    for (const auto& c : cases) {
        specs.push_back(addProfile("per" + std::to_string(c.scrollsPerBatch), numbered("video", 1, 8)));
        specs.back()->scrollsPerBatch = c.scrollsPerBatch;
    }
    const TikTokSite site = start();
    for (size_t i = 0; i < std::size(cases); ++i) {
        TikTokAccount account(site);
        account.scan(specs[i]->user);
        finish(account);
        EXPECT_EQ(account.posts().size(), cases[i].posts) << specs[i]->user;
        EXPECT_EQ(specs[i]->scrolls, cases[i].scrolls) << specs[i]->user;
    }
}

// A profile that never stops growing is scrolled 1000 steps and no more.
TEST_F(TtScanTest, AtMostAThousandSteps)
{
    const auto spec = addProfile("someone", numbered("video", 1, 3000));
    spec->batch = 2; // more than a step takes, so every step finds something new
    spec->appendDelayMs = 0;
    spec->keepTiles = 8; // a page that keeps only its latest tiles costs each step the same
    TikTokSite site = start();
    site.scrollStepMs = 0;
    TikTokAccount account(site);
    account.scan("someone");
    finish(account);
    EXPECT_EQ(spec->scrolls, 1000);
    const size_t found = account.posts().size();
    EXPECT_GT(found, 1000u);
    EXPECT_LT(found, 3000u);
}

// One scan keeps at most its cap of posts, whichever source reaches it, and says so once; a scroll
// that reached it asks yt-dlp nothing more.
TEST_F(TtScanTest, AScanKeepsAtMostItsCap)
{
    const struct {
        int tiles;
        int feed;
        size_t cap;
        int feedLoads;
    } cases[] = {
        {40, 5, 10, 0},
        {3, 10, 6, 1},
    };
    std::vector<std::shared_ptr<TtProfileSpec>> specs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        specs.push_back(addProfile("capped" + std::to_string(i), numbered("video", 1, cases[i].tiles),
                                   numbered("video", 500, cases[i].feed)));
        specs.back()->appendDelayMs = 0;
    }
    TikTokSite site = start();
    site.scrollStepMs = 100;
    for (size_t i = 0; i < std::size(cases); ++i) {
        site.maxScanPosts = cases[i].cap;
        TikTokAccount account(site);
        account.scan(specs[i]->user);
        finish(account);
        const std::vector<TtPost> posts = account.posts();
        ASSERT_EQ(posts.size(), cases[i].cap) << specs[i]->user;
        EXPECT_EQ(posts.front().id, "1");
        const std::vector<std::string> logs = account.logs();
        const std::string capLine =
            "Stopped the scan at " + std::to_string(cases[i].cap) + " posts, the most one scan keeps.";
        EXPECT_EQ(std::count(logs.begin(), logs.end(), capLine), 1) << specs[i]->user;
        EXPECT_EQ(specs[i]->feedLoads, cases[i].feedLoads) << specs[i]->user;
    }
}

// While the scroll runs: another scan is ignored, an empty name only sets the status, and a
// cancel ends the scroll at once and publishes what was found, without asking yt-dlp.
TEST_F(TtScanTest, DuringTheScroll)
{
    const auto spec = addProfile("someone", numbered("video", 1, 8), {"video/900"});
    spec->scrollsPerBatch = 1000;
    TikTokSite site = start();
    site.scrollStepMs = 3000;
    TikTokAccount account(site);
    account.scan("someone");
    ASSERT_TRUE(waitForStatus(account, "Scrolling profile... 4 posts"));
    // The status comes just before the first jump to the end; the cancel is meant for the wait after it.
    ASSERT_TRUE(waitUntil([&] { return spec->scrolls == 1; }, 30)) << "no jump to the end";

    account.scan("other");
    EXPECT_EQ(account.username(), "someone");
    EXPECT_EQ(account.status(), "Scrolling profile... 4 posts");
    account.scan("@@");
    EXPECT_EQ(account.status(), "Enter a TikTok username, @name or profile URL.");
    EXPECT_TRUE(account.busy());

    account.cancel();
    finish(account);
    EXPECT_EQ(account.posts(), (std::vector<TtPost>{{"1"}, {"2"}, {"3"}, {"4"}}));
    EXPECT_EQ(account.status(), "Scan cancelled.");
    EXPECT_EQ(account.logs(),
              (std::vector<std::string>{kScrolling, "Profile scroll found 4 posts.", "Scan cancelled."}));
    EXPECT_EQ(spec->scrolls, 1);
    EXPECT_EQ(spec->feedLoads, 0);
    EXPECT_EQ(spec->pageLoads, 1);
}

TEST_F(TtScanTest, EmptyNameStartsNothing)
{
    for (const char* input : {"", " \t ", "@@someone", "..", "https://www.TikTok.com/@someone"}) {
        TikTokAccount account;
        account.scan(input);
        EXPECT_FALSE(account.busy()) << input;
        EXPECT_EQ(account.status(), "Enter a TikTok username, @name or profile URL.") << input;
        EXPECT_TRUE(account.logs().empty()) << input;
        EXPECT_EQ(account.username(), "") << input;
    }
}

// Without a browser yt-dlp's listing is all there is: every kind is a guess from the address.
TEST_F(TtScanTest, NoBrowserGivesTheListingOnly)
{
    const auto spec = addProfile("someone", {"video/1"}, {"video/7", "photo/8", "video/7"});
    std::filesystem::create_directories(tmp / "only");
    ASSERT_TRUE(writeYtDlpWrapper(tmp / "only/yt-dlp"));
    ScopedEnv onlyYtDlp("PATH", tmp / "only");
    ASSERT_EQ(cdp::Browser::findBrowser(), "") << "a browser outside PATH is installed here";
    TikTokAccount account(start());
    account.scan("someone");
    finish(account);
    EXPECT_EQ(account.posts(), (std::vector<TtPost>{{"7", false, false}, {"8", true, false}}));
    EXPECT_EQ(account.logs(), (std::vector<std::string>{
                                  "No Chrome, Edge, Brave or Chromium found: using yt-dlp's listing only (photo "
                                  "posts may be missed).",
                                  "yt-dlp listed 2 more post(s).",
                                  "Found 2 posts (1 video, 1 photo).",
                              }));
    EXPECT_EQ(spec->pageLoads, 0);
}

// A browser that cannot start or cannot open the profile gives one line, and yt-dlp still lists.
TEST_F(TtScanTest, BrowserFailureGivesOneLine)
{
    const auto spec = addProfile("someone", {"video/1"}, {"video/7", "photo/8"});
    const TikTokSite site = start();
    std::filesystem::create_directories(tmp / "broken");
    ASSERT_TRUE(writeFile(tmp / "broken/chromium", "#!/bin/sh\nexit 1\n", 0755));
    const struct {
        const char* name;
        bool brokenBrowser;
        bool emptyAnswer;
        const char* line;
    } cases[] = {
        {"launch", true, false, "Browser: The browser exited immediately"},
        {"navigation", false, true, "Browser: Page.navigate: net::ERR_ABORTED"},
    };
    for (const auto& c : cases) {
        ScopedEnv withBroken("PATH", (c.brokenBrowser ? tmp / "broken:" : "") + tmp / "bin:/usr/bin:/bin");
        spec->emptyAnswer = c.emptyAnswer;
        TikTokAccount account(site);
        account.scan("someone");
        finish(account);
        EXPECT_EQ(account.logs(), (std::vector<std::string>{
                                      kScrolling,
                                      c.line,
                                      "yt-dlp listed 2 more post(s).",
                                      "Found 2 posts (1 video, 1 photo).",
                                  }))
            << c.name;
    }
}

// A browser killed while the page loads or in the middle of the scroll ends the browser's part
// with what the page gave, yt-dlp still lists, and nothing of the browser is left (checked by the
// fixture). The waits are long enough that waiting through them on a dead browser fails.
TEST_F(TtScanTest, KilledBrowserEndsItsPart)
{
    const auto spec = addProfile("someone", numbered("video", 1, 8), {"video/900"});
    spec->scrollsPerBatch = 1000;
    TikTokSite site = start();
    site.loadWaitMs = 60000;
    site.scrollStepMs = 6000; // the four stale steps take 24 s
    const struct {
        const char* when;
        bool neverLoads;
        std::vector<TtPost> posts;
    } cases[] = {
        {"during the load", true, {{"900", false, false}}},
        {"during the scroll", false, {{"1"}, {"2"}, {"3"}, {"4"}, {"900", false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        spec->neverLoads = c.neverLoads;
        const int readsBefore = spec->endlessReads;
        TikTokAccount account(site);
        account.scan("someone");
        // The page asks for its image once it is shown, well after the navigation has answered.
        ASSERT_TRUE(c.neverLoads ? waitUntil([&] { return spec->endlessReads > readsBefore; }, 60)
                                 : waitForStatus(account, "Scrolling profile... 4 posts"));
        const int pid = childProcessMentioning("tt_profile");
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        EXPECT_TRUE(waitUntil([&] { return !account.busy(); }, 15)) << "the scan waited on a dead browser";
        finish(account);
        EXPECT_EQ(account.posts(), c.posts);
        const std::string n = std::to_string(c.posts.size());
        EXPECT_EQ(account.logs(), (std::vector<std::string>{
                                      kScrolling,
                                      "Profile scroll found " + std::to_string(c.posts.size() - 1) + " posts.",
                                      "yt-dlp listed 1 more post(s).",
                                      "Found " + n + " posts (" + n + " video, 0 photo).",
                                  }));
    }
}

// The engine destroyed during the scroll waits for its job, which closes the browser and asks
// yt-dlp nothing.
TEST_F(TtScanTest, DestroyedDuringTheScroll)
{
    const auto spec = addProfile("someone", numbered("photo", 1, 8), {"video/900"});
    spec->scrollsPerBatch = 1000;
    TikTokSite site = start();
    site.scrollStepMs = 3000;
    auto account = std::make_unique<TikTokAccount>(site);
    account->scan("someone");
    ASSERT_TRUE(waitForStatus(*account, "Scrolling profile... 4 posts"));
    account.reset();
    // Killed processes may take a moment to leave; none of the profile's may stay.
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(tmp / "data") == 0; }, 5));
    EXPECT_EQ(spec->feedLoads, 0);
}
