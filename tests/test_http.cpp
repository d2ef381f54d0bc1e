// The web client against servers on 127.0.0.1: page fetches, downloads, the request's exact header
// block, redirects, the proxy rule, and the cookie file reader with its Cookie header.
#include <gtest/gtest.h>

#include <zlib.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "Http.h"
#include "TestServer.h"
#include "TestSockets.h"
#include "TestUtil.h"
#include "platform/Paths.h"

namespace http {

// Lives in namespace http so that argument-dependent lookup finds it when EXPECT_EQ compares two
// vectors of cookies in CookieFileTest.Parses; in the unnamed namespace below, the comparison
// inside std::vector would not see it.
bool operator==(const Cookie& a, const Cookie& b)
{
    return a.domain == b.domain && a.name == b.name && a.value == b.value && a.secure == b.secure;
}

// GoogleTest picks this up by the same lookup in the argument's namespace and prints a failed
// comparison as, for example, "{a.com n=1 secure}" instead of raw bytes.
void PrintTo(const Cookie& c, std::ostream* os)
{
    *os << "{" << c.domain << " " << c.name << "=" << c.value << (c.secure ? " secure" : "") << "}";
}

} // namespace http

namespace {

// SendsTheBrowserHeaderBlock compares this text byte for byte with what the client sends, so a
// change of the client's user agent has to be made here as well.
const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

// A bare TCP server that answers each request with what `reply` makes of the request's head, for
// checks of the exact bytes the client sends; or that sends `atOnce` and then `answer` a byte at a
// time, each after `gapMs`, for as long as the answer lasts or the server lives. It serves one
// connection at a time.
class RawServer {
public:
    // Setting reply_ is what selects the mode: serve() calls it when it holds a function. The
    // constructor below leaves it empty, and serve() then goes to trickle().
    explicit RawServer(std::function<std::string(const std::string&)> reply) : reply_(std::move(reply)) { listenOn(); }
    RawServer(std::string atOnce, std::string answer, int gapMs)
        : atOnce_(std::move(atOnce)), answer_(std::move(answer)), gapMs_(gapMs)
    {
        listenOn();
    }
    // The order matters: the flag first, or join() would wait for a loop that does not end; the
    // socket last, because serve() goes on accepting on fd_ until its thread has been joined.
    ~RawServer()
    {
        stop_ = true;
        thread_.join();
        closeTestSocket(fd_);
    }
    int port() const { return port_; }
    std::string url(const std::string& host, const std::string& path) const
    {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }

private:
    // The socket is listening and port_ is filled in before the thread starts, so port() and url()
    // can be used as soon as the constructor returns. A failure is reported with ADD_FAILURE
    // because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    void listenOn()
    {
        fd_ = listenOnLoopback(port_);
        if (fd_ == kNoTestSocket)
            ADD_FAILURE() << "raw server did not start";
        thread_ = std::thread([this] { serve(); });
    }

    // Gives up as soon as a send fails, which is how it notices that the client has hung up after
    // a time-out or a cancel. The first byte of answer_ also comes only after a full gap.
    void trickle(TestSocket c)
    {
        if (!sendBytes(c, atOnce_))
            return;
        for (size_t i = 0; i < answer_.size() && !stop_; ++i) {
            // The gap is slept in steps of at most 10 ms so that stop_ is seen quickly. With a gap
            // of 5000 ms the destructor would otherwise have to wait up to five seconds for the
            // thread.
            for (int waited = 0; waited < gapMs_ && !stop_; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, gapMs_)));
            if (!sendBytes(c, answer_.substr(i, 1)))
                return;
        }
    }

    void serve()
    {
        while (!stop_) {
            // The wait for a connection is bounded so that the loop gets back to the stop_ check
            // even when no client comes.
            const TestSocket c = acceptWithin(fd_, 20);
            if (c == kNoTestSocket)
                continue;
            std::string head;
            char buf[4096];
            long n;
            // Reads up to the blank line that ends the request head; a request body is not
            // awaited. If the client closes first, the loop ends too and reply_ is called with
            // whatever has arrived, possibly an empty head.
            while (head.find("\r\n\r\n") == std::string::npos && (n = receiveBytes(c, buf, sizeof buf)) > 0)
                head.append(buf, (size_t)n);
            if (reply_)
                sendBytes(c, reply_(head));
            else
                trickle(c);
            closeTestSocket(c);
        }
    }

    std::function<std::string(const std::string&)> reply_;
    std::string atOnce_;
    std::string answer_;
    int gapMs_ = 0;
    TestSocket fd_ = kNoTestSocket;
    int port_ = 0;
    // Written by the destructor on the test's thread and read by serve() and trickle() on the
    // server's thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The exact length tells the client where the body ends, and "Connection: close" matches serve(),
