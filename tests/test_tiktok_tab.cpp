// The "TikTok" tab drawn headless over the real downloader: the address helpers, the pause before
// a preview, the proposed and typed file names, the setup box, and a whole download with Debian's
// yt-dlp against a local stand-in for the site.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <glad/gl.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "AppFrame.h"
#include "Downloader.h"
#include "GlContext.h"
#include "ReleaseSite.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "Thumb.h"
#include "TikTokTab.h"
#include "UiHarness.h"
#include "VideoSite.h"
#include "YtDlpWrapper.h"
#include "platform/Paths.h"

namespace {

using State = Downloader::VideoInfo::State;

TEST(TikTokAddressTest, VideoIdFromUrl)
{
    const struct {
        std::string url, id;
    } cases[] = {
        {"https://www.tiktok.com/@alice/video/7234567890123456789", "7234567890123456789"},
        {"https://www.tiktok.com/@alice/photo/7345?lang=en", "7345"},
        {"https://www.tiktok.com/@alice/video/123abc", "123"},
        {"https://x.example/video/12/video/34", "12"},
        {"https://x.example/video/abc/photo/42", "42"}, // the first one followed by a digit
        {"https://x.example/video/", ""},
        {"https://x.example/videos/12", ""},
        {"https://x.example/VIDEO/12", ""},
        {"https://vm.tiktok.com/ZMabc123/", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoIdFromUrl(c.url), c.id) << c.url;
}

TEST(TikTokAddressTest, StripTikTokURL)
{
    const struct {
        std::string url, stripped;
    } cases[] = {
        {"https://www.tiktok.com/@alice/video/123?is_from_webapp=1&sender_device=pc",
         "https://www.tiktok.com/@alice/video/123"},
        {"http://tiktok.com/@a/video/1?x", "http://tiktok.com/@a/video/1"},
        {"https://vm.tiktok.com/ZMabc/?k=1", "https://vm.tiktok.com/ZMabc/"},
        {"https://vt.tiktok.com/ZSx?y", "https://vt.tiktok.com/ZSx"},
        {"https://www.tiktok.com/@a/video/1#top?x", "https://www.tiktok.com/@a/video/1#top"},
        {"https://www.tiktok.com/@alice/video/123", "https://www.tiktok.com/@alice/video/123"},
        // Unchanged: nothing but a query after the slash, capitals, other labels and sites, and a
        // site address that does not stand at the start.
        {"https://www.tiktok.com/?lang=en", "https://www.tiktok.com/?lang=en"},
        {"HTTPS://WWW.TIKTOK.COM/@A/VIDEO/1?X", "HTTPS://WWW.TIKTOK.COM/@A/VIDEO/1?X"},
        {"https://m.tiktok.com/@a/video/1?x", "https://m.tiktok.com/@a/video/1?x"},
        {"https://www.tiktok.company/x?y", "https://www.tiktok.company/x?y"},
        {"https://www.tiktokXcom/x?y", "https://www.tiktokXcom/x?y"},
        {"https://www.example.com/watch?v=1", "https://www.example.com/watch?v=1"},
        {" https://www.tiktok.com/@a/video/1?x", " https://www.tiktok.com/@a/video/1?x"},
        {"https://x.example/?u=https://www.tiktok.com/@a/video/1?x",
         "https://x.example/?u=https://www.tiktok.com/@a/video/1?x"},
        {"", ""},
        // As long as the address field holds.
        {"https://www.tiktok.com/@a/video/1" + std::string(980, 'x') + "?q=1",
         "https://www.tiktok.com/@a/video/1" + std::string(980, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripTikTokURL(c.url), c.stripped) << c.url;
}

// The tab in the harness, in a fresh home and working folder.
// PATH holds only the test's own programs, so there is no yt-dlp unless a test adds one.
class TikTokTabTest : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv home{"HOME", tmp / "home"};
    ScopedEnv xdgConfig{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv xdgData{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv path{"PATH", tmp / "bin"};
    ScopedCwd cwd{tmp.path()};
    std::optional<ScopedEnv> systemPath;
    UiHarness ui{940, 900};
    ReleaseSite release; // where "Setup Core Locally" fetches from
    Downloader downloader{release.downloaderSettings()};
    std::string lastDownloadedFile;
    TikTokTab tab; // as a new run of the program starts with

    void SetUp() override
    {
        ASSERT_TRUE(platform::makeDirs(tmp / "bin", 0755));
        ui.setDrawInWindow([this] { tab.render(downloader, lastDownloadedFile); });
    }

    // Debian's yt-dlp through the tests' wrapper, found first in the working folder; each run
    // but the look at its help text adds its arguments as one line to "runs".
    void useRealYtDlp()
    {
        ASSERT_TRUE(writeYtDlpWrapper(tmp / "wrapped-yt-dlp"));
        ASSERT_TRUE(writeFile(tmp / "yt-dlp",
                              "#!/bin/sh\n[ \"$1\" = --help ] || printf '%s\\n' \"$*\" >> '" + tmp / "runs" +
                                  "'\nexec '" + tmp / "wrapped-yt-dlp" + "' \"$@\"\n",
                              0755));
        systemPath.emplace("PATH", tmp / "bin:/usr/bin:/bin");
    }
    size_t runs()
    {
        const std::string text = readFile(tmp / "runs");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // A stand-in for xdg-open that records what it was asked to open.
    void recordOpens()
    {
        ASSERT_TRUE(
            writeFile(tmp / "bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + tmp / "opened" + "'\n", 0755));
    }
    std::string opened()
    {
        waitUntil([&] { return fileExists(tmp / "opened"); }, 10);
        return readFile(tmp / "opened");
    }

    // Frames until the downloader's lookup of yt-dlp, which runs on a worker, has answered.
    void framesUntilLookedUp()
    {
        std::string path;
        ASSERT_TRUE(framesUntil([&] { return downloader.peekYtDlpPath(path); }));
        ui.frame();
    }

    // A click on nothing, which ends the editing of a field.
    void clickAway() { ui.clickAt(ImVec2(930, 890)); }

    // Frames of `dt` until `done` holds, for at most `seconds` of real time.
    bool framesUntil(const std::function<bool()>& done, int seconds = 30, float dt = 0.1f)
    {
        return waitUntil(
            [&] {
                ui.frame(dt);
                return done();
            },
            seconds);
    }
};

TEST_F(TikTokTabTest, AddressFieldDropsTheQuery)
{
    // The lookup's answer may add the set-up box above the fields, which moves them.
    framesUntilLookedUp();
    ASSERT_TRUE(
        ui.typeInto("##url", "https://www.tiktok.com/@alice/video/7234567890123456789?is_from_webapp=1&lang=en"));
    EXPECT_STREQ(tab.urlField(), "https://www.tiktok.com/@alice/video/7234567890123456789");
    // Leaving the field does not bring back the text it still shows while it is being edited.
    clickAway();
    ui.frames(3);
    EXPECT_STREQ(tab.urlField(), "https://www.tiktok.com/@alice/video/7234567890123456789");

    ASSERT_TRUE(ui.typeInto("##url", "https://www.example.com/watch?v=1"));
    clickAway();
    EXPECT_STREQ(tab.urlField(), "https://www.example.com/watch?v=1");
}

TEST_F(TikTokTabTest, TypedNameSurvivesUntilTheAddressChanges)
{
    // The lookup's answer may add the set-up box above the fields, which moves them.
    framesUntilLookedUp();
    ASSERT_TRUE(ui.typeInto("##url", "https://www.tiktok.com/@alice/video/111"));
    ui.frame();
    EXPECT_STREQ(tab.filenameField(), "111");

    ASSERT_TRUE(ui.typeInto("##filename", "my clip"));
    clickAway();
    ui.frames(30, 0.1f);
    EXPECT_STREQ(tab.filenameField(), "my clip");

    // Emptied by hand, the field takes the proposal again.
    ASSERT_TRUE(ui.typeInto("##filename", ""));
    clickAway();
    EXPECT_STREQ(tab.filenameField(), "111");

    ASSERT_TRUE(ui.typeInto("##filename", "mine"));
    ASSERT_TRUE(ui.typeInto("##url", "https://www.tiktok.com/@alice/photo/222"));
    ui.frame();
    EXPECT_STREQ(tab.filenameField(), "222");

    // An address without an id and no preview proposes nothing, which empties the field.
    ASSERT_TRUE(ui.typeInto("##url", "https://vm.tiktok.com/ZMabc/"));
    ui.frame();
    EXPECT_STREQ(tab.filenameField(), "");
}

TEST_F(TikTokTabTest, PreviewAfterAPauseOncePerAddress)
{
    useRealYtDlp();
    TestServer site; // answers every page with 404, so every preview fails
    site.start();
    framesUntilLookedUp();

    // Not fetched while the address keeps changing, nor within 0.8 s of the last change.
    ASSERT_TRUE(ui.typeInto("##url", site.url("/@alice/video/1")));
    ui.frames(5, 0.1f);
    ASSERT_TRUE(ui.typeInto("##url", site.url("/@alice/video/2")));
    ui.frames(7, 0.1f);
    EXPECT_EQ(downloader.getInfo().state, State::None);
    EXPECT_FALSE(ui.hasText("Loading preview..."));
    ui.frames(2, 0.1f);
    EXPECT_EQ(downloader.getInfo().state, State::Loading);
    EXPECT_EQ(downloader.getInfo().url, site.url("/@alice/video/2"));
    EXPECT_TRUE(ui.hasText("Loading preview..."));

    // A failed preview shows no card and is not tried again while the address stays.
    ASSERT_TRUE(framesUntil([&] { return downloader.getInfo().state == State::Failed; }));
    ui.frames(20, 0.1f);
    EXPECT_FALSE(ui.hasText("Loading preview..."));
    EXPECT_EQ(runs(), 1u);
    EXPECT_NE(readFile(tmp / "runs").find("/@alice/video/2\n"), std::string::npos);
    EXPECT_STREQ(tab.filenameField(), "2");

    // A text that does not begin with "http" is never fetched.
    ASSERT_TRUE(ui.typeInto("##url", "www.tiktok.com/@alice/video/3"));
    ui.frames(30, 0.1f);
    EXPECT_EQ(downloader.getInfo().state, State::None);
    EXPECT_EQ(runs(), 1u);
}

TEST_F(TikTokTabTest, ShortLinkProposesThePreviewsId)
{
    useRealYtDlp();
    const std::string clip = makeClip(tmp / "clip.mp4");
    ASSERT_FALSE(clip.empty());
    TestServer site;
    site.server().Get("/t/ZT8abc", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(videoObjectPage("\"A short link\"", site.url("/no-thumb.jpg"), site.url("/clip.mp4")),
                      "text/html");
    });
    site.server().Get("/clip.mp4",
                      [&](const httplib::Request&, httplib::Response& r) { r.set_content(clip, "video/mp4"); });
    site.start();
    framesUntilLookedUp();
    ASSERT_TRUE(ui.typeInto("##url", site.url("/t/ZT8abc")));
    ui.frames(10, 0.1f);
    EXPECT_EQ(downloader.getInfo().state, State::Loading);
    EXPECT_STREQ(tab.filenameField(), "");
    ASSERT_TRUE(framesUntil([&] { return downloader.getInfo().state == State::Ready; }));
    ui.frame();
    EXPECT_EQ(downloader.getInfo().id, "ZT8abc");
    EXPECT_STREQ(tab.filenameField(), "ZT8abc");
}

// An id that a page chose is proposed only when it is a plain name; otherwise the download takes
// the time-based name, in the download folder.
TEST_F(TikTokTabTest, PageChosenIdIsProposedOnlyWhenPlain)
{
    // Previews print the id held in "id"; downloads write "video" at the name given to -o.
    ASSERT_TRUE(writeFile(tmp / "yt-dlp",
                          "#!/bin/sh\n" + ytDlpHelpAnswer() +
                              "if [ \"$3\" = -v ]; then printf video > \"$5\"; exit 0; fi\n"
                              "printf 'http://127.0.0.1:1/x.jpg\\nTitle\\n%s\\n' \"$(/bin/cat '" +
                              tmp / "id" + "')\"\n",
                          0755));
    const struct {
        std::string id;
        bool proposed;
    } cases[] = {
        {"../../.config/autostart/x.mp4.desktop", false},
        {"/etc/x", false},
        {"a b", false},
        {"x.y", false},
        {"\xc3\xbc", false},
        {"Ab-9_z", true},
    };
    ui.frame();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(writeFile(tmp / "id", c.id));
        ASSERT_TRUE(ui.typeInto("##url", "https://vm.tiktok.com/ZM" + std::to_string(++n) + "/"));
        ASSERT_TRUE(framesUntil([&] { return downloader.getInfo().state == State::Ready; }));
        ui.frame();
        ASSERT_EQ(downloader.getInfo().id, c.id);
        EXPECT_STREQ(tab.filenameField(), c.proposed ? c.id.c_str() : "");
    }

    ASSERT_TRUE(writeFile(tmp / "id", "../../.config/autostart/x.mp4.desktop"));
    ASSERT_TRUE(ui.typeInto("##url", "https://vm.tiktok.com/ZMlast/"));
    ASSERT_TRUE(framesUntil([&] { return downloader.getInfo().state == State::Ready; }));
    ui.frame();
    ASSERT_TRUE(ui.click("Download Video"));
    const std::string prefix = downloader.getDownloadDir() + "/tiktok_";
    EXPECT_EQ(lastDownloadedFile.compare(0, prefix.size(), prefix), 0) << lastDownloadedFile;
    ASSERT_TRUE(framesUntil([&] { return !downloader.isDownloading(); }));
    EXPECT_EQ(downloader.getLogs().back(), "Process finished successfully (code 0).");
    EXPECT_EQ(readFile(lastDownloadedFile), "video");
    EXPECT_EQ(listDir(downloader.getDownloadDir()).size(), 1u);
    EXPECT_FALSE(fileExists(tmp / "home/.config"));
}

// A typed name is one name in the download folder: a path is refused and nothing runs.
TEST_F(TikTokTabTest, TypedPathsAreRefused)
{
    useRealYtDlp();
    const std::string slash = "ERROR: the file name contains a slash; not run.";
    const std::string dots = "ERROR: the file name is \".\" or \"..\"; not run.";
    const struct {
        std::string typed, line;
    } cases[] = {
        {"../../x", slash}, {tmp / "abs", slash}, {"sub/dir/x", slash}, {".", dots}, {"..", dots},
    };
    framesUntilLookedUp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(ui.typeInto("##filename", c.typed));
        ASSERT_TRUE(ui.click("Download Video"));
        ui.frame();
        EXPECT_EQ(lastDownloadedFile, "");
        EXPECT_FALSE(downloader.isDownloading());
        EXPECT_EQ(downloader.getLogs(), (std::vector<std::string>{"Using yt-dlp path: ./yt-dlp", c.line}));
        EXPECT_TRUE(ui.hasText("Download Video"));
    }
    EXPECT_EQ(runs(), 0u);
    EXPECT_EQ(listDir(downloader.getDownloadDir()), std::vector<std::string>{});
}

// Debian 12's own yt-dlp cannot run the program's command lines: the tab offers to fetch a
// current copy, and the header says why.
TEST_F(TikTokTabTest, DebiansYtDlpShowsTheSetupBox)
{
    systemPath.emplace("PATH", "/usr/bin:/bin");
    const std::string why =
        "yt-dlp at /usr/bin/yt-dlp is too old for this program: use Setup Core Locally to fetch a current copy.";
    ProgramState state;
    state.showLoading = false;
    ui.setDraw([&] { RenderRoot(ui.io(), state, downloader); });
    downloader.updateYtDlp();
    ASSERT_TRUE(waitUntil([&] { return !downloader.isUpdating(); }));
    ui.frame();
    EXPECT_TRUE(ui.hasText("Core dependencies missing."));
    EXPECT_TRUE(ui.findItem("Setup Core Locally"));
    EXPECT_TRUE(ui.hasText("yt-dlp is too old: use Setup Core Locally"));
    EXPECT_EQ(downloader.getLogs(), std::vector<std::string>{why});
    // Nothing can start, so there is no file to offer.
    ASSERT_TRUE(ui.click("Download Video"));
    EXPECT_EQ(state.lastDownloadedFile, "");
    EXPECT_EQ(downloader.getLogs(), (std::vector<std::string>{why, why}));
}

// A title of exactly 120 bytes is shown whole; a longer one as 117 bytes and "...", less the bytes
// of a character that the cut would split.
struct TitleCase {
    const char* name;
    std::string title, shown;
};

std::vector<TitleCase> titleCases()
{
    const std::string a116(116, 'a');
    const std::string nihon = "\xe6\x97\xa5\xe6\x9c\xac"; // two characters of three bytes
    const std::string eAcute = "\xc3\xa9";
    const std::string exact = "100% %s %d " + std::string(109, 'b');
    return {
        {"Exactly120", exact, exact},
        {"Over120", exact + "c", exact.substr(0, 117) + "..."},
        {"CutInsideACharacter", a116 + nihon + "x", a116 + "..."},
        {"CutAfterACharacter", a116.substr(1) + eAcute + nihon, a116.substr(1) + eAcute + "..."},
    };
}

void PrintTo(const TitleCase& c, std::ostream* os)
{
    *os << c.name;
}

// One case per run of yt-dlp, so that the cases run side by side.
class TikTokTitleTest : public TikTokTabTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TikTokTitleTest, LongTitlesAreCutAtACharacterBoundary)
{
    const TitleCase& c = GetParam();
    ASSERT_EQ(titleCases()[0].title.size(), 120u);
    useRealYtDlp();
    const std::string clip = makeClip(tmp / "clip.mp4");
    ASSERT_FALSE(clip.empty());
    TestServer site;
    // yt-dlp looks at the video itself too; no preview image is served.
    site.server().Get("/@alice/video/1", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(videoObjectPage(nlohmann::json(c.title).dump(), site.url("/no-thumb.jpg"), site.url("/clip.mp4")),
                      "text/html; charset=utf-8");
    });
    site.server().Get("/clip.mp4",
                      [&](const httplib::Request&, httplib::Response& r) { r.set_content(clip, "video/mp4"); });
    site.start();
    ui.frame();
    ASSERT_TRUE(ui.typeInto("##url", site.url("/@alice/video/1")));
    ASSERT_TRUE(framesUntil([&] { return downloader.getInfo().state == State::Ready; }));
    ASSERT_EQ(downloader.getInfo().title, c.title);
    ui.frame();
    EXPECT_TRUE(ui.hasText(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Titles, TikTokTitleTest, ::testing::ValuesIn(titleCases()),
                         [](const ::testing::TestParamInfo<TitleCase>& info) { return std::string(info.param.name); });

// The picture drawn with `tex`: its size on screen, or nothing when it was not drawn.
std::optional<ImVec2> drawnImageSize(unsigned int tex)
{
    const ImDrawData* d = ImGui::GetDrawData();
    for (int i = 0; d && i < d->CmdListsCount; ++i) {
        const ImDrawList* list = d->CmdLists[i];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.TextureId != reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex)) || cmd.ElemCount == 0)
                continue;
            ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f);
            for (unsigned k = 0; k < cmd.ElemCount; ++k) {
                const ImVec2 p = list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + k]].pos;
                lo = ImVec2(std::min(lo.x, p.x), std::min(lo.y, p.y));
                hi = ImVec2(std::max(hi.x, p.x), std::max(hi.y, p.y));
            }
            return ImVec2(hi.x - lo.x, hi.y - lo.y);
        }
    }
    return std::nullopt;
}

