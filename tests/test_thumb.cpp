// The thumbnail loader against a local image server: formats, one fetch per address, the Referer,
// scratch files, a loader destroyed mid-fetch, and textures in a real OpenGL context.
#include <gtest/gtest.h>

#include <glad/gl.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <zlib.h>

#include "GlContext.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "Thumb.h"

namespace {

using namespace std::chrono_literals;
using State = ThumbLoader::Entry::State;

// Six pixels, 3 by 2: red, green, blue / white, two greys of colour.
const unsigned char kRgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 16, 32, 48, 64, 80, 96};

std::string rgba(const unsigned char* rgb, size_t pixels)
{
    std::string out;
    for (size_t i = 0; i < pixels; ++i)
        out += std::string{(char)rgb[3 * i], (char)rgb[3 * i + 1], (char)rgb[3 * i + 2], (char)255};
    return out;
}

std::string solidRgba(unsigned char r, unsigned char g, unsigned char b, size_t pixels)
{
    std::string out;
    for (size_t i = 0; i < pixels; ++i)
        out += std::string{(char)r, (char)g, (char)b, (char)255};
    return out;
}

void putChunk(std::string& png, const char* type, const std::string& data)
{
    const auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png += (char)((v >> shift) & 0xff);
    };
    be32((uint32_t)data.size());
    const std::string body = type + data;
    png += body;
    be32((uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
}

// An 8-bit grey PNG of the given size (ImageMagick's policy refuses very wide pictures).
std::string greyPng(uint32_t w, uint32_t h)
{
    std::string ihdr;
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr += (char)((v >> shift) & 0xff);
    ihdr += std::string{8, 0, 0, 0, 0}; // depth 8, grey, deflate, no filter, no interlace
    std::string rows;
    for (uint32_t y = 0; y < h; ++y)
        rows += '\0' + std::string(w, (char)0x80);
    uLongf packedSize = compressBound(rows.size());
    std::string packed(packedSize, '\0');
    compress((Bytef*)packed.data(), &packedSize, (const Bytef*)rows.data(), rows.size());
    packed.resize(packedSize);
    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", "");
    return png;
}

// The test pictures, made once with ImageMagick from the raw pixels above.
std::map<std::string, std::string> makeImages()
{
    TempDir t;
    writeFile(t / "raw.rgb", std::string((const char*)kRgb, sizeof kRgb));
    const std::string convert = "/usr/bin/convert ";
    const std::string raw = " -size 3x2 -depth 8 rgb:" + (t / "raw.rgb") + " ";
    const std::pair<std::string, std::string> made[] = {
        {"/rgb.png", raw + "png24:"},  {"/palette.png", raw + "png8:"}, {"/pic.bmp", raw + "bmp3:"},
        {"/anim.gif", raw + "gif:"},   {"/pic.webp", raw + "webp:"},    {"/photo.jpg", " -size 8x8 xc:#3366cc jpg:"},
    };
    std::map<std::string, std::string> images;
    for (const auto& [path, args] : made) {
        const std::string file = t / path.substr(1);
        shellOutput(convert + args + file);
        images[path] = readFile(file);
        EXPECT_FALSE(images[path].empty()) << path;
    }
    EXPECT_NE(images["/palette.png"].find("PLTE"), std::string::npos);
    images["/garbage.png"] = "this is not a picture";
    images["/widest.png"] = greyPng(16384, 1);
    images["/too-wide.png"] = greyPng(16385, 1);
    return images;
}

class ThumbTest : public ::testing::Test {
protected:
    ThumbTest() : data(tmp / "Donn\xc3\xa9" "es"), dataEnv("XDG_DATA_HOME", data)
    {
        static const std::map<std::string, std::string> images = makeImages();
        httplib::Server& s = srv.server();
        for (const auto& [path, bytes] : images)
            s.Get(path, [this, bytes](const httplib::Request& req, httplib::Response& r) {
                count(req);
                r.set_content(bytes, "application/octet-stream");
            });
        s.Get("/missing.png", [this](const httplib::Request& req, httplib::Response& r) {
            count(req);
            r.status = 404;
        });
        // Answers once the test lets it.
        s.Get("/slow.png", [this](const httplib::Request& req, httplib::Response& r) {
            count(req);
            for (int i = 0; i < 500 && !release; ++i)
                std::this_thread::sleep_for(10ms);
            r.set_content(images.at("/rgb.png"), "application/octet-stream");
        });
        // Waits for two requests, then sends half of each body, looks at the scratch folder while
        // both downloads are open, and sends the rest.
        s.Get("/both.png", [this](const httplib::Request& req, httplib::Response& r) {
            count(req);
            for (int i = 0; i < 500 && hits("/both.png") < 2; ++i)
                std::this_thread::sleep_for(10ms);
            const std::string& png = images.at("/rgb.png");
            r.set_content_provider(png.size(), "application/octet-stream", [this, &png](size_t offset, size_t, httplib::DataSink& sink) {
                const size_t half = png.size() / 2;
                if (offset > 0)
                    return sink.write(png.data() + offset, png.size() - offset);
                sink.write(png.data(), half);
                std::this_thread::sleep_for(150ms);
                int parts = 0;
                for (const std::string& name : listDir(thumbsDir()))
                    parts += name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
                std::lock_guard<std::mutex> lock(m);
                partsSeen = std::max(partsSeen, parts);
                return true;
            });
        });
        srv.start();
    }

    ~ThumbTest() override { release = true; }

    void count(const httplib::Request& req)
    {
        std::lock_guard<std::mutex> lock(m);
        ++hitsByPath[req.path];
        referers[req.path] = req.has_header("Referer") ? req.get_header_value("Referer") : "(none)";
    }
    int hits(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m);
        return hitsByPath[path];
    }
    std::string thumbsDir() const { return data + "/Vexaro/thumbs"; }

    // Waits until the address has left Loading.
    static std::optional<State> settle(const ThumbLoader& loader, const std::string& url)
    {
        for (int i = 0; i < 1000 && loader.state(url) == State::Loading; ++i)
            std::this_thread::sleep_for(10ms);
        return loader.state(url);
    }

    TempDir tmp;
    std::string data;
    ScopedEnv dataEnv;
    TestServer srv;
    std::mutex m;
    std::map<std::string, int> hitsByPath;
    std::map<std::string, std::string> referers;
    int partsSeen = 0;
    std::atomic<bool> release{false};
};

