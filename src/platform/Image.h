// Picture decoding for previews and thumbnails: JPEG, PNG and BMP only.
#pragma once
#include <string>
#include <vector>

namespace platform {

constexpr int kMaxImageSide = 16384;

struct Image {
    bool ok = false;
    int w = 0;
    int h = 0;
    std::vector<unsigned char> rgba; // w * h * 4 bytes, rows from the top
};

// 8-bit RGBA whatever the file holds. Not ok for other formats (WebP, GIF), damaged data and
// pictures wider or taller than kMaxImageSide.
Image decodeImage(const std::string& bytes);

} // namespace platform
