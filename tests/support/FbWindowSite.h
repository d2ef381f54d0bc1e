// What the "Facebook" tab's window tests (on this system and under wine) share: a page source with
// two DASH videos, a server of its media, and the tab's layout over the same items.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FacebookTab.h"
#include "ProgramLayout.h"
#include "TestServer.h"
#include "UiHarness.h"

// A page source with two DASH videos, 7001 and 7002 (video and audio apart), and the page's cover
// as preview, every address under `base`.
std::string fbPageSource(const std::string& base);

// The program's layout with its "Facebook" tab, over the same items as the program's.
class FacebookLayout {
public:
    FacebookLayout() { layout.openTab("Facebook"); }

    // Lists the same items as the program; previews that cannot load keep the same boxes.
    bool listPage();
    // The tab's content scrolled to its end, as far as the wheel goes.
    void scrollToEnd(ImVec2 over);

    ImVec2 centreOf(const std::string& label) const { return layout.centreOf(label); }
    std::optional<UiItem> item(const std::string& label) { return layout.ui().findItem(label); }

private:
    TempDir home; // the tab's engine keeps its folders here
    PrivateUserDirs dirs{home.path()};
    FacebookTab facebook;
    ProgramLayout layout{&facebook, nullptr};
};

// Serves the page's media (fbMedia()); the first video file of a download stops halfway until the
// gate opens.
class FbMediaServer {
public:
    FbMediaServer();
    ~FbMediaServer() { gateOpen = true; } // no handler may wait past the test

    std::string base() const { return server.url(""); }
    // How many times `path` was asked for.
    int asked(const std::string& path);

    std::atomic<bool> gateOpen{false};
    std::atomic<bool> held{false};    // a video file waits at the gate
    std::atomic<bool> dropped{false}; // its client went away while it waited

private:
    void note(const std::string& path);

    TestServer server;
    std::mutex mtx;
    std::vector<std::string> paths;
};

// Whether a pixel ("r,g,b") is the blue of the media's photo.
bool isBlue(const std::string& rgb);
