#include "Thumb.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include <glad/gl.h>

#include "Cdp.h"
#include "Http.h"
#include "platform/Image.h"
#include "platform/Paths.h"

namespace {

using State = ThumbLoader::Entry::State;

// Shared by every loader, so that no two workers of the process share a scratch file.
std::atomic<uint32_t> gScratchCounter{0};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void work(std::shared_ptr<ThumbLoader::Shared> shared, std::string url, std::string referer)
{
    const std::string dir = platform::joinPath(cdp::dataDir(), "thumbs");
    platform::makeDirs(dir, 0700);
    const uint32_t n = gScratchCounter.fetch_add(1);
    const std::string scratch =
        platform::joinPath(dir, std::to_string(std::hash<std::string>{}(url)) + "_" + std::to_string(n) + ".img");

    ThumbLoader::Entry result;
    result.state = State::Failed;
    const std::string extra = referer.empty() ? std::string() : "Referer: " + referer + "\r\n";
    std::string error; // a failed preview just keeps its placeholder
    if (http::downloadToFile(url, scratch, {}, nullptr, error, extra)) {
        platform::Image img = platform::decodeImage(readAll(scratch));
        if (img.ok) {
            result.px = std::move(img.rgba);
            result.w = img.w;
            result.h = img.h;
            result.state = State::Decoded;
        }
    }
    std::remove(scratch.c_str());

    std::lock_guard<std::mutex> lock(shared->m);
    shared->entries[url] = std::move(result);
}

} // namespace

ThumbLoader::ThumbLoader() : shared(std::make_shared<Shared>()) {}

void ThumbLoader::request(const std::string& url, const std::string& referer)
{
    if (url.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(shared->m);
        if (!shared->entries.try_emplace(url).second)
            return;
    }
    try {
        std::thread(work, shared, url, referer).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(shared->m);
        shared->entries[url].state = State::Failed;
    }
}

bool ThumbLoader::get(const std::string& url, unsigned int& tex, int& w, int& h)
{
    std::lock_guard<std::mutex> lock(shared->m);
    const auto it = shared->entries.find(url);
    if (it == shared->entries.end())
        return false;
    Entry& e = it->second;
    if (e.state == State::Decoded) {
        GLint maxSide = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
        if (e.w > maxSide || e.h > maxSide) {
            // Too large for this GL: it would become a blank texture.
            e.state = State::Failed;
        } else {
            glGenTextures(1, &e.tex);
            glBindTexture(GL_TEXTURE_2D, e.tex);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, e.w, e.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, e.px.data());
            e.state = State::Uploaded;
        }
        std::vector<unsigned char>().swap(e.px);
    }
    if (e.state != State::Uploaded)
        return false;
    tex = e.tex;
    w = e.w;
    h = e.h;
    return true;
}

std::optional<ThumbLoader::Entry::State> ThumbLoader::state(const std::string& url) const
{
    std::lock_guard<std::mutex> lock(shared->m);
    const auto it = shared->entries.find(url);
    if (it == shared->entries.end())
        return std::nullopt;
    return it->second.state;
}
