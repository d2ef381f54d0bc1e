// Reading HTTP response header text, for the request code of either system.
#pragma once
#include <algorithm>
#include <string_view>

#include "platform/Text.h"

namespace platform::web {

inline bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return platform::asciiLower(a) == platform::asciiLower(b);
           });
}

inline bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && startsWithNoCase(a, b);
}

// Without blanks and tabs around it, nor the line end.
inline std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

inline bool isRedirectStatus(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class Coding { Identity, Gzip, Deflate, Unknown };

// A Content-Encoding value: one of the codings the request offers, or none.
inline Coding codingOf(std::string_view value)
{
    Coding c = Coding::Identity;
    while (!value.empty()) {
        const size_t comma = std::min(value.find(','), value.size());
        const std::string_view token = trimmed(value.substr(0, comma));
        value.remove_prefix(std::min(comma + 1, value.size()));
        Coding next;
        if (token.empty() || equalNoCase(token, "identity"))
            continue;
        if (equalNoCase(token, "gzip") || equalNoCase(token, "x-gzip"))
            next = Coding::Gzip;
        else if (equalNoCase(token, "deflate"))
            next = Coding::Deflate;
        else
            return Coding::Unknown;
        if (c != Coding::Identity)
            return Coding::Unknown; // stacked codings: never offered
        c = next;
    }
    return c;
}

} // namespace platform::web
