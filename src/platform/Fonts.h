// The installed fonts that can draw what the program's built-in font cannot.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One face of an installed font file (a collection file holds several).
struct FontFace {
    std::string file;
    int index = 0;
};

// The system's sans-serif fonts in its order of preference, each kept only when it draws
// characters that the ones before it do not. Looked up once, when made.
class FallbackFonts {
public:
    FallbackFonts();
    ~FallbackFonts();
    FallbackFonts(const FallbackFonts&) = delete;
    FallbackFonts& operator=(const FallbackFonts&) = delete;

    // The first face that draws `codepoint`, as an index into faces(); -1 when none does.
    int faceFor(char32_t codepoint) const;
    const std::vector<FontFace>& faces() const { return faces_; }

private:
    struct Coverage; // the characters of each face
    std::vector<FontFace> faces_;
    std::unique_ptr<Coverage> coverage_;
};

} // namespace platform
