#include "Downloader.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "ActivityLog.h"
#include "Http.h"
#include "WorkerThread.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/Programs.h"
#include "platform/Text.h"

namespace {

const char* const kChecksumList = "SHA2-256SUMS";

constexpr size_t kMaxLogLines = 500;
const char* const kRefusedSavePath = "ERROR: the save path contains a double quote or a line break; not run.";
const char* const kRefusedAddress = "ERROR: the video address contains a double quote or a line break; not run.";
const char* const kNoYtDlp = "ERROR: yt-dlp not found in PATH or local folder.";
const char* const kTooOldStatus = "yt-dlp is too old: use Setup Core Locally";

// The preview run prints the image address, the title and the id, one per line; a title with line
// breaks spans several lines, so the id is the last line and the title all between.
Downloader::VideoInfo previewFromLines(const std::string& url, int code, const std::vector<std::string>& lines)
{
    Downloader::VideoInfo info;
    info.url = url;
    if (code != 0 || lines.empty() || !lines[0].starts_with("http")) {
        info.state = Downloader::VideoInfo::Failed;
        return info;
    }
    info.state = Downloader::VideoInfo::Ready;
    info.thumbUrl = lines[0];
    if (lines.size() >= 2)
        info.id = lines.back();
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        if (!info.title.empty())
            info.title += ' ';
        info.title += lines[i];
    }
    return info;
}

bool isHexDigest(const std::string& s)
{
    return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The digest listed for `name` in a sha256sum-style list ("HEX  name" or "HEX *name"), lower-cased;
// "" when the list has no such line.
std::string listedDigest(const std::string& list, const std::string& name)
{
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t blank = line.find_first_of(" \t");
        if (blank == std::string::npos || !isHexDigest(line.substr(0, blank)))
            continue;
        size_t at = line.find_first_not_of(" \t", blank);
        if (at != std::string::npos && line[at] == '*')
            ++at;
        if (at == std::string::npos || line.compare(at, std::string::npos, name) != 0)
            continue;
        return platform::asciiLower(line.substr(0, blank));
    }
    return "";
}

// Checks the fetched file against the release's published digest, then makes it the program's
// yt-dlp. False leaves the fetched file where it is, for the caller to remove.
bool installIfVerified(const std::string& releaseBase)
{
    const http::Response sums = http::get(releaseBase + kChecksumList);
    if (!sums.ok)
        return false;
    const std::string want = listedDigest(sums.body, platform::kYtDlpReleaseAsset);
    if (want.empty() || platform::sha256FileHex(platform::kYtDlpFetchedPart) != want)
        return false;
    return platform::setFileMode(platform::kYtDlpFetchedPart, 0755) &&
           platform::renameFile(platform::kYtDlpFetchedPart, platform::kYtDlpProgram);
}

} // namespace

struct Downloader::Shared {
    explicit Shared(DownloaderSettings s) : settings(std::move(s)) {}

    const DownloaderSettings settings; // fixed at construction, so any worker may read it
    std::atomic<bool> downloading{false};
    std::atomic<bool> updating{false};
    std::string downloadDir = Downloader::resolveDefaultDownloadDir(); // interface thread only
    std::mutex lookupMtx;                   // held for the whole lookup of yt-dlp, before mtx
    std::atomic<bool> lookupStarted{false}; // a worker has been started for the lookup
    mutable std::mutex mtx; // guards the status, the yt-dlp path and its problem, the log and the preview
    std::string updateStatus = "Checking for updates...";
    std::string cachedYtDlpPath;
    bool pathChecked = false;
    std::string ytDlpProblem; // why the copy found cannot be used; "" when none was found or it can
    ActivityLog logs{kMaxLogLines, 1};
    VideoInfo info;
    uint32_t infoGen = 0;
    // The last finished download: the path it was started for and the file it saved ("" if none).
    std::pair<std::string, std::string> lastSave;

