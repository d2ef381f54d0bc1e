// Interface pieces that every tab shares.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>

// The longest start of `text` of at most `maxBytes` bytes that ends on a character boundary.
inline std::string Utf8Prefix(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t cut = maxBytes;
    // A UTF-8 character has at most three continuation bytes (10xxxxxx) after its first byte.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i)
        --cut;
    return text.substr(0, cut);
}

// Puts as much of `text` as fits, whole characters only, into a text field's buffer of `size`
// bytes, ended by a NUL.
inline void CopyToBuffer(char* buf, size_t size, const std::string& text)
{
    if (size == 0)
        return;
    const std::string fitted = Utf8Prefix(text, size - 1);
    std::memcpy(buf, fitted.data(), fitted.size());
    buf[fitted.size()] = '\0';
}

// Draws `text` as disabled text, centred across the display.
inline void CenteredDisabledText(const ImGuiIO& io, const char* text)
{
    ImGui::SetCursorPosX((io.DisplaySize.x - ImGui::CalcTextSize(text).x) * 0.5f);
    ImGui::TextDisabled("%s", text);
}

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
    // A line wider than the region wraps: cut at the edge, a long reason could not be read.
    ImGui::PushTextWrapPos(0.0f);
    for (const std::string& line : lines)
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
    ImGui::PopTextWrapPos();
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY())
        ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}
