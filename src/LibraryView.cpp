#include "LibraryView.h"

#include <algorithm>

#include <imgui.h>

#include "platform/Paths.h"

namespace {

AccountListState gAccounts;

void ScanAccounts(AccountListState& s, const std::string& root)
{
    s.accounts.clear();
    s.scannedRoot = root;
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
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - width));
}

} // namespace

std::string RenderAccountList(const std::string& root, bool forceRefresh, AccountListState* state)
{
    AccountListState& s = state ? *state : gAccounts;
    if (root != s.scannedRoot || forceRefresh)
        ScanAccounts(s, root);

    ImGui::Text("%d account(s)", static_cast<int>(s.accounts.size()));
    ImGui::SameLine();
    AlignRight(100);
    if (ImGui::Button("Refresh##acc", ImVec2(100, 0)))
        s.scannedRoot.clear();

    std::string clicked;
    ImGui::BeginChild("AccountList", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 150.0f)), true, 0);
    if (s.accounts.empty()) {
        ImGui::TextDisabled("No downloaded accounts found in:");
        ImGui::TextDisabled("%s", root.c_str());
    }
    for (const AccountListState::Account& a : s.accounts) {
        // Folder names are outside text: the row's id is fixed and the name is drawn as text.
        ImGui::PushID(a.name.c_str());
        const float x = ImGui::GetCursorPosX();
        if (ImGui::Selectable("##account", false))
            clicked = a.name;
        if (ImGui::IsItemHovered())
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SameLine(x);
        const std::string label = "@" + a.name;
        ImGui::TextUnformatted(label.c_str());
        ImGui::SameLine();
        const std::string count = std::to_string(a.items) + " item(s)";
        AlignRight(ImGui::CalcTextSize(count.c_str()).x);
        ImGui::TextDisabled("%s", count.c_str());
        ImGui::PopID();
    }
    ImGui::EndChild();
    return clicked;
}
