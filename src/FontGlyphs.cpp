#include "FontGlyphs.h"

#include <cstring>

#include <imgui_internal.h>

#include "platform/Fonts.h"
#include "platform/Paths.h"

namespace {

// The font set that watches the drawn text; one window, one at a time.
FontGlyphs* gWatcher = nullptr;
ImGuiContext* gWatched = nullptr;

} // namespace

// Every text the library draws goes through ImDrawList::AddText; the link wraps the calls to it
// (see CMakeLists.txt), so the characters a frame needs are known whatever widget drew them.
extern "C" {
void __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList*, const ImFont*, float,
                                                                         const ImVec2&, ImU32, const char*, const char*,
                                                                         float, const ImVec4*);
void __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList*, const ImVec2&, ImU32, const char*, const char*);

void __wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(ImDrawList* list, const ImFont* font,
                                                                         float size, const ImVec2& pos, ImU32 col,
                                                                         const char* begin, const char* end,
                                                                         float wrapWidth, const ImVec4* clip)
{
    if (gWatcher && gWatched == GImGui)
        gWatcher->noteText(font ? font : list->_Data->Font, begin, end);
    __real__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4(list, font, size, pos, col, begin, end,
                                                                        wrapWidth, clip);
}

void __wrap__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(ImDrawList* list, const ImVec2& pos, ImU32 col, const char* begin,
                                                     const char* end)
{
    if (gWatcher && gWatched == GImGui)
        gWatcher->noteText(list->_Data->Font, begin, end);
    __real__ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_(list, pos, col, begin, end);
}
}

FontGlyphs::FontGlyphs(FontSettings settings) : settings_(settings) {}

FontGlyphs::~FontGlyphs()
{
    if (gWatcher == this) {
        gWatcher = nullptr;
        gWatched = nullptr;
    }
}

void FontGlyphs::install()
{
    gWatcher = this;
    gWatched = ImGui::GetCurrentContext();
    build();
}

void FontGlyphs::noteText(const ImFont* font, const char* begin, const char* end)
{
    if (!font || !begin)
        return;
    if (!end)
        end = begin + std::strlen(begin);
    for (const char* p = begin; p < end;) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, end);
        // U+FFFD stands for bytes that are not UTF-8: those keep the "?".
        if (c == IM_UNICODE_CODEPOINT_INVALID || c > IM_UNICODE_CODEPOINT_MAX)
            continue;
        const ImWchar w = static_cast<ImWchar>(c);
        if (font->FindGlyphNoFallback(w) || asked_.count(w))
            continue;
        if (asked_.size() >= settings_.maxAddedGlyphs)
            return;
        asked_.insert(w);
        pending_.push_back(w);
    }
}

bool FontGlyphs::addToFace(int faceIndex, ImWchar c)
{
    if (unreadable_.count(faceIndex))
        return false;
    for (Face& f : faces_) {
        if (f.index == faceIndex) {
            f.chars.push_back(c);
            return true;
        }
    }
    Face face;
    face.index = faceIndex;
    if (!platform::readRegularFile(fallback_->faces()[static_cast<size_t>(faceIndex)].file, settings_.maxFontFileBytes,
                                   face.data) ||
        face.data.empty()) {
        unreadable_.insert(faceIndex);
        return false;
    }
    face.chars.push_back(c);
    faces_.push_back(std::move(face));
    return true;
}

bool FontGlyphs::refresh()
{
    if (pending_.empty() || ImGui::GetTime() - lastBuild_ < settings_.minRebuildSeconds)
        return false;
    if (!fallback_)
        fallback_ = std::make_unique<platform::FallbackFonts>();
    bool added = false;
    for (const ImWchar c : pending_) {
        const int face = fallback_->faceFor(c);
        added = (face >= 0 && addToFace(face, c)) || added;
    }
    pending_.clear();
    if (!added)
        return false;
    build();
    lastBuild_ = ImGui::GetTime();
    return true;
}

void FontGlyphs::build()
{
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    atlas->AddFontDefault();
    for (Face& f : faces_) {
        ImFontGlyphRangesBuilder builder;
        for (const ImWchar c : f.chars)
            builder.AddChar(c);
        ImVector<ImWchar> ranges;
        builder.BuildRanges(&ranges);
        f.ranges.assign(ranges.begin(), ranges.end());
        ImFontConfig cfg;
        cfg.MergeMode = true;
        cfg.FontDataOwnedByAtlas = false;
        cfg.FontNo = fallback_->faces()[static_cast<size_t>(f.index)].index;
        cfg.OversampleH = 1; // as the built-in font: a page of CJK text keeps the atlas small
        cfg.PixelSnapH = true;
        atlas->AddFontFromMemoryTTF(f.data.data(), static_cast<int>(f.data.size()), settings_.pixelSize, &cfg,
                                    f.ranges.data());
    }
    atlas->Build();
}