// which closes the connection after one answer: a client that reused it would get nothing.
std::string reply200(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// An empty body with its length stated lets the client move on to the new address without waiting
// for more bytes. The location may be a full address or just a path such as "/echo".
std::string redirectTo(const std::string& location)
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// zlib's deflate with `windowBits` 31 for gzip, 15 for the zlib stream of "deflate".
std::string compress(const std::string& in, int windowBits)
{
    z_stream z{};
    // A negative windowBits gives the bare deflate stream without header or check sum; the fixture
    // uses -15 for "/raw-deflate".
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() needs the initialised stream, so it comes after deflateInit2(). With that
    // much room a single deflate() with Z_FINISH completes the stream, and total_out then gives
    // the length to cut to.
    std::string out(deflateBound(&z, in.size()) + 32, '\0');
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Bytes that show a lost, repeated or shifted block. The factor 131 alone would repeat after 256
// bytes; i / 4096 adds one more for each 4096 bytes, so byte 0 is 0, byte 1 is 131, byte 4096 is 1
// and byte 4097 is 132.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)((i * 131 + i / 4096) & 0xff);
    return s;
}

// Numbered lines "row 0000000000", "row 0000000001", ..., each padded with 5000 blanks, cut at
// `size` bytes: a body that packs about 500 to 1, in which every byte is checked.
class LineText {
public:
    // Holds only the current line, so texts of hundreds of megabytes cost little memory. Two
    // objects of the same size give the same bytes however the calls to next() are cut, which lets
    // holdsLines() compare a file with a fresh one.
    explicit LineText(uint64_t size) : left_(size) {}
    // The next up to `max` bytes; empty at the end.
    std::string next(size_t max)
    {
        std::string out;
        while (out.size() < max && left_ > 0) {
            if (pos_ == line_.size()) {
                char b[5100];
                // A line has 4 + 10 + 5000 + 1 = 5015 bytes, which fits the buffer of 5100
                // together with the closing zero.
                std::snprintf(b, sizeof b, "row %010llu%5000s\n", (unsigned long long)row_++, "");
                line_ = b;
                pos_ = 0;
            }
            // The smallest of three limits: what is left of the line, the room in this call and
            // what is left of the whole text. For a size of 6000, next(6000) takes 5015 bytes of
            // row 0 and then 985 of row 1.
            const size_t n = (size_t)std::min<uint64_t>({line_.size() - pos_, max - out.size(), left_});
            out.append(line_, pos_, n);
            pos_ += n;
            left_ -= n;
        }
        return out;
    }

private:
    uint64_t left_;
    uint64_t row_ = 0;
    std::string line_;
    // Position in line_ of the next byte to give. Together with line_ it carries a line that was
    // cut by `max` over to the next call; equal to the line's length, as at the start with an
    // empty line_, it asks for a new line.
    size_t pos_ = 0;
};

// A gzip stream of LineText(size), made block by block.
class GzipLines {
public:
    explicit GzipLines(uint64_t size) : text_(size) { deflateInit2(&z_, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY); }
    ~GzipLines() { deflateEnd(&z_); }
    // The next compressed bytes; empty once the stream is complete.
    std::string next()
    {
        std::string out;
        // deflate() may keep a whole block of input to itself without giving any output. The loop
        // feeds it more until something comes out, because the caller takes an empty result as the
        // end of the stream.
        while (out.empty() && !ended_) {
            const std::string in = text_.next(256 * 1024);
            // An empty block means the text has ended, and only then is the stream finished. The
            // block stays alive through the loop below, since next_in points into it.
            const int flush = in.empty() ? Z_FINISH : Z_NO_FLUSH;
            z_.next_in = (Bytef*)in.data();
            z_.avail_in = (uInt)in.size();
            for (;;) {
                char buf[65536];
                z_.next_out = (Bytef*)buf;
                z_.avail_out = sizeof buf;
                const int rc = deflate(&z_, flush);
                out.append(buf, sizeof buf - z_.avail_out);
                // While feeding, room left in the buffer means that deflate() has taken all the
                // input; a buffer filled to the last byte may have more behind it, so the loop
                // runs again. When finishing, only Z_STREAM_END counts, because the check sum and
                // length still have to be written.
                if (flush == Z_FINISH ? rc == Z_STREAM_END : z_.avail_out != 0)
                    break;
            }
            ended_ = flush == Z_FINISH;
        }
        return out;
    }

private:
    LineText text_;
    z_stream z_{};
    bool ended_ = false;
};

// Whether the file at `path` holds exactly LineText(size), read block by block.
bool holdsLines(const std::string& path, uint64_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    LineText text(size);
    std::string buf(1 << 20, '\0');
    bool same = true;
    // Asks the text for just as many bytes as the file gave. A file that is longer than the text
    // fails here, since next() then returns fewer bytes than were read.
    for (size_t n; same && (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;)
        same = text.next(n) == buf.substr(0, n);
    // A file that stops early passes the loop, so the text must be at its end as well. The fgetc()
    // tells the true end of the file from a read that stopped for another reason.
    same = same && text.next(1).empty() && std::fgetc(f) == EOF;
    std::fclose(f);
    return same;
}

#ifndef _WIN32
// lstat() looks at the link itself and not at what it points to. A missing path gives false.
bool isLink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Also by lstat(), so a link to a regular file does not count as one, and neither does a missing
// path.
bool isPlainFile(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
#endif

// The web layer's codes for the failures the tests make, as its error texts give them.
struct WebCodes {
    const char* name;
    // cutShort is a body that ends before its announced length, badEncoding one whose
    // Content-Encoding is unknown or cannot be decoded to its end.
    int cannotConnect, timedOut, tooManyRedirects, cutShort, badEncoding;
};
#ifdef _WIN32
constexpr WebCodes kCodes{"WinHTTP", 12029, 12002, 12156, 12030, 12152};
#else
// The values go by position, in the order of the members above: 7 for cannotConnect, 28 for
// timedOut, 47 for tooManyRedirects, 18 for cutShort and 61 for badEncoding.
constexpr WebCodes kCodes{"curl", 7, 28, 47, 18, 61};
#endif

// Builds the text that the client's errors are compared with: webError("Request failed", 7) is
// "Request failed (curl error 7)" where libcurl is used.
std::string webError(const std::string& what, int code)
{
    return what + " (" + kCodes.name + " error " + std::to_string(code) + ")";
}

// 3145745 bytes: twelve blocks of 256 KiB and 17 bytes over, so a transfer in blocks also has to
// deal with a short last one.
const std::string kBig = pattern(3 * 1024 * 1024 + 17);
// 201015 bytes that compress to very little, so a result that was cut to the encoded length, or
// left encoded, differs clearly from the text.
const std::string kText = std::string(200000, 'a') + "compressed page" + std::string(1000, 'z');
// A bound of 0 is no bound. LargeGzipBodiesArriveWhole needs this for its 200 MiB of decoded text,
// which the default bound on encoded bodies would refuse.
const http::DownloadLimits kUnbounded{0, "", 0};

// For the fetches that wait for a stalled server.
platform::WebTimeouts shortReceive()
{
    platform::WebTimeouts t;
    // Far shorter than the five seconds for which the fixture's stalled handlers hold out, so it
    // is the client's time-out that ends the fetch. The other time-outs keep their defaults.
    t.receiveMs = 200;
    return t;
}

// Gives each test a server of its own with the routes below and an empty folder, so that
// listDir(tmp.path()) shows exactly what the test's downloads have left behind.
class HttpTest : public ::testing::Test {
protected:
    HttpTest()
    {
        httplib::Server& s = srv.server();
        const auto bytes = [](const std::string& body) {
            // The body is captured by value: the handlers run on the server's threads long after
            // this constructor and its local strings are gone.
            return [body](const httplib::Request&, httplib::Response& r) {
                r.set_content(body, "application/octet-stream");
            };
        };
        s.Get("/page", bytes("final page"));
        s.Get("/big", bytes(kBig));
        s.Get("/empty", bytes(""));
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/page"); });
        s.Get("/redirect-big", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/big"); });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
        s.Get("/to-file", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("file:///etc/passwd"); });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("<html>no such page</html>", "application/octet-stream");
        });
        s.Get("/forbidden", [](const httplib::Request&, httplib::Response& r) {
            r.status = 403;
            r.set_content("denied", "application/octet-stream");
        });
        for (const auto& [path, bits, name] :
             {std::tuple{"/gzip", 31, "gzip"}, std::tuple{"/deflate", 15, "deflate"}}) {
            const std::string packed = compress(kText, bits);
            // A named copy, because before C++20 a lambda cannot capture a structured binding such
            // as `name`.
            const std::string encoding = name;
            s.Get(path, [packed, encoding](const httplib::Request&, httplib::Response& r) {
                r.set_header("Content-Encoding", encoding);
                r.set_content(packed, "application/octet-stream");
            });
        }
        // A gzip stream ends with eight bytes, the check sum and the length of the text.
        // "/gzip-cut" drops just these, so the whole text can be decoded and yet the stream is
        // incomplete: PageFetchFailures expects all of kText together with an error.
        const std::string gz = compress(kText, 31);
        const std::pair<std::string, std::string> odd[] = {
            {"/raw-deflate", compress(kText, -15)},     // "deflate" without the zlib header
            {"/gzip-trailer", gz + "trailing bytes"},   // after the end of the stream: dropped
            {"/gzip-cut", gz.substr(0, gz.size() - 8)}, // the stream stops before its check sum
        };
        for (const auto& [path, bytes] : odd) {
            const std::string body = bytes;
            const std::string encoding = path == "/raw-deflate" ? "deflate" : "gzip";
            s.Get(path, [body, encoding](const httplib::Request&, httplib::Response& r) {
                r.set_header("Content-Encoding", encoding);
                r.set_content(body, "application/octet-stream");
            });
        }
        s.Get("/brotli", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Content-Encoding", "br");
            r.set_content("not offered", "application/octet-stream");
        });
        s.Get("/chunked", [](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= kBig.size()) {
                    sink.done();
                    return true;
                }
                // The server calls the provider again with the offset reached so far. kBig goes
                // out as 31 pieces of 100000 bytes and a last one of 45745, and then done() ends
                // the chunked body.
                return sink.write(kBig.data() + offset, std::min<size_t>(100000, kBig.size() - offset));
            });
        });
        // Announces 1000 bytes, sends 500 and closes.
        s.Get("/truncated", [](const httplib::Request&, httplib::Response& r) {
            r.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
                sink.write(kBig.data(), 500);
                // Returning false makes the server give up the response and close the connection,
                // which the client sees as a body cut short of the 1000 bytes announced.
                return false;
            });
        });
        // Stops sending before the headers, or after ten bytes of the body, until the test ends.
        s.Get("/stall-head", [this](const httplib::Request&, httplib::Response& r) {
            waitForRelease();
            r.set_content("late", "application/octet-stream");
        });
        s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& r) {
            r.set_content_provider(1000, "application/octet-stream", [this](size_t, size_t, httplib::DataSink& sink) {
                sink.write(kBig.data(), 10);
                // By now the status, the headers and ten bytes are out. The client therefore fails
                // while reading the body, unlike with "/stall-head", where it is still waiting for
                // a response.
                waitForRelease();
                return false;
            });
        });
        // LineText of the size in the path, gzip encoded, with the encoded length.
        s.Get(R"(/gzip-lines/(\d+))", [](const httplib::Request& req, httplib::Response& r) {
            // The stream is packed in full before the answer starts, as its length has to go into
            // the headers. That is affordable because the text packs so well: 200 MiB become
            // roughly 0.4 MB.
            GzipLines gz(std::stoull(req.matches[1]));
            std::string packed;
            for (std::string c; !(c = gz.next()).empty();)
                packed += c;
            r.set_header("Content-Encoding", "gzip");
            r.set_content(packed, "application/octet-stream");
        });
        // Plain bytes without a length, for as long as the client reads.
        s.Get("/endless", [](const httplib::Request&, httplib::Response& r) {
            r.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                // write() fails once the client has hung up, and that ends this otherwise endless
                // body.
                return sink.write(kBig.data(), kBig.size());
            });
        });
        // The size in the path, as plain bytes with that length.
        s.Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& r) {
            r.set_content_provider(std::stoull(req.matches[1]), "application/octet-stream",
                                   [](size_t, size_t length, httplib::DataSink& sink) {
                                       // Called again until the announced length has been sent;
                                       // `length` is what remains. 64 MiB take 21 whole copies of
                                       // kBig and a part of one, and even 8 GiB need no more
                                       // memory than kBig itself.
                                       return sink.write(kBig.data(), std::min(length, kBig.size()));
                                   });
        });
        // Comes last, so that all the routes are in place before the first request can arrive.
        srv.start();
    }

    // A destructor's body runs before the members are destroyed. Raising the flag here lets a
    // handler that is still stalled in waitForRelease() return at once, so it does not hold up the
    // end of the server for the rest of its wait.
    ~HttpTest() override { release = true; }

    void waitForRelease()
    {
        // At most 500 waits of 10 ms, about five seconds, even if `release` is not raised. That is
        // well beyond the time in which the tests expect a stalled fetch to end.
        for (int i = 0; i < 500 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Declared before srv and thus destroyed after it, because the server's handlers read the
    // flag.
    std::atomic<bool> release{false};
    TestServer srv;
    TempDir tmp;
};

TEST_F(HttpTest, PageFetches)
{
    struct Case {
        std::string path;
        bool ok;
        int status;
        std::string body;
        std::string error;
        // Where the fetch should end up: differs from `path` for a redirect that was followed, and
        // stays the same for "/to-file", whose redirect is not.
        std::string finalPath;
    };
    const Case cases[] = {
        {"/page", true, 200, "final page", "", "/page"},
        {"/redirect", true, 200, "final page", "", "/page"},
        {"/missing", false, 404, "<html>no such page</html>", "HTTP 404", "/missing"},
        {"/empty", true, 200, "", "", "/empty"},
        {"/gzip", true, 200, kText, "", "/gzip"},
        {"/deflate", true, 200, kText, "", "/deflate"},
        {"/raw-deflate", true, 200, kText, "", "/raw-deflate"},
        {"/gzip-trailer", true, 200, kText, "", "/gzip-trailer"},
        {"/chunked", true, 200, kBig, "", "/chunked"},
        {"/big", true, 200, kBig, "", "/big"},
        // Only http and https are followed: the redirect itself is the answer.
        {"/to-file", false, 302, "", "HTTP 302", "/to-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const http::Response r = http::get(srv.url(c.path));
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.size(), c.body.size());
        // Compared as a truth value so that a failure does not print megabytes of body; the sizes
        // checked just before give the useful hint.
        EXPECT_TRUE(r.body == c.body);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.finalUrl, srv.url(c.finalPath));
    }
}

// Pins down what a failed fetch reports. The status is 0 if no response came, otherwise the one
// received; the body keeps what had arrived, such as the 500 bytes of "/truncated"; the final
// address stays empty.
TEST_F(HttpTest, PageFetchFailures)
{
    const platform::WebTimeouts timeouts = shortReceive();
    const std::string closed = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/x";
    struct Case {
        std::string url;
        std::string error;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {closed, webError("Request failed", kCodes.cannotConnect), 0, ""},
        {"ftp://127.0.0.1/x", "Invalid URL: ftp://127.0.0.1/x", 0, ""},
        {"file:///etc/passwd", "Invalid URL: file:///etc/passwd", 0, ""},
        {"127.0.0.1/page", "Invalid URL: 127.0.0.1/page", 0, ""},
        {"", "Invalid URL: ", 0, ""},
        {srv.url("/loop"), webError("No response", kCodes.tooManyRedirects), 0, ""},
        {srv.url("/stall-head"), webError("No response", kCodes.timedOut), 0, ""},
        {srv.url("/truncated"), webError("Read failed", kCodes.cutShort), 200, kBig.substr(0, 500)},
        {srv.url("/stall-body"), webError("Read failed", kCodes.timedOut), 200, kBig.substr(0, 10)},
        // Encodings that cannot be decoded whole.
        {srv.url("/gzip-cut"), webError("Read failed", kCodes.badEncoding), 200, kText},
        {srv.url("/brotli"), webError("Read failed", kCodes.badEncoding), 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto t0 = std::chrono::steady_clock::now();
        const http::Response r = http::get(c.url, "", timeouts);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.body == c.body);
        EXPECT_EQ(r.finalUrl, "");
        // Shows that the stalled fetches were ended by the 200 ms time-out and not by the server,
        // which holds out for five seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    }
}

// The request head in the order the test expects: WinHTTP writes its Host line after the user
// agent; every other line is the client's, in its order.
std::string hostLineFirst(std::string head)
{
#ifdef _WIN32
    const size_t host = head.find("\r\nHost: ");
    if (host != std::string::npos) {
        const size_t end = head.find("\r\n", host + 2);
        // The length end - host takes in the line's own "\r\n": the two bytes skipped at the front
        // are made up for at the back. Erasing and inserting the line therefore leaves the other
        // line ends untouched.
        const std::string line = head.substr(host + 2, end - host);
        head.erase(host + 2, line.size());
        head.insert(head.find("\r\n") + 2, line);
    }
#endif
    return head;
}

TEST_F(HttpTest, SendsTheBrowserHeaderBlock)
{
    // The server sends the request head back as the body, so the result of a fetch is the very
    // request that was sent.
    RawServer echo([](const std::string& head) { return reply200(hostLineFirst(head)); });
    const std::string host = "Host: 127.0.0.1:" + std::to_string(echo.port()) + "\r\n";
    const std::string block = "User-Agent: " + std::string(kUserAgent) + "\r\n" +
                              "Accept-Encoding: gzip, deflate\r\n"
                              "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8\r\n"
                              "Accept-Language: en-US,en;q=0.5\r\n"
                              "DNT: 1\r\n"
                              "Upgrade-Insecure-Requests: 1\r\n"
                              "Sec-Fetch-Dest: document\r\n"
                              "Sec-Fetch-Mode: navigate\r\n"
                              "Sec-Fetch-Site: none\r\n";
    EXPECT_EQ(http::get(echo.url("127.0.0.1", "/echo?a=1&b=2"), "sid=7; lang=de").body,
              "GET /echo?a=1&b=2 HTTP/1.1\r\n" + host + block + "Cookie: sid=7; lang=de\r\n\r\n");
    // No path asks for "/"; an empty cookie value sends no Cookie line.
    EXPECT_EQ(http::get(echo.url("127.0.0.1", "")).body, "GET / HTTP/1.1\r\n" + host + block + "\r\n");

    std::string error;
    ASSERT_TRUE(http::downloadToFile(echo.url("127.0.0.1", "/file"), tmp / "head", {}, nullptr, error,
                                     "Referer: https://www.tiktok.com/\r\n"));
    EXPECT_EQ(readFile(tmp / "head"), "GET /file HTTP/1.1\r\n" + host + "User-Agent: " + kUserAgent +
                                          "\r\nAccept-Encoding: gzip, deflate\r\nAccept: */*\r\n"
                                          "Referer: https://www.tiktok.com/\r\n\r\n");
}

TEST_F(HttpTest, CookieLineStaysWithTheFirstHost)
{
    int port = 0;
    // The port is captured by reference because it is known only once the server exists. It is set
    // below before the first request, so the handler does not see the 0.
    RawServer echo([&port](const std::string& head) {
        if (head.rfind("GET /to-localhost ", 0) == 0)
            return redirectTo("http://localhost:" + std::to_string(port) + "/echo");
        if (head.rfind("GET /to-same ", 0) == 0)
            return redirectTo("/echo");
        return reply200(head);
    });
    port = echo.port();
    struct Case {
        std::string path;
        bool cookieSent;
    };
    for (const Case& c : {Case{"/echo", true}, Case{"/to-same", true}, Case{"/to-localhost", false}}) {
        SCOPED_TRACE(c.path);
        const http::Response r = http::get(echo.url("127.0.0.1", c.path), "sid=secret");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.body.find("Cookie: sid=secret\r\n") != std::string::npos, c.cookieSent);
        // Looks for the bare value too, so that the cookie cannot have reached the second host in
        // some other line of the request.
        EXPECT_EQ(r.body.find("secret") != std::string::npos, c.cookieSent);
    }
    EXPECT_EQ(http::get(echo.url("127.0.0.1", "/to-localhost")).finalUrl, echo.url("localhost", "/echo"));
}

TEST_F(HttpTest, CookieListGivesEveryHopItsOwnCookies)
{
    // "/to-HOST" redirects to "/echo" on HOST.
    int port = 0;
    RawServer echo([&port](const std::string& head) {
        const std::string to = "GET /to-";
        // Takes the host out of the request line: in "GET /to-localhost HTTP/1.1" it starts after
        // the 8 characters of "GET /to-" and ends before the blank at 17, which gives the 9
        // characters "localhost".
        if (head.rfind(to, 0) == 0)
            return redirectTo("http://" + head.substr(to.size(), head.find(' ', to.size()) - to.size()) + ":" +
                              std::to_string(port) + "/echo");
        return reply200(head);
    });
    port = echo.port();
    struct Case {
        std::string host, path, cookieLine;
    };
    struct Group {
        std::vector<http::Cookie> cookies;
        std::vector<Case> cases;
        std::vector<std::string> never; // values that no hop gets
    };
    const Group groups[] = {
#ifndef _WIN32
        // Names under .localhost reach this machine through libcurl's own rule; Windows' resolver
        // (wine's here) knows only "localhost" itself.
        {{
             {".fb.localhost", "c_user", "U1", false},
             {"www.fb.localhost", "xs", "X1", false},
             {".fb.localhost", "sec", "S1", true}, // https only
             {".elsewhere.localhost", "o", "O1", false},
         },
         {
             {"fb.localhost", "/echo", "Cookie: c_user=U1\r\n"},
             {"fb.localhost", "/to-www.fb.localhost", "Cookie: c_user=U1; xs=X1\r\n"},
             {"www.fb.localhost", "/to-fb.localhost", "Cookie: c_user=U1\r\n"},
             {"fb.localhost", "/to-unrelated.localhost", ""},
         },
         {"S1", "O1"}},
#endif
        // The two names of this machine that both systems resolve.
        {{
             {"127.0.0.1", "ip", "I1", false},
             {"localhost", "name", "N1", false},
             {"localhost", "sec", "S2", true}, // https only
         },
         {
             {"127.0.0.1", "/echo", "Cookie: ip=I1\r\n"},
             {"127.0.0.1", "/to-localhost", "Cookie: name=N1\r\n"},
             {"localhost", "/to-127.0.0.1", "Cookie: ip=I1\r\n"},
         },
         {"S2"}},
    };
    for (const Group& g : groups) {
        for (const Case& c : g.cases) {
            SCOPED_TRACE(c.host + c.path);
            const http::Response r = http::getWithCookies(echo.url(c.host, c.path), g.cookies);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.finalUrl.find("/echo") != std::string::npos, true);
            const size_t at = r.body.find("Cookie: ");
            // Cuts out the whole Cookie line with its line end, or gives "" if there is none, so a
            // missing line and a wrong one both fail the same comparison.
            EXPECT_EQ(at == std::string::npos ? "" : r.body.substr(at, r.body.find("\r\n", at) + 2 - at), c.cookieLine);
            for (const std::string& value : g.never)
                EXPECT_EQ(r.body.find(value), std::string::npos) << value;
        }
    }
}

#ifndef _WIN32
// WinHTTP takes its proxy from the system's setting, never from the environment.
TEST_F(HttpTest, LoopbackHostsBypassTheProxy)
{
    RawServer target([](const std::string&) { return reply200("direct"); });
    // The answer begins with "proxy" and the request line it got, so the body tells which of the
    // two servers was reached.
    RawServer proxy([](const std::string& head) { return reply200("proxy " + head.substr(0, head.find("\r\n"))); });
    ScopedEnv httpProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    // With both spellings of the exception list unset, only the client's own rule can keep the
    // loopback hosts away from the proxy.
    ScopedEnv noProxy("no_proxy", std::nullopt);
    ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    EXPECT_EQ(http::get(target.url("127.0.0.1", "/a")).body, "direct");
    EXPECT_EQ(http::get(target.url("localhost", "/a")).body, "direct");
    const std::string upper = target.url("LOCALHOST", "/a");
    // The rule does not match the upper-case spelling, so this request does go to the proxy. It
    // proves that the proxy setting was in force for the two direct answers above.
    EXPECT_EQ(http::get(upper).body.substr(0, 10), "proxy GET ");
}
#endif

TEST_F(HttpTest, DownloadStreamsIntoTheFile)
{
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    // A success must leave the caller's error text alone, hence the marker that is checked
    // afterwards.
    std::string error = "untouched";
    ASSERT_TRUE(http::downloadToFile(
        srv.url("/big"), tmp / "big.bin", [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); },
        nullptr, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(readFile(tmp / "big.bin") == kBig);
    EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"big.bin"});
    ASSERT_FALSE(calls.empty());
    uint64_t before = 0;
    for (const auto& [done, total] : calls) {
        // Progress has to grow with each call, by at most 256 KiB, and reach the full size at the
        // end. An empty block must not be reported.
        EXPECT_GT(done, before);
        EXPECT_LE(done - before, 256u * 1024);
        EXPECT_EQ(total, kBig.size());
        before = done;
    }
    EXPECT_EQ(before, kBig.size());
}

TEST_F(HttpTest, DownloadOutcomes)
{
    struct Case {
        std::string path;
        std::string content;
        uint64_t total; // in every progress call
    };
    // A total of 0 stands for an unknown length, as with the chunked body.
    const Case cases[] = {
        {"/redirect-big", kBig, kBig.size()},
        {"/chunked", kBig, 0},
        {"/empty", "", 0},
        // The length of an encoded body counts other bytes than the decoded ones: no total.
        {"/gzip", kText, 0},
        {"/deflate", kText, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string target = tmp / "out";
        uint64_t last = 0;
        int calls = 0;
        std::string error;
        ASSERT_TRUE(http::downloadToFile(
            srv.url(c.path), target,
            [&](uint64_t done, uint64_t total) {
                ++calls;
                last = done;
                EXPECT_EQ(total, c.total);
            },
            nullptr, error))
            << error;
        EXPECT_TRUE(readFile(target) == c.content);
        EXPECT_EQ(last, c.content.size());
        // An empty body makes no progress call at all; any other makes at least one.
        EXPECT_EQ(calls == 0, c.content.empty());
        EXPECT_FALSE(fileExists(target + ".part"));
    }
}

TEST_F(HttpTest, FailedDownloadKeepsWhatWasThere)
{
    const platform::WebTimeouts timeouts = shortReceive();
    const std::string closed = "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/x";
    struct Case {
        std::string url;
        std::string error;
    };
    const Case cases[] = {
        {srv.url("/forbidden"), "HTTP 403"},
        {srv.url("/missing"), "HTTP 404"},
        {srv.url("/truncated"), webError("Download interrupted", kCodes.cutShort)},
        {srv.url("/stall-body"), webError("Download interrupted", kCodes.timedOut)},
        {closed, webError("Request failed", kCodes.cannotConnect)},
        {"ftp://127.0.0.1/x", "Invalid URL: ftp://127.0.0.1/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string error;
        EXPECT_FALSE(http::downloadToFile(c.url, tmp / "new.bin", {}, nullptr, error, "", timeouts));
        EXPECT_EQ(error, c.error);
        // Written anew in each round, so each kind of failure meets an existing file. The listing
        // below then shows that neither "new.bin" nor a partial file of either download remains.
        writeFile(tmp / "kept.bin", "the good copy");
        EXPECT_FALSE(http::downloadToFile(c.url, tmp / "kept.bin", {}, nullptr, error, "", timeouts));
        EXPECT_EQ(readFile(tmp / "kept.bin"), "the good copy");
        EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"kept.bin"});
    }
}

TEST_F(HttpTest, CancelLeavesNoFile)
{
    std::atomic<bool> cancel{true};
    std::string error;
    int calls = 0;
    const auto count = [&](uint64_t, uint64_t) { ++calls; };
    // The flag is already up: the download ends without a single progress call and without
    // creating a file.
    EXPECT_FALSE(http::downloadToFile(srv.url("/big"), tmp / "a.bin", count, &cancel, error));
    EXPECT_EQ(error, "Cancelled");
    EXPECT_EQ(calls, 0);

    // Raised after the first block.
    cancel = false;
    writeFile(tmp / "b.bin", "the good copy");
    EXPECT_FALSE(http::downloadToFile(
        srv.url("/big"), tmp / "b.bin",
        [&](uint64_t, uint64_t) {
            ++calls;
            // The flag is raised inside the callback, on the downloading thread, and must be seen
            // before the next block is reported; kBig has at least twelve more to come.
            cancel = true;
        },
        &cancel, error));
    EXPECT_EQ(error, "Cancelled");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(readFile(tmp / "b.bin"), "the good copy");
    EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"b.bin"});

    // The flag also ends the wait for the response, whatever it would have been.
    cancel = true;
    // Without the flag this address gives "HTTP 403". `calls` is still 1 from the download before,
    // so the counter shows that nothing was reported here.
    EXPECT_FALSE(http::downloadToFile(srv.url("/forbidden"), tmp / "c.bin", count, &cancel, error));
    EXPECT_EQ(error, "Cancelled");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"b.bin"});
}

TEST_F(HttpTest, UnwritableTarget)
{
    platform::makeDirs(tmp / "folder", 0755);
    // Two ways in which the target cannot be written: its parent folder does not exist, or a
    // folder already has its name. The message names the target itself and not the partial file.
    for (const std::string& target : {tmp / "no/such/folder/x.bin", tmp / "folder"}) {
        SCOPED_TRACE(target);
        std::string error;
        EXPECT_FALSE(http::downloadToFile(srv.url("/page"), target, {}, nullptr, error));
        EXPECT_EQ(error, "Cannot write " + target);
        EXPECT_FALSE(fileExists(target + ".part"));
    }
}

#ifndef _WIN32
// Making a symbolic link takes a privilege on Windows that the tests do not have.
TEST_F(HttpTest, LinkAtThePartNameIsReplaced)
{
    const platform::WebTimeouts timeouts = shortReceive();
    writeFile(tmp / "victim", "precious");
    const std::string target = tmp / "target.bin";
    struct Case {
        std::string path;
        bool ok;
    };
    for (const Case& c : {Case{"/page", true}, Case{"/truncated", false}, Case{"/stall-body", false}}) {
        SCOPED_TRACE(c.path);
        // The download writes to the target's name plus ".part" first. Opening that name through
        // the link would overwrite "victim", so the link has to be replaced by a new file, in
        // downloads that succeed as in those that fail.
        ASSERT_EQ(symlink((tmp / "victim").c_str(), (target + ".part").c_str()), 0);
        std::string error;
        EXPECT_EQ(http::downloadToFile(srv.url(c.path), target, {}, nullptr, error, "", timeouts), c.ok) << error;
        EXPECT_EQ(readFile(tmp / "victim"), "precious");
        EXPECT_FALSE(fileExists(target + ".part"));
        EXPECT_FALSE(isLink(target));
        EXPECT_EQ(isPlainFile(target), c.ok);
        if (c.ok) {
            EXPECT_EQ(readFile(target), "final page");
        }
        // Takes away the finished file of the first case, so that the following ones can check
        // that a failure leaves no target.
        std::remove(target.c_str());
    }
}
#endif

TEST_F(HttpTest, HeaderValuesWithLineBreaksAreNotSent)
{
    // Counted on the server's thread and read on the test's. It has to stay 0 through both loops:
    // a refused header must be caught before a request goes out.
    std::atomic<int> requests{0};
    RawServer echo([&requests](const std::string& head) {
        ++requests;
        return reply200(head);
    });
    const std::string url = echo.url("127.0.0.1", "/echo");
    // The last value is built with its length of 5, because a plain literal would end at the zero
    // byte and arrive as the harmless "a=1".
    for (const std::string& cookie : std::vector<std::string>{std::string("a=1\r\nX-Injected: 1"), "a=1\nX-Injected: 1",
                                                              "a=1\rX-Injected: 1", std::string("a=1\0b", 5)}) {
        SCOPED_TRACE(cookie);
        const http::Response r = http::get(url, cookie);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "Invalid header value");
        EXPECT_EQ(r.body, "");
    }
    for (const std::string& extra : std::vector<std::string>{
             std::string("Referer: https://a/\r\nX-Injected: 1\n\r\n"), "Referer: https://a/\rX-Injected: 1\r\n",
             "Referer: https://a/\nX-Injected: 1", std::string("Referer: a\0b\r\n", 14)}) {
        SCOPED_TRACE(extra);
        std::string error;
        EXPECT_FALSE(http::downloadToFile(url, tmp / "out", {}, nullptr, error, extra));
        EXPECT_EQ(error, "Invalid header value");
        EXPECT_FALSE(fileExists(tmp / "out"));
    }
    EXPECT_EQ(requests, 0);
    // Several whole lines are fine.
    std::string error;
    ASSERT_TRUE(http::downloadToFile(url, tmp / "out", {}, nullptr, error, "Referer: https://a/\r\nX-Two: 2\r\n"))
        << error;
    EXPECT_NE(readFile(tmp / "out").find("\r\nReferer: https://a/\r\nX-Two: 2\r\n\r\n"), std::string::npos);
}

TEST_F(HttpTest, PagesOver64MiBAreRefused)
{
    constexpr uint64_t kLimit = 64ull << 20;
    struct Case {
        std::string path;
        bool ok;
    };
    // The limit itself still passes and one byte more is refused. The 8 GiB page also checks that
    // its length is not cut to 32 bits, where it would become 0.
    const Case cases[] = {
        {"/sized/" + std::to_string(kLimit), true},
        {"/sized/" + std::to_string(kLimit + 1), false},
        {"/sized/" + std::to_string(8ull << 30), false},
        // Counted after decoding: a small compressed body that unpacks past the limit.
        {"/gzip-lines/" + std::to_string(kLimit + 100), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const http::Response r = http::get(srv.url(c.path));
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.status, 200);
        // A refused page comes back without any of its body, although its status is still 200.
        EXPECT_EQ(r.body.size(), c.ok ? kLimit : 0);
        EXPECT_EQ(r.error, c.ok ? "" : "Page too large");
    }
}

TEST_F(HttpTest, DownloadsEndAtTheirBounds)
{
    constexpr uint64_t kImage = http::kMaxImageBytes;
    const std::string target = tmp / "x.bin";
    struct Case {
        std::string path;
        http::DownloadLimits limits;
        std::string error; // "" for a download that succeeds
    };
    // The bounds are checked in two ways: against the announced length before the body is read,
    // and by counting the bytes as they arrive when there is no length or it is that of an encoded
    // body.
    const Case cases[] = {
        {"/sized/" + std::to_string(kImage), http::imageLimits(), ""},
        {"/sized/" + std::to_string(kImage + 1), http::imageLimits(), "Image too large"}, // by its length
        {"/endless", http::imageLimits(), "Image too large"},                             // no length: counted
        {"/endless", {1 << 20, "Video too large", 0}, "Video too large"},
        {"/gzip-lines/1000", {}, ""},
        // Media is never sent encoded: a small packed body stops where a page would.
        {"/gzip-lines/" + std::to_string((64ull << 20) + 100), {}, "Encoded body too large: " + target},
        {"/gzip-lines/" + std::to_string((1ull << 20) + 1), {0, "", 1 << 20}, "Encoded body too large: " + target},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        uint64_t last = 0;
        const bool ok = http::downloadToFile(
            srv.url(c.path), target, [&](uint64_t done, uint64_t) { last = done; }, nullptr, error, "", {}, c.limits);
        EXPECT_EQ(ok, c.error.empty());
        EXPECT_EQ(ok ? "" : error, c.error);
        // A download stopped at its bound leaves nothing behind, neither the target nor a partial
        // file.
        EXPECT_EQ(listDir(tmp.path()), ok ? std::vector<std::string>{"x.bin"} : std::vector<std::string>{});
        // Nothing past the bound reaches the disk or the progress.
        EXPECT_LE(last, c.limits.maxBytes ? c.limits.maxBytes : c.limits.maxEncodedBytes);
        std::remove(target.c_str());
    }
}

TEST_F(HttpTest, LargeGzipBodiesArriveWhole)
{
    // Below the 64 MiB limit for pages, so the whole text has to arrive.
    constexpr uint64_t kPageSize = 48ull << 20;
    const http::Response page = http::get(srv.url("/gzip-lines/" + std::to_string(kPageSize)));
    ASSERT_TRUE(page.ok) << page.error;
    ASSERT_EQ(page.body.size(), kPageSize);
    EXPECT_TRUE(page.body == LineText(kPageSize).next(kPageSize));

    constexpr uint64_t kFileSize = 200ull << 20;
    uint64_t last = 0;
    int calls = 0, badSteps = 0, totals = 0;
    std::string error;
    ASSERT_TRUE(http::downloadToFile(
        srv.url("/gzip-lines/" + std::to_string(kFileSize)), tmp / "lines.txt",
        [&](uint64_t done, uint64_t total) {
            ++calls;
            // Counted rather than checked with EXPECT in each call: 200 MiB in steps of at most
            // 256 KiB make 800 calls or more, and a fault would flood the output.
            badSteps += done <= last || done - last > 256u * 1024;
            totals += total != 0;
            last = done;
        },
        nullptr, error, "", {}, kUnbounded))
        << error;
    EXPECT_EQ(last, kFileSize);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(badSteps, 0);
    // The length of the encoded body is no total of the decoded bytes.
    EXPECT_EQ(totals, 0);
    EXPECT_TRUE(holdsLines(tmp / "lines.txt", kFileSize));
}

TEST_F(HttpTest, CancelEndsAStalledDownload)
{
    std::atomic<bool> cancel{false};
    // A plain variable is enough: the canceller writes it before raising the flag, and the test
    // reads it only after join().
    std::chrono::steady_clock::time_point raised;
    std::thread canceller([&cancel, &raised] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        raised = std::chrono::steady_clock::now();
        cancel = true;
    });
    std::string error;
    writeFile(tmp / "kept.bin", "the good copy");
    // Uses the default time-outs and not shortReceive(), so that a short receive time-out cannot
    // end the wait before the flag does.
    EXPECT_FALSE(http::downloadToFile(srv.url("/stall-body"), tmp / "kept.bin", {}, &cancel, error));
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_EQ(error, "Cancelled");
    // The server stays silent far longer: only the flag can have ended the wait.
    EXPECT_LT(ended - raised, std::chrono::seconds(1));
    EXPECT_EQ(readFile(tmp / "kept.bin"), "the good copy");
    EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"kept.bin"});
}

// Headers, or a body after whole headers, that come one byte at a time, each byte well within the
// idle time-out of the last.
const std::string kTrickledHead = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(10000, 'a') + "\r\n\r\n";
const std::string kWholeHead = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n";
// Its 10000 bytes match the Content-Length in kWholeHead. At one byte in 50 ms they take more than
// eight minutes, so a test that waited for the end would stand out.
const std::string kTrickledBody(10000, 'b');

TEST_F(HttpTest, TricklingPageEndsAtTheFetchDeadline)
{
    platform::WebTimeouts timeouts;
    timeouts.receiveMs = 1000;
    // A byte each 50 ms keeps restarting the idle time-out of 1000 ms, so only the limit on the
    // whole fetch can end it, after 800 ms. Being the shorter of the two, it would also come first
    // on a silent line.
    timeouts.totalMs = 800;
    const struct {
        const char* stage;
        std::string atOnce, answer;
        std::string error;
        int status;
    } cases[] = {
        {"headers", "", kTrickledHead, webError("No response", kCodes.timedOut), 0},
        {"body", kWholeHead, kTrickledBody, webError("Read failed", kCodes.timedOut), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        RawServer slow(c.atOnce, c.answer, 50);
        const auto t0 = std::chrono::steady_clock::now();
        const http::Response r = http::get(slow.url("127.0.0.1", "/page"), "", timeouts);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.status, c.status);
        // The lower bound shows that the fetch was given its full time, the upper one that the
        // trickling bytes did not extend it.
        EXPECT_GE(took, std::chrono::milliseconds(800));
        EXPECT_LT(took, std::chrono::seconds(2));
    }
}

TEST_F(HttpTest, CancelEndsAFetchInEveryStage)
{
    const struct {
        const char* stage;
        std::string atOnce, answer;
        int gapMs;
    } stages[] = {
        {"nothing back yet", "", kTrickledHead, 5000},
        {"headers a byte at a time", "", kTrickledHead, 50},
        {"the body stops", kWholeHead + "0123456789", kTrickledBody, 5000},
        {"the body a byte at a time", kWholeHead, kTrickledBody, 50},
    };
    for (const auto& stage : stages) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::string(stage.stage) + (download ? ", download" : ", page"));
            RawServer server(stage.atOnce, stage.answer, stage.gapMs); // one connection each
            const std::string url = server.url("127.0.0.1", "/page");
            std::atomic<bool> cancel{false};
            std::thread canceller([&cancel] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                cancel = true;
            });
            const auto t0 = std::chrono::steady_clock::now();
            std::string error;
            if (download) {
                EXPECT_FALSE(http::downloadToFile(url, tmp / "file.bin", {}, &cancel, error));
            } else {
                const http::Response r = http::get(url, "", {}, &cancel);
                EXPECT_FALSE(r.ok);
                // A cancelled page gives up what it has already read, unlike one that fails half
                // way, which keeps its partial body.
                EXPECT_EQ(r.body, "");
                error = r.error;
            }
            const auto took = std::chrono::steady_clock::now() - t0;
            canceller.join();
            EXPECT_EQ(error, "Cancelled");
            // The 300 ms before the flag is raised and one second to react to it.
            EXPECT_LT(took, std::chrono::milliseconds(1300));
            EXPECT_TRUE(listDir(tmp.path()).empty());
        }
    }
}

TEST_F(HttpTest, BlanksInTheAddressAreSentEscaped)
{
    RawServer echo([](const std::string& head) { return reply200(head.substr(0, head.find("\r\n"))); });
    const struct {
        std::string path;
        std::string requestLine;
    } cases[] = {
        {"/reel/123 ", "GET /reel/123%20 HTTP/1.1"}, // a pasted address with a trailing blank
        {"/a b?q=x  y", "GET /a%20b?q=x%20%20y HTTP/1.1"},
        {"/a b#part two", "GET /a%20b HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const http::Response r = http::get(echo.url("127.0.0.1", c.path));
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.body, c.requestLine);
    }
    // A blank can never be part of the host.
    const std::string badHost = "http://127.0.0.1 :" + std::to_string(echo.port()) + "/x";
    EXPECT_EQ(http::get(badHost).error, "Invalid URL: " + badHost);
}

TEST(CookieFileTest, Parses)
{
    using C = http::Cookie;
    struct Case {
        std::string text;
        std::vector<C> cookies;
    };
    // A line has seven fields parted by tabs, and a cookie takes the first, fourth, sixth and
    // seventh: domain, secure, name and value. The path and the expiry time are not kept.
    const Case cases[] = {
        {"# Netscape HTTP Cookie File\n.facebook.com\tTRUE\t/\tTRUE\t1999999999\tc_user\t1000\n",
         {C{".facebook.com", "c_user", "1000", true}}},
        {"# Netscape HTTP Cookie File\r\n.facebook.com\tTRUE\t/\tTRUE\t1999999999\tc_user\t1000\r\n\r\n",
         {C{".facebook.com", "c_user", "1000", true}}},
        // Script-hidden cookies count; other comments do not.
        {"#HttpOnly_.facebook.com\tTRUE\t/\tTRUE\t0\txs\t42%3Aabc\n# .x.com\tTRUE\t/\tFALSE\t0\tn\tv\n",
         {C{".facebook.com", "xs", "42%3Aabc", true}}},
        // An empty value or six fields give nothing; an eighth field is not read.
        {"a.com\tFALSE\t/\tFALSE\t0\tempty\t\na.com\tFALSE\t/\tFALSE\t0\tsix\nb.com\tFALSE\t/\tFALSE\t0\tn\tv\textra",
         {C{"b.com", "n", "v", false}}},
        // Only "TRUE" is secure; expired cookies and duplicates are kept, in order.
        {"a.com\tFALSE\t/\ttrue\t1\tn\t1\na.com\tFALSE\t/\tTRUE\t1\tn\t2\n",
         {C{"a.com", "n", "1", false}, C{"a.com", "n", "2", true}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(http::parseNetscapeCookies(c.text), c.cookies);
    }
}

TEST(CookieFileTest, HostOf)
{
    // The port and the user part are dropped and the letters keep their case. Anything but an http
    // or https address gives "".
    const std::pair<std::string, std::string> cases[] = {
        {"https://www.Facebook.com:8443/watch?v=1", "www.Facebook.com"},
        {"http://127.0.0.1/", "127.0.0.1"},
        {"https://user:pw@m.facebook.com", "m.facebook.com"},
        {"www.facebook.com/watch", ""},
        {"ftp://facebook.com/", ""},
        {"", ""},
    };
    for (const auto& [url, host] : cases)
        EXPECT_EQ(http::hostOf(url), host) << url;
}

TEST(CookieFileTest, HeaderForHost)
{
    using C = http::Cookie;
    const std::vector<C> site = {C{".example.com", "a", "1", false}, C{"example.com", "b", "2", false},
                                 C{".example.com", "s", "3", true}, C{".example.com", "a", "4", false}};
    struct Case {
        std::vector<C> cookies;
        std::string host;
        bool https;
        std::string header;
    };
    const Case cases[] = {
        {site, "example.com", false, "a=1; b=2; a=4"},
        {site, "www.example.com", true, "a=1; b=2; s=3; a=4"},
        {site, "badexample.com", true, ""},
        {site, "EXAMPLE.com", true, ""},
        {site, "example.com.evil", true, ""},
        {{}, "example.com", true, ""},
        // Control characters would start header lines of their own.
        {{C{"example.com", "a", "1\r\nX-Injected: yes", false}, C{"example.com", "b\x01", "2", false},
          C{"example.com", "c", "\x7f", false}, C{"example.com", "d", "caf\xc3\xa9", false}},
         "example.com",
         false,
         "d=caf\xc3\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(http::cookieHeaderFor(c.cookies, c.host, c.https), c.header) << c.host;
}

#ifndef _WIN32
// Only a regular file is read: a FIFO in its place would hang the caller. Windows has no FIFOs in
// its folders.
TEST(CookieFileTest, OnlyARegularFileIsRead)
{
    TempDir tmp;
    const std::string fifo = tmp / "cookies.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Runs on a thread of its own because opening a FIFO for reading blocks until a writer opens
    // it; the test can then report a hang instead of hanging itself.
    auto loaded = std::async(std::launch::async, [&] { return http::loadNetscapeCookies(fifo); });
    if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // A writer that comes and goes lets the hung reader see the end, so the test ends.
        close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "loadNetscapeCookies waited for a writer on a FIFO";
        // The thread uses `fifo` by reference, so it has to end before the test does.
        loaded.wait();
    }
    EXPECT_TRUE(loaded.get().empty());
    EXPECT_TRUE(http::loadNetscapeCookies(tmp.path()).empty());
}
#endif

TEST(CookieFileTest, FileToRequestRoundTrip)
{
    TempDir tmp;
    EXPECT_TRUE(http::loadNetscapeCookies(tmp / "missing.txt").empty());
    // Only two of the four cookies belong in the request: "secure" needs https, and "other" is for
    // another host. "token" is marked as hidden from scripts but is sent like any other.
    writeFile(tmp / "cookies.txt", "# Netscape HTTP Cookie File\r\n"
                                   "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\r\n"
                                   "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\ttoken\txyz\r\n"
                                   "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\tno\r\n"
                                   ".other.org\tTRUE\t/\tFALSE\t0\tother\tno\r\n");
    RawServer echo([](const std::string& head) { return reply200(head); });
    const std::string url = echo.url("127.0.0.1", "/");
    // The same steps a caller has to take: load the file, take the host from the address and say
    // whether it is https, which is false here.
    const std::string header = http::cookieHeaderFor(http::loadNetscapeCookies(tmp / "cookies.txt"), http::hostOf(url),
                                                     url.rfind("https://", 0) == 0);
    const http::Response r = http::get(url, header);
    EXPECT_NE(r.body.find("\r\nCookie: sid=abc; token=xyz\r\n"), std::string::npos) << r.body;
}

} // namespace
