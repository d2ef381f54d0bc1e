#include "FacebookDownloader.h"

#include "Cdp.h"
#include "FacebookParser.h"
#include "platform/Paths.h"

namespace {

// The bytes of ids the "Found" line lists before it ends in "...".
constexpr size_t kMaxLoggedIds = 1000;

// Occurrences of `marker`, each search resuming 8 bytes after the start of the previous hit.
size_t countMarker(std::string_view page, std::string_view marker)
{
    size_t n = 0;
    for (size_t p = fbparse::findIn(page, marker, 0); p != std::string_view::npos;
         p = fbparse::findIn(page, marker, p + 8))
        ++n;
    return n;
}

} // namespace

FacebookDownloader::FacebookDownloader(FacebookSite site, FbDownloadSettings s)
    : site(std::move(site)), settings(std::move(s)), outDir(defaultOutputDir())
{
    // A cookie file left by an earlier run counts as a login from the start, since hasLogin only
    // tests whether this path is set.
    const std::string cookies = cookiePath();
    if (platform::isRegularFile(cookies))
        savedCookieFile = cookies;
}

std::string FacebookDownloader::defaultOutputDir()
{
    const std::string videos = platform::userVideosDir();
    return videos.empty() ? std::string("fbdownloads") : platform::joinPath(videos, "fbdownloads");
}

void FacebookDownloader::parseSource(const std::string& html)
{
    if (!beginJob("Parsing page source..."))
        return;
    startWorker([this, page = html] {
        addLog("Parsing page source (" + std::to_string(page.size()) + " bytes)");
        applyParsed(page, "");
    });
}

void FacebookDownloader::applyParsed(const std::string& html, const std::string& targetId)
{
    addLog("Page: " + std::to_string(html.size()) + " bytes, dash blocks " +
           std::to_string(countMarker(html, "all_video_dash_prefetch_representations")) + ", progressive lists " +
           std::to_string(countMarker(html, "\"progressive_urls\"")) + ".");
    std::vector<FbVideo> vids = parseVideos(html);

    // A page that lists suggested or next videos beside the one asked for keeps only that one.
    if (!targetId.empty() && vids.size() > 1) {
        for (FbVideo& v : vids) {
            if (v.id != targetId)
                continue;
            addLog("Page also lists " + std::to_string(vids.size() - 1) + " other item(s) (suggested/next); keeping " +
                   targetId + ".");
            FbVideo keep = std::move(v);
            vids.clear();
            vids.push_back(std::move(keep));
            break;
        }
    }

    std::string t = parseTitle(html);
    const size_t n = vids.size();
    // Pages choose the ids and their number: the line names as many as fit a log line.
    std::string ids;
    for (const FbVideo& v : vids) {
        if (ids.size() + v.id.size() > kMaxLoggedIds) {
            ids += ids.empty() ? "..." : ", ...";
            break;
        }
        ids += (ids.empty() ? "" : ", ") + v.id;
    }
    {
        std::lock_guard<std::mutex> lock(job.mutex());
        videosList = std::move(vids);
        titleText = t;
    }
    ++version; // after the list, so a reader that sees the new version gets this list or a newer one

    if (n == 0) {
        // Kept for the user to inspect; a signed-in page can hold session tokens, hence 0600.
        const std::string dump = platform::joinPath(cdp::dataDir(), "last_page.html");
        platform::writeFileAtomic(dump, html, 0600);
        setStatus("No videos or photos found on this page.");
        addLog("No video or photo data found. The page may need a Facebook login (Settings > Sign In "
               "Again), or the video data is not in the HTML (try 'Parse Clipboard Source'). The page "
               "was saved to " +
               dump);
        return;
    }
    addLog("Found " + std::to_string(n) + " item(s): " + ids);
    if (!t.empty())
        addLog("Title: " + t);
    setStatus("Found " + std::to_string(n) + " item(s).");
}

void FacebookDownloader::setOutputDir(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(job.mutex());
    outDir = dir;
}
