#include "WindowIcon.h"

void FillWindowIcon(unsigned char* rgba)
{
    // A light play triangle on a dark-blue square with rounded corners.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            unsigned char* p = rgba + (y * 32 + x) * 4;
            const int cx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
            const int cy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
            const int dy = y < 16 ? 16 - y : y - 16;
            const bool triangle = x >= 11 && x <= 24 && dy * 13 <= (24 - x) * 8;
            p[0] = triangle ? 240 : 38;
            p[1] = triangle ? 240 : 38;
            p[2] = triangle ? 250 : 64;
            p[3] = cx * cx + cy * cy <= 16 ? 255 : 0;
        }
    }
}
