// The account engine's state for the tab and its name and post-id rules. The scan and the
// download live in TikTokAccountScan.cpp and TikTokAccountDownload.cpp.
#include "TikTokAccount.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Cdp.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// A profile address as users copy it from the site.
constexpr const char* kProfileMarker = "tiktok.com/@";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Letters outside ASCII fail, and so do both slashes, so an accepted name is a single path
// component.
bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

} // namespace

TikTokAccount::TikTokAccount(TikTokSite site) : site(std::move(site)) {}

void TikTokAccount::sleepUnlessCancelled(int ms) const
{
    for (int waited = 0; waited < ms && !cancelRequested(); waited += 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::string TikTokAccount::profileUrl(const std::string& userName) const
{
    return site.origin + "/@" + userName;
}

std::string TikTokAccount::browserProfileDir()
{
    return platform::joinPath(cdp::dataDir(), "tt_profile");
}

std::string TikTokAccount::normalizeUser(const std::string& input)
{
    size_t begin = 0;
    size_t end = input.size();
    while (begin < end && isBlank(input[begin]))
        ++begin;
    while (end > begin && isBlank(input[end - 1]))
        --end;
    std::string name = input.substr(begin, end - begin);

    const size_t marker = name.find(kProfileMarker);
    if (marker != std::string::npos)
        name.erase(0, marker + std::strlen(kProfileMarker) - 1); // keeps the '@'
    if (!name.empty() && name[0] == '@')
        name.erase(0, 1);
    name = name.substr(0, name.find_first_of("/?#"));

    if (!std::all_of(name.begin(), name.end(), isNameByte))
        return "";
    // "." and ".." would make the account folder the download root or its parent, and a name the
    // system keeps (a device name on Windows) would make none.
    if (name.find_first_not_of('.') == std::string::npos || platform::fileNameRefusal(name))
        return "";
    return name;
}

std::string TikTokAccount::userDir(const std::string& outRoot, const std::string& user)
{
    const std::string exact = platform::joinPath(outRoot, user);
    if (platform::isFolder(exact))
        return exact;
    // The site's names ignore letter case, so "Alice" is the account already saved as "alice".
    const std::string wanted = platform::asciiLower(user);
    for (const std::string& folder : platform::listSubfolders(outRoot))
        if (platform::asciiLower(folder) == wanted)
            return platform::joinPath(outRoot, folder);
    return exact;
}

std::string TikTokAccount::idFromUrl(const std::string& url, bool* isPhoto)
{
    for (const char* marker : {"/video/", "/photo/"}) {
        const size_t at = url.find(marker);
        if (at == std::string::npos)
            continue;
        const size_t from = at + std::strlen(marker);
        size_t to = from;
        while (to < url.size() && url[to] >= '0' && url[to] <= '9')
            ++to;
        // A marker without digits does not end the search: "/video/x/photo/45" gives "45" as a
        // photo.
        if (to == from)
            continue;
        if (isPhoto)
            *isPhoto = std::strcmp(marker, "/photo/") == 0;
        return url.substr(from, to - from);
    }
    return "";
}
