// The "Facebook" tab drawn headless over the real engine: ticks, heading, list, badges, busy
// state, the output folder field and the page source from a picked file.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "FacebookDownloaderProbe.h"
#include "FacebookTab.h"
#include "GlContext.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "Theme.h"
#include "UiHarness.h"

namespace {

class FbTabTest : public ::testing::Test {
protected:
    TempDir tmp;
    PrivateUserDirs dirs{tmp.path()};
    FacebookTab tab;
    UiHarness ui;
    FacebookDownloaderProbe probe{tab.engine()};

    void SetUp() override
    {
        ASSERT_TRUE(makeGlContextCurrent()) << "no OpenGL 3.3 context on DISPLAY";
        ui.setDrawInWindow([this] { tab.render(ui.io()); });
        SetupStyle();
        ui.frame();
    }

    bool idle()
    {
        return waitUntil([&] { return !tab.engine().busy(); }, 10);
    }

    void parse(const std::string& html)
    {
        tab.engine().parseSource(html);
        ASSERT_TRUE(idle());
        ui.frame();
    }

    // Clicks the combo's box, not its label beside it.
    bool openCombo(const std::string& label)
    {
        const auto item = ui.findItem(label);
        if (!item || !ui.clickAt(ImVec2(item->min.x + 10, (item->min.y + item->max.y) / 2)))
            return false;
        ui.frame();
        return true;
    }

    float listHeight()
    {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).find("FbVideoList") != std::string::npos && w->WasActive)
                return w->Size.y;
        return -1;
    }
};

std::string fixture(const std::string& name)
{
    return readFile(std::string(VEXARO_SOURCE_DIR) + "/tests/fixtures/facebook/" + name);
}

FbVideo video(std::string thumb, std::string audio = "", bool muxed = false, bool photo = false)
{
    FbVideo v;
    v.id = "1";
    v.sdUrl = v.hdUrl = "http://127.0.0.1:9/v.mp4";
    v.thumbUrl = std::move(thumb);
    v.audioUrl = std::move(audio);
    v.muxed = muxed;
    v.photo = photo;
    return v;
}

} // namespace

TEST_F(FbTabTest, EmptyStateHasNothingToDownload)
{
    EXPECT_TRUE(ui.hasText("Nothing yet. Fetch a URL or parse a page source."));
    EXPECT_TRUE(ui.hasText("Download 0 Selected"));
    EXPECT_EQ(listHeight(), -1);
    ASSERT_TRUE(ui.click("Download 0 Selected"));
    EXPECT_FALSE(tab.engine().busy());
    EXPECT_EQ(tab.loginStatus(), "Idle");
}

TEST_F(FbTabTest, EveryPublishedListStartsTicked)
{
    parse(fixture("dash_video.html"));
    ASSERT_EQ(tab.engine().videos().size(), 4u) << tab.loginStatus();
    EXPECT_TRUE(ui.hasText("Download 4 Selected"));
    ASSERT_TRUE(ui.click("None"));
    EXPECT_TRUE(ui.hasText("Download 0 Selected"));
    ASSERT_TRUE(ui.click("All"));
    EXPECT_TRUE(ui.hasText("Download 4 Selected"));
    ASSERT_TRUE(ui.click("None"));

    parse(fixture("dash_video.html")); // the same items again
    EXPECT_TRUE(ui.hasText("Download 4 Selected"));

    ASSERT_TRUE(ui.click("None"));
    probe.publish({video(""), video(""), video(""), video(""), video(""), video("")});
    ui.frame();
    EXPECT_TRUE(ui.hasText("Download 6 Selected"));

    parse("<html></html>"); // an empty list is published too
    EXPECT_TRUE(ui.hasText("Nothing yet. Fetch a URL or parse a page source."));
    probe.publish({video("")});
    ui.frame();
    EXPECT_TRUE(ui.hasText("Download 1 Selected"));
}

TEST_F(FbTabTest, HeadingWithAndWithoutTitle)
{
    parse(fixture("dash_video.html"));
    EXPECT_TRUE(ui.hasText("4 item(s) found  -  " + tab.engine().title()));
    probe.publish({video(""), video("")}); // published lists without a title
    parse("<html></html>");
    probe.publish({video(""), video("")});
    ui.frame();
    EXPECT_TRUE(ui.hasText("2 item(s) found")) << tab.engine().title();
}

