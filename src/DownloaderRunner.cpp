// The process runner of every outside program, the shell quoting of its values, and the one retry
// of a yt-dlp run with the system's ffmpeg.
#include "Downloader.h"

#include <cstdint>
#include <cstring>
#include <random>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace {

// Cuts the child's output into lines at LF; one CR before the LF (or at the very end) goes too.
// Only the new bytes are searched, so a long line without LF costs time linear in its length.
class LineSplitter {
public:
    explicit LineSplitter(const Downloader::LineCallback& callback) : callback_(callback) {}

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
    if (!programDir.empty() && platform::sameFile(platform::joinPath(programDir, "ffmpeg"), found))
        return "";
    if (platform::sameFile(platform::joinPath(platform::parentDir(ytdlp), "ffmpeg"), found))
        return "";
    return found;
}

// yt-dlp's verbose header names ffmpeg in every run ("[debug] exe versions: ffmpeg ..."), so its
// debug lines say nothing about a failure.
bool mentionsFfmpeg(const std::string& line)
{
    if (line.starts_with("[debug]"))
        return false;
    const std::string lower = platform::asciiLower(line);
    return lower.find("ffmpeg") != std::string::npos || lower.find("ffprobe") != std::string::npos ||
           lower.find("postprocessing") != std::string::npos;
}

} // namespace

std::string Downloader::shellWord(const std::string& value)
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

int Downloader::runSilent(const std::string& cmd)
{
    return platform::runShell(cmd);
}

int Downloader::runSilentWithOutput(const std::string& cmd, LineCallback lineCallback, const std::atomic<bool>* cancel)
{
    LineSplitter splitter(lineCallback);
    const int code = platform::runShellWithOutput(
        cmd, [&](const char* data, size_t size) { splitter.feed(data, size); }, cancel);
    splitter.finish();
    return code;
}

int Downloader::runYtDlpWithFallback(const std::string& ytdlp, const std::string& args, LineCallback lineCallback,
                                     const std::string& workDir)
{
    bool ffmpegTrouble = false;
    const LineCallback tap = [&](const std::string& line) {
        if (mentionsFfmpeg(line))
            ffmpegTrouble = true;
        if (lineCallback)
            lineCallback(line);
    };
    // In another folder, relative program paths would name other files; absolute ones never
    // begin with '-', which cd would read as an option.
    const std::string cd = workDir.empty() ? "" : "cd -- " + shellWord(platform::absolutePath(workDir)) + " && ";
    const auto program = [&](const std::string& path) {
        return shellWord(workDir.empty() ? path : platform::absolutePath(path));
    };
    const int first = runSilentWithOutput(cd + program(ytdlp) + " " + args, tap);
    if (first == 0 || !ffmpegTrouble)
        return first;
    const std::string ffmpeg = systemFfmpeg(ytdlp);
    if (ffmpeg.empty())
        return first;
    if (lineCallback)
        lineCallback("yt-dlp failed in ffmpeg; retrying with the system ffmpeg: " + ffmpeg);
    return runSilentWithOutput(
        cd + program(ytdlp) + " " + ytdlp::kFfmpegLocationOption + " " + program(ffmpeg) + " " + args, lineCallback);
}

std::string Downloader::scratchVideoName(const std::string& folder)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const char* const hex = "0123456789abcdef";
    for (;;) {
        std::string name = "vexaro-";
        for (uint64_t r = rng(), i = 0; i < 16; ++i, r >>= 4)
            name += hex[r & 15];
        name += ".mp4";
        if (platform::fileStamp(platform::joinPath(folder, name)).empty())
            return name;
    }
}

int Downloader::runYtDlpToFile(const std::string& ytdlp, const std::string& args, const std::string& folder,
                               const std::string& scratch, const std::string& target, LineCallback lineCallback,
                               bool& saved)
{
    const int code = runYtDlpWithFallback(ytdlp, args, std::move(lineCallback), folder);
    const std::string written = platform::joinPath(folder, scratch);
    saved = code == 0 && platform::isRegularFile(written) && platform::renameFile(written, target);
    if (!saved) {
        for (const char* suffix : {"", ".part", ".ytdl"})
            platform::removeFile(written + suffix);
    }
    return code;
}

bool Downloader::quoteArg(const std::string& value, std::string& quoted)
{
    quoted.clear();
    if (value.find_first_of("\"\r\n") != std::string::npos)
        return false;
    quoted = shellWord(value);
    return true;
}
