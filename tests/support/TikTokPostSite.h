// A local stand-in for a video site's post pages below "/@<user>": video pages that yt-dlp saves
// (a VideoObject page and its clip) and photo pages that show their images in the ways the site's
// pages do; the images are served only to requests that name the site as their Referer.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <httplib.h>

// Where a photo post's page holds its image addresses.
enum class TtPhotoPage {
    Data,    // in the page's embedded data script
    Swiper,  // only as the slides of a looping carousel, which repeats slides at both ends
    Delayed, // carousel slides that the page's script adds some time after the load
    Empty,   // nowhere: the page has no images
};

struct TtPhotoPost {
    TtPhotoPage page = TtPhotoPage::Data;
    int images = 2;
    std::string landsOn = ""; // when set, the page's address sends the browser to that photo post's page
    bool endless = false;     // its images are bytes without a length that never end
};

struct TtPostSpec {
    std::string user = "someone";
    std::string clip;                          // what every video post's clip serves
    std::set<std::string> videos;              // ids with a video page; any other id's gives 404
    std::map<std::string, TtPhotoPost> photos; // ids with a photo page; any other id's gives 404
    int delayMs = 600;                         // until a Delayed page shows its slides
    // Keys as in `hits`: how many requests answer "500" before the key's resource is served.
    std::map<std::string, int> failFirst;
    // Keys whose requests wait (at most 60 s) until `release` is set.
    std::set<std::string> held;
    std::atomic<bool> release{false};

    // Requests seen, by key: "video/ID" (the page), "photo/ID" (the page), "image/ID/N".
    int hits(const std::string& key) const;
    int imagesRefused() const; // image requests without the site's Referer

    // Used by the routes.
    int count(const std::string& key);
    void refuseImage();

private:
    mutable std::mutex m;
    std::map<std::string, int> seen;
    int refused = 0;
};

// The bytes of image `n` (from 1) of photo post `id`.
std::string photoImage(const std::string& id, int n);

// Serves "/@<spec->user>/video/<id>", "/@<spec->user>/photo/<id>" and what their pages use.
void addPostRoutes(httplib::Server& server, std::shared_ptr<TtPostSpec> spec);
