// The Facebook page parser: text helpers, collectors, the item list, previews, title and address id.
#include <gtest/gtest.h>

#include "FacebookDownloader.h"
#include "FacebookParser.h"
#include "FbParserChecks.h"
#include "TestUtil.h"

using namespace fbparse;

namespace {

std::string fixture(const std::string& name)
{
    return readFile(std::string(VEXARO_SOURCE_DIR) + "/tests/fixtures/facebook/" + name);
}

const char* const kFixtures[] = {"dash_video.html", "progressive_reel.html", "photos.html"};

struct Want {
    std::string id, sd, hd, audio, thumb;
    bool photo = false, muxed = false, cover = false;
};

void expectItems(const std::vector<FbVideo>& got, const std::vector<Want>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i) + " " + want[i].id);
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].sdUrl, want[i].sd);
        EXPECT_EQ(got[i].hdUrl, want[i].hd);
        EXPECT_EQ(got[i].audioUrl, want[i].audio);
        EXPECT_EQ(got[i].thumbUrl, want[i].thumb);
        EXPECT_EQ(got[i].photo, want[i].photo);
        EXPECT_EQ(got[i].muxed, want[i].muxed);
        EXPECT_EQ(got[i].thumbIsCover, want[i].cover);
    }
}

std::vector<std::string> ids(const std::vector<FbVideo>& items)
{
    std::vector<std::string> out;
    for (const FbVideo& v : items)
        out.push_back(v.id);
    return out;
}

std::string thumbFor(const std::string& page, const std::string& id)
{
    return findVideoThumb(page, id, indexMentions(page, {id}));
}

std::string dashBlock(const std::string& entries)
{
    return "\"all_video_dash_prefetch_representations\":[" + entries + "]";
}

std::string dashEntry(const std::string& idJson, const std::string& url)
{
    return "{\"video_id\":" + idJson + ",\"representations\":[{\"mime_type\":\"video/mp4\",\"base_url\":\"" + url +
           "\"}]}";
}

std::string progressiveBlock(const std::string& id)
{
    return "\"dash_mpd?v=" + id + "\",\"progressive_urls\":[{\"progressive_url\":\"https://v/" + id + ".mp4\"}],";
}

} // namespace

// ---- Text helpers ---------------------------------------------------------------------------

// Every start a search may report, against the plain reading of its bounds: needles whose least
// common byte sits first, last or inside, hits at the very start and end, and limits that end
// just before or just after a hit.
TEST(FbTextHelpers, FindInReportsTheFirstStartWithinItsBounds)
{
    const std::string text = "\"id\":\"1\",\"Video\":{\"id\":\"2\"},xV";
    const struct {
        std::string_view needle;
        size_t from, limit;
    } cases[] = {
        {"\"id\":\"", 0, std::string_view::npos},
        {"\"id\":\"", 1, std::string_view::npos},
        {"\"id\":\"", 1, 20},
        {"\"id\":\"", 1, 21},
        {"Video", 0, std::string_view::npos},
        {"\"Video", 0, 13},
        {"\"Video", 0, 12},
        {"xV", 0, std::string_view::npos},
        {"V", 30, std::string_view::npos},
        {"xV", 0, text.size() - 2},
        {"", 3, std::string_view::npos},
        {"missing", 0, std::string_view::npos},
        {text, 0, std::string_view::npos},
        {text + "!", 0, std::string_view::npos},
    };
    for (const auto& c : cases) {
        size_t expected = std::string_view::npos;
        for (size_t p = c.from; p < std::min(c.limit, text.size() + 1); ++p)
            if (std::string_view(text).substr(p).starts_with(c.needle)) {
                expected = p;
                break;
            }
        EXPECT_EQ(fbparse::findIn(text, c.needle, c.from, c.limit), expected)
            << c.needle << " from " << c.from << " limit " << c.limit;
    }
}

