#include "YtDlp.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Programs.h"
#include "platform/Text.h"

namespace ytdlp {
namespace {

// yt-dlp's help is some 40 KB; a copy that prints far more is not one.
constexpr size_t kMaxHelpBytes = 1 << 20;

// Options of the program's command lines that older copies of yt-dlp lack (Debian 12's has no
// --impersonate); such a copy would fail every run.
const char* const kNeededOptions[] = {"--impersonate", "--update-to", "--no-playlist",   "--no-warnings",
                                      "--encoding",    "--print",     "--flat-playlist", "--ffmpeg-location"};

// True when the help text lists `option` as an option of its own (not as the start of a longer one).
bool helpListsOption(const std::string& help, const std::string& option)
{
    for (size_t at = help.find(option); at != std::string::npos; at = help.find(option, at + 1)) {
        const size_t end = at + option.size();
        const bool startsWord = at == 0 || help[at - 1] == ' ' || help[at - 1] == '\n' || help[at - 1] == ',';
        const bool endsWord =
            end == help.size() || help[end] == ' ' || help[end] == '\n' || help[end] == ',' || help[end] == '=';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

std::string tooOldLine(const std::string& path)
{
    return "yt-dlp at " + path + " is too old for this program: use Setup Core Locally to fetch a current copy.";
}

std::string noAnswerLine(const std::string& path, int timeoutMs)
{
    return "yt-dlp at " + path + " did not answer within " + std::to_string(timeoutMs / 1000) +
           " s, so it is not used.";
}

// Another ffmpeg on PATH than the ones yt-dlp has used already; "" when there is none.
std::string systemFfmpeg(const std::string& ytdlp)
{
    const std::string found = platform::findOnPath(platform::kFfmpegProgram);
    if (found.empty())
        return "";
    const std::string programDir = platform::programDir();
    if (!programDir.empty() && platform::sameFile(platform::joinPath(programDir, platform::kFfmpegProgram), found))
        return "";
    if (platform::sameFile(platform::joinPath(platform::parentDir(ytdlp), platform::kFfmpegProgram), found))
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

OptionCheck checkOptions(const std::string& path, int timeoutMs)
{
    // Keyed by the file's identity too, so a copy replaced in place is asked again.
    static std::mutex mtx; // guards answers
    static std::map<std::string, bool> answers;
    const std::string key = platform::absolutePath(path) + '\n' + platform::fileStamp(path);
    {
        std::lock_guard<std::mutex> lock(mtx);
        const auto known = answers.find(key);
        if (known != answers.end())
            return known->second ? OptionCheck::Accepts : OptionCheck::TooOld;
    }
    std::string help;
    const auto started = std::chrono::steady_clock::now();
    const int code = platform::runProgramForOutput({path, "--help"}, kMaxHelpBytes, timeoutMs, help);
    if (code == -1 && std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(timeoutMs))
        return OptionCheck::NoAnswer; // perhaps only slow this once: not remembered
    bool accepts = code == 0;
    for (const char* option : kNeededOptions)
        accepts = accepts && helpListsOption(help, option);
    std::lock_guard<std::mutex> lock(mtx);
    answers[key] = accepts;
    return accepts ? OptionCheck::Accepts : OptionCheck::TooOld;
}

bool acceptsOurOptions(const std::string& path)
{
    return checkOptions(path, kHelpTimeoutMs) == OptionCheck::Accepts;
}

std::string find(int timeoutMs, std::string& problem)
{
    std::vector<std::string> candidates;
    if (platform::isExecutableFile(platform::kYtDlpProgram))
        candidates.push_back(platform::kYtDlpInWorkingFolder);
    const std::string dir = platform::programDir();
    if (!dir.empty()) {
        for (const std::string& folder : {dir, platform::parentDir(dir)}) {
            const std::string candidate = platform::joinPath(folder, platform::kYtDlpProgram);
            if (!folder.empty() && platform::isExecutableFile(candidate))
                candidates.push_back(candidate);
        }
    }
    const std::string onPath = platform::findOnPath(platform::kYtDlpProgram);
    if (!onPath.empty())
        candidates.push_back(onPath);
    for (const std::string& candidate : candidates) {
        const OptionCheck answer = checkOptions(candidate, timeoutMs);
        if (answer == OptionCheck::Accepts)
            return candidate;
        if (problem.empty())
            problem = answer == OptionCheck::TooOld ? tooOldLine(candidate) : noAnswerLine(candidate, timeoutMs);
    }
    return "";
}

std::string locate()
{
    std::string problem;
    return find(kHelpTimeoutMs, problem);
}

int runWithFallback(const std::string& ytdlp, const runner::Args& args, const runner::LineCallback& lineCallback,
                    const std::string& workDir)
{
    bool ffmpegTrouble = false;
    const runner::LineCallback tap = [&](const std::string& line) {
        if (mentionsFfmpeg(line))
            ffmpegTrouble = true;
        if (lineCallback)
            lineCallback(line);
    };
    const int first = runner::runSilentWithOutput(runner::joined({ytdlp}, args), tap, nullptr, workDir);
    if (first == 0 || !ffmpegTrouble)
        return first;
    const std::string ffmpeg = systemFfmpeg(ytdlp);
    if (ffmpeg.empty())
        return first;
    if (lineCallback)
        lineCallback("yt-dlp failed in ffmpeg; retrying with the system ffmpeg: " + ffmpeg);
    // In another folder a relative path would name another file.
    const std::string location = workDir.empty() ? ffmpeg : platform::absolutePath(ffmpeg);
    return runner::runSilentWithOutput(runner::joined({ytdlp, kFfmpegLocationOption, location}, args), lineCallback,
                                       nullptr, workDir);
}

std::string scratchVideoName(const std::string& folder)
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

bool isScratchFileName(const std::string& name)
{
    return name.ends_with(".part") || name.ends_with("_video.tmp.mp4") || hasScratchStem(name);
}

void removeScratchLeftovers(const std::string& folder)
{
    for (const std::string& name : platform::listFolder(folder))
        if (hasScratchStem(name))
            platform::removeFile(platform::joinPath(folder, name));
}

int runToFile(const std::string& ytdlp, const runner::Args& args, const std::string& folder, const std::string& scratch,
              const std::string& target, const runner::LineCallback& lineCallback, std::string& savedPath)
{
    savedPath.clear();
    const int code = runWithFallback(ytdlp, args, lineCallback, folder);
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

} // namespace ytdlp
