#include "platform/Web.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <zlib.h>

// windows.h first: the others need its types.
#include <windows.h>

#include <shlwapi.h>
#include <winhttp.h>

#include "platform/WebHeaderText.h"
#include "platform/win/WinText.h"

namespace platform {

namespace {

using web::Coding;
using web::codingOf;
using web::equalNoCase;
using web::startsWithNoCase;
using web::trimmed;

constexpr int kMaxRedirects = 10;
// Encoded bytes taken from the connection at a time while they wait for the decoder.
constexpr size_t kEncodedBlock = 256 * 1024;
// How often a read that waits looks at the caller's cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(200);
// Failure codes of our own checks, from WinHTTP's own range so that they read as its codes.
constexpr int kBadEncoding = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
constexpr int kCutShort = ERROR_WINHTTP_CONNECTION_ERROR;

// The thread's last error as WinHTTP's code: wine passes a socket's time-out on as it is.
DWORD lastWebError()
{
    const DWORD e = GetLastError();
    return e == WSAETIMEDOUT ? ERROR_WINHTTP_TIMEOUT : e;
}

// The owner of one WinHTTP handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HINTERNET h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&& o) noexcept
    {
        reset();
        h_ = o.h_;
        o.h_ = nullptr;
        return *this;
    }
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset()
    {
        if (h_)
            WinHttpCloseHandle(h_);
        h_ = nullptr;
    }

private:
    HINTERNET h_ = nullptr;
};

// The handles of one hop, closed in reverse: request, connection, session.
struct Hop {
    Handle session, connection, request;
};

// An address cracked for a request.
struct Target {
    WebAddress address;
    std::wstring host;
    std::wstring path; // with the query, never the fragment; "/" at least
};

bool crack(const std::string& url, Target& t)
{
    const std::wstring wide = win::widen(url);
    if (wide.empty())
        return false;
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c))
        return false;
    if ((c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) || c.dwHostNameLength == 0)
        return false;
    t.host.assign(c.lpszHostName, c.dwHostNameLength);
    t.address.https = c.nScheme == INTERNET_SCHEME_HTTPS;
    t.address.host = win::narrow(t.host);
    t.address.port = c.nPort;
    t.address.ok = !t.address.host.empty();
    if (t.address.host.find(' ') != std::string::npos)
        return false; // a blank is never part of a host
    const std::wstring extra(c.lpszExtraInfo ? c.lpszExtraInfo : L"", c.lpszExtraInfo ? c.dwExtraInfoLength : 0);
    std::wstring path(c.lpszUrlPath ? c.lpszUrlPath : L"", c.lpszUrlPath ? c.dwUrlPathLength : 0);
    if (path.empty())
        path = L"/";
    path += extra;
    // The fragment stays with the client; blanks go as %20, as a pasted address may hold them.
    path.erase(std::min(path.find(L'#'), path.size()));
    t.path.clear();
    for (const wchar_t ch : path)
        t.path += ch == L' ' ? std::wstring(L"%20") : std::wstring(1, ch);
    return t.address.ok;
}

// The absolute address that `location` names, read against `base`; "" when it names none.
std::string resolveAgainst(const std::string& base, const std::string& location)
{
    const std::wstring b = win::widen(base);
    const std::wstring l = win::widen(location);
    if (b.empty() || l.empty())
        return "";
    std::wstring out(b.size() + l.size() + 64, L'\0');
    DWORD len = static_cast<DWORD>(out.size());
    if (UrlCombineW(b.c_str(), l.c_str(), out.data(), &len, URL_ESCAPE_UNSAFE) != S_OK)
        return "";
    out.resize(len);
    return win::narrow(out);
}

// A response header as text; "" when the response has none.
std::string headerOf(HINTERNET request, DWORD query)
{
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0)
        return "";
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return "";
    value.resize(bytes / sizeof(wchar_t));
    return win::narrow(value);
}

