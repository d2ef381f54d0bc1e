#include <cstdlib>
#include <cstring>

#include <windows.h>

#include <shlobj.h>
#include <shobjidl.h>

#include "platform/Thumbnail.h"
#include "platform/win/WinShell.h"
#include "platform/win/WinText.h"

namespace platform {

namespace win {

bool bitmapPixels(HBITMAP bitmap, Image& img)
{
    BITMAP info{};
    if (!GetObjectW(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0 ||
        info.bmWidth > kMaxImageSide || info.bmHeight > kMaxImageSide)
        return false;
    const size_t bytes = static_cast<size_t>(info.bmWidth) * static_cast<size_t>(info.bmHeight) * 4;
    Pixels px(static_cast<unsigned char*>(std::malloc(bytes)));
    if (!px)
        return false;
    BITMAPINFO want{};
    want.bmiHeader.biSize = sizeof want.bmiHeader;
    want.bmiHeader.biWidth = info.bmWidth;
    want.bmiHeader.biHeight = -info.bmHeight; // rows from the top
    want.bmiHeader.biPlanes = 1;
    want.bmiHeader.biBitCount = 32;
    want.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    const int lines = GetDIBits(screen, bitmap, 0, static_cast<UINT>(info.bmHeight), px.get(), &want, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (lines <= 0)
        return false;
    // Blue, green, red in the bitmap; the shell's alpha is not reliable, so every pixel is opaque.
    for (size_t i = 0; i < bytes; i += 4) {
        std::swap(px[i], px[i + 2]);
        px[i + 3] = 255;
    }
    img.w = info.bmWidth;
    img.h = info.bmHeight;
    img.rgba = std::move(px);
    img.ok = true;
    return true;
}

} // namespace win

namespace {

// Wine's shell answers for any file with a bitmap black all over; a picture that is black indeed
// comes out the same from the program's own decoders.
bool blackAllOver(const Image& img)
{
    const size_t bytes = static_cast<size_t>(img.w) * static_cast<size_t>(img.h) * 4;
    for (size_t i = 0; i < bytes; i += 4)
        if (img.rgba[i] || img.rgba[i + 1] || img.rgba[i + 2])
            return false;
    return true;
}

} // namespace

bool shellThumbnail(const std::string& path, int size, Image& img)
{
    const std::wstring wpath = win::widen(path);
    if (wpath.empty() || size < 1)
        return false;
    IShellItemImageFactory* factory = nullptr;
    if (FAILED(SHCreateItemFromParsingName(wpath.c_str(), nullptr, IID_PPV_ARGS(&factory))) || !factory)
        return false;
    HBITMAP bitmap = nullptr;
    // A bigger picture is fine, an icon is not: a file the shell has no thumbnail of gives none.
    const HRESULT got = factory->GetImage(SIZE{size, size}, SIIGBF_BIGGERSIZEOK | SIIGBF_THUMBNAILONLY, &bitmap);
    factory->Release();
    if (FAILED(got) || !bitmap)
        return false;
    const bool read = win::bitmapPixels(bitmap, img);
    DeleteObject(bitmap);
    if (read && blackAllOver(img)) {
        img = Image{};
        return false;
    }
    return read;
}

} // namespace platform
