#include "platform/Web.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <string_view>
#include <zlib.h>

#include "platform/Text.h"
#include "platform/WebHeaderText.h"

namespace platform {

using namespace web;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr long kReceiveBuffer = 256 * 1024;
// Encoded bytes held for the decoder before the transfer pauses.
constexpr size_t kEncodedHold = 256 * 1024;
// How often a read that waits looks at the caller's cancel flag.
constexpr long kCancelPollMs = 200;

void initCurlOnce()
{
    // Never cleaned up: detached workers may still be inside libcurl when the program ends.
    static const bool done = (curl_global_init(CURL_GLOBAL_DEFAULT), true);
    (void)done;
}

// The absolute address that `location` names, read against `base`; "" when it names none.
std::string resolveAgainst(const std::string& base, const std::string& location)
{
    std::string out;
    CURLU* u = curl_url();
    char* full = nullptr;
    if (u && curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK)
        out = full;
    curl_free(full);
    curl_url_cleanup(u);
    return out;
}

// The address as it goes on the wire: a blank (which only the path, query or fragment of an
// accepted address can hold) escaped as %20.
std::string withBlanksEscaped(const std::string& url)
{
    std::string out;
    for (char c : url)
        out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

} // namespace

WebAddress crackWebAddress(const std::string& url)
{
    WebAddress a;
    CURLU* u = curl_url();
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_ALLOW_SPACE) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        const std::string_view s = scheme;
        if ((s == "http" || s == "https") && *host) {
            a.ok = true;
            a.https = s == "https";
            a.host = host;
            std::from_chars(port, port + std::strlen(port), a.port);
        }
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return a;
}

bool isLoopbackHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost";
}

struct WebRequest::Impl {
    explicit Impl(const WebTimeouts& t) : timeouts(t) {}

    const WebTimeouts timeouts;
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    bool attached = false; // `easy` is in `multi`

    // The current hop of the request.
    std::string url;
    long status = 0;
    uint64_t length = 0;
    std::string location;
    std::string redirectTo; // set when this hop's response is a redirect to follow
    Coding coding = Coding::Identity;
    bool sent = false; // connected, the request is going out
    bool headersDone = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    bool paused = false;
    Clock::time_point lastByte;
    Clock::time_point deadline = Clock::time_point::max(); // of the whole request

    // Where the write callback puts body bytes during read(), and what did not fit. An encoded
    // body is decoded here rather than by libcurl, whose decoded output of one received block
    // can outgrow what it may hold while the transfer is paused.
    char* dest = nullptr;
    size_t cap = 0;
    size_t filled = 0;
    std::string spill;
    size_t spillPos = 0;
    z_stream z{};
    bool inflating = false;
    bool inflateEnded = false;
    bool decodeFailed = false;

    Failure failure = Failure::None;
    int code = 0;

    ~Impl()
    {
        if (attached)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
        if (inflating)
            inflateEnd(&z);
    }

    bool fail(Failure f, int c)
    {
        failure = f;
        code = c;
        return false;
    }