TEST_F(ThumbTest, DecodesJpegPngAndBmpOnly)
{
    ThumbLoader loader;
    const std::pair<std::string, State> cases[] = {
        {srv.url("/rgb.png"), State::Decoded},     {srv.url("/palette.png"), State::Decoded},
        {srv.url("/photo.jpg"), State::Decoded},   {srv.url("/pic.bmp"), State::Decoded},
        {srv.url("/anim.gif"), State::Failed},     {srv.url("/pic.webp"), State::Failed},
        {srv.url("/garbage.png"), State::Failed},  {srv.url("/missing.png"), State::Failed},
        {srv.url("/widest.png"), State::Decoded},  {srv.url("/too-wide.png"), State::Failed},
        {"file:///etc/hostname", State::Failed},
        {"http://127.0.0.1:1/none.png", State::Failed},
    };
    for (const auto& [url, state] : cases)
        loader.request(url, "");
    for (const auto& [url, state] : cases) {
        EXPECT_EQ(settle(loader, url), state) << url;
        if (state == State::Failed) {
            unsigned int tex = 7;
            int w = 7, h = 7;
            EXPECT_FALSE(loader.get(url, tex, w, h));
            EXPECT_EQ(tex + w + h, 21u);
        }
    }
    loader.request("", "");
    EXPECT_EQ(loader.state(""), std::nullopt);
    EXPECT_EQ(loader.state(srv.url("/never.png")), std::nullopt);
    EXPECT_TRUE(listDir(thumbsDir()).empty());
}

