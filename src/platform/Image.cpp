#include "platform/Image.h"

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

namespace platform {

Image decodeImage(const std::string& bytes)
{
    Image img;
    if (bytes.empty() || bytes.size() > 0x7fffffff)
        return img;
    int channels = 0;
    stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                        &img.w, &img.h, &channels, 4);
    if (!px)
        return img;
    img.rgba.assign(px, px + static_cast<size_t>(img.w) * static_cast<size_t>(img.h) * 4);
    stbi_image_free(px);
    img.ok = true;
    return img;
}

} // namespace platform
