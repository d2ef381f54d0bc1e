#include "AppFrame.h"
#include "TikTokTab.h"

#include <algorithm>

#include <imgui.h>

#include "Downloader.h"
#include "FacebookTab.h"
#include "SettingsTab.h"
#include "SetupScreen.h"
#include "TikTokAccountTab.h"
#include "Ui.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

WindowPos CenteredWindowPos(int monitorX, int monitorY, int modeW, int modeH)
{
    return {monitorX + (modeW - kWindowW) / 2, monitorY + (modeH - kWindowH) / 2};
}

double EventWaitTimeout(bool iconified, double now, double lastActive, bool lastFrameShown)
{
    if (iconified)
        return 0.25;
    if (now - lastActive > 1.0)
        return 0.1;
    return lastFrameShown ? 0.0 : kRefreshWait;
}

bool UserActive(const ImGuiIO& io, bool anyItemActive, bool leftCtrlDown)
{
    return io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f || io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f ||
           io.InputQueueCharacters.Size > 0 || anyItemActive || io.MouseDown[0] || io.MouseDown[1] || leftCtrlDown;
}

// FNV-1a over raw bytes.
static void HashBytes(unsigned long long& h, const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ULL;
}

unsigned long long DrawDataSignature()
{
    unsigned long long h = 14695981039346656037ULL;
    const ImDrawData* d = ImGui::GetDrawData();
    if (!d || !d->Valid)
        return h;
    HashBytes(h, &d->DisplaySize, sizeof d->DisplaySize);
    HashBytes(h, &d->FramebufferScale, sizeof d->FramebufferScale);
    for (int i = 0; i < d->CmdListsCount; ++i) {
        const ImDrawList* list = d->CmdLists[i];
        HashBytes(h, list->VtxBuffer.Data, list->VtxBuffer.size_in_bytes());
        HashBytes(h, list->IdxBuffer.Data, list->IdxBuffer.size_in_bytes());
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            HashBytes(h, &cmd.ClipRect, sizeof cmd.ClipRect);
            HashBytes(h, &cmd.TextureId, sizeof cmd.TextureId);
            HashBytes(h, &cmd.VtxOffset, sizeof cmd.VtxOffset);
            HashBytes(h, &cmd.IdxOffset, sizeof cmd.IdxOffset);
            HashBytes(h, &cmd.ElemCount, sizeof cmd.ElemCount);
        }
    }
    return h;
}

void SetupStyle()
{
    ImGuiStyle& s = ImGui::GetStyle();
    s.WindowRounding = 8.0f;
    s.FrameRounding = 6.0f;
    s.GrabRounding = 6.0f;
    s.WindowPadding = ImVec2(20, 20);
    s.ItemSpacing = ImVec2(12, 12);
    ImVec4* c = s.Colors;
    c[ImGuiCol_WindowBg] = ImVec4(0.08f, 0.08f, 0.10f, 1.0f);
    c[ImGuiCol_Text] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    c[ImGuiCol_Button] = ImVec4(0.15f, 0.15f, 0.20f, 1.0f);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.25f, 0.25f, 0.35f, 1.0f);
    c[ImGuiCol_FrameBg] = ImVec4(0.12f, 0.12f, 0.15f, 1.0f);
    c[ImGuiCol_Tab] = ImVec4(0.12f, 0.12f, 0.15f, 1.0f);
    c[ImGuiCol_TabHovered] = ImVec4(0.25f, 0.25f, 0.35f, 1.0f);
    c[ImGuiCol_TabActive] = ImVec4(0.20f, 0.20f, 0.28f, 1.0f);
    c[ImGuiCol_Header] = ImVec4(0.15f, 0.15f, 0.20f, 1.0f);
    c[ImGuiCol_HeaderHovered] = ImVec4(0.22f, 0.22f, 0.30f, 1.0f);
    c[ImGuiCol_HeaderActive] = ImVec4(0.25f, 0.25f, 0.35f, 1.0f);
}

void RenderSplash(ImGuiIO& io, FrameState& state)
{
    state.loadingTimer += io.DeltaTime;
    ImGui::SetCursorPosY(io.DisplaySize.y * 0.35f);
    ImGui::SetWindowFontScale(2.2f);
    ImGui::SetCursorPosX((io.DisplaySize.x - ImGui::CalcTextSize(kAppName).x) * 0.5f);
    ImGui::TextUnformatted(kAppName);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Dummy(ImVec2(0, 15));
    CenteredDisabledText(io, "made by Tamsforth");
    CenteredDisabledText(io, kVersion);
    if (state.loadingTimer > 0.5f)
        state.showLoading = false;
}