    void addLog(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mtx);
        logs.add(line);
    }

    void setUpdateStatus(const std::string& status)
    {
        std::lock_guard<std::mutex> lock(mtx);
        updateStatus = status;
    }

    // A second caller waits for the first one's answer. The lookup runs copies of yt-dlp, so it
    // holds a lock of its own, never the one that the interface thread takes in every frame.
    std::string getYtDlpPath()
    {
        std::lock_guard<std::mutex> lookup(lookupMtx);
        std::string known;
        if (cachedPath(known))
            return known;
        std::string problem;
        const std::string found = ytdlp::find(settings.helpTimeoutMs, problem);
        if (!found.empty())
            problem.clear();
        {
            std::lock_guard<std::mutex> lock(mtx);
            cachedYtDlpPath = found;
            pathChecked = true;
            ytDlpProblem = problem;
        }
        if (!problem.empty())
            addLog(problem);
        return found;
    }

    bool cachedPath(std::string& path)
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (pathChecked)
            path = cachedYtDlpPath;
        return pathChecked;
    }

    std::string missingYtDlpText()
    {
        std::lock_guard<std::mutex> lock(mtx);
        return ytDlpProblem;
    }

    // What a download runs, once its values have passed.
    struct DownloadRun {
        runner::Args args;
        std::string folder, scratch, target, savePath;
    };

    // The checks and first lines of a download with `exe`, which has set `downloading`, of the typed
    // `filename` saved as `name` (its videoFileName, made once at the start); false (logged, and
    // `downloading` cleared) when a value is refused.
    bool prepareDownload(const std::string& exe, const std::string& url, const std::string& filename,
                         const std::string& name, const std::string& dir, DownloadRun& run)
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            logs.clear();
        }
        addLog("Using yt-dlp path: " + exe);
        if (const char* refusal = platform::fileNameRefusal(filename)) {
            addLog(refusal);
            downloading = false;
            return false;
        }
        run.savePath = platform::joinPath(dir, name);
        addLog("Saving to: " + run.savePath);
        std::string checkedPath, checkedUrl;
        const char* refusal = !runner::quoteArg(run.savePath, checkedPath) ? kRefusedSavePath
                              : !runner::quoteArg(url, checkedUrl)         ? kRefusedAddress
                                                                           : nullptr;
        if (refusal) {
            addLog(refusal);
            downloading = false;
            return false;
        }
        // yt-dlp runs inside the folder, so it must be there first; a run in one that cannot be
        // made does not start.
        platform::makeDirs(dir, 0755);
        run.folder = platform::absolutePath(dir);
        run.target = platform::absolutePath(run.savePath);
        run.scratch = ytdlp::scratchVideoName(run.folder);
        // "--" ends the options, so an address that begins with '-' stays an address.
        run.args = runner::joined(ytdlp::kDownloadArgs, {run.scratch, "--", checkedUrl});
        return true;
    }

    // A download started while the lookup ran: its checks wait here, on the worker.
    void downloadOnceFound(const std::string& url, const std::string& filename, const std::string& name,
                           const std::string& dir)
    {
        const std::string exe = getYtDlpPath();
        if (exe.empty()) {
            const std::string problem = missingYtDlpText();
            addLog(problem.empty() ? kNoYtDlp : problem);
            downloading = false;
            return;
        }
        DownloadRun run;
        if (prepareDownload(exe, url, filename, name, dir, run))
            runYtDlp(run);
    }

    void runUpdate()
    {
        const std::string exe = getYtDlpPath();
        if (exe.empty()) {
            // The header has room for a short word only; the log holds the whole reason.
            setUpdateStatus(missingYtDlpText().empty() ? "yt-dlp not found." : kTooOldStatus);
            updating = false;
            return;
        }
        bool current = false;
        runner::runSilentWithOutput(runner::joined({exe}, ytdlp::kUpdateArgs), [&](const std::string& line) {
            if (line.find("up to date") != std::string::npos || line.find("Updated yt-dlp to") != std::string::npos)
                current = true;
        });
        setUpdateStatus(current ? "On the latest release" : "Update check finished");
        updating = false;
    }

    // Nothing fetched is ever run before its digest has been checked: until then it does not
    // carry the name that any lookup of yt-dlp looks for.
    bool fetchYtDlp()
    {
        const std::string& base = settings.releaseBase;
        std::string error;
        bool ok = false;
        if (!http::downloadToFile(base + platform::kYtDlpReleaseAsset, platform::kYtDlpFetchedPart, {}, nullptr,
                                  error)) {
            platform::removeFile(platform::kYtDlpFetchedPart);
            addLog(platform::kYtDlpFetchFailed + error);
        } else if (!(ok = installIfVerified(base))) {
            platform::removeFile(platform::kYtDlpFetchedPart);
            addLog(platform::kYtDlpNotVerified);
        }
        downloading = false;
        if (ok) {
            {
                std::lock_guard<std::mutex> lookup(lookupMtx);
                std::lock_guard<std::mutex> lock(mtx);
                cachedYtDlpPath = platform::kYtDlpInWorkingFolder;
                pathChecked = true;
                ytDlpProblem.clear();
            }
            addLog(platform::kYtDlpFetched);
        }
        return ok;
    }

    // yt-dlp writes the run's scratch name in its folder; only a finished download replaces the
    // target.
    void runYtDlp(const DownloadRun& run)
    {
        const std::string exe = getYtDlpPath();
        addLog("Executing command: " + runner::commandText(runner::joined({exe}, run.args)));
        ytdlp::removeScratchLeftovers(run.folder);
        std::string savedPath;
        const int code = ytdlp::runToFile(
            exe, run.args, run.folder, run.scratch, run.target, [this](const std::string& line) { addLog(line); },
            savedPath);
        {
            std::lock_guard<std::mutex> lock(mtx);
            lastSave = {run.target, savedPath};
        }
        downloading = false;
        if (code != 0)
            addLog("ERROR: yt-dlp exited with non-zero code: " + std::to_string(code));
        else if (savedPath.empty())
            addLog("ERROR: the download could not be saved as " + run.target);
        else
            addLog("Process finished successfully (code 0).");
    }

    void runPreview(const std::string& exe, const std::string& url, uint32_t gen)
    {
        std::vector<std::string> lines;
        const int code = runner::runSilentWithOutput(
            runner::joined(runner::joined({exe}, ytdlp::kPreviewArgs), {"--", url}), [&](const std::string& line) {
                if (!line.empty())
                    lines.push_back(line);
            });
        VideoInfo result = previewFromLines(url, code, lines);
        std::lock_guard<std::mutex> lock(mtx);
        if (infoGen == gen)
            info = std::move(result);
    }
};

