// A headless Dear ImGui context for tests: frames stepped with a set frame time, every drawn text
// and item recorded, and the mouse and keyboard driven as a person would.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "FontGlyphs.h"

struct UiText {
    std::string text;
    ImVec2 min, max;
    std::string window; // name of the window it was drawn in
};

struct UiItem {
    unsigned id = 0;
    unsigned seed = 0; // the ID stack's top when the item was added
    ImVec2 min, max;
    bool visible = false;
};

class UiHarness {
public:
    explicit UiHarness(float width = 940, float height = 650, FontSettings fonts = {});
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    // What each frame draws; the harness calls it between NewFrame and Render.
    void setDraw(std::function<void()> draw) { draw_ = std::move(draw); }
    // Draws the function inside one full-display window, as the program's root window does.
    void setDrawInWindow(std::function<void()> draw);

    void frame(float dt = 1.0f / 60.0f);
    void frames(int n, float dt = 1.0f / 60.0f);

    // What the last frame drew.
    const std::vector<UiText>& texts() const { return texts_; }
    bool hasText(const std::string& exact) const;
    bool hasTextContaining(const std::string& part) const;
    std::optional<UiText> findText(const std::string& exact) const;
    // The item whose label (as passed to the widget, "##id" included) is `label`.
    std::optional<UiItem> findItem(const std::string& label) const;

    // The centre of the item (by its label) or else the text drawn last.
    std::optional<ImVec2> centreOf(const std::string& label) const;
    // Moves the mouse to the item or text, presses and releases the left button (three frames).
    // False when nothing with that label was drawn.
    bool click(const std::string& label);
    bool clickAt(ImVec2 pos);
    void hover(ImVec2 pos);
    // Wheel steps over a point; negative scrolls down.
    void scroll(ImVec2 pos, float wheel);
    // Clicks the field, selects its text and types `text` in place of it.
    bool typeInto(const std::string& label, const std::string& text);
    void typeText(const std::string& text);
    void pressKey(ImGuiKey key, bool ctrl = false);

    ImGuiIO& io()
    {
        ImGui::SetCurrentContext(ctx_);
        return ImGui::GetIO();
    }

    // How often the font was built again for characters the frames drew.
    int fontBuilds() const { return fontBuilds_; }

private:
    int fontBuilds_ = 0;
    FontGlyphs fonts_; // the program's font: what a frame drew and it lacked is added before the next
    ImGuiContext* ctx_ = nullptr;
    std::function<void()> draw_;
    std::vector<UiText> texts_;
    std::vector<UiItem> items_;
};
