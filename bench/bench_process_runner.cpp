// Time of the process runner's line splitting on 32 MB of child output: without any line feed
// (one line), and folded into 79-byte lines. Target: each within a second or two, time linear in the size.
#include <chrono>
#include <cstdio>
#include <string>

#include "Runner.h"

namespace {

constexpr unsigned long long kSize = 32ull << 20;

void measure(const char* name, const std::string& cmd)
{
    size_t lines = 0, bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int code = runner::runSilentWithOutput({"/bin/sh", "-c", cmd}, [&](const std::string& l) {
        ++lines;
        bytes += l.size();
    });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-22s %6.2f s  %7.1f MB/s  %zu line(s), %zu bytes, exit %d\n", name, s, kSize / 1e6 / s, lines, bytes,
                code);
}

} // namespace

int main()
{
    const std::string size = std::to_string(kSize);
    measure("32 MB without LF", "head -c " + size + " /dev/zero | tr '\\0' x");
    measure("32 MB in 79-byte lines", "head -c " + size + " /dev/zero | tr '\\0' x | fold -w 79");
    return 0;
}
