// Thumbnails of local files for the media library.
#pragma once
#include <string>

#include "platform/Image.h"

namespace platform {

// A picture of the file, at most `maxWidth` pixels wide and never enlarged, in 8-bit RGBA: JPEG,
// PNG and BMP files decoded, other files (videos, WebP) one frame from ffmpeg, at 1 s or else the
// first. Not ok when neither gives one; ffmpeg is given 5 s per frame.
Image fileThumbnail(const std::string& path, int maxWidth);

} // namespace platform
