#include "LibraryView.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "Texture.h"
#include "Ui.h"
#include "WorkerThread.h"
#include "platform/Paths.h"
#include "platform/Programs.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "platform/Thumbnail.h"

namespace {

void ScanAccounts(AccountListState& s, const std::string& root)
{
    s.accounts.clear();
    s.scannedRoot = root;
    if (!platform::isValidUtf8(root))
        return;
    for (std::string& name : platform::listSubfolders(root)) {
        const size_t items = ScanVideos({{"Account", platform::joinPath(root, name), true, 0}}).size();
        if (items > 0)
            s.accounts.push_back({std::move(name), items});
    }
    std::sort(s.accounts.begin(), s.accounts.end(),
              [](const AccountListState::Account& a, const AccountListState::Account& b) { return a.name < b.name; });
}

// Moves the cursor right so that an item `width` wide ends at the right edge of the region.
void AlignRight(float width)
{
    // With 300 left, a width of 100 moves the cursor by 200; a width of 400 leaves it in place.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - width));
}

// A full-width selectable row with a fixed id and `text` drawn over it as it is: file and folder
// names are outside text, and "##" in a label would change the id or hide the rest. Whether the
// row was clicked.
bool SelectableRow(const std::string& text, bool selected, bool& hovered)
{
    // The selectable takes the line's width, so SameLine(x) is needed to put the text back at the
    // row's start. The id is the same for all rows: callers must push their own around the call.
    const float x = ImGui::GetCursorPosX();
    const bool clicked = ImGui::Selectable("##row", selected);
    hovered = ImGui::IsItemHovered();
    ImGui::SameLine(x);
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    return clicked;
}

// The header line of a view: its count on the left, a refresh button at the right edge.
bool HeaderLine(const char* countFormat, size_t count, const char* refreshLabel)
{
    ImGui::Text(countFormat, static_cast<int>(count));
    ImGui::SameLine();
    AlignRight(100);
    return ImGui::Button(refreshLabel, ImVec2(100, 0));
}

} // namespace

std::string RenderAccountList(const std::string& root, bool forceRefresh, AccountListState& s)
{
    if (root != s.scannedRoot || forceRefresh)
        ScanAccounts(s, root);

    // Only marks the list as stale: this frame still draws the old rows, and a non-empty root
    // differs in the next.
    if (HeaderLine("%d account(s)", s.accounts.size(), "Refresh##acc"))
        s.scannedRoot.clear();

    std::string clicked;
    ImGui::BeginChild("AccountList", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 150.0f)), true, 0);
    if (s.accounts.empty()) {
        ImGui::TextDisabled("No downloaded accounts found in:");
        ImGui::TextDisabled("%s", root.c_str());
    }
    for (const AccountListState::Account& a : s.accounts) {
        ImGui::PushID(a.name.c_str());
        bool hovered = false;
        if (SelectableRow("@" + a.name, false, hovered))
            clicked = a.name;
        if (hovered)
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SameLine();
        const std::string count = std::to_string(a.items) + " item(s)";
        AlignRight(ImGui::CalcTextSize(count.c_str()).x);
        ImGui::TextDisabled("%s", count.c_str());
        ImGui::PopID();
    }
    ImGui::EndChild();
    return clicked;
}

namespace {

// One worker of a cache: makes the waiting thumbnails until none waits.
void MakeThumbnails(std::shared_ptr<ThumbCache::Work> work)
{
    std::unique_lock<std::mutex> lock(work->m);
    while (work->waiting) {
        const ThumbCache::Work::Job job = std::move(*work->waiting);
        work->waiting.reset();
        work->running = job.key;
        lock.unlock();
        ThumbCache::Work::Made made;
        made.key = job.key;
        made.ok = GetShellThumbnail(job.path, 512, made.rgba, made.w, made.h);
        lock.lock();
        if (!work->forgetRunning)
            work->made.push_back(std::move(made));
        work->running.clear();
        work->forgetRunning = false;
    }
    work->busy = false;
}

} // namespace

