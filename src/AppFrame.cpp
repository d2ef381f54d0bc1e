#include "AppFrame.h"

#include <algorithm>

#include <imgui.h>

#include "Downloader.h"
#include "FacebookTab.h"
#include "SetupScreen.h"
#include "TikTokAccountTab.h"
#include "Ui.h"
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

void RenderSplash(ImGuiIO& io, ProgramState& state)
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

void RenderMainView(ImGuiIO& io, ProgramState& state, Downloader& downloader)
{
    RenderHeader(io, downloader.getUpdateStatus(), downloader.isUpdating());
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 8));

    const float contentHeight =
        std::max(io.DisplaySize.y - ImGui::GetCursorPosY() - ImGui::GetStyle().WindowPadding.y, 100.0f);
    ImGui::BeginChild("MainContent", ImVec2(0, contentHeight), false, 0);
    if (ImGui::BeginTabBar("MainTabs")) {
        if (ImGui::BeginTabItem("TikTok")) {
            ImGui::Dummy(ImVec2(0, 8));
            state.tiktok.render(downloader, state.lastDownloadedFile);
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
            // Without a "Facebook" tab there is no Facebook folder to list.
            RenderMediaLibraryTab(state.library, state.lastDownloadedFile, downloader.getDownloadDir(),
                                  state.facebook ? state.facebook->outputDir() : std::string());
            ImGui::EndTabItem();
        }
        state.library.wasMediaPlayerTab = mediaOpen;
        if (ImGui::BeginTabItem("Settings")) {
            ImGui::Dummy(ImVec2(0, 8));
            state.exitRequested = false;
            if (state.facebook)
                state.settings.render(downloader, *state.facebook, state.exitRequested);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::EndChild();
}

void RenderRoot(ImGuiIO& io, ProgramState& state, Downloader& downloader)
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
        RenderMainView(io, state, downloader);
    ImGui::End();
}
