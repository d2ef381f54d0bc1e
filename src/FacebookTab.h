// The "Facebook" tab: the owner of the Facebook engine and its previews.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "FacebookDownloader.h"
#include "Thumb.h"
#include "Ui.h"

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
    void render(ImGuiIO& io); // `io` is not read

    FacebookDownloader& engine() { return downloader; } // for tests, which drive the engine directly
    const ThumbLoader& previews() const { return thumbs; }

private:
    // Takes the engine's list again when it published a new one: then the ticks start anew and
    // the previews of the old list are let go.
    void refreshList();
    void renderList();
    void renderItem(const FbVideo& v, size_t i);
    // The engine owns the folder; the field shows it whenever it is set other than by typing.
    void showOutputDir();
    std::vector<int> tickedIndices() const; // ascending

    FacebookDownloader downloader;
    ThumbLoader thumbs;
    char url[1024] = {};
    char outDirBuf[512] = {};
    std::vector<FbVideo> videos;        // the engine's list as of `seenVersion`
    std::string title;                  // the page title as shown, with that list
    std::vector<uint8_t> selected;      // one tick per listed item, in the engine's order
    uint32_t seenVersion = 0xFFFFFFFFu; // the list version the ticks were last reset for
    LogCopy logCopy;
    int32_t quality = 0; // 0 HD, 1 SD
    int32_t mode = 0;    // in FbMode order
};
