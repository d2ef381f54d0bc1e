// The Windows program's "TikTok" tab and media library under wine in the X server named by DISPLAY,
// in a prefix of its own booted fresh, with the stand-in yt-dlp.exe beside it answering from a
// site of the test's own. Where to look and click is found by drawing the same screens headless.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "GlContext.h"
#include "Library.h"
#include "ProgramLayout.h"
#include "ProgramWindow.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "WinePrefix.h"
#include "YtDlpWrapper.h"

namespace {

using namespace std::chrono_literals;

const std::string kTitle = "Gr\xc3\xbc\xc3\x9f"
                           "e aus T\xc5\x8dky\xc5\x8d \xe6\x9d\xb1\xe4\xba\xac";
const std::string kVideoId = "7234567890123456789";
// Typed in lowercase: xdotool delivers an uppercase non-ASCII letter lowercased.
const std::string kSaveAs = "caf\xc3\xa9_\xe6\x9d\xb1\xe4\xba\xac";
constexpr const char* kPink = "224,40,120";
constexpr const char* kBlue = "32,64,224";

// A PNG made by ImageMagick from its arguments (sizes and colours); "" when it failed.
std::string picture(const std::string& path, const std::string& args)
{
    shellOutput("/usr/bin/convert " + args + " 'png24:" + path + "'");
    return readFile(path);
}

// Bytes of every value, as a video's are.
std::string videoBytes(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    return bytes;
}

// Where the "TikTok" tab's widgets are once a preview of `kTitle` is shown, and the button that
// follows a finished download.
struct TabScreen {
    Point url, saveAs, download, openLast;
    WindowRect card; // where the preview's image starts and how tall it is, at its own width 0
    float titleWidth = 0, spacing = 0;
};

TabScreen tabScreen()
{
    TabScreen s;
    TempDir work;
    // yt-dlp in the working folder: previews print the title with a preview image that never
    // loads, so the title stands where the image starts; downloads write a byte.
    if (!writeFile(work / "yt-dlp",
                   "#!/bin/sh\n" + ytDlpHelpAnswer() +
                       "case \"$1\" in --update-to) echo 'yt-dlp is up to date'; exit 0 ;; esac\n"
                       "[ \"$3\" = -v ] && { printf x > \"$5\"; exit 0; }\n"
                       "printf '%s\\n' http://127.0.0.1:1/none.png " +
                       shellWord(kTitle) + " " + kVideoId + "\n",
                   0755)) {
        ADD_FAILURE() << "no yt-dlp for the headless layout";
        return s;
    }
    ScopedCwd cwd(work.path());
    ProgramLayout layout(nullptr, nullptr);
    UiHarness& ui = layout.ui();
    layout.openTab("TikTok");
    ui.typeInto("##url", "https://www.tiktok.com/@someone/video/" + kVideoId);
    const auto frameUntil = [&](const std::function<bool()>& done) {
        return waitUntil(
            [&] {
                ui.frame(0.1f);
                return done();
            },
            30);
    };
    if (!frameUntil([&] { return ui.hasText(kTitle); })) {
        ADD_FAILURE() << "no preview drawn headless";
        return s;
    }
    const auto title = ui.findText(kTitle);
    const float imageH = 180.0f - 2.0f * ImGui::GetStyle().WindowPadding.y - 4.0f;
    s.card = {static_cast<int>(title->min.x), static_cast<int>(title->min.y), 0, static_cast<int>(imageH)};
    s.titleWidth = title->max.x - title->min.x;
    s.spacing = ImGui::GetStyle().ItemSpacing.x;
    const ImVec2 url = layout.centreOf("##url"), saveAs = layout.centreOf("##filename"),
                 download = layout.centreOf("Download Video");
    s.url = {static_cast<int>(url.x), static_cast<int>(url.y)};
    s.saveAs = {static_cast<int>(saveAs.x), static_cast<int>(saveAs.y)};
    s.download = {static_cast<int>(download.x), static_cast<int>(download.y)};
    ui.click("Download Video");
    if (!frameUntil([&] { return ui.hasText("Open Last Video"); })) {
        ADD_FAILURE() << "no finished download headless";
        return s;
    }
    const ImVec2 open = layout.centreOf("Open Last Video");
    s.openLast = {static_cast<int>(open.x), static_cast<int>(open.y)};
    return s;
}

// The test's site as the stand-in yt-dlp.exe sees it: a video post's information, its preview
// image and its video.
struct PostSite {
    TestServer server;
    std::string thumb, clip = videoBytes(5000);
    std::atomic<int> lookups{0}, clipLoads{0};

