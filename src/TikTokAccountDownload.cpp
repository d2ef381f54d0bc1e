// The account engine's download job: the scanned posts saved into the account's folder, videos
// through yt-dlp and photo posts from their pages in one hidden browser, with a skip pass, four
// workers, one retry pass and a report.
#include "TikTokAccount.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "Cdp.h"
#include "Http.h"
#include "WorkerThread.h"
#include "YtDlp.h"
#include "platform/Paths.h"

namespace {

// The image addresses of a photo post's page as a JSON array: from the page's embedded data, else
// from the slides of its image carousel (a looping carousel repeats slides, so each index counts
// once).
constexpr const char* kPhotoUrlsJs =
    "(()=>{const out=[];"
    "try{const d=JSON.parse(document.getElementById('__UNIVERSAL_DATA_FOR_REHYDRATION__').textContent);"
    "const s=d['__DEFAULT_SCOPE__']['webapp.reflow.video.detail'];"
    "for(const i of s.itemInfo.itemStruct.imagePost.images)out.push(i.imageURL.urlList[0]);}catch(e){}"
    "if(out.length===0){const seen=new Set();"
    "for(const s of document.querySelectorAll('.swiper-wrapper .swiper-slide')){"
    "const k=s.getAttribute('data-swiper-slide-index');if(k===null||seen.has(k))continue;seen.add(k);"
    "const img=s.querySelector('img');if(img&&img.src)out.push(img.src);}}"
    "return JSON.stringify(out);})()";

constexpr int kPhotoTries = 12;
// A photo post holds a few dozen images at most; a page that lists more is not followed further.
constexpr size_t kMaxImagesPerPost = 100;
constexpr int kVideoWorkers = 3;
constexpr size_t kReasonBytes = 120;
constexpr const char* kBrowserEnded = "the browser has ended";

// True when the page's path is that of photo post `id`: a navigation that did not land leaves the
// previous post's images in the page.
bool showsPhotoPost(const std::string& path, const std::string& id)
{
    const std::string want = "/photo/" + id;
    for (size_t at = path.find(want); at != std::string::npos; at = path.find(want, at + 1)) {
        const size_t end = at + want.size();
        if (end == path.size() || path[end] == '/')
            return true;
    }
    return false;
}

// The string elements of a JSON array text, in order; none for anything else.
std::vector<std::string> stringsOfArray(const std::string& text)
{
    std::vector<std::string> out;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_array())
        for (const nlohmann::json& e : parsed)
            if (e.is_string())
                out.push_back(e.get<std::string>());
    return out;
}

// The extensions yt-dlp saves a video post under (it merges VP9/Opus into ".webm").
constexpr const char* kVideoExtensions[] = {".mp4", ".webm", ".mkv"};

// A ".part" or another scratch file is never a saved image; a folder that cannot be listed counts.
bool holdsSavedFile(const std::string& folder)
{
    if (!platform::folderHasEntries(folder))
        return false;
    const std::vector<std::string> names = platform::listFolder(folder);
    return names.empty() ||
           std::any_of(names.begin(), names.end(), [](const std::string& n) { return !ytdlp::isScratchFileName(n); });
}

bool postAlreadyDownloaded(const std::string& dir, const TtPost& p)
{
    for (const char* ext : kVideoExtensions)
        if (platform::fileSize(platform::joinPath(dir, p.id + ext)) > 0)
            return true;
    return holdsSavedFile(platform::joinPath(dir, "photos/" + p.id));
}

// The one hidden browser of a job for photo pages, started at the first look-up; one page at a
// time, whichever worker asks.
class PhotoBrowser {
public:
    PhotoBrowser(const TikTokSite& site, std::string profileDir) : site(site), profileDir(std::move(profileDir)) {}
    PhotoBrowser(const PhotoBrowser&) = delete;
    PhotoBrowser& operator=(const PhotoBrowser&) = delete;

