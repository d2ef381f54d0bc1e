// The account engine's profile scan against a local stand-in of the site, with Debian's chromium
// hidden and Debian's yt-dlp through the tests' wrapper.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// A private home and data folder, chromium kept off the network and the wrapped yt-dlp on PATH,
// and the stand-in on 127.0.0.1, which both reach.
class TtScanTest : public ::testing::Test {
protected:
    TempDir tmp;
    PrivateUserDirs dirs{tmp.path()};
    ScopedEnv cache{"XDG_CACHE_HOME", tmp / "cache"};
    ScopedEnv path{"PATH", tmp / "bin" + ":/usr/bin:/bin"};
    ScopedEnv noProxy{"no_proxy", "localhost,127.0.0.1"};
    ScopedCwd cwd{tmp.path()};
    std::shared_ptr<TtProfileSpec> spec = std::make_shared<TtProfileSpec>();
    TestServer server;

    TtScanTest()
    {
        installQuietChromium(tmp / "bin");
        writeYtDlpWrapper(tmp / "bin/yt-dlp");
    }
    ~TtScanTest() override
    {
        // Every browser process names its profile inside `tmp`, and yt-dlp its path.
        EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(tmp.path()) == 0; }, 10));
    }

    // Steps longer than the page's append delay, so that each step sees the batch of the last one.
    TikTokSite start()
    {
        addProfileRoutes(server.server(), spec);
        server.start();
        return TikTokSite{.origin = server.url(""), .afterLoadMs = 200, .scrollStepMs = 800, .loadWaitMs = 5000};
    }

    static void finish(const TikTokAccount& account)
    {
        ASSERT_TRUE(waitUntil([&] { return !account.busy(); }, 120));
    }
};

} // namespace

TEST_F(TtScanTest, PagePostsInOrderThenYtDlpsOwn)
{
    spec->tiles = {"video/101", "photo/102", "video/103", "video/104", "photo/105", "video/106", "video/107"};
    spec->feed = {"video/103", "video/201", "photo/102", "photo/202"};
    TikTokAccount account(start());
    account.scan(" @" + spec->user + " ");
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
                                  "Scrolling @someone's profile in a hidden browser...",
                                  "Profile scroll found 7 posts.",
                                  "yt-dlp listed 2 more post(s).",
                                  "Found 9 posts (6 video, 3 photo).",
                              }));
    EXPECT_EQ(account.username(), "someone");
    EXPECT_EQ(spec->feedLoads, 1);
}
