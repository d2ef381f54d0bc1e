// The entry point's pure helpers: window placement, loop pacing and activity; and the window's font.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "AppFrame.h"
#include "FontGlyphs.h"
#include "UiHarness.h"
#include "WindowIcon.h"

TEST(FrameTest, CentresWindowOnMonitor)
{
    struct Case {
        int mx, my, w, h;
        WindowPos want;
    } cases[] = {
        {0, 0, 1920, 1080, {490, 215}},
        {1920, 0, 1280, 1024, {1920 + 170, 187}},
        {0, 0, 941, 651, {0, 0}},     // odd remainders are truncated
        {0, 0, 800, 600, {-70, -25}}, // a smaller screen gives negative offsets, applied as they are
        {0, 0, 939, 649, {0, 0}},     // -1/2 truncates toward zero
        {-1280, -200, 1280, 720, {-1280 + 170, -200 + 35}},
    };
    for (const Case& c : cases) {
        const WindowPos p = CenteredWindowPos(c.mx, c.my, c.w, c.h);
        EXPECT_EQ(p.x, c.want.x) << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.want.y) << c.w << "x" << c.h;
    }
}

TEST(FrameTest, WaitTimeoutFollowsIdleTimeAndSkippedFrames)
{
    const struct {
        bool iconified;
        double now, lastActive;
        bool lastShown;
        double want;
    } cases[] = {
        {true, 0.5, 0.0, true, 0.25}, // iconified wins
        {true, 100, 99.9, false, 0.25},
        {false, 0.5, 0.0, true, 0.0}, // the first second polls after a shown frame
        {false, 1.0, 0.0, true, 0.0}, // exactly one second is still active
        {false, 1.0001, 0.0, true, 0.1},
        {false, 50.0, 49.5, true, 0.0},
        {false, 50.0, 10.0, true, 0.1},
        // Active, but the frame was unchanged and not swapped: wait up to one refresh, not spin.
        {false, 0.5, 0.0, false, kRefreshWait},
        {false, 50.0, 49.5, false, kRefreshWait},
        {false, 50.0, 10.0, false, 0.1}, // idle pacing is kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(EventWaitTimeout(c.iconified, c.now, c.lastActive, c.lastShown), c.want)
            << c.iconified << " " << c.now << " " << c.lastActive << " " << c.lastShown;
    EXPECT_GT(kRefreshWait, 0.01);
    EXPECT_LT(kRefreshWait, 0.02);
}

TEST(FrameTest, ActivityFromInput)
{
    UiHarness ui;
    ImGuiIO& io = ui.io();
    ui.frame();
    EXPECT_FALSE(UserActive(io, false, false));
    EXPECT_TRUE(UserActive(io, true, false));
    EXPECT_TRUE(UserActive(io, false, true));

    io.MouseWheel = -1;
    EXPECT_TRUE(UserActive(io, false, false));
    io.MouseWheel = 0;
    io.AddInputCharacter('a');
    EXPECT_TRUE(UserActive(io, false, false));
    ui.frame();
    EXPECT_FALSE(UserActive(io, false, false));
    for (int button : {0, 1}) {
        io.MouseDown[button] = true;
        EXPECT_TRUE(UserActive(io, false, false)) << button;
        io.MouseDown[button] = false;
    }
    io.MouseDown[2] = true;
    EXPECT_FALSE(UserActive(io, false, false)); // the middle button is not counted
    io.MouseDown[2] = false;

    io.MousePos = ImVec2(10, 10);
    ui.frame();
    io.MousePos = ImVec2(20, 10);
    ui.frame();
    EXPECT_TRUE(UserActive(io, false, false));
    ui.frame();
    EXPECT_FALSE(UserActive(io, false, false));
}

TEST(FrameTest, IconIsOpaqueInsideTransparentCorners)
{
    unsigned char px[32 * 32 * 4];
    FillWindowIcon(px);
    EXPECT_EQ(px[3], 0);                        // corner
    EXPECT_EQ(px[(16 * 32 + 16) * 4 + 3], 255); // centre
    EXPECT_EQ(px[(16 * 32 + 14) * 4], 240);     // inside the triangle
    EXPECT_EQ(px[(16 * 32 + 5) * 4], 38);       // left of it
}

namespace {

// The characters of UTF-8 text beyond ASCII.
std::vector<ImWchar> wideCharacters(const std::string& text)
{
    std::vector<ImWchar> out;
    for (const char* p = text.c_str(); *p;) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, nullptr);
        if (c >= 0x80)
            out.push_back(static_cast<ImWchar>(c));
    }
    return out;
}

bool drawsAll(const std::string& text)
{
    for (const ImWchar c : wideCharacters(text))
        if (!ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(c))
            return false;
    return true;
}

// Which of the characters the font draws.
std::vector<bool> drawn(const std::string& text)
{
    std::vector<bool> out;
    for (const ImWchar c : wideCharacters(text))
        out.push_back(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(c) != nullptr);
    return out;
}

} // namespace

// Names from the file system and the sites are drawn with the glyphs of an installed font, whatever
// widget draws them; a character no font has stays "?".
TEST(FontGlyphsTest, CharactersTheBuiltInFontLacksAreAddedOnceDrawn)
{
    const std::string cyrillic = "Ёлка", japanese = "日本語", french = "été", unassigned = "\xcd\xb8"; // U+0378
    char field[64] = "Ёлка.mp4";
    UiHarness ui;
    ui.setDrawInWindow([&] {
        ImGui::TextUnformatted(french.c_str());
        ImGui::Selectable(japanese.c_str());
        ImGui::SetTooltip("%s", cyrillic.c_str());
        ImGui::InputText("##name", field, sizeof field);
        ImGui::TextUnformatted(unassigned.c_str());
    });
    EXPECT_TRUE(drawsAll(french)) << "the built-in font has Latin-1";
    EXPECT_FALSE(drawsAll(cyrillic));
    EXPECT_FALSE(drawsAll(japanese));
    ui.frames(2);
    for (const std::string& text : {cyrillic, japanese, french, std::string(".mp4")})
        EXPECT_TRUE(drawsAll(text)) << text;
    EXPECT_FALSE(drawsAll(unassigned));
    EXPECT_EQ(ImGui::GetFont()->FallbackChar, '?');
    EXPECT_EQ(ui.fontBuilds(), 1);

    // The same texts, the unassigned one among them, never build the atlas again.
    ui.frames(30, 0.1f);
    EXPECT_EQ(ui.fontBuilds(), 1);
}

TEST(FontGlyphsTest, BuildsAreSpacedAndTheAddedGlyphsCapped)
{
    FontSettings settings;
    settings.maxAddedGlyphs = 4;
    settings.minRebuildSeconds = 0.5;
    std::string text = "Жук";
    UiHarness ui(940, 650, settings);
    ui.setDrawInWindow([&] { ImGui::TextUnformatted(text.c_str()); });
    ui.frames(2);
    EXPECT_TRUE(drawsAll("Жук"));

    // New characters right after a build wait for the next one, half a second of frames later.
    text = "Жук 日本語";
    ui.frames(20, 0.01f);
    EXPECT_EQ(ui.fontBuilds(), 1);
    EXPECT_FALSE(drawsAll("日"));
    ui.frames(2, 0.5f);
    EXPECT_EQ(ui.fontBuilds(), 2);
    // Three Cyrillic letters and one more: the rest of the page stays "?".
    EXPECT_EQ(drawn("日本語"), (std::vector<bool>{true, false, false}));
    ui.frames(5, 0.5f);
    EXPECT_EQ(ui.fontBuilds(), 2);
}