    void setCommonOptions(const std::string& userAgent)
    {
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::onConnected);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    }

    // Sends the request for one hop. The Cookie line goes only to the origin of the first address,
    // as libcurl does for its own redirects.
    void startHop(const std::string& hopUrl, const WebAddress& first, const std::string& headerLines,
                  const HopHeaders& hopHeaders)
    {
        if (attached)
            curl_multi_remove_handle(multi, easy);
        attached = false;
        url = withBlanksEscaped(hopUrl);
        status = 0;
        length = 0;
        location.clear();
        redirectTo.clear();
        sent = headersDone = done = paused = false;
        result = CURLE_OK;
        spill.clear();
        spillPos = 0;

        const WebAddress hop = crackWebAddress(url);
        const bool sameOrigin = hop.https == first.https && hop.port == first.port && equalNoCase(hop.host, first.host);
        curl_slist_free_all(headers);
        headers = nullptr;
        const std::string own = hopHeaders ? hopHeaders(url) : std::string();
        for (const std::string* lines : {&headerLines, &own}) {
            for (size_t pos = 0; pos < lines->size();) {
                size_t end = lines->find("\r\n", pos);
                if (end == std::string::npos)
                    end = lines->size();
                const std::string line = lines->substr(pos, end - pos);
                pos = end + 2;
                if (!line.empty() && (lines == &own || sameOrigin || !startsWithNoCase(line, "cookie:")))
                    headers = curl_slist_append(headers, line.c_str());
            }
        }
        const bool loopback = isLoopbackHost(hop.host);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, loopback ? "" : nullptr); // null: from the environment
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        lastByte = Clock::now();
        if (curl_multi_add_handle(multi, easy) == CURLM_OK)
            attached = true;
        else
            finish(CURLE_FAILED_INIT);
    }

    void finish(CURLcode c)
    {
        done = true;
        result = c;
    }

    // Runs the transfer until `until()` holds or the transfer ends, which it also does when no
    // byte arrived within the receive time-out after the request went out, or at the request's
    // deadline. A `cancellable` run looks at `until()` at least every 200 ms while it waits.
    template <class Until>
    void drive(Until until, bool cancellable = false)
    {
        const auto timeout = std::chrono::milliseconds(timeouts.receiveMs);
        while (!until() && !done) {
            const auto now = Clock::now();
            if (now >= deadline) {
                finish(CURLE_OPERATION_TIMEDOUT);
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                finish(CURLE_FAILED_INIT);
                break;
            }
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left))
                if (m->msg == CURLMSG_DONE)
                    finish(m->data.result);
            if (until() || done)
                break;
            long waitMs = 1000;
            if (sent) {
                const auto idle = Clock::now() - lastByte;
                if (idle >= timeout) {
                    finish(CURLE_OPERATION_TIMEDOUT);
                    break;
                }
                waitMs = std::clamp<long>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout - idle).count(),
                                          1, 1000);
            }
            if (cancellable)
                waitMs = std::min(waitMs, kCancelPollMs);
            if (deadline != Clock::time_point::max())
                waitMs = std::clamp<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1, 1, waitMs);
            // libcurl's own timers (connect steps, name resolution) must not wait out a whole turn.
            long curlMs = -1;
            if (curl_multi_timeout(multi, &curlMs) == CURLM_OK && curlMs >= 0)
                waitMs = std::min(waitMs, curlMs);
            curl_multi_poll(multi, nullptr, 0, (int)waitMs, nullptr);
        }
    }

    void takeSpill()
    {
        const size_t n = std::min(spill.size() - spillPos, cap - filled);
        std::memcpy(dest + filled, spill.data() + spillPos, n);
        filled += n;
        spillPos += n;
        if (spillPos == spill.size()) {
            spill.clear();
            spillPos = 0;
        }
    }

    // Decodes held bytes of an encoded body into `dest`. Bytes after the end of the stream are
    // dropped; a stream that zlib refuses fails the read.
    void inflateSpill()
    {
        if (coding == Coding::Unknown) {
            decodeFailed = true;
            return;
        }
        if (!inflating) {
            // 15 + 32: a gzip or zlib header, whichever comes.
            if (inflateInit2(&z, coding == Coding::Gzip ? 15 + 32 : 15) != Z_OK) {
                decodeFailed = true;
                return;
            }
            inflating = true;
        }
        if (inflateEnded) {
            spill.clear();
            spillPos = 0;
            return;
        }
        const bool first = z.total_in == 0;
        z.next_in = reinterpret_cast<Bytef*>(spill.data() + spillPos);
        z.avail_in = static_cast<uInt>(spill.size() - spillPos);
        z.next_out = reinterpret_cast<Bytef*>(dest + filled);
        z.avail_out = static_cast<uInt>(cap - filled);
        int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_DATA_ERROR && first && coding == Coding::Deflate && inflateReset2(&z, -15) == Z_OK) {
            // "deflate" sent as a bare stream without the zlib header.
            z.next_in = reinterpret_cast<Bytef*>(spill.data() + spillPos);
            z.avail_in = static_cast<uInt>(spill.size() - spillPos);
            rc = inflate(&z, Z_NO_FLUSH);
        }
        filled = cap - z.avail_out;
        spillPos = spill.size() - z.avail_in;
        if (rc == Z_STREAM_END)
            inflateEnded = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            decodeFailed = true;
        if (spillPos == spill.size() || inflateEnded) {
            spill.clear();
            spillPos = 0;
        }
    }

    // Moves held body bytes into `dest`, decoding them when the body is encoded.
    void takeHeld()
    {
        if (spill.empty())
            return;
        if (coding == Coding::Identity)
            takeSpill();
        else
            inflateSpill();
    }

    // The encoded stream stopped short of its end.
    bool decodedShort() const { return coding != Coding::Identity && inflating && !inflateEnded && z.total_in > 0; }

    void endOfHeaders()
    {
        if (status < 200)
            return; // an interim response; the real one follows
        if (isRedirectStatus(status) && !location.empty()) {
            const std::string target = resolveAgainst(url, location);
            const WebAddress to = crackWebAddress(target);
            if (to.ok && (to.https || !crackWebAddress(url).https))
                redirectTo = target;
        }
        headersDone = true;
    }

    static size_t onHeader(char* p, size_t size, size_t n, void* user)
    {
        Impl& s = *static_cast<Impl*>(user);
        const size_t len = size * n;
        s.lastByte = Clock::now();
        if (s.headersDone)
            return len; // trailers after a chunked body
        const std::string_view line(p, len);
        if (line.starts_with("HTTP/")) {
            // A new response: status line "HTTP/1.1 200 OK".
            const size_t sp = line.find(' ');
            s.status = 0;
            s.length = 0;
            s.location.clear();
            s.coding = Coding::Identity;
            if (sp != std::string_view::npos)
                std::from_chars(line.data() + sp + 1, line.data() + line.size(), s.status);
        } else if (startsWithNoCase(line, "location:")) {
            s.location = std::string(trimmed(line.substr(9)));
        } else if (startsWithNoCase(line, "content-length:")) {
            const std::string_view v = trimmed(line.substr(15));
            if (std::from_chars(v.data(), v.data() + v.size(), s.length).ec != std::errc())
                s.length = 0;
        } else if (startsWithNoCase(line, "content-encoding:")) {
            s.coding = codingOf(line.substr(17));
        } else if (trimmed(line).empty()) {
            s.endOfHeaders();
        }
        return len;
    }

    static size_t onBody(char* p, size_t size, size_t n, void* user)
    {
        Impl& s = *static_cast<Impl*>(user);
        const size_t len = size * n;
        if (!s.redirectTo.empty())
            return len; // the page of a redirect that is followed
        if (s.coding != Coding::Identity) {
            if (s.spill.size() - s.spillPos >= kEncodedHold) {
                s.paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            s.lastByte = Clock::now();
            s.spill.erase(0, s.spillPos);
            s.spillPos = 0;
            s.spill.append(p, len);
            return len;
        }
        if (!s.spill.empty()) {
            s.paused = true; // a block is buffered; the rest waits in libcurl until the next read
            return CURL_WRITEFUNC_PAUSE;
        }
        s.lastByte = Clock::now();
        const size_t take = s.dest ? std::min(len, s.cap - s.filled) : 0;
        if (take)
            std::memcpy(s.dest + s.filled, p, take);
        s.filled += take;
        if (take < len)
            s.spill.assign(p + take, len - take);
        return len;
    }

    static int onConnected(void* user, char*, char*, int, int)
    {
        Impl& s = *static_cast<Impl*>(user);
        s.sent = true;
        s.lastByte = Clock::now();
        return CURL_PREREQFUNC_OK;
    }
};

