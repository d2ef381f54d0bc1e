/*
 * Serves made-up post pages, clips and images from an httplib server, steered by a TtPostSpec that
 * the handlers share with their caller. A request for a video page, a photo page or an image that
 * passes the header checks is counted under a key such as "photo/7", may wait while that key is
 * held, and may get a 500 before the normal answer. Photo pages name image paths that lead back to
 * the image route here. Handlers run on the server's threads, so the counters are read and changed
 * under the spec's mutex.
 */
#include "TikTokPostSite.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "VideoSite.h"

namespace {

std::string imagePath(const std::string& id, int n)
{
    return "/i/" + id + "/" + std::to_string(n) + ".jpeg";
}

// A carousel in loop mode: every image as a slide with its index, then the first two again, and
// a slide without an index (an advertisement) that is no image of the post.
std::string slides(const std::string& id, int images)
{
    std::string html;
    // Slide numbers start at 1 and their indexes at 0; three images give the slides 1, 2, 3, 1, 2
    // before the advertisement, so a reader has to drop repeated indexes to get three.
    const auto slide = [&](int n) {
        html += "<div class=\"swiper-slide\" data-swiper-slide-index=\"" + std::to_string(n - 1) + "\"><img src=\"" +
                imagePath(id, n) + "\"></div>";
    };
    for (int n = 1; n <= images; ++n)
        slide(n);
    for (int n = 1; n <= images && n <= 2; ++n)
        slide(n);
    return html + "<div class=\"swiper-slide\"><img src=\"/i/advert.jpeg\"></div>";
}

std::string photoPage(const TtPostSpec& spec, const std::string& id, const TtPhotoPost& post, const std::string& origin)
{
    std::string body;
    switch (post.page) {
    case TtPhotoPage::Data: {
        nlohmann::json images = nlohmann::json::array();
        for (int n = 1; n <= post.images; ++n) {
            const std::string url = origin + imagePath(id, n);
            images.push_back({{"imageURL", {{"urlList", {url, url + "?mirror=2"}}}}});
        }
        const nlohmann::json data = {
            {"__DEFAULT_SCOPE__",
             {{"webapp.reflow.video.detail",
               {{"itemInfo", {{"itemStruct", {{"id", id}, {"imagePost", {{"images", images}}}}}}}}}}}};
        body =
            "<script id=\"__UNIVERSAL_DATA_FOR_REHYDRATION__\" type=\"application/json\">" + data.dump() + "</script>";
        break;
    }
    case TtPhotoPage::Swiper:
        body = "<div class=\"swiper\"><div class=\"swiper-wrapper\">" + slides(id, post.images) + "</div></div>";
        break;
    case TtPhotoPage::Delayed:
        // The wrapper is empty until the script runs, so the slides exist for a client that runs
        // scripts and waits delayMs. dump() turns the HTML into a script string with its quotes
        // escaped.
        body = "<div class=\"swiper\"><div class=\"swiper-wrapper\" id=\"w\"></div></div><script>setTimeout(() => {"
               "document.getElementById('w').innerHTML = " +
               nlohmann::json(slides(id, post.images)).dump() + ";}, " + std::to_string(spec.delayMs) + ");</script>";
        break;
    case TtPhotoPage::Empty:
        body = "<p>This post is not available.</p>";
        break;
    }
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>photo " + id + "</title></head><body>" + body +
           "</body></html>";
}

// Waits while `key` is held, then tells whether this request is one of those that fail first.
bool answerFails(TtPostSpec& spec, const std::string& key)
{
    // Counting comes before the wait, so hits() shows a held request while it is still waiting;
    // after 60 seconds it goes on even without a release.
    const int n = spec.count(key);
    if (spec.held.count(key)) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!spec.release && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto f = spec.failFirst.find(key);
    // With a failFirst of 2 the requests 1 and 2 fail and the third is answered; a key that is not
    // listed does not fail.
    return f != spec.failFirst.end() && n <= f->second;
}

std::string originOf(const httplib::Request& req)
{
    return "http://" + req.get_header_value("Host");
}

} // namespace

