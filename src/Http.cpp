#include "Http.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "platform/Paths.h"
#include "platform/Web.h"

namespace http {
namespace {

constexpr size_t kPageBlock = 64 * 1024;
// Also the largest step between two progress reports.
constexpr size_t kDownloadBlock = 256 * 1024;
// A page is held whole in memory; no page the program reads comes near this.
constexpr size_t kMaxPage = 64 * 1024 * 1024;

std::string webErr(const char* what, int code)
{
    return std::string(what) + " (" + platform::kWebErrorCodes + " error " + std::to_string(code) + ")";
}

// Lines ended by CR LF whose text holds no CR, LF or NUL: one that did would end its line early
// and put a header of the value's choosing on the wire, or cut the line short.
bool wholeHeaderLines(const std::string& lines)
{
    for (size_t pos = 0; pos < lines.size();) {
        size_t end = lines.find("\r\n", pos);
        if (end == std::string::npos)
            end = lines.size();
        // The explicit length 3 keeps the NUL in the search set. In a good line the first hit is
        // the CR at `end` itself; in "A: 1\nB: 2\r\n" the LF at 4 comes before the line end at 9,
        // so the block is refused.
        if (lines.find_first_of(std::string("\r\n\0", 3), pos) < end)
            return false;
        pos = end + 2;
    }
    return true;
}

// Sends the GET and waits for the final response's status and headers.
bool openAndSend(const std::string& url, const std::string& headers, platform::WebRequest& r, int& status,
                 std::string& error, const platform::WebRequest::HopHeaders& hopHeaders,
                 const std::atomic<bool>* cancel)
{
    using Failure = platform::WebRequest::Failure;
    if (!wholeHeaderLines(headers)) {
        error = "Invalid header value";
        return false;
    }
    if (r.open(url, kUserAgent, headers, hopHeaders, cancel)) {
        status = r.status();
        return true;
    }
    switch (r.failure()) {
    case Failure::InvalidUrl:
        error = "Invalid URL: " + url;
        break;
    case Failure::Setup:
        error = webErr("Session open failed", r.errorCode());
        break;
    case Failure::Send:
        error = webErr("Request failed", r.errorCode());
        break;
    case Failure::Cancelled:
        error = "Cancelled";
        break;
    default:
        error = webErr("No response", r.errorCode());
        break;
    }
    return false;
}

std::string browserHeaders(const std::string& cookieHeader)
{
    std::string h = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8\r\n"
                    "Accept-Language: en-US,en;q=0.5\r\n"
                    "DNT: 1\r\n"
                    "Upgrade-Insecure-Requests: 1\r\n"
                    "Sec-Fetch-Dest: document\r\n"
                    "Sec-Fetch-Mode: navigate\r\n"
                    "Sec-Fetch-Site: none\r\n";
    if (!cookieHeader.empty())
        h += "Cookie: " + cookieHeader + "\r\n";
    return h;
}

bool isOk(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

namespace {

Response fetchPage(const std::string& url, const std::string& headers,
                   const platform::WebRequest::HopHeaders& hopHeaders, const platform::WebTimeouts& timeouts,
                   const std::atomic<bool>* cancel)
{
    Response res;
    platform::WebRequest r(timeouts);
    if (!openAndSend(url, headers, r, res.status, res.error, hopHeaders, cancel))
        return res;
    for (;;) {
        const size_t old = res.body.size();
        res.body.resize(old + kPageBlock);
        const long long n = r.read(res.body.data() + old, kPageBlock, cancel);
        res.body.resize(old + (n > 0 ? (size_t)n : 0));
        if (n < 0 && r.failure() == platform::WebRequest::Failure::Cancelled) {
            res.body = std::string(); // half a page is no page
            res.error = "Cancelled";
            return res;
        }
        if (n < 0) {
            res.error = webErr("Read failed", r.errorCode());
            return res;
        }
        if (n == 0)
            break;
        if (res.body.size() > kMaxPage) {
            res.body = std::string();
            res.error = "Page too large";
            return res;
        }
    }
    res.finalUrl = r.finalUrl();
    res.ok = isOk(res.status);
    if (!res.ok)
        res.error = "HTTP " + std::to_string(res.status);
    return res;
}

} // namespace

Response get(const std::string& url, const std::string& cookieHeader, const platform::WebTimeouts& timeouts,
             const std::atomic<bool>* cancel)
{
    if (cookieHeader.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        Response res;
        res.error = "Invalid header value";
        return res;
    }
    return fetchPage(url, browserHeaders(cookieHeader), {}, timeouts, cancel);
}

Response getWithCookies(const std::string& url, const std::vector<Cookie>& cookies,
                        const platform::WebTimeouts& timeouts, const std::atomic<bool>* cancel)
{
    const auto cookieLine = [&cookies](const std::string& hopUrl) {
        const platform::WebAddress hop = platform::crackWebAddress(hopUrl);
        const std::string header = cookieHeaderFor(cookies, hop.host, hop.https);
        return header.empty() ? std::string() : "Cookie: " + header + "\r\n";
    };
    return fetchPage(url, browserHeaders(""), cookieLine, timeouts, cancel);
}

bool downloadToFile(const std::string& url, const std::string& path, const Progress& progress,
                    const std::atomic<bool>* cancel, std::string& error, const std::string& extraHeaders,
                    const platform::WebTimeouts& timeouts, const DownloadLimits& limits)
{
    platform::WebRequest r(timeouts);
    int status = 0;
    if (!openAndSend(url, "Accept: */*\r\n" + extraHeaders, r, status, error, {}, cancel))
        return false;
    if (!isOk(status)) {
        error = "HTTP " + std::to_string(status);
        return false;
    }
    const uint64_t total = r.contentLength();
    if (limits.maxBytes > 0 && total > limits.maxBytes) {
        error = limits.tooLarge;
        return false;
    }
    // The body goes beside the target and replaces it only when complete.
    const std::string part = path + ".part";
    std::FILE* f = platform::createFileNew(part, 0644);
    if (!f) {
        error = "Cannot write " + path;
        return false;
    }
    const auto fail = [&](const std::string& why) {
        std::fclose(f);
        platform::removeFile(part);
        error = why;
        return false;
    };
    const std::unique_ptr<char[]> buf(new char[kDownloadBlock]);
    uint64_t done = 0;
    for (;;) {
        if (cancel && cancel->load())
            return fail("Cancelled");
        const long long n = r.read(buf.get(), kDownloadBlock, cancel);
        if (n < 0 && r.failure() == platform::WebRequest::Failure::Cancelled)
            return fail("Cancelled");
        if (n < 0)
            return fail(webErr("Download interrupted", r.errorCode()));
        if (n == 0)
            break;
        done += (uint64_t)n;
        if (limits.maxBytes > 0 && done > limits.maxBytes)
            return fail(limits.tooLarge);
        if (r.encoded() && limits.maxEncodedBytes > 0 && done > limits.maxEncodedBytes)
            return fail("Encoded body too large: " + path);
        if (std::fwrite(buf.get(), 1, (size_t)n, f) != (size_t)n)
            return fail("Cannot write " + path);
        if (progress)
            progress(done, total);
    }
    if (std::fclose(f) != 0 || !platform::renameFile(part, path)) {
        platform::removeFile(part);
        error = "Cannot write " + path;
        return false;
    }
    return true;
}

} // namespace http
