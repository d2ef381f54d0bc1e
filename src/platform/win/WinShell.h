// The Windows shell's pieces that the shell functions share with their tests.
#pragma once
#include <string>

#include <windows.h>

#include "platform/Image.h"

namespace platform::win {

// Explorer's arguments that select `path` in its folder: "/select," and the absolute path with
// backslashes in double quotes; "" when the path cannot be given to it.
std::wstring explorerSelectArgs(const std::string& path);

// The bitmap's pixels as opaque 8-bit RGBA, rows from the top; false when none could be read.
bool bitmapPixels(HBITMAP bitmap, Image& img);

} // namespace platform::win
