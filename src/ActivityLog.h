// The activity log an engine keeps for its tab: the latest lines, oldest first.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A plain value: the engine that owns one guards it with its own mutex. A full log drops its
// oldest `dropCount` lines at once before it takes the next one.
class ActivityLog {
public:
    ActivityLog(size_t cap, size_t dropCount)
        : cap_(std::max<size_t>(cap, 1)), drop_(std::clamp<size_t>(dropCount, 1, cap_))
    {}

    void add(std::string line)
    {
        if (lines_.size() >= cap_)
            lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop_));
        lines_.push_back(std::move(line));
        ++version_;
    }

    std::vector<std::string> lines() const { return std::vector<std::string>(lines_.begin(), lines_.end()); }
    void clear()
    {
        lines_.clear();
        ++version_;
    }
    size_t size() const { return lines_.size(); }
    // Raised by every change, so that a reader copies the lines again only after one.
    uint64_t version() const { return version_; }

private:
    size_t cap_;
    size_t drop_;
    std::deque<std::string> lines_;
    uint64_t version_ = 0;
};
