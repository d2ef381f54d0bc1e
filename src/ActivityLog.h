// The activity log an engine keeps for its tab: the latest lines, oldest first.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

// `line` with its control characters written out as \n, \x1b or \u0085, so that text from a page
// or a program shows as one line and can never start a line of its own.
inline std::string EscapeControls(const std::string& line)
{
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        char code[8];
        if (c == '\n' || c == '\r' || c == '\t') {
            out += '\\';
            out += c == '\n' ? 'n' : (c == '\r' ? 'r' : 't');
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
            // U+0080..U+009F, among them U+0085 NEXT LINE.
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(line[++i]));
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A plain value: the engine that owns one guards it with its own mutex. A full log drops its
// oldest `dropCount` lines at once before it takes the next one. Every line is kept with its
// control characters escaped.
class ActivityLog {
public:
    ActivityLog(size_t cap, size_t dropCount)
        : cap_(std::max<size_t>(cap, 1)), drop_(std::clamp<size_t>(dropCount, 1, cap_))
    {}

    void add(const std::string& line)
    {
        if (lines_.size() >= cap_)
            lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop_));
        lines_.push_back(EscapeControls(line));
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
