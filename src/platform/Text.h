// Letter case of ASCII text: header names, schemes, digests and tool output compare the same in
// every locale.
#pragma once
#include <string>

namespace platform {

inline char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLower(std::string s)
{
    for (char& c : s)
        c = asciiLower(c);
    return s;
}

} // namespace platform
