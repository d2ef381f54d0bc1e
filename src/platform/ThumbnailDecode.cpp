// Thumbnails of pictures decoded a row at a time into a small picture, so that a large picture
// costs about its thumbnail's memory and never its own.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include <jerror.h>

#include "platform/Image.h"

namespace platform {

namespace {

// libjpeg's own buffers: the coefficients of the largest progressive picture in 4:2:0 fit; one in
// 4:4:4 beyond about 38 million pixels is refused.
constexpr long kMaxJpegMemory = 224l << 20;
// Each progressive scan goes over the whole picture again.
constexpr int kMaxJpegScans = 200;
// A BMP is decoded whole: its pixels and its bytes together stay within this.
constexpr uint64_t kMaxBmpDecodeBytes = 256ull << 20;

bool withinLimits(uint64_t w, uint64_t h)
{
    return w >= 1 && h >= 1 && w <= kMaxPictureSide && h <= kMaxPictureSide && w * h <= kMaxPicturePixels;
}

// The thumbnail's size for a `w` by `h` picture: at most `maxWidth` wide, never enlarged.
void thumbnailSize(int w, int h, int maxWidth, int& outW, int& outH)
{
    outW = std::min(w, maxWidth);
    outH = static_cast<int>(std::max<int64_t>(1, (int64_t{h} * outW + w / 2) / w));
}

// Averages the pixels of a picture over the cells of a smaller one; rows may come in any order
// and with gaps between their pixels (the passes of an interlaced PNG).
class BoxScaler {
public:
    BoxScaler(int srcW, int srcH, int outW, int outH)
        : srcH_(srcH), outW_(outW), outH_(std::min(outH, srcH)), column_(static_cast<size_t>(srcW)),
          sums_(static_cast<size_t>(outW_) * static_cast<size_t>(outH_) * 5)
    {
        for (int x = 0; x < srcW; ++x)
            column_[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * outW / srcW);
    }

    // `count` RGBA pixels of row `y`, at the columns x0, x0 + step, ...
    void addRow(int y, const unsigned char* px, int x0, int step, int count)
    {
        const size_t cellRow = static_cast<size_t>(int64_t{y} * outH_ / srcH_) * static_cast<size_t>(outW_);
        for (int i = 0; i < count; ++i, px += 4) {
            uint32_t* cell = &sums_[(cellRow + static_cast<size_t>(column_[static_cast<size_t>(x0 + i * step)])) * 5];
            cell[0] += px[0];
            cell[1] += px[1];
            cell[2] += px[2];
            cell[3] += px[3];
            ++cell[4];
        }
    }

    Image finish() const
    {
        Image img;
        const size_t cells = sums_.size() / 5;
        img.rgba.reset(static_cast<unsigned char*>(std::malloc(cells * 4)));
        if (!img.rgba)
            return img;
        for (size_t i = 0; i < cells; ++i) {
            const uint32_t* cell = &sums_[i * 5];
            const uint32_t n = std::max<uint32_t>(1, cell[4]);
            for (int k = 0; k < 4; ++k)
                img.rgba[i * 4 + static_cast<size_t>(k)] = static_cast<unsigned char>((cell[k] + n / 2) / n);
        }
        img.w = outW_;
        img.h = outH_;
        img.ok = true;
        return img;
    }

private:
    int srcH_, outW_, outH_;
    std::vector<int> column_;    // the cell column of each source column
    std::vector<uint32_t> sums_; // per cell: red, green, blue, alpha and the pixel count
};

// libjpeg reports failures by calling error_exit, which must not return: it jumps back into the
// step that called libjpeg. The steps keep only plain values, as nothing is unwound.
struct JpegDecoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    bool tooLarge = false;

    JpegDecoder()
    {
        info.err = jpeg_std_error(&err);
        err.error_exit = [](j_common_ptr c) {
            auto* d = reinterpret_cast<JpegDecoder*>(c->client_data);
            d->tooLarge =
                d->tooLarge || c->err->msg_code == JERR_NO_BACKING_STORE || c->err->msg_code == JERR_OUT_OF_MEMORY;
            std::longjmp(d->jump, 1);
        };
        err.output_message = [](j_common_ptr) {};
        jpeg_create_decompress(&info);
        info.client_data = this;
        info.mem->max_memory_to_use = kMaxJpegMemory;
        progress.progress_monitor = [](j_common_ptr c) {
            auto* d = reinterpret_cast<JpegDecoder*>(c->client_data);
            if (d->info.input_scan_number > kMaxJpegScans) {
                d->tooLarge = true;
                std::longjmp(d->jump, 1);
            }
        };
        info.progress = &progress;
    }
    ~JpegDecoder() { jpeg_destroy_decompress(&info); }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    bool readHeader(const std::string& bytes)
    {
        if (setjmp(jump))
            return false;
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()));
        return jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    }

    // Decodes at `eighths` / 8 of the picture's size, the smallest step the decoder offers.
    bool start(int eighths)
    {
        if (setjmp(jump))
            return false;
        info.scale_num = static_cast<unsigned>(eighths);
        info.scale_denom = 8;
        info.out_color_space = JCS_EXT_RGBA;
        return jpeg_start_decompress(&info);
    }

    bool readRows(BoxScaler& box, unsigned char* row)
    {
        if (setjmp(jump))
            return false;
        JSAMPROW rows[1] = {row};
        while (info.output_scanline < info.output_height) {
            const int y = static_cast<int>(info.output_scanline);
            if (jpeg_read_scanlines(&info, rows, 1) != 1)
                return false;
            box.addRow(y, row, 0, 1, static_cast<int>(info.output_width));
        }
        return jpeg_finish_decompress(&info);
    }
};