// One pull of body bytes: what the connection reports as there (waiting for some when nothing
// is), at most `max`. Never asks for more than is there, so that a read never waits for a
// buffer to fill. 0, or the WinHTTP error; `end` once the body is complete.
DWORD pullBody(HINTERNET request, size_t max, std::string& out, bool& end)
{
    DWORD avail = 0;
    if (!WinHttpQueryDataAvailable(request, &avail))
        return lastWebError();
    if (avail == 0) {
        end = true;
        return 0;
    }
    out.resize(std::min<size_t>(avail, max));
    DWORD got = 0;
    if (!WinHttpReadData(request, out.data(), static_cast<DWORD>(out.size()), &got))
        return lastWebError();
    out.resize(got);
    end = got == 0;
    return 0;
}

// The gzip or deflate decoder of one body.
class Inflater {
public:
    explicit Inflater(Coding coding) : coding_(coding) {}
    ~Inflater()
    {
        if (started_)
            inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Decodes from `in` (moving `pos` past what it took) into `out`; the bytes written, false
    // when the stream is refused. Bytes after the end of the stream are dropped.
    bool decode(const std::string& in, size_t& pos, char* out, size_t cap, size_t& written)
    {
        written = 0;
        if (ended_) {
            pos = in.size();
            return true;
        }
        if (!started_) {
            // 15 + 32: a gzip or zlib header, whichever comes.
            if (inflateInit2(&z_, coding_ == Coding::Gzip ? 15 + 32 : 15) != Z_OK)
                return false;
            started_ = true;
        }
        const bool first = z_.total_in == 0;
        int rc = run(in, pos, out, cap);
        if (rc == Z_DATA_ERROR && first && coding_ == Coding::Deflate && inflateReset2(&z_, -15) == Z_OK)
            rc = run(in, pos, out, cap); // "deflate" sent as a bare stream without the zlib header
        written = cap - z_.avail_out;
        pos = in.size() - z_.avail_in;
        if (rc == Z_STREAM_END) {
            ended_ = true;
            pos = in.size();
        }
        return rc == Z_OK || rc == Z_BUF_ERROR || rc == Z_STREAM_END;
    }

    // The stream stopped short of its end.
    bool short_() const { return started_ && !ended_ && z_.total_in > 0; }

private:
    int run(const std::string& in, size_t pos, char* out, size_t cap)
    {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
        z_.avail_in = static_cast<uInt>(in.size() - pos);
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = static_cast<uInt>(cap);
        return inflate(&z_, Z_NO_FLUSH);
    }

    Coding coding_;
    z_stream z_{};
    bool started_ = false;
    bool ended_ = false;
};

// Pulls body bytes on a thread of its own, so that a caller who gives up (a cancel) can go at
// once while a pull that waits for the peer ends in its own time. Owns the final hop's handles
// from the first pull on; the last of the caller and the thread to let go closes them.
class Puller {
public:
    static std::shared_ptr<Puller> start(std::unique_ptr<Hop> hop)
    {
        auto p = std::shared_ptr<Puller>(new Puller(std::move(hop)));
        std::thread([p] { p->run(); }).detach();
        return p;
    }

    // One pull of at most `max` bytes; false when `cancelled` held first.
    template <class Cancelled>
    bool pull(size_t max, std::string& out, bool& end, DWORD& error, Cancelled cancelled)
    {
        std::unique_lock<std::mutex> lock(m_);
        if (!busy_) {
            max_ = max;
            busy_ = true;
            cv_.notify_all();
        }
        while (busy_) {
            if (cancelled())
                return false;
            cv_.wait_for(lock, kCancelPoll);
        }
        out = std::move(got_);
        got_.clear();
        end = end_;
        error = error_;
        return true;
    }

    void stop()
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
        cv_.notify_all();
    }

private:
    explicit Puller(std::unique_ptr<Hop> hop) : hop_(std::move(hop)) {}

    void run()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return stopping_ || (busy_ && !pulled_); });
            if (stopping_)
                return;
            const size_t max = max_;
            pulled_ = true;
            lock.unlock();
            std::string got;
            bool end = false;
            const DWORD error = pullBody(hop_->request.get(), max, got, end);
            lock.lock();
            got_ = std::move(got);
            end_ = end;
            error_ = error;
            busy_ = pulled_ = false;
            cv_.notify_all();
        }
    }

    std::unique_ptr<Hop> hop_;
    std::mutex m_;
    std::condition_variable cv_;
    bool busy_ = false;   // a pull is asked for and its answer not yet taken
    bool pulled_ = false; // the thread is at it
    bool stopping_ = false;
    size_t max_ = 0;
    std::string got_;
    bool end_ = false;
    DWORD error_ = 0;
};

} // namespace

