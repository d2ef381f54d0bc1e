#include "Runner.h"

#include <cstring>

#include "platform/Process.h"

namespace runner {
namespace {

// Cuts the child's output into lines at LF; one CR before the LF (or at the very end) goes too.
// Only the new bytes are searched, so a long line without LF costs time linear in its length.
class LineSplitter {
public:
    explicit LineSplitter(const LineCallback& callback) : callback_(callback) {}

    void feed(const char* data, size_t size)
    {
        const char* const end = data + size;
        for (const char* lf; (lf = static_cast<const char*>(std::memchr(data, '\n', end - data))); data = lf + 1) {
            pending_.append(data, lf);
            deliverPending();
        }
        pending_.append(data, end);
    }

    void finish()
    {
        if (!pending_.empty())
            deliverPending();
    }

private:
    void deliverPending()
    {
        if (!pending_.empty() && pending_.back() == '\r')
            pending_.pop_back();
        if (callback_)
            callback_(pending_);
        pending_.clear();
    }

    const LineCallback& callback_;
    std::string pending_;
};

} // namespace

int runSilentWithOutput(const Args& argv, const LineCallback& lineCallback, const std::atomic<bool>* cancel,
                        const std::string& workDir)
{
    LineSplitter splitter(lineCallback);
    const int code = platform::runProgramWithOutput(
        argv, workDir, [&](const char* data, size_t size) { splitter.feed(data, size); }, cancel);
    splitter.finish();
    return code;
}

Args joined(Args first, const Args& rest)
{
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

std::string commandText(const Args& argv)
{
    std::string text;
    for (const std::string& arg : argv)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

bool quoteArg(const std::string& value, std::string& arg)
{
    arg.clear();
    if (value.find_first_of("\"\r\n") != std::string::npos)
        return false;
    arg = value;
    return true;
}

bool isSafeName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace runner
