// The Facebook page parser's pieces: text helpers, field readers, collectors and preview finders.
// Internal to the engine and its tests; the engine's public header does not include it.
//
// A page is handled as bytes: positions and windows count bytes, digits and white space are ASCII,
// searches are exact and case-sensitive. Only the small pieces next to the page-data markers are
// cut out and parsed; the page as a whole never is.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "FacebookDownloader.h"

namespace fbparse {

using json = nlohmann::json;

// One DASH prefetch item: its video id and the whole item object as the page holds it. Large, so
// it is only ever moved.
struct DashEntry {
    DashEntry(std::string id, json data) : id(std::move(id)), data(std::move(data)) {}
    DashEntry(DashEntry&&) = default;
    DashEntry& operator=(DashEntry&&) = default;
    DashEntry(const DashEntry&) = delete;
    DashEntry& operator=(const DashEntry&) = delete;

    std::string id;
    json data;
};

// Bytes that the bracket scans over one page may still look at. Real pages need far less than
// one pass; a text of many unterminated keys would otherwise rescan its rest for each key.
struct ScanBudget {
    size_t left;
};
ScanBudget pageScanBudget(size_t pageSize);

// The first occurrence of `needle` that starts in [from, limit) (it may run past `limit`); npos
// when there is none.
size_t findIn(std::string_view s, std::string_view needle, size_t from, size_t limit = std::string_view::npos);

// First position at or after `p` that is not white space; `p` itself when at or past the end.
size_t skipWs(std::string_view s, size_t p);
// Cuts the JSON array that starts at the '[' at `start` by bracket matching (strings skipped);
// false when it does not close, or when the budget runs out first (which empties it).
bool extractArray(std::string_view s, size_t start, std::string_view& out, ScanBudget& budget);
// Decodes `raw` as the body of a JSON string; `raw` unchanged when it is not a valid one.
std::string unescapeJson(std::string_view raw);
// The decoded quoted value after the first `marker` that starts in [from, to); "" when none or
// unterminated. The value itself may run past `to`.
std::string stringAfter(std::string_view s, size_t from, size_t to, std::string_view marker);
// Appends every digit run that directly follows an occurrence of `prefix`; with `needQuote` only
// runs closed by a double quote inside `s`.
void scanDigitsAfter(std::string_view s, std::string_view prefix, bool needQuote, std::vector<std::string>& out);

double bandwidthOf(const json& rep);                  // member "bandwidth" when numeric, else 0
std::string strField(const json& j, const char* key); // a string member, else ""

std::vector<DashEntry> collectDashEntries(std::string_view html, ScanBudget& budget);
std::vector<std::string> findVideoIds(std::string_view html);
std::vector<FbVideo> collectProgressive(std::string_view html, ScanBudget& budget);
std::vector<FbVideo> collectPhotos(std::string_view html);

// Rewrites the regional part of every video CDN host name in an address (the host, and a host
// named again in a query value) to the CDN's generic edge host: a "video" followed by host-name
// bytes only (letters, digits, '-', '.') up to the CDN's name. Every other byte stays as it is.
std::string solveCors(std::string link);

// The numeric video id of a page address (8 or more digits after "/reel/", "/videos/" or "v=").
std::string videoIdFromUrl(std::string_view url);
std::string findPageCover(std::string_view html);

// Where the page mentions some ids as "video_id":"ID" and as "id":"ID", found in one pass per form
// (a search per id would cost a pass of the page per item). Keys view the caller's ids.
struct MentionIndex {
    // Per form, the start of every mention whose id, up to its first double quote, is a key.
    std::unordered_map<std::string_view, std::vector<size_t>> at[2];
};
MentionIndex indexMentions(std::string_view html, const std::vector<std::string_view>& ids);
// The preferred thumbnail near the first (at most 20) mentions of `id`, which `mentions` indexes.
std::string findVideoThumb(std::string_view html, std::string_view id, const MentionIndex& mentions);

} // namespace fbparse
