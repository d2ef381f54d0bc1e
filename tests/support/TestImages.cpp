/*
 * Builds a PNG in a string: the signature, then the header, pixel data and end chunks. The pixels
 * are one repeated row fed to zlib piece by piece.
 */
#include "TestImages.h"

#include <zlib.h>

namespace {

// Appends the high byte first, as PNG requires: 258 becomes 00 00 01 02.
void putBe32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += (char)((v >> shift) & 0xff);
}

void putChunk(std::string& png, const char* type, const std::string& data)
{
    // The length counts the data alone, while the checksum also covers the type.
    putBe32(png, (uint32_t)data.size());
    const std::string body = type + data;
    png += body;
    putBe32(png, (uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
}

} // namespace

std::string greyPng(uint32_t w, uint32_t h)
{
    std::string ihdr;
    putBe32(ihdr, w);
    putBe32(ihdr, h);
    ihdr += std::string{8, 0, 0, 0, 0}; // depth 8, grey, deflate, no filter, no interlace
    // The leading zero is the row's filter type, so each row is w + 1 bytes.
    std::string row = '\0' + std::string(w, (char)0x80);
    std::string packed;
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    unsigned char out[1 << 16];
    // The extra pass at y == h feeds no input and finishes the stream.
    for (uint32_t y = 0; y <= h; ++y) {
        const bool last = y == h;
        z.next_in = last ? nullptr : (Bytef*)row.data();
        z.avail_in = last ? 0 : (uInt)row.size();
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            packed.append((const char*)out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", packed);
    putChunk(png, "IEND", "");
    return png;
}