TEST_F(FbTabTest, ListHeightFollowsTheItemCountUpToItsCap)
{
    const struct {
        size_t items;
        float height;
    } cases[] = {{1, 136}, {2, 232}, {3, 328}, {4, 330}, {10, 330}};
    for (const auto& c : cases) {
        probe.publish(std::vector<FbVideo>(c.items, video("")));
        ui.frames(2);
        EXPECT_FLOAT_EQ(listHeight(), c.height) << c.items;
    }
}

TEST_F(FbTabTest, PreviewPlaceholdersAndBadges)
{
    FbVideo cover = video("http://127.0.0.1:9/t.jpg");
    cover.thumbIsCover = true;
    probe.publish({cover, video("http://127.0.0.1:9/u.jpg", "", true), video("", "", false, true)});
    ui.frames(2);
    EXPECT_TRUE(ui.hasText("no preview"));
    EXPECT_TRUE(ui.hasText("loading..."));
    EXPECT_TRUE(ui.hasText("Video 1"));
    EXPECT_TRUE(ui.hasText("Photo 3"));
    EXPECT_TRUE(ui.hasText("(preview is the highlight cover)"));
    EXPECT_TRUE(ui.hasText("[no audio]"));
    EXPECT_TRUE(ui.hasText("[video+audio]"));
    EXPECT_TRUE(ui.hasText("[image]"));

    probe.publish({video("", "http://127.0.0.1:9/a.m4a"), video("", "", true)});
    ui.frames(2);
    int mixed = 0;
    for (const UiText& t : ui.texts())
        mixed += t.text == "[video+audio]";
    EXPECT_EQ(mixed, 2); // the one with an audio track and the muxed one
    EXPECT_FALSE(ui.hasText("[no audio]"));
}