Thumbnail decodeJpeg(const std::string& bytes, int maxWidth)
{
    Thumbnail t;
    JpegDecoder d;
    if (bytes.size() > 0xffffffffu || !d.readHeader(bytes))
        return t;
    const int w = static_cast<int>(d.info.image_width), h = static_cast<int>(d.info.image_height);
    if (!withinLimits(d.info.image_width, d.info.image_height)) {
        t.tooLarge = true;
        return t;
    }
    int outW = 0, outH = 0;
    thumbnailSize(w, h, maxWidth, outW, outH);
    int eighths = 1;
    while (eighths < 8 && (int64_t{w} * eighths + 7) / 8 < outW)
        ++eighths;
    if (!d.start(eighths) || d.info.output_components != 4) {
        t.tooLarge = d.tooLarge;
        return t;
    }
    const int scaledW = static_cast<int>(d.info.output_width), scaledH = static_cast<int>(d.info.output_height);
    BoxScaler box(scaledW, scaledH, std::min(outW, scaledW), outH);
    std::vector<unsigned char> row(static_cast<size_t>(scaledW) * 4);
    if (d.readRows(box, row.data()))
        t.img = box.finish();
    t.tooLarge = d.tooLarge;
    return t;
}

// libpng fails the same way, through png_error's jump to png_jmpbuf.
struct PngDecoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const std::string& bytes;
    size_t at = 0;

    explicit PngDecoder(const std::string& b) : bytes(b)
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
        if (png)
            info = png_create_info_struct(png);
        if (info)
            png_set_read_fn(png, this, [](png_structp p, png_bytep out, size_t n) {
                auto* d = static_cast<PngDecoder*>(png_get_io_ptr(p));
                if (n > d->bytes.size() - d->at)
                    png_error(p, "truncated");
                std::memcpy(out, d->bytes.data() + d->at, n);
                d->at += n;
            });
    }
    ~PngDecoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    // Reads the header and asks for 8-bit RGBA rows, the passes of an interlaced picture as they
    // come.
    bool readHeader()
    {
        if (!info || setjmp(png_jmpbuf(png)))
            return false;
        png_read_info(png, info);
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        return png_get_rowbytes(png, info) == size_t{png_get_image_width(png, info)} * 4;
    }

    bool readRows(BoxScaler& box, unsigned char* row)
    {
        if (setjmp(png_jmpbuf(png)))
            return false;
        const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
        for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
            const png_uint_32 cols = interlaced ? PNG_PASS_COLS(w, pass) : w;
            const png_uint_32 rows = interlaced ? PNG_PASS_ROWS(h, pass) : h;
            if (cols == 0 || rows == 0)
                continue;
            const int x0 = interlaced ? PNG_PASS_START_COL(pass) : 0;
            const int step = interlaced ? 1 << PNG_PASS_COL_SHIFT(pass) : 1;
            for (png_uint_32 r = 0; r < rows; ++r) {
                png_read_row(png, row, nullptr);
                const png_uint_32 y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
                box.addRow(static_cast<int>(y), row, x0, step, static_cast<int>(cols));
            }
        }
        return true;
    }
};

Thumbnail decodePng(const std::string& bytes, int maxWidth)
{
    Thumbnail t;
    PngDecoder d(bytes);
    if (!d.readHeader())
        return t;
    const png_uint_32 w = png_get_image_width(d.png, d.info), h = png_get_image_height(d.png, d.info);
    if (!withinLimits(w, h)) {
        t.tooLarge = true;
        return t;
    }
    int outW = 0, outH = 0;
    thumbnailSize(static_cast<int>(w), static_cast<int>(h), maxWidth, outW, outH);
    BoxScaler box(static_cast<int>(w), static_cast<int>(h), outW, outH);
    std::vector<unsigned char> row(size_t{w} * 4);
    if (d.readRows(box, row.data()))
        t.img = box.finish();
    return t;
}

Thumbnail decodeBmp(const std::string& bytes, int maxWidth)
{
    Thumbnail t;
    int w = 0, h = 0;
    if (!imageSize(bytes, w, h))
        return t;
    if (!withinLimits(static_cast<uint64_t>(w), static_cast<uint64_t>(h)) ||
        uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h) * 4 + bytes.size() > kMaxBmpDecodeBytes) {
        t.tooLarge = true;
        return t;
    }
    t.img = decodeImage(bytes);
    if (t.img.ok && !shrinkToWidth(t.img, maxWidth))
        t.img = Image();
    return t;
}

} // namespace

PictureKind pictureKind(const std::string& bytes)
{
    if (bytes.starts_with("\xff\xd8\xff"))
        return PictureKind::Jpeg;
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"))
        return PictureKind::Png;
    if (bytes.starts_with("BM"))
        return PictureKind::Bmp;
    return PictureKind::Other;
}

Thumbnail decodeThumbnail(const std::string& bytes, int maxWidth)
{
    if (maxWidth < 1)
        return {};
    switch (pictureKind(bytes)) {
    case PictureKind::Jpeg:
        return decodeJpeg(bytes, maxWidth);
    case PictureKind::Png:
        return decodePng(bytes, maxWidth);
    case PictureKind::Bmp:
        return decodeBmp(bytes, maxWidth);
    case PictureKind::Other:
        break;
    }
    return {};
}

} // namespace platform
