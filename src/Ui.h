// Interface pieces that every tab shares.
#pragma once
#include <algorithm>
#include <cstdint>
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

// The row a busy job shows in place of its start button: its progress and "Cancel"; true when
// "Cancel" was pressed.
inline bool RenderProgressAndCancel(float progress)
{
    ImGui::ProgressBar(progress, ImVec2((ImGui::GetContentRegionAvail().x - 12) * 0.7f, 50));
    ImGui::SameLine();
    return ImGui::Button("Cancel", ImVec2(-1, 50));
}

// Longer log lines are shown cut, with "...": a page chooses what some lines hold.
constexpr size_t kLogLineShownBytes = 2000;

// What the log panel shows of one line: one row of at most kLogLineShownBytes bytes and "...".
inline std::string LogLineShown(const std::string& line)
{
    if (line.size() <= kLogLineShownBytes && line.find_first_of("\r\n") == std::string::npos)
        return line;
    std::string shown = Utf8Prefix(line, kLogLineShownBytes);
    std::replace(shown.begin(), shown.end(), '\r', ' ');
    std::replace(shown.begin(), shown.end(), '\n', ' ');
    if (shown.size() < line.size())
        shown += "...";
    return shown;
}

// A tab's copy of its engine's log, taken again only when the log changed, as the panel shows it:
// each line cut to one paragraph, with where each line starts once wrapped at the panel's width.
struct LogCopy {
    uint64_t version = UINT64_MAX;
    std::vector<std::string> lines;

    // `version` is the engine's log version, `take` copies its lines; read in this order, a change
    // between the two shows as a new version at the next frame.
    template <typename Take>
    LogCopy& refresh(uint64_t current, Take take)
    {
        if (current != version) {
            version = current;
            lines = take();
            for (std::string& line : lines)
                line = LogLineShown(line);
            measuredWidth = -1.0f;
        }
        return *this;
    }

    // The top of each line and, last, the end of all, wrapped at `width` with the current font;
    // measured again only for a new copy, width or font size.
    const std::vector<float>& tops(float width, float fontSize, float spacing)
    {
        if (width != measuredWidth || fontSize != measuredFont) {
            measuredWidth = width;
            measuredFont = fontSize;
            offsets.assign(1, 0.0f);
            for (const std::string& line : lines)
                offsets.push_back(offsets.back() +
                                  ImGui::CalcTextSize(line.data(), line.data() + line.size(), false, width).y +
                                  spacing);
        }
        return offsets;
    }

private:
    std::vector<float> offsets;
    float measuredWidth = -1.0f;
    float measuredFont = 0.0f;
};

// The collapsible activity log under a tab's controls. It follows new lines while its view is at
// the bottom and stays put while the user has scrolled up. A line wider than the region wraps, so a
// long reason can be read whole; only the lines in view are drawn.
inline void RenderLogPanel(const char* id, LogCopy& log)
{
    // Each tab keeps its own open state for the header.
    ImGui::PushID(id);
    const bool open = ImGui::CollapsingHeader("Activity Logs");
    ImGui::PopID();
    if (!open)
        return;
    const float h = std::max(ImGui::GetContentRegionAvail().y, 150.0f);
    // Out of the tab's view the region lays out nothing, so its scroll is left as it is.
    if (ImGui::BeginChild(id, ImVec2(0, h), true, 0)) {
        const float start = ImGui::GetCursorPosY();
        const std::vector<float>& tops =
            log.tops(ImGui::GetContentRegionAvail().x, ImGui::GetFontSize(), ImGui::GetStyle().ItemSpacing.y);
        const float viewTop = ImGui::GetScrollY() - start;
        const float viewBottom = viewTop + ImGui::GetWindowHeight();
        // From the first line that ends below the view's top to the last that starts above its bottom.
        const auto lineTops = tops.begin();
        const auto lineEnds = tops.begin() + 1;
        const size_t first = static_cast<size_t>(std::upper_bound(lineEnds, tops.end(), viewTop) - lineEnds);
        const size_t last = static_cast<size_t>(std::lower_bound(lineTops, tops.end() - 1, viewBottom) - lineTops);
        ImGui::PushTextWrapPos(0.0f);
        for (size_t i = first; i < last; ++i) {
            ImGui::SetCursorPosY(start + tops[i]);
            const std::string& line = log.lines[i];
            ImGui::TextUnformatted(line.data(), line.data() + line.size());
        }
        ImGui::PopTextWrapPos();
        // The region's full height, so that its scroll reaches every line.
        ImGui::SetCursorPosY(start + tops.back());
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
        if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY())
            ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
}
