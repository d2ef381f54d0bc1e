// The "TikTok" tab: one address, its preview, the name to save under, and the download.
#include "TikTokTab.h"

#include <atomic>
#include <cstdint>
#include <memory>
// GCC 12 with the sanitizers warns about std::function members inside its own <regex>.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

#include <imgui.h>

#include "Downloader.h"
#include "Runner.h"
#include "Thumb.h"
#include "Ui.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

namespace {

constexpr const char* kTikTokDomain = "tiktok.com";
// Sent as the referer of preview images, which the site's image hosts expect.
constexpr const char* kTikTokHome = "https://www.tiktok.com/";

// How long the address must stay unchanged before its preview is fetched, in seconds.
constexpr double kPreviewPause = 0.8;

constexpr size_t kTitleLimit = 120;
constexpr size_t kTitleCut = 117;

std::string CardTitle(const std::string& title)
{
    return title.size() <= kTitleLimit ? title : Utf8Prefix(title, kTitleCut) + "...";
}

std::string EscapeDots(const std::string& domain)
{
    std::string out;
    for (char c : domain) {
        if (c == '.')
            out += '\\';
        out += c;
    }
    return out;
}

void RenderSetupBox(Downloader& downloader, const std::shared_ptr<std::atomic<bool>>& installed)
{
    ImGui::BeginChild("Setup", ImVec2(-1, 120), true);
    ImGui::TextUnformatted("Core dependencies missing.");
    if (downloader.isDownloading()) {
        ImGui::TextUnformatted("Downloading yt-dlp...");
    } else if (ImGui::Button("Setup Core Locally", ImVec2(-1, 50))) {
        downloader.downloadYtDlp([installed](bool ok) {
            if (ok)
                *installed = true;
        });
    }
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 12));
}

void RenderPreviewCard(const Downloader::VideoInfo& info, ThumbLoader& thumbs)
{
    ImGui::BeginChild("Preview", ImVec2(-1, 180), true, ImGuiWindowFlags_NoScrollbar);
    if (info.state == Downloader::VideoInfo::Loading) {
        ImGui::TextDisabled("%s", "Loading preview...");
    } else {
        thumbs.request(info.thumbUrl, kTikTokHome);
        unsigned int tex = 0;
        int w = 0, h = 0;
        if (thumbs.get(info.thumbUrl, tex, w, h) && w > 0 && h > 0) {
            const float imageH = 180.0f - 2.0f * ImGui::GetStyle().WindowPadding.y - 4.0f;
            const float scale = imageH / static_cast<float>(h);
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex)),
                         ImVec2(static_cast<float>(w) * scale, imageH), ImVec2(0, 0), ImVec2(1, 1));
            ImGui::SameLine();
        }
        ImGui::BeginGroup();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(CardTitle(info.title).c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
    }
    ImGui::EndChild();
}

} // namespace

std::string VideoIdFromUrl(const std::string& url)
{
    static const std::regex idRegex("/(?:video|photo)/(\\d+)");
    std::smatch m;
    return std::regex_search(url, m, idRegex) ? m[1].str() : std::string();
}

std::string StripTikTokURL(const std::string& url)
{
    const std::regex baseRegex("^https?:\\/\\/(?:vm\\.|vt\\.|www\\.)?" + EscapeDots(kTikTokDomain) + "\\/[^\\?]+");
    std::smatch m;
    return std::regex_search(url, m, baseRegex) ? m[0].str() : url;
}

// The address's own id, else the preview's when it is a plain name (a page chooses its id, and may
// choose "../x").
void TikTokTab::proposeFilename(Downloader& downloader)
{
    std::string proposal = VideoIdFromUrl(url);
    if (proposal.empty()) {
        const std::string id = downloader.getInfo().id;
        if (runner::isSafeName(id))
            proposal = id;
    }
    if (proposal != filename)
        CopyToBuffer(filename, sizeof filename, proposal);
}

// yt-dlp may choose another extension than the one recorded at the start, so the finished download
// names the real file (unless another tab has recorded a file since).
void TikTokTab::noteFinishedDownload(Downloader& downloader, std::string& lastDownloadedFile)
{
    if (startedFile.empty() || downloader.isDownloading())
        return;
    const std::string saved = downloader.savedFileFor(startedFile);
    if (!saved.empty() && lastDownloadedFile == startedFile)
        lastDownloadedFile = saved;
    startedFile.clear();
}

void TikTokTab::renderButtons(Downloader& downloader, std::string& lastDownloadedFile)
{
    // The file is recorded at the start, so the buttons can offer it once it is there; a refused
    // start records none.
    auto startDownload = [&] { lastDownloadedFile = startedFile = downloader.startDownload(url, filename); };
    noteFinishedDownload(downloader, lastDownloadedFile);
    if (downloader.isDownloading()) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
        ImGui::Button("Processing...", ImVec2(-1, 60));
        ImGui::PopStyleColor();
    } else if (!lastDownloadedFile.empty() && platform::isRegularFile(lastDownloadedFile)) {
        const float half = (ImGui::GetContentRegionAvail().x - 12.0f) * 0.5f;
        if (ImGui::Button("Download Next", ImVec2(half, 60)))
            startDownload();
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.2f, 0.5f, 0.2f, 1.0f));
        if (ImGui::Button("Open Last Video", ImVec2(half, 60)))
            platform::openWithDefaultApp(lastDownloadedFile);
        ImGui::PopStyleColor();
    } else if (ImGui::Button("Download Video", ImVec2(-1, 60))) {
        startDownload();
    }
}

void TikTokTab::render(Downloader& downloader, std::string& lastDownloadedFile)
{
    // The lookup asks each copy for its help text, which may take seconds: the box waits for its
    // answer, the frame does not.
    std::string ytdlp;
    if (!ytDlpInstalled && downloader.peekYtDlpPath(ytdlp))
        ytDlpInstalled = std::make_shared<std::atomic<bool>>(!ytdlp.empty());

    if (ytDlpInstalled && !*ytDlpInstalled)
        RenderSetupBox(downloader, ytDlpInstalled);

    ImGui::TextUnformatted("Video URL:");
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputText("##url", url, sizeof url)) {
        const std::string stripped = StripTikTokURL(url);
        if (stripped != url)
            CopyToBuffer(url, sizeof url, stripped);
    }

    const double now = ImGui::GetTime();
    if (lastUrl != url) {
        lastUrl = url;
        changedAt = now;
        filenameEdited = false;
        downloader.clearInfo();
    }
    if (lastUrl.starts_with("http") && now - changedAt > kPreviewPause)
        downloader.fetchInfo(lastUrl);

    const Downloader::VideoInfo info = downloader.getInfo();
    if (info.thumbUrl != previewUrl) {
        previewUrl = info.thumbUrl;
        thumbs.keepOnly({info.thumbUrl});
    }
    if (info.state == Downloader::VideoInfo::Loading || info.state == Downloader::VideoInfo::Ready)
        RenderPreviewCard(info, thumbs);

    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextUnformatted("Save as:");
    if (!filenameEdited)
        proposeFilename(downloader);
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputTextWithHint("##filename", "Video ID", filename, sizeof filename))
        filenameEdited = filename[0] != '\0';
    ImGui::Dummy(ImVec2(0, 33));

    renderButtons(downloader, lastDownloadedFile);

    ImGui::Dummy(ImVec2(0, 15));
    RenderLogPanel("LogRegion", log.refresh(downloader.logsVersion(), [&] { return downloader.getLogs(); }));
}