    bool imageUrls(const std::string& user, const std::string& id, std::vector<std::string>& urls, std::string& error)
    {
        std::lock_guard<std::mutex> lock(m);
        if (!launched) {
            browser = std::make_unique<cdp::Browser>();
            if (!browser->launch(profileDir, true, "about:blank", error))
                return false;
            launched = true;
        }
        // A browser that died is not started again; what is left of its processes goes now.
        if (!browser->running()) {
            browser->close();
            error = kBrowserEnded;
            return false;
        }
        if (!browser->navigate(site.origin + "/@" + user + "/photo/" + id, error))
            return false;
        browser->waitLoaded(site.loadWaitMs);
        for (int attempt = 0; attempt < kPhotoTries && browser->running(); ++attempt) {
            std::string path, result, ignored;
            if (browser->evaluate("location.pathname", path, ignored) && showsPhotoPost(path, id) &&
                browser->evaluate(kPhotoUrlsJs, result, ignored)) {
                urls = stringsOfArray(result);
                if (urls.size() > kMaxImagesPerPost)
                    urls.resize(kMaxImagesPerPost);
                if (!urls.empty())
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(site.photoTryMs));
        }
        error = browser->running() ? "no images found on the page" : kBrowserEnded;
        return false;
    }

private:
    const TikTokSite& site;
    const std::string profileDir;
    std::mutex m; // held for a whole look-up
    std::unique_ptr<cdp::Browser> browser;
    bool launched = false;
};

// One download job's state and the work of its workers, which report to the engine's frame.
struct DownloadJob {
    DownloadJob(const TikTokSite& site, const std::string& user, const std::string& dir, JobFrame& frame,
                std::string browserDir)
        : site(site), user(user), dir(dir), frame(frame), photoBrowser(site, std::move(browserDir))
    {}

    const TikTokSite& site;
    const std::string& user;
    const std::string& dir;
    JobFrame& frame;
    std::string ytdlp;
    PhotoBrowser photoBrowser;
    int total = 0;
    std::atomic<int> done{0};
    int skipped = 0;
    std::mutex failMutex; // guards `failed` while the workers run
    std::vector<TtPost> failed;
    std::vector<TtPost> videoQueue, photoQueue; // not changed once the workers start
    std::atomic<uint64_t> next{0};

    void updateProgress()
    {
        const int d = done;
        frame.setProgress(total == 0 ? 1.0f : static_cast<float>(d) / static_cast<float>(total));
        frame.setStatus("Downloading " + std::to_string(d) + "/" + std::to_string(total) + "...");
    }

    void addFailed(const TtPost& p)
    {
        std::lock_guard<std::mutex> lock(failMutex);
        failed.push_back(p);
    }

    bool doVideo(const TtPost& p)
    {
        if (ytdlp.empty()) {
            frame.addLog("FAIL " + p.id + " -- yt-dlp not found");
            return false;
        }
        std::string postUrl;
        if (!runner::quoteArg(site.origin + "/@" + user + "/video/" + p.id, postUrl)) {
            frame.addLog("FAIL " + p.id +
                         " (video) -- the post address contains a double quote or a line break; not run.");
            return false;
        }
        // yt-dlp would expand '%', '$' and '~' of the folder in its -o value, so it writes a plain
        // name in the account folder and the file is renamed after it succeeded.
        const std::string scratch = ytdlp::scratchVideoName(dir);
        const runner::Args args = runner::joined(ytdlp::kPostDownloadArgs, {scratch, "--", postUrl});
        std::string last;
        std::string savedPath;
        const int code = ytdlp::runToFile(
            ytdlp, args, dir, scratch, platform::joinPath(dir, p.id + ".mp4"),
            [&](const std::string& line) {
                if (!line.empty())
                    last = line;
            },
            savedPath);
        if (!savedPath.empty()) {
            frame.addLog("OK   " + savedPath.substr(savedPath.rfind('/') + 1));
            return true;
        }
        if (code == 0)
            last = "the download could not be saved as " + p.id + ".mp4";
        frame.addLog("FAIL " + p.id + " (video) -- " + last.substr(0, kReasonBytes));
        return false;
    }

    bool doPhoto(const TtPost& p)
    {
        std::vector<std::string> urls;
        std::string error;
        if (!photoBrowser.imageUrls(user, p.id, urls, error)) {
            frame.addLog("FAIL " + p.id + " (photo) -- " + error);
            return false;
        }
        const std::string folder = platform::joinPath(dir, "photos/" + p.id);
        platform::makeDirs(folder, 0755);
        const std::string referer = "Referer: " + site.origin + "/\r\n";
        size_t saved = 0;
        for (size_t n = 1; n <= urls.size(); ++n) {
            const std::string file = platform::joinPath(folder, p.id + "_" + std::to_string(n) + ".jpeg");
            // An image of an earlier attempt is kept whatever its size: downloads go through a
            // ".part" file, so only a whole one has this name.
            if (platform::fileSize(file) >= 0) {
                ++saved;
                continue;
            }
            std::string why;
            if (http::downloadToFile(urls[n - 1], file, nullptr, &frame.cancelFlag(), why, referer, {},
                                     http::imageLimits()))
                ++saved;
            else
                frame.addLog("FAIL " + p.id + " photo " + std::to_string(n) + " -- " + why);
        }
        if (saved != urls.size())
            return false;
        frame.addLog("OK   " + p.id + " (" + std::to_string(saved) + " photos)");
        return true;
    }

