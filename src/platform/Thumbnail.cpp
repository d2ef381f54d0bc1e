#include "platform/Thumbnail.h"

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Programs.h"

namespace platform {

constexpr size_t kMaxPictureBytes = 64u << 20;
constexpr size_t kMaxFrameBytes = 64u << 20;
constexpr int kFrameTimeoutMs = 5000;
// Up to 8K UHD frames, decoded on one thread: ffmpeg's own memory stays within a few hundred MB.
constexpr const char* kMaxFramePixels = "33177600";
// Real media containers and single pictures only: no playlist, list or image sequence that would
// lead ffmpeg to other files, and no protocol but the file itself.
constexpr const char* kFrameFormats = "mov,matroska,webp_pipe,png_pipe,jpeg_pipe,bmp_pipe";

// One frame as PNG on ffmpeg's output; `hung` when ffmpeg had to be stopped (or never ran). "file:"
// keeps a name such as "http:x" or "pipe:1" a file.
static std::string ffmpegFrame(const std::string& path, int maxWidth, bool atOneSecond, bool& hung)
{
    std::vector<std::string> argv = {kFfmpegProgram, "-nostdin", "-v", "error", "-filter_threads", "1"};
    if (atOneSecond)
        argv.insert(argv.end(), {"-ss", "1"});
    argv.insert(argv.end(),
                {"-protocol_whitelist", "file", "-format_whitelist", kFrameFormats, "-threads", "1", "-max_pixels",
                 kMaxFramePixels, "-i", "file:" + path, "-frames:v", "1", "-vf",
                 "scale='min(" + std::to_string(maxWidth) + ",iw)':-1", "-f", "image2pipe", "-c:v", "png", "-"});
    std::string png;
    const int code = runProgramForOutput(argv, kMaxFrameBytes, kFrameTimeoutMs, png);
    hung = code == -1;
    if (code != 0)
        png.clear();
    return png;
}

// The picture decoder's thumbnail when the file holds a JPEG, PNG or BMP. False when ffmpeg should
// try: another kind, or a picture the decoder cannot read. One refused for its size stays refused.
static bool pictureThumbnail(const std::string& path, int maxWidth, Image& img)
{
    std::string bytes;
    if (!readFileStart(path, 8, bytes) || pictureKind(bytes) == PictureKind::Other)
        return false;
    if (!readRegularFile(path, kMaxPictureBytes, bytes))
        return true;
    Thumbnail t = decodeThumbnail(bytes, maxWidth);
    img = std::move(t.img);
    return img.ok || t.tooLarge;
}

Image fileThumbnail(const std::string& path, int maxWidth)
{
    Image img;
    if (!isRegularFile(path) || maxWidth < 1)
        return img;
    if (shellThumbnail(path, maxWidth, img) && shrinkToWidth(img, maxWidth))
        return img;
    img = Image{};
    if (pictureThumbnail(path, maxWidth, img))
        return img;
    // A clip shorter than a second has no frame at 1 s. One that hung is not asked again: the
    // thumbnail waits for it.
    bool hung = false;
    std::string png = ffmpegFrame(path, maxWidth, true, hung);
    if (png.empty() && !hung)
        png = ffmpegFrame(path, maxWidth, false, hung);
    return decodeThumbnail(png, maxWidth).img;
}

} // namespace platform
