// The real program in a real window under the X server named by DISPLAY.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ProgramWindow.h"
#include "TestUtil.h"
#include "YtDlpWrapper.h"

namespace {

using namespace std::chrono_literals;

TEST(WindowSmokeTest, OpensCentredDrawsAndClosesCleanly)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    TempDir tmp;
    // The program checks for a yt-dlp update at start: a stand-in in its working folder answers,
    // so no real one tries to reach the internet.
    ASSERT_TRUE(writeFile(tmp / "yt-dlp",
                          "#!/bin/sh\n" + ytDlpHelpAnswer() + "printf '%s\\n' \"$*\" >> '" + tmp / "yt-dlp-runs" +
                              "'\necho 'yt-dlp is up to date'\n",
                          0755));
    const pid_t pid = startProgram(tmp);
    ASSERT_GT(pid, 0);

    const std::string id = waitForWindow(pid);
    ASSERT_FALSE(id.empty()) << "no window named Vexaro appeared";

    const std::string geometry = shellOutput("xdotool getwindowgeometry " + id);
    EXPECT_NE(geometry.find("Geometry: 940x650"), std::string::npos) << geometry;
    // Centred on the screen.
    const std::string screen = trim(shellOutput("xdotool getdisplaygeometry"));
    const int sw = std::atoi(screen.c_str());
    const int sh = std::atoi(screen.substr(screen.find(' ') + 1).c_str());
    const std::string pos = "Position: " + std::to_string((sw - 940) / 2) + "," + std::to_string((sh - 650) / 2);
    EXPECT_NE(geometry.find(pos), std::string::npos) << geometry << " on " << screen;

    // Past the splash, the main view is drawn: far more than one colour.
    std::this_thread::sleep_for(1500ms);
    const std::string shot = tmp / "shot.png";
    shellOutput("import -window " + id + " " + shot + " 2>/dev/null");
    const int colours = std::atoi(shellOutput("identify -format %k " + shot + " 2>/dev/null").c_str());
    EXPECT_GT(colours, 10) << "the window looks blank";

    sendDeleteWindow(std::stoul(id));
    const int code = waitFor(pid, 20s);
    if (code < 0)
        kill(pid, SIGKILL);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(tmp / "home/.local/share/Vexaro/config.txt"),
              "downloadDir=" + tmp / "home/Videos/ttdownloads" + "\nfbDownloadDir=" + tmp / "home/Videos/fbdownloads" +
                  "\nsetupDone=0\n");
    EXPECT_EQ(readFile(tmp / "yt-dlp-runs"), "--update-to stable\n");
}

// Settings that cannot be saved at exit are not lost in silence: one line names the file and why.
TEST(WindowSmokeTest, AFailedSaveAtExitIsReported)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    TempDir tmp;
    ASSERT_TRUE(writeFile(tmp / "yt-dlp", "#!/bin/sh\n" + ytDlpHelpAnswer() + "echo 'yt-dlp is up to date'\n", 0755));
    // A folder where the file should be: no write can replace it, not even as root.
    const std::string config = tmp / "home/.local/share/Vexaro/config.txt";
    ASSERT_EQ(shellOutput("mkdir -p '" + config + "' && echo ok"), "ok\n");
    const pid_t pid = startProgram(tmp, {}, true);
    ASSERT_GT(pid, 0);
    const std::string id = waitForWindow(pid);
    ASSERT_FALSE(id.empty()) << "no window named Vexaro appeared";
    sendDeleteWindow(std::stoul(id));
    const int code = waitFor(pid, 20s);
    if (code < 0)
        kill(pid, SIGKILL);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(tmp / "stderr"), "Cannot save the settings to " + config + ": Is a directory\n");
}

// A logout, Ctrl-C in a terminal or a closed terminal ends the program as its close button does.
TEST(WindowSmokeTest, StopSignalsShutDownInOrder)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        TempDir tmp;
        ASSERT_TRUE(
            writeFile(tmp / "yt-dlp", "#!/bin/sh\n" + ytDlpHelpAnswer() + "echo 'yt-dlp is up to date'\n", 0755));
        const pid_t pid = startProgram(tmp);
        ASSERT_GT(pid, 0);
        const std::string id = waitForWindow(pid);
        ASSERT_FALSE(id.empty()) << "no window named Vexaro appeared";
        std::this_thread::sleep_for(500ms);

        kill(pid, sig);
        const int code = waitFor(pid, 20s);
        if (code < 0)
            kill(pid, SIGKILL);
        EXPECT_EQ(code, 0) << strsignal(sig);
        EXPECT_EQ(readFile(tmp / "home/.local/share/Vexaro/config.txt"),
                  "downloadDir=" + tmp / "home/Videos/ttdownloads" +
                      "\nfbDownloadDir=" + tmp / "home/Videos/fbdownloads" + "\nsetupDone=0\n")
            << strsignal(sig);
        if (code < 0)
            waitFor(pid, 5s);
    }
}

// Without a display or without an OpenGL 3.3 core context the program says what failed and ends.
TEST(WindowSmokeTest, StartFailuresAreReported)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window test needs an X server (Xvfb)";
    const struct {
        const char* name;
        std::vector<std::string> env;
        std::string glfwError, failure;
    } cases[] = {
        {"no display",
         {"DISPLAY=:9876"},
         "Vexaro: GLFW error 0x10008: X11: Failed to open display :9876",
         "Vexaro: could not initialise GLFW"},
        // The GL driver leaks a little of a context it could not make; that is not ours to find.
        {"OpenGL 2.1 only",
         {"MESA_GL_VERSION_OVERRIDE=2.1", "ASAN_OPTIONS=detect_leaks=0"},
         "Vexaro: GLFW error 0x10007: GLX: Failed to create context",
         "Vexaro: could not create the window with an OpenGL 3.3 core context"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const pid_t pid = startProgram(tmp, c.env, true);
        ASSERT_GT(pid, 0);
        const int code = waitFor(pid, 20s);
        if (code < 0) {
            kill(pid, SIGKILL);
            waitFor(pid, 5s);
        }
        EXPECT_EQ(code, 255) << c.name;
        const std::string err = readFile(tmp / "stderr");
        const size_t lf = err.find('\n');
        ASSERT_NE(lf, std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(err.compare(0, c.glfwError.size(), c.glfwError), 0) << c.name << ": " << err;
        EXPECT_EQ(err.substr(lf + 1), c.failure + "\n") << c.name << ": " << err;
        EXPECT_FALSE(fileExists(tmp / "home/.local/share/Vexaro/config.txt")) << c.name;
    }
}

} // namespace
