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

#include <X11/Xlib.h>

#include "TestUtil.h"
#include "YtDlpWrapper.h"

namespace {

using namespace std::chrono_literals;

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The program in `tmp` with its home there; `env` is set on top ("NAME=value" each), and standard
// error goes to "stderr" in `tmp` when asked.
pid_t startProgram(const TempDir& tmp, const std::vector<std::string>& env = {}, bool captureStderr = false)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(tmp.path().c_str()) != 0)
            _exit(126);
        setenv("HOME", (tmp / "home").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        if (captureStderr && !freopen((tmp / "stderr").c_str(), "w", stderr))
            _exit(126);
        execl(VEXARO_BINARY, VEXARO_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The id of the program's visible window, waited for up to 30 s; "" when none appeared, and the
// program is then killed and reaped. Found by its process, since other window tests may run on the
// same display at the same time.
std::string waitForWindow(pid_t pid)
{
    std::string id;
    for (int i = 0; i < 300 && id.empty(); ++i) {
        id = trim(shellOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                              " --name '^Vexaro$' 2>/dev/null | head -1"));
        if (id.empty())
            std::this_thread::sleep_for(100ms);
    }
    if (id.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return id;
}

// Waits for the child for up to `limit`; its exit code, or -1 when it did not end.
int waitFor(pid_t pid, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    return -1;
}

// What a window manager's close button sends.
void sendDeleteWindow(unsigned long window)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
}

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