// The longest start of `text`, whole characters only, that fits in `width` with "..." after it;
// `text` itself when it fits whole.
static std::string FitToWidth(const std::string& text, float width)
{
    if (ImGui::CalcTextSize(text.c_str()).x <= width)
        return text;
    const float room = width - ImGui::CalcTextSize("...").x;
    const auto fits = [&](size_t bytes) { return ImGui::CalcTextSize(Utf8Prefix(text, bytes).c_str()).x <= room; };
    size_t lo = 0, hi = text.size(); // the whole text does not fit; a start of `lo` bytes does
    while (hi - lo > 1) {
        const size_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return Utf8Prefix(text, lo) + "...";
}

void RenderHeader(ImGuiIO& io, const std::string& updateStatus, bool updating)
{
    ImGui::SetWindowFontScale(1.1f);
    ImGui::TextUnformatted(kAppName);
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float titleEnd = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;

    // The author link keeps to the right margin and the status to the middle, but neither is ever
    // drawn over the title: a status that does not fit between them is cut.
    const char* author = "by Tamsforth";
    const float authorW = ImGui::CalcTextSize(author).x;
    const float authorX = std::max(io.DisplaySize.x - authorW - ImGui::GetStyle().WindowPadding.x, titleEnd + 2 * gap);
    const std::string shown = FitToWidth(updateStatus, authorX - titleEnd - 2 * gap);
    const float shownW = ImGui::CalcTextSize(shown.c_str()).x;
    ImGui::SameLine();
    ImGui::SetCursorPosX(
        std::max(std::min((io.DisplaySize.x - shownW) * 0.5f, authorX - gap - shownW), titleEnd + gap));
    if (updating)
        ImGui::TextColored(ImVec4(1, 1, 0, 1), "%s", shown.c_str());
    else
        ImGui::TextDisabled("%s", shown.c_str());
    if (shown != updateStatus && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", updateStatus.c_str());

    ImGui::SameLine();
    ImGui::SetCursorPosX(authorX);
    ImGui::TextDisabled("%s", author);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", kAuthorUrl);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            platform::openWithDefaultApp(kAuthorUrl);
    }
    ImGui::SetWindowFontScale(1.0f);
}

// One sub-tab of the library that shows `folders`.
static void folderTab(const char* label, const LibraryFolders& folders, bool showTags, FrameState& state,
                      bool justEntered)
{
    if (!ImGui::BeginTabItem(label))
        return;
    ImGui::Dummy(ImVec2(0, 4));
    RenderMediaPlayerTab(folders, showTags, state.lastDownloadedFile, justEntered, state.player);
    ImGui::EndTabItem();
}

void RenderMediaLibraryTab(FrameState& state, const std::string& tiktokDir, const std::string& fbDir)
{
    const bool justEntered = !state.wasMediaPlayerTab;
    // Whichever view is shown, finished thumbnails become textures and their pixels go.
    state.player.thumbs.upload();
    if (!ImGui::BeginTabBar("LibraryTabs"))
        return;
    folderTab("All", {{"TikTok", tiktokDir, false, 0}, {"Account", tiktokDir, true, 1}, {"Facebook", fbDir, false, 0}},
              true, state, justEntered);
    folderTab("TikTok", {{"TikTok", tiktokDir, false, 0}}, false, state, justEntered);
    if (ImGui::BeginTabItem("TikTok Account")) {
        ImGui::Dummy(ImVec2(0, 4));
        // "< Accounts" shows the list in its own frame: the account's view must not be drawn over
        // the whole TikTok folder once the account is gone.
        if (!state.openAccount.empty() && ImGui::Button("< Accounts"))
            state.openAccount.clear();
        if (state.openAccount.empty()) {
            state.openAccount = RenderAccountList(tiktokDir, justEntered, state.accounts);
        } else {
            ImGui::SameLine();
            ImGui::Text("@%s", state.openAccount.c_str());
            RenderMediaPlayerTab({{"Account", platform::joinPath(tiktokDir, state.openAccount), true, 0}}, false,
                                 state.lastDownloadedFile, justEntered, state.player);
        }
        ImGui::EndTabItem();
    }
    folderTab("Facebook", {{"Facebook", fbDir, false, 0}}, false, state, justEntered);
    ImGui::EndTabBar();
}

void RenderMainView(ImGuiIO& io, FrameState& state, Downloader& downloader, ThumbLoader& tiktokThumbs)
{
    if (state.facebook)
        state.fbDownloadDir = state.facebook->outputDir();
    RenderHeader(io, downloader.getUpdateStatus(), downloader.isUpdating());
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 8));

    const float contentHeight =
        std::max(io.DisplaySize.y - ImGui::GetCursorPosY() - ImGui::GetStyle().WindowPadding.y, 100.0f);
    ImGui::BeginChild("MainContent", ImVec2(0, contentHeight), false, 0);
    if (ImGui::BeginTabBar("MainTabs")) {
        if (ImGui::BeginTabItem("TikTok")) {
            ImGui::Dummy(ImVec2(0, 8));
            RenderDownloaderTab(io, downloader, state.url, state.filename, state.lastDownloadedFile, tiktokThumbs);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("TikTok Account")) {
            ImGui::Dummy(ImVec2(0, 8));
            if (state.tiktokAccount)
                state.tiktokAccount->render(io, downloader.getDownloadDir());
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Facebook")) {
            ImGui::Dummy(ImVec2(0, 8));
            if (state.facebook)
                state.facebook->render(io);
            ImGui::EndTabItem();
        }
        const bool mediaOpen = ImGui::BeginTabItem("Media Player");
        if (mediaOpen) {
            RenderMediaLibraryTab(state, downloader.getDownloadDir(), state.fbDownloadDir);
            ImGui::EndTabItem();
        }
        state.wasMediaPlayerTab = mediaOpen;
        if (ImGui::BeginTabItem("Settings")) {
            ImGui::Dummy(ImVec2(0, 8));
            state.exitRequested = false;
            if (state.facebook)
                RenderSettingsTab(io, downloader, state.downloadDirBuf, sizeof state.downloadDirBuf, *state.facebook,
                                  state.exitRequested);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::EndChild();
}

void RenderRoot(ImGuiIO& io, FrameState& state, Downloader& downloader, ThumbLoader& tiktokThumbs)
{
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse;
    ImGui::Begin("Root", nullptr, flags);
    if (state.showLoading)
        RenderSplash(io, state);
    else if (!state.setupDone && state.facebook)
        RenderSetupScreen(io, *state.facebook, state.setupDone);
    else
        RenderMainView(io, state, downloader, tiktokThumbs);
    ImGui::End();
}
