// Debian's yt-dlp lacks --impersonate, which the program passes in almost every run; tests run it
// through a wrapper that drops that option and passes everything else on.
#pragma once
#include <string>

// Writes the wrapper as an executable script at `path`. With `ffmpegBesideFirst` the wrapper puts
// its own folder first on yt-dlp's PATH, so an ffmpeg beside it is the one yt-dlp uses.
bool writeYtDlpWrapper(const std::string& path, bool ffmpegBesideFirst = false);
