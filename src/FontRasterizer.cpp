// Font rasterising and rectangle packing for Dear ImGui's font atlas, which Debian's build of the
// library leaves to the program.
#define STB_TRUETYPE_IMPLEMENTATION
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb/stb_rect_pack.h>
#include <stb/stb_truetype.h>
