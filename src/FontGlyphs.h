// The window's font: the built-in font for what it draws, and the characters it lacks taken from
// the system's fonts as they are first drawn.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <imgui.h>

namespace platform {
class FallbackFonts;
}

struct FontSettings {
    float pixelSize = 13.0f;            // of the system fonts' glyphs: the built-in font's own size
    size_t maxAddedGlyphs = 4000;       // characters looked for in the system's fonts, for the whole run
    double minRebuildSeconds = 0.5;     // of frame time between two builds of the atlas
    size_t maxFontFileBytes = 64 << 20; // a larger font file is not read
};

// Dear ImGui 1.86 cannot add glyphs to a built atlas, so the atlas is built again between frames
// when drawn text asked for characters that it lacks. A character no installed font draws stays
// the built-in font's "?".
class FontGlyphs {
public:
    explicit FontGlyphs(FontSettings settings = {});
    ~FontGlyphs();
    FontGlyphs(const FontGlyphs&) = delete;
    FontGlyphs& operator=(const FontGlyphs&) = delete;

    // Builds the current context's atlas with the built-in font and from now on watches the text
    // drawn in that context.
    void install();
    // Between frames: builds the atlas again when characters were asked for that a system font
    // draws. True when it did: the font texture must then be made again.
    bool refresh();

    // Notes the characters of one drawn text that the font lacks.
    void noteText(const ImFont* font, const char* begin, const char* end);

private:
    struct Face {
        int index = -1; // into the fallback fonts' faces
        std::string data;
        std::vector<ImWchar> chars;
        std::vector<ImWchar> ranges; // pairs of first and last, ended by 0; read by the atlas
    };
    bool addToFace(int faceIndex, ImWchar c);
    void build();

    const FontSettings settings_;
    std::unique_ptr<platform::FallbackFonts> fallback_; // looked up at the first need
    std::unordered_set<ImWchar> asked_;                 // every character ever noted
    std::vector<ImWchar> pending_;                      // noted since the last refresh
    std::vector<Face> faces_;                           // in the order of first use
    std::unordered_set<int> unreadable_;                // faces whose file could not be read
    double lastBuild_ = -1e9;                           // frame time of the last build for new characters
};
