// Interface pieces that every tab shares.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include <imgui.h>

// The collapsible activity log under a tab's controls. It follows new lines while its view is at
// the bottom and stays put while the user has scrolled up. `lines` is the caller's own copy.
inline void RenderLogPanel(const char* id, const std::vector<std::string>& lines)
{
    // Each tab keeps its own open state for the header.
    ImGui::PushID(id);
    const bool open = ImGui::CollapsingHeader("Activity Logs");
    ImGui::PopID();
    if (!open)
        return;
    const float h = std::max(ImGui::GetContentRegionAvail().y, 150.0f);
    ImGui::BeginChild(id, ImVec2(0, h), true, 0);
    for (const std::string& line : lines)
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY())
        ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}