TEST_F(TikTokTabTest, PreviewDownloadAndOpen)
{
    ASSERT_TRUE(makeGlContextCurrent()) << "no OpenGL 3.3 context on DISPLAY";
    useRealYtDlp();
    recordOpens();
    const std::string clip = makeClip(tmp / "clip.mp4");
    ASSERT_FALSE(clip.empty());
    shellOutput("/usr/bin/ffmpeg -loglevel error -f lavfi -i color=c=red:s=30x40 -frames:v 1 '" + tmp / "thumb.png" +
                "'");
    const std::string thumb = readFile(tmp / "thumb.png");
    ASSERT_FALSE(thumb.empty());
    const std::string title = "Gr\xc3\xbc\xc3\x9f"
                              "e aus 100% %s";
    std::string referer;
    TestServer site;
    site.server().Get(R"(/@alice/video/(\d+))", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(videoObjectPage(nlohmann::json(title).dump(), site.url("/thumb.png"), site.url("/clip.mp4")),
                      "text/html; charset=utf-8");
    });
    site.server().Get("/clip.mp4",
                      [&](const httplib::Request&, httplib::Response& r) { r.set_content(clip, "video/mp4"); });
    site.server().Get("/thumb.png", [&](const httplib::Request& req, httplib::Response& r) {
        referer = req.get_header_value("Referer");
        r.set_content(thumb, "image/png");
    });
    site.start();

    framesUntilLookedUp();
    ASSERT_TRUE(ui.typeInto("##url", site.url("/@alice/video/7234567890123456789")));
    EXPECT_STREQ(tab.filenameField(), "7234567890123456789");
    ASSERT_TRUE(framesUntil([&] { return downloader.getInfo().state == State::Ready; }));
    EXPECT_TRUE(ui.hasText(title));

    // The preview image, as tall as the card allows and in the picture's proportions.
    const std::string thumbUrl = site.url("/thumb.png");
    ASSERT_TRUE(framesUntil([&] { return tab.previews().state(thumbUrl) == ThumbLoader::Entry::State::Uploaded; }));
    EXPECT_EQ(referer, "https://www.tiktok.com/");
    unsigned int tex = 0;
    int w = 0, h = 0;
    ASSERT_TRUE(tab.previews().get(thumbUrl, tex, w, h));
    ui.frame();
    const std::optional<ImVec2> size = drawnImageSize(tex);
    ASSERT_TRUE(size);
    const float imageH = 180.0f - 2.0f * ImGui::GetStyle().WindowPadding.y - 4.0f;
    EXPECT_NEAR(size->y, imageH, 0.01f);
    EXPECT_NEAR(size->x, imageH * 30.0f / 40.0f, 0.01f);

    ASSERT_TRUE(ui.hasText("Download Video"));
    EXPECT_FALSE(ui.hasText("Open Last Video"));
    ASSERT_TRUE(ui.click("Download Video"));
    ui.frame();
    const std::string saved = downloader.getDownloadDir() + "/7234567890123456789.mp4";
    EXPECT_EQ(lastDownloadedFile, saved);
    EXPECT_TRUE(ui.hasText("Processing..."));
    ASSERT_TRUE(framesUntil([&] { return !downloader.isDownloading(); }, 60));
    ASSERT_FALSE(downloader.getLogs().empty());
    EXPECT_EQ(downloader.getLogs().back(), "Process finished successfully (code 0).");
    EXPECT_EQ(readFile(saved), clip);

    ui.frame();
    EXPECT_TRUE(ui.hasText("Download Next"));
    EXPECT_FALSE(ui.hasText("Download Video"));
    ASSERT_TRUE(ui.click("Open Last Video"));
    EXPECT_EQ(opened(), saved);

    // A new address empties the card at once and lets go of the old preview and its texture.
    ASSERT_TRUE(ui.typeInto("##url", site.url("/@alice/video/42")));
    EXPECT_FALSE(ui.hasText(title));
    EXPECT_EQ(downloader.getInfo().state, State::None);
    EXPECT_STREQ(tab.filenameField(), "42");
    EXPECT_EQ(tab.previews().state(thumbUrl), std::nullopt);
    EXPECT_FALSE(glIsTexture(tex));
    EXPECT_EQ(tab.previews().keptBytes(), 0);
}

