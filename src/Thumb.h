// Preview images by address: each new address is downloaded and decoded on a small pool of worker
// threads, and made into an OpenGL texture on the interface thread when it is first asked for.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Image.h"

class ThumbLoader {
public:
    struct Entry {
        enum class State { Loading = 0, Decoded = 1, Uploaded = 2, Failed = 3 };
        State state = State::Loading;
        platform::Pixels px; // RGBA rows from the top, w * h * 4 bytes; released once uploaded
        int w = 0;
        int h = 0;
        unsigned int tex = 0;
    };

    struct Fetch {
        std::string url;
        std::string referer;
    };

    // What the loader and its workers share; a worker keeps it alive after the loader is gone.
    struct Shared {
        std::string dir; // where fetches land, made with the loader: a worker never makes folders
        std::mutex m;    // guards entries, waiting and workers
        std::map<std::string, Entry> entries;
        std::deque<Fetch> waiting; // fetches for a free worker, oldest first
        int workers = 0;
    };

    ThumbLoader();
    // Drops the fetches that have not started; waits for nothing.
    ~ThumbLoader();
    ThumbLoader(const ThumbLoader&) = delete;
    ThumbLoader& operator=(const ThumbLoader&) = delete;

    // Interface thread, every frame: the first call for an address queues its fetch.
    void request(const std::string& url, const std::string& referer);

    // Interface thread, with the window's GL context current: true with the texture and its size
    // once the image is there; the first such call makes the texture.
    bool get(const std::string& url, unsigned int& tex, int& w, int& h);

    // Where an address stands; nullopt when it was never requested.
    std::optional<Entry::State> state(const std::string& url) const;

private:
    std::shared_ptr<Shared> shared;
};
