#include "FbWindowSite.h"

#include <cstdio>
#include <thread>

#include "FbMedia.h"

using namespace std::chrono_literals;

std::string fbPageSource(const std::string& base)
{
    std::string videos;
    for (const char* id : {"7001", "7002"}) {
        if (!videos.empty())
            videos += ",";
        videos += std::string("{\"video_id\":\"") + id +
                  "\",\"representations\":[{\"mime_type\":\"video/mp4\",\"base_url\":\"" + base + "/v/hd.mp4?i=" + id +
                  "\",\"bandwidth\":2000000},{\"mime_type\":\"audio/mp4\",\"base_url\":\"" + base + "/v/a.m4a?i=" + id +
                  "\",\"bandwidth\":64000}]}";
    }
    return "<html><head><title>Lake | Facebook</title><meta property=\"og:image\" content=\"" + base +
           "/cover.png\" /></head><body><script type=\"application/json\">{\"all_video_dash_prefetch_"
           "representations\":[" +
           videos + "]}</script></body></html>";
}

bool FacebookLayout::listPage()
{
    facebook.engine().parseSource(fbPageSource("http://127.0.0.1:9"));
    if (!waitUntil([&] { return !facebook.engine().busy(); }, 10))
        return false;
    // A preview that cannot load shows "loading..." in the box's centre.
    return waitUntil(
        [&] {
            layout.ui().frame();
            return layout.ui().hasText("loading...");
        },
        10);
}

void FacebookLayout::scrollToEnd(ImVec2 over)
{
    for (int i = 0; i < 10; ++i)
        layout.ui().scroll(over, -5);
    layout.ui().frames(2);
}

FbMediaServer::FbMediaServer()
{
    httplib::Server& s = server.server();
    s.Get("/cover.png", [this](const httplib::Request& req, httplib::Response& r) {
        note(req.path);
        r.set_content(fbMedia().photo, "image/png");
    });
    s.Get("/v/a.m4a", [this](const httplib::Request& req, httplib::Response& r) {
        note(req.path);
        r.set_content(fbMedia().audio, "audio/mp4");
    });
    s.Get("/v/hd.mp4", [this](const httplib::Request& req, httplib::Response& r) {
        note(req.path);
        const std::string* body = &fbMedia().hd;
        r.set_content_provider(body->size(), "video/mp4", [this, body](size_t offset, size_t, httplib::DataSink& sink) {
            const size_t half = body->size() / 2;
            if (offset == 0)
                return sink.write(body->data(), half);
            held = true;
            while (!gateOpen) {
                if (!sink.is_writable()) {
                    dropped = true;
                    return false;
                }
                std::this_thread::sleep_for(5ms);
            }
            return sink.write(body->data() + offset, body->size() - offset);
        });
    });
    server.start();
}

int FbMediaServer::asked(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mtx);
    int n = 0;
    for (const std::string& p : paths)
        n += p == path;
    return n;
}

void FbMediaServer::note(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mtx);
    paths.push_back(path);
}

bool isBlue(const std::string& rgb)
{
    int r = 0, g = 0, b = 0;
    return std::sscanf(rgb.c_str(), "%d,%d,%d", &r, &g, &b) == 3 && b > 200 && r < 60 && g < 60;
}
