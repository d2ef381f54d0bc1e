#include "Theme.h"

#include <imgui.h>

void SetupStyle()
{
    ImGuiStyle& s = ImGui::GetStyle();
    s.WindowRounding = 8.0f;
    s.FrameRounding = 6.0f;
    s.GrabRounding = 6.0f;
    s.WindowPadding = ImVec2(20, 20);
    s.ItemSpacing = ImVec2(12, 12);
    ImVec4* c = s.Colors;
    c[ImGuiCol_WindowBg] = ImVec4(0.08f, 0.08f, 0.10f, 1.0f);
    c[ImGuiCol_Text] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    c[ImGuiCol_Button] = ImVec4(0.15f, 0.15f, 0.20f, 1.0f);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.25f, 0.25f, 0.35f, 1.0f);
    c[ImGuiCol_FrameBg] = ImVec4(0.12f, 0.12f, 0.15f, 1.0f);
    c[ImGuiCol_Tab] = ImVec4(0.12f, 0.12f, 0.15f, 1.0f);
    c[ImGuiCol_TabHovered] = ImVec4(0.25f, 0.25f, 0.35f, 1.0f);
    c[ImGuiCol_TabActive] = ImVec4(0.20f, 0.20f, 0.28f, 1.0f);
    c[ImGuiCol_Header] = ImVec4(0.15f, 0.15f, 0.20f, 1.0f);
    c[ImGuiCol_HeaderHovered] = ImVec4(0.22f, 0.22f, 0.30f, 1.0f);
    c[ImGuiCol_HeaderActive] = ImVec4(0.25f, 0.25f, 0.35f, 1.0f);
}
