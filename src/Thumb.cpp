#include "Thumb.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <system_error>
#include <thread>

#include "Cdp.h"
#include "Http.h"
#include "Texture.h"
#include "platform/Paths.h"

namespace {

using State = ThumbLoader::Entry::State;

// Pages choose the preview addresses, so what a preview may cost is bounded: the fetches at once,
// the download, the stated picture size before decoding, and the pixels kept after it.
constexpr int kMaxFetches = 8;
constexpr uint64_t kMaxDownload = 32ull << 20;
constexpr int kMaxSide = 8192;
constexpr int64_t kMaxPixels = 64'000'000;

// Shared by every loader, so that no two workers of the process share a scratch file.
std::atomic<uint32_t> gScratchCounter{0};

// A picture takes 4 bytes a pixel until it is scaled down, so the pixels being decoded at once,
// across all loaders, stay within one largest picture: eight of those would take 2 GB.
class DecodeBudget {
public:
    void take(int64_t pixels)
    {
        std::unique_lock<std::mutex> lock(m_);
        free_.wait(lock, [&] { return used_ + pixels <= kMaxPixels; });
        used_ += pixels;
    }
    void give(int64_t pixels)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            used_ -= pixels;
        }
        free_.notify_all();
    }

private:
    std::mutex m_; // guards used_
    std::condition_variable free_;
    int64_t used_ = 0;
};
DecodeBudget gDecodeBudget;

std::string thumbsDir()
{
    return platform::joinPath(cdp::dataDir(), "thumbs");
}

// Scratch files of fetches that the end of an earlier run cut off.
void removeLeftovers()
{
    const std::string dir = thumbsDir();
    for (const std::string& name : platform::listFolder(dir))
        if (name.ends_with(".img") || name.ends_with(".img.part"))
            platform::removeFile(platform::joinPath(dir, name));
}

int64_t keptBytesOf(const ThumbLoader::Entry& e)
{
    return e.state == State::Decoded || e.state == State::Uploaded ? int64_t{e.w} * e.h * 4 : 0;
}

// The file into 8-bit RGBA pixels of at most `maxSide` on the longer side; refused by its header
// when it is too large.
ThumbLoader::Entry decodePreview(const std::string& file, int maxSide)
{
    ThumbLoader::Entry result;
    result.state = State::Failed;
    std::string bytes;
    int w = 0, h = 0;
    if (!platform::readRegularFile(file, kMaxDownload, bytes) || !platform::imageSize(bytes, w, h) || w > kMaxSide ||
        h > kMaxSide || int64_t{w} * h > kMaxPixels)
        return result;
    gDecodeBudget.take(int64_t{w} * h);
    platform::Image img = platform::decodeImage(bytes);
    const bool ok = img.ok && platform::shrinkImage(img, maxSide);
    gDecodeBudget.give(int64_t{w} * h);
    if (!ok)
        return result;
    result.px = std::move(img.rgba);
    result.w = img.w;
    result.h = img.h;
    result.state = State::Decoded;
    return result;
}

ThumbLoader::Entry fetch(const ThumbLoader::Shared& shared, const ThumbLoader::Fetch& job)
{
    // The folder may have been removed while the program runs; a removed data folder stays removed.
    const std::string& dir = shared.dir;
    if (platform::isFolder(shared.dataDir))
        platform::makeDirs(dir, 0700);
    const uint32_t n = gScratchCounter.fetch_add(1);
    const std::string scratch =
        platform::joinPath(dir, std::to_string(std::hash<std::string>{}(job.url)) + "_" + std::to_string(n) + ".img");

    ThumbLoader::Entry result;
    result.state = State::Failed;
    // A line break would make the referer a header line of its own.
    if (job.referer.find_first_of("\r\n") != std::string::npos)
        return result;
    const std::string extra = job.referer.empty() ? std::string() : "Referer: " + job.referer + "\r\n";
    std::atomic<bool> tooLarge{false};
    const auto watchSize = [&](uint64_t done, uint64_t total) {
        if (done > kMaxDownload || total > kMaxDownload)
            tooLarge = true;
    };
    std::string error; // a failed preview just keeps its placeholder
    if (http::downloadToFile(job.url, scratch, watchSize, &tooLarge, error, extra) && !tooLarge)
        result = decodePreview(scratch, job.maxSide);
    platform::removeFile(scratch);
    return result;
}

