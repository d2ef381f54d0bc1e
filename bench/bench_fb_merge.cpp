// Wall time of one merged-mode Facebook download of a pair of about 200 MB served on loopback,
// against the same two downloads with the curl tool and one "ffmpeg -c copy" run by hand. Best of
// three runs each, taken in turns. Target: a ratio of at most 1.1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "FacebookDownloader.h"
#include "FacebookDownloaderProbe.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "platform/Paths.h"

namespace {

// The steady clock keeps the result right even if the system time is changed during a run. The
// callable runs on the calling thread, so work it hands to other threads counts only if it waits
// for them.
double secondsOf(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The handler holds a reference to `body`, not a copy, so the string must outlive the server. In
// main both strings are declared before the server and are therefore destroyed after it.
void serve(httplib::Server& s, const std::string& path, const std::string& body)
{
    s.Get(path, [&body](const httplib::Request&, httplib::Response& r) {
        r.set_content_provider(body.size(), "application/octet-stream",
                               [&body](size_t offset, size_t length, httplib::DataSink& sink) {
                                   // One call hands over at most 1 MiB, starting at the offset the
                                   // server asks for; the server calls again with a larger offset
                                   // until the whole body is sent.
                                   return sink.write(body.data() + offset, std::min<size_t>(length, 1 << 20));
                               });
    });
}

} // namespace

int main()
{
    TempDir tmp;
    PrivateUserDirs dirs(tmp.path());
    const std::string media = tmp / "media", out = tmp / "out", byHand = tmp / "byhand", prog = tmp / "prog";
    for (const std::string& dir : {media, out, byHand, prog})
        platform::makeDirs(dir, 0755);

    std::printf("making the pair...\n");
    // Both streams last 115 s, and the `&&` makes the audio only once the video has succeeded. The
    // quality setting of 1 keeps the video file large.
    shellOutput("/usr/bin/ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -t 115 -c:v mpeg4 "
                "-q:v 1 -movflags frag_keyframe+empty_moov '" +
                media +
                "/v.mp4' && /usr/bin/ffmpeg -loglevel error -y -f lavfi -i sine=duration=115 -c:a aac "
                "-b:a 256k '" +
                media + "/a.m4a'");
    // The pair is served from memory, so reading the source files from disk is in neither measured
    // time.
    const std::string video = readFile(media + "/v.mp4"), audio = readFile(media + "/a.m4a");
    if (video.empty() || audio.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the media\n");
        return 1;
    }
    std::printf("pair: %.1f MB video + %.1f MB audio\n", video.size() / 1e6, audio.size() / 1e6);

    TestServer server;
    serve(server.server(), "/v.mp4", video);
    serve(server.server(), "/a.m4a", audio);
    server.start();

    FacebookDownloader d({}, FbDownloadSettings{prog, 4096});
    // The item is put in place directly, so no page is fetched or parsed. It becomes index 0, the
    // one that download() is given below.
    FacebookDownloaderProbe(d).publish(
        {FbVideo{"1", server.url("/v.mp4"), server.url("/v.mp4"), server.url("/a.m4a"), false, false, "", false}});
    d.setOutputDir(out);

    double bestJob = 1e9, bestHand = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double job = secondsOf([&] {
            d.download({0}, true, FbMode::Merged);
            // download() returns while the job still runs, so the timed block polls until it ends;
            // the 1 ms sleep adds at most about that much to the result.
            while (d.busy())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        // busy() turning false does not tell success from failure; only this exact status counts
        // as a finished job.
        if (d.status() != "Done: 1/1 saved to " + out) {
            std::fprintf(stderr, "job failed: %s\n", d.status().c_str());
            return 1;
        }
        // The three commands run strictly in turn, so this time is the sum of two transfers and
        // one merge. `-y` lets later rounds overwrite the merged file.
        const double hand = secondsOf([&] {
            shellOutput("curl -s -o '" + byHand + "/v.mp4' " + server.url("/v.mp4") + " && curl -s -o '" + byHand +
                        "/a.m4a' " + server.url("/a.m4a") + " && /usr/bin/ffmpeg -y -hide_banner -loglevel error -i '" +
                        byHand + "/v.mp4' -i '" + byHand + "/a.m4a' -c copy '" + byHand + "/m.mp4'");
        });
        std::printf("round %d: job %.3f s, by hand %.3f s\n", round + 1, job, hand);
        // The minimum drops rounds slowed by other load on the machine. The 1e9 start value is
        // above any real time, so the first round always replaces it.
        bestJob = std::min(bestJob, job);
        bestHand = std::min(bestHand, hand);
    }
    std::printf("merged download: %.3f s, curl twice + ffmpeg: %.3f s, ratio %.3f (target <= 1.1)\n", bestJob, bestHand,
                bestJob / bestHand);
    return 0;
}