bool ThumbCache::request(const std::string& key, const std::string& path)
{
    if (tex.count(key))
        return false;
    {
        std::lock_guard<std::mutex> lock(work_->m);
        const bool onItsWay =
            work_->running == key || (work_->waiting && work_->waiting->key == key) ||
            std::any_of(work_->made.begin(), work_->made.end(), [&](const Work::Made& m) { return m.key == key; });
        if (onItsWay)
            return true;
        work_->waiting = Work::Job{key, path};
        if (work_->busy)
            return true;
        work_->busy = true;
    }
    std::string error; // no worker: the file shows no preview until the next rescan
    if (startDetached([work = work_] { MakeThumbnails(work); }, error))
        return true;
    std::lock_guard<std::mutex> lock(work_->m);
    work_->busy = false;
    work_->waiting.reset();
    tex[key] = 0;
    return false;
}

void ThumbCache::upload()
{
    std::vector<Work::Made> made;
    {
        std::lock_guard<std::mutex> lock(work_->m);
        made.swap(work_->made);
    }
    for (const Work::Made& m : made) {
        const unsigned int t = m.ok ? createRgbaTexture(m.rgba.data(), m.w, m.h) : 0;
        if (t != 0) {
            w[m.key] = m.w;
            h[m.key] = m.h;
        }
        tex[m.key] = t;
    }
}

bool ThumbCache::working() const
{
    std::lock_guard<std::mutex> lock(work_->m);
    return work_->busy || !work_->made.empty();
}

void ThumbCache::dropFailed()
{
    // erase returns the next valid iterator, so the loop steps forward itself only past entries it
    // keeps.
    for (auto it = tex.begin(); it != tex.end();) {
        if (it->second == 0) {
            w.erase(it->first);
            h.erase(it->first);
            it = tex.erase(it);
        } else {
            ++it;
        }
    }
}

void ThumbCache::drop(const std::string& key)
{
    {
        std::lock_guard<std::mutex> lock(work_->m);
        if (work_->waiting && work_->waiting->key == key)
            work_->waiting.reset();
        if (work_->running == key)
            work_->forgetRunning = true;
        std::erase_if(work_->made, [&](const Work::Made& m) { return m.key == key; });
    }
    const auto it = tex.find(key);
    if (it == tex.end())
        return;
    deleteTexture(it->second);
    // `key` may be the map's own copy: it goes last.
    w.erase(key);
    h.erase(key);
    tex.erase(it);
}

std::string ThumbKey(const VideoEntry& v)
{
    return v.path + "|" + std::to_string(v.modTime.time_since_epoch().count());
}

