// Writes the window's icon as a PNG file, for the desktop's icon theme.
#include <cstdio>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "WindowIcon.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    unsigned char pixels[32 * 32 * 4];
    FillWindowIcon(pixels);
    if (!stbi_write_png(argv[1], 32, 32, 4, pixels, 32 * 4)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
