/*
 * Lays out one centred column each frame and switches its lower half on whether a sign-in is
 * running: a status while it runs, otherwise the buttons to start or skip. It keeps no state of
 * its own; the Facebook tab knows the sign-in, and the caller keeps the flag that ends the screen.
 */
#include "SetupScreen.h"

#include <imgui.h>

#include "FacebookTab.h"
#include "Ui.h"

void RenderSetupScreen(ImGuiIO& io, FacebookTab& facebookTab, bool& setupDone)
{
    const float w = io.DisplaySize.x;
    ImGui::SetCursorPosY(io.DisplaySize.y * 0.22f);
    // Set before the title is measured, since CalcTextSize uses the current scale; the title would
    // sit off centre otherwise.
    ImGui::SetWindowFontScale(1.6f);
    ImGui::SetCursorPosX((w - ImGui::CalcTextSize("Welcome").x) * 0.5f);
    ImGui::TextUnformatted("Welcome");
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Dummy(ImVec2(0, 10));
    CenteredDisabledText(io, "Sign in to Facebook once so private and login-only videos can be downloaded.");
    CenteredDisabledText(io, "A browser window opens. Log in as usual and it closes by itself.");
    CenteredDisabledText(io, "Your password is never seen or stored by this app.");

    ImGui::Dummy(ImVec2(0, 24));
    const float btnW = w * 0.5f;
    ImGui::SetCursorPosX((w - btnW) * 0.5f);
    if (facebookTab.loginBusy()) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
        // The result is ignored, so a click does nothing while the sign-in runs.
        ImGui::Button("Waiting for sign-in...", ImVec2(btnW, 60));
        ImGui::PopStyleColor();
        CenteredDisabledText(io, facebookTab.loginStatus().c_str());
    } else {
        if (ImGui::Button("Sign in to Facebook", ImVec2(btnW, 60)))
            facebookTab.startLogin();
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::SetCursorPosX((w - btnW) * 0.5f);
        if (ImGui::Button("Skip for now", ImVec2(btnW, 36)))
            setupDone = true;
        CenteredDisabledText(io, "You can sign in later from Settings.");
    }

    // Asked afresh, busy first: the sign-in is recorded before its job ends.
    if (!facebookTab.loginBusy() && facebookTab.hasLogin())
        setupDone = true;
}
