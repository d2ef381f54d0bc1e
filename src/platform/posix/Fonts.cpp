#include "platform/Fonts.h"

#include <fontconfig/fontconfig.h>

namespace platform {

struct FallbackFonts::Coverage {
    std::vector<FcCharSet*> sets; // one per face, owned
    ~Coverage()
    {
        for (FcCharSet* s : sets)
            FcCharSetDestroy(s);
    }
};

namespace {

// Only outline formats that the font rasteriser reads.
bool readableFormat(FcPattern* font)
{
    FcChar8* format = nullptr;
    if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch || !format)
        return false;
    const std::string f(reinterpret_cast<const char*>(format));
    return f == "TrueType" || f == "CFF";
}

} // namespace

FallbackFonts::FallbackFonts() : coverage_(std::make_unique<Coverage>())
{
    // A configuration of our own: nothing is left in the library's global state.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    FcCharSet* seen = FcCharSetCreate();
    for (int i = 0; sorted && seen && i < sorted->nfont; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcChar8* file = nullptr;
        FcCharSet* chars = nullptr;
        int index = 0;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file ||
            FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || !chars || !readableFormat(font) ||
            FcCharSetIsSubset(chars, seen))
            continue;
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        FcCharSetMerge(seen, chars, nullptr);
        faces_.push_back({reinterpret_cast<const char*>(file), index});
        coverage_->sets.push_back(FcCharSetCopy(chars));
    }
    if (seen)
        FcCharSetDestroy(seen);
    if (sorted)
        FcFontSetDestroy(sorted);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
}

FallbackFonts::~FallbackFonts() = default;

int FallbackFonts::faceFor(char32_t codepoint) const
{
    for (size_t i = 0; i < coverage_->sets.size(); ++i)
        if (FcCharSetHasChar(coverage_->sets[i], codepoint))
            return static_cast<int>(i);
    return -1;
}

} // namespace platform
