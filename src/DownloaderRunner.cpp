// The process runner of every outside program, the shell quoting of its values, and the one retry
// of a yt-dlp run with the system's ffmpeg.
#include "Downloader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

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

constexpr const char* kScratchPrefix = "vexaro-";
constexpr size_t kScratchHexDigits = 16;

// "vexaro-", 16 hex digits and a dot: a name under one of scratchVideoName's names.
bool hasScratchStem(const std::string& name)
{
    const size_t prefix = std::strlen(kScratchPrefix);
    if (!name.starts_with(kScratchPrefix) || name.size() <= prefix + kScratchHexDigits ||
        name[prefix + kScratchHexDigits] != '.')
        return false;
    for (size_t i = prefix; i < prefix + kScratchHexDigits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

bool isPlainExtension(const std::string& ext)
{
    return !ext.empty() && ext != "part" && ext != "ytdl" && ext != "temp" &&
           std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// The file yt-dlp finished from `scratch`: the name itself, or the name with one extension of its
// own added (its format pieces, "scratch.f251.webm", and its ".part" files are not finished ones).
// "" when there is none.
std::string finishedName(const std::vector<std::string>& names, const std::string& scratch)
{
    std::string added;
    for (const std::string& name : names) {
        if (name == scratch)
            return name;
        if (added.empty() && name.size() > scratch.size() + 1 && name.starts_with(scratch + ".") &&
            isPlainExtension(name.substr(scratch.size() + 1)))
            added = name;
    }
    return added;
}

// `target` with the last extension of `made` in place of its ".mp4" (added when it ends otherwise).
std::string withExtensionOf(const std::string& target, const std::string& made)
{
    const std::string ext = made.substr(made.rfind('.'));
    if (ext == ".mp4")
        return target;
    return (target.ends_with(".mp4") ? target.substr(0, target.size() - 4) : target) + ext;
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
        std::string name = kScratchPrefix;
        for (uint64_t r = rng(), i = 0; i < kScratchHexDigits; ++i, r >>= 4)
            name += hex[r & 15];
        name += ".mp4";
        if (platform::fileStamp(platform::joinPath(folder, name)).empty())
            return name;
    }
}

bool Downloader::isScratchFileName(const std::string& name)
{
    return name.ends_with(".part") || name.ends_with("_video.tmp.mp4") || hasScratchStem(name);
}

void Downloader::removeScratchLeftovers(const std::string& folder)
{
    for (const std::string& name : platform::listFolder(folder))
        if (hasScratchStem(name))
            platform::removeFile(platform::joinPath(folder, name));
}

int Downloader::runYtDlpToFile(const std::string& ytdlp, const std::string& args, const std::string& folder,
                               const std::string& scratch, const std::string& target, LineCallback lineCallback,
                               std::string& savedPath)
{
    savedPath.clear();
    const int code = runYtDlpWithFallback(ytdlp, args, std::move(lineCallback), folder);
    const std::vector<std::string> names = platform::listFolder(folder);
    const std::string stem = scratch.substr(0, scratch.rfind('.'));
    if (code == 0) {
        const std::string made = finishedName(names, scratch);
        const std::string from = platform::joinPath(folder, made);
        if (!made.empty() && platform::isRegularFile(from) && platform::renameFile(from, withExtensionOf(target, made)))
            savedPath = withExtensionOf(target, made);
    }
    for (const std::string& name : names)
        if (name.starts_with(stem + "."))
            platform::removeFile(platform::joinPath(folder, name));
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
