#include "JobFrame.h"

#include "WorkerThread.h"

JobFrame::JobFrame(size_t logCap, size_t logDropCount) : log(logCap, logDropCount) {}

JobFrame::~JobFrame()
{
    cancelled = true;
    if (worker.joinable())
        worker.join();
}

bool JobFrame::beginJob(const std::string& firstStatus)
{
    bool idle = false;
    if (!working.compare_exchange_strong(idle, true))
        return false;
    if (worker.joinable())
        worker.join();
    cancelled = false;
    progressValue = 0.0f;
    setStatus(firstStatus);
    return true;
}

void JobFrame::startWorker(std::function<void()> body)
{
    std::string error;
    if (startThread(
            worker,
            [this, body = std::move(body)] {
                body();
                endJob();
            },
            error))
        return;
    addLog(kThreadStartFailed + error);
    setStatus("Could not start a worker thread.");
    endJob();
}

void JobFrame::endJob()
{
    working = false;
}

void JobFrame::cancel()
{
    cancelled = true;
}

bool JobFrame::busy() const
{
    return working;
}

bool JobFrame::cancelRequested() const
{
    return cancelled;
}

float JobFrame::progress() const
{
    return progressValue;
}

void JobFrame::setProgress(float value)
{
    progressValue = value;
}

std::string JobFrame::status() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return statusText;
}

void JobFrame::setStatus(const std::string& s)
{
    std::lock_guard<std::mutex> lock(mtx);
    statusText = s;
}

std::vector<std::string> JobFrame::logs() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return log.lines();
}

uint64_t JobFrame::logsVersion() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return log.version();
}

void JobFrame::addLog(const std::string& s)
{
    std::lock_guard<std::mutex> lock(mtx);
    log.add(s);
}

void JobFrame::clearLog()
{
    std::lock_guard<std::mutex> lock(mtx);
    log.clear();
}
