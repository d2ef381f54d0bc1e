/*
 * Redraws the tab every frame from the downloader's current state and turns widget input into
 * calls on it. A frame starts by taking the busy flag and a copy of the video list, then brings
 * the ticks into line with that list, and ends by passing the ticked positions with the quality
 * and mode to the download call. The downloader holds the output folder that counts; the text
 * buffer is an editable copy, so a change to one is carried to the other. Sign-in goes through the
 * same downloader, so it shares one busy state with fetching and downloading.
 */
#include "FacebookTab.h"

#include <algorithm>

#include <imgui.h>

#include "Ui.h"
#include "platform/Paths.h"
#include "platform/Pickers.h"
#include "platform/Shell.h"

namespace {

// A saved page source is a few megabytes; anything past this is not one.
constexpr size_t kMaxSourceBytes = 256u * 1024 * 1024;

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
    // The folder is read back from the downloader because `settings` has already been moved from
    // here.
    CopyToBuffer(outDirBuf, sizeof outDirBuf, downloader.outputDir());
}

void FacebookTab::loadConfig(const std::string& outDir)
{
    if (outDir.empty())
        return;
    downloader.setOutputDir(outDir);
    CopyToBuffer(outDirBuf, sizeof outDirBuf, outDir);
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

void FacebookTab::render(ImGuiIO&)
{
    const bool busy = downloader.busy();
    // A copy, so the count, the rows and the ticks of this frame all refer to one list even if the
    // downloader's own changes meanwhile.
    const std::vector<FbVideo> videos = downloader.videos();
    const uint32_t version = downloader.videosVersion();
    // A new list starts with everything ticked; without the version check, a new list of the same
    // length would inherit the old ticks.
    if (seenVersion != version) {
        seenVersion = version;
        selected.assign(videos.size(), 1);
    }
    // The list and its version come from two separate calls and may not match. The row loop
    // indexes `selected` by video position, so the lengths must agree; ticks already there are
    // kept and added ones start on.
    if (selected.size() != videos.size())
        selected.resize(videos.size(), 1);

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
        // The clipboard pointer can be null, for instance when it holds no text, so it is tested
        // before its first character.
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

    const std::string title = downloader.title();
    if (videos.empty()) {
        ImGui::TextDisabled("%s", "Nothing yet. Fetch a URL or parse a page source.");
    } else {
        ImGui::Text("%d item(s) found%s%s", static_cast<int>(videos.size()), title.empty() ? "" : "  -  ",
                    title.c_str());
        // Both buttons act before the rows are drawn, so the checkboxes show the change in the
        // same frame.
        if (ImGui::SmallButton("All"))
            std::fill(selected.begin(), selected.end(), 1);
        ImGui::SameLine();
        if (ImGui::SmallButton("None"))
            std::fill(selected.begin(), selected.end(), 0);

        const ImGuiStyle& style = ImGui::GetStyle();
        // Room for all rows, up to 330 pixels, after which the list scrolls. With a padding of 8
        // and a spacing of 4, two rows take 16 + 2 * 88 = 192, while four would take 368 and are
        // capped. The 84 must stay equal to the preview box height below.
        const float rowsH = std::min(330.0f, 2 * style.WindowPadding.y +
                                                 static_cast<float>(videos.size()) * (84 + style.ItemSpacing.y));
        ImGui::BeginChild("FbVideoList", ImVec2(0, rowsH), true, 0);
        for (size_t i = 0; i < videos.size(); ++i) {
            const FbVideo& v = videos[i];
            // Every row uses the label "##sel"; the pushed index keeps their ImGui IDs apart.
            ImGui::PushID(static_cast<int>(i));
            bool ticked = selected[i] != 0;
            if (ImGui::Checkbox("##sel", &ticked))
                selected[i] = ticked ? 1 : 0;
            ImGui::SameLine();
            thumbs.request(v.thumbUrl, "");
            const ImVec2 box(120, 84);
            // Kept because drawing the picture or the text moves the cursor, which has to come
            // back to this corner afterwards.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + box.x, at.y + box.y), IM_COL32(20, 20, 28, 255),
                                                      4.0f);
            unsigned int tex = 0;
            int w = 0, h = 0;
            if (thumbs.get(v.thumbUrl, tex, w, h) && w > 0 && h > 0) {
                // The smaller ratio makes the picture fit both ways with its proportions kept. A
                // 480 x 480 preview gives min(0.25, 0.175) = 0.175, so it is drawn 84 x 84 with 18
                // pixels free on the left and right.
                const float scale = std::min(box.x / static_cast<float>(w), box.y / static_cast<float>(h));
                const ImVec2 size(static_cast<float>(w) * scale, static_cast<float>(h) * scale);
                ImGui::SetCursorScreenPos(ImVec2(at.x + (box.x - size.x) * 0.5f, at.y + (box.y - size.y) * 0.5f));
                ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex)), size);
            } else {
                centredText(at, box, v.thumbUrl.empty() ? "no preview" : "loading...");
            }
            // The box's own item, so that the line goes on after the box whatever was drawn in it.
            ImGui::SetCursorScreenPos(at);
            ImGui::Dummy(box);
            ImGui::SameLine();
            ImGui::BeginGroup();
            ImGui::Text("%s %d", v.photo ? "Photo" : "Video", static_cast<int>(i) + 1);
            if (v.thumbIsCover)
                ImGui::TextDisabled("%s", "(preview is the highlight cover)");
            ImGui::TextDisabled("%s", badge(v));
            ImGui::EndGroup();
            ImGui::PopID();
        }
        // ImGui requires EndChild after every BeginChild, whatever BeginChild returned.
        ImGui::EndChild();
    }

    const char* qualities[] = {"HD", "SD"};
    ImGui::SetNextItemWidth(150);
    ImGui::Combo("Quality", &quality, qualities, 2);
    ImGui::SameLine();
    // The chosen index is cast straight to FbMode, so these entries must stay in the order of that
    // enum.
    const char* modes[] = {"Video + Audio (merged)", "Video only", "Audio only"};
    ImGui::SetNextItemWidth(260);
    ImGui::Combo("Mode", &mode, modes, 3);

    ImGui::TextUnformatted("Output folder:");
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.72f);
    // InputText returns true on each edit, so the downloader's folder follows the typing without a
    // separate confirmation.
    if (ImGui::InputText("##fbout", outDirBuf, sizeof outDirBuf))
        downloader.setOutputDir(outDirBuf);
    ImGui::SameLine();
    if (ImGui::Button("Browse##fbout", ImVec2(-1, 0))) {
        const std::string dir = platform::OpenFolderPicker();
        if (!dir.empty()) {
            CopyToBuffer(outDirBuf, sizeof outDirBuf, dir);
            downloader.setOutputDir(dir);
        }
    }

    // Zero-based positions in this frame's list, in rising order; the row captions show the same
    // positions plus one.
    std::vector<int> indices;
    for (size_t i = 0; i < selected.size(); ++i)
        if (selected[i])
            indices.push_back(static_cast<int>(i));

    if (busy) {
        ImGui::ProgressBar(downloader.progress(), ImVec2((ImGui::GetContentRegionAvail().x - 12) * 0.7f, 50));
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(-1, 50)))
            downloader.cancel();
    } else {
        // ImGui takes the button's ID from the part after "###" alone, so the ID stays the same
        // while the count in the visible text changes.
        const std::string label = "Download " + std::to_string(indices.size()) + " Selected###fbdownload";
        ImGui::BeginDisabled(indices.empty());
        if (ImGui::Button(label.c_str(), ImVec2(ImGui::GetContentRegionAvail().x * 0.7f, 50)))
            downloader.download(indices, quality == 0, static_cast<FbMode>(mode));
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (ImGui::Button("Open Folder", ImVec2(-1, 50)))
            platform::openWithDefaultApp(downloader.outputDir());
    }

    const std::string status = downloader.status();
    // The status goes through "%s" so that a percent sign in it is not read as a format.
    ImGui::TextDisabled("%s", status.c_str());
    RenderLogPanel("FbLogRegion", downloader.logs());
}
