// Writes the window's icon as a PNG file, for the desktop's icon theme, or as an .ico file that
// holds that PNG, for the Windows program's resources.
#include <cstdint>
#include <cstdio>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "WindowIcon.h"

namespace {

constexpr int kSide = 32;

void appendLittleEndian(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// An icon directory of one 32-bit image whose data is the PNG itself.
std::string icoOf(const std::string& png)
{
    std::string ico;
    appendLittleEndian(ico, 0, 2); // reserved
    appendLittleEndian(ico, 1, 2); // an icon, not a cursor
    appendLittleEndian(ico, 1, 2); // one image
    ico += static_cast<char>(kSide);
    ico += static_cast<char>(kSide);
    appendLittleEndian(ico, 0, 2);  // no palette, reserved
    appendLittleEndian(ico, 1, 2);  // planes
    appendLittleEndian(ico, 32, 2); // bits per pixel
    appendLittleEndian(ico, static_cast<uint32_t>(png.size()), 4);
    appendLittleEndian(ico, 6 + 16, 4); // the image follows the directory
    return ico + png;
}

void appendBytes(void* out, void* data, int size)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png|OUT.ico\n", argv[0]);
        return 2;
    }
    unsigned char pixels[kSide * kSide * 4];
    FillWindowIcon(pixels);
    std::string png;
    if (!stbi_write_png_to_func(appendBytes, &png, kSide, kSide, 4, pixels, kSide * 4)) {
        std::fprintf(stderr, "%s: cannot encode the icon\n", argv[0]);
        return 1;
    }
    const std::string out = argv[1];
    const std::string data = out.ends_with(".ico") ? icoOf(png) : png;
    std::FILE* f = std::fopen(out.c_str(), "wb");
    bool written = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f && std::fclose(f) != 0)
        written = false;
    if (!written) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
