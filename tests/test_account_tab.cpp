// The "TikTok Account" tab drawn headless over the real engine, scanning a local profile stand-in
// through yt-dlp's listing: the result line, the limit and its button, the busy row, the folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestServer.h"
#include "TestUtil.h"
#include "TikTokAccountTab.h"
#include "TikTokProfileSite.h"
#include "UiHarness.h"
#include "YtDlpWrapper.h"

namespace {

// yt-dlp's listing is the only source (no browser on PATH), so a scan takes a moment; a stand-in
// xdg-open notes what it is asked to open.
class AccountTabTest : public ::testing::Test {
protected:
    TempDir tmp;
    PrivateUserDirs dirs{tmp.path()};
    ScopedEnv path{"PATH", tmp / "bin"};
    ScopedEnv noProxy{"no_proxy", "localhost,127.0.0.1"};
    ScopedCwd cwd{tmp.path()};
    std::string root = tmp / "tt root";
    TestServer server;
    std::shared_ptr<TtProfileSpec> someone = std::make_shared<TtProfileSpec>();
    std::shared_ptr<TtProfileSpec> other = std::make_shared<TtProfileSpec>();
    std::optional<TikTokAccountTab> tab;
    UiHarness ui;

    void SetUp() override
    {
        std::filesystem::create_directories(tmp / "bin");
        ASSERT_TRUE(writeYtDlpWrapper(tmp / "bin/yt-dlp"));
        ASSERT_TRUE(writeFile(tmp / "bin/xdg-open", "#!/bin/sh\necho \"$1\" >> '" + tmp / "opened" + "'\n", 0755));
        someone->user = "someone";
        someone->feed = {"video/1", "photo/2", "video/3"};
        other->user = "other";
        addProfileRoutes(server.server(), someone);
        addProfileRoutes(server.server(), other);
        server.start();
        tab.emplace(TikTokSite{.origin = server.url("")});
        ui.setDrawInWindow([this] { tab->render(ui.io(), root); });
        ui.frame();
    }
    void TearDown() override
    {
        tab.reset(); // waits for its job
        EXPECT_EQ(liveProcessesMentioning(tmp.path()), 0);
    }

    void scan(const std::string& name)
    {
        ASSERT_TRUE(ui.typeInto("##ttuser", name));
        ASSERT_TRUE(ui.click("Scan Profile"));
        ASSERT_TRUE(waitUntil([&] { return !tab->engine().busy(); }, 60));
        ui.frame();
    }
    std::vector<std::string> opened() { return splitLines(readFile(tmp / "opened")); }
};

} // namespace

TEST_F(AccountTabTest, BeforeAndAfterAScan)
{
    EXPECT_TRUE(ui.hasText("No account scanned yet."));
    EXPECT_TRUE(ui.hasText("Download All 0 Posts"));
    EXPECT_FALSE(ui.hasTextContaining("Saves to: "));
    ASSERT_TRUE(ui.click("Scan Profile")); // disabled with an empty field
    EXPECT_FALSE(tab->engine().busy());
    ASSERT_TRUE(ui.click("Download All 0 Posts###ttdownload")); // disabled without posts
    EXPECT_FALSE(tab->engine().busy());
    ASSERT_TRUE(ui.click("Open Folder"));
    ASSERT_TRUE(waitUntil([&] { return opened().size() == 1; }, 10));
    EXPECT_EQ(opened(), (std::vector<std::string>{root}));

    scan("@someone");
    EXPECT_TRUE(ui.hasText("@someone: 3 posts (2 video, 1 photo)"));
    EXPECT_TRUE(ui.hasText("Saves to: " + root + "/someone"));
    EXPECT_TRUE(ui.hasText("Download All 3 Posts"));
    EXPECT_TRUE(ui.hasText("Found 3 posts (2 video, 1 photo)."));
    ASSERT_TRUE(ui.click("Open Folder"));
    ASSERT_TRUE(waitUntil([&] { return opened().size() == 2; }, 10));
    EXPECT_EQ(opened().back(), root + "/someone");

    // A scan that finds nothing leaves an empty list.
    scan("nobody");
    EXPECT_TRUE(ui.hasText("No account scanned yet."));
    EXPECT_TRUE(ui.hasText("No posts found for @nobody (private account, or blocked)."));
}

TEST_F(AccountTabTest, TheLimitNamesTheButton)
{
    scan("someone");
    const struct {
        const char* press;
        int times;
        const char* label;
    } steps[] = {
        {"+", 1, "Download 1 Posts"},
        {"+", 4, "Download 3 Posts"},     // 5 of 3
        {"-", 6, "Download All 3 Posts"}, // below 0 is 0 at once
    };
    for (const auto& s : steps) {
        for (int i = 0; i < s.times; ++i)
            ASSERT_TRUE(ui.click(s.press));
        ui.frame();
        EXPECT_TRUE(ui.hasText(s.label)) << s.label;
    }
    ASSERT_TRUE(ui.click("+")); // from 0, not from below it
    ui.frame();
    EXPECT_TRUE(ui.hasText("Download 1 Posts"));
}

// While a scan runs, the busy row replaces the buttons, the result line already names the new
// account over the old list, and Enter in the field starts nothing.
TEST_F(AccountTabTest, BusyRowDuringAScan)
{
    scan("someone");
    // A yt-dlp that lists only once the gate file exists.
    ASSERT_TRUE(writeFile(tmp / "bin/yt-dlp",
                          "#!/bin/sh\n" + ytDlpHelpAnswer() + "while [ ! -e '" + tmp / "gate" +
                              "' ]; do /bin/sleep 0.05; done\necho " + server.url("/@other/video/9") + "\n",
                          0755));
    ASSERT_TRUE(ui.typeInto("##ttuser", "other"));
    ui.pressKey(ImGuiKey_Enter);
    ASSERT_TRUE(tab->engine().busy());
    ui.frame();
    EXPECT_TRUE(ui.hasText("@other: 3 posts (2 video, 1 photo)"));
    EXPECT_TRUE(ui.hasText("Saves to: " + root + "/other"));
    EXPECT_TRUE(ui.hasText("0%"));
    EXPECT_FALSE(ui.hasTextContaining("Download "));
    EXPECT_FALSE(ui.hasText("Open Folder"));
    ui.pressKey(ImGuiKey_Enter); // ignored while busy
    ASSERT_TRUE(ui.click("Cancel"));
    ASSERT_TRUE(writeFile(tmp / "gate", ""));
    ASSERT_TRUE(waitUntil([&] { return !tab->engine().busy(); }, 60));
    ui.frame();
    EXPECT_TRUE(ui.hasText("Scan cancelled."));
    EXPECT_TRUE(ui.hasText("Open Folder"));
    EXPECT_EQ(tab->engine().logs().size(), 2u); // one scan's lines: no second scan started
}

TEST_F(AccountTabTest, BlankFieldAsksForAName)
{
    ASSERT_TRUE(ui.typeInto("##ttuser", "   "));
    ASSERT_TRUE(ui.click("Scan Profile"));
    ui.frame();
    EXPECT_FALSE(tab->engine().busy());
    EXPECT_TRUE(ui.hasText("Enter a TikTok username, @name or profile URL."));
}
