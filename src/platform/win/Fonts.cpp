#include "platform/Fonts.h"

#include <bitset>

#include <windows.h>

#include <shlobj.h>

#include "platform/Paths.h"
#include "platform/win/WinText.h"

// A copy of the TrueType reader's functions of its own, private to this file.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace platform {

// The interface draws 16-bit characters only, so the coverage is of the first plane.
struct FallbackFonts::Coverage {
    std::vector<std::bitset<0x10000>> sets; // one per face
};

namespace {

// Font files are read whole; none that the program falls back to is near this.
constexpr size_t kMaxFontFileBytes = 64u << 20;

// Windows' interface and CJK fonts in the order of preference: Latin, Greek and Cyrillic first, then
// Chinese, Japanese and Korean.
constexpr const char* kPreferredFiles[] = {"segoeui.ttf", "tahoma.ttf",   "arial.ttf",  "msyh.ttc",   "msyh.ttf",
                                           "yugothm.ttc", "msgothic.ttc", "malgun.ttf", "simsun.ttc", "seguisym.ttf"};

std::string fontsFolder()
{
    wchar_t buf[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_FONTS, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK)
        return "";
    return win::narrow(buf);
}

// The characters of the first plane that the face maps to a glyph.
std::bitset<0x10000> faceCharacters(const stbtt_fontinfo& font)
{
    std::bitset<0x10000> chars;
    for (int c = 0x20; c < 0x10000; ++c)
        if (stbtt_FindGlyphIndex(&font, c) != 0)
            chars.set(static_cast<size_t>(c));
    return chars;
}

} // namespace

FallbackFonts::FallbackFonts() : coverage_(std::make_unique<Coverage>())
{
    const std::string folder = fontsFolder();
    if (folder.empty())
        return;
    std::bitset<0x10000> seen;
    for (const char* name : kPreferredFiles) {
        const std::string file = joinPath(folder, name);
        std::string data;
        if (!readRegularFile(file, kMaxFontFileBytes, data))
            continue;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        const int count = stbtt_GetNumberOfFonts(bytes);
        for (int index = 0; index < count; ++index) {
            stbtt_fontinfo font;
            const int offset = stbtt_GetFontOffsetForIndex(bytes, index);
            if (offset < 0 || !stbtt_InitFont(&font, bytes, offset))
                continue;
            const std::bitset<0x10000> chars = faceCharacters(font);
            if ((chars & ~seen).none())
                continue;
            seen |= chars;
            faces_.push_back({file, index});
            coverage_->sets.push_back(chars);
        }
    }
}

FallbackFonts::~FallbackFonts() = default;

int FallbackFonts::faceFor(char32_t codepoint) const
{
    if (codepoint >= 0x10000)
        return -1;
    for (size_t i = 0; i < coverage_->sets.size(); ++i)
        if (coverage_->sets[i].test(codepoint))
            return static_cast<int>(i);
    return -1;
}

} // namespace platform