Downloader::Downloader(DownloaderSettings settings) : shared_(std::make_shared<Shared>(std::move(settings))) {}

bool Downloader::checkYtDlp()
{
    return !getYtDlpPath().empty();
}

std::string Downloader::getYtDlpPath()
{
    return shared_->getYtDlpPath();
}

void Downloader::downloadYtDlp(std::function<void(bool)> finishCallback)
{
    if (shared_->downloading.exchange(true))
        return;
    shared_->addLog("Downloading yt-dlp...");
    std::string error;
    if (startDetached(
            [state = shared_, finishCallback] {
                const bool ok = state->fetchYtDlp();
                if (finishCallback)
                    finishCallback(ok);
            },
            error))
        return;
    shared_->addLog(kThreadStartFailed + error);
    shared_->downloading = false;
    if (finishCallback)
        finishCallback(false);
}

bool Downloader::peekYtDlpPath(std::string& path)
{
    Shared& s = *shared_;
    if (s.cachedPath(path))
        return true;
    if (s.lookupStarted.exchange(true))
        return false;
    std::string error;
    if (!startDetached([state = shared_] { state->getYtDlpPath(); }, error)) {
        s.addLog(kThreadStartFailed + error);
        s.lookupStarted = false;
    }
    return false;
}

std::string Downloader::startDownload(const std::string& url, const std::string& filename)
{
    Shared& s = *shared_;
    if (s.downloading)
        return "";
    std::string exe;
    const bool known = peekYtDlpPath(exe);
    if (known && exe.empty()) {
        const std::string problem = s.missingYtDlpText();
        s.addLog(problem.empty() ? kNoYtDlp : problem);
        return "";
    }
    s.downloading = true;
    // The name may hold the time, so it is made once, here.
    const std::string name = videoFileName(filename);
    std::string error;
    if (!known) {
        if (startDetached([state = shared_, url, filename, name,
                           dir = s.downloadDir] { state->downloadOnceFound(url, filename, name, dir); },
                          error))
            return platform::fileNameRefusal(filename) ? "" : platform::joinPath(s.downloadDir, name);
    } else {
        Shared::DownloadRun run;
        if (!s.prepareDownload(exe, url, filename, name, s.downloadDir, run))
            return "";
        if (startDetached([state = shared_, run] { state->runYtDlp(run); }, error))
            return run.savePath;
    }
    s.addLog(kThreadStartFailed + error);
    s.downloading = false;
    return "";
}

