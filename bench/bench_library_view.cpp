// Frame time of the "Media Player" tab's "All" view over 20,000 files, with no file chosen and
// with one chosen (its preview asked for once). Target: under 1 ms a frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "LibraryTree.h"
#include "LibraryView.h"
#include "UiHarness.h"

namespace {

double msPerFrame(UiHarness& ui, int frames)
{
    const auto t0 = std::chrono::steady_clock::now();
    ui.frames(frames);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / frames;
}

} // namespace

int main()
{
    const std::string root = makeLibraryTree(false);
    if (root.empty())
        return 1;
    UiHarness ui;
    MediaLibraryState state;
    std::string lastDownloadedFile;
    ui.setDrawInWindow([&] {
        RenderMediaLibraryTab(state, lastDownloadedFile, root, root + "-no-facebook");
        state.wasMediaPlayerTab = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    ui.frame(); // the scan
    const double first = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ui.frames(10);
    const double idle = msPerFrame(ui, 500);
    state.player.selectedIdx = 10000;
    ui.frames(10);
    const double chosen = msPerFrame(ui, 500);
    std::printf("%zu entries; first frame with the scan: %.1f ms\n", state.player.videos.size(), first);
    std::printf("frame time, nothing chosen: %.3f ms; one file chosen: %.3f ms (target < 1 ms)\n", idle, chosen);
    removeLibraryTree(root);
    return 0;
}
