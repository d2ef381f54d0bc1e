// The "Facebook" tab end to end in the real program under the X server: a page source picked from
// a file lists its items with their previews, a merged download with the real ffmpeg is cancelled
// and then finished into a picked folder, and that folder is in the configuration at exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "FbMedia.h"
#include "FbWindowSite.h"
#include "GlContext.h"
#include "ProgramLayout.h"
#include "ProgramWindow.h"
#include "TestUtil.h"
#include "YtDlpWrapper.h"
#include "platform/Paths.h"

namespace {

using namespace std::chrono_literals;

TEST(FacebookWindowTest, PickedSourceDownloadsMergedIntoThePickedFolder)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    ASSERT_TRUE(makeGlContextCurrent()) << "no OpenGL 3.3 context on DISPLAY";
    ASSERT_FALSE(fbMedia().hd.empty() || fbMedia().audio.empty()) << "ffmpeg failed";
    TempDir tmp;
    FbMediaServer media;
    const std::string source = tmp / "page \xc3\xa9t\xc3\xa9.txt";
    const std::string chosen = tmp / "saved \xc3\xa9t\xc3\xa9";
    ASSERT_TRUE(writeFile(source, fbPageSource(media.base())));
    ASSERT_TRUE(platform::makeDirs(chosen, 0755));
    ASSERT_TRUE(platform::makeDirs(tmp / "bin", 0755));
    // The picker: a folder for a folder dialog, else the page source; it notes every call.
    ASSERT_TRUE(writeFile(tmp / "bin/zenity",
                          "#!/bin/sh\necho \"$*\" >> '" + tmp / "picks" +
                              "'\ncase \"$*\" in *--directory*) printf '%s\\n' '" + chosen +
                              "' ;; *) printf '%s\\n' '" + source + "' ;; esac\n",
                          0755));
    ASSERT_TRUE(writeFile(tmp / "yt-dlp", "#!/bin/sh\n" + ytDlpHelpAnswer() + "echo 'yt-dlp is up to date'\n", 0755));
    // A press repeated on the busy row may land on "Open Folder" once the job has ended.
    ASSERT_TRUE(writeFile(tmp / "bin/xdg-open", "#!/bin/sh\n", 0755));

    // Set up before: the main view comes right after the splash.
    ASSERT_TRUE(platform::makeDirs(tmp / "home/.local/share/Vexaro", 0700));
    ASSERT_TRUE(writeFile(tmp / "home/.local/share/Vexaro/config.txt", "setupDone=1\n"));
    FacebookLayout layout;
    ProgramWindow program(VEXARO_BINARY, tmp.path(), {"PATH=" + tmp / "bin" + ":/usr/bin:/bin"});
    ASSERT_FALSE(program.waitForWindow().empty()) << "no window named Vexaro appeared";

    const ImVec2 tab = layout.centreOf("Facebook");
    const ImVec2 load = layout.centreOf("Load Source File...");
    ASSERT_TRUE(program.actUntil(
        [&] {
            program.click(tab.x, tab.y);
            program.click(load.x, load.y);
        },
        [&] { return media.asked("/cover.png") > 0; }))
        << "the preview was never asked for";

    ASSERT_TRUE(layout.listPage());
    const ImVec2 box = layout.centreOf("loading...");
    const std::string listed = tmp / "listed.png";
    ASSERT_TRUE(
        waitUntil([&] { return program.screenshot(listed) && isBlue(pixelAt(listed, int(box.x), int(box.y))); }, 10))
        << "no preview in the box at " << box.x << "," << box.y << ": " << pixelAt(listed, int(box.x), int(box.y));