TEST(FbTextHelpers, SkipWs)
{
    EXPECT_EQ(skipWs(" \t\n\v\f\rx", 0), 6u);
    EXPECT_EQ(skipWs("ab  ", 2), 4u);  // trailing spaces: the text's length
    EXPECT_EQ(skipWs("ab", 5), 5u);    // past the end: the position itself
    EXPECT_EQ(skipWs("\xa0x", 0), 0u); // a byte of 0x80 or more is no white space
}

TEST(FbTextHelpers, ExtractArrayMatchesItsOwnBrackets)
{
    struct Case {
        std::string s;
        size_t start;
        bool ok;
        std::string out;
    } cases[] = {
        {"x[1,[2,3],\"]\"]tail]", 1, true, "[1,[2,3],\"]\"]"},
        {"[\"a\\\"]\",1]]", 0, true, "[\"a\\\"]\",1]"}, // an escaped quote does not end the string
        {"[\"[\",{\"a\":[1]}]", 0, true, "[\"[\",{\"a\":[1]}]"},
        {"[\\]x", 0, true, "[\\]"}, // a backslash outside strings does nothing
        {"[1,2", 0, false, "kept"},
        {"[\"open]", 0, false, "kept"},
        {"][1]", 0, false, "kept"}, // a leading ']' makes the depth negative
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        std::string_view out = "kept";
        ScanBudget budget = pageScanBudget(c.s.size());
        EXPECT_EQ(extractArray(c.s, c.start, out, budget), c.ok);
        EXPECT_EQ(out, c.out);
    }
}

TEST(FbTextHelpers, UnescapeJsonDecodesOrKeepsTheRawText)
{
    const std::pair<std::string, std::string> cases[] = {
        {"caf\\u00e9 \\/ \\\"q\\\"", "caf\xc3\xa9 / \"q\""},
        {"\\ud83c\\udfa5", "\xf0\x9f\x8e\xa5"}, // a surrogate pair gives one 4-byte character
        {"plain", "plain"},
        {"bad \\x41", "bad \\x41"},           // an escape JSON does not define
        {"say \"hi\" \\n", "say \"hi\" \\n"}, // an unescaped double quote
        {"lone \\ud83c", "lone \\ud83c"},
        {"\x01 \\n", "\x01 \\n"}, // a raw control byte
        {"\xff \\n", "\xff \\n"}, // invalid UTF-8
    };
    for (const auto& [raw, want] : cases)
        EXPECT_EQ(unescapeJson(raw), want) << raw;
}

TEST(FbTextHelpers, StringAfterBoundsOnlyTheMarkerStart)
{
    const std::string s = "ab\"uri\":\"https:\\/\\/t\\/1.jpg\" \"uri\":\"a\\\"b\" \"uri\":\"open";
    const size_t second = s.find("\"uri\"", 5);
    const size_t third = s.rfind("\"uri\"");
    EXPECT_EQ(stringAfter(s, 0, s.size(), "\"uri\":\""), "https://t/1.jpg");
    EXPECT_EQ(stringAfter(s, 0, 3, "\"uri\":\""), "https://t/1.jpg"); // the value runs past `to`
    EXPECT_EQ(stringAfter(s, 0, 2, "\"uri\":\""), "");                // marker starts at `to`
    EXPECT_EQ(stringAfter(s, second, s.size(), "\"uri\":\""), "a\"b");
    EXPECT_EQ(stringAfter(s, third, s.size(), "\"uri\":\""), ""); // no closing quote
    EXPECT_EQ(stringAfter(s, s.size() + 10, s.size() + 20, "\"uri\":\""), "");
}

