/*
 * Forks and executes the program, then acts on its window through xdotool, Xlib and ImageMagick
 * commands. waitForWindow must succeed before any input or screenshot, since those use the window
 * id it stores. The process state lives in pid_, reaped_ and code_, which running() updates for
 * waitExit and the destructor. Input is followed by fixed pauses, and actUntil repeats an action
 * until its effect shows.
 */
#include "ProgramWindow.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>

#include "TestUtil.h"

namespace {

using namespace std::chrono_literals;

std::string trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

std::string xdotool(const std::string& args)
{
    // Error output is dropped, so a search that finds nothing comes back as "".
    return trim(shellOutput("xdotool " + args + " 2>/dev/null"));
}

} // namespace

ProgramWindow::ProgramWindow(const std::string& binary, const std::string& workDir, const std::vector<std::string>& env,
                             bool captureStderr, const std::vector<std::string>& args)
{
    // The pointers borrow from `binary` and `args`, which stay alive until execv has replaced the
    // child.
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string home = workDir + "/home";
    const std::string errPath = workDir + "/stderr";
    pid_ = fork();
    if (pid_ == 0) {
        // The child leaves with _exit, so it does not run the test process's exit handlers or
        // flush its copied buffers. 126 means the setup failed, 127 that the program could not be
        // executed.
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        // putenv keeps the pointer itself, which is fine as `env` outlives the execv. Coming last,
        // an entry can override HOME or bring back an XDG variable.
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        if (captureStderr && !freopen(errPath.c_str(), "w", stderr))
            _exit(126);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
}

ProgramWindow::~ProgramWindow()
{
    // A pid of -1 would make kill signal every process it may, and a reaped pid may already belong
    // to another process.
    if (pid_ <= 0 || reaped_)
        return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string ProgramWindow::waitForWindow()
{
    // 300 tries with 100 ms between them make up the 30 s. An id found by an earlier call ends the
    // loop at once and is returned again.
    for (int i = 0; i < 300 && window_.empty() && pid_ > 0; ++i) {
        window_ = xdotool("search --onlyvisible --pid " + std::to_string(pid_) + " --name '^Vexaro$' | head -1");
        if (window_.empty())
            std::this_thread::sleep_for(100ms);
    }
    // Waiting after the kill reaps the child, so the destructor finds nothing left to do.
    if (window_.empty() && pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitExit(10s);
    }
    return window_;
}

bool ProgramWindow::running()
{
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. An exit status can be collected only
    // once, so it is kept in code_: exit(3) gives 3, and SIGKILL (9) gives 128 + 9 = 137.
    if (pid_ > 0 && !reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return pid_ > 0 && !reaped_;
}

int ProgramWindow::waitExit(std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    // Asking once more catches a program that ended during the last sleep.
    return running() ? -1 : code_;
}

void ProgramWindow::sendClose() const
{
    if (window_.empty())
        return;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    const Window w = std::stoul(window_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    // Format 32 makes the data be read as longs: the protocol's atom, then the time. This only
    // posts the request; use waitExit to see whether the program obeyed.
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
}

void ProgramWindow::movePointer(float x, float y) const
{
    // Coordinates are cut to whole pixels, so 12.9 becomes 12.
    xdotool("windowraise " + window_ + " windowfocus --sync " + window_ + " mousemove --window " + window_ + " " +
            std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)));
    std::this_thread::sleep_for(300ms);
}

void ProgramWindow::click(float x, float y) const
{
    movePointer(x, y);
    xdotool("mousedown 1");
    std::this_thread::sleep_for(200ms);
    xdotool("mouseup 1");
    std::this_thread::sleep_for(300ms);
}

bool ProgramWindow::actUntil(const std::function<void()>& act, const std::function<bool()>& done, int seconds) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The clock is read only after a round, so `act` runs at least once and the call may outlast
    // `seconds` by about one round.
    do {
        act();
        if (waitUntil(done, 3))
            return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

bool ProgramWindow::clickUntil(float x, float y, const std::function<bool()>& done, int seconds) const
{
    return actUntil([&] { click(x, y); }, done, seconds);
}

void ProgramWindow::scrollDown(float x, float y, int steps) const
{
    movePointer(x, y);
    for (int i = 0; i < steps; ++i) {
        // X reports a wheel notch down as a click of button 5.
        xdotool("click 5");
        std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(300ms);
}

void ProgramWindow::typeOver(const std::string& text, bool thenReturn) const
{
    // Selecting everything first makes the typed text replace the old content.
    xdotool("key ctrl+a");
    xdotool("type --delay 50 '" + text + "'");
    if (thenReturn)
        xdotool("key Return");
    std::this_thread::sleep_for(300ms);
}

bool ProgramWindow::screenshot(const std::string& path) const
{
    std::remove(path.c_str()); // an earlier picture is no answer
    shellOutput("/usr/bin/import -window " + window_ + " '" + path + "' 2>/dev/null");
    return fileExists(path);
}

std::string ProgramWindow::pixelNow(int x, int y, const std::string& shot) const
{
    return screenshot(shot) ? pixelAt(shot, x, y) : "";
}

int ProgramWindow::coloursNow(int x, int y, int w, int h, const std::string& shot) const
{
    return screenshot(shot) ? coloursIn(shot, x, y, w, h) : 0;
}

std::string pixelAt(const std::string& png, int x, int y)
{
    // ImageMagick's fx yields channels from 0 to 1, so they are scaled and rounded: a byte of 128
    // reads as about 0.502, and 0.502 * 255 + 0.5 is cut to 128.
    return trim(shellOutput(
        "/usr/bin/convert '" + png + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
        " -depth 8 -format '%[fx:int(255*r+0.5)],%[fx:int(255*g+0.5)],%[fx:int(255*b+0.5)]' info: 2>/dev/null"));
}

int coloursIn(const std::string& png, int x, int y, int w, int h)
{
    // When the command prints nothing, atoi turns the empty text into 0.
    return std::atoi(shellOutput("/usr/bin/convert '" + png + "' -crop " + std::to_string(w) + "x" + std::to_string(h) +
                                 "+" + std::to_string(x) + "+" + std::to_string(y) +
                                 " +repage -format %k info: 2>/dev/null")
                         .c_str());
}
