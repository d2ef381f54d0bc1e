// The video downloader: how yt-dlp and the other outside programs are run, and how values enter
// their command lines.
#pragma once
#include <functional>
#include <string>

// What the program passes to yt-dlp, in one place. The values that follow each set (paths,
// addresses) are added by the caller through Downloader::quoteArg.
namespace ytdlp {
constexpr const char* kUpdateArgs = "--update-to stable";
// Then the quoted save path, "--" and the quoted address.
constexpr const char* kDownloadArgs = "--impersonate chrome -v -o";
// Then "--" and the quoted address. Prints the preview image address, the title and the id.
constexpr const char* kPreviewArgs = "--impersonate chrome --no-playlist --no-warnings --encoding utf-8 "
                                     "--print '%(thumbnail)s' --print '%(title)s' --print '%(id)s'";
// Then "--" and the quoted profile address. One post address per line.
constexpr const char* kProfileListArgs = "--impersonate chrome --flat-playlist --no-warnings "
                                         "--print '%(webpage_url)s'";
// Then the quoted save path, "--" and the quoted post address.
constexpr const char* kPostDownloadArgs = "--impersonate chrome --no-playlist --no-warnings -o";
// Then the quoted ffmpeg path; placed before the arguments of the run it repeats.
constexpr const char* kFfmpegLocationOption = "--ffmpeg-location";
} // namespace ytdlp

class Downloader {
public:
    using LineCallback = std::function<void(const std::string& line)>;

    // Runs `cmd` under the shell with its output discarded. The exit code; -1 when nothing started.
    static int runSilent(const std::string& cmd);

    // Runs `cmd` under the shell and hands every line of its merged output and error to
    // `lineCallback` (may be empty) on this thread as it arrives. Exit code as runSilent.
    static int runSilentWithOutput(const std::string& cmd, LineCallback lineCallback);

    // One yt-dlp run; when it failed after a line that points at ffmpeg, once more with the ffmpeg
    // found on PATH, unless that is the copy beside the program or beside yt-dlp. The exit code of
    // the last run.
    static int runYtDlpWithFallback(const std::string& ytdlp, const std::string& args, LineCallback lineCallback);

    // `value` as one shell word. False, with `quoted` left empty, when the value holds a double
    // quote, a CR or an LF: the caller then runs nothing and logs one line instead.
    static bool quoteArg(const std::string& value, std::string& quoted);
};
