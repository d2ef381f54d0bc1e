// Preview images by address: each new address is downloaded and decoded on a small pool of worker
// threads, and made into an OpenGL texture on the interface thread when it is first asked for.
// What the previews keep is bounded: the least recently drawn are let go first.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform/Image.h"

struct ThumbSettings {
    int64_t maxKeptBytes = 64ll << 20; // decoded pixels and textures of one loader, all previews together
};

// Web previews, by address; the library's thumbnails of local files are `ThumbCache`'s.
class ThumbLoader {
public:
    // The longer side a preview is decoded at unless its tab asks for less.
    static constexpr int kPreviewSide = 1024;

    struct Entry {
        enum class State { Loading = 0, Decoded = 1, Uploaded = 2, Failed = 3 };
        State state = State::Loading;
        platform::Pixels px; // RGBA rows from the top, w * h * 4 bytes; released once uploaded
        int w = 0;
        int h = 0;
        unsigned int tex = 0;
        uint64_t lastAsked = 0; // the loader's request count when it was last asked for
    };

    struct Fetch {
        std::string url;
        std::string referer;
        int maxSide = kPreviewSide;
    };

    // What the loader and its workers share; a worker keeps it alive after the loader is gone.
    struct Shared {
        std::string dataDir; // the data folder as the loader was made: a worker never makes it
        std::string dir;     // where fetches land, made again by a worker while the data folder is there
        std::mutex m;        // guards the fields below
        std::map<std::string, Entry> entries;
        std::deque<Fetch> waiting; // fetches for a free worker, oldest first
        int workers = 0;
        int64_t keptBytes = 0; // of the pixels and textures of entries
    };

    explicit ThumbLoader(ThumbSettings settings = {});
    // Drops the fetches that have not started; waits for nothing.
    ~ThumbLoader();
    ThumbLoader(const ThumbLoader&) = delete;
    ThumbLoader& operator=(const ThumbLoader&) = delete;

    // Interface thread, every frame the preview is drawn: the first call for an address queues its
    // fetch, to be decoded at most `maxSide` pixels on its longer side.
    void request(const std::string& url, const std::string& referer, int maxSide = kPreviewSide);

    // Interface thread, with the window's GL context current: true with the texture and its size
    // once the image is there; the first such call makes the texture. Lets go of the least
    // recently asked for previews while more than the settings allow is kept.
    bool get(const std::string& url, unsigned int& tex, int& w, int& h);

    // Interface thread, with the window's GL context current: lets go of every address but these,
    // their textures and their waiting fetches; a running fetch finishes unseen.
    void keepOnly(const std::unordered_set<std::string>& urls);

    // The bytes of pixels and textures the loader keeps now.
    int64_t keptBytes() const;

    // Where an address stands; nullopt when it was never requested.
    std::optional<Entry::State> state(const std::string& url) const;

private:
    void release(std::map<std::string, Entry>::iterator it); // with `m` held
    void trim(const std::string& keep);                      // with `m` held

    ThumbSettings settings;
    uint64_t asked = 0; // request calls so far: the clock of "least recently asked for"
    std::shared_ptr<Shared> shared;
};
