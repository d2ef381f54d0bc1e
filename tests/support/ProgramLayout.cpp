#include "ProgramLayout.h"

#include <gtest/gtest.h>

#include "Theme.h"

ProgramLayout::ProgramLayout(FacebookTab* facebook, TikTokAccountTab* tiktokAccount, float width, float height)
    : ui_(width, height)
{
    ui_.io().FontGlobalScale = 1.35f; // as the program's window
    SetupStyle();
    state_.showLoading = false;
    state_.setupDone = true;
    state_.facebook = facebook;
    state_.tiktokAccount = tiktokAccount;
    ui_.setDraw([this] { RenderRoot(ui_.io(), state_, downloader_); });
    ui_.frames(2);
}

void ProgramLayout::openTab(const std::string& label)
{
    ui_.click(label);
    ui_.frames(2);
}

ImVec2 ProgramLayout::centreOf(const std::string& label) const
{
    if (const auto at = ui_.centreOf(label))
        return *at;
    ADD_FAILURE() << "nothing drawn as " << label;
    return ImVec2(-100, -100);
}
