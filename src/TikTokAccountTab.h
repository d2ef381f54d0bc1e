// The "TikTok Account" tab: the owner of the account engine.
#pragma once
#include <string>

#include "TikTokAccount.h"

struct ImGuiIO;

class TikTokAccountTab {
public:
    explicit TikTokAccountTab(TikTokSite site = {});
    TikTokAccountTab(const TikTokAccountTab&) = delete;
    TikTokAccountTab& operator=(const TikTokAccountTab&) = delete;

    // One frame of the tab; `downloadRoot` is the TikTok output folder.
    void render(ImGuiIO& io, const std::string& downloadRoot);
    // The folder the tab shows and opens: the scanned account's, else the root itself.
    std::string outputDir(const std::string& downloadRoot) const;

    TikTokAccount& engine() { return account; }

private:
    TikTokAccount account;
    char user[256] = {};
    int limit = 0;
};
