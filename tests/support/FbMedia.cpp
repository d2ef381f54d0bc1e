/*
 * Generates small media samples from ffmpeg's synthetic sources, keeps their bytes in memory for
 * the whole process, and lists a file's stream kinds through ffprobe.
 */
#include "FbMedia.h"

#include "TestUtil.h"

const FbMedia& fbMedia()
{
    // The first call runs ffmpeg; later calls return the same object.
    static const FbMedia m = [] {
        TempDir t;
        const std::string ff = "/usr/bin/ffmpeg -loglevel error -y ";
        // These flags write an index without samples first, then a fragment at each key frame.
        const std::string video = " -c:v libx264 -pix_fmt yuv420p -movflags frag_keyframe+empty_moov ";
        shellOutput(ff + "-f lavfi -i testsrc2=size=96x64:rate=10 -t 1" + video + "'" + t / "hd.mp4" + "'");
        shellOutput(ff + "-f lavfi -i testsrc2=size=48x32:rate=10 -t 1" + video + "'" + t / "sd.mp4" + "'");
        shellOutput(ff + "-f lavfi -i sine=frequency=440:duration=1 -c:a aac '" + t / "a.m4a" + "'");
        shellOutput(ff +
                    "-f lavfi -i testsrc2=size=48x32:rate=10 -f lavfi -i sine=duration=1 -t 1 -c:v libx264 "
                    "-pix_fmt yuv420p -c:a aac -shortest '" +
                    t / "muxed.mp4" + "'");
        shellOutput(ff + "-f lavfi -i color=c=blue:s=16x16 -frames:v 1 '" + t / "p.png" + "'");
        // The bytes are copied into strings, so the samples do not depend on the temporary files.
        return FbMedia{readFile(t / "hd.mp4"), readFile(t / "sd.mp4"), readFile(t / "a.m4a"), readFile(t / "muxed.mp4"),
                       readFile(t / "p.png")};
    }();
    return m;
}

std::string streamKinds(const std::string& path)
{
    return shellOutput("/usr/bin/ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path + "'");
}
