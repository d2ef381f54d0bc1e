// The thumbnail loader against a local image server: formats, one fetch per address, the Referer,
// scratch files, a loader destroyed mid-fetch, and textures in a real OpenGL context.
#include <gtest/gtest.h>

#include <glad/gl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <thread>

#include "GlContext.h"
#include "TestImages.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "Texture.h"
#include "Thumb.h"

namespace {

using namespace std::chrono_literals;
using State = ThumbLoader::Entry::State;

// Six pixels, 3 by 2: red, green, blue / white, two greys of colour.
const unsigned char kRgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 16, 32, 48, 64, 80, 96};

// Expects 3 * pixels bytes of packed RGB and gives 4 * pixels bytes, with full alpha added. For
// kRgb and 6 pixels, 18 bytes become 24; pixel 1 reads bytes 3 to 5 and gives 0, 255, 0, 255.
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

// The test pictures, made once with ImageMagick from the raw pixels above.
std::map<std::string, std::string> makeImages()
{
    TempDir t;
    writeFile(t / "raw.rgb", std::string((const char*)kRgb, sizeof kRgb));
    const std::string convert = "/usr/bin/convert ";
    // Raw RGB has no header, so size and depth must come before the input name: 3 * 2 pixels of
    // three bytes are the 18 bytes of kRgb.
    const std::string raw = " -size 3x2 -depth 8 rgb:" + (t / "raw.rgb") + " ";
    // Each argument string ends in a format prefix, and the output path is appended straight after
    // it, so the prefix and not the file's extension picks the encoder.
    const std::pair<std::string, std::string> made[] = {
        {"/rgb.png", raw + "png24:"}, {"/palette.png", raw + "png8:"}, {"/pic.bmp", raw + "bmp3:"},
        {"/anim.gif", raw + "gif:"},  {"/pic.webp", raw + "webp:"},    {"/photo.jpg", " -size 8x8 xc:#3366cc jpg:"},
    };
    std::map<std::string, std::string> images;
    for (const auto& [path, args] : made) {
        const std::string file = t / path.substr(1);
        shellOutput(convert + args + file);
        images[path] = readFile(file);
        // A non-fatal check, because the fatal ASSERT macros only compile in functions that return
        // void. An empty file here means that the conversion wrote nothing.
        EXPECT_FALSE(images[path].empty()) << path;
    }
    // A PLTE chunk proves that the file really is a palette picture; without it the palette case
    // would just repeat the true-colour one.
    EXPECT_NE(images["/palette.png"].find("PLTE"), std::string::npos);
    images["/garbage.png"] = "this is not a picture";
    images["/widest.png"] = greyPng(8192, 1);
    images["/too-wide.png"] = greyPng(8193, 1);
    images["/too-tall.png"] = greyPng(1, 8193);
    // 8001 by 8000 is 64,008,000 pixels with both sides under 8192, so a limit on the sides alone
    // would let it through; this case needs a limit on the pixel count.
    images["/too-many-pixels.png"] = greyPng(8001, 8000);
    images["/wide.png"] = greyPng(2000, 1000);
    images["/tall.png"] = greyPng(1000, 2000);
    return images;
}

