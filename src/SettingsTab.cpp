#include "SettingsTab.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "Downloader.h"
#include "FacebookTab.h"
#include "Ui.h"
#include "platform/Paths.h"
#include "platform/Pickers.h"
#include "platform/Process.h"
#include "platform/Programs.h"
#include "platform/Shell.h"

std::string UninstallerPath()
{
    const std::string dir = platform::programDir();
    return dir.empty() ? std::string() : platform::joinPath(dir, platform::kUninstallerName);
}

bool IsUsableFolder(const std::string& text)
{
    return text.find_first_of("\r\n") == std::string::npos && platform::isFolder(text);
}

// Puts `dir` into the field and makes it the folder in effect, unless it could not be stored.
static void ApplyFolder(Downloader& downloader, char* buf, int bufSize, const std::string& dir)
{
    CopyToBuffer(buf, static_cast<size_t>(bufSize), dir);
    // Only line breaks are refused here, not a missing folder, so the default can be set before it
    // exists; the warning below the buttons then shows.
    if (dir.find_first_of("\r\n") == std::string::npos)
        downloader.setDownloadDir(dir);
}

static void RenderOutputFolder(Downloader& downloader, char* buf, int bufSize)
{
    ImGui::TextUnformatted("Output Folder");
    ImGui::Dummy(ImVec2(0, 4));

    // Outside editing the field shows the folder in effect. A typed text takes effect only once
    // the field is left or Enter is pressed: each prefix of a path on the way (the home folder
    // for one) would otherwise become the folder.
    const ImGuiID field = ImGui::GetID("##outdir");
    const std::string inEffect = downloader.getDownloadDir();
    if (ImGui::GetActiveID() != field && inEffect != buf)
        CopyToBuffer(buf, static_cast<size_t>(bufSize), inEffect);

    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x * 0.72f);
    ImGui::InputText("##outdir", buf, static_cast<size_t>(bufSize));
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        if (IsUsableFolder(buf))
            downloader.setDownloadDir(buf);
        else
            CopyToBuffer(buf, static_cast<size_t>(bufSize), inEffect);
    }

    ImGui::SameLine();
    if (ImGui::Button("Browse##dir", ImVec2(ImGui::GetContentRegionAvail().x - 1, 0))) {
        const std::string picked = platform::OpenFolderPicker();
        if (!picked.empty())
            ApplyFolder(downloader, buf, bufSize, picked);
    }

    ImGui::Dummy(ImVec2(0, 8));
    if (ImGui::Button(platform::kResetFolderLabel, ImVec2(320, 0)))
        ApplyFolder(downloader, buf, bufSize, Downloader::resolveDefaultDownloadDir());

    ImGui::Dummy(ImVec2(0, 4));
    if (!IsUsableFolder(buf))
        ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "Warning: folder does not exist.");
    else
        ImGui::TextDisabled("Folder is valid.");
}

static void RenderFacebookAccount(FacebookTab& facebookTab)
{
    ImGui::Dummy(ImVec2(0, 24));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::TextUnformatted("Facebook Account");
    ImGui::Dummy(ImVec2(0, 4));
    // While a sign-in runs, its status takes the button's place, so a second one cannot be started
    // from here.
    if (facebookTab.loginBusy()) {
        ImGui::TextDisabled("%s", facebookTab.loginStatus().c_str());
        return;
    }
    const bool signedIn = facebookTab.hasLogin();
    ImGui::TextDisabled(signedIn ? "Signed in." : "Not signed in.");
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button(signedIn ? "Sign In Again" : "Sign In", ImVec2(200, 0)))
        facebookTab.startLogin();
    ImGui::TextDisabled("Use this if Facebook downloads stop working.");
}

static void RenderLibraryNotes()
{
    ImGui::Dummy(ImVec2(0, 20));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::TextDisabled("Library shows: .mp4 .mkv .webm .jpg .png .webp");
    ImGui::TextDisabled("Media player uses your system default application.");
}

void RenderUninstallSection(const std::string& uninstaller, bool& exitRequested)
{
    const bool installed = platform::isRegularFile(uninstaller);
    ImGui::Dummy(ImVec2(0, 20));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::TextUnformatted("Uninstall");
    ImGui::Dummy(ImVec2(0, 4));

    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.5f, 0.15f, 0.15f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.7f, 0.2f, 0.2f, 1.0f));
    ImGui::BeginDisabled(!installed);
    if (ImGui::Button("Uninstall Vexaro", ImVec2(260, 0)))
        ImGui::OpenPopup("Confirm Uninstall");
    ImGui::EndDisabled();
    ImGui::PopStyleColor(2);
    if (!installed)
        ImGui::TextDisabled("Only available in an installed copy.");

    if (ImGui::BeginPopupModal("Confirm Uninstall", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Close the app and start the uninstaller?");
        ImGui::Spacing();
        if (ImGui::Button("Yes, Uninstall", ImVec2(140, 0))) {
            // Whether it started cannot change what follows: the program closes either way.
            platform::startUninstaller(uninstaller);
            exitRequested = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(140, 0)))
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

void RenderSettingsTab(ImGuiIO&, Downloader& downloader, char* downloadDirBuf, int bufSize, FacebookTab& facebookTab,
                       bool& exitRequested)
{
    RenderOutputFolder(downloader, downloadDirBuf, bufSize);
    RenderFacebookAccount(facebookTab);
    RenderLibraryNotes();
    RenderUninstallSection(UninstallerPath(), exitRequested);
}

void SettingsTab::render(Downloader& downloader, FacebookTab& facebookTab, bool& exitRequested)
{
    RenderSettingsTab(ImGui::GetIO(), downloader, downloadDirBuf, sizeof downloadDirBuf, facebookTab, exitRequested);
}