bool GetShellThumbnail(const std::string& path, int size, std::vector<unsigned char>& rgba, int& w, int& h)
{
    const platform::Image img = platform::fileThumbnail(path, size);
    if (!img.ok)
        return false;
    w = img.w;
    h = img.h;
    rgba.assign(img.rgba.get(), img.rgba.get() + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    // Opaque, as the shell's thumbnails are: a transparent picture never shows the panel through.
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = 255;
    return true;
}

float PreviewBoxHeight(float availableHeight, float lineHeightWithSpacing, float spacing)
{
    // Buttons 40 high, then four lines of details.
    return std::clamp(availableHeight - 40 - 4 * lineHeightWithSpacing - 3 * spacing, 90.0f, 340.0f);
}

// The smaller ratio keeps both sides inside the box and the shape unchanged: 512 by 288 in 400 by
// 300 takes 0.78125 and gives 400 by 225. The early return also avoids a division by zero.
PreviewSize FitThumbnail(PreviewSize box, int w, int h)
{
    if (w <= 0 || h <= 0)
        return box;
    const float scale = std::min(box.w / static_cast<float>(w), box.h / static_cast<float>(h));
    return {static_cast<float>(w) * scale, static_cast<float>(h) * scale};
}

namespace {

// The selection is an index into the old list, so it cannot survive a new one. Textures that
// loaded stay under their keys; failed ones get another try.
void Rescan(MediaPlayerState& s, const LibraryFolders& folders, const std::string& key)
{
    s.videos = ScanVideos(folders);
    s.scannedKey = key;
    s.selectedIdx = -1;
    s.thumbs.dropFailed();
}

// The row's text: a long name cut after whole characters, the tag before it in "All".
std::string RowLabel(const VideoEntry& v, bool showTags)
{
    // The length is in bytes: a 31-letter ASCII name becomes 27 letters and three dots, 30 in all.
    std::string label = v.name.size() > 30 ? Utf8Prefix(v.name, 27) + "..." : v.name;
    return showTags ? "[" + std::string(v.tag) + "] " + label : label;
}

void RenderVideoList(MediaPlayerState& s, const LibraryFolders& folders, bool showTags)
{
    if (s.videos.empty()) {
        ImGui::TextDisabled("No videos or images found.");
        for (const LibraryFolder& f : folders)
            ImGui::TextDisabled("%s", f.dir.c_str());
        return;
    }
    // Only the rows in view are drawn: a library of tens of thousands stays a light frame.
    ImGuiListClipper clipper;
    // No row height is given, so the clipper measures the first row and takes the others to be as
    // high.
    clipper.Begin(static_cast<int>(s.videos.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const VideoEntry& v = s.videos[static_cast<size_t>(i)];
            ImGui::PushID(i);
            bool hovered = false;
            if (SelectableRow(RowLabel(v, showTags), i == s.selectedIdx, hovered))
                s.selectedIdx = i;
            if (hovered)
                ImGui::SetTooltip("%s\n%s", v.name.c_str(), v.size.c_str());
            ImGui::SameLine();
            AlignRight(ImGui::CalcTextSize(v.size.c_str()).x);
            ImGui::TextDisabled("%s", v.size.c_str());
            ImGui::PopID();
        }
    }
}

// The thumbnail centred in its box, or the grey box, blank while the thumbnail is on its way; the
// box's place is taken in the layout.
void RenderPreview(const ThumbCache& thumbs, const std::string& key, ImVec2 box, bool loading)
{
    const auto tex = thumbs.tex.find(key);
    const unsigned int texture = tex == thumbs.tex.end() ? 0 : tex->second;
    PreviewSize fit{box.x, box.y};
    if (texture != 0)
        fit = FitThumbnail(fit, thumbs.w.at(key), thumbs.h.at(key));
    const ImVec2 drawn(fit.w, fit.h);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 at(top.x + (box.x - drawn.x) * 0.5f, top.y + (box.y - drawn.y) * 0.5f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (texture != 0) {
        draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture)), at,
                       ImVec2(at.x + drawn.x, at.y + drawn.y));
    } else {
        draw->AddRectFilled(top, ImVec2(top.x + box.x, top.y + box.y), IM_COL32(20, 20, 28, 255), 6.0f);
        if (!loading) {
            const char* text = "[ No preview available ]";
            const ImVec2 size = ImGui::CalcTextSize(text);
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(120, 120, 130, 255));
            ImGui::RenderText(ImVec2(top.x + (box.x - size.x) * 0.5f, top.y + (box.y - size.y) * 0.5f), text);
            ImGui::PopStyleColor();
        }
    }
    ImGui::Dummy(box);
}

