#include "platform/Thumbnail.h"

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace platform {

constexpr size_t kMaxPictureBytes = 64u << 20;
constexpr size_t kMaxFrameBytes = 64u << 20;
constexpr int kFrameTimeoutMs = 5000;

static bool isPictureFile(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    const std::string ext = asciiLower(path.substr(dot));
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp";
}

// One frame as PNG on ffmpeg's output; `hung` when ffmpeg had to be stopped (or never ran). "file:"
// keeps a name such as "http:x" or "pipe:1" a file.
static std::string ffmpegFrame(const std::string& path, int maxWidth, bool atOneSecond, bool& hung)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
    if (atOneSecond)
        argv.insert(argv.end(), {"-ss", "1"});
    argv.insert(argv.end(),
                {"-i", "file:" + path, "-frames:v", "1", "-vf", "scale='min(" + std::to_string(maxWidth) + ",iw)':-1",
                 "-f", "image2pipe", "-c:v", "png", "-"});
    std::string png;
    const int code = runProgramForOutput(argv, kMaxFrameBytes, kFrameTimeoutMs, png);
    hung = code == -1;
    if (code != 0)
        png.clear();
    return png;
}

Image fileThumbnail(const std::string& path, int maxWidth)
{
    Image img;
    if (!isRegularFile(path) || maxWidth < 1)
        return img;
    if (isPictureFile(path)) {
        std::string bytes;
        if (readRegularFile(path, kMaxPictureBytes, bytes))
            img = decodeImage(bytes);
    } else {
        // A clip shorter than a second has no frame at 1 s. One that hung is not asked again: the
        // frame waits for it.
        bool hung = false;
        std::string png = ffmpegFrame(path, maxWidth, true, hung);
        if (png.empty() && !hung)
            png = ffmpegFrame(path, maxWidth, false, hung);
        img = decodeImage(png);
    }
    if (img.ok && !shrinkToWidth(img, maxWidth))
        img = Image();
    return img;
}

} // namespace platform
