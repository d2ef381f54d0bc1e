#include "Http.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/Web.h"

namespace http {
namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
constexpr size_t kPageBlock = 64 * 1024;
constexpr size_t kDownloadBlock = 256 * 1024;

std::string webErr(const char* what, int code)
{
    return std::string(what) + " (curl error " + std::to_string(code) + ")";
}

// Sends the GET and waits for the final response's status and headers.
bool openAndSend(const std::string& url, const std::string& headers, platform::WebRequest& r, int& status,
                 std::string& error)
{
    using Failure = platform::WebRequest::Failure;
    if (r.open(url, kUserAgent, headers)) {
        status = r.status();
        return true;
    }
    switch (r.failure()) {
    case Failure::InvalidUrl: error = "Invalid URL: " + url; break;
    case Failure::Setup: error = webErr("Session open failed", r.errorCode()); break;
    case Failure::Send: error = webErr("Request failed", r.errorCode()); break;
    default: error = webErr("No response", r.errorCode()); break;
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

bool isOk(int status) { return status >= 200 && status <= 299; }

} // namespace

Response get(const std::string& url, const std::string& cookieHeader)
{
    Response res;
    platform::WebRequest r;
    if (!openAndSend(url, browserHeaders(cookieHeader), r, res.status, res.error))
        return res;
    for (;;) {
        const size_t old = res.body.size();
        res.body.resize(old + kPageBlock);
        const long long n = r.read(res.body.data() + old, kPageBlock);
        res.body.resize(old + (n > 0 ? (size_t)n : 0));
        if (n < 0) {
            res.error = webErr("Read failed", r.errorCode());
            return res;
        }
        if (n == 0)
            break;
    }
    res.finalUrl = r.finalUrl();
    res.ok = isOk(res.status);
    if (!res.ok)
        res.error = "HTTP " + std::to_string(res.status);
    return res;
}

bool downloadToFile(const std::string& url, const std::string& path, const Progress& progress,
                    const std::atomic<bool>* cancel, std::string& error, const std::string& extraHeaders)
{
    platform::WebRequest r;
    int status = 0;
    if (!openAndSend(url, "Accept: */*\r\n" + extraHeaders, r, status, error))
        return false;
    if (!isOk(status)) {
        error = "HTTP " + std::to_string(status);
        return false;
    }
    const uint64_t total = r.contentLength();
    // The body goes beside the target and replaces it only when complete.
    const std::string part = path + ".part";
    std::FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) {
        error = "Cannot write " + path;
        return false;
    }
    const auto fail = [&](const std::string& why) {
        std::fclose(f);
        std::remove(part.c_str());
        error = why;
        return false;
    };
    const std::unique_ptr<char[]> buf(new char[kDownloadBlock]);
    uint64_t done = 0;
    for (;;) {
        if (cancel && cancel->load())
            return fail("Cancelled");
        const long long n = r.read(buf.get(), kDownloadBlock);
        if (n < 0)
            return fail(webErr("Download interrupted", r.errorCode()));
        if (n == 0)
            break;
        if (std::fwrite(buf.get(), 1, (size_t)n, f) != (size_t)n)
            return fail("Cannot write " + path);
        done += (uint64_t)n;
        if (progress)
            progress(done, total);
    }
    if (std::fclose(f) != 0 || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        error = "Cannot write " + path;
        return false;
    }
    return true;
}

// Netscape cookie files and the Cookie header.

namespace {

// `s` cut at every `sep`; the rest after the last one counts only when it is not empty.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t pos; (pos = s.find(sep, start)) != std::string::npos; start = pos + 1)
        out.push_back(s.substr(start, pos - start));
    if (start < s.size())
        out.push_back(s.substr(start));
    return out;
}

// Such a byte would end the Cookie line and start a header line of the sender's choosing.
bool hasControlChar(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

std::vector<Cookie> parseNetscapeCookies(const std::string& text)
{
    static const std::string kHttpOnly = "#HttpOnly_";
    std::vector<Cookie> cookies;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, kHttpOnly.size(), kHttpOnly) == 0)
            line.erase(0, kHttpOnly.size());
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = split(line, '\t');
        if (f.size() < 7)
            continue;
        cookies.push_back(Cookie{f[0], f[5], f[6], f[3] == "TRUE"});
    }
    return cookies;
}

std::vector<Cookie> loadNetscapeCookies(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parseNetscapeCookies(text);
}

std::string hostOf(const std::string& url)
{
    return platform::crackWebAddress(url).host;
}

std::string cookieHeaderFor(const std::vector<Cookie>& cookies, const std::string& host, bool https)
{
    std::string header;
    for (const Cookie& c : cookies) {
        if ((c.secure && !https) || hasControlChar(c.name) || hasControlChar(c.value))
            continue;
        const std::string d = !c.domain.empty() && c.domain[0] == '.' ? c.domain.substr(1) : c.domain;
        const bool applies = host == d || (d.size() < host.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
                                           host[host.size() - d.size() - 1] == '.');
        if (!applies)
            continue;
        if (!header.empty())
            header += "; ";
        header += c.name + "=" + c.value;
    }
    return header;
}

} // namespace http
