// glibc's memmem and memrchr for a C library without them (mingw-w64's).
#pragma once
#include <cstddef>
#include <string_view>

// Searches raw bytes, zeros included, and returns a pointer into the caller's buffer or null.
// memmem gives the first match, an empty needle matching at the start; memrchr walks back from the
// end, so the last match wins.
inline void* memmem(const void* hay, size_t hayLen, const void* needle, size_t needleLen)
{
    const std::string_view h(static_cast<const char*>(hay), hayLen);
    const size_t at = h.find(std::string_view(static_cast<const char*>(needle), needleLen));
    return at == std::string_view::npos ? nullptr : const_cast<char*>(h.data() + at);
}

inline void* memrchr(const void* s, int c, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(s);
    while (n > 0) {
        if (p[--n] == static_cast<unsigned char>(c))
            return const_cast<unsigned char*>(p + n);
    }
    return nullptr;
}