    explicit PostSite(const std::string& thumbPng) : thumb(thumbPng)
    {
        server.server().Get(R"(/@someone/video/(\d+))", [this](const httplib::Request& req, httplib::Response& r) {
            ++lookups;
            const nlohmann::json info = {{"id", req.matches[1].str()},
                                         {"title", kTitle},
                                         {"thumbnail", server.url("/thumb.png")},
                                         {"url", server.url("/clip.mp4")}};
            r.set_content(info.dump(), "application/json");
        });
        server.server().Get(
            "/thumb.png", [this](const httplib::Request&, httplib::Response& r) { r.set_content(thumb, "image/png"); });
        server.server().Get("/clip.mp4", [this](const httplib::Request&, httplib::Response& r) {
            ++clipLoads;
            r.set_content(clip, "video/mp4");
        });
        server.start();
    }
};

} // namespace

TEST(WineTikTokTest, PreviewDownloadUnderATypedNameAndOpenLastVideo)
{
    TempDir tmp;
    const std::string thumb = picture(tmp / "thumb.png", "-size 30x40 xc:'rgb(224,40,120)'");
    ASSERT_FALSE(thumb.empty()) << "ImageMagick made no picture";
    PostSite site(thumb);
    const TabScreen at = tabScreen();
    WinePrefix prefix(tmp.path());
    ASSERT_EQ(prepareProgram(prefix, tmp / "app", true), "");
    // .mp4 files open in a program that writes down what it was started with (wine reads the
    // types of the whole prefix only, none of the user's own).
    ASSERT_TRUE(copyFromWindowsBuild("record_args.exe", tmp / "app/record_args.exe"));
    const std::string classes = "HKCR\\";
    ASSERT_EQ(prefix.run({"reg", "add", classes + ".mp4", "/ve", "/d", "Vexaro.TestVideo", "/f"}), 0);
    ASSERT_EQ(prefix.run({"reg", "add", classes + "Vexaro.TestVideo\\shell\\open\\command", "/ve", "/d",
                          "\"" + windowsPath(tmp / "app/record_args.exe") + "\" \"%1\"", "/f"}),
              0);
    const std::string record = tmp / "opened.txt";

    WineProgramWindow program(prefix, tmp / "app/vexaro.exe",
                              {"VEXARO_STAND_IN_SITE=" + site.server.url(""),
                               "VEXARO_RECORD_FILE=" + windowsPath(record), "no_proxy=localhost,127.0.0.1"});
    ASSERT_FALSE(program.waitForWindow().empty()) << "no window named Vexaro appeared";
    const std::string shot = tmp / "shot.png";

    // The splash takes a moment: the address is typed again until its lookup reaches the site.
    ASSERT_TRUE(program.actUntil(
        [&] {
            program.click(at.url.x, at.url.y);
            program.typeOver("https://www.tiktok.com/@someone/video/" + kVideoId, false);
        },
        [&] { return site.lookups > 0; }))
        << "no preview lookup reached the site";
    // The image is as tall as the card allows, in the picture's proportions, the title beside it.
    const int imageW = at.card.h * 30 / 40;
    EXPECT_TRUE(waitUntil(
        [&] { return program.pixelNow(at.card.x + imageW / 2, at.card.y + at.card.h / 2, shot) == kPink; }, 60))
        << "no preview image at " << at.card.x << "," << at.card.y << "; the pixel there is "
        << program.pixelNow(at.card.x + imageW / 2, at.card.y + at.card.h / 2, shot);
    EXPECT_EQ(program.pixelNow(at.card.x + 2, at.card.y + at.card.h - 3, shot), kPink) << "the image is cut short";
    const int titleX = at.card.x + imageW + static_cast<int>(at.spacing) + 2;
    EXPECT_GT(program.coloursNow(titleX, at.card.y, static_cast<int>(at.titleWidth / 3), 14, shot), 1)
        << "no title beside the preview image";

    program.click(at.saveAs.x, at.saveAs.y);
    program.typeOver(kSaveAs, false);
    ASSERT_TRUE(program.clickUntil(at.download.x, at.download.y, [&] { return site.clipLoads > 0; }))
        << "\"Download Video\" started no download";
    const std::string saved = prefix.videos() + "/ttdownloads/" + kSaveAs + ".mp4";
    EXPECT_TRUE(waitUntil([&] { return readFile(saved) == site.clip; }, 60))
        << "saved: " << shellOutput("ls -la " + shellWord(prefix.videos() + "/ttdownloads"));

    // "Open Last Video" hands the saved file to the shell, which starts the program of its type.
    EXPECT_TRUE(program.clickUntil(at.openLast.x, at.openLast.y, [&] { return fileExists(record); }))
        << "\"Open Last Video\" opened nothing";
    EXPECT_EQ(readFile(record), "C:\\users\\" + prefix.userName() + "\\Videos\\ttdownloads\\" + kSaveAs + ".mp4\n");

    program.sendClose();
    EXPECT_EQ(program.waitExit(30s), 0);
}

