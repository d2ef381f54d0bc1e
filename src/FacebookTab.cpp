#include "FacebookTab.h"

#include <algorithm>
#include <unordered_set>

#include <imgui.h>

#include "Ui.h"
#include "platform/Paths.h"
#include "platform/Pickers.h"
#include "platform/Shell.h"

namespace {

// A saved page source is a few megabytes; anything past this is not one.
constexpr size_t kMaxSourceBytes = 256u * 1024 * 1024;

// A page chooses its title; the heading shows its start.
constexpr size_t kTitleShownBytes = 300;

// The preview box of a listed item.
const ImVec2 kBox(120, 84);

// Reads into a local string first, so `out` keeps its old content when the read fails or the file
// is refused.
bool readFile(const std::string& path, std::string& out)
{
    std::string data;
    if (!platform::readRegularFile(path, kMaxSourceBytes, data))
        return false;
    out = std::move(data);
    return true;
}

// Photos are settled first, since sound does not matter for them. A video counts as silent only
// when it has no separate audio address and is not muxed either: an empty audioUrl with muxed set
// still gives "[video+audio]".
const char* badge(const FbVideo& v)
{
    if (v.photo)
        return "[image]";
    return v.audioUrl.empty() && !v.muxed ? "[no audio]" : "[video+audio]";
}

// Text centred in the box at `boxMin`, as an item so that it is drawn unformatted with the rest.
void centredText(ImVec2 boxMin, ImVec2 boxSize, const char* text)
{
    const ImVec2 ts = ImGui::CalcTextSize(text);
    // Half the spare room goes on each side: a 60 x 14 text in a 120 x 84 box starts 30 right of
    // and 35 below the corner. Text wider than the box gets a negative offset and sticks out
    // equally on both sides.
    ImGui::SetCursorScreenPos(ImVec2(boxMin.x + (boxSize.x - ts.x) * 0.5f, boxMin.y + (boxSize.y - ts.y) * 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(120, 120, 130, 255));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

} // namespace

FacebookTab::FacebookTab(FacebookSite site, FbDownloadSettings settings)
    : downloader(std::move(site), std::move(settings))
{
    showOutputDir();
}

void FacebookTab::loadConfig(const std::string& outDir)
{
    if (outDir.empty())
        return;
    downloader.setOutputDir(outDir);
    showOutputDir();
}

void FacebookTab::showOutputDir()
{
    CopyToBuffer(outDirBuf, sizeof outDirBuf, downloader.outputDir());
}

void FacebookTab::startLogin()
{
    downloader.loginForCookies();
}

// True during any job of the downloader, a fetch or download as well as a sign-in.
bool FacebookTab::loginBusy() const
{
    return downloader.busy();
}

bool FacebookTab::hasLogin() const
{
    return downloader.hasLogin();
}

std::string FacebookTab::loginStatus() const
{
    return downloader.status();
}

std::string FacebookTab::outputDir() const
{
    return downloader.outputDir();
}

void FacebookTab::refreshList()
{
    const uint32_t version = downloader.videosVersion();
    if (seenVersion == version)
        return;
    seenVersion = version;
    videos = downloader.videos();
    title = downloader.title();
    if (title.size() > kTitleShownBytes)
        title = Utf8Prefix(title, kTitleShownBytes) + "...";
    selected.assign(videos.size(), 1);
    std::unordered_set<std::string> previews;
    for (const FbVideo& v : videos)
        previews.insert(v.thumbUrl);
    thumbs.keepOnly(previews);
}

std::vector<int> FacebookTab::tickedIndices() const
{
    std::vector<int> indices;
    for (size_t i = 0; i < selected.size(); ++i)
        if (selected[i])
            indices.push_back(static_cast<int>(i));
    return indices;
}

void FacebookTab::renderItem(const FbVideo& v, size_t i)
{
    ImGui::PushID(static_cast<int>(i));
    bool ticked = selected[i] != 0;
    if (ImGui::Checkbox("##sel", &ticked))
        selected[i] = ticked ? 1 : 0;
    ImGui::SameLine();
    thumbs.request(v.thumbUrl, "", static_cast<int>(std::max(kBox.x, kBox.y)));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + kBox.x, at.y + kBox.y), IM_COL32(20, 20, 28, 255),
                                              4.0f);
    unsigned int tex = 0;
    int w = 0, h = 0;
    if (thumbs.get(v.thumbUrl, tex, w, h) && w > 0 && h > 0) {
        const float scale = std::min(kBox.x / static_cast<float>(w), kBox.y / static_cast<float>(h));
        const ImVec2 size(static_cast<float>(w) * scale, static_cast<float>(h) * scale);
        ImGui::SetCursorScreenPos(ImVec2(at.x + (kBox.x - size.x) * 0.5f, at.y + (kBox.y - size.y) * 0.5f));
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex)), size);
    } else {
        const bool none = v.thumbUrl.empty() || thumbs.state(v.thumbUrl) == ThumbLoader::Entry::State::Failed;
        centredText(at, kBox, none ? "no preview" : "loading...");
    }
    // The box's own item, so that the line goes on after the box whatever was drawn in it.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(kBox);
    ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::Text("%s %d", v.photo ? "Photo" : "Video", static_cast<int>(i) + 1);
    if (v.thumbIsCover)
        ImGui::TextDisabled("%s", "(preview is the highlight cover)");
    ImGui::TextDisabled("%s", badge(v));
    ImGui::EndGroup();
    ImGui::PopID();
}

