#include "Downloader.h"

#include "platform/Paths.h"
#include "platform/Process.h"

namespace {

// A POSIX single-quoted word: nothing inside is expanded by the shell, each ' becomes '\''.
std::string shellWord(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

// Cuts the child's output into lines at LF; one CR before the LF (or at the very end) goes too.
class LineSplitter {
public:
    explicit LineSplitter(const Downloader::LineCallback& callback) : callback_(callback) {}

    void feed(const char* data, size_t size)
    {
        pending_.append(data, size);
        size_t start = 0;
        for (size_t lf; (lf = pending_.find('\n', start)) != std::string::npos; start = lf + 1)
            deliver(pending_.substr(start, lf - start));
        pending_.erase(0, start);
    }

    void finish()
    {
        if (!pending_.empty())
            deliver(pending_);
        pending_.clear();
    }

private:
    void deliver(std::string line)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (callback_)
            callback_(line);
    }

    const Downloader::LineCallback& callback_;
    std::string pending_;
};

// Another ffmpeg on PATH than the ones yt-dlp has used already; "" when there is none.
std::string systemFfmpeg(const std::string& ytdlp)
{
    const std::string found = platform::findOnPath("ffmpeg");
    if (found.empty())
        return "";
    const std::string programDir = platform::programDir();
    const size_t slash = ytdlp.rfind('/');
    const std::string ytdlpDir = slash == std::string::npos ? "" : ytdlp.substr(0, slash + 1);
    if (!programDir.empty() && platform::sameFile(platform::joinPath(programDir, "ffmpeg"), found))
        return "";
    if (platform::sameFile(ytdlpDir + "ffmpeg", found))
        return "";
    return found;
}

// yt-dlp's verbose header names ffmpeg in every run ("[debug] exe versions: ffmpeg ..."), so its
// debug lines say nothing about a failure.
bool mentionsFfmpeg(const std::string& line)
{
    if (line.compare(0, 7, "[debug]") == 0)
        return false;
    std::string lower = line;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower.find("ffmpeg") != std::string::npos || lower.find("ffprobe") != std::string::npos ||
           lower.find("postprocessing") != std::string::npos;
}

} // namespace

int Downloader::runSilent(const std::string& cmd)
{
    return platform::runShell(cmd);
}

int Downloader::runSilentWithOutput(const std::string& cmd, LineCallback lineCallback)
{
    LineSplitter splitter(lineCallback);
    const int code = platform::runShellWithOutput(cmd, [&](const char* data, size_t size) { splitter.feed(data, size); });
    splitter.finish();
    return code;
}

int Downloader::runYtDlpWithFallback(const std::string& ytdlp, const std::string& args, LineCallback lineCallback)
{
    bool ffmpegTrouble = false;
    const LineCallback tap = [&](const std::string& line) {
        if (mentionsFfmpeg(line))
            ffmpegTrouble = true;
        if (lineCallback)
            lineCallback(line);
    };
    const int first = runSilentWithOutput(shellWord(ytdlp) + " " + args, tap);
    if (first == 0 || !ffmpegTrouble)
        return first;
    const std::string ffmpeg = systemFfmpeg(ytdlp);
    if (ffmpeg.empty())
        return first;
    if (lineCallback)
        lineCallback("yt-dlp failed in ffmpeg; retrying with the system ffmpeg: " + ffmpeg);
    return runSilentWithOutput(shellWord(ytdlp) + " " + ytdlp::kFfmpegLocationOption + " " + shellWord(ffmpeg) + " " + args,
                               lineCallback);
}

bool Downloader::quoteArg(const std::string& value, std::string& quoted)
{
    quoted.clear();
    if (value.find_first_of("\"\r\n") != std::string::npos)
        return false;
    quoted = shellWord(value);
    return true;
}
