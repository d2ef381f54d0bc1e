// The program's resources linked into an executable: the icon GLFW gives the window, as the
// program draws it, and the manifest's settings as the system applies them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "WindowIcon.h"

namespace {

// The icon's colour pixels as 8-bit RGBA rows from the top.
std::vector<unsigned char> iconPixels(HICON icon, int& w, int& h)
{
    ICONINFO info{};
    if (!GetIconInfo(icon, &info))
        return {};
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    w = bm.bmWidth;
    h = bm.bmHeight;
    BITMAPINFO want{};
    want.bmiHeader.biSize = sizeof want.bmiHeader;
    want.bmiHeader.biWidth = w;
    want.bmiHeader.biHeight = -h;
    want.bmiHeader.biPlanes = 1;
    want.bmiHeader.biBitCount = 32;
    want.bmiHeader.biCompression = BI_RGB;
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
    HDC screen = GetDC(nullptr);
    const int lines = GetDIBits(screen, info.hbmColor, 0, h, px.data(), &want, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    if (lines != h)
        return {};
    for (size_t i = 0; i < px.size(); i += 4)
        std::swap(px[i], px[i + 2]);
    return px;
}

TEST(WindowsResources, WindowIconIsTheDrawnIcon)
{
    HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"GLFW_ICON", IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(icon, nullptr);
    int w = 0, h = 0;
    const std::vector<unsigned char> got = iconPixels(icon, w, h);
    DestroyIcon(icon);
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 32);
    ASSERT_EQ(got.size(), 32u * 32 * 4);
    unsigned char want[32 * 32 * 4];
    FillWindowIcon(want);
    // The corners are transparent, where the colour does not count.
    for (const auto& [x, y] : {std::pair{16, 16}, {12, 16}, {6, 6}, {30, 16}, {16, 2}}) {
        const size_t at = (static_cast<size_t>(y) * 32 + x) * 4;
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(got[at + c], want[at + c]) << "pixel " << x << "," << y << " channel " << c;
    }
}

TEST(WindowsResources, ManifestAsksForTheInvokersRightsOnly)
{
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    const std::string manifest(data, SizeofResource(nullptr, found));
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
}

TEST(WindowsResources, NarrowCallsUseUtf8)
{
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

} // namespace