int TtPostSpec::hits(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m);
    const auto it = seen.find(key);
    return it == seen.end() ? 0 : it->second;
}

int TtPostSpec::imagesRefused() const
{
    std::lock_guard<std::mutex> lock(m);
    return refused;
}

int TtPostSpec::count(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m);
    return ++seen[key];
}

void TtPostSpec::refuseImage()
{
    std::lock_guard<std::mutex> lock(m);
    ++refused;
}

std::string photoImage(const std::string& id, int n)
{
    // A JPEG's start and end markers around a text that no other image holds.
    return "\xff\xd8\xff\xe0 image " + std::to_string(n) + " of post " + id + " \xff\xd9";
}

void addPostRoutes(httplib::Server& server, std::shared_ptr<TtPostSpec> spec)
{
    const std::string base = "/@" + spec->user;
    // The handlers hold the shared_ptr by value, which keeps the spec alive as long as the server
    // may call them.
    server.Get(base + R"(/video/(\d+))", [spec](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        if (answerFails(*spec, "video/" + id)) {
            res.status = 500;
            return;
        }
        if (!spec->videos.count(id)) {
            res.status = 404;
            return;
        }
        const std::string origin = originOf(req);
        res.set_content(
            videoObjectPage("\"Post " + id + "\"", origin + "/i/none.jpeg", origin + "/clips/" + id + ".mp4"),
            "text/html; charset=utf-8");
    });
    server.Get(R"(/clips/(\d+)\.mp4)", [spec](const httplib::Request& req, httplib::Response& res) {
        if (!spec->videos.count(req.matches[1]))
            res.status = 404;
        else
            res.set_content(spec->clip, "video/mp4");
    });
    server.Get(base + R"(/photo/(\d+))", [spec, base](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.matches[1];
        if (answerFails(*spec, "photo/" + id)) {
            res.status = 500;
            return;
        }
        const auto post = spec->photos.find(id);
        if (post == spec->photos.end()) {
            res.status = 404;
            return;
        }
        // The redirected request is counted again under the id in landsOn, which needs an entry of
        // its own in photos or the answer is 404.
        if (!post->second.landsOn.empty())
            return res.set_redirect(base + "/photo/" + post->second.landsOn);
        res.set_content(photoPage(*spec, id, post->second, originOf(req)), "text/html; charset=utf-8");
    });
    server.Get(R"(/i/(\d+)/(\d+)\.jpeg)", [spec](const httplib::Request& req, httplib::Response& res) {
        // The page's own <img> loads (a browser names what a request is for) are none of the
        // program's downloads.
        if (req.has_header("Sec-Fetch-Dest")) {
            res.status = 403;
            return;
        }
        // The Referer must be the origin and a slash, nothing more, so the full address of a
        // post's page is refused. This comes before answerFails, so a refused request is missing
        // from hits().
        if (req.get_header_value("Referer") != originOf(req) + "/") {
            spec->refuseImage();
            res.status = 403;
            return;
        }
        const std::string id = req.matches[1];
        const int n = std::stoi(req.matches[2]);
        const auto post = spec->photos.find(id);
        // stoi drops leading zeros, so 2 and 02 share one key. The range is checked afterwards, so
        // requests for images that do not exist are counted too.
        if (answerFails(*spec, "image/" + id + "/" + std::to_string(n))) {
            res.status = 500;
            return;
        }
        if (post == spec->photos.end() || n < 1 || n > post->second.images) {
            res.status = 404;
            return;
        }
        if (post->second.endless) {
            // The provider never calls done(), so httplib asks for block after block until a write
            // fails, as when the client has gone.
            res.set_chunked_content_provider("image/jpeg", [](size_t, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, 'x');
                return sink.write(block.data(), block.size());
            });
            return;
        }
        res.set_content(photoImage(id, n), "image/jpeg");
    });
}