    bool handle(const TtPost& p)
    {
        if (p.photo && p.known)
            return doPhoto(p);
        if (doVideo(p))
            return true;
        // A post that only yt-dlp listed may be a photo post, which yt-dlp cannot save.
        return !p.known && !frame.cancelRequested() && doPhoto(p);
    }

    void process(const TtPost& p)
    {
        if (!handle(p))
            addFailed(p);
        ++done;
        updateProgress();
    }

    void videoWorker()
    {
        while (!frame.cancelRequested()) {
            const uint64_t i = next.fetch_add(1);
            if (i >= videoQueue.size())
                return;
            process(videoQueue[i]);
        }
    }

    void photoWorker()
    {
        for (const TtPost& p : photoQueue) {
            if (frame.cancelRequested())
                return;
            process(p);
        }
    }
};

} // namespace

void TikTokAccount::download(const std::string& outRoot, int limit)
{
    std::vector<TtPost> list = posts();
    if (list.empty())
        return;
    if (limit > 0 && static_cast<size_t>(limit) < list.size())
        list.resize(static_cast<size_t>(limit));
    const std::string name = username();
    if (!beginJob("Starting download..."))
        return;
    startWorker([this, list = std::move(list), name, outRoot] {
        const std::string dir = userDir(outRoot, name);
        addLog("Saving " + std::to_string(list.size()) + " post(s) to " + dir);
        downloadBlocking(list, name, dir);
        const std::string last =
            cancelRequested() ? "Cancelled (finished the posts in progress)." : "Done. Saved to " + dir;
        setStatus(last);
        addLog(last);
    });
}

void TikTokAccount::downloadBlocking(const std::vector<TtPost>& posts, const std::string& userName,
                                     const std::string& dir)
{
    platform::makeDirs(platform::joinPath(dir, "photos"), 0755);
    ytdlp::removeScratchLeftovers(dir);
    DownloadJob work(site, userName, dir, job, browserProfileDir());
    work.ytdlp = ytdlp::locate();
    work.total = static_cast<int>(posts.size());
    for (const TtPost& p : posts) {
        if (postAlreadyDownloaded(dir, p)) {
            ++work.skipped;
            ++work.done;
        } else {
            (p.photo && p.known ? work.photoQueue : work.videoQueue).push_back(p);
        }
    }
    addLog(std::to_string(work.skipped) + " already downloaded, " + std::to_string(work.videoQueue.size()) +
           " videos and " + std::to_string(work.photoQueue.size()) + " photo posts to fetch.");
    work.updateProgress();

    // A worker the system refuses to start does its share on this thread.
    std::vector<std::thread> threads;
    const auto run = [&](const std::function<void()>& body) {
        std::thread t;
        std::string error;
        if (startThread(t, body, error)) {
            threads.push_back(std::move(t));
        } else {
            addLog(kThreadStartFailed + error);
            body();
        }
    };
    for (int k = 0; k < kVideoWorkers; ++k)
        run([&work] { work.videoWorker(); });
    run([&work] { work.photoWorker(); });
    for (std::thread& t : threads)
        t.join();

    if (!work.failed.empty() && !cancelRequested()) {
        addLog("Retrying " + std::to_string(work.failed.size()) + " failed post(s)...");
        sleepUnlessCancelled(site.retryWaitMs);
        std::vector<TtPost> again;
        again.swap(work.failed); // the workers have ended: the retry appends to an empty list
        for (const TtPost& p : again) {
            if (cancelRequested())
                break;
            if (!work.handle(p))
                work.addFailed(p);
        }
    }
    for (const TtPost& p : work.failed)
        addLog("Permanently failed: " + p.id);
    job.setProgress(work.total == 0 ? 1.0f : static_cast<float>(work.done) / static_cast<float>(work.total));
}
