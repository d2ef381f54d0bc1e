// Thumbnails of local files for the media library.
#pragma once
#include <string>

#include "platform/Image.h"

namespace platform {

// A picture of the file, at most `maxWidth` pixels wide and never enlarged, in 8-bit RGBA: the
// shell's thumbnail when it gives one, else the program's own. Files
// holding JPEG, PNG or BMP, whatever their names, are decoded within the picture limits of
// Image.h; other files (videos, WebP) and pictures the decoder cannot read give one frame from
// ffmpeg, at 1 s or else the first, read only from a media container or a single picture in the
// file itself. Not ok when neither gives one; ffmpeg is given 5 s per frame. May take seconds:
// call it off the interface thread.
Image fileThumbnail(const std::string& path, int maxWidth);

// The shell's own thumbnail of the file, about `size` pixels a side (it may be bigger), opaque;
// false when the shell gives none. Linux has no such shell: always false there.
bool shellThumbnail(const std::string& path, int size, Image& img);

} // namespace platform
