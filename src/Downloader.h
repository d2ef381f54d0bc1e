// The video downloader: finds, fetches and updates yt-dlp, downloads one video at a time, fetches
// preview information, and runs the outside programs of the whole program.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the program passes to yt-dlp, in one place. The values that follow each set (paths,
// addresses) are added by the caller through Downloader::quoteArg.
namespace ytdlp {
constexpr const char* kUpdateArgs = "--update-to stable";
// Then a file name of plain characters (yt-dlp runs in the download folder), "--" and the quoted
// address.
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

// Where the downloader fetches yt-dlp from.
struct DownloaderSettings {
    // The release download folder (ends with '/') holding the asset and its checksum list.
    std::string releaseBase = "https://github.com/yt-dlp/yt-dlp/releases/latest/download/";
    // How long a copy of yt-dlp may take to print its help before it counts as not usable.
    int helpTimeoutMs = 10000;
};

// Made once by the entry point. Every worker holds the shared state, so it may outlive the object;
// the destructor waits for nothing. Members that start work are for the interface thread.
class Downloader {
public:
    using LineCallback = std::function<void(const std::string& line)>;

    // Preview information of one address.
    struct VideoInfo {
        enum State : int32_t { None = 0, Loading = 1, Ready = 2, Failed = 3 };
        State state = None;
        std::string url;
        std::string thumbUrl;
        std::string title;
        std::string id;
    };

    explicit Downloader(DownloaderSettings settings = {});
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    bool checkYtDlp();
    // Where yt-dlp is, looked up once per run (a later fetch of it updates the answer). Waits for
    // the lookup, which runs copies of yt-dlp: for workers.
    std::string getYtDlpPath();
    // Never waits, so frames may call it: true once the lookup has an answer, with `path` set to
    // it ("" = none usable); false while the lookup runs, which it starts on a worker if need be.
    bool peekYtDlpPath(std::string& path);
    // Fetches and checks yt-dlp into the working folder unless a download or fetch runs; the
    // callback (may be empty) gets the result on the worker.
    void downloadYtDlp(std::function<void(bool)> finishCallback);
    // Downloads one video into the output folder unless a download or fetch runs. The path it
    // saves to (the folder joined with videoFileName(filename)); "" when nothing was started:
    // refused, busy, or no yt-dlp. While the lookup of yt-dlp runs, the worker waits for it and
    // then checks and logs as this call would have.
    std::string startDownload(const std::string& url, const std::string& filename);
    // The file that the finished download started for `savePath` saved: `savePath` itself, or it
    // with the extension yt-dlp chose in place of ".mp4". "" while it runs or when it saved nothing.
    std::string savedFileFor(const std::string& savePath) const;
    // Fetches preview information for `url` unless the current information belongs to it.
    void fetchInfo(const std::string& url);
    VideoInfo getInfo() const;
    void clearInfo();
    bool isDownloading() const;
    // Runs yt-dlp's self-update once in the background unless it runs already.
    void updateYtDlp();
    bool isUpdating() const;
    std::string getUpdateStatus() const;
    std::string getDownloadDir() const;
    void setDownloadDir(const std::string& dir);
    std::vector<std::string> getLogs() const;
    uint64_t logsVersion() const; // raised by every change of the log
    void clearLogs();

    // Whether a name taken from a page or from yt-dlp's output may become part of a file name:
    // not empty, and nothing but ASCII letters, digits, '-' and '_'.
    static bool isSafeName(const std::string& name);
    // Why a typed file name cannot be used, as the log line; nullptr when it is one plain name (a
    // name is never a path).
    static const char* fileNameRefusal(const std::string& name);
    // The name a download is saved under: "tiktok_" and the time in seconds for an empty name,
    // ".mp4" added unless the name holds it already. A complete name passes unchanged.
    static std::string videoFileName(const std::string& filename);
    // The Videos folder's "ttdownloads" (created), or "." when there is no Videos folder.
    static std::string resolveDefaultDownloadDir();
    // Where yt-dlp is now: "./yt-dlp" in the working folder, beside the program, in the program
    // folder's parent, on PATH; "" when nowhere. A copy too old for the program's command lines
    // counts as absent.
    static std::string locateYtDlp();
    // What a copy of yt-dlp answers to the program's options.
    enum class OptionCheck { Accepts, TooOld, NoAnswer };
    // Whether the copy at `path` takes every option of the program's command lines, asked once
    // per copy (its help text) and remembered for the process. A copy that has not answered
    // within `timeoutMs` is killed, and asked again at the next check.
    static OptionCheck checkOptions(const std::string& path, int timeoutMs);
    static bool acceptsOurOptions(const std::string& path);

    // Runs `cmd` under the shell with its output discarded. The exit code; -1 when nothing started.
    // Only the runner's tests call it.
    static int runSilent(const std::string& cmd);

    // Runs `cmd` under the shell and hands every line of its merged output and error to
    // `lineCallback` (may be empty) on this thread as it arrives. Exit code as runSilent. A set
    // `cancel` (may be null) ends the run and everything it started within 200 ms.
    static int runSilentWithOutput(const std::string& cmd, LineCallback lineCallback,
                                   const std::atomic<bool>* cancel = nullptr);

    // One yt-dlp run; when it failed after a line that points at ffmpeg, once more with the ffmpeg
    // found on PATH, unless that is the copy beside the program or beside yt-dlp. The exit code of
    // the last run. With `workDir`, yt-dlp runs in that folder.
    static int runYtDlpWithFallback(const std::string& ytdlp, const std::string& args, LineCallback lineCallback,
                                    const std::string& workDir = "");

    // yt-dlp reads its -o value as a template and expands '%', '$' and '~' in it, so a download is
    // written under a scratch name of plain characters ("vexaro-" and 16 hex digits, ".mp4") that
    // names no file in `folder` now, with `folder` as yt-dlp's working folder.
    static std::string scratchVideoName(const std::string& folder);
    // Whether `name` is one of the program's scratch files, never a saved download: a ".part", a
    // file under a scratch name of scratchVideoName (with whatever yt-dlp added), or a track of
    // the Facebook merge ("_video.tmp.mp4").
    static bool isScratchFileName(const std::string& name);
    // Removes the files under scratch names of scratchVideoName directly inside `folder`, which a
    // run that was killed leaves behind.
    static void removeScratchLeftovers(const std::string& folder);
    // Runs yt-dlp as runYtDlpWithFallback does in `folder`, with `args` that name `scratch` as its
    // output. After exit 0 the file yt-dlp made becomes `target`, with the extension yt-dlp gave
    // it in place of the target's ".mp4" (a VP9/Opus merge is "vexaro-X.mp4.webm", so "id.mp4"
    // becomes "id.webm"), and `savedPath` names it; else `savedPath` is "". Either way every file
    // yt-dlp wrote under the scratch name goes. The exit code.
    static int runYtDlpToFile(const std::string& ytdlp, const std::string& args, const std::string& folder,
                              const std::string& scratch, const std::string& target, LineCallback lineCallback,
                              std::string& savedPath);

    // `value` as one POSIX single-quoted word, whatever it holds: for the program's own paths.
    static std::string shellWord(const std::string& value);

    // `value` as one shell word. False, with `quoted` left empty, when the value holds a double
    // quote, a CR or an LF: the caller then runs nothing and logs one line instead.
    static bool quoteArg(const std::string& value, std::string& quoted);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
