#include "FacebookParser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fbparse {
namespace {

constexpr size_t npos = std::string_view::npos;

// Page-data markers, quoted as they stand in the page.
constexpr std::string_view kDashKey = "\"all_video_dash_prefetch_representations\"";
constexpr std::string_view kVideoIdKey = "\"video_id\":\"";
constexpr std::string_view kVideoIDKey = "\"videoID\":\"";
constexpr std::string_view kVideoType = "\"__typename\":\"Video\"";
constexpr std::string_view kIdKey = "\"id\":\"";
constexpr std::string_view kVideosPath = "/videos/";
// The same path as it stands inside JSON strings with escaped slashes; neither form matches inside
// the other.
constexpr std::string_view kEscapedVideosPath = "\\/videos\\/";
constexpr std::string_view kVideoPhp = "video.php?v=";
constexpr std::string_view kProgressiveKey = "\"progressive_urls\"";
constexpr std::string_view kMpdParam = "mpd?v=";
constexpr std::string_view kPreferredThumb = "\"preferred_thumbnail\"";
constexpr std::string_view kUriKey = "\"uri\":\"";
constexpr std::string_view kPhotoType = "\"__typename\":\"Photo\"";
constexpr std::string_view kImageUriKey = "\"image\":{\"uri\":\"";
constexpr std::string_view kOgImage = "property=\"og:image\"";
constexpr std::string_view kContentAttr = "content=\"";
constexpr std::string_view kStoryKey = "\"story\":";
constexpr std::string_view kMessageKey = "{\"message\":";
constexpr std::string_view kTextKey = "{\"text\":\"";
// The two forms of a video's mention that its preview is looked for after, in order.
constexpr std::string_view kMentionForms[2] = {kVideoIdKey, kIdKey};

// Regional video hosts ("video-lax3-1.xx.fbcdn.net") are rewritten to the generic edge host
// ("video.xx.fbcdn.net"), which serves the same signed addresses.
constexpr std::string_view kCdnDomain = ".fbcdn";
constexpr std::string_view kCdnEdgeLabel = ".xx";

// How far each occurrence may look around itself.
constexpr size_t kVideoObjectLookBack = 400;
// Counts the 6-byte prefix and the closing quote too, so an id of at most 33 digits fits.
constexpr size_t kVideoObjectIdSpan = 40;
constexpr size_t kProgressiveLookBack = 12000;
constexpr size_t kMpdLookBack = 599;
constexpr size_t kLastBlockLookAhead = 15000;
constexpr size_t kPhotoLookAhead = 6000;
constexpr size_t kCoverReach = 400;
constexpr size_t kThumbLookAhead = 4000;
constexpr size_t kThumbMentions = 20;

// Deeper values are skipped: copying or printing them would recurse once per level.
constexpr size_t kMaxNesting = 512;
constexpr size_t kScanPassesPerPage = 4;

bool isWs(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool startsWithAt(std::string_view s, size_t p, std::string_view prefix)
{
    // The bound is tested first because substr throws when its start lies past the end.
    return p <= s.size() && s.substr(p).starts_with(prefix);
}

// How often a byte turns up in page text (JSON inside HTML), roughly: quotes and JSON punctuation
// most, then frequent lower-case letters and digits, then the rest.
int commonness(unsigned char c)
{
    if (c == '"' || c == ':' || c == ',' || c == '\\' || c == '/')
        return 4;
    if (std::memchr("etaoinsrhlcdu", c, 13) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ' ')
        return 3;
    if (c >= 'a' && c <= 'z')
        return 2;
    return c == '{' || c == '}' || c == '-' || c == '=' || c == '&' ? 2 : 1;
}

// The first `needle` in `hay`: memchr runs to each place of the needle's least common byte, where a
// compare decides. Over page text a search on the first byte (often '"') would stop every few bytes.
size_t findBytes(std::string_view hay, std::string_view needle)
{
    if (needle.size() > hay.size())
        return npos;
    if (needle.empty())
        return 0;
    size_t rare = 0;
    for (size_t i = 1; i < needle.size(); ++i)
        if (commonness(static_cast<unsigned char>(needle[i])) < commonness(static_cast<unsigned char>(needle[rare])))
            rare = i;
    const char* const base = hay.data();
    const char* const last = base + hay.size() - needle.size() + rare + 1; // one past the last rare byte
    for (const char* p = base + rare; p < last; ++p) {
        p = static_cast<const char*>(std::memchr(p, needle[rare], static_cast<size_t>(last - p)));
        if (!p)
            break;
        if (p[needle.size() - 1 - rare] == needle.back() && std::memcmp(p - rare, needle.data(), needle.size()) == 0)
            return static_cast<size_t>(p - rare - base);
    }
    return npos;
}

// The last `c` in the `n` bytes at `p`; null when there is none. Eight bytes are tested at a time
// through the word trick that finds a zero byte in (word ^ c repeated).
const char* lastByte(const char* p, size_t n, char c)
{
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    const uint64_t pattern = kOnes * static_cast<unsigned char>(c);
    while (n >= 32) {
        uint64_t w[4];
        std::memcpy(w, p + n - 32, 32);
        uint64_t any = 0;
        for (uint64_t& x : w) {
            x ^= pattern;
            any |= (x - kOnes) & ~x & kHighs;
        }
        if (any)
            break;
        n -= 32;
    }
    while (n > 0)
        if (p[--n] == c)
            return p + n;
    return nullptr;
}

// The last occurrence of `needle` that starts in [from, limit).
size_t rfindIn(std::string_view s, std::string_view needle, size_t from, size_t limit)
{
    if (needle.size() > s.size())
        return npos;
    for (size_t end = std::min(limit, s.size() - needle.size() + 1); end > from;) {
        const char* hit = lastByte(s.data() + from, end - from, needle[0]);
        if (!hit)
            break;
        end = static_cast<size_t>(hit - s.data());
        if (s.compare(end, needle.size(), needle) == 0)
            return end;
    }
    return npos;
}

std::string_view digitsAt(std::string_view s, size_t p)
{
    if (p > s.size())
        return {};
    size_t e = p;
    while (e < s.size() && isDigit(s[e]))
        ++e;
    return s.substr(p, e - p);
}

// The double quote that closes a value starting at `b`; a backslash steps over the byte after it.
size_t closingQuote(std::string_view s, size_t b)
{
    // In a value ending with two backslashes and a quote, the first backslash skips the second and
    // the quote closes the value. A lone backslash at the very end steps past the text and gives
    // npos.
    for (size_t i = b; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i;
    }
    return npos;
}

// Follows JSON text byte by byte: which bytes stand outside strings (quotes excluded).
struct StringTracker {
    bool inString = false;
    bool escaped = false;

    // Must be given every byte in order, starting outside a string, because the answer depends on
    // the state left by the bytes before.
    bool outside(char c)
    {
        // The flag lasts for one byte, which is then ignored whatever it is, so an escaped quote
        // does not end the string.
        if (escaped)
            escaped = false;
        else if (inString) {
            if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"')
            inString = true;
        else
            return true;
        return false;
    }
};

// Whether brackets and braces outside strings nest deeper than `limit`.
bool nestedDeeperThan(std::string_view text, size_t limit)
{
    // Only depth matters here: bracket kinds are not matched against each other, and a closer at
    // depth 0 is ignored. With a limit of 512 the 513th open level answers true at once.
    size_t depth = 0;
    StringTracker strings;
    for (const char c : text) {
        if (!strings.outside(c))
            continue;
        if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return false;
}

// The JSON array after a quoted key ("key" : [ ... ]), or a value that is no array.
json arrayAfterKey(std::string_view html, size_t afterKey, ScanBudget& budget)
{
    // `afterKey` is the position just past the key's closing quote. A missing colon, another kind
    // of value, an unclosed array, a spent budget and too deep nesting all give a null value, and
    // a failed parse gives a discarded one, so callers need only test is_array().
    size_t p = skipWs(html, afterKey);
    if (p >= html.size() || html[p] != ':')
        return json();
    p = skipWs(html, p + 1);
    if (p >= html.size() || html[p] != '[')
        return json();
    std::string_view raw;
    if (!extractArray(html, p, raw, budget) || nestedDeeperThan(raw, kMaxNesting))
        return json();
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    return json::parse(raw, nullptr, false);
}

// The compact text of a non-string id; invalid UTF-8 cannot come out of the parser, but is
// replaced rather than thrown on.
std::string compactText(const json& v)
{
    // The number 123 becomes the text 123, so it meets the same id written as a string in
    // collectDashEntries' duplicate check.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The id of progressive block `n` from the text before its key: the nearest "mpd?v=", else the
// later of the escaped and plain "/videos/", else the last quoted "id", else "p" + (n + 1).
std::string progressiveId(std::string_view html, size_t start, size_t n)
{
    // Only text before the key is searched, at most 12000 bytes of it. Each rule falls through to
    // the next when its marker is missing or has no digits right after it; an earlier occurrence
    // of the same marker is not tried.
    const size_t from = start <= kProgressiveLookBack ? 0 : start - kProgressiveLookBack;
    const std::string_view before = html.substr(from, start - from);

    const size_t mpdFrom = before.size() > kMpdLookBack ? before.size() - kMpdLookBack : 0;
    const size_t mpd = rfindIn(before, kMpdParam, mpdFrom, npos);
    if (mpd != npos) {
        const std::string_view d = digitsAt(before, mpd + kMpdParam.size());
        if (!d.empty())
            return std::string(d);
    }

    const size_t esc = rfindIn(before, kEscapedVideosPath, 0, npos);
    const size_t plain = rfindIn(before, kVideosPath, 0, npos);
    if (esc != npos || plain != npos) {
        // npos is the largest size_t, so both sides are tested against it before the positions are
        // compared. With the escaped form at 300 and the plain one at 900, the plain one wins.
        const bool escLater = plain == npos || (esc != npos && esc > plain);
        const size_t digitsFrom = escLater ? esc + kEscapedVideosPath.size() : plain + kVideosPath.size();
        const std::string_view d = digitsAt(before, digitsFrom);
        if (!d.empty())
            return std::string(d);
    }

    std::vector<std::string> runs;
    scanDigitsAfter(before, kIdKey, true, runs);
    if (!runs.empty())
        return runs.back();
    // `n` counts every progressive key on the page, also those that gave no entry, so the first
    // entry may well be named "p3".
    return "p" + std::to_string(n + 1);
}

// The preferred thumbnail in the window after one mention of a video, which ends where the next
// video begins; "" when there is none or its address is not absolute.
std::string thumbAfterMention(std::string_view html, size_t after)
{
    size_t limit = std::min(after + kThumbLookAhead, html.size());
    // Without this cut, a video that has no thumbnail of its own would take the one of the video
    // after it.
    const size_t nextVideo = findIn(html, kVideoIdKey, after, limit);
    if (nextVideo != npos)
        limit = nextVideo;
    const size_t t = findIn(html, kPreferredThumb, after, limit);
    if (t == npos)
        return "";
    std::string u = stringAfter(html, t, limit, kUriKey);
    return u.starts_with("http") ? u : std::string();
}

// Every "&amp;" becomes "&", also where a replacement forms a new one ("&amp;amp;" -> "&").
std::string collapseAmp(std::string_view v)
{
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        out += v[i];
        // The "&" is already written, so skipping each "amp;" behind it does the repeated
        // replacement in one pass. For "&amp;amp;x", i goes from 0 to 4 to 8, and x is the next
        // byte copied.
        if (v[i] == '&')
            while (startsWithAt(v, i + 1, "amp;"))
                i += 4;
    }
    return out;
}

} // namespace

ScanBudget pageScanBudget(size_t pageSize)
{
    // A page of 1,000,000 bytes allows 4,000,000 scanned bytes, shared by every array read from
    // it.
    return ScanBudget{kScanPassesPerPage * pageSize};
}

size_t findIn(std::string_view s, std::string_view needle, size_t from, size_t limit)
{
    if (needle.size() > s.size())
        return npos;
    const size_t endStart = std::min(limit, s.size() - needle.size() + 1);
    if (from >= endStart)
        return npos;
    const size_t hit = findBytes(s.substr(from, endStart - 1 + needle.size() - from), needle);
    return hit == npos ? npos : from + hit;
}

size_t skipWs(std::string_view s, size_t p)
{
    while (p < s.size() && isWs(s[p]))
        ++p;
    return p;
}

bool extractArray(std::string_view s, size_t start, std::string_view& out, ScanBudget& budget)
{
    if (start >= s.size())
        return false;
    // The scan stops at the end of the text or after budget.left bytes, whichever comes first.
    // `out` is set only on success.
    const size_t end = start + std::min(budget.left, s.size() - start);
    long depth = 0; // braces are not counted; a ']' before any '[' takes it below zero
    StringTracker strings;
    for (size_t i = start; i < end; ++i) {
        const char c = s[i];
        if (!strings.outside(c))
            continue;
        if (c == '[')
            ++depth;
        else if (c == ']' && --depth == 0) {
            out = s.substr(start, i - start + 1);
            // Only the bytes actually read are charged: an array from 10 to 14 costs 5.
            budget.left -= i - start + 1;
            return true;
        }
    }
    // When the scan reached the end of the text, it read no more than the budget held, so the
    // subtraction cannot wrap. Otherwise the budget itself stopped the scan, and it is now spent.
    budget.left = end == s.size() ? budget.left - (end - start) : 0;
    return false;
}

std::string unescapeJson(std::string_view raw)
{
    // Without a backslash the decoded text is the raw text itself (or the raw text is invalid and
    // kept as it is), so the parse would change nothing.
    if (raw.find('\\') == npos)
        return std::string(raw);
    // Putting quotes around the text makes it a whole JSON document, so the parser does the
    // decoding, such as turning an escaped slash into a plain one. A failed parse is not a string
    // and leads back to the raw text.
    std::string doc;
    doc.reserve(raw.size() + 2);
    doc += '"';
    doc += raw;
    doc += '"';
    const json j = json::parse(doc, nullptr, false);
    return j.is_string() ? j.get<std::string>() : std::string(raw);
}

std::string stringAfter(std::string_view s, size_t from, size_t to, std::string_view marker)
{
    const size_t p = findIn(s, marker, from, to);
    if (p == npos)
        return "";
    const size_t b = p + marker.size();
    const size_t q = closingQuote(s, b);
    return q == npos ? std::string() : unescapeJson(s.substr(b, q - b));
}

void scanDigitsAfter(std::string_view s, std::string_view prefix, bool needQuote, std::vector<std::string>& out)
{
    for (size_t p = findIn(s, prefix, 0); p != npos;) {
        const std::string_view d = digitsAt(s, p + prefix.size());
        const size_t e = p + prefix.size() + d.size();
        // `e` is the first byte after the digits. With needQuote, "123" in quotes is taken, while
        // a run followed by a letter or cut off by the end of `s` is not.
        if (!d.empty() && (!needQuote || (e < s.size() && s[e] == '"')))
            out.emplace_back(d);
        // `e` lies at or after the end of the prefix, so the search moves on even when no digit
        // followed.
        p = findIn(s, prefix, e);
    }
}

double bandwidthOf(const json& rep)
{
    if (!rep.is_object())
        return 0;
    const auto it = rep.find("bandwidth");
    // A missing or non-numeric bandwidth counts as 0, which sorts that track to the low-quality
    // end in parseVideos.
    return it != rep.end() && it->is_number() ? it->get<double>() : 0;
}

std::string strField(const json& j, const char* key)
{
    if (!j.is_object())
        return "";
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<DashEntry> collectDashEntries(std::string_view html, ScanBudget& budget)
{
    std::vector<DashEntry> entries;
    std::unordered_set<std::string> seen;
    // The next key is looked for right after this one, so keys inside an array just read count too.
    for (size_t k = findIn(html, kDashKey, 0); k != npos && budget.left > 0;
         k = findIn(html, kDashKey, k + kDashKey.size())) {
        json items = arrayAfterKey(html, k + kDashKey.size(), budget);
        if (!items.is_array())
            continue;
        for (json& item : items) {
            if (!item.is_object())
                continue;
            const auto v = item.find("video_id");
            if (v == item.end())
                continue;
            std::string id = v->is_string() ? v->get<std::string>() : compactText(*v);
            // The first item with an id wins, and later ones are dropped. The set takes a copy, so
            // the id can still be moved into the entry.
            if (seen.insert(id).second)
                entries.emplace_back(std::move(id), std::move(item));
        }
    }
    return entries;
}

// The order is by kind of mention first and by position only within a kind: every "video_id" comes
// before any "videoID", and the address forms come last. parseVideos uses the index in this list
// as the rank of a DASH entry.
std::vector<std::string> findVideoIds(std::string_view html)
{
    std::vector<std::string> raw;
    scanDigitsAfter(html, kVideoIdKey, true, raw);
    scanDigitsAfter(html, kVideoIDKey, true, raw);
    for (size_t pos = findIn(html, kVideoType, 0); pos != npos;
         pos = findIn(html, kVideoType, pos + kVideoType.size())) {
        // The object's own "id": near, and not behind the end of the object before it.
        size_t from = pos < kVideoObjectLookBack ? 0 : pos - kVideoObjectLookBack;
        // Both backward searches end at pos + 1, so only starts up to the type marker itself
        // count. If the object before ends between its "id" and this marker, that id is left out.
        const size_t brace = rfindIn(html, "}", from, pos + 1);
        if (brace != npos)
            from = brace;
        const size_t id = rfindIn(html, kIdKey, from, pos + 1);
        if (id != npos)
            scanDigitsAfter(html.substr(id, kVideoObjectIdSpan), kIdKey, true, raw);
    }
    scanDigitsAfter(html, kVideosPath, false, raw);
    scanDigitsAfter(html, kVideoPhp, false, raw);

    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (std::string& id : raw)
        if (seen.insert(id).second)
            ids.push_back(std::move(id));
    return ids;
}

std::vector<FbVideo> collectProgressive(std::string_view html, ScanBudget& budget)
{
    // All keys are gathered first because the preview search for one block ends where the next key
    // begins.
    std::vector<size_t> keys;
    for (size_t k = findIn(html, kProgressiveKey, 0); k != npos;
         k = findIn(html, kProgressiveKey, k + kProgressiveKey.size()))
        keys.push_back(k);

    std::vector<FbVideo> items;
    std::unordered_set<std::string> seen;
    for (size_t n = 0; n < keys.size() && budget.left > 0; ++n) {
        const size_t start = keys[n];
        const json files = arrayAfterKey(html, start + kProgressiveKey.size(), budget);
        if (!files.is_array())
            continue;
        std::string sd, hd;
        for (const json& f : files) {
            std::string url = strField(f, "progressive_url");
            if (url.empty())
                continue;
            // Calling find is valid here: strField gave a non-empty address, so `f` is an object.
            const auto meta = f.find("metadata");
            const bool isHd = meta != f.end() && meta->is_object() && strField(*meta, "quality") == "HD";
            // The first HD address and the first of any other quality are kept; a file without
            // metadata counts as not HD.
            std::string& slot = isHd ? hd : sd;
            if (slot.empty())
                slot = std::move(url);
        }
        if (sd.empty() && hd.empty())
            continue;
        std::string id = progressiveId(html, start, n);
        // When two blocks give the same id, the first one stays.
        if (!seen.insert(id).second)
            continue;

        FbVideo v;
        v.id = std::move(id);
        // With only one quality present, both fields get the same address, so neither is left
        // empty.
        v.sdUrl = sd.empty() ? hd : sd;
        v.hdUrl = hd.empty() ? sd : hd;
        v.muxed = true;
        // The last block has no next key, so its search window is 15000 bytes or up to the end of
        // the page.
        const size_t limit = n + 1 < keys.size() ? keys[n + 1] : std::min(start + kLastBlockLookAhead, html.size());
        const size_t t = findIn(html, kPreferredThumb, start, limit);
        if (t != npos) {
            std::string u = stringAfter(html, t, limit, kUriKey);
            if (u.starts_with("http"))
                v.thumbUrl = std::move(u);
        }
        items.push_back(std::move(v));
    }
    return items;
}

std::vector<FbVideo> collectPhotos(std::string_view html)
{
    std::vector<FbVideo> items;
    std::unordered_set<std::string> seen;
    for (size_t pos = findIn(html, kPhotoType, 0); pos != npos;) {
        const size_t next = findIn(html, kPhotoType, pos + kPhotoType.size());
        // The window ends at the next photo when that is near. With pos 1000, a next photo at 3000
        // gives 3000, while one at 9000 gives 7000, or the page's end if that comes sooner.
        const size_t limit =
            next != npos && next - pos <= kPhotoLookAhead ? next : std::min(pos + kPhotoLookAhead, html.size());
        std::string url = stringAfter(html, pos, limit, kImageUriKey);
        if (url.starts_with("http")) {
            std::vector<std::string> runs;
            scanDigitsAfter(html.substr(pos, limit - pos), kIdKey, true, runs);
            // The first quoted id after the type marker names the photo. Without one the name
            // comes from the entry count, so it starts at "photo1" when nothing has been collected
            // yet.
            std::string id = runs.empty() ? "photo" + std::to_string(items.size() + 1) : runs.front();
            if (seen.insert(id).second) {
                FbVideo v;
                v.id = std::move(id);
                v.sdUrl = url;
                v.hdUrl = url;
                v.thumbUrl = std::move(url);
                v.photo = true;
                items.push_back(std::move(v));
            }
        }
        // After the last photo `next` is npos, which ends the loop.
        pos = next;
    }
    return items;
}

bool isHostByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The same host stands in the address's host and again in query values ("_nc_ht=video-..."), so
// every "video" is looked at; only host-name bytes may lie between it and the CDN's name.
std::string solveCors(std::string link)
{
    std::string out;
    size_t copied = 0;
    size_t runEnd = 0; // end of the last run of host-name bytes measured
    for (size_t pos = 0;;) {
        const size_t v = findIn(link, "video", pos);
        if (v == npos)
            break;
        const size_t start = v + 5;
        // A run is measured only when this "video" lies beyond the last one measured, so a long
        // run with many "video" in it is not walked again for each.
        if (start > runEnd) {
            runEnd = start;
            while (runEnd < link.size() && isHostByte(link[runEnd]))
                ++runEnd;
        }
        const size_t frag = findIn(link, kCdnDomain, start, runEnd);
        if (frag == npos) {
            pos = runEnd; // no later "video" of this run reaches the CDN's name either
            continue;
        }
        // For "video-lax3-1.xx.fbcdn.net", the text up to and including "video" is copied, ".xx"
        // is added, and copying resumes at ".fbcdn", which drops "-lax3-1.xx".
        out.append(link, copied, start - copied);
        out += kCdnEdgeLabel;
        copied = frag;
        pos = frag;
    }
    // `copied` is 0 only when no host was rewritten, as a CDN name found here lies after at least
    // the 5 bytes of "video".
    if (copied == 0)
        return link;
    out.append(link, copied, npos);
    return out;
}

std::string videoIdFromUrl(std::string_view url)
{
    // The keys are tried in this order, and only the first occurrence of each. Fewer than 8 digits
    // there, as in "/reel/123", moves on to the next key; "v=12345678" gives "12345678".
    for (const std::string_view key : {"/reel/", "/videos/", "v="}) {
        const size_t p = findIn(url, key, 0);
        if (p == npos)
            continue;
        const std::string_view d = digitsAt(url, p + key.size());
        if (d.size() >= 8)
            return std::string(d);
    }
    return "";
}

std::string findPageCover(std::string_view html)
{
    const size_t p = findIn(html, kOgImage, 0);
    if (p == npos)
        return "";
    // The window reaches to both sides because the content attribute may stand before or after the
    // property in its tag. The subtraction is guarded for a tag near the start of the page.
    const size_t c = findIn(html, kContentAttr, p < kCoverReach ? 0 : p - kCoverReach, p + kCoverReach + 1);
    if (c == npos)
        return "";
    const size_t b = c + kContentAttr.size();
    const size_t q = html.find('"', b);
    // The value is an HTML attribute, not JSON, so a plain quote ends it and its ampersands are
    // unescaped.
    return q == npos ? std::string() : collapseAmp(html.substr(b, q - b));
}

MentionIndex indexMentions(std::string_view html, const std::vector<std::string_view>& ids)
{
    MentionIndex index;
    for (size_t form = 0; form < 2; ++form) {
        auto& at = index.at[form];
        // Page text is read up to its next quote in the loop below, so a key holding a quote could
        // not match; each id is cut the same way. Equal keys share one entry.
        for (const std::string_view id : ids)
            at.try_emplace(id.substr(0, id.find('"')));
        // With no ids to look for, the pass over the page is skipped.
        if (at.empty())
            continue;
        const std::string_view prefix = kMentionForms[form];
        for (size_t p = findIn(html, prefix, 0); p != npos; p = findIn(html, prefix, p + 1)) {
            // The quote that ends this mention's id also lies before any later mention.
            const size_t b = p + prefix.size();
            const size_t q = html.find('"', b);
            if (q == npos)
                break;
            const auto it = at.find(html.substr(b, q - b));
            if (it != at.end())
                it->second.push_back(p);
        }
    }
    return index;
}

std::string findVideoThumb(std::string_view html, std::string_view id, const MentionIndex& mentions)
{
    for (size_t form = 0; form < 2; ++form) {
        const auto it = mentions.at[form].find(id.substr(0, id.find('"')));
        if (it == mentions.at[form].end())
            continue;
        // The index matched only up to the first quote, so the whole id with its closing quote is
        // compared again at each mention.
        const std::string needle = std::string(kMentionForms[form]) + std::string(id) + '"';
        // As a search from the start would meet them: each after the end of the one before.
        size_t from = 0, tries = 0;
        for (const size_t p : it->second) {
            // The count starts anew for each form, and a mention that yields no thumbnail uses up
            // a try as well.
            if (tries == kThumbMentions)
                break;
            if (p < from || html.compare(p, needle.size(), needle) != 0)
                continue;
            ++tries;
            from = p + needle.size();
            std::string u = thumbAfterMention(html, from);
            if (!u.empty())
                return u;
        }
    }
    return "";
}

} // namespace fbparse

using namespace fbparse;

std::vector<FbVideo> FacebookDownloader::parseVideos(const std::string& html)
{
    ScanBudget budget = pageScanBudget(html.size());
    std::vector<DashEntry> entries = collectDashEntries(html, budget);

    // DASH entries in the order the page mentions their ids; unmentioned ones after, in text order.
    const std::vector<std::string> hint = findVideoIds(html);
    std::unordered_map<std::string_view, size_t> rank;
    // The keys are views into `hint`, which must stay unchanged while `rank` is in use.
    for (size_t i = 0; i < hint.size(); ++i)
        rank.emplace(hint[i], i);
    std::vector<std::pair<size_t, DashEntry>> ranked;
    ranked.reserve(entries.size());
    for (DashEntry& e : entries) {
        const auto it = rank.find(e.id);
        // Unmentioned ids share the rank hint.size(), behind all others. With hint B, A and
        // entries A, B, C the ranks are 1, 0 and 2, so the result is B, A, C.
        ranked.emplace_back(it == rank.end() ? hint.size() : it->second, std::move(e));
    }
    // A stable sort is needed to keep entries of equal rank in text order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<FbVideo> result;
    for (const auto& [r, e] : ranked) {
        const auto reps = e.data.find("representations");
        if (reps == e.data.end() || !reps->is_array())
            continue;
        std::vector<std::pair<double, std::string>> tracks;
        std::string audio;
        for (const json& rep : *reps) {
            std::string url = strField(rep, "base_url");
            if (url.empty())
                continue;
            const std::string mime = strField(rep, "mime_type");
            // Only these two exact types are used. Every video track is kept for sorting, but only
            // the first audio track.
            if (mime == "video/mp4")
                tracks.emplace_back(bandwidthOf(rep), std::move(url));
            else if (mime == "audio/mp4" && audio.empty())
                audio = std::move(url);
        }
        if (tracks.empty())
            continue;
        // Ascending bandwidth puts the smallest track in front for sdUrl and the largest at the
        // back for hdUrl. With tracks of 300000 and 1200000 these go to SD and HD; a single track
        // fills both.
        std::stable_sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        FbVideo v;
        v.id = e.id;
        v.sdUrl = solveCors(tracks.front().second);
        v.hdUrl = solveCors(tracks.back().second);
        if (!audio.empty())
            v.audioUrl = solveCors(std::move(audio));
        result.push_back(std::move(v));
    }

    std::unordered_set<std::string> have;
    for (const FbVideo& v : result)
        have.insert(v.id);
    // DASH entries are already in `have`, so a progressive block with the same id is dropped, and
    // `budget` holds only what the DASH pass left.
    for (FbVideo& v : collectProgressive(html, budget))
        if (have.insert(v.id).second)
            result.push_back(std::move(v));
    // Photos are appended without a check against the video ids; collectPhotos has removed repeats
    // among the photos only.
    for (FbVideo& v : collectPhotos(html))
        result.push_back(std::move(v));

    // These are views into the ids inside `result`, and the index keeps them as keys, so no entry
    // may be added, removed or moved until the previews are set.
    std::vector<std::string_view> unpreviewed;
    for (const FbVideo& v : result)
        if (v.thumbUrl.empty())
            unpreviewed.push_back(v.id);
    const MentionIndex mentions = indexMentions(html, unpreviewed);
    const std::string cover = findPageCover(html);
    for (FbVideo& v : result) {
        if (!v.thumbUrl.empty())
            continue;
        v.thumbUrl = findVideoThumb(html, v.id, mentions);
        if (v.thumbUrl.empty() && !cover.empty()) {
            v.thumbUrl = cover;
            // The cover belongs to the page as a whole, so it is marked as such only when several
            // entries could share it; a single entry takes it as its own.
            v.thumbIsCover = result.size() > 1;
        }
    }
    return result;
}

std::string FacebookDownloader::parseTitle(const std::string& html)
{
    const std::string_view page(html);
    // Tries each story in turn until one has the exact shape story, message, text. White space is
    // accepted only after the colons of the first two keys, and any other layout moves on to the
    // next story. No match gives an empty title.
    for (size_t k = findIn(page, kStoryKey, 0); k != npos; k = findIn(page, kStoryKey, k + kStoryKey.size())) {
        size_t p = skipWs(page, k + kStoryKey.size());
        if (!startsWithAt(page, p, kMessageKey))
            continue;
        p = skipWs(page, p + kMessageKey.size());
        if (!startsWithAt(page, p, kTextKey))
            continue;
        // Only a text member followed directly by another member is the message's text.
        const size_t b = p + kTextKey.size();
        const size_t q = closingQuote(page, b);
        if (q == npos || q + 1 >= page.size() || page[q + 1] != ',')
            continue;
        return unescapeJson(page.substr(b, q - b));
    }
    return "";
}
