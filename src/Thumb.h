// Preview images by address: each new address is downloaded and decoded on a worker thread of its
// own, and made into an OpenGL texture on the interface thread when it is first asked for.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ThumbLoader {
public:
    struct Entry {
        enum class State { Loading = 0, Decoded = 1, Uploaded = 2, Failed = 3 };
        State state = State::Loading;
        std::vector<unsigned char> px; // RGBA rows from the top; released once uploaded
        int w = 0;
        int h = 0;
        unsigned int tex = 0;
    };

    // What the loader and its workers share; a worker keeps it alive after the loader is gone.
    struct Shared {
        std::mutex m;
        std::map<std::string, Entry> entries;
    };

    ThumbLoader();

    // Interface thread, every frame: the first call for an address starts its worker.
    void request(const std::string& url, const std::string& referer);

    // Interface thread, with the window's GL context current: true with the texture and its size
    // once the image is there; the first such call makes the texture.
    bool get(const std::string& url, unsigned int& tex, int& w, int& h);

    // Where an address stands; nullopt when it was never requested.
    std::optional<Entry::State> state(const std::string& url) const;

private:
    std::shared_ptr<Shared> shared;
};
