// A local stand-in for a video site's profile page "/@<user>": for a browser, a page of post tiles
// that grows as it is scrolled, behind an optional sign-in dialog; for any other client (yt-dlp),
// an RSS feed of the profile's posts, which yt-dlp's generic extractor lists.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

struct TtProfileSpec {
    std::string user = "someone";
    // The page's post tiles in page order, each a post path after "/@<user>/", such as
    // "video/123" or "photo/456". A path may repeat (a pinned post shown again).
    std::vector<std::string> tiles;
    int firstBatch = 4;            // tiles on the page when it has loaded
    int batch = 4;                 // tiles appended after a jump to the end of the page
    int scrollsPerBatch = 1;       // jumps to the end (window.scrollTo calls) the page needs per batch
    int appendDelayMs = 300;       // from that jump until the batch is there
    int keepTiles = 0;             // when above 0, older tiles leave the page so that no more stay
    bool signInModal = false;      // a sign-in dialog over the page; nothing is appended while it shows
    bool noTiles = false;          // a page without any tile (a private account)
    bool neverLoads = false;       // the page's load never completes (an image that never ends)
    bool emptyAnswer = false;      // browsers get "204 No Content", which the browser does not show
    std::vector<std::string> feed; // the feed's posts, paths as in `tiles`

    // What happened, as the server saw it.
    std::atomic<int> pageLoads{0};    // profile pages served to a browser
    std::atomic<int> feedLoads{0};    // feeds served
    std::atomic<int> scrolls{0};      // jumps to the end of the page
    std::atomic<int> modalCloses{0};  // clicks on the dialog's close button
    std::atomic<int> endlessReads{0}; // requests for the image that never ends (the page is shown)
};

// Serves "/@<spec->user>" (and the page's own requests below it) on `server`. The page shows tiles
// only to a browser that does not call itself headless and whose navigator.webdriver is false.
void addProfileRoutes(httplib::Server& server, std::shared_ptr<TtProfileSpec> spec);
