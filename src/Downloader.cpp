#include "Downloader.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>

#include "Http.h"
#include "WorkerThread.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/Process.h"

// Tests point the fetch of yt-dlp at a local server through this; it is declared nowhere else.
namespace downloadertest {
std::string releaseBase = "https://github.com/yt-dlp/yt-dlp/releases/latest/download/";
} // namespace downloadertest

namespace {

// The release asset for this platform, where it waits until its digest is checked, and its
// final name in the working folder.
const char* const kReleaseAsset = "yt-dlp_linux";
const char* const kChecksumList = "SHA2-256SUMS";
const char* const kFetchedPart = "yt-dlp.part";
const char* const kFetchedName = "yt-dlp";

constexpr size_t kMaxLogLines = 500;
const char* const kRefusedSavePath = "ERROR: the save path contains a double quote or a line break; not run.";
const char* const kRefusedAddress = "ERROR: the video address contains a double quote or a line break; not run.";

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

// yt-dlp reads -o as an output template, so a '%' of the path itself must be doubled.
std::string outputTemplateFor(const std::string& path)
{
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

std::string parentDir(const std::string& dir)
{
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : dir.substr(0, slash);
}

// The preview run prints the image address, the title and the id, one per line; a title with line
// breaks spans several lines, so the id is the last line and the title all between.
Downloader::VideoInfo previewFromLines(const std::string& url, int code, const std::vector<std::string>& lines)
{
    Downloader::VideoInfo info;
    info.url = url;
    if (code != 0 || lines.empty() || lines[0].compare(0, 4, "http") != 0) {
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
        std::string digest = line.substr(0, blank);
        for (char& c : digest) {
            if (c >= 'A' && c <= 'F')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return digest;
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
    const std::string want = listedDigest(sums.body, kReleaseAsset);
    if (want.empty() || platform::sha256FileHex(kFetchedPart) != want)
        return false;
    return platform::setFileMode(kFetchedPart, 0755) && platform::renameFile(kFetchedPart, kFetchedName);
}

} // namespace

struct Downloader::Shared {
    std::atomic<bool> downloading{false};
    std::atomic<bool> updating{false};
    std::string downloadDir = Downloader::resolveDefaultDownloadDir(); // interface thread only
    mutable std::mutex mtx;
    std::string updateStatus = "Checking for updates...";
    std::string cachedYtDlpPath;
    bool pathChecked = false;
    std::deque<std::string> logs;
    VideoInfo info;
    uint32_t infoGen = 0;

    void addLog(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mtx);
        logs.push_back(line);
        if (logs.size() > kMaxLogLines)
            logs.pop_front();
    }

    void setUpdateStatus(const std::string& status)
    {
        std::lock_guard<std::mutex> lock(mtx);
        updateStatus = status;
    }

    // The lookup runs under the lock, so a second caller waits for the first one's answer.
    std::string getYtDlpPath()
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (!pathChecked) {
            cachedYtDlpPath = Downloader::locateYtDlp();
            pathChecked = true;
        }
        return cachedYtDlpPath;
    }

    void runUpdate()
    {
        const std::string exe = getYtDlpPath();
        if (exe.empty()) {
            setUpdateStatus("yt-dlp not found.");
            updating = false;
            return;
        }
        bool current = false;
        Downloader::runSilentWithOutput(shellWord(exe) + " " + ytdlp::kUpdateArgs, [&](const std::string& line) {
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
        const std::string base = downloadertest::releaseBase;
        std::string error;
        bool ok = false;
        if (!http::downloadToFile(base + kReleaseAsset, kFetchedPart, {}, nullptr, error)) {
            platform::removeFile(kFetchedPart);
            addLog("ERROR: yt-dlp download failed: " + error);
        } else if (!(ok = installIfVerified(base))) {
            platform::removeFile(kFetchedPart);
            addLog("ERROR: yt-dlp could not be verified against the published SHA-256 checksum and was removed.");
        }
        downloading = false;
        if (ok) {
            {
                std::lock_guard<std::mutex> lock(mtx);
                cachedYtDlpPath = std::string("./") + kFetchedName;
                pathChecked = true;
            }
            addLog("yt-dlp downloaded to the local directory.");
        }
        return ok;
    }

    void runYtDlp(const std::string& args)
    {
        const std::string exe = getYtDlpPath();
        addLog("Executing command: " + exe + " " + args);
        const int code = Downloader::runYtDlpWithFallback(exe, args, [this](const std::string& line) { addLog(line); });
        downloading = false;
        if (code != 0)
            addLog("ERROR: yt-dlp exited with non-zero code: " + std::to_string(code));
        else
            addLog("Process finished successfully (code 0).");
    }

    void runPreview(const std::string& exe, const std::string& url, const std::string& quotedUrl, uint32_t gen)
    {
        std::vector<std::string> lines;
        const int code = Downloader::runSilentWithOutput(shellWord(exe) + " " + ytdlp::kPreviewArgs + " -- " + quotedUrl,
                                                         [&](const std::string& line) {
                                                             if (!line.empty())
                                                                 lines.push_back(line);
                                                         });
        VideoInfo result = previewFromLines(url, code, lines);
        std::lock_guard<std::mutex> lock(mtx);
        if (infoGen == gen)
            info = std::move(result);
    }
};

Downloader::Downloader() : shared_(std::make_shared<Shared>()) {}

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
    if (startDetached([state = shared_, finishCallback] {
            const bool ok = state->fetchYtDlp();
            if (finishCallback)
                finishCallback(ok);
        }, error))
        return;
    shared_->addLog(kThreadStartFailed + error);
    shared_->downloading = false;
    if (finishCallback)
        finishCallback(false);
}

void Downloader::startDownload(const std::string& url, const std::string& filename)
{
    Shared& s = *shared_;
    if (s.downloading)
        return;
    const std::string exe = s.getYtDlpPath();
    if (exe.empty()) {
        s.addLog("ERROR: yt-dlp not found in PATH or local folder.");
        return;
    }
    s.downloading = true;
    clearLogs();
    s.addLog("Using yt-dlp path: " + exe);
    const std::string savePath = platform::joinPath(s.downloadDir, videoFileName(filename));
    s.addLog("Saving to: " + savePath);
    std::string quotedPath, quotedUrl;
    const char* refusal = !quoteArg(outputTemplateFor(savePath), quotedPath) ? kRefusedSavePath
                          : !quoteArg(url, quotedUrl)                         ? kRefusedAddress
                                                                              : nullptr;
    if (refusal) {
        s.addLog(refusal);
        s.downloading = false;
        return;
    }
    // "--" ends the options, so an address that begins with '-' stays an address.
    std::string args = std::string(ytdlp::kDownloadArgs) + " " + quotedPath + " -- " + quotedUrl;
    std::string error;
    if (startDetached([state = shared_, args = std::move(args)] { state->runYtDlp(args); }, error))
        return;
    s.addLog(kThreadStartFailed + error);
    s.downloading = false;
}

void Downloader::fetchInfo(const std::string& url)
{
    Shared& s = *shared_;
    const std::string exe = s.getYtDlpPath();
    if (exe.empty() || url.empty())
        return;
    std::string quotedUrl;
    const bool accepted = quoteArg(url, quotedUrl);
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
    if (startDetached([state = shared_, exe, url, quotedUrl, gen] { state->runPreview(exe, url, quotedUrl, gen); }, error))
        return;
    s.addLog(kThreadStartFailed + error);
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.infoGen == gen)
        s.info.state = VideoInfo::Failed;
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
    return std::vector<std::string>(shared_->logs.begin(), shared_->logs.end());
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

std::string Downloader::locateYtDlp()
{
    // A bare name would be looked up on PATH by the shell, hence "./".
    if (platform::isExecutableFile("yt-dlp"))
        return "./yt-dlp";
    const std::string dir = platform::programDir();
    if (!dir.empty()) {
        for (const std::string& folder : {dir, parentDir(dir)}) {
            const std::string candidate = platform::joinPath(folder, "yt-dlp");
            if (!folder.empty() && platform::isExecutableFile(candidate))
                return candidate;
        }
    }
    return platform::findOnPath("yt-dlp");
}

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