namespace {

// Where the "Media Player" tab shows two files of `dir`, the newer one chosen: their rows and
// sizes, its preview box, and the delete buttons.
struct LibraryScreen {
    WindowRect newer, newerSize, older, olderSize, box;
    Point tab, newerRow, remove, yes;
};

WindowRect rectOfText(const UiHarness& ui, const std::string& text)
{
    const auto drawn = ui.findText(text);
    if (!drawn) {
        ADD_FAILURE() << "nothing drawn as " << text;
        return {};
    }
    return rectOf(drawn->min, drawn->max);
}

LibraryScreen libraryScreen(const std::string& dir, const std::string& newer, const std::string& older)
{
    LibraryScreen s;
    // The chosen picture's thumbnail becomes a texture, as in the program.
    if (!makeGlContextCurrent()) {
        ADD_FAILURE() << "no OpenGL 3.3 context on DISPLAY";
        return s;
    }
    ProgramLayout layout(nullptr, nullptr);
    UiHarness& ui = layout.ui();
    layout.downloader().setDownloadDir(dir);
    const ImVec2 tab = layout.centreOf("Media Player");
    s.tab = {static_cast<int>(tab.x), static_cast<int>(tab.y)};
    layout.openTab("Media Player");
    ui.frames(2); // the library's own tab bar lays its tabs out in its second frame
    const std::string newerRow = "[TikTok] " + newer;
    s.newer = rectOfText(ui, newerRow);
    s.older = rectOfText(ui, "[TikTok] " + older);
    s.newerSize = rectOfText(ui, FormatFileSize(std::filesystem::file_size(dir + "/" + newer)));
    s.olderSize = rectOfText(ui, FormatFileSize(std::filesystem::file_size(dir + "/" + older)));
    const ImVec2 row = layout.centreOf(newerRow);
    s.newerRow = {static_cast<int>(row.x), static_cast<int>(row.y)};
    ui.click(newerRow);
    ui.frames(2);
    // The box spans the panel from the top of the list's first row to the buttons under it.
    const auto open = ui.findItem("Open##open"), del = ui.findItem("Delete##del");
    if (!open || !del) {
        ADD_FAILURE() << "no buttons under the preview drawn headless";
        return s;
    }
    const float gap = ImGui::GetStyle().ItemSpacing.y;
    s.box = rectOf(ImVec2(open->min.x, s.newer.y), ImVec2(del->max.x, open->min.y - gap - 1));
    s.remove = centreOf(*del);
    ui.click("Delete##del");
    ui.frames(2); // a new pop-up sizes itself in its first frame, unseen
    const ImVec2 yes = layout.centreOf("Yes, Delete");
    s.yes = {static_cast<int>(yes.x), static_cast<int>(yes.y)};
    ui.click("Cancel");
    ui.frame();
    return s;
}

} // namespace

