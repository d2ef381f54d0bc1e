// The "TikTok Account" tab: the owner of the account engine.
#pragma once
#include <cstdint>
#include <string>

#include "TikTokAccount.h"
#include "Ui.h"

struct ImGuiIO;

class TikTokAccountTab {
public:
    explicit TikTokAccountTab(TikTokSite site = {});
    TikTokAccountTab(const TikTokAccountTab&) = delete;
    TikTokAccountTab& operator=(const TikTokAccountTab&) = delete;

    // One frame of the tab; `downloadRoot` is the TikTok output folder. `io` is not read.
    void render(ImGuiIO& io, const std::string& downloadRoot);
    // The folder the tab shows and opens: the scanned account's, else the root itself.
    std::string outputDir(const std::string& downloadRoot) const;

    TikTokAccount& engine() { return account; } // for tests, which watch the engine directly

private:
    TikTokAccount account;
    // Taken again when the engine publishes another scan.
    void refreshCounts();

    char user[256] = {};
    int limit = 0;
    uint32_t seenPosts = 0xFFFFFFFFu; // the posts version the counts below are of
    int postCount = 0;
    int photoCount = 0;
    LogCopy logCopy;
};