void FacebookTab::renderList()
{
    ImGui::Text("%d item(s) found%s%s", static_cast<int>(videos.size()), title.empty() ? "" : "  -  ", title.c_str());
    if (ImGui::SmallButton("All"))
        std::fill(selected.begin(), selected.end(), 1);
    ImGui::SameLine();
    if (ImGui::SmallButton("None"))
        std::fill(selected.begin(), selected.end(), 0);

    const ImGuiStyle& style = ImGui::GetStyle();
    const float rowH = kBox.y + style.ItemSpacing.y;
    const float rowsH = std::min(330.0f, 2 * style.WindowPadding.y + static_cast<float>(videos.size()) * rowH);
    // Only the rows in view are drawn, so only their previews are asked for.
    if (ImGui::BeginChild("FbVideoList", ImVec2(0, rowsH), true, 0)) {
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(videos.size()), rowH);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
                renderItem(videos[static_cast<size_t>(i)], static_cast<size_t>(i));
        clipper.End();
    }
    ImGui::EndChild();
}

void FacebookTab::render(ImGuiIO&)
{
    const bool busy = downloader.busy();
    refreshList();

    ImGui::TextUnformatted("Facebook URL (video, reel, photo, highlight or story):");
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.72f);
    ImGui::InputText("##fburl", url, sizeof url);
    ImGui::SameLine();
    ImGui::BeginDisabled(busy || url[0] == '\0');
    if (ImGui::Button("Fetch Videos", ImVec2(-1, 0)))
        downloader.fetchUrl(url, true);
    ImGui::EndDisabled();

    ImGui::BeginDisabled(busy);
    if (ImGui::Button("Parse Clipboard Source")) {
        const char* clip = ImGui::GetClipboardText();
        if (clip && *clip)
            downloader.parseSource(clip);
    }
    ImGui::SameLine();
    if (ImGui::Button("Load Source File...")) {
        const std::string path = platform::OpenFilePicker();
        std::string html;
        if (!path.empty() && readFile(path, html))
            downloader.parseSource(html);
    }
    if (!busy && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", "Open the post in your browser, view-source, copy everything, then use\n"
                                "'Parse Clipboard Source'. Works without signing in.");
    ImGui::EndDisabled();
    ImGui::Separator();

    if (videos.empty())
        ImGui::TextDisabled("%s", "Nothing yet. Fetch a URL or parse a page source.");
    else
        renderList();

    const char* qualities[] = {"HD", "SD"};
    ImGui::SetNextItemWidth(150);
    ImGui::Combo("Quality", &quality, qualities, 2);
    ImGui::SameLine();
    const char* modes[] = {"Video + Audio (merged)", "Video only", "Audio only"};
    ImGui::SetNextItemWidth(260);
    ImGui::Combo("Mode", &mode, modes, 3);

    ImGui::TextUnformatted("Output folder:");
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.72f);
    if (ImGui::InputText("##fbout", outDirBuf, sizeof outDirBuf))
        downloader.setOutputDir(outDirBuf);
    ImGui::SameLine();
    if (ImGui::Button("Browse##fbout", ImVec2(-1, 0))) {
        const std::string dir = platform::OpenFolderPicker();
        if (!dir.empty()) {
            downloader.setOutputDir(dir);
            showOutputDir();
        }
    }

    if (busy) {
        if (RenderProgressAndCancel(downloader.progress()))
            downloader.cancel();
    } else {
        const size_t ticked = static_cast<size_t>(std::count(selected.begin(), selected.end(), 1));
        const std::string label = "Download " + std::to_string(ticked) + " Selected###fbdownload";
        ImGui::BeginDisabled(ticked == 0);
        if (ImGui::Button(label.c_str(), ImVec2(ImGui::GetContentRegionAvail().x * 0.7f, 50)))
            downloader.download(tickedIndices(), quality == 0, static_cast<FbMode>(mode));
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button("Open Folder", ImVec2(-1, 50)))
            platform::openWithDefaultApp(downloader.outputDir());
    }

    const std::string status = downloader.status();
    ImGui::TextDisabled("%s", status.c_str());
    RenderLogPanel("FbLogRegion", logCopy.refresh(downloader.logsVersion(), [this] { return downloader.logs(); }));
}