// Gives each test its own data folder and its own image server. The handlers run on the server's
// threads and record what they see in the members below; the test body reads those records and
// steers the handlers through release and toAnswer.
class ThumbTest : public ::testing::Test {
protected:
    // The folder name holds a non-ASCII letter, so paths with UTF-8 bytes are exercised by every
    // test of the fixture. The literal is split because the "e" that follows is a hex digit and
    // would otherwise be read as part of the \xa9 escape.
    ThumbTest()
        : data(tmp / "Donn\xc3\xa9"
                     "es"),
          dataEnv("XDG_DATA_HOME", data)
    {
        // Built once per process, when the first fixture is constructed. Being static, it needs no
        // capture in the handlers, and references into it stay valid after a fixture is gone.
        static const std::map<std::string, std::string> images = makeImages();
        httplib::Server& s = srv.server();
        for (const auto& [path, bytes] : images)
            s.Get(path, [this, bytes](const httplib::Request& req, httplib::Response& r) {
                count(req);
                // The content type names no picture format, so the loader has to recognise the
                // format from the bytes.
                r.set_content(bytes, "application/octet-stream");
            });
        s.Get("/missing.png", [this](const httplib::Request& req, httplib::Response& r) {
            count(req);
            r.status = 404;
        });
        // Answers once the test lets it.
        s.Get("/slow.png", [this](const httplib::Request& req, httplib::Response& r) {
            // Counted before the wait, so a test can tell from hits() that the request has arrived
            // while its answer is still held back.
            count(req);
            for (int i = 0; i < 500 && !release; ++i)
                std::this_thread::sleep_for(10ms);
            r.set_content(images.at("/rgb.png"), "application/octet-stream");
        });
        // Waits for two requests, then sends half of each body, looks at the scratch folder while
        // both downloads are open, and sends the rest.
        s.Get("/both.png", [this](const httplib::Request& req, httplib::Response& r) {
            count(req);
            // Each request has already counted itself, so the loop ends for both once the second
            // arrives. After about 5 s it goes on regardless, so a lone request does not hang.
            for (int i = 0; i < 500 && hits("/both.png") < 2; ++i)
                std::this_thread::sleep_for(10ms);
            const std::string& png = images.at("/rgb.png");
            // The provider is called again with a higher offset until the stated size is written:
            // the first call sends half and takes the sample, the second sends the rest.
            r.set_content_provider(png.size(), "application/octet-stream",
                                   [this, &png](size_t offset, size_t, httplib::DataSink& sink) {
                                       const size_t half = png.size() / 2;
                                       if (offset > 0)
                                           return sink.write(png.data() + offset, png.size() - offset);
                                       sink.write(png.data(), half);
                                       std::this_thread::sleep_for(150ms);
                                       int parts = 0;
                                       // Both downloads lack their second half here, so their
                                       // scratch files should still exist. The length test keeps
                                       // size() - 5 from wrapping around: "123_5.img.part" has 14
                                       // characters and is compared from position 9, while a name
                                       // of three is skipped.
                                       for (const std::string& name : listDir(thumbsDir()))
                                           parts += name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
                                       std::lock_guard<std::mutex> lock(m);
                                       // Both handlers sample the folder, and one may look before
                                       // the other download has opened its file; the larger count
                                       // is kept.
                                       partsSeen = std::max(partsSeen, parts);
                                       return true;
                                   });
        });
        // A small picture followed by zeros up to the given size.
        s.Get(R"(/padded/(\d+))", [this](const httplib::Request& req, httplib::Response& r) {
            count(req);
            const std::string& png = images.at("/rgb.png");
            // The number in the path becomes the stated length. The picture goes out first, then
            // zeros in blocks of at most 64 KiB, each call resuming at the new offset until
            // exactly that many bytes are sent.
            r.set_content_provider(std::stoull(req.matches[1]), "application/octet-stream",
                                   [&png](size_t offset, size_t length, httplib::DataSink& sink) {
                                       static const std::string zeros(1 << 16, '\0');
                                       if (offset < png.size())
                                           return sink.write(png.data() + offset,
                                                             std::min(length, png.size() - offset));
                                       return sink.write(zeros.data(), std::min(length, zeros.size()));
                                   });
        });
        // A small picture followed by zeros without end, in chunks of unstated length.
        s.Get("/endless.png", [this](const httplib::Request& req, httplib::Response& r) {
            count(req);
            r.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                static const std::string zeros(1 << 16, '\0');
                const std::string& block = offset == 0 ? images.at("/rgb.png") : zeros;
                // Returning false ends the response. That happens when the client hangs up and the
                // write fails, or when release is set, so the handler cannot outlast the test.
                return !release && sink.write(block.data(), block.size());
            });
        });
        // Notes how many requests run at once and in which order they came; each answers once the
        // test lets it.
        s.Get(R"(/pool/(\d+))", [this](const httplib::Request& req, httplib::Response& r) {
            const int n = std::stoi(req.matches[1]);
            {
                // The lock covers only this block: answered() in the loop below takes the same
                // mutex, which is not recursive, so holding it there would deadlock.
                std::lock_guard<std::mutex> lock(m);
                arrivals.push_back(n);
                maxAtOnce = std::max(maxAtOnce, ++atOnce);
            }
            for (int i = 0; i < 2000 && !release && !answered(n); ++i)
                std::this_thread::sleep_for(5ms);
            std::lock_guard<std::mutex> lock(m);
            // Lowered before the handler returns, and so before the answer is sent. A fetch that
            // starts because this one finished can therefore never be counted together with it in
            // maxAtOnce.
            --atOnce;
            r.set_content(images.at("/rgb.png"), "application/octet-stream");
        });
        // Enough threads to see every request a client sends at once.
        s.new_task_queue = [] { return new httplib::ThreadPool(64); };
        // Comes last, so that the routes and the thread pool are in place before the first request
        // can arrive.
        srv.start();
    }

    // Runs before the members are destroyed, so handlers still waiting leave their loops at once
    // and stopping srv does not have to sit out their time limits, up to 10 s for /pool.
    ~ThumbTest() override { release = true; }

    // Keys on the path without its query, so /slow.png?n=0 and /slow.png?n=1 add to the same
    // counter. "(none)" tells a missing Referer from one sent empty.
    void count(const httplib::Request& req)
    {
        std::lock_guard<std::mutex> lock(m);
        ++hitsByPath[req.path];
        referers[req.path] = req.has_header("Referer") ? req.get_header_value("Referer") : "(none)";
    }
    // Takes m, so the caller must not hold it. A path never requested counts as 0.
    int hits(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m);
        return hitsByPath[path];
    }
    bool answered(int n)
    {
        std::lock_guard<std::mutex> lock(m);
        return toAnswer.count(n) > 0;
    }
    size_t arrived()
    {
        std::lock_guard<std::mutex> lock(m);
        return arrivals.size();
    }
    std::string thumbsDir() const { return data + "/Vexaro/thumbs"; }

    // Waits until the address has left Loading.
    static std::optional<State> settle(const ThumbLoader& loader, const std::string& url)
    {
        // Gives up after about 10 s and returns the state as it is, so a stuck fetch shows up as
        // Loading in the caller's comparison and does not hang the run. An address never requested
        // returns nullopt at once.
        for (int i = 0; i < 1000 && loader.state(url) == State::Loading; ++i)
            std::this_thread::sleep_for(10ms);
        return loader.state(url);
    }

    // The order of these members matters: data is built from tmp and dataEnv from data, and
    // destruction runs backwards, so the folder is removed only after the server has stopped and
    // the variable is restored.
    TempDir tmp;
    std::string data;
    ScopedEnv dataEnv;
    // Guards the records that the handlers change, from hitsByPath to maxAtOnce; release is atomic
    // and is read without it.
    std::mutex m;
    std::map<std::string, int> hitsByPath;
    std::map<std::string, std::string> referers;
    int partsSeen = 0;
    std::vector<int> arrivals;
    // Numbers n whose /pool/n request may be answered now; release lets all of them go.
    std::set<int> toAnswer;
    int atOnce = 0;
    int maxAtOnce = 0;
    std::atomic<bool> release{false};
    TestServer srv; // stopped first, while its handlers' state still lives
};