WebRequest::WebRequest(WebTimeouts timeouts) : impl_(std::make_unique<Impl>(timeouts)) {}

WebRequest::~WebRequest() = default;

bool WebRequest::open(const std::string& url, const std::string& userAgent, const std::string& headerLines,
                      const HopHeaders& hopHeaders, const std::atomic<bool>* cancel)
{
    Impl& s = *impl_;
    const WebAddress first = crackWebAddress(url);
    if (!first.ok)
        return s.fail(Failure::InvalidUrl, 0);
    if (s.timeouts.totalMs > 0)
        s.deadline = Clock::now() + std::chrono::milliseconds(s.timeouts.totalMs);
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    initCurlOnce();
    s.easy = curl_easy_init();
    s.multi = curl_multi_init();
    if (!s.easy || !s.multi)
        return s.fail(Failure::Setup, CURLE_FAILED_INIT);
    s.setCommonOptions(userAgent);
    std::string hop = url;
    for (int redirects = 0;; ++redirects) {
        s.startHop(hop, first, headerLines, hopHeaders);
        s.drive([&] { return s.headersDone || cancelled(); }, cancel != nullptr);
        if (!s.headersDone && cancelled())
            return s.fail(Failure::Cancelled, 0);
        if (!s.headersDone)
            return s.fail(s.sent ? Failure::Response : Failure::Send,
                          s.result != CURLE_OK ? s.result : CURLE_GOT_NOTHING);
        if (s.redirectTo.empty())
            return true;
        if (redirects == kMaxRedirects)
            return s.fail(Failure::Response, CURLE_TOO_MANY_REDIRECTS);
        hop = s.redirectTo;
    }
}

