// Picture decoding for previews and thumbnails: JPEG, PNG and BMP only.
#pragma once
#include <cstdint>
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

// The largest picture a thumbnail is made of, by what its header states.
constexpr int kMaxPictureSide = 8192;
constexpr int64_t kMaxPicturePixels = 64'000'000;

enum class PictureKind { Other, Jpeg, Png, Bmp };

// What the bytes hold, by their signature, whatever the file is named.
PictureKind pictureKind(const std::string& bytes);

struct Thumbnail {
    Image img;
    bool tooLarge = false; // refused by its header, or it would take more memory than allowed
};

// A JPEG, PNG or BMP picture as 8-bit RGBA at most `maxWidth` wide, never enlarged. JPEG and PNG
// are scaled while they are decoded, so the full-size pixels are never held.
Thumbnail decodeThumbnail(const std::string& bytes, int maxWidth);

} // namespace platform