TEST_F(TikTokTabTest, EmptyNameSavesUnderTheTime)
{
    useRealYtDlp();
    const std::string clip = makeClip(tmp / "clip.mp4");
    ASSERT_FALSE(clip.empty());
    TestServer site;
    site.server().Get("/clip.mp4",
                      [&](const httplib::Request&, httplib::Response& r) { r.set_content(clip, "video/mp4"); });
    site.start();

    ui.frame();
    ASSERT_TRUE(ui.typeInto("##url", site.url("/clip.mp4")));
    ASSERT_STREQ(tab.filenameField(), "");
    const auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const long long t0 = seconds();
    ASSERT_TRUE(ui.click("Download Video"));
    const long long t1 = seconds();
    const std::string prefix = downloader.getDownloadDir() + "/tiktok_";
    ASSERT_EQ(lastDownloadedFile.compare(0, prefix.size(), prefix), 0) << lastDownloadedFile;
    ASSERT_EQ(lastDownloadedFile.substr(lastDownloadedFile.size() - 4), ".mp4");
    const long long t = std::stoll(lastDownloadedFile.substr(prefix.size()));
    EXPECT_GE(t, t0);
    EXPECT_LE(t, t1);
    ASSERT_TRUE(framesUntil([&] { return !downloader.isDownloading(); }, 60));
    EXPECT_EQ(readFile(lastDownloadedFile), clip);
    ui.frame();
    EXPECT_TRUE(ui.hasText("Open Last Video"));
}

