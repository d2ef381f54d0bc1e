#include "platform/Image.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Our own build of the decoder: only the formats the program shows, a bound on the picture size,
// no file access, and every symbol private to this unit.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS platform::kMaxImageSide
#include <stb/stb_image.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace platform {

// Both the decoder and the scaler below allocate with malloc.
void FreePixels::operator()(unsigned char* px) const
{
    std::free(px);
}

static bool fitsDecoder(const std::string& bytes)
{
    return !bytes.empty() && bytes.size() <= 0x7fffffff;
}

bool imageSize(const std::string& bytes, int& w, int& h)
{
    int channels = 0;
    return fitsDecoder(bytes) && stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                       static_cast<int>(bytes.size()), &w, &h, &channels) == 1;
}

Image decodeImage(const std::string& bytes)
{
    Image img;
    if (!fitsDecoder(bytes))
        return img;
    int channels = 0;
    img.rgba.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                         &img.w, &img.h, &channels, 4));
    img.ok = img.rgba != nullptr;
    return img;
}

// Scales the picture so that its side `from` becomes `to` pixels.
static bool scaleImage(Image& img, int from, int to)
{
    // Rounded to the nearest pixel, never below one.
    const auto scaled = [&](int side) {
        return std::max(1, static_cast<int>((static_cast<int64_t>(side) * to + from / 2) / from));
    };
    const int w = scaled(img.w), h = scaled(img.h);
    Pixels out(static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * 4)));
    if (!out)
        return false;
    // Alpha-weighted, so that transparent pixels lend no colour to their neighbours.
    if (!stbir_resize_uint8_generic(img.rgba.get(), img.w, img.h, 0, out.get(), w, h, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                                    STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr))
        return false;
    img.rgba = std::move(out);
    img.w = w;
    img.h = h;
    return true;
}

bool shrinkImage(Image& img, int maxSide)
{
    const int longer = std::max(img.w, img.h);
    return longer <= maxSide || scaleImage(img, longer, maxSide);
}

bool shrinkToWidth(Image& img, int maxWidth)
{
    return img.w <= maxWidth || scaleImage(img, img.w, maxWidth);
}

} // namespace platform
