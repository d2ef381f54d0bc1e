#include "Library.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "YtDlp.h"
#include "platform/Paths.h"
#include "platform/Text.h"

const std::set<std::string> kMediaExts = {".mp4", ".mkv", ".webm", ".jpg", ".jpeg", ".png", ".webp"};

// A name whose last extension is a media one; a name that begins with its only dot has none. The
// downloads' scratch files are never media, whatever their extension.
static bool isMediaName(const char* name)
{
    if (ytdlp::isScratchFileName(name))
        return false;
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name)
        return false;
    const size_t len = std::strlen(dot);
    if (len > 5) // longer than ".jpeg"
        return false;
    return kMediaExts.count(platform::asciiLower(std::string(dot, len))) > 0;
}

std::vector<VideoEntry> ScanVideos(const LibraryFolders& folders)
{
    std::vector<VideoEntry> result;
    std::unordered_set<std::string> seen;
    for (const LibraryFolder& folder : folders) {
        // Such a folder text names nothing the program could show or open again.
        if (!platform::isValidUtf8(folder.dir))
            continue;
        const int minDepth = folder.recursive ? folder.minDepth : 0;
        platform::walkFiles(
            folder.dir, folder.recursive,
            [&](const char* name, int depth) { return depth >= minDepth && isMediaName(name); },
            [&](platform::WalkedFile&& f) {
                if (!seen.insert(f.path).second)
                    return;
                VideoEntry v;
                v.path = std::move(f.path);
                v.name = std::move(f.name);
                v.size = FormatFileSize(f.size);
                v.tag = folder.tag;
                v.modTime = FileTime(std::chrono::nanoseconds(f.modTimeNs));
                result.push_back(std::move(v));
            });
    }
    std::sort(result.begin(), result.end(),
              [](const VideoEntry& a, const VideoEntry& b) { return a.modTime > b.modTime; });
    return result;
}

// The shift drops the remainder: 1536 >> 10 is 1, so "1 KB", and 1048575 still gives "1023 KB".
std::string FormatFileSize(uint64_t n)
{
    if (n <= 1023)
        return std::to_string(n) + " B";
    if (n <= 1048575)
        return std::to_string(n >> 10) + " KB";
    if (n <= 1073741823)
        return std::to_string(n >> 20) + " MB";
    return std::to_string(n >> 30) + " GB";
}
