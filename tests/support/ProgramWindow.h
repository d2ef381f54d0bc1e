// The real program in a real window under the X server named by DISPLAY: started with a home of
// its own, found by its process, looked at and clicked as a person would, and closed.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "TestUtil.h"

// Starts `program` ("" for the one of this build) in `tmp` with its home there; `env` is set on top
// ("NAME=value" each), and standard error goes to "stderr" in `tmp` when asked.
pid_t startProgram(const TempDir& tmp, const std::vector<std::string>& env = {}, bool captureStderr = false,
                   const std::string& program = "");

// `s` without the line feeds and blanks at its end.
std::string trim(std::string s);

// The id of the program's visible window, waited for up to 30 s; "" when none appeared, and the
// program is then killed and reaped. Found by its process, since other window tests may run on the
// same display at the same time.
std::string waitForWindow(pid_t pid);

// Waits for the child for up to `limit`; its exit code, or -1 when it did not end.
int waitFor(pid_t pid, std::chrono::seconds limit);

// What a window manager's close button sends.
void sendDeleteWindow(unsigned long window);

// A point or a rectangle of the window's client area, in pixels.
struct WindowRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The number of distinct colours in `rect` of the window as it is shown now; 1 for an area with
// nothing drawn on it, 0 when the window could not be captured. `shot` is the picture file used.
int coloursIn(const std::string& window, const WindowRect& rect, const std::string& shot);

// The colour of the window's pixel at (x, y) as "R,G,B" (0 to 255 each); "" when it could not be captured.
std::string pixelAt(const std::string& window, int x, int y, const std::string& shot);

// Raises the window and gives it the keyboard focus (the interface follows the mouse only in a
// focused window), then moves the mouse to (x, y) of it and clicks the left button.
void clickInWindow(const std::string& window, int x, int y);

// Clicks (x, y) of the window, again every 3 s, until `done` holds; false when it did not within
// `seconds`. Another test's window that appears on the shared display may take a click or the focus.
bool clickUntil(const std::string& window, int x, int y, const std::function<bool()>& done, int seconds = 30);