TEST_F(ThumbTest, DecodesJpegPngAndBmpOnly)
{
    ThumbLoader loader;
    const std::pair<std::string, State> cases[] = {
        {srv.url("/rgb.png"), State::Decoded},
        {srv.url("/palette.png"), State::Decoded},
        {srv.url("/photo.jpg"), State::Decoded},
        {srv.url("/pic.bmp"), State::Decoded},
        {srv.url("/anim.gif"), State::Failed},
        {srv.url("/pic.webp"), State::Failed},
        {srv.url("/garbage.png"), State::Failed},
        {srv.url("/missing.png"), State::Failed},
        {srv.url("/widest.png"), State::Decoded},
        {srv.url("/too-wide.png"), State::Failed},
        {srv.url("/too-tall.png"), State::Failed},
        {srv.url("/too-many-pixels.png"), State::Failed},
        // Downloads of up to 32 MiB, whether the length is stated or not.
        {srv.url("/padded/33554432"), State::Decoded},
        {srv.url("/padded/33554433"), State::Failed},
        {srv.url("/endless.png"), State::Failed},
        {"file:///etc/hostname", State::Failed},
        {"http://127.0.0.1:1/none.png", State::Failed},
    };
    // All are requested before any is waited for, so that the large downloads overlap with the
    // small ones.
    for (const auto& [url, state] : cases)
        loader.request(url, "");
    for (const auto& [url, state] : cases) {
        EXPECT_EQ(settle(loader, url), state) << url;
        // get() is tried only on failed entries, because on a decoded one it would create a
        // texture and this test sets up no OpenGL context.
        if (state == State::Failed && loader.state(url) == State::Failed) {
            unsigned int tex = 7;
            int w = 7, h = 7;
            EXPECT_FALSE(loader.get(url, tex, w, h));
            // All three still hold 7, so a failed get() left its outputs untouched; one of them
            // set to 0 would give 14.
            EXPECT_EQ(tex + w + h, 21u);
        }
    }
    loader.request("", "");
    EXPECT_EQ(loader.state(""), std::nullopt);
    EXPECT_EQ(loader.state(srv.url("/never.png")), std::nullopt);
    // There is no wait before this look, so a fetch must have removed its scratch file by the time
    // its state leaves Loading, whether it decoded or failed.
    EXPECT_TRUE(listDir(thumbsDir()).empty());
}

