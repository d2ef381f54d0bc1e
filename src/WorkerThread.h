// Starting an engine's worker thread, which the system may refuse (no threads or memory left):
// the refusal is a value, never an exception on the caller's thread.
#pragma once
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// The log line of a refused start; the system's reason follows it.
constexpr const char* kThreadStartFailed = "ERROR: could not start a worker thread: ";

// Starts `fn` on a new thread moved into `thread`. Refused: false, `thread` as it was, `error`
// the system's reason.
template <class F>
bool startThread(std::thread& thread, F&& fn, std::string& error)
{
    try {
        thread = std::thread(std::forward<F>(fn));
        return true;
    } catch (const std::system_error& e) {
        error = e.what();
        return false;
    }
}

// The same for a worker that runs on by itself and is never joined.
template <class F>
bool startDetached(F&& fn, std::string& error)
{
    std::thread t;
    if (!startThread(t, std::forward<F>(fn), error))
        return false;
    t.detach();
    return true;
}
