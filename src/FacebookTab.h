// The "Facebook" tab: the owner of the Facebook engine and its previews.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "FacebookDownloader.h"
#include "Thumb.h"

struct ImGuiIO;

class FacebookTab {
public:
    explicit FacebookTab(FacebookSite site = {}, FbDownloadSettings settings = {});
    FacebookTab(const FacebookTab&) = delete;
    FacebookTab& operator=(const FacebookTab&) = delete;

    // The configured output folder; "" keeps the engine's.
    void loadConfig(const std::string& outDir);
    // Starts a sign-in; ignored while any Facebook job runs.
    void startLogin();
    bool loginBusy() const;
    bool hasLogin() const;
    std::string loginStatus() const;
    std::string outputDir() const;
    void render(ImGuiIO& io);

    FacebookDownloader& engine() { return downloader; }

private:
    FacebookDownloader downloader;
    ThumbLoader thumbs;
    char url[1024] = {};
    char outDirBuf[512] = {};
    std::vector<uint8_t> selected;      // one tick per listed item, in the engine's order
    uint32_t seenVersion = 0xFFFFFFFFu; // the list version the ticks were last reset for
    int32_t quality = 0;                // 0 HD, 1 SD
    int32_t mode = 0;                   // in FbMode order
};
