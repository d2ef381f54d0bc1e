// Time of the Facebook page parser per MB on generated pages of 5 and 20 MB with 20 items each
// (target: under 20 ms per MB, growing linearly), and on texts built to defeat its scans.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "FacebookDownloader.h"

namespace {

// Page data around the items, much like a real page's: people, links and ids, "video" words.
std::string filler(unsigned& seed)
{
    // The unsigned product wraps, which makes a repeatable pseudo-random sequence; the caller's
    // seed moves on with each call. The number always has nine digits: seed 1 becomes 1103527590
    // and gives 303527590, so the record reads "Person 3035" with a count of 303.
    seed = seed * 1103515245u + 12345u;
    const std::string n = std::to_string(seed % 900000000u + 100000000u);
    return "{\"__typename\":\"User\",\"id\":\"" + n + "\",\"name\":\"Person " + n.substr(0, 4) +
           "\",\"profile_url\":\"https:\\/\\/www.facebook.com\\/people\\/p" + n +
           "\\/\",\"is_video_creator\":false,\"cover\":{\"uri\":\"https:\\/\\/scontent.xx.fbcdn.net\\/v\\/t1.6435-9\\/" +
           n + "_n.jpg?_nc_cat=1&oh=00_AfA\"},\"friends\":{\"count\":" + n.substr(0, 3) + "}},";
}

std::string dashItem(int i)
{
    // DASH ids start at 7, progressive ones at 8 and photos at 9, all with 16 digits, so ids of
    // different kinds cannot collide.
    const std::string id = std::to_string(7000000000000000 + i);
    std::string reps;
    // The highest bandwidth stands in the middle, so taking simply the first or the last video
    // entry would not give the best one.
    for (int bw : {400000, 1500000, 900000})
        reps +=
            "{\"mime_type\":\"video\\/mp4\",\"base_url\":\"https:\\/\\/video-lax3-1.xx.fbcdn.net\\/o1\\/v\\/t2\\/f2\\/m69\\/" +
            id + "_" + std::to_string(bw) +
            ".mp4?_nc_ht=video-lax3-1.xx.fbcdn.net&oh=00_AfB\",\"bandwidth\":" + std::to_string(bw) + "},";
    // Each video entry above ends in a comma; this audio entry has none and so closes the list as
    // valid JSON.
    reps += "{\"mime_type\":\"audio\\/mp4\",\"base_url\":\"https:\\/\\/video-lax3-1.xx.fbcdn.net\\/o1\\/v\\/" + id +
            "_audio.mp4\",\"bandwidth\":64000}";
    return "{\"video_id\":\"" + id + "\",\"representations\":[" + reps + "]}";
}

std::string dashBlock(int first)
{
    // One block carries four consecutive videos, and its outer id repeats that of the first:
    // dashBlock(4) holds items 4 to 7 under the id 7000000000000004.
    std::string items;
    for (int i = first; i < first + 4; ++i)
        items += (items.empty() ? "" : ",") + dashItem(i);
    const std::string id = std::to_string(7000000000000000 + first);
    return "\"video\":{\"id\":\"" + id + "\",\"__typename\":\"Video\",\"video_id\":\"" + id +
           "\",\"preferred_thumbnail\":{\"image\":{\"uri\":\"https:\\/\\/scontent.xx.fbcdn.net\\/v\\/" + id +
           ".jpg\"}},\"all_video_dash_prefetch_representations\":[" + items + "]},";
}

std::string progressiveItem(int i)
{
    // SD comes before HD in the list, so the better address is not the first one.
    const std::string id = std::to_string(8000000000000000 + i);
    return "\"reel\":{\"dash_manifest_url\":\"https:\\/\\/www.facebook.com\\/dash_mpd?v=" + id +
           "\",\"progressive_urls\":[{\"progressive_url\":\"https:\\/\\/video-ams4-1.xx.fbcdn.net\\/v\\/" + id +
           "_sd.mp4\",\"metadata\":{\"quality\":\"SD\"}},{\"progressive_url\":\"https:\\/\\/video-ams4-1.xx.fbcdn.net\\/v\\/" +
           id +
           "_hd.mp4\",\"metadata\":{\"quality\":\"HD\"}}],\"preferred_thumbnail\":{\"image\":{\"uri\":\"https:\\/\\/scontent.xx.fbcdn.net\\/v\\/" +
           id + ".jpg\"}}},";
}

std::string photoItem(int i)
{
    const std::string id = std::to_string(9000000000000000 + i);
    return "{\"__typename\":\"Photo\",\"id\":\"" + id +
           "\",\"image\":{\"uri\":\"https:\\/\\/scontent.xx.fbcdn.net\\/v\\/" + id + "_n.jpg\",\"width\":1536}},";
}

// A page of about `bytes` with 20 items (8 DASH, 6 progressive, 6 photos) spread over it.
std::string makePage(size_t bytes)
{
    // These two strings hold four videos each, so the list has 14 entries for 20 items.
    std::vector<std::string> items = {dashBlock(0), dashBlock(4)};
    for (int i = 0; i < 6; ++i)
        items.push_back(progressiveItem(i));
    for (int i = 0; i < 6; ++i)
        items.push_back(photoItem(i));
    std::string page =
        "<!DOCTYPE html><html><head><meta property=\"og:image\" content=\"https://scontent.xx.fbcdn.net/v/cover.jpg?a=1&amp;b=2\" />"
        "</head><body><script type=\"application/json\">{\"data\":[";
    unsigned seed = 1;
    for (size_t i = 0; i < items.size(); ++i) {
        // Entry i goes in once the page has reached (i + 1)/15 of its size. At 5 MiB the first
        // follows at least 349525 bytes and the last at least 4893354, with filler before, between
        // and after them. Filler is added in whole records, so the page can run slightly past each
        // mark.
        while (page.size() < bytes * (i + 1) / (items.size() + 1))
            page += filler(seed);
        page += items[i];
    }
    // The 200 bytes leave room for the closing text. The subtraction is unsigned, so `bytes` must
    // not be below 200.
    while (page.size() < bytes - 200)
        page += filler(seed);
    page += "{\"story\":{\"message\":{\"text\":\"Caf\\u00e9 at the lake\",\"ranges\":[]}}}]}</script></body></html>";
    return page;
}

// The best of several runs, in milliseconds; `items` gets the item count.
double timeParse(const std::string& page, size_t& items, int runs)
{
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        // The returned list is destroyed within this statement, so the time covers building and
        // freeing it as well as parsing.
        items = FacebookDownloader::parseVideos(page).size();
        // The title is parsed only for its time; the result is dropped.
        FacebookDownloader::parseTitle(page);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

// Only whole units are added, so the text may exceed `bytes` by less than one unit. `unit` must
// not be empty, or the loop would not end.
std::string repeat(const std::string& unit, size_t bytes)
{
    std::string s;
    while (s.size() < bytes)
        s += unit;
    return s;
}

} // namespace

int main()
{
    const double mb = 1024.0 * 1024.0;
    double perMb[2] = {};
    const size_t sizes[2] = {5u << 20, 20u << 20};
    for (int i = 0; i < 2; ++i) {
        const std::string page = makePage(sizes[i]);
        size_t items = 0;
        const double ms = timeParse(page, items, 5);
        // Divides by the real page length, not the requested one, since filler makes the two
        // differ a little.
        perMb[i] = ms / (page.size() / mb);
        std::printf("page of %5.1f MB, %zu items: %8.2f ms, %6.2f ms per MB\n", page.size() / mb, items, ms, perMb[i]);
    }
    // Equal times per MB give 1.00. A parser with quadratic cost would come near 4, because the
    // second page is four times as long.
    std::printf("growth from 5 to 20 MB: %.2fx the time per MB (1.00 is linear); target under 20 ms per MB\n",
                perMb[1] / perMb[0]);

    // Each unit repeats a text the parser may look for, so a scan that starts afresh at each match
    // and runs to the end turns quadratic. The 20-byte progressive key fits 15360 times into 300
    // KB; reading from each one to the end would touch about 2.4 billion bytes.
    const struct {
        const char* name;
        std::string unit;
    } hostile[] = {
        {"unterminated DASH keys", "\"all_video_dash_prefetch_representations\":["},
        {"unterminated progressive keys", "\"progressive_urls\":["},
        {"tiny progressive blocks", "\"progressive_urls\":[{\"progressive_url\":\"https://v/x.mp4\"}],"},
        {"photo objects", "{\"__typename\":\"Photo\",\"image\":{\"uri\":\"https://p/x.jpg\"}},"},
        {"video objects", "{\"id\":\"12345678\",\"__typename\":\"Video\"},"},
    };
    for (const auto& h : hostile) {
        const std::string text = repeat(h.unit, 300u << 10);
        size_t items = 0;
        const double ms = timeParse(text, items, 1);
        std::printf("300 KB of %-30s %8.2f ms (%zu items)\n", h.name, ms, items);
    }
    return 0;
}