// yt-dlp merges VP9 and Opus into "<scratch>.webm": the tab then offers and opens that file.
TEST_F(TikTokTabTest, OpenLastVideoOpensTheFileYtDlpMade)
{
    recordOpens();
    ASSERT_TRUE(writeFile(tmp / "yt-dlp", "#!/bin/sh\n" + ytDlpHelpAnswer() + "printf merged > \"$5.webm\"\n", 0755));
    framesUntilLookedUp(); // its answer may move the buttons
    ASSERT_TRUE(ui.typeInto("##url", "https://www.tiktok.com/@alice/video/77"));
    ASSERT_TRUE(framesUntil([&] { return ui.hasText("Download Video"); }));
    ASSERT_TRUE(ui.click("Download Video"));
    ASSERT_TRUE(framesUntil([&] { return !downloader.isDownloading(); }));
    const std::string saved = downloader.getDownloadDir() + "/77.webm";
    EXPECT_EQ(readFile(saved), "merged");
    ui.frame();
    EXPECT_EQ(lastDownloadedFile, saved);
    ASSERT_TRUE(ui.click("Open Last Video"));
    EXPECT_EQ(opened(), saved);
}

// The lookup asks each copy for its help text. While a copy has not answered, frames go on: no
// setup box yet, previews and a pressed download wait on workers, and the answer then shows.
TEST_F(TikTokTabTest, FramesNeverWaitForTheLookup)
{
    const std::string gate = tmp / "gate";
    ASSERT_TRUE(writeFile(tmp / "yt-dlp",
                          "#!/bin/sh\nwhile [ ! -e '" + gate + "' ]; do /bin/sleep 0.01; done\nexit 2\n", 0755));
    // Frames that waited for the copy would wait until this opens the gate.
    std::atomic<bool> framesDone{false}, forced{false};
    std::thread watchdog([&] {
        if (!waitUntil([&] { return framesDone.load(); }, 20)) {
            forced = true;
            writeFile(gate, "");
        }
    });
    ui.frame();
    ASSERT_TRUE(ui.typeInto("##url", "https://www.tiktok.com/@alice/video/9"));
    ui.frames(12, 0.1f); // past the pause before a preview
    EXPECT_FALSE(ui.hasText("Core dependencies missing."));
    ASSERT_TRUE(ui.click("Download Video"));
    ui.frames(3, 0.1f);
    framesDone = true;
    watchdog.join();
    EXPECT_FALSE(forced);
    EXPECT_EQ(downloader.getInfo().state, State::None);

    ASSERT_TRUE(writeFile(gate, ""));
    const std::string why =
        "yt-dlp at ./yt-dlp is too old for this program: use Setup Core Locally to fetch a current copy.";
    ASSERT_TRUE(framesUntil([&] { return ui.hasText("Core dependencies missing."); }));
    ASSERT_TRUE(framesUntil([&] { return !downloader.isDownloading(); }));
    EXPECT_EQ(downloader.getLogs().back(), why);
    EXPECT_FALSE(fileExists(lastDownloadedFile));
}

