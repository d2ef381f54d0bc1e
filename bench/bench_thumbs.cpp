// Peak memory of the preview loader with eight hostile or large pictures requested at once, each
// scenario in a fresh process: pictures whose header states 16384 x 16384 (refused before
// decoding), the largest accepted ones, and ordinary ones scaled down. Target: the refused case
// stays under 150 MB of peak resident memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "TestImages.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "Thumb.h"

namespace {

double peakMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

void run(const char* what, uint32_t w, uint32_t h)
{
    TempDir tmp;
    ScopedEnv dataEnv("XDG_DATA_HOME", tmp.path());
    const std::string png = greyPng(w, h);
    TestServer srv;
    srv.server().Get(R"(/(\d+)\.png)",
                     [&png](const httplib::Request&, httplib::Response& r) { r.set_content(png, "image/png"); });
    srv.start();
    const double before = peakMb();
    const auto t0 = std::chrono::steady_clock::now();
    ThumbLoader loader;
    for (int i = 0; i < 8; ++i)
        loader.request(srv.url("/" + std::to_string(i) + ".png"), "");
    int decoded = 0;
    for (int i = 0; i < 8; ++i) {
        const std::string url = srv.url("/" + std::to_string(i) + ".png");
        while (loader.state(url) == ThumbLoader::Entry::State::Loading)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        decoded += loader.state(url) == ThumbLoader::Entry::State::Decoded;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-44s PNG %7zu bytes  decoded %d/8  %6.2f s  peak RSS %7.1f MB (%.1f MB before)\n", what, png.size(),
                decoded, secs, peakMb(), before);
}

} // namespace

int main()
{
    struct Scenario {
        const char* what;
        uint32_t w, h;
    };
    const Scenario scenarios[] = {
        {"8 x 16384 x 16384 grey (refused by header)", 16384, 16384},
        {"8 x 8192 x 7812 grey (largest accepted)", 8192, 7812},
        {"8 x 2000 x 1000 grey (scaled to 1024)", 2000, 1000},
    };
    for (const Scenario& s : scenarios) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            run(s.what, s.w, s.h);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return 0;
}