TEST(FbTextHelpers, ScanDigitsAfter)
{
    struct Case {
        std::string s, prefix;
        std::vector<std::string> withQuote, without;
    } cases[] = {
        {"\"id\":\"12a", "\"id\":\"", {}, {"12"}},
        {"\"id\":\"\"", "\"id\":\"", {}, {}},
        {"\"id\":\"12\",\"id\":\"34\"", "\"id\":\"", {"12", "34"}, {"12", "34"}},
        {"\"id\":\"56", "\"id\":\"", {}, {"56"}}, // reaches the end of the window
        {"/videos/5/x/videos/5", "/videos/", {}, {"5", "5"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.s);
        std::vector<std::string> a, b{"kept"};
        scanDigitsAfter(c.s, c.prefix, true, a);
        scanDigitsAfter(c.s, c.prefix, false, b);
        EXPECT_EQ(a, c.withQuote);
        c.without.insert(c.without.begin(), "kept"); // appended, never cleared
        EXPECT_EQ(b, c.without);
    }
}

TEST(FbTextHelpers, FieldReaders)
{
    const json rep = json::parse(R"({"bandwidth":1.5e6,"s":"x","n":3})", nullptr, false);
    EXPECT_EQ(bandwidthOf(rep), 1.5e6);
    EXPECT_EQ(bandwidthOf(json::parse(R"({"bandwidth":"900000"})", nullptr, false)), 0);
    EXPECT_EQ(bandwidthOf(json::parse("[1]", nullptr, false)), 0);
    EXPECT_EQ(strField(rep, "s"), "x");
    EXPECT_EQ(strField(rep, "n"), "");
    EXPECT_EQ(strField(rep, "missing"), "");
    EXPECT_EQ(strField(json("s"), "s"), "");
}

TEST(FbTextHelpers, SolveCorsRewritesEveryCdnHostName)
{
    const std::pair<std::string, std::string> cases[] = {
        {"https://video-lax3-1.xx.fbcdn.net/v/a.mp4?oh=1", "https://video.xx.fbcdn.net/v/a.mp4?oh=1"},
        {"https://video.xx.fbcdn.net/v/a.mp4", "https://video.xx.fbcdn.net/v/a.mp4"},
        {"https://video-lax3-1.example.net/v/a.mp4", "https://video-lax3-1.example.net/v/a.mp4"},
        // The host named again in a query value is rewritten too.
        {"https://video-lax3-1.xx.fbcdn.net/v/a.mp4?_nc_ht=video-lax3-1.xx.fbcdn.net",
         "https://video.xx.fbcdn.net/v/a.mp4?_nc_ht=video.xx.fbcdn.net"},
        {"https://video-fra5-1.xx.fbcdn.net/o1/v/t2/f2/m69/a.mp4?efg=eyJ2In0&_nc_ht=video-fra5-1.xx.fbcdn.net&_nc_cat=1&oh=00_Af",
         "https://video.xx.fbcdn.net/o1/v/t2/f2/m69/a.mp4?efg=eyJ2In0&_nc_ht=video.xx.fbcdn.net&_nc_cat=1&oh=00_Af"},
        {"https://scontent.xx.fbcdn.net/v/video_1.mp4?_nc_ht=video-lax.fbcdn.net&oh=2",
         "https://scontent.xx.fbcdn.net/v/video_1.mp4?_nc_ht=video.xx.fbcdn.net&oh=2"},
        // Never across a byte that cannot stand in a host name.
        {"https://scontent.xx.net/v/video/a.mp4?h=x.fbcdn.net", "https://scontent.xx.net/v/video/a.mp4?h=x.fbcdn.net"},
        {"https://scontent.xx.net/v/video_1.mp4?h=x.fbcdn.net", "https://scontent.xx.net/v/video_1.mp4?h=x.fbcdn.net"},
        {"https://x.net/video-1?h=a.fbcdn", "https://x.net/video-1?h=a.fbcdn"},
        {"https://video-x.example.com/p.fbcdn/x", "https://video-x.example.com/p.fbcdn/x"},
        {"https://video-a%2e.fbcdn.net/x", "https://video-a%2e.fbcdn.net/x"},
        {"https://u:video@video-ord5-1.xx.fbcdn.net:443/v", "https://u:video@video.xx.fbcdn.net:443/v"},
        // A "video" within a path segment made of host bytes only counts like one in a host.
        {"https://x.net/videos.fbcdn.net/a", "https://x.net/video.xx.fbcdn.net/a"},
        // Every occurrence, one after another; also with no regional part at all.
        {"https://video-a.fbcdn.video-b.fbcdn.net/x", "https://video.xx.fbcdn.video.xx.fbcdn.net/x"},
        {"https://video.fbcdn.net/x", "https://video.xx.fbcdn.net/x"},
        {"https://videovideo-1.fbcdn.net/x", "https://video.xx.fbcdn.net/x"},
        {"https://VIDEO-1.fbcdn.net/x", "https://VIDEO-1.fbcdn.net/x"},
        {"video-lax3-1.xx.fbcdn.net/v/a.mp4", "video.xx.fbcdn.net/v/a.mp4"},
        {"//video-lax3-1.xx.fbcdn.net/v", "//video.xx.fbcdn.net/v"},
        {"video", "video"},
        {".fbcdn", ".fbcdn"},
        {"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(solveCors(in), want) << in;
}

TEST(FbTextHelpers, VideoIdFromUrl)
{
    const std::pair<std::string, std::string> cases[] = {
        {"https://www.facebook.com/reel/1234567/videos/123456789012345/", "123456789012345"},
        {"https://www.facebook.com/lakeside/videos/12345678", "12345678"},
        {"https://www.facebook.com/watch/?v=1234567890&t=3", "1234567890"},
        {"https://www.facebook.com/x?av=98765432", "98765432"},    // inside a longer name too
        {"https://www.facebook.com/videos/x12345678", ""},         // only digits right after a key
        {"https://www.facebook.com/videos/1/videos/12345678", ""}, // only the first of each key
        {"https://www.facebook.com/reel/", ""},
        {"", ""},
    };
    for (const auto& [url, want] : cases)
        EXPECT_EQ(videoIdFromUrl(url), want) << url;
}

// ---- Collectors -----------------------------------------------------------------------------

TEST(FbCollectors, DashEntriesFirstOccurrenceWinsAndOddKeysAreSkipped)
{
    ScanBudget budget = pageScanBudget(1 << 20);
    const std::string page =
        dashBlock(dashEntry("1234", "https://v/n.mp4") + ",{\"no_id\":1}," +
                  dashEntry("\"7\"", "https://v/first.mp4")) +
        " \"all_video_dash_prefetch_representations\" x [" + dashEntry("\"8\"", "https://v/8.mp4") + "] " +
        dashBlock(dashEntry("\"7\"", "https://v/late.mp4") + "," + dashEntry("\"\"", "https://v/e.mp4"));
    const std::vector<DashEntry> entries = collectDashEntries(page, budget);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, "1234"); // a numeric id in its compact text
    EXPECT_EQ(entries[1].id, "7");
    EXPECT_EQ(entries[1].data.at("representations").at(0).at("base_url"), "https://v/first.mp4");
    EXPECT_EQ(entries[2].id, ""); // an empty id is an id like any other
}

TEST(FbCollectors, VideoIdsInSourceOrderWithoutRepeats)
{
    const std::string page =
        "/videos/11 \"videoID\":\"22\" {\"id\":\"33\",\"__typename\":\"Video\"} \"video_id\":\"44\" "
        "video.php?v=55 \"video_id\":\"22\" \"video_id\":\"66x\"";
    EXPECT_EQ(findVideoIds(page), (std::vector<std::string>{"44", "22", "33", "11", "55"}));

    // The id of a video object: near it, inside its own object, its closing quote within 40 bytes.
    const std::string tail = "\"__typename\":\"Video\"";
    const std::pair<std::string, std::vector<std::string>> objects[] = {
        {"{\"id\":\"123\"},{" + tail, {}},
        {"\"id\":\"123\"," + std::string(389, ' ') + tail, {"123"}}, // id starts 400 bytes back
        {"\"id\":\"123\"," + std::string(390, ' ') + tail, {}},      // 401 bytes back
        {"{\"id\":\"" + std::string(33, '9') + "\"," + tail, {std::string(33, '9')}},
        {"{\"id\":\"" + std::string(34, '9') + "\"," + tail, {}},
    };
    for (const auto& [text, want] : objects)
        EXPECT_EQ(findVideoIds(text), want) << text.substr(0, 60);
}

TEST(FbCollectors, ProgressiveIdWindowsBeforeTheKey)
{
    const std::string key = "\"progressive_urls\":[{\"progressive_url\":\"https://v/x.mp4\"}]";
    const std::pair<std::string, std::string> cases[] = {
        {"mpd?v=41" + std::string(591, ' ') + key, "41"}, // starts 599 bytes before the key
        {"mpd?v=41" + std::string(592, ' ') + key, "p1"}, // 600 bytes
        {"\\/videos\\/42 /videos/43 \\/videos\\/44 " + key, "44"},
        {"\\/videos\\/44 /videos/ \"id\":\"45\" " + key, "45"},  // a later plain marker hides it
        {"\"id\":\"46\"" + std::string(12000, ' ') + key, "p1"}, // beyond the 12000-byte look-back
        {"\"id\":\"47" + key, "p1"}, // the quote after the digits is the key's, outside the window
    };
    for (const auto& [page, want] : cases) {
        ScanBudget budget = pageScanBudget(page.size());
        const std::vector<FbVideo> items = collectProgressive(page, budget);
        ASSERT_EQ(items.size(), 1u) << page.substr(0, 40);
        EXPECT_EQ(items[0].id, want) << page.substr(0, 40);
    }
}

TEST(FbCollectors, PreviewWindowsEndWhereTheNextItemBegins)
{
    const std::string thumb = "\"preferred_thumbnail\":{\"image\":{\"uri\":\"https://t/1.jpg\"}}";
    const std::string relThumb = "\"preferred_thumbnail\":{\"image\":{\"uri\":\"/t/rel.jpg\"}}";
    const std::string mention = "\"video_id\":\"7\"";
    const size_t uriAt = thumb.find("\"uri\"");
    const std::pair<std::string, std::string> cases[] = {
        {mention + thumb, "https://t/1.jpg"},
        {mention + std::string(3999 - uriAt, ' ') + thumb, "https://t/1.jpg"}, // uri 3999 bytes on
        {mention + std::string(4000 - uriAt, ' ') + thumb, ""},
        {mention + "\"video_id\":\"8\"" + thumb, ""},              // behind the next video
        {mention + relThumb + mention + thumb, "https://t/1.jpg"}, // relative: next mention
        {mention + "\"video_id\":\"8\"" + thumb + "\"id\":\"7\"" + thumb, "https://t/1.jpg"},
    };
    for (const auto& [page, want] : cases)
        EXPECT_EQ(thumbFor(page, "7"), want) << page.substr(0, 80);

    // At most 20 mentions of each form are looked at.
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += mention + relThumb;
    EXPECT_EQ(thumbFor(many + mention + thumb, "7"), "");
    EXPECT_EQ(thumbFor(many + "\"id\":\"7\"" + thumb, "7"), "https://t/1.jpg");

    // Ids from the page may hold quotes; two that begin alike still find their own mentions.
    const std::string quoted = "\"video_id\":\"a\"b\"" + thumb + "\"video_id\":\"a\"c\"" +
                               "\"preferred_thumbnail\":{\"image\":{\"uri\":\"https://t/c.jpg\"}}";
    const std::string ab = "a\"b", ac = "a\"c";
    const MentionIndex both = indexMentions(quoted, {ab, ac});
    EXPECT_EQ(findVideoThumb(quoted, ab, both), "https://t/1.jpg");
    EXPECT_EQ(findVideoThumb(quoted, ac, both), "https://t/c.jpg");

    // A photo reads its image only up to the next photo or 6000 bytes on.
    const std::string photo = "{\"__typename\":\"Photo\",";
    const std::string image = "\"image\":{\"uri\":\"https://p/1.jpg\"}";
    const size_t lead = photo.size() - 1; // the marker starts after the brace
    EXPECT_EQ(collectPhotos(photo + std::string(5999 - lead, ' ') + image).size(), 1u);
    EXPECT_EQ(collectPhotos(photo + std::string(6000 - lead, ' ') + image).size(), 0u);
}

TEST(FbCollectors, PageCover)
{
    const std::string og = "property=\"og:image\"";
    const std::string far = "content=\"far\"";
    const std::pair<std::string, std::string> cases[] = {
        {"<meta " + og + " content=\"https://c/x.jpg?a=1&amp;amp;b=2&amp;c=3\">", "https://c/x.jpg?a=1&b=2&c=3"},
        {"<meta content=\"https://c/before.jpg\" " + og + ">", "https://c/before.jpg"},
        {"<meta property=\"og:title\" content=\"Title\"><meta " + og + " content=\"https://c/x.jpg\">", "Title"},
        {far + std::string(400 - far.size(), ' ') + og + " content=\"https://c/own.jpg\"", "far"}, // 400 back
        {far + std::string(401 - far.size(), ' ') + og + " content=\"https://c/own.jpg\"", "https://c/own.jpg"},
        {og + std::string(381, ' ') + "content=\"https://c/400.jpg\"", "https://c/400.jpg"},
        {og + std::string(382, ' ') + "content=\"https://c/401.jpg\"", ""},
        {og + " content=\"https://c/open", ""},
        {"<meta content=\"https://c/x.jpg\">", ""},
    };
    for (const auto& [page, want] : cases)
        EXPECT_EQ(findPageCover(page), want) << page.substr(0, 60);
}

// ---- The item list and the title ------------------------------------------------------------

TEST(FbParseVideos, DashPage)
{
    const std::string page = fixture("dash_video.html");
    const std::string cover =
        "https://scontent-lax3-1.xx.fbcdn.net/v/t15.5256-10/cover_1001.jpg?stp=dst-jpg_s960x960&_nc_cat=105&oh=00_AfB1";
    const std::string a = "https://video.xx.fbcdn.net/o1/v/t2/f2/m69/";
    // Ranked by the page's mentions (1005 first), the unmentioned numeric id 1002 last; the
    // audio-only 1004 and the later copy of 1001 give nothing.
    expectItems(FacebookDownloader::parseVideos(page),
                {
                    {"1005", "https://video.xx.fbcdn.net/v/e_only.mp4?_nc_ht=video.xx.fbcdn.net",
                     "https://video.xx.fbcdn.net/v/e_only.mp4?_nc_ht=video.xx.fbcdn.net", "",
                     "https://scontent.xx.fbcdn.net/v/t15.5256-10/thumb_1005.jpg?_nc_cat=1"},
                    {"1001", a + "a_500.mp4?efg=eyJ2ZW5jb2RlX3RhZyI6ImRhc2gifQ&_nc_ht=video.xx.fbcdn.net&oh=00_Af1",
                     a + "a_2000.mp4?_nc_ht=video.xx.fbcdn.net", a + "a_audio1.mp4?_nc_ht=video.xx.fbcdn.net", cover,
                     false, false, true},
                    {"1003", "https://video.xx.fbcdn.net/v/c_nobw.mp4", "https://video.xx.fbcdn.net/v/c_700.mp4", "",
                     cover, false, false, true},
                    {"1002", "https://video.xx.fbcdn.net/v/b_first.mp4", "https://video.xx.fbcdn.net/v/b_last.mp4", "",
                     cover, false, false, true},
                });
    EXPECT_EQ(findVideoIds(page), (std::vector<std::string>{"1005", "1001", "1003", "1004", "1008", "1006", "1007"}));
    EXPECT_EQ(FacebookDownloader::parseTitle(page),
              "Evening at the lake \xe2\x80\x94 caf\xc3\xa9 \xf0\x9f\x8e\xa5 \"live\"");
}

TEST(FbParseVideos, ProgressivePage)
{
    const std::string v = "https://video-ams4-1.xx.fbcdn.net/v/";
    // Block 1 cannot be read, block 2 has no id clue; block 6 repeats 2002 and block 7 the DASH
    // item 2010. Progressive addresses keep their regional host.
    expectItems(
        FacebookDownloader::parseVideos(fixture("progressive_reel.html")),
        {
            {"2010", "https://video.xx.fbcdn.net/v/d2010.mp4", "https://video.xx.fbcdn.net/v/d2010.mp4", "", ""},
            {"p2", v + "p2_lower.mp4?_nc_ht=video-ams4-1.xx.fbcdn.net",
             v + "p2_lower.mp4?_nc_ht=video-ams4-1.xx.fbcdn.net", "", "", false, true},
            {"2002", v + "r2002_hd.mp4", v + "r2002_hd.mp4", "", "https://scontent.xx.fbcdn.net/v/r2002.jpg", false,
             true},
            {"2003", v + "r2003_sd.mp4", v + "r2003_hd.mp4", "", "", false, true},
            {"2005", v + "r2005.mp4", v + "r2005.mp4", "", "https://scontent.xx.fbcdn.net/v/r2005.jpg", false, true},
        });
    EXPECT_EQ(FacebookDownloader::parseTitle(fixture("progressive_reel.html")), "");
}

TEST(FbParseVideos, PhotoPage)
{
    const std::string page = fixture("photos.html");
    const auto photo = [](const std::string& id, const std::string& url) {
        return Want{id, url, url, "", url, true, false, false};
    };
    // The repeat of 3001 and the relative image give nothing; numbering counts collected photos.
    expectItems(
        FacebookDownloader::parseVideos(page),
        {
            photo("3001", "https://scontent-lhr8-1.xx.fbcdn.net/v/t39.30808-6/p3001_n.webp?stp=dst-webp&_nc_cat=1"),
            photo("photo2", "https://scontent.xx.fbcdn.net/v/plain.jpeg"),
            photo("photo3", "https://scontent.xx.fbcdn.net/v/noext?x=1"),
            photo("3006", "https://scontent.xx.fbcdn.net/v/scan.original"),
        });
    EXPECT_EQ(FacebookDownloader::parseTitle(page), "Caf\xc3\xa9 by the lake \xf0\x9f\x93\xb7 \\o/");
}

TEST(FbParseVideos, KindsAndIdsAcrossCollectors)
{
    // A photo may share a video's id; a progressive copy of a DASH id is dropped.
    const std::string page = dashBlock(dashEntry("\"12345678\"", "https://v/d.mp4")) + progressiveBlock("12345678") +
                             progressiveBlock("22222222") +
                             "{\"__typename\":\"Photo\",\"id\":\"12345678\",\"image\":{\"uri\":\"https://p/1.jpg\"}}";
    const std::vector<FbVideo> items = FacebookDownloader::parseVideos(page);
    EXPECT_EQ(ids(items), (std::vector<std::string>{"12345678", "22222222", "12345678"}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].muxed);
    EXPECT_TRUE(items[1].muxed);
    EXPECT_TRUE(items[2].photo);
}

TEST(FbParseVideos, CoverIsSharedOnlyAmongSeveralItems)
{
    const std::string cover = "<meta property=\"og:image\" content=\"https://c/cover.jpg\">";
    struct Case {
        std::string page;
        size_t items;
        std::string thumb;
        bool isCover;
    } cases[] = {
        {cover + progressiveBlock("11111111"), 1, "https://c/cover.jpg", false},
        {cover + progressiveBlock("11111111") + progressiveBlock("22222222") + progressiveBlock("33333333"), 3,
         "https://c/cover.jpg", true},
        {progressiveBlock("11111111") + progressiveBlock("22222222"), 2, "", false},
    };
    for (const Case& c : cases) {
        const std::vector<FbVideo> items = FacebookDownloader::parseVideos(c.page);
        ASSERT_EQ(items.size(), c.items);
        for (const FbVideo& v : items) {
            EXPECT_EQ(v.thumbUrl, c.thumb);
            EXPECT_EQ(v.thumbIsCover, c.isCover);
        }
    }
}

TEST(FbParseVideos, TitleFromTheFirstStoryMessage)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\"story\":{\"message\":{\"text\":\"Hello\",\"ranges\":[]}}", "Hello"},
        {"\"story\": \n{\"message\":\t{\"text\":\"Hi\",\"x\":1}}", "Hi"},
        {"\"story\":{\"message\":{\"text\":\"no\"}} \"story\":{\"message\":{\"text\":\"yes\",\"r\":0}}", "yes"},
        {"\"story\":{\"message\":{\"text\":\"no\" ,\"r\":0}}", ""},
        {"\"story\":{\"message\":{\"text\":\"a \\\"q\\\" caf\\u00e9\",\"r\":0}}", "a \"q\" caf\xc3\xa9"},
        {"\"story\":{\"message\":{\"text\":\"bad \\x41\",\"r\":0}}", "bad \\x41"},
        {"\"story\" :{\"message\":{\"text\":\"spaced\",\"r\":0}}", ""}, // no blank inside a marker
        {"\"story\":{\"message\":{\"text\":\"open", ""},
        {"\"story\":{\"message\":{\"text\":\"end\"", ""},
    };
    for (const auto& [page, want] : cases)
        EXPECT_EQ(FacebookDownloader::parseTitle(page), want) << page;
}