TEST_F(TikTokTabTest, RefusedDownloadKeepsDownloadVideo)
{
    useRealYtDlp();
    framesUntilLookedUp();
    ASSERT_TRUE(ui.typeInto("##filename", "say \"hi\""));
    ASSERT_TRUE(ui.click("Download Video"));
    EXPECT_EQ(lastDownloadedFile, "");
    ui.frame();
    EXPECT_TRUE(ui.hasText("Download Video"));
    EXPECT_EQ(downloader.getLogs().back(), "ERROR: the save path contains a double quote or a line break; not run.");
    ASSERT_TRUE(ui.click("Activity Logs"));
    ui.frame();
    EXPECT_TRUE(ui.hasText("Saving to: " + downloader.getDownloadDir() + "/say \"hi\".mp4"));
    EXPECT_EQ(runs(), 0u);
}

// "Setup Core Locally" fetches yt-dlp from a local release site that holds the file back until the
// test lets it go.
TEST_F(TikTokTabTest, SetupBoxFetchesYtDlp)
{
    const std::string digest = release.assetDigest();

    const struct {
        const char* name;
        std::string sums;
        bool installed;
    } cases[] = {
        {"a file that fails its check", std::string(64, '0') + "  yt-dlp_linux\n", false},
        {"a checked file", digest + "  yt-dlp_linux\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        release.sums = c.sums;
        release.holdAsset = true;
        framesUntilLookedUp();
        EXPECT_TRUE(ui.hasText("Core dependencies missing."));
        ASSERT_TRUE(ui.click("Setup Core Locally"));
        ui.frame();
        EXPECT_TRUE(ui.hasText("Downloading yt-dlp..."));
        EXPECT_TRUE(ui.hasText("Processing..."));
        EXPECT_FALSE(ui.findItem("Setup Core Locally"));
        release.holdAsset = false;
        // The box goes once the fetch has reported its success from its worker.
        ASSERT_TRUE(framesUntil(
            [&] { return !downloader.isDownloading() && ui.hasText("Core dependencies missing.") != c.installed; }));
        EXPECT_EQ(ui.findItem("Setup Core Locally").has_value(), !c.installed);
        EXPECT_TRUE(ui.hasText("Download Video"));
    }
    EXPECT_EQ(downloader.getYtDlpPath(), "./yt-dlp");
}

// The frame hands the tab the file it shares with the "Media Player" tab.
TEST_F(TikTokTabTest, MainTabsShareTheLastOpenedFile)
{
    recordOpens();
    ProgramState state;
    state.showLoading = false;
    ui.setDraw([&] { RenderRoot(ui.io(), state, downloader); });
    framesUntilLookedUp();
    ASSERT_TRUE(ui.hasText("Video URL:"));
    EXPECT_FALSE(ui.hasText("Open Last Video"));
    ASSERT_TRUE(ui.typeInto("##url", "https://www.tiktok.com/@alice/video/5?lang=en"));
    EXPECT_STREQ(state.tiktok.urlField(), "https://www.tiktok.com/@alice/video/5");
    EXPECT_STREQ(state.tiktok.filenameField(), "5");

    // As if the "Media Player" tab had opened this file.
    writeFile(tmp / "from the library.mp4", "x");
    state.lastDownloadedFile = tmp / "from the library.mp4";
    ui.frame();
    ASSERT_TRUE(ui.click("Open Last Video"));
    EXPECT_EQ(opened(), tmp / "from the library.mp4");
}

} // namespace

// Each program's "TikTok" tab asks its own downloader whether yt-dlp is there: a second program in
// the same process, whose yt-dlp is found, shows no set-up box.
TEST_F(TikTokTabTest, EachProgramAsksItsOwnDownloader)
{
    ProgramState first;
    first.showLoading = false;
    ui.setDraw([&] { RenderRoot(ui.io(), first, downloader); });
    framesUntilLookedUp();
    ASSERT_TRUE(ui.hasText("Core dependencies missing."));

    useRealYtDlp();
    Downloader withYtDlp{release.downloaderSettings()};
    ProgramState second;
    second.showLoading = false;
    ui.setDraw([&] { RenderRoot(ui.io(), second, withYtDlp); });
    std::string found;
    ASSERT_TRUE(framesUntil([&] { return withYtDlp.peekYtDlpPath(found); }));
    ui.frame();
    EXPECT_EQ(found, "./yt-dlp");
    EXPECT_TRUE(ui.hasText("Video URL:"));
    EXPECT_FALSE(ui.hasText("Core dependencies missing."));
}
