// The "Facebook" tab over long lists, drawn headless with textures in a real GL context (run it
// under an X server: `source scripts/xvfb.sh; start_xvfb; build/bench/bench_fb_list`).
// - Memory: a parsed page of 200 photo items, each a small 1024 x 1024 PNG at its own address,
//   scrolled through so that every preview is drawn, then a second such page, then a page of one
//   item: peak and final resident memory. Target: the previews add under 256 MB at their peak.
// - Frame time with 10,000 items, idle and with the mouse moving over the list, and with 20 items
//   whose ids are 1 MiB each. Target: under 2 ms a frame.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "FacebookTab.h"
#include "GlContext.h"
#include "TestImages.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "Theme.h"
#include "UiHarness.h"

namespace {

using namespace std::chrono_literals;

// VmRSS or VmHWM of this process, in MB.
double statusMb(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

// A page source listing `count` photos whose images are `base` + "/p/<first + i>.png", with ids
// of `idBytes` bytes.
std::string photoPage(const std::string& base, int first, int count, size_t idBytes = 0)
{
    std::string items;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(first + i);
        std::string id = n;
        if (id.size() < idBytes)
            id += std::string(idBytes - id.size(), '7');
        items += std::string(items.empty() ? "" : ",") + R"({"__typename":"Photo","image":{"uri":")" + base + "/p/" +
                 n + R"(.png"},"id":")" + id + "\"}";
    }
    return R"(<html><body><script type="application/json">{"set":[)" + items + "]}</script></body></html>";
}

ImGuiWindow* listWindow()
{
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find("FbVideoList") != std::string::npos && w->WasActive)
            return w;
    return nullptr;
}

class Bench {
public:
    Bench()
    {
        ui.setDrawInWindow([this] { tab.render(ui.io()); });
        SetupStyle();
        ui.frame();
    }

    bool parse(const std::string& html)
    {
        tab.engine().parseSource(html);
        const bool done = waitUntil([&] { return !tab.engine().busy(); }, 60);
        ui.frames(2);
        return done;
    }

    // Scrolls the list from top to bottom a few rows at a time, waiting at each place until the
    // previews in view have loaded.
    void scrollThrough()
    {
        const size_t n = tab.engine().videos().size();
        for (size_t row = 0; row < n; row += 3) {
            if (ImGuiWindow* w = listWindow())
                ImGui::SetScrollY(w, static_cast<float>(row) * 96.0f);
            waitUntil(
                [&] {
                    ui.frame();
                    return !ui.hasText("loading...");
                },
                10);
        }
    }

    double msPerFrame(int frames, bool movingMouse)
    {
        const ImGuiWindow* w = listWindow();
        const ImVec2 at = w ? ImVec2(w->Pos.x + 200, w->Pos.y + 60) : ImVec2(300, 300);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            if (movingMouse)
                ui.hover(ImVec2(at.x + static_cast<float>(i % 100), at.y + static_cast<float>(i % 50)));
            ui.frame();
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
    }

    TempDir tmp;
    PrivateUserDirs dirs{tmp.path()};
    FacebookTab tab;
    UiHarness ui;
};

void memory(Bench& b, const std::string& base)
{
    const double start = statusMb("VmRSS");
    for (int page = 0; page < 2; ++page) {
        if (!b.parse(photoPage(base, page * 200, 200)))
            return;
        b.scrollThrough();
        std::printf("page %d: %zu items; resident %.1f MB, peak %.1f MB, previews keep %.1f MB\n", page + 1,
                    b.tab.engine().videos().size(), statusMb("VmRSS"), statusMb("VmHWM"),
                    static_cast<double>(b.tab.previews().keptBytes()) / (1 << 20));
    }
    b.parse(photoPage(base, 1000, 1));
    b.scrollThrough();
    const double peakGrowth = statusMb("VmHWM") - start;
    std::printf("one-item page: resident %.1f MB (%.1f MB at the start), previews keep %.2f MB\n", statusMb("VmRSS"),
                start, static_cast<double>(b.tab.previews().keptBytes()) / (1 << 20));
    std::printf("peak growth %.1f MB (target < 256 MB): %s\n", peakGrowth, peakGrowth < 256 ? "met" : "MISSED");
}

void frameTimes(Bench& b, const std::string& base)
{
    const struct {
        const char* what;
        int items;
        size_t idBytes;
    } cases[] = {{"10,000 items", 10000, 0}, {"20 items with 1 MiB ids", 20, 1 << 20}};
    for (const auto& c : cases) {
        if (!b.parse(photoPage(base, 5000, c.items, c.idBytes)))
            return;
        b.ui.frames(60);
        const double idle = b.msPerFrame(500, false);
        const double moving = b.msPerFrame(500, true);
        std::printf("%s: %zu listed; %.3f ms a frame idle, %.3f ms with a moving mouse (target < 2 ms): %s\n", c.what,
                    b.tab.engine().videos().size(), idle, moving, idle < 2 && moving < 2 ? "met" : "MISSED");
    }
}

} // namespace

int main()
{
    if (!makeGlContextCurrent()) {
        std::fprintf(stderr, "no OpenGL 3.3 context on DISPLAY\n");
        return 1;
    }
    const std::string png = greyPng(1024, 1024);
    TestServer srv;
    srv.server().Get(R"(/p/(\d+)\.png)",
                     [&png](const httplib::Request&, httplib::Response& r) { r.set_content(png, "image/png"); });
    srv.start();
    std::printf("each preview: a %zu-byte PNG of 1024 x 1024\n", png.size());
    Bench b;
    memory(b, srv.url(""));
    frameTimes(b, srv.url(""));
    return 0;
}
