// The program's own picture decoders in the Windows build (libpng and libjpeg built for it), which
// make the media library's thumbnails when the shell gives none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "TestImages.h"
#include "platform/Image.h"

namespace {

// stb may hand over the encoded file in several pieces, so each piece is added to the string that
// `out` points to.
void appendBytes(void* out, void* data, int size)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A red picture of the given size in the format stb writes.
std::string redPicture(const char* format, int w, int h)
{
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    // The vector starts zeroed, so setting the first byte of each three leaves green and blue at
    // 0.
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = 255;
    std::string out;
    if (std::string(format) == "jpg")
        stbi_write_jpg_to_func(appendBytes, &out, w, h, 3, rgb.data(), 90);
    else
        stbi_write_bmp_to_func(appendBytes, &out, w, h, 3, rgb.data());
    return out;
}

TEST(WindowsThumbnail, PicturesAreDecodedToOpaqueThumbnails)
{
    // The expected sizes fit a 512-pixel box with the proportions kept: 640x360 is scaled by 0.8
    // to 512x288, while 64x32 already fits and must not be enlarged.
    const struct {
        const char* name;
        std::string bytes;
        int w, h;
        bool grey;
    } cases[] = {
        {"grey png", greyPng(2000, 1000), 512, 256, true},
        {"small png", greyPng(64, 32), 64, 32, true},
        {"jpeg", redPicture("jpg", 640, 360), 512, 288, false},
        {"bmp", redPicture("bmp", 1024, 64), 512, 32, false},
    };
    for (const auto& c : cases) {
        const platform::Thumbnail t = platform::decodeThumbnail(c.bytes, 512);
        ASSERT_TRUE(t.img.ok) << c.name;
        EXPECT_EQ(t.img.w, c.w) << c.name;
        EXPECT_EQ(t.img.h, c.h) << c.name;
        // The centre pixel, four bytes each: for 512x256 it is pixel 128 * 512 + 256 = 65792, at
        // byte 263168.
        const unsigned char* px = t.img.rgba.get() + (t.img.h / 2 * t.img.w + t.img.w / 2) * 4;
        if (c.grey) {
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(px[i], 0x80, 2) << c.name;
        } else {
            // JPEG is lossy, so red is checked by bounds rather than as exactly 255, 0, 0.
            EXPECT_GT(px[0], 200) << c.name;
            EXPECT_LT(px[1], 60) << c.name;
            EXPECT_LT(px[2], 60) << c.name;
        }
        EXPECT_EQ(px[3], 255) << c.name;
    }
}

TEST(WindowsThumbnail, DamagedPicturesGiveNone)
{
    std::string png = greyPng(300, 200);
    // Half the file still begins with a valid PNG signature, so the decoder has to fail on the
    // missing data, not on an unknown format.
    png.resize(png.size() / 2);
    std::string jpeg = redPicture("jpg", 300, 200);
    jpeg.resize(200);
    for (const std::string& bytes : {png, jpeg, std::string("not a picture")})
        EXPECT_FALSE(platform::decodeThumbnail(bytes, 256).img.ok);
}

} // namespace