void Downloader::fetchInfo(const std::string& url)
{
    Shared& s = *shared_;
    std::string exe;
    if (!peekYtDlpPath(exe) || exe.empty() || url.empty())
        return;
    std::string checkedUrl;
    const bool accepted = runner::quoteArg(url, checkedUrl);
    uint32_t gen = 0;
    {
        std::lock_guard<std::mutex> lock(s.mtx);
        if (s.info.state != VideoInfo::None && s.info.url == url)
            return;
        gen = ++s.infoGen;
        s.info = VideoInfo();
        s.info.url = url;
        s.info.state = accepted ? VideoInfo::Loading : VideoInfo::Failed;
    }
    if (!accepted) {
        s.addLog(kRefusedAddress);
        return;
    }
    std::string error;
    if (startDetached([state = shared_, exe, url, gen] { state->runPreview(exe, url, gen); }, error))
        return;
    s.addLog(kThreadStartFailed + error);
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.infoGen == gen)
        s.info.state = VideoInfo::Failed;
}

std::string Downloader::savedFileFor(const std::string& savePath) const
{
    std::lock_guard<std::mutex> lock(shared_->mtx);
    return shared_->lastSave.first == savePath ? shared_->lastSave.second : "";
}

Downloader::VideoInfo Downloader::getInfo() const
{
    std::lock_guard<std::mutex> lock(shared_->mtx);
    return shared_->info;
}

void Downloader::clearInfo()
{
    std::lock_guard<std::mutex> lock(shared_->mtx);
    ++shared_->infoGen;
    shared_->info = VideoInfo();
}

bool Downloader::isDownloading() const
{
    return shared_->downloading;
}

void Downloader::updateYtDlp()
{
    if (shared_->updating.exchange(true))
        return;
    shared_->setUpdateStatus("Checking for updates...");
    std::string error;
    if (startDetached([state = shared_] { state->runUpdate(); }, error))
        return;
    shared_->addLog(kThreadStartFailed + error);
    shared_->setUpdateStatus("Update check finished");
    shared_->updating = false;
}

bool Downloader::isUpdating() const
{
    return shared_->updating;
}

std::string Downloader::getUpdateStatus() const
{
    std::lock_guard<std::mutex> lock(shared_->mtx);
    return shared_->updateStatus;
}

std::string Downloader::getDownloadDir() const
{
    return shared_->downloadDir;
}

void Downloader::setDownloadDir(const std::string& dir)
{
    shared_->downloadDir = dir;
}

std::vector<std::string> Downloader::getLogs() const
{
    std::lock_guard<std::mutex> lock(shared_->mtx);
    return shared_->logs.lines();
}

uint64_t Downloader::logsVersion() const
{
    std::lock_guard<std::mutex> lock(shared_->mtx);
    return shared_->logs.version();
}

void Downloader::clearLogs()
{
    std::lock_guard<std::mutex> lock(shared_->mtx);
    shared_->logs.clear();
}

std::string Downloader::videoFileName(const std::string& filename)
{
    std::string name = filename;
    if (name.empty()) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        name = "tiktok_" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    }
    if (name.find(".mp4") == std::string::npos)
        name += ".mp4";
    return name;
}

std::string Downloader::resolveDefaultDownloadDir()
{
    const std::string videos = platform::userVideosDir();
    if (videos.empty())
        return ".";
    const std::string dir = platform::joinPath(videos, "ttdownloads");
    platform::makeDirs(dir, 0755); // a folder that cannot be made is reported by yt-dlp when it writes
    return dir;
}