TEST_F(ThumbTest, FetchesEachAddressOnce)
{
    ThumbLoader loader;
    for (const std::string path : {"/rgb.png", "/missing.png"}) {
        SCOPED_TRACE(path);
        const std::string url = srv.url(path);
        for (int frame = 0; frame < 30; ++frame)
            loader.request(url, "");
        settle(loader, url);
        for (int frame = 0; frame < 30; ++frame)
            loader.request(url, "");
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(hits(path), 1);
    }
    EXPECT_EQ(loader.state(srv.url("/missing.png")), State::Failed);
}

TEST_F(ThumbTest, SendsTheReferer)
{
    ThumbLoader loader;
    loader.request(srv.url("/rgb.png"), "https://www.tiktok.com/");
    loader.request(srv.url("/pic.bmp"), "");
    settle(loader, srv.url("/rgb.png"));
    settle(loader, srv.url("/pic.bmp"));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(referers["/rgb.png"], "https://www.tiktok.com/");
    EXPECT_EQ(referers["/pic.bmp"], "(none)");
}

TEST_F(ThumbTest, TwoLoadersFetchIntoTheirOwnScratchFiles)
{
    ThumbLoader a, b;
    a.request(srv.url("/both.png"), "");
    b.request(srv.url("/both.png"), "");
    EXPECT_EQ(settle(a, srv.url("/both.png")), State::Decoded);
    EXPECT_EQ(settle(b, srv.url("/both.png")), State::Decoded);
    EXPECT_EQ(hits("/both.png"), 2);
    EXPECT_EQ(partsSeen, 2);
    EXPECT_TRUE(listDir(thumbsDir()).empty());
}

TEST_F(ThumbTest, LoaderDestroyedWhileItsWorkerRuns)
{
    const auto t0 = std::chrono::steady_clock::now();
    {
        ThumbLoader loader;
        loader.request(srv.url("/slow.png"), "");
        for (int i = 0; i < 500 && hits("/slow.png") == 0; ++i)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s); // nothing waited for the worker
    release = true;
    // The worker finishes on its own and cleans up after itself.
    for (int i = 0; i < 500 && !listDir(thumbsDir()).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(listDir(thumbsDir()).empty());
}

std::string readTexture(unsigned int tex, int w, int h)
{
    std::string px((size_t)w * h * 4, '\0');
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

TEST_F(ThumbTest, MakesTexturesOfTheDecodedPixels)
{
    ASSERT_TRUE(makeGlContextCurrent()) << "no OpenGL 3.3 context on DISPLAY";
    ThumbLoader loader;
    const std::string pixels = rgba(kRgb, 6);
    struct Case {
        std::string path;
        int w, h;
        std::string px;
        int tolerance;
    };
    const Case cases[] = {
        {"/rgb.png", 3, 2, pixels, 0},
        {"/palette.png", 3, 2, pixels, 0},
        {"/pic.bmp", 3, 2, pixels, 0},
        {"/photo.jpg", 8, 8, solidRgba(0x33, 0x66, 0xcc, 64), 6}, // lossy
    };
    for (const Case& c : cases)
        loader.request(srv.url(c.path), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = srv.url(c.path);
        ASSERT_EQ(settle(loader, url), State::Decoded);
        unsigned int tex = 0;
        int w = 0, h = 0;
        ASSERT_TRUE(loader.get(url, tex, w, h));
        EXPECT_NE(tex, 0u);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(loader.state(url), State::Uploaded);
        const std::string back = readTexture(tex, w, h);
        ASSERT_EQ(back.size(), c.px.size());
        for (size_t i = 0; i < back.size(); ++i)
            ASSERT_LE(std::abs((int)(unsigned char)back[i] - (int)(unsigned char)c.px[i]), c.tolerance) << "byte " << i;
        unsigned int again = 0;
        EXPECT_TRUE(loader.get(url, again, w, h));
        EXPECT_EQ(again, tex);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace
