// Throughput of http::downloadToFile against the curl command-line tool, both fetching 1 GiB from
// the same loopback server in the same run, with the memory the download costs; and the time of
// http::get on a 20 MB page; and the throughput of a 256 MiB body served gzip encoded (about 500 to
// 1) with the memory its download costs. Target: at least 0.95 of curl's throughput, memory flat.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <zlib.h>

#include "Http.h"

namespace {

// The run starts a small HTTP server on a thread of this same process, then times fetches from it
// one after another: three rounds that alternate http::downloadToFile with a curl child process,
// three rounds of the gzip body, and a single http::get. Both response bodies are built before the
// server listens, so no timing includes making them. Memory figures come from the process's
// high-water mark, which never falls, so where each reading is taken decides what it shows. A
// failed transfer ends the run with exit code 1 instead of a figure.
constexpr unsigned long long kBig = 1ull << 30;
constexpr size_t kPage = 20 * 1000 * 1000;
constexpr unsigned long long kGzipPlain = 256ull << 20;

// kGzipPlain bytes of numbered lines padded with blanks, gzip encoded.
std::string gzipBody()
{
    // The zeroed struct selects zlib's default allocators. Window bits of 31 are 15 for the
    // largest window plus 16 for a gzip header and trailer, which Content-Encoding: gzip needs.
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out, block;
    char line[5100];
    for (unsigned long long made = 0, row = 0; made < kGzipPlain;) {
        block.clear();
        // Each row is 4 + 10 + 5000 + 1 = 5015 bytes, so a block stops at 210 rows, or 1,053,150
        // bytes. 254 such blocks leave 935,356 bytes, and the resize below cuts the 255th to that,
        // so the total is exactly kGzipPlain and the equality test for Z_FINISH comes true.
        while (block.size() < (1 << 20))
            block.append(line, (size_t)std::snprintf(line, sizeof line, "row %010llu%5000s\n", row++, ""));
        block.resize((size_t)std::min<unsigned long long>(block.size(), kGzipPlain - made));
        made += block.size();
        const int flush = made == kGzipPlain ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = (Bytef*)block.data();
        z.avail_in = (uInt)block.size();
        int rc;
        // Without a flush, a full output buffer means deflate may hold more, so it is called
        // again; room left over means the input is used up. Only then may the block that next_in
        // points into be refilled. The last block must go on until Z_STREAM_END, or the gzip
        // trailer would be missing.
        do {
            char buf[65536];
            z.next_out = (Bytef*)buf;
            z.avail_out = sizeof buf;
            rc = deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (flush == Z_FINISH ? rc != Z_STREAM_END : z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// Serves "/big" (1 GiB), "/gzip" (gzipBody()) and anything else as a 20 MB page, one connection at
// a time.
class LoopbackServer {
public:
    LoopbackServer() : chunk_(1 << 20, 'x'), gzip_(gzipBody())
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one and getsockname reads it back for
        // url(). The socket listens before the thread starts, so a client can connect even before
        // the first accept4.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, (sockaddr*)&a, sizeof a) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, (sockaddr*)&a, &len) != 0) {
            std::perror("server");
            std::exit(1);
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer()
    {
        // On Linux this wakes an accept4 blocked on the listening socket and makes it fail, which
        // ends serve(). The descriptor is closed only after the join, so its number cannot be
        // reused while the thread still holds it.
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve()
    {
        // close(c) stands in the loop's step so that the continue of the gzip branch runs it too.
        // With one request per connection, that close matches the Connection: close header.
        for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(c)) {
            std::string head;
            char buf[4096];
            ssize_t n;
            while (head.find("\r\n\r\n") == std::string::npos && (n = recv(c, buf, sizeof buf, 0)) > 0)
                head.append(buf, (size_t)n);
            // The blank after the path makes the match exact: "/gzipped" would get the page.
            if (head.rfind("GET /gzip ", 0) == 0) {
                const std::string h = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(gzip_.size()) +
                                      "\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + gzip_;
                send(c, h.data(), h.size(), MSG_NOSIGNAL);
                continue;
            }
            const unsigned long long size = head.rfind("GET /big ", 0) == 0 ? kBig : kPage;
            const std::string h =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
            send(c, h.data(), h.size(), MSG_NOSIGNAL);
            for (unsigned long long sent = 0; sent < size;) {
                // A send may take less than offered, so the count follows its result. The next
                // send can start at the front of chunk_ again because every byte there is the
                // same. MSG_NOSIGNAL turns a client that has gone into an error return instead of
                // a SIGPIPE that would end the benchmark.
                const ssize_t w = send(c, chunk_.data(),
                                       (size_t)std::min<unsigned long long>(chunk_.size(), size - sent), MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                sent += (unsigned long long)w;
            }
        }
    }

    std::string chunk_;
    std::string gzip_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

double seconds(const std::chrono::steady_clock::duration& d)
{
    return std::chrono::duration<double>(d).count();
}

// Peak resident memory of this process so far, in KiB.
long peakRssKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // The value is in kB after the six characters of "VmHWM:"; atol skips the blanks before it and
    // stops at the unit. Without such a line the result is 0.
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const std::string ours = dir + "/bench_http_ours.bin";
    const std::string theirs = dir + "/bench_http_curl.bin";
    LoopbackServer server;
    // --noproxy '*' keeps curl off any proxy set in the environment, so both sides take the direct
    // loopback path.
    const std::string curlCommand = "curl -s --noproxy '*' -o '" + theirs + "' " + server.url("/big");

    double bestOurs = 1e9, bestCurl = 1e9;
    // Read after the server has built its bodies, so they are not counted as growth. curl's memory
    // never counts, as it is another process.
    const long rssBefore = peakRssKiB();
    long rssAfter = 0;
    for (int round = 0; round < 3; ++round) {
        std::string error;
        auto t0 = std::chrono::steady_clock::now();
        if (!http::downloadToFile(server.url("/big"), ours, {}, nullptr, error)) {
            std::fprintf(stderr, "download failed: %s\n", error.c_str());
            return 1;
        }
        bestOurs = std::min(bestOurs, seconds(std::chrono::steady_clock::now() - t0));
        rssAfter = peakRssKiB();
        // Removed after the clock is read, so the deletion is not timed and the next round writes
        // a new file.
        std::remove(ours.c_str());

        t0 = std::chrono::steady_clock::now();
        if (std::system(curlCommand.c_str()) != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        bestCurl = std::min(bestCurl, seconds(std::chrono::steady_clock::now() - t0));
        std::remove(theirs.c_str());
    }
    const double mib = double(kBig) / (1 << 20);
    // Both move the same bytes, so the inverted times give the throughput ratio: 0.50 s for curl
    // and 0.52 s here are 0.962, which meets the target.
    const double ratio = bestCurl / bestOurs;
    std::printf("downloadToFile: %.0f MiB/s, curl: %.0f MiB/s (best of 3, 1 GiB each)\n", mib / bestOurs,
                mib / bestCurl);
    std::printf("throughput ratio: %.3f of curl's; target >= 0.95: %s\n", ratio, ratio >= 0.95 ? "met" : "MISSED");
    std::printf("peak memory growth over the three downloads: %ld KiB\n", rssAfter - rssBefore);

    double bestGzip = 1e9;
    // The mark already holds the peak of the plain downloads, so the growth printed is only what
    // the gzip rounds need beyond it.
    const long rssBeforeGzip = peakRssKiB();
    for (int round = 0; round < 3; ++round) {
        std::string error;
        const auto g0 = std::chrono::steady_clock::now();
        // Unbounded here: the figure is the decoder's speed, not the encoded-body bound.
        if (!http::downloadToFile(server.url("/gzip"), ours, {}, nullptr, error, "", {}, {0, "", 0})) {
            std::fprintf(stderr, "gzip download failed: %s\n", error.c_str());
            return 1;
        }
        bestGzip = std::min(bestGzip, seconds(std::chrono::steady_clock::now() - g0));
        std::remove(ours.c_str());
    }
    std::printf("downloadToFile of a gzip body: %.0f MiB/s decoded (best of 3, 256 MiB each)\n",
                double(kGzipPlain) / (1 << 20) / bestGzip);
    std::printf("peak memory growth over the three gzip downloads: %ld KiB\n", peakRssKiB() - rssBeforeGzip);

    const auto t0 = std::chrono::steady_clock::now();
    const http::Response page = http::get(server.url("/page"));
    const double t = seconds(std::chrono::steady_clock::now() - t0);
    // The exact size is checked too, so a truncated page is not reported as a fast one.
    if (!page.ok || page.body.size() != kPage) {
        std::fprintf(stderr, "page fetch failed: %s\n", page.error.c_str());
        return 1;
    }
    std::printf("get of a 20 MB page: %.1f ms\n", t * 1000);
    return 0;
}
