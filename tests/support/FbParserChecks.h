// What must hold for the Facebook page parser's output on any input whatever. Shared by the fuzz
// target and the tests that replay its corpus and every prefix of the fixture pages.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "FacebookDownloader.h"
#include "FacebookParser.h"

// "" when every invariant holds, else a one-line description of the first one broken.
inline std::string fbParserFault(const std::string& page)
{
    const std::vector<FbVideo> items = FacebookDownloader::parseVideos(page);
    std::set<std::string> videoIds, photoIds;
    for (size_t i = 0; i < items.size(); ++i) {
        const FbVideo& v = items[i];
        const std::string at = "item " + std::to_string(i) + " (id " + v.id + "): ";
        if (v.sdUrl.empty() && v.hdUrl.empty())
            return at + "no SD and no HD address";
        if (v.photo && (v.muxed || !v.audioUrl.empty()))
            return at + "a photo that is muxed or has audio";
        if (v.muxed && !v.audioUrl.empty())
            return at + "a muxed video with a separate audio address";
        if (!(v.photo ? photoIds : videoIds).insert(v.id).second)
            return at + "id repeated among the " + (v.photo ? "photos" : "videos");
        if (v.thumbIsCover && items.size() < 2)
            return at + "preview marked as the shared cover of a single item";
    }

    FacebookDownloader::parseTitle(page);

    const std::string id = fbparse::videoIdFromUrl(page);
    if (!id.empty() && (id.size() < 8 || id.find_first_not_of("0123456789") != std::string::npos ||
                        page.find(id) == std::string::npos))
        return "video id \"" + id + "\" is not 8 or more digits of the address";
    return "";
}
