// The real program in its own window on the X server named by DISPLAY, driven as a person would:
// pointer clicks at window coordinates, screenshots, the window manager's close.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A rectangle and a point in window coordinates, as screenshots and clicks take them.
struct WindowRect {
    int x = 0, y = 0, w = 0, h = 0;
};
struct Point {
    int x = 0, y = 0;
};

class ProgramWindow {
public:
    // Starts `binary` with `args` in `workDir` with its home in `workDir`/home; `env`
    // ("NAME=value" each) is set on top, and standard error goes to `workDir`/stderr when asked.
    ProgramWindow(const std::string& binary, const std::string& workDir, const std::vector<std::string>& env = {},
                  bool captureStderr = false, const std::vector<std::string>& args = {});
    ~ProgramWindow(); // a program still running is killed and reaped, so no test leaves it behind
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    pid_t pid() const { return pid_; }
    // The id of the program's visible window, waited for up to 30 s; "" when none appeared, and
    // the program is then killed. Found by its process, since other programs may share the display.
    std::string waitForWindow();
    // Whether the program still runs; it is reaped once it has ended.
    bool running();
    // Waits for the program's end for up to `limit`; its exit code (128 + signal when killed), or
    // -1 when it still runs.
    int waitExit(std::chrono::seconds limit);
    // What a window manager's close button sends.
    void sendClose() const;
    // Raises and focuses the window, moves the pointer to (x, y) inside it, then presses and
    // releases the left button, with pauses a frame loop that sleeps between events cannot miss.
    void click(float x, float y) const;
    // Does `act` (clicks, typing) until `done` holds, looked at for 3 s after each time, for up to
    // `seconds`: a press can meet the splash, a late frame, or another window on a busy display.
    bool actUntil(const std::function<void()>& act, const std::function<bool()>& done, int seconds = 60) const;
    // The same for one click at (x, y).
    bool clickUntil(float x, float y, const std::function<bool()>& done, int seconds = 60) const;
    // Turns the wheel `steps` notches down with the pointer at (x, y).
    void scrollDown(float x, float y, int steps) const;
    // Types `text` on the keyboard into the window under the pointer, in place of what the field
    // under it holds, then Return when asked.
    void typeOver(const std::string& text, bool thenReturn) const;
    // The window's picture as a PNG at `path`; whether it was written.
    bool screenshot(const std::string& path) const;
    // The colour of a pixel, and the number of colours in a rectangle, of the window as it is shown
    // now (taken through a screenshot at `shot`); "" and 0 when it cannot be captured.
    std::string pixelNow(int x, int y, const std::string& shot) const;
    int coloursNow(int x, int y, int w, int h, const std::string& shot) const;
    int coloursNow(const WindowRect& r, const std::string& shot) const { return coloursNow(r.x, r.y, r.w, r.h, shot); }

private:
    void movePointer(float x, float y) const;

    pid_t pid_ = -1;
    bool reaped_ = false;
    int code_ = -1; // once reaped
    std::string window_;
};

// The colour of one pixel of a PNG as "r,g,b" (0 to 255 each); "" when it cannot be read.
std::string pixelAt(const std::string& png, int x, int y);
// How many distinct colours the rectangle holds; 0 when it cannot be read.
int coloursIn(const std::string& png, int x, int y, int w, int h);
