// Netscape cookie files and the Cookie header built from them.
#include "Http.h"

#include "platform/Paths.h"
#include "platform/Web.h"

namespace http {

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

// Far above any browser's export; a larger file is not a cookie file.
constexpr size_t kMaxCookieFileBytes = 16u << 20;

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
        if (line.starts_with(kHttpOnly))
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
    std::string text;
    if (!platform::readRegularFile(path, kMaxCookieFileBytes, text))
        return {};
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
        const bool applies =
            host == d || (d.size() < host.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.');
        if (!applies)
            continue;
        if (!header.empty())
            header += "; ";
        header += c.name + "=" + c.value;
    }
    return header;
}

} // namespace http
