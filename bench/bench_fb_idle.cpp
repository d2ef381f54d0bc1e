// CPU the real program uses with 10,000 Facebook items listed, under the X server on DISPLAY (run
// it under one: `source scripts/xvfb.sh; start_xvfb; build/bench/bench_fb_idle`): a page source of
// 10,000 photos is loaded through "Load Source File...", then ten seconds each with the window
// idle and with the mouse moving over the list. Target: idle under 2% of one core.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "FacebookTab.h"
#include "ProgramLayout.h"
#include "ProgramWindow.h"
#include "TestImages.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "platform/Paths.h"

namespace {

using namespace std::chrono_literals;

constexpr int kItems = 10000;

std::string photoPage(const std::string& base)
{
    std::string items;
    for (int i = 0; i < kItems; ++i)
        items += std::string(items.empty() ? "" : ",") + R"({"__typename":"Photo","image":{"uri":")" + base + "/p/" +
                 std::to_string(i) + R"(.png"},"id":")" + std::to_string(i) + "\"}";
    return R"(<html><body><script type="application/json">{"set":[)" + items + "]}</script></body></html>";
}

// User and system CPU time of the process, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2)); // past the name, which may hold blanks
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void report(const char* what, double cpu, double seconds, double target)
{
    const double pct = cpu / seconds * 100;
    if (target > 0)
        std::printf("%s: %.2f%% of one core; target < %.0f%%: %s\n", what, pct, target,
                    pct < target ? "met" : "MISSED");
    else
        std::printf("%s: %.2f%% of one core\n", what, pct);
}

} // namespace

int main()
{
    TempDir tmp;
    const std::string png = greyPng(1024, 1024);
    std::atomic<int> asked{0};
    TestServer srv;
    srv.server().Get(R"(/p/(\d+)\.png)", [&](const httplib::Request&, httplib::Response& r) {
        ++asked;
        r.set_content(png, "image/png");
    });
    srv.start();
    const std::string source = tmp / "page.txt";
    if (!writeFile(source, photoPage(srv.url(""))) || !platform::makeDirs(tmp / "bin", 0755) ||
        !writeFile(tmp / "bin/zenity", "#!/bin/sh\nprintf '%s\\n' '" + source + "'\n", 0755) ||
        !platform::makeDirs(tmp / "home/.local/share/Vexaro", 0700) ||
        !writeFile(tmp / "home/.local/share/Vexaro/config.txt", "setupDone=1\n"))
        return 1;

    // Where the program draws its widgets, from its layout drawn headless.
    TempDir layoutHome;
    PrivateUserDirs dirs{layoutHome.path()};
    FacebookTab facebook;
    ProgramLayout layout{&facebook, nullptr};
    layout.openTab("Facebook");
    const ImVec2 tab = layout.centreOf("Facebook");
    const ImVec2 load = layout.centreOf("Load Source File...");

    ProgramWindow program(VEXARO_BINARY, tmp.path(), {"PATH=" + tmp / "bin" + ":/usr/bin:/bin"});
    const std::string window = program.waitForWindow();
    if (window.empty()) {
        std::fprintf(stderr, "no window named Vexaro appeared\n");
        return 1;
    }
    const bool listed = program.actUntil(
        [&] {
            program.click(tab.x, tab.y);
            program.click(load.x, load.y);
        },
        [&] { return asked > 0; });
    if (!listed) {
        std::fprintf(stderr, "the list was never shown\n");
        return 1;
    }
    std::this_thread::sleep_for(5s); // the visible previews load and the frame loop settles
    std::printf("%d items listed, %d previews fetched\n", kItems, asked.load());

    double t0 = cpuSeconds(program.pid());
    std::this_thread::sleep_for(10s);
    report("idle", cpuSeconds(program.pid()) - t0, 10, 2);

    // The pointer wanders over the list for ten seconds.
    const ImVec2 over(load.x, load.y + 150);
    t0 = cpuSeconds(program.pid());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() - start < 10s; ++i) {
        const std::string move = "xdotool mousemove --window " + window + " " + std::to_string(int(over.x) + i % 80) +
                                 " " + std::to_string(int(over.y) + i % 40);
        if (std::system(move.c_str()) != 0)
            break;
        std::this_thread::sleep_for(50ms);
    }
    report("moving mouse", cpuSeconds(program.pid()) - t0,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0);
    std::printf("previews fetched in all: %d of %d\n", asked.load(), kItems);
    return 0;
}
