/*
 * Steps Dear ImGui frames without a renderer and records what they draw by standing between the
 * library's calls and its own functions. The __wrap_ functions note their arguments in the vectors
 * that gTexts and gItems point to and pass the call on to the __real_ ones. frame() sets those
 * pointers for one frame and clears the vectors first, so the searches answer for the last frame
 * only. The mouse and keyboard methods change ImGuiIO and then step frames, because the library
 * takes input in while a frame runs.
 */
#include "UiHarness.h"

#include <cfloat>
#include <cstring>

#include <imgui_internal.h>

// Recording is per process: one harness draws at a time.
static std::vector<UiText>* gTexts = nullptr;
static std::vector<UiItem>* gItems = nullptr;

// Empty when there is no context or no current window, so recording never depends on one.
static std::string windowName()
{
    ImGuiWindow* w = GImGui ? GImGui->CurrentWindow : nullptr;
    return w && w->Name ? std::string(w->Name) : std::string();
}

// A label's text ends before its "##"; a text drawn as it is (`cutAtHash` false) is recorded whole.
static void recordText(const char* text, const char* end, ImVec2 min, ImVec2 max, bool cutAtHash = true)
{
    if (!gTexts || !text)
        return;
    // With the cut, "Save##ok" is recorded as "Save", and "##ok" leaves nothing, so it is not
    // recorded. A null `end` means the text runs to its terminating zero.
    end = cutAtHash ? ImGui::FindRenderedTextEnd(text, end) : (end ? end : text + strlen(text));
    if (end > text)
        gTexts->push_back({std::string(text, end), min, max, windowName()});
}

// The library's own functions, reached through the linker's --wrap of the calls between its files.
extern "C" {
// The mangled names spell out the parameter types, so these declarations and the linker's --wrap
// options must change together with the library's signatures.
bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect&, ImGuiID, const ImRect*, ImGuiItemFlags);
void __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2, const char*, const char*, bool);
void __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(const ImVec2&, const ImVec2&, const char*,
                                                                            const char*, const ImVec2*, const ImVec2&,
                                                                            const ImRect*);
void __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2, const char*, const char*, float);
void __real__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(ImDrawList*, const ImVec2&,
                                                                                const ImVec2&, float, float,
                                                                                const char*, const char*,
                                                                                const ImVec2*);

bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav, ImGuiItemFlags flags)
{
    // The library's function goes first, because its result says whether the item is visible or
    // clipped away.
    const bool visible = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav, flags);
    ImGuiWindow* w = GImGui->CurrentWindow;
    // Items without an ID, such as plain text, cannot be found by label and are left out. The top
    // of the ID stack is kept because it is the seed the label was hashed with.
    if (gItems && id != 0 && w)
        gItems->push_back({id, w->IDStack.back(), bb.Min, bb.Max, visible});
    return visible;
}

void __wrap__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 pos, const char* text, const char* end, bool hideAfterHash)
{
    // The "##" rule is applied here, so recordText is told not to cut again: with `hideAfterHash`
    // false, "a##b" is recorded whole.
    const char* shown = hideAfterHash ? ImGui::FindRenderedTextEnd(text, end) : (end ? end : text + strlen(text));
    const ImVec2 size = ImGui::CalcTextSize(text, shown, false);
    recordText(text, shown, pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
    __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(pos, text, end, hideAfterHash);
}

void __wrap__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(const ImVec2& min, const ImVec2& max,
                                                                            const char* text, const char* end,
                                                                            const ImVec2* size, const ImVec2& align,
                                                                            const ImRect* clip)
{
    // The box recorded is the area given for the text, not the text's own extent, and the text is
    // whole even where clipping hides part of it.
    recordText(text, end, min, max);
    __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(min, max, text, end, size, align, clip);
}

void __wrap__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 pos, const char* text, const char* end, float wrap)
{
    // Measured with the wrap width, so that the box covers all the lines.
    const ImVec2 size = ImGui::CalcTextSize(text, end, false, wrap);
    recordText(text, end, pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
    __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(pos, text, end, wrap);
}

void __wrap__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(ImDrawList* list, const ImVec2& min,
                                                                                const ImVec2& max, float clipMaxX,
                                                                                float ellipsisMaxX, const char* text,
                                                                                const char* end, const ImVec2* size)
{
    // Records the full text even when the screen would show it shortened with an ellipsis, so a
    // search uses the full wording.
    recordText(text, end, min, max);
    __real__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(list, min, max, clipMaxX, ellipsisMaxX,
                                                                               text, end, size);
}
}

