#include "ProgramWindow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>

using namespace std::chrono_literals;

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

pid_t startProgram(const TempDir& tmp, const std::vector<std::string>& env, bool captureStderr,
                   const std::string& programIn)
{
    const std::string program = programIn.empty() ? std::string(VEXARO_BINARY) : programIn;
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
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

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

int coloursIn(const std::string& window, const WindowRect& r, const std::string& shot)
{
    const std::string crop =
        std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
    return std::atoi(shellOutput("import -window " + window + " '" + shot + "' 2>/dev/null && /usr/bin/convert '" +
                                 shot + "' -crop " + crop + " +repage -format %k info: 2>/dev/null")
                         .c_str());
}

std::string pixelAt(const std::string& window, int x, int y, const std::string& shot)
{
    return shellOutput("import -window " + window + " '" + shot + "' 2>/dev/null && /usr/bin/convert '" + shot +
                       "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                       " -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]' info: 2>/dev/null");
}

void clickInWindow(const std::string& window, int x, int y)
{
    shellOutput("xdotool windowraise " + window + " windowfocus --sync " + window + " mousemove --window " + window +
                " " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1 2>/dev/null");
}

bool clickUntil(const std::string& window, int x, int y, const std::function<bool()>& done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        clickInWindow(window, x, y);
        if (waitUntil(done, 3))
            return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}
