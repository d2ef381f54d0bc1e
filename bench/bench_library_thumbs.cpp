// Time and peak memory of one media library thumbnail of a hostile or large file, each in a fresh
// process: pictures whose header states more than 8192 a side or 64,000,000 pixels (refused before
// decoding), the largest accepted pictures (scaled as they decode), and 8K files that go to ffmpeg,
// whose own peak is shown apart. The window only queues the work: the thumbnail is made on a
// worker. Target: every case under 300 MB, in the program and in ffmpeg.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "TestImages.h"
#include "TestUtil.h"
#include "platform/Process.h"
#include "platform/Thumbnail.h"

namespace {

double peakMb(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss / 1024.0;
}

void measure(const char* what, const std::string& file)
{
    const double before = peakMb(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    const platform::Image img = platform::fileThumbnail(file, 512);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-44s %-8s %4dx%-4d %6.2f s  peak RSS %6.1f MB (%.1f before)  ffmpeg %6.1f MB\n", what,
                img.ok ? "made" : "refused", img.w, img.h, secs, peakMb(RUSAGE_SELF), before, peakMb(RUSAGE_CHILDREN));
}

bool ffmpeg(const std::string& args)
{
    return platform::runProgram({"/bin/sh", "-c", "ffmpeg -nostdin -v error -y " + args}) == 0;
}

// A small JPEG whose frame header states `side` x `side`.
std::string jpegStating(const TempDir& t, int side)
{
    const std::string small = t / "small.jpg";
    if (!ffmpeg("-f lavfi -i color=red:s=16x16 -frames:v 1 '" + small + "'"))
        return "";
    std::string bytes = readFile(small);
    const size_t sof = bytes.find("\xff\xc0");
    if (sof == std::string::npos)
        return "";
    const char size[] = {char(side >> 8), char(side & 0xff), char(side >> 8), char(side & 0xff)};
    bytes.replace(sof + 5, 4, size, 4);
    return bytes;
}

} // namespace

int main()
{
    TempDir t;
    const std::string big = "color=red:s=8192x7812";
    const std::string eightK = "testsrc=s=7680x4320";
    writeFile(t / "huge.png", greyPng(16384, 16384));
    writeFile(t / "huge.jpg", jpegStating(t, 16000));
    const bool made =
        ffmpeg("-f lavfi -i " + big + ",format=rgba -frames:v 1 '" + t / "largest.png" + "'") &&
        ffmpeg("-f lavfi -i " + big + " -frames:v 1 -q:v 2 '" + t / "largest.jpg" + "'") &&
        platform::runProgram({"/bin/sh", "-c",
                              "/usr/bin/convert -size 8192x7812 xc:red -sampling-factor 4:2:0 -interlace JPEG jpg:'" +
                                  t / "progressive.jpg" + "'"}) == 0 &&
        ffmpeg("-f lavfi -i " + eightK + ",format=rgba -frames:v 1 -c:v libwebp -lossless 1 '" + t / "8k.webp" + "'") &&
        ffmpeg("-f lavfi -i " + eightK + ":d=2 -pix_fmt yuv420p -c:v libx264 -preset ultrafast '" + t / "8k.mp4" + "'");
    if (!made) {
        std::fprintf(stderr, "could not make the pictures and clips\n");
        return 1;
    }
    const struct {
        const char* what;
        const char* name;
    } cases[] = {
        {"16384 x 16384 grey PNG (refused by header)", "huge.png"},
        {"16000 x 16000 JPEG (refused by header)", "huge.jpg"},
        {"8192 x 7812 RGBA PNG (largest accepted)", "largest.png"},
        {"8192 x 7812 baseline JPEG", "largest.jpg"},
        {"8192 x 7812 progressive 4:2:0 JPEG", "progressive.jpg"},
        {"7680 x 4320 lossless WebP (ffmpeg)", "8k.webp"},
        {"7680 x 4320 H.264 clip (ffmpeg)", "8k.mp4"},
    };
    for (const auto& c : cases) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            measure(c.what, t / c.name);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return 0;
}
