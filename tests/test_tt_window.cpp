// The "TikTok Account" tab end to end in the program's window under the X server, over local
// stand-ins of the site's profile and post pages: an account typed, scanned in the hidden browser
// and through yt-dlp, and downloaded into the account's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "ProgramLayout.h"
#include "ProgramWindow.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "TikTokAccountTab.h"
#include "TikTokPostSite.h"
#include "TikTokProfileSite.h"
#include "VideoSite.h"
#include "YtDlpWrapper.h"
#include "platform/Paths.h"

namespace {

using namespace std::chrono_literals;

// The program's layout with its "TikTok Account" tab over a profile of its own that yt-dlp alone
// lists, so that the tab shows a result as the program's does.
class AccountLayout {
public:
    explicit AccountLayout(const std::string& origin) : tab(TikTokSite{.origin = origin})
    {
        layout.openTab("TikTok Account");
    }

    bool scan(const std::string& user, const std::string& ytDlpDir)
    {
        ScopedEnv onlyYtDlp("PATH", ytDlpDir);
        tab.engine().scan(user);
        const bool ended = waitUntil([&] { return !tab.engine().busy(); }, 60);
        layout.ui().frames(2);
        return ended && !tab.engine().posts().empty();
    }

    ImVec2 centreOf(const std::string& label) const { return layout.centreOf(label); }

private:
    TempDir home;
    PrivateUserDirs dirs{home.path()};
    TikTokAccountTab tab;
    ProgramLayout layout{nullptr, &tab};
};

TEST(TikTokAccountWindowTest, TypedAccountIsScannedAndSaved)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    TempDir tmp;
    TestServer server;
    auto profile = std::make_shared<TtProfileSpec>();
    profile->tiles = {"video/101", "photo/202"};
    profile->feed = {"video/101", "video/303"};
    addProfileRoutes(server.server(), profile);
    auto layoutProfile = std::make_shared<TtProfileSpec>();
    layoutProfile->user = "layout";
    layoutProfile->feed = {"video/1"};
    addProfileRoutes(server.server(), layoutProfile);
    auto posts = std::make_shared<TtPostSpec>();
    posts->clip = makeClip(tmp / "clip.mp4");
    ASSERT_FALSE(posts->clip.empty()) << "ffmpeg failed";
    posts->videos = {"101", "303"};
    posts->photos["202"] = TtPhotoPost{};
    addPostRoutes(server.server(), posts);
    server.start();

    // The hidden browser and yt-dlp come from PATH; the update check at start gets an answer of
    // its own, so nothing tries to reach the internet.
    ASSERT_TRUE(installQuietChromium(tmp / "bin"));
    ASSERT_TRUE(writeYtDlpWrapper(tmp / "bin/yt-dlp-wrapped"));
    ASSERT_TRUE(writeFile(tmp / "bin/yt-dlp",
                          "#!/bin/sh\ncase \"$1\" in --update-to) echo 'yt-dlp is up to date'; exit 0 ;; esac\nexec '" +
                              tmp / "bin/yt-dlp-wrapped" + "' \"$@\"\n",
                          0755));
    std::filesystem::create_directories(tmp / "only");
    ASSERT_TRUE(writeYtDlpWrapper(tmp / "only/yt-dlp"));

    // Set up before: the main view comes right after the splash.
    ASSERT_TRUE(platform::makeDirs(tmp / "home/.local/share/Vexaro", 0700));
    ASSERT_TRUE(writeFile(tmp / "home/.local/share/Vexaro/config.txt", "setupDone=1\n"));
    AccountLayout layout(server.url(""));
    ProgramWindow program(VEXARO_ON_STAND_INS, tmp.path(),
                          {"PATH=" + tmp / "bin" + ":/usr/bin:/bin", "no_proxy=localhost,127.0.0.1"}, false,
                          {server.url("")});
    ASSERT_FALSE(program.waitForWindow().empty()) << "no window named Vexaro appeared";

    // The splash takes a moment, longer on a busy machine: the presses are made again until the
    // scan is seen at the server.
    const ImVec2 tabItem = layout.centreOf("TikTok Account");
    const ImVec2 field = layout.centreOf("##ttuser");
    ASSERT_TRUE(program.actUntil(
        [&] {
            program.click(tabItem.x, tabItem.y);
            program.click(field.x, field.y);
            program.typeOver("@someone", true);
        },
        [&] { return profile->pageLoads > 0; }))
        << "no scan reached the profile page";
    ASSERT_TRUE(waitUntil([&] { return profile->feedLoads > 0; }, 60)) << "no yt-dlp listing after the page";

    // The button is there once the listing has ended; a press before that meets the busy row.
    ASSERT_TRUE(layout.scan("layout", tmp / "only"));
    const ImVec2 download = layout.centreOf("Download All 1 Posts###ttdownload");
    const std::string dir = tmp / "home/Videos/ttdownloads/someone";
    ASSERT_TRUE(program.clickUntil(download.x, download.y, [&] {
        return posts->hits("video/101") > 0 || posts->hits("photo/202") > 0;
    })) << "the download did not start";
    EXPECT_TRUE(waitUntil(
        [&] {
            return fileExists(dir + "/101.mp4") && fileExists(dir + "/303.mp4") &&
                   fileExists(dir + "/photos/202/202_1.jpeg") && fileExists(dir + "/photos/202/202_2.jpeg");
        },
        120))
        << "saved: " << shellOutput("cd '" + dir + "' && find . | sort");
    EXPECT_EQ(readFile(dir + "/photos/202/202_2.jpeg"), photoImage("202", 2));
    EXPECT_EQ(readFile(dir + "/101.mp4"), posts->clip);

    program.sendClose();
    EXPECT_EQ(program.waitExit(30s), 0);
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(tmp.path()) == 0; }, 10))
        << "a browser or yt-dlp of the program outlived it";
}

} // namespace
