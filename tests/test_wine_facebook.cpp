// The Windows program's "Facebook" tab under wine, in a prefix of its own booted fresh: a page
// source picked in wine's open-file dialog from the keyboard lists its items with their previews;
// merged downloads through the ffmpeg.exe beside the program land in the Facebook folder, then in
// a folder picked in wine's folder dialog from the keyboard, which is in the configuration at
// exit. Where to look and click is found by drawing the same tab headless at the window's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "FbMedia.h"
#include "FbWindowSite.h"
#include "GlContext.h"
#include "ProgramWindow.h"
#include "TestUtil.h"
#include "WinePrefix.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> sortedNames(const std::string& dir)
{
    std::vector<std::string> names = listDir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(WineFacebookTest, PickedSourceDownloadsMergedByTheFfmpegBesideTheProgramIntoThePickedFolder)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    ASSERT_FALSE(windowsBuild().empty()) << "VEXARO_WIN_BUILD names no Windows build";
    ASSERT_TRUE(makeGlContextCurrent()) << "no OpenGL 3.3 context on DISPLAY";
    ASSERT_FALSE(fbMedia().hd.empty() || fbMedia().audio.empty()) << "ffmpeg failed";
    FbMediaServer media;
    media.gateOpen = true;
    FacebookLayout layout;
    ASSERT_TRUE(layout.listPage());
    const ImVec2 box = layout.centreOf("loading...");

    TempDir tmp;
    WinePrefix prefix(tmp.path());
    ASSERT_EQ(prepareProgram(prefix, tmp / "app", true), "");
    ASSERT_TRUE(copyFromWindowsBuild("ffmpeg_stand_in.exe", tmp / "app/ffmpeg.exe"));
    // Typed into the dialog: only lowercase non-ASCII arrives whole from the keyboard.
    const std::string source = tmp / "page \xc3\xa9t\xc3\xa9.txt";
    ASSERT_TRUE(writeFile(source, fbPageSource(media.base())));

    WineProgramWindow program(prefix, tmp / "app/vexaro.exe");
    ASSERT_FALSE(program.waitForWindow().empty()) << "no window named Vexaro appeared";
    const ImVec2 tab = layout.centreOf("Facebook");
    const ImVec2 load = layout.centreOf("Load Source File...");
    std::string dialog;
    ASSERT_TRUE(program.actUntil(
        [&] {
            program.click(tab.x, tab.y);
            program.click(load.x, load.y);
        },
        [&] { return !(dialog = waitForWindowOf(program.pid(), "Open", 1)).empty(); }))
        << "no open-file dialog";
    answerDialog(dialog, windowsPath(source));
    ASSERT_TRUE(waitUntil([&] { return media.asked("/cover.png") > 0; }, 30)) << "the preview was never asked for";
    const std::string listed = tmp / "listed.png";
    EXPECT_TRUE(
        waitUntil([&] { return program.screenshot(listed) && isBlue(pixelAt(listed, int(box.x), int(box.y))); }, 10))
        << "no preview in the box at " << box.x << "," << box.y << ": " << pixelAt(listed, int(box.x), int(box.y));

    // The download row is below the window's edge: the content scrolls.
    const ImVec2 over = layout.centreOf("Browse##fbout");
    layout.scrollToEnd(over);
    program.scrollDown(over.x, over.y, 30);
    const auto download = layout.item("Download 2 Selected###fbdownload");
    const auto browse = layout.item("Browse##fbout");
    ASSERT_TRUE(download && browse);
    const ImVec2 start((download->min.x + download->max.x) / 2, (download->min.y + download->max.y) / 2);
    const std::vector<std::string> saved = {"fb_7001_hd.mp4", "fb_7002_hd.mp4"};
    // Both items land in `folder` merged: the stand-in writes the video track, then the audio track.
    const auto downloadsInto = [&](const std::string& folder) {
        const int before = media.asked("/v/hd.mp4");
        ASSERT_TRUE(program.clickUntil(start.x, start.y, [&] { return media.asked("/v/hd.mp4") > before; }))
            << "no download reached the server";
        EXPECT_TRUE(waitUntil([&] { return sortedNames(folder) == saved; }, 60))
            << "saved: " << testing::PrintToString(sortedNames(folder));
        for (const std::string& name : saved)
            EXPECT_TRUE(readFile(folder + "/" + name) == fbMedia().hd + fbMedia().audio) << name << " is no merge";
    };
    {
        SCOPED_TRACE("the Facebook folder");
        downloadsInto(prefix.videos() + "/fbdownloads");
    }

    // The folder dialog's tree starts at the desktop, whose folders are found by typing their names.
    const std::string chosen = prefix.desktop() + "/saved \xc3\xa9t\xc3\xa9";
    ASSERT_TRUE(fs::create_directories(chosen));
    const Point atBrowse = centreOf(*browse);
    ASSERT_TRUE(program.clickUntil(atBrowse.x, atBrowse.y, [&] {
        return !(dialog = waitForWindowOf(program.pid(), "Browse for Folder", 1)).empty();
    })) << "no folder dialog";
    answerDialog(dialog, "saved");
    ASSERT_TRUE(waitUntil([&] { return waitForWindowOf(program.pid(), "Browse for Folder", 0).empty(); }, 10))
        << "the folder dialog stayed open";
    {
        SCOPED_TRACE("the picked folder");
        downloadsInto(chosen);
    }

    program.sendClose();
    EXPECT_EQ(program.waitExit(30s), 0);
    const std::string config = readFile(prefix.configFile());
    EXPECT_NE(config.find("\nfbDownloadDir=C:\\users\\" + prefix.userName() + "\\Desktop\\saved \xc3\xa9t\xc3\xa9\n"),
              std::string::npos)
        << config;
}