TEST_F(FbTabTest, AFailedPreviewShowsNoPreview)
{
    TestServer server;
    server.server().Get("/gone.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.start();
    const std::string gone = server.url("/gone.png");
    probe.publish({video(gone)});
    ASSERT_TRUE(waitUntil(
        [&] {
            ui.frame();
            return tab.previews().state(gone) == ThumbLoader::Entry::State::Failed;
        },
        10));
    ui.frame();
    EXPECT_TRUE(ui.hasText("no preview"));
    EXPECT_FALSE(ui.hasText("loading..."));
}

// A long list draws only the rows in view and asks only for their previews; a new list lets go of
// the old one's.
TEST_F(FbTabTest, OnlyRowsInViewAreDrawnAndAskForPreviews)
{
    constexpr int kItems = 1000;
    const auto thumb = [](int i) { return "http://127.0.0.1:9/t" + std::to_string(i) + ".png"; };
    std::vector<FbVideo> items;
    for (int i = 0; i < kItems; ++i)
        items.push_back(video(thumb(i)));
    probe.publish(items);
    ui.frames(2);
    const auto asked = [&] {
        std::vector<int> out;
        for (int i = 0; i < kItems; ++i)
            if (tab.previews().state(thumb(i)))
                out.push_back(i);
        return out;
    };
    const auto rowsDrawn = [&] {
        int n = 0;
        for (const UiText& t : ui.texts())
            n += t.text.starts_with("Video ");
        return n;
    };
    EXPECT_GE(asked().size(), 1u);
    EXPECT_LE(asked().size(), 6u);
    EXPECT_LE(rowsDrawn(), 6);
    EXPECT_TRUE(ui.hasText("Video 1"));

    const auto first = ui.findText("Video 1");
    ASSERT_TRUE(first);
    ui.scroll(first->min, -100000.0f);
    ui.frames(2);
    EXPECT_TRUE(ui.hasText("Video 1000"));
    EXPECT_LE(rowsDrawn(), 6);
    EXPECT_TRUE(tab.previews().state(thumb(kItems - 1)));
    EXPECT_LE(asked().size(), 12u);

    probe.publish({video(thumb(kItems))});
    ui.frames(2);
    EXPECT_TRUE(asked().empty());
    EXPECT_TRUE(tab.previews().state(thumb(kItems)));
}

TEST_F(FbTabTest, WhileBusyTheSourceButtonsAreOffAndCancelShows)
{
    ASSERT_TRUE(ui.typeInto("##fburl", "https://www.facebook.com/reel/1"));
    ASSERT_TRUE(probe.beginJob("Working"));
    ui.frame();
    EXPECT_TRUE(ui.hasText("Cancel"));
    EXPECT_FALSE(ui.hasText("Download 0 Selected"));
    ASSERT_TRUE(ui.click("Fetch Videos"));
    ASSERT_TRUE(ui.click("Parse Clipboard Source"));
    EXPECT_EQ(tab.loginStatus(), "Working");
    const auto load = ui.findItem("Load Source File...");
    ASSERT_TRUE(load);
    ui.hover(ImVec2((load->min.x + load->max.x) / 2, (load->min.y + load->max.y) / 2));
    ui.frames(3);
    EXPECT_FALSE(ui.hasTextContaining("Works without signing in."));
    ASSERT_TRUE(ui.click("Cancel"));
    EXPECT_TRUE(probe.cancelRequested());
    probe.endJob();
    ui.hover(ImVec2((load->min.x + load->max.x) / 2, (load->min.y + load->max.y) / 2));
    ui.frames(3);
    EXPECT_TRUE(ui.hasTextContaining("Works without signing in."));
}

TEST_F(FbTabTest, ALongConfiguredFolderIsCutInTheFieldOnly)
{
    const std::string longDir = "/" + std::string(600, 'f');
    tab.loadConfig(longDir);
    ui.frame();
    EXPECT_EQ(tab.outputDir(), longDir);
    tab.loadConfig("");
    EXPECT_EQ(tab.outputDir(), longDir);
    ASSERT_TRUE(ui.click("##fbout"));
    ui.pressKey(ImGuiKey_End);
    ui.pressKey(ImGuiKey_Backspace);
    EXPECT_EQ(tab.outputDir(), longDir.substr(0, 510));
}

TEST_F(FbTabTest, LoadedEmptyFileStartsAParseAndBrowseSetsTheFolder)
{
    TempDir bin;
    const std::string source = tmp / "empty page.txt";
    ASSERT_TRUE(writeFile(source, ""));
    ASSERT_TRUE(writeFile(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' '" + source + "'\n", 0755));
    ScopedEnv path("PATH", bin.path());
    ASSERT_TRUE(ui.click("Load Source File..."));
    ASSERT_TRUE(idle());
    const auto logs = tab.engine().logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front(), "Parsing page source (0 bytes)");

    ASSERT_TRUE(writeFile(bin / "zenity", "#!/bin/sh\nprintf '%s\\n' '" + tmp.path() + "'\n", 0755));
    ASSERT_TRUE(ui.click("Browse##fbout"));
    EXPECT_EQ(tab.outputDir(), tmp.path());
    ASSERT_TRUE(writeFile(bin / "zenity", "#!/bin/sh\nexit 1\n", 0755));
    ASSERT_TRUE(ui.click("Browse##fbout"));
    EXPECT_EQ(tab.outputDir(), tmp.path());
}

TEST_F(FbTabTest, QualityAndModeReachTheDownload)
{
    TestServer server;
    for (const char* name : {"/sd.mp4", "/hd.mp4", "/a.m4a"})
        server.server().Get(name, [name](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("body of ") + name, "application/octet-stream");
        });
    server.start();
    FbVideo v = video("");
    v.sdUrl = server.url("/sd.mp4");
    v.hdUrl = server.url("/hd.mp4");
    v.audioUrl = server.url("/a.m4a");
    probe.publish({v});
    const std::string out = tmp / "out";
    tab.loadConfig(out);
    ui.frames(2);

    const struct {
        const char *quality, *mode, *file, *body;
    } cases[] = {
        {"SD", "Video only", "fb_1_sd.mp4", "body of /sd.mp4"},
        {"HD", "Audio only", "fb_1_hd.m4a", "body of /a.m4a"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(openCombo("Quality"));
        ASSERT_TRUE(ui.click(c.quality));
        ASSERT_TRUE(openCombo("Mode"));
        ASSERT_TRUE(ui.click(c.mode));
        ASSERT_TRUE(ui.click("Download 1 Selected"));
        ASSERT_TRUE(idle());
        EXPECT_EQ(readFile(out + "/" + c.file), c.body) << c.mode << ": " << tab.loginStatus();
    }
}