WebAddress crackWebAddress(const std::string& url)
{
    Target t;
    return crack(url, t) ? t.address : WebAddress{};
}

bool isLoopbackHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost";
}

struct WebRequest::Impl {
    explicit Impl(const WebTimeouts& t) : timeouts(t) {}
    ~Impl()
    {
        if (puller)
            puller->stop();
    }

    const WebTimeouts timeouts;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::unique_ptr<Hop> hop; // the current hop, until the body's first pull
    std::shared_ptr<Puller> puller;

    std::string url;
    int status = 0;
    uint64_t length = 0; // the Content-Length; 0 without one
    bool hasLength = false;
    uint64_t received = 0; // body bytes as they came, before any decoding
    Coding coding = Coding::Identity;
    bool headersDone = false;

    // Body bytes taken from the connection and not yet handed out (encoded ones wait for the
    // decoder), and whether the connection has given the whole body.
    std::string held;
    size_t heldPos = 0;
    bool bodyEnded = false;
    std::unique_ptr<Inflater> inflater;

    Failure failure = Failure::None;
    int code = 0;

    bool fail(Failure f, int c)
    {
        failure = f;
        code = c;
        return false;
    }

    bool failLast(Failure f) { return fail(f, static_cast<int>(lastWebError())); }

    void startDeadline()
    {
        if (timeouts.totalMs > 0)
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts.totalMs);
    }
    bool pastDeadline() const { return std::chrono::steady_clock::now() >= deadline; }

    // Sends one hop's request and receives its response headers. The Cookie line goes only to the
    // origin of the first address; redirects are ours to follow, and cookies ours to send.
    bool sendHop(const Target& t, const WebAddress& first, const std::string& userAgent, const std::string& headerLines,
                 const HopHeaders& hopHeaders)
    {
        hop = std::make_unique<Hop>();
        const DWORD access =
            isLoopbackHost(t.address.host) ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
        hop->session = Handle(
            WinHttpOpen(win::widen(userAgent).c_str(), access, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!hop->session)
            return failLast(Failure::Setup);
        WinHttpSetTimeouts(hop->session.get(), static_cast<int>(timeouts.connectMs),
                           static_cast<int>(timeouts.connectMs), static_cast<int>(timeouts.receiveMs),
                           static_cast<int>(timeouts.receiveMs));
        hop->connection =
            Handle(WinHttpConnect(hop->session.get(), t.host.c_str(), static_cast<INTERNET_PORT>(t.address.port), 0));
        if (!hop->connection)
            return failLast(Failure::Setup);
        hop->request =
            Handle(WinHttpOpenRequest(hop->connection.get(), L"GET", t.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, t.address.https ? WINHTTP_FLAG_SECURE : 0));
        if (!hop->request)
            return failLast(Failure::Setup);
        // Every request has a connection of its own, closed with it.
        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
        // The wait for the response's headers has a time-out of its own.
        DWORD headersWait = static_cast<DWORD>(timeouts.receiveMs);
        if (!WinHttpSetOption(hop->request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features) ||
            !WinHttpSetOption(hop->request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersWait,
                              sizeof headersWait))
            return failLast(Failure::Setup);

        const bool sameOrigin =
            t.address.https == first.https && t.address.port == first.port && equalNoCase(t.address.host, first.host);
        std::string lines = "Accept-Encoding: gzip, deflate\r\n";
        const std::string own = hopHeaders ? hopHeaders(url) : std::string();
        for (const std::string* block : {&headerLines, &own}) {
            for (size_t pos = 0; pos < block->size();) {
                const size_t end = std::min(block->find("\r\n", pos), block->size());
                const std::string_view line(block->data() + pos, end - pos);
                pos = end + 2;
                if (!line.empty() && (block == &own || sameOrigin || !startsWithNoCase(line, "cookie:")))
                    lines.append(line).append("\r\n");
            }
        }
        const std::wstring wideLines = win::widen(lines);
        if (wideLines.empty())
            return fail(Failure::Send, ERROR_INVALID_PARAMETER); // not UTF-8: nothing is sent
        if (!WinHttpSendRequest(hop->request.get(), wideLines.c_str(), static_cast<DWORD>(wideLines.size()),
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
            return failLast(Failure::Send);
        if (!WinHttpReceiveResponse(hop->request.get(), nullptr))
            return failLast(Failure::Response);
        DWORD code = 0;
        DWORD size = sizeof code;
        if (!WinHttpQueryHeaders(hop->request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
            return failLast(Failure::Response);
        status = static_cast<int>(code);
        return true;
    }

    // The address this hop's response sends the request on to; "" when it is the final one. Only
    // http and https are followed, never from https to http.
    std::string redirectTarget(const Target& from) const
    {
        if (!web::isRedirectStatus(status))
            return "";
        const std::string location = std::string(trimmed(headerOf(hop->request.get(), WINHTTP_QUERY_LOCATION)));
        if (location.empty())
            return "";
        const std::string target = resolveAgainst(url, location);
        const WebAddress to = crackWebAddress(target);
        return to.ok && (to.https || !from.address.https) ? target : "";
    }

    // Sends the request and follows its redirects up to the final response's headers.
    bool openHops(const std::string& firstUrl, const std::string& userAgent, const std::string& headerLines,
                  const HopHeaders& hopHeaders)
    {
        Target first;
        if (!crack(firstUrl, first))
            return fail(Failure::InvalidUrl, 0);
        Target t = first;
        url = firstUrl;
        for (int redirects = 0;; ++redirects) {
            if (!sendHop(t, first.address, userAgent, headerLines, hopHeaders))
                return false;
            const std::string next = redirectTarget(t);
            if (next.empty())
                return true;
            if (redirects == kMaxRedirects)
                return fail(Failure::Response, ERROR_WINHTTP_REDIRECT_FAILED);
            if (!crack(next, t))
                return fail(Failure::InvalidUrl, 0);
            url = next;
        }
    }

    void takeBodyHeaders()
    {
        coding = codingOf(headerOf(hop->request.get(), WINHTTP_QUERY_CONTENT_ENCODING));
        const std::string v = std::string(trimmed(headerOf(hop->request.get(), WINHTTP_QUERY_CONTENT_LENGTH)));
        hasLength = !v.empty() && std::from_chars(v.data(), v.data() + v.size(), length).ec == std::errc();
        if (!hasLength)
            length = 0;
        if (coding == Coding::Gzip || coding == Coding::Deflate)
            inflater = std::make_unique<Inflater>(coding);
        headersDone = true;
    }

    // Takes the next bytes from the connection into `held`. False when the wait was cancelled or
    // the pull failed (the failure is set).
    template <class Cancelled>
    bool pullMore(size_t max, const std::atomic<bool>* cancel, Cancelled cancelled)
    {
        std::string got;
        bool end = false;
        DWORD error = 0;
        // Once a read has had a cancel flag, the puller holds the connection for every later one.
        if (!cancel && !puller) {
            error = pullBody(hop->request.get(), max, got, end);
        } else {
            if (!puller)
                puller = Puller::start(std::move(hop));
            if (!puller->pull(max, got, end, error, cancelled))
                return fail(Failure::Cancelled, 0);
        }
        if (error)
            return fail(Failure::Read, static_cast<int>(error));
        held.erase(0, heldPos);
        heldPos = 0;
        held += got;
        received += got.size();
        bodyEnded = end;
        // WinHTTP ends a body whose connection closed early as if it were complete.
        if (end && hasLength && received < length)
            return fail(Failure::Read, kCutShort);
        return true;
    }

    // Hands out held bytes into `buf`, decoding them when the body is encoded: the count, or -1
    // when the encoded stream is refused.
    long long takeHeld(char* buf, size_t size)
    {
        if (coding == Coding::Unknown && (!held.empty() || bodyEnded))
            return -1;
        size_t n = 0;
        if (!inflater) {
            n = std::min(held.size() - heldPos, size);
            std::memcpy(buf, held.data() + heldPos, n);
            heldPos += n;
        } else if (heldPos < held.size() && !inflater->decode(held, heldPos, buf, size, n)) {
            return -1;
        }
        if (heldPos == held.size()) {
            held.clear();
            heldPos = 0;
        }
        return static_cast<long long>(n);
    }
};

WebRequest::WebRequest(WebTimeouts timeouts) : impl_(std::make_unique<Impl>(timeouts)) {}

WebRequest::~WebRequest() = default;

bool WebRequest::open(const std::string& url, const std::string& userAgent, const std::string& headerLines,
                      const HopHeaders& hopHeaders, const std::atomic<bool>* cancel)
{
    Impl& s = *impl_;
    s.startDeadline();
    if (!cancel && s.timeouts.totalMs <= 0) {
        if (!s.openHops(url, userAgent, headerLines, hopHeaders))
            return false;
        s.takeBodyHeaders();
        return true;
    }
    // WinHTTP's send and its wait for the headers block, so they run on a thread of their own that
    // a cancel or the deadline leaves to end in its own time. The caller's hop headers are asked
    // for only under the lock, and never once the caller has gone.
    struct Waiter {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool ok = false;
        bool abandoned = false;
    };
    auto run = std::make_shared<Impl>(s.timeouts);
    auto w = std::make_shared<Waiter>();
    const HopHeaders guarded = [w, &hopHeaders](const std::string& hopUrl) {
        std::lock_guard<std::mutex> lock(w->m);
        return w->abandoned || !hopHeaders ? std::string() : hopHeaders(hopUrl);
    };
    try {
        std::thread([run, w, guarded, url, userAgent, headerLines] {
            const bool ok = run->openHops(url, userAgent, headerLines, guarded);
            std::lock_guard<std::mutex> lock(w->m);
            w->ok = ok;
            w->done = true;
            w->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return s.fail(Failure::Setup, ERROR_NOT_ENOUGH_MEMORY);
    }
    std::unique_lock<std::mutex> lock(w->m);
    while (!w->done) {
        if ((cancel && cancel->load()) || s.pastDeadline()) {
            w->abandoned = true;
            return cancel && cancel->load() ? s.fail(Failure::Cancelled, 0)
                                            : s.fail(Failure::Response, ERROR_WINHTTP_TIMEOUT);
        }
        w->cv.wait_for(lock, kCancelPoll);
    }
    s.hop = std::move(run->hop);
    s.url = run->url;
    s.status = run->status;
    s.failure = run->failure;
    s.code = run->code;
    if (!w->ok)
        return false;
    s.takeBodyHeaders();
    return true;
}

int WebRequest::status() const
{
    return impl_->headersDone ? impl_->status : 0;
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
        s.fail(Failure::Read, ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return -1;
    }
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    // With a deadline the pull runs on the puller, whose wait then ends at the deadline too.
    const std::atomic<bool> never{false};
    const std::atomic<bool>* watched = cancel ? cancel : (s.timeouts.totalMs > 0 ? &never : nullptr);
    const auto stop = [&] { return cancelled() || s.pastDeadline(); };
    for (;;) {
        const long long n = s.takeHeld(buf, size);
        if (n < 0) {
            s.fail(Failure::Read, kBadEncoding);
            return -1;
        }
        if (n > 0)
            return n;
        if (s.bodyEnded) {
            if (s.inflater && s.inflater->short_()) {
                s.fail(Failure::Read, kBadEncoding);
                return -1;
            }
            return 0;
        }
        if (cancelled()) {
            s.fail(Failure::Cancelled, 0);
            return -1;
        }
        if (s.pastDeadline()) {
            s.fail(Failure::Read, ERROR_WINHTTP_TIMEOUT);
            return -1;
        }
        if (!s.pullMore(s.inflater ? kEncodedBlock : size, watched, stop)) {
            if (s.failure == Failure::Cancelled && !cancelled())
                s.fail(Failure::Read, ERROR_WINHTTP_TIMEOUT);
            return -1;
        }
    }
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
