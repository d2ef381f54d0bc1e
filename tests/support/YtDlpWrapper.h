// Debian's yt-dlp lacks --impersonate, which the program passes in almost every run; tests run it
// through a wrapper that drops that option, passes everything else on, and answers the program's
// look at its help text as a current copy does.
#pragma once
#include <string>

// Writes the wrapper as an executable script at `path`. With `ffmpegBesideFirst` the wrapper puts
// its own folder first on yt-dlp's PATH, so an ffmpeg beside it is the one yt-dlp uses.
bool writeYtDlpWrapper(const std::string& path, bool ffmpegBesideFirst = false);

// Shell lines for the start of a stand-in yt-dlp: they answer "--help" as a current copy does, so
// the program takes the stand-in for a usable yt-dlp, and end the run there.
std::string ytDlpHelpAnswer();