int WebRequest::status() const
{
    return impl_->headersDone ? (int)impl_->status : 0;
}

uint64_t WebRequest::contentLength() const
{
    return impl_->headersDone && impl_->coding == Coding::Identity ? impl_->length : 0;
}

bool WebRequest::encoded() const
{
    return impl_->headersDone && impl_->coding != Coding::Identity;
}

std::string WebRequest::finalUrl() const
{
    return impl_->headersDone ? impl_->url : std::string();
}

long long WebRequest::read(char* buf, size_t size, const std::atomic<bool>* cancel)
{
    Impl& s = *impl_;
    if (!s.headersDone) {
        s.fail(Failure::Read, CURLE_FAILED_INIT);
        return -1;
    }
    s.dest = buf;
    s.cap = size;
    s.filled = 0;
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    for (;;) {
        s.takeHeld();
        if (s.filled > 0 || s.decodeFailed || s.done || cancelled())
            break;
        s.lastByte = Clock::now();
        if (s.paused) {
            s.paused = false;
            const CURLcode c = curl_easy_pause(s.easy, CURLPAUSE_CONT);
            if (c != CURLE_OK)
                s.finish(c);
        }
        s.drive([&] { return s.filled > 0 || !s.spill.empty() || cancelled(); }, cancel != nullptr);
    }
    s.dest = nullptr;
    if (s.filled > 0)
        return (long long)s.filled;
    if (s.decodeFailed || (s.done && s.result == CURLE_OK && s.decodedShort())) {
        s.fail(Failure::Read, CURLE_BAD_CONTENT_ENCODING);
        return -1;
    }
    if (cancelled()) {
        s.fail(Failure::Cancelled, 0);
        return -1;
    }
    if (s.result == CURLE_OK)
        return 0;
    s.fail(Failure::Read, s.result);
    return -1;
}

WebRequest::Failure WebRequest::failure() const
{
    return impl_->failure;
}

int WebRequest::errorCode() const
{
    return impl_->code;
}

} // namespace platform
