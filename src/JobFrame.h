// The frame of an engine that runs one background job at a time on a thread of its own, with the
// busy flag, cancel flag, progress, status line and activity log its tab reads every frame.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ActivityLog.h"

// It owns the engine's one mutex and lends it to the engine's own fields. The engine declares it
// as its last member, so that the running job is cancelled and joined before the members the job
// uses are destroyed.
class JobFrame {
public:
    // The log keeps the latest `logCap` lines, dropping its oldest `logDropCount` when full.
    JobFrame(size_t logCap, size_t logDropCount);
    ~JobFrame(); // cancels and waits for the running job
    JobFrame(const JobFrame&) = delete;
    JobFrame& operator=(const JobFrame&) = delete;

    // Claims the frame for a new job: false, changing nothing, while one runs. Otherwise joins the
    // last job's thread, lowers the cancel flag, resets the progress and shows `firstStatus`.
    bool beginJob(const std::string& firstStatus);
    // Runs a begun job's body on the worker and ends the job when the body returns; a thread the
    // system refuses ends the job at once, logged and in the status.
    void startWorker(std::function<void()> body);
    // Ends a begun job; `startWorker` calls it once the body is done, and a test that holds a job
    // open without a body calls it itself.
    void endJob();
    // Asks the running job to stop; the flag stays raised until the next job begins.
    void cancel();

    bool busy() const;
    bool cancelRequested() const;
    // The flag itself, for the browser and the downloads, which read it while they wait.
    const std::atomic<bool>& cancelFlag() const { return cancelled; }
    float progress() const;
    void setProgress(float value);
    std::string status() const;
    void setStatus(const std::string& s);
    std::vector<std::string> logs() const;
    uint64_t logsVersion() const; // raised by every change of the log
    void addLog(const std::string& s);
    void clearLog();

    // Guards the engine's own shared fields besides the frame's; never held while calling the frame.
    std::mutex& mutex() const { return mtx; }
    // A copy of one of those fields, taken under the mutex.
    template <class T>
    T copyOf(const T& field) const
    {
        std::lock_guard<std::mutex> lock(mtx);
        return field;
    }

private:
    mutable std::mutex mtx; // guards `log` and `statusText`, and the fields the engine keeps under it
    ActivityLog log;
    std::string statusText = "Idle";
    std::atomic<bool> working{false};
    std::atomic<bool> cancelled{false};
    std::atomic<float> progressValue{0.0f};
    std::thread worker; // the current or last job; joined by the next start and at destruction
};