// One worker of the pool: fetches until nothing waits any more.
void work(std::shared_ptr<ThumbLoader::Shared> shared, ThumbLoader::Fetch job)
{
    for (;;) {
        ThumbLoader::Entry result = fetch(*shared, job);
        std::lock_guard<std::mutex> lock(shared->m);
        // An address let go while it was fetched stays gone.
        const auto it = shared->entries.find(job.url);
        if (it != shared->entries.end() && it->second.state == State::Loading) {
            result.lastAsked = it->second.lastAsked;
            shared->keptBytes += keptBytesOf(result);
            it->second = std::move(result);
        }
        if (shared->waiting.empty()) {
            --shared->workers;
            return;
        }
        job = std::move(shared->waiting.front());
        shared->waiting.pop_front();
    }
}

} // namespace

ThumbLoader::ThumbLoader(ThumbSettings settings) : settings(settings), shared(std::make_shared<Shared>())
{
    // A worker that outlives a removed data folder then finds it gone rather than making it again.
    shared->dataDir = cdp::dataDir();
    shared->dir = thumbsDir();
    platform::makeDirs(shared->dir, 0700);
    static std::once_flag firstLoader;
    std::call_once(firstLoader, removeLeftovers);
}

ThumbLoader::~ThumbLoader()
{
    // Nobody will ask for them any more.
    std::lock_guard<std::mutex> lock(shared->m);
    shared->waiting.clear();
}

void ThumbLoader::request(const std::string& url, const std::string& referer, int maxSide)
{
    if (url.empty())
        return;
    Fetch job;
    {
        std::lock_guard<std::mutex> lock(shared->m);
        const auto [it, added] = shared->entries.try_emplace(url);
        it->second.lastAsked = ++asked;
        if (!added)
            return;
        job = Fetch{url, referer, std::clamp(maxSide, 1, kPreviewSide)};
        if (shared->workers >= kMaxFetches) {
            shared->waiting.push_back(std::move(job));
            return;
        }
        ++shared->workers;
    }
    try {
        std::thread(work, shared, std::move(job)).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(shared->m);
        --shared->workers;
        shared->entries[url].state = State::Failed;
    }
}

bool ThumbLoader::get(const std::string& url, unsigned int& tex, int& w, int& h)
{
    std::lock_guard<std::mutex> lock(shared->m);
    const auto it = shared->entries.find(url);
    if (it == shared->entries.end())
        return false;
    Entry& e = it->second;
    if (e.state == State::Decoded) {
        e.tex = createRgbaTexture(e.px.get(), e.w, e.h);
        e.state = e.tex != 0 ? State::Uploaded : State::Failed;
        e.px.reset();
    }
    if (e.state != State::Uploaded)
        return false;
    tex = e.tex;
    w = e.w;
    h = e.h;
    trim(url);
    return true;
}

void ThumbLoader::release(std::map<std::string, Entry>::iterator it)
{
    shared->keptBytes -= keptBytesOf(it->second);
    deleteTexture(it->second.tex);
    shared->entries.erase(it);
}

void ThumbLoader::trim(const std::string& keep)
{
    while (shared->keptBytes > settings.maxKeptBytes) {
        auto oldest = shared->entries.end();
        for (auto it = shared->entries.begin(); it != shared->entries.end(); ++it)
            if (keptBytesOf(it->second) > 0 && it->first != keep &&
                (oldest == shared->entries.end() || it->second.lastAsked < oldest->second.lastAsked))
                oldest = it;
        if (oldest == shared->entries.end())
            return;
        release(oldest);
    }
}

void ThumbLoader::keepOnly(const std::unordered_set<std::string>& urls)
{
    std::lock_guard<std::mutex> lock(shared->m);
    for (auto it = shared->entries.begin(); it != shared->entries.end();) {
        const auto next = std::next(it);
        if (!urls.contains(it->first))
            release(it);
        it = next;
    }
    std::erase_if(shared->waiting, [&](const Fetch& f) { return !urls.contains(f.url); });
}

int64_t ThumbLoader::keptBytes() const
{
    std::lock_guard<std::mutex> lock(shared->m);
    return shared->keptBytes;
}

std::optional<ThumbLoader::Entry::State> ThumbLoader::state(const std::string& url) const
{
    std::lock_guard<std::mutex> lock(shared->m);
    const auto it = shared->entries.find(url);
    if (it == shared->entries.end())
        return std::nullopt;
    return it->second.state;
}