UiHarness::UiHarness(float width, float height, FontSettings fonts) : fonts_(fonts)
{
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // No settings file is read or written, so window positions do not carry over from one run to
    // the next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    // Each key is mapped to its own number, which lets pressKey index KeysDown with an ImGuiKey.
    for (int k = 0; k < ImGuiKey_COUNT; ++k)
        io.KeyMap[k] = k;
    fonts_.install();
    // The library's value for "no mouse": nothing is hovered until a test moves it.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

UiHarness::~UiHarness()
{
    // An exception out of the draw function would leave these pointing at this harness's vectors,
    // which are about to go.
    gTexts = nullptr;
    gItems = nullptr;
    ImGui::DestroyContext(ctx_);
}

void UiHarness::setDrawInWindow(std::function<void()> draw)
{
    draw_ = [draw = std::move(draw)] {
        // Set anew in every frame, so a changed DisplaySize takes effect in the next one.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("Test", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
        draw();
        ImGui::End();
    };
}

void UiHarness::frame(float dt)
{
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = dt;
    texts_.clear();
    items_.clear();
    gTexts = &texts_;
    gItems = &items_;
    // Must come before NewFrame, as the library locks the font atlas until the frame ends.
    if (fonts_.refresh()) // no texture to make again: nothing is rendered
        ++fontBuilds_;
    ImGui::NewFrame();
    if (draw_)
        draw_();
    // Recording goes on through Render, which also ends the frame and may draw texts of its own.
    ImGui::Render();
    gTexts = nullptr;
    gItems = nullptr;
    io.MouseWheel = 0;
}

void UiHarness::frames(int n, float dt)
{
    for (int i = 0; i < n; ++i)
        frame(dt);
}

bool UiHarness::hasText(const std::string& exact) const
{
    return findText(exact).has_value();
}

bool UiHarness::hasTextContaining(const std::string& part) const
{
    for (const UiText& t : texts_)
        if (t.text.find(part) != std::string::npos)
            return true;
    return false;
}

// The first match in drawing order; the same text in a second window is reached only through
// texts().
std::optional<UiText> UiHarness::findText(const std::string& exact) const
{
    for (const UiText& t : texts_)
        if (t.text == exact)
            return t;
    return std::nullopt;
}

std::optional<UiItem> UiHarness::findItem(const std::string& label) const
{
    // Hashes the label with each item's own seed, as the library did, so a widget inside PushID is
    // found by its plain label. "Save##a" must be given in full; "Save" alone has another hash.
    for (const UiItem& it : items_)
        if (it.visible && ImHashStr(label.c_str(), 0, it.seed) == it.id)
            return it;
    return std::nullopt;
}

std::optional<ImVec2> UiHarness::centreOf(const std::string& label) const
{
    // Items come first, since the text may fill only part of its widget. A box from (10, 20) to
    // (110, 40) gives (60, 30).
    if (auto it = findItem(label))
        return ImVec2((it->min.x + it->max.x) * 0.5f, (it->min.y + it->max.y) * 0.5f);
    if (auto t = findText(label))
        return ImVec2((t->min.x + t->max.x) * 0.5f, (t->min.y + t->max.y) * 0.5f);
    return std::nullopt;
}

void UiHarness::hover(ImVec2 pos)
{
    io().MousePos = pos;
    frame();
}

bool UiHarness::clickAt(ImVec2 pos)
{
    // Press and release each need a frame of their own, or the library would see no change of the
    // button. An ordinary button reports its click in the last frame, so whatever was drawn before
    // it there still shows the old state.
    hover(pos);
    io().MouseDown[0] = true;
    frame();
    io().MouseDown[0] = false;
    frame();
    return true;
}

bool UiHarness::click(const std::string& label)
{
    const auto pos = centreOf(label);
    return pos && clickAt(*pos);
}

void UiHarness::scroll(ImVec2 pos, float wheel)
{
    // One frame with the mouse in place first, so that the window under it is the hovered one when
    // the wheel turns.
    io().MousePos = pos;
    frame();
    io().MouseWheel = wheel;
    frame();
}

void UiHarness::pressKey(ImGuiKey key, bool ctrl)
{
    io().KeyCtrl = ctrl;
    io().KeysDown[key] = true;
    frame();
    io().KeysDown[key] = false;
    io().KeyCtrl = false;
    // This frame lets the library see the key up, so that pressing the same key again counts as a
    // new press.
    frame();
}

void UiHarness::typeText(const std::string& text)
{
    // The characters last for one frame: a field must already be active, or they are lost.
    io().AddInputCharactersUTF8(text.c_str());
    frame();
}

bool UiHarness::typeInto(const std::string& label, const std::string& text)
{
    if (!click(label))
        return false;
    // Select all, then delete, so that an empty `text` leaves the field empty.
    pressKey(ImGuiKey_A, true);
    pressKey(ImGuiKey_Delete);
    if (!text.empty())
        typeText(text);
    return true;
}