// ---- Pages built to hurt ----------------------------------------------------------------------

TEST(FbParserFaults, DeeplyNestedValuesAreSkipped)
{
    const auto nested = [](size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
    const std::vector<FbVideo> shallow =
        FacebookDownloader::parseVideos(dashBlock(dashEntry(nested(100), "https://v/a.mp4")));
    ASSERT_EQ(shallow.size(), 1u);
    EXPECT_EQ(shallow[0].id, nested(100)); // compact text of a non-string id

    EXPECT_TRUE(FacebookDownloader::parseVideos(dashBlock(dashEntry(nested(100000), "https://v/a.mp4"))).empty());
    EXPECT_TRUE(FacebookDownloader::parseVideos("\"progressive_urls\":" + nested(100000)).empty());
    std::string objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    EXPECT_TRUE(
        FacebookDownloader::parseVideos(dashBlock("{\"video_id\":" + objects + "1" + std::string(100000, '}') + "}"))
            .empty());
}

TEST(FbParserFaults, BracketScanningStopsAtThePageBudget)
{
    // Each unterminated key would rescan the rest of the page; once the page's budget is spent
    // the later keys are skipped, the earlier results kept.
    std::string page = dashBlock(dashEntry("\"1\"", "https://v/1.mp4"));
    for (int i = 0; i < 2000; ++i)
        page += "\"all_video_dash_prefetch_representations\":[";
    page += dashBlock(dashEntry("\"2\"", "https://v/2.mp4"));
    ScanBudget budget = pageScanBudget(page.size());
    const std::vector<DashEntry> entries = collectDashEntries(page, budget);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "1");
    EXPECT_EQ(budget.left, 0u);

    const std::string array = "[1,[2],3]";
    std::string_view out;
    ScanBudget tight{array.size() - 1};
    EXPECT_FALSE(extractArray(array, 0, out, tight));
    EXPECT_EQ(tight.left, 0u);
    ScanBudget exact{array.size()};
    EXPECT_TRUE(extractArray(array, 0, out, exact));
    EXPECT_EQ(exact.left, 0u);
    ScanBudget open{100};
    EXPECT_FALSE(extractArray("[1,2", 0, out, open));
    EXPECT_EQ(open.left, 96u);
}

TEST(FbParserFaults, EveryPrefixOfEveryFixtureParsesSoundly)
{
    for (const char* name : kFixtures) {
        const std::string page = fixture(name);
        ASSERT_FALSE(page.empty()) << name;
        for (size_t n = 0; n <= page.size(); ++n)
            ASSERT_EQ(fbParserFault(page.substr(0, n)), "") << name << " cut at " << n;
    }
}

TEST(FbParserFaults, FuzzCorpusReplaysSoundly)
{
    const std::string dir = std::string(VEXARO_SOURCE_DIR) + "/fuzz/corpus";
    const std::vector<std::string> names = listDir(dir);
    ASSERT_FALSE(names.empty()) << dir;
    for (const std::string& name : names)
        EXPECT_EQ(fbParserFault(readFile(dir + "/" + name)), "") << name;
}
