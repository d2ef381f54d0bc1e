#include "TikTokAccountTab.h"

#include <algorithm>

#include <imgui.h>

#include "Ui.h"
#include "platform/Shell.h"

TikTokAccountTab::TikTokAccountTab(TikTokSite site) : account(std::move(site)) {}

std::string TikTokAccountTab::outputDir(const std::string& downloadRoot) const
{
    const std::string name = account.username();
    return name.empty() ? downloadRoot : TikTokAccount::userDir(downloadRoot, name);
}

void TikTokAccountTab::refreshCounts()
{
    const uint32_t version = account.postsVersion();
    if (version == seenPosts)
        return;
    seenPosts = version;
    const std::vector<TtPost> posts = account.posts();
    postCount = static_cast<int>(posts.size());
    photoCount = static_cast<int>(std::count_if(posts.begin(), posts.end(), [](const TtPost& p) { return p.photo; }));
}

void TikTokAccountTab::render(ImGuiIO&, const std::string& downloadRoot)
{
    const bool busy = account.busy();
    refreshCounts();
    const int n = postCount;
    const int photos = photoCount;

    ImGui::TextUnformatted("TikTok account (@name, name or profile URL):");
    ImGui::PushItemWidth(ImGui::GetContentRegionAvail().x * 0.72f);
    const bool entered = ImGui::InputText("##ttuser", user, sizeof user, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::PopItemWidth();
    ImGui::SameLine();
    ImGui::BeginDisabled(busy || user[0] == '\0');
    if (ImGui::Button("Scan Profile", ImVec2(-1, 0)) || (entered && !busy && user[0] != '\0'))
        account.scan(user);
    ImGui::EndDisabled();
    ImGui::Separator();

    if (n == 0) {
        ImGui::TextDisabled("%s", "No account scanned yet.");
    } else {
        const std::string summary = "@" + account.username() + ": " + std::to_string(n) + " posts (" +
                                    std::to_string(n - photos) + " video, " + std::to_string(photos) + " photo)";
        ImGui::TextUnformatted(summary.c_str());
        ImGui::SetNextItemWidth(140);
        ImGui::InputInt("Limit (0 = all, newest first)", &limit, 1, 100, 0);
        limit = std::max(limit, 0);
        const std::string savesTo = "Saves to: " + outputDir(downloadRoot);
        ImGui::TextUnformatted(savesTo.c_str());
    }
    ImGui::Dummy(ImVec2(0, 6));

    if (busy) {
        if (RenderProgressAndCancel(account.progress()))
            account.cancel();
    } else {
        const std::string label = limit > 0 ? "Download " + std::to_string(std::min(limit, n)) + " Posts###ttdownload"
                                            : "Download All " + std::to_string(n) + " Posts###ttdownload";
        ImGui::BeginDisabled(n == 0);
        if (ImGui::Button(label.c_str(), ImVec2(ImGui::GetContentRegionAvail().x * 0.7f, 50)))
            account.download(downloadRoot, limit);
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button("Open Folder", ImVec2(-1, 50)))
            platform::openWithDefaultApp(outputDir(downloadRoot));
    }

    const std::string status = account.status();
    ImGui::TextDisabled("%s", status.c_str());
    RenderLogPanel("AccLogRegion", logCopy.refresh(account.logsVersion(), [this] { return account.logs(); }));
}
