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

HeadlessProgram::HeadlessProgram(float w, float h, bool setupDone) : layout(&facebook, nullptr, w, h)
{
    state.setupDone = setupDone;
    ui.frames(3);
}

WindowRect rectOf(const ImVec2& min, const ImVec2& max)
{
    return {static_cast<int>(min.x), static_cast<int>(min.y), static_cast<int>(max.x - min.x + 1),
            static_cast<int>(max.y - min.y + 1)};
}

Point centreOf(const UiItem& item)
{
    return {static_cast<int>((item.min.x + item.max.x) / 2), static_cast<int>((item.min.y + item.max.y) / 2)};
}