    const ImVec2 browse = layout.centreOf("Browse##fbout");
    ASSERT_TRUE(program.clickUntil(browse.x, browse.y,
                                   [&] { return readFile(tmp / "picks").find("--directory") != std::string::npos; }));
    // The download row is below the window's edge: the content scrolls.
    layout.scrollToEnd(browse);
    program.scrollDown(browse.x, browse.y, 30);
    const auto download = layout.item("Download 2 Selected###fbdownload");
    const auto openFolder = layout.item("Open Folder");
    ASSERT_TRUE(download && openFolder);
    const ImVec2 start((download->min.x + download->max.x) / 2, (download->min.y + download->max.y) / 2);
    // Busy: the row holds the progress bar and "Cancel" in place of the button and "Open Folder".
    ASSERT_TRUE(program.clickUntil(start.x, start.y, [&] { return media.held.load(); }))
        << "no download reached the server";
    const std::string busy = tmp / "busy.png";
    ASSERT_TRUE(program.screenshot(busy));
    const std::string idleColour = pixelAt(listed, int(download->min.x) + 4, int(start.y));
    EXPECT_NE(pixelAt(busy, int(download->min.x) + 4, int(start.y)), idleColour) << "no progress bar";
    ASSERT_TRUE(
        program.clickUntil(openFolder->max.x - 20, start.y, [&] { return media.dropped.load(); })) // in "Cancel"
        << "Cancel did not stop the download";
    EXPECT_TRUE(waitUntil([&] { return listDir(chosen).empty(); }, 10)) << "a cancelled download left files";

    media.gateOpen = true;
    ASSERT_TRUE(program.clickUntil(start.x, start.y, [&] { return media.asked("/v/hd.mp4") > 1; }))
        << "no second download";
    const std::vector<std::string> saved = {"fb_7001_hd.mp4", "fb_7002_hd.mp4"};
    const auto savedNames = [&] {
        std::vector<std::string> names = listDir(chosen);
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_TRUE(waitUntil([&] { return savedNames() == saved; }, 60))
        << "saved: " << testing::PrintToString(listDir(chosen));
    for (const std::string& name : saved)
        EXPECT_EQ(streamKinds(chosen + "/" + name), "video\naudio\n") << name;

    program.sendClose();
    EXPECT_EQ(program.waitExit(20s), 0);
    const std::string config = readFile(tmp / "home/.local/share/Vexaro/config.txt");
    EXPECT_NE(config.find("\nfbDownloadDir=" + chosen + "\n"), std::string::npos) << config;
}

// An open dialog never holds the program up nor outlives it: a stop signal ends both within 2 s,
// and a killed program takes the dialog with it.
TEST(FacebookWindowTest, OpenDialogEndsWithTheProgram)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    ASSERT_TRUE(makeGlContextCurrent()) << "no OpenGL 3.3 context on DISPLAY";
    FacebookLayout layout;
    const ImVec2 tab = layout.centreOf("Facebook");
    const ImVec2 load = layout.centreOf("Load Source File...");
    for (const int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir tmp;
        const std::string child = tmp / "dialog-child";
        ASSERT_TRUE(platform::makeDirs(tmp / "bin", 0755));
        // A dialog that waits for its user in a child of its own, both naming the test's folder.
        ASSERT_TRUE(writeFile(tmp / "bin/zenity", "#!/bin/sh\n/bin/sh -c '/bin/sleep 300; :' '" + child + "'\n", 0755));
        ASSERT_TRUE(
            writeFile(tmp / "yt-dlp", "#!/bin/sh\n" + ytDlpHelpAnswer() + "echo 'yt-dlp is up to date'\n", 0755));
        ASSERT_TRUE(platform::makeDirs(tmp / "home/.local/share/Vexaro", 0700));
        ASSERT_TRUE(writeFile(tmp / "home/.local/share/Vexaro/config.txt", "setupDone=1\n"));
        ProgramWindow program(VEXARO_BINARY, tmp.path(), {"PATH=" + tmp / "bin" + ":/usr/bin:/bin"});
        ASSERT_FALSE(program.waitForWindow().empty()) << "no window named Vexaro appeared";
        const bool open = program.actUntil(
            [&] {
                program.click(tab.x, tab.y);
                program.click(load.x, load.y);
            },
            [&] { return liveProcessesMentioning(child + '\0') > 0; });
        const std::set<int> groups = groupsMentioning(tmp.path());
        const auto t0 = std::chrono::steady_clock::now();
        kill(program.pid(), sig);
        const int code = program.waitExit(5s);
        const auto took = std::chrono::steady_clock::now() - t0;
        const bool gone = waitUntil([&] { return liveInGroups(groups) == 0; }, 2);
        for (const int group : groups) // whatever is left goes, pass or fail
            kill(-group, SIGKILL);
        ASSERT_TRUE(open) << "the dialog never opened";
        EXPECT_EQ(code, sig == SIGKILL ? 128 + SIGKILL : 0);
        EXPECT_LT(took, 2s);
        EXPECT_TRUE(gone);
    }
}

} // namespace