TEST_F(ThumbTest, FetchesEachAddressOnce)
{
    ThumbLoader loader;
    for (const std::string path : {"/rgb.png", "/missing.png"}) {
        SCOPED_TRACE(path);
        const std::string url = srv.url(path);
        // The first round of calls falls while the fetch may still be running, the second after it
        // has ended; neither may start another, not even for the address that failed.
        for (int frame = 0; frame < 30; ++frame)
            loader.request(url, "");
        settle(loader, url);
        for (int frame = 0; frame < 30; ++frame)
            loader.request(url, "");
        // Time for a mistaken second fetch to reach the server and be counted.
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

TEST_F(ThumbTest, RefusesARefererThatWouldAddHeaderLines)
{
    ThumbLoader loader;
    loader.request(srv.url("/photo.jpg"), "https://www.tiktok.com/\r\nX-Injected: 1");
    EXPECT_EQ(settle(loader, srv.url("/photo.jpg")), State::Failed);
    // No request arrived at all, so the Referer was refused before anything was sent.
    EXPECT_EQ(hits("/photo.jpg"), 0);
}

TEST_F(ThumbTest, TwoLoadersFetchIntoTheirOwnScratchFiles)
{
    ThumbLoader a, b;
    // Both requests must be made before either is waited for, since the server holds the first
    // answer until the second request comes.
    a.request(srv.url("/both.png"), "");
    b.request(srv.url("/both.png"), "");
    EXPECT_EQ(settle(a, srv.url("/both.png")), State::Decoded);
    EXPECT_EQ(settle(b, srv.url("/both.png")), State::Decoded);
    EXPECT_EQ(hits("/both.png"), 2);
    // Two partial files at once for the same address; a scratch name made from the address alone
    // would give one.
    EXPECT_EQ(partsSeen, 2);
    EXPECT_TRUE(listDir(thumbsDir()).empty());
}

TEST_F(ThumbTest, LoaderDestroyedWhileItsWorkerRuns)
{
    const auto t0 = std::chrono::steady_clock::now();
    {
        ThumbLoader loader;
        loader.request(srv.url("/slow.png"), "");
        // Makes sure that the worker is in the middle of its request when the loader goes. The
        // server would hold the answer for about 5 s, so a destructor that waited for the worker
        // would break the 2 s limit below.
        for (int i = 0; i < 500 && hits("/slow.png") == 0; ++i)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s); // nothing waited for the worker
    release = true;
    // The worker finishes on its own and cleans up after itself.
    for (int i = 0; i < 500 && !listDir(thumbsDir()).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    // A second look after a pause catches a file that the worker creates after the folder was
    // first seen empty.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(listDir(thumbsDir()).empty());
}

TEST_F(ThumbTest, FetchesAtMostEightAtOnceInRequestOrder)
{
    ThumbLoader loader;
    constexpr int kCount = 40;
    const auto url = [&](int n) { return srv.url("/pool/" + std::to_string(n)); };
    for (int n = 0; n < kCount; ++n)
        loader.request(url(n), "");
    ASSERT_TRUE(waitUntil([&] { return arrived() == 8; }, 10));
    // Time for a ninth fetch to show itself, if one were started.
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(arrivals.size(), 8u) << "more than eight fetches at once";
        // Compared as a set, because the first eight run side by side and may reach the server in
        // any order.
        EXPECT_EQ(std::set<int>(arrivals.begin(), arrivals.end()), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    }
    // Each answer lets exactly the oldest waiting fetch start.
    for (int next = 8; next < kCount; ++next) {
        {
            std::lock_guard<std::mutex> lock(m);
            // Answers the fetch that arrived eight places before the expected one, so eight stay
            // open throughout: next = 8 answers arrivals[0], next = 39 answers arrivals[31]. The
            // inner block releases m before waitUntil, whose condition locks it again.
            toAnswer.insert(arrivals[next - 8]);
        }
        ASSERT_TRUE(waitUntil([&] { return arrived() == (size_t)next + 1; }, 10)) << next;
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(arrivals.back(), next);
    }
    // The last eight arrivals are still held; numbers already in the set are not added twice.
    for (int n = 0; n < kCount; ++n) {
        std::lock_guard<std::mutex> lock(m);
        toAnswer.insert(n);
    }
    for (int n = 0; n < kCount; ++n)
        EXPECT_EQ(settle(loader, url(n)), State::Decoded) << n;
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(maxAtOnce, 8);
    EXPECT_EQ(arrivals.size(), (size_t)kCount);
    EXPECT_TRUE(listDir(thumbsDir()).empty());
}

TEST_F(ThumbTest, LoaderDestroyedWithFetchesWaiting)
{
    {
        ThumbLoader loader;
        // The query makes each address a different one for the loader, while the server counts
        // them all under /slow.png.
        for (int i = 0; i < 20; ++i)
            loader.request(srv.url("/slow.png?n=" + std::to_string(i)), "");
        ASSERT_TRUE(waitUntil([&] { return hits("/slow.png") == 8; }, 10));
    }
    release = true;
    // The eight running fetches finish and clean up; the waiting ones never start.
    ASSERT_TRUE(waitUntil([&] { return listDir(thumbsDir()).empty(); }, 10));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(hits("/slow.png"), 8);
    EXPECT_TRUE(listDir(thumbsDir()).empty());
}

// The first loader of a process clears what an earlier run cut off; it runs in a process of its
// own, so that it is the first loader there.
TEST(ThumbLeftovers, FirstLoaderRemovesScratchFiles)
{
    // In this style the child process starts the test program afresh and runs only this test, up
    // to the statement below, so it makes its own folder and leftover files and no loader existed
    // in it before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir tmp;
    ScopedEnv dataEnv("XDG_DATA_HOME", tmp.path());
    const std::string dir = tmp / "Vexaro/thumbs";
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    // One finished and one partial scratch name; both kinds must be cleared.
    for (const char* name : {"123_4.img", "123_5.img.part"})
        ASSERT_TRUE(writeFile(dir + "/" + name, "cut off"));
    // The folder is listed right after construction, so the clearing has to be done when the
    // constructor returns. The loader lives in an inner function because exit() does not destroy
    // local objects.
    EXPECT_EXIT(
        {
            const bool cleared = [&] {
                ThumbLoader loader;
                return listDir(dir).empty();
            }();
            // The child runs the test anew and leaves by exit(), which skips its own folder's removal.
            std::filesystem::remove_all(tmp.path());
            std::exit(cleared ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A worker thread that cannot start leaves its address Failed and its place in the pool free. In
// a process of its own, where no thread ran before, so that no stack is cached for reuse.
TEST(ThumbThreads, ThreadThatCannotStartEndsFailed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own mappings need the address space that this test takes away";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir tmp;
    ScopedEnv dataEnv("XDG_DATA_HOME", tmp.path());
    // The address space is capped at the current VmSize, given in kB and so multiplied by 1024,
    // plus 2 MiB, which is less than the usual default stack of 8 MiB. Only the soft limit is
    // lowered, so the process may raise it again. The server starts after that, since it needs
    // threads of its own.
    EXPECT_EXIT(
        {
            ThumbLoader loader;
            std::ifstream status("/proc/self/status");
            std::string line;
            rlim_t size = 0;
            while (std::getline(status, line))
                if (line.rfind("VmSize:", 0) == 0)
                    size = std::stoull(line.substr(7)) * 1024;
            rlimit old{};
            getrlimit(RLIMIT_AS, &old);
            // Room for small allocations, none for a thread's stack.
            rlimit tight = old;
            tight.rlim_cur = size + (2 << 20);
            setrlimit(RLIMIT_AS, &tight);
            bool allFailed = true;
            for (int i = 0; i < 10; ++i) {
                const std::string url = "http://127.0.0.1:1/" + std::to_string(i) + ".png";
                loader.request(url, "");
                // Checked without waiting, so request() itself must record the failure. Ten
                // attempts outnumber the eight places: if a failed start kept its place, the later
                // ones would stay in Loading and the fetch after the limit is lifted would never
                // begin.
                allFailed = allFailed && loader.state(url) == State::Failed;
            }
            setrlimit(RLIMIT_AS, &old);
            TestServer srv;
            srv.server().Get("/grey.png", [](const httplib::Request&, httplib::Response& r) {
                r.set_content(greyPng(2, 2), "image/png");
            });
            srv.start();
            loader.request(srv.url("/grey.png"), "");
            const bool later = waitUntil([&] { return loader.state(srv.url("/grey.png")) == State::Decoded; }, 10);
            std::filesystem::remove_all(tmp.path());
            std::exit(allFailed && later ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Needs a current context and the texture's true size: glGetTexImage writes the whole level and is
// not told how large the buffer is. Leaves tex bound.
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
    // The expected size and RGBA bytes of one picture; tolerance is the largest difference allowed
    // in any single byte.
    struct Case {
        std::string path;
        int w, h;
        std::string px;
        int tolerance;
    };
    // The scaled sizes keep the proportions: 2000 by 1000 times 1024 / 2000 is 1024 by 512. For
    // 8192 by 1 the height would come to 0.125, and one pixel must remain.
    const Case cases[] = {
        {"/rgb.png", 3, 2, pixels, 0},
        {"/palette.png", 3, 2, pixels, 0},
        {"/pic.bmp", 3, 2, pixels, 0},
        {"/photo.jpg", 8, 8, solidRgba(0x33, 0x66, 0xcc, 64), 6}, // lossy
        // Scaled down to 1024 pixels on the longer side.
        {"/wide.png", 1024, 512, solidRgba(0x80, 0x80, 0x80, 1024 * 512), 1},
        {"/tall.png", 512, 1024, solidRgba(0x80, 0x80, 0x80, 1024 * 512), 1},
        {"/widest.png", 1024, 1, solidRgba(0x80, 0x80, 0x80, 1024), 1},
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
        // The bytes go through unsigned char because plain char may be signed: 0x7f and 0x80 would
        // then be 127 and -128, 255 apart where the real difference is 1.
        for (size_t i = 0; i < back.size(); ++i)
            ASSERT_LE(std::abs((int)(unsigned char)back[i] - (int)(unsigned char)c.px[i]), c.tolerance) << "byte " << i;
        // A second call must hand back the same texture and not upload the picture again.
        unsigned int again = 0;
        EXPECT_TRUE(loader.get(url, again, w, h));
        EXPECT_EQ(again, tex);
    }
    // OpenGL keeps an error until it is asked for, so one check at the end covers the calls before
    // it.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Previews that no list shows any more are let go with their textures, and what the loader keeps
// stays within its budget by letting go of the least recently asked for first.
TEST_F(ThumbTest, KeepsABoundedSetOfPreviews)
{
    ASSERT_TRUE(makeGlContextCurrent()) << "no OpenGL 3.3 context on DISPLAY";
    constexpr int64_t kPreview = 64 * 32 * 4; // /wide.png at a drawn size of 64
    ThumbLoader loader(ThumbSettings{3 * kPreview});
    const auto url = [&](int n) { return srv.url("/wide.png?n=" + std::to_string(n)); };
    std::map<int, unsigned int> textures;
    for (int n = 0; n < 6; ++n) {
        loader.request(url(n), "", 64);
        ASSERT_EQ(settle(loader, url(n)), State::Decoded) << n;
        int w = 0, h = 0;
        ASSERT_TRUE(loader.get(url(n), textures[n], w, h)) << n;
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 32);
        EXPECT_LE(loader.keptBytes(), 3 * kPreview);
    }
    // Asked for again, the first of the three kept ones outlives the next.
    loader.request(url(3), "", 64);
    loader.request(url(6), "", 64);
    ASSERT_EQ(settle(loader, url(6)), State::Decoded);
    unsigned int tex = 0;
    int w = 0, h = 0;
    ASSERT_TRUE(loader.get(url(6), tex, w, h));
    for (int n = 0; n <= 6; ++n) {
        const bool kept = n == 3 || n == 5 || n == 6;
        EXPECT_EQ(loader.state(url(n)).has_value(), kept) << n;
        if (n < 6) {
            EXPECT_EQ(glIsTexture(textures[n]) == GL_TRUE, kept) << n;
        }
    }
    EXPECT_EQ(loader.keptBytes(), 3 * kPreview);

    // A new list: only what it shows stays, and a fetch of a dropped address lands nowhere.
    loader.request(srv.url("/slow.png"), "");
    ASSERT_TRUE(waitUntil([&] { return hits("/slow.png") == 1; }, 10));
    loader.keepOnly({url(5)});
    release = true;
    ASSERT_TRUE(waitUntil([&] { return listDir(thumbsDir()).empty(); }, 10));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(loader.state(srv.url("/slow.png")), std::nullopt);
    EXPECT_EQ(loader.state(url(3)), std::nullopt);
    EXPECT_FALSE(glIsTexture(tex));
    EXPECT_EQ(loader.state(url(5)), State::Uploaded);
    EXPECT_EQ(loader.keptBytes(), kPreview);
    loader.keepOnly({});
    EXPECT_EQ(loader.keptBytes(), 0);
    // A let-go address asked for again is fetched again.
    loader.request(url(0), "", 64);
    EXPECT_EQ(settle(loader, url(0)), State::Decoded);
    EXPECT_EQ(hits("/wide.png"), 8);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The preview folder removed while the program runs is made again by the next fetch; a removed
// data folder is not.
TEST_F(ThumbTest, MakesItsFolderAgainOnlyInsideTheDataFolder)
{
    ThumbLoader loader;
    std::filesystem::remove_all(thumbsDir());
    loader.request(srv.url("/rgb.png"), "");
    EXPECT_EQ(settle(loader, srv.url("/rgb.png")), State::Decoded);
    EXPECT_TRUE(std::filesystem::is_directory(thumbsDir()));

    std::filesystem::remove_all(data);
    loader.request(srv.url("/pic.bmp"), "");
    EXPECT_EQ(settle(loader, srv.url("/pic.bmp")), State::Failed);
    EXPECT_FALSE(std::filesystem::exists(data));
}

// The texture helper itself: the pixels as given, a size this GL cannot take refused before any
// upload, and the texture gone after its deletion.
TEST(TextureTest, MakesAndDeletesRgbaTextures)
{
    ASSERT_TRUE(makeGlContextCurrent()) << "no OpenGL 3.3 context on DISPLAY";
    const std::string pixels = rgba(kRgb, 6);
    const unsigned int tex = createRgbaTexture(reinterpret_cast<const unsigned char*>(pixels.data()), 3, 2);
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(readTexture(tex, 3, 2), pixels);
    EXPECT_TRUE(glIsTexture(tex));
    deleteTexture(tex);
    EXPECT_FALSE(glIsTexture(tex));
    // 0 is what createRgbaTexture returns for a refused size; deleting it must do nothing, and the
    // error check at the end would show otherwise.
    deleteTexture(0);

    GLint maxSide = 0;
    // The limit depends on the driver, so it is asked for and one more than it is tried.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    // No pixels are read for a refused size, so none need be there.
    for (const auto& [w, h] : {std::pair{maxSide + 1, 1}, std::pair{1, maxSide + 1}, std::pair{0, 1}, std::pair{1, 0}})
        EXPECT_EQ(createRgbaTexture(nullptr, w, h), 0u) << w << " by " << h;
    // A side above the maximum would raise GL_INVALID_VALUE if it reached the upload, so no error
    // here shows that it was refused earlier.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace
