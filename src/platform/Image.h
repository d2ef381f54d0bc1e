// Picture decoding for previews and thumbnails: JPEG, PNG and BMP only.
#pragma once
#include <memory>
#include <string>

namespace platform {

constexpr int kMaxImageSide = 16384;

// Frees pixels the decoder or the scaler allocated.
struct FreePixels {
    void operator()(unsigned char* px) const;
};
using Pixels = std::unique_ptr<unsigned char[], FreePixels>;

struct Image {
    bool ok = false;
    int w = 0;
    int h = 0;
    Pixels rgba; // w * h * 4 bytes, rows from the top
};

// The size the picture's header states, read without decoding; false when it is not a picture
// this build decodes, or is wider or taller than kMaxImageSide.
bool imageSize(const std::string& bytes, int& w, int& h);

// 8-bit RGBA whatever the file holds. Not ok for other formats (WebP, GIF), damaged data and
// pictures wider or taller than kMaxImageSide.
Image decodeImage(const std::string& bytes);

// Scales the picture down so that its longer side is at most `maxSide` pixels; smaller pictures
// stay as they are. False, leaving the picture as it was, when there is no memory for the copy.
bool shrinkImage(Image& img, int maxSide);

// The same for the width alone: at most `maxWidth` pixels wide, never enlarged.
bool shrinkToWidth(Image& img, int maxWidth);

} // namespace platform