TEST(WineMediaLibraryTest, ListsSizesShowsAPicturesThumbnailAndDeletes)
{
    TempDir tmp;
    WinePrefix prefix(tmp.path());
    ASSERT_EQ(prepareProgram(prefix, tmp / "app", true), "");
    // A tall picture, pink above blue, newer than a video of the same folder.
    const std::string dir = prefix.videos() + "/ttdownloads";
    const std::string video = kSaveAs + ".mp4", photo = "photo.png";
    ASSERT_TRUE(writeFileDated(dir + "/" + video, 1000000, videoBytes(5000)));
    const std::string png = picture(tmp / "photo.png", "-size 40x40 xc:'rgb(224,40,120)' xc:'rgb(32,64,224)' -append");
    ASSERT_FALSE(png.empty()) << "ImageMagick made no picture";
    ASSERT_TRUE(writeFileDated(dir + "/" + photo, 2000000, png));
    const LibraryScreen at = libraryScreen(dir, photo, video);
    if (HasFailure())
        return;

    WineProgramWindow program(prefix, tmp / "app/vexaro.exe");
    ASSERT_FALSE(program.waitForWindow().empty()) << "no window named Vexaro appeared";
    const std::string shot = tmp / "shot.png";
    const auto shows = [&](const WindowRect& r) { return program.coloursNow(r, shot) > 1; };
    const auto pixelAtHeight = [&](float share) {
        return program.pixelNow(at.box.x + at.box.w / 2, at.box.y + static_cast<int>(at.box.h * share), shot);
    };

    EXPECT_TRUE(program.clickUntil(at.tab.x, at.tab.y, [&] {
        return shows(at.newer) && shows(at.newerSize) && shows(at.older) && shows(at.olderSize);
    })) << "the library lists not both files with their sizes";
    // The picture fills the box's height: pink above, blue below, drawn by the program's own
    // decoders since wine's shell makes no thumbnails.
    EXPECT_TRUE(program.clickUntil(at.newerRow.x, at.newerRow.y, [&] { return pixelAtHeight(0.25f) == kPink; }))
        << "no thumbnail of the picture; the box's upper half shows " << pixelAtHeight(0.25f);
    EXPECT_EQ(pixelAtHeight(0.75f), kBlue) << "the thumbnail's lower half";

    EXPECT_TRUE(program.actUntil(
        [&] {
            program.click(at.remove.x, at.remove.y);
            program.click(at.yes.x, at.yes.y);
        },
        [&] { return !fileExists(dir + "/" + photo); }))
        << "\"Yes, Delete\" left the picture on disk";
    EXPECT_TRUE(fileExists(dir + "/" + video)) << "the other file went too";
    // The rescan lists the video alone, in the first row, and nothing is chosen.
    EXPECT_TRUE(waitUntil([&] { return !shows(at.older) && shows(at.newer); }, 10))
        << "the list still shows two rows after the delete";
    EXPECT_NE(pixelAtHeight(0.25f), kPink) << "the deleted picture's thumbnail stays";

    program.sendClose();
    EXPECT_EQ(program.waitExit(30s), 0);
}