void RenderPlayerPanel(MediaPlayerState& s, const LibraryFolders& folders, const std::string& folderKey,
                       std::string& lastDownloadedFile)
{
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (s.selectedIdx < 0 || s.selectedIdx >= static_cast<int>(s.videos.size())) {
        const char* text = "Select an item from the list";
        ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (avail.x - ImGui::CalcTextSize(text).x) * 0.5f,
                                   ImGui::GetCursorPosY() + avail.y * 0.4f));
        ImGui::TextDisabled("%s", text);
        return;
    }
    const VideoEntry v = s.videos[static_cast<size_t>(s.selectedIdx)];
    const std::string key = ThumbKey(v);
    const bool loading = s.thumbs.request(key, v.path);

    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const ImVec2 box(avail.x, PreviewBoxHeight(avail.y, ImGui::GetTextLineHeightWithSpacing(), spacing));
    RenderPreview(s.thumbs, key, box, loading);

    const float rowW = ImGui::GetContentRegionAvail().x - 2 * spacing;
    if (ImGui::Button("Open##open", ImVec2(0.22f * rowW, 40))) {
        platform::openWithDefaultApp(v.path);
        lastDownloadedFile = v.path;
    }
    ImGui::SameLine();
    if (ImGui::Button(platform::kShowInFolderLabel, ImVec2(0.46f * rowW, 40)))
        platform::showInFolder(v.path);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.5f, 0.15f, 0.15f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.7f, 0.2f, 0.2f, 1.0f));
    if (ImGui::Button("Delete##del", ImVec2(0.32f * rowW, 40)))
        ImGui::OpenPopup("Confirm Delete");
    ImGui::PopStyleColor(2);

    ImGui::TextWrapped("%s", v.name.c_str());
    ImGui::TextDisabled("Size: %s", v.size.c_str());
    ImGui::TextDisabled("Path: %s", v.path.c_str());

    if (ImGui::BeginPopupModal("Confirm Delete", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Permanently delete:");
        ImGui::Spacing();
        ImGui::TextColored(ImVec4(1.0f, 0.6f, 0.3f, 1.0f), "%s", v.name.c_str());
        ImGui::Spacing();
        if (ImGui::Button("Yes, Delete", ImVec2(120, 0))) {
            s.thumbs.drop(key);
            // For good, and silent: a file that stays is listed again by the rescan.
            platform::removeFile(v.path);
            Rescan(s, folders, folderKey);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(120, 0)))
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

} // namespace

void RenderMediaPlayerTab(const LibraryFolders& folders, bool showTags, std::string& lastDownloadedFile,
                          bool forceRefresh, MediaPlayerState& s)
{
    // The directories in order, each closed by a bar: "a" and "b" give "a|b|".
    std::string key;
    for (const LibraryFolder& f : folders)
        key += f.dir + "|";
    if (key != s.scannedKey || forceRefresh)
        Rescan(s, folders, key);

    // Rescans at once, so the list below is already new while the count just drawn is the old one.
    if (HeaderLine("%d item(s)", s.videos.size(), "Refresh##lib"))
        Rescan(s, folders, key);

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float panelHeight = std::max(avail.y, 150.0f);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float listWidth = 0.45f * (avail.x - spacing);

    ImGui::BeginChild("VideoList", ImVec2(listWidth, panelHeight), true, 0);
    RenderVideoList(s, folders, showTags);
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::BeginChild("PlayerPanel", ImVec2(0, panelHeight), true, 0);
    // Drawn after the list, so a row clicked in this frame already shows here.
    RenderPlayerPanel(s, folders, key, lastDownloadedFile);
    ImGui::EndChild();
}

// One sub-tab of the library that shows `folders`.
static void folderTab(const char* label, const LibraryFolders& folders, bool showTags, MediaLibraryState& state,
                      std::string& lastDownloadedFile, bool justEntered)
{
    if (!ImGui::BeginTabItem(label))
        return;
    ImGui::Dummy(ImVec2(0, 4));
    RenderMediaPlayerTab(folders, showTags, lastDownloadedFile, justEntered, state.player);
    ImGui::EndTabItem();
}

void RenderMediaLibraryTab(MediaLibraryState& state, std::string& lastDownloadedFile, const std::string& tiktokDir,
                           const std::string& fbDir)
{
    const bool justEntered = !state.wasMediaPlayerTab;
    // Whichever view is shown, finished thumbnails become textures and their pixels go.
    state.player.thumbs.upload();
    if (!ImGui::BeginTabBar("LibraryTabs"))
        return;
    folderTab("All", {{"TikTok", tiktokDir, false, 0}, {"Account", tiktokDir, true, 1}, {"Facebook", fbDir, false, 0}},
              true, state, lastDownloadedFile, justEntered);
    folderTab("TikTok", {{"TikTok", tiktokDir, false, 0}}, false, state, lastDownloadedFile, justEntered);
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
                                 lastDownloadedFile, justEntered, state.player);
        }
        ImGui::EndTabItem();
    }
    folderTab("Facebook", {{"Facebook", fbDir, false, 0}}, false, state, lastDownloadedFile, justEntered);
    ImGui::EndTabBar();
}
