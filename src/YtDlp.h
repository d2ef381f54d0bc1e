// yt-dlp for the whole program: what it is given, where it is found, and one run of it with the
// ffmpeg retry and the scratch names its downloads are written under.
#pragma once
#include <string>
#include <vector>

#include "Runner.h"

namespace ytdlp {

// What the program passes to yt-dlp, in one place. The values that follow each list (paths,
// addresses) pass runner::quoteArg first.
inline const runner::Args kUpdateArgs = {"--update-to", "stable"};
// Then a file name of plain characters (yt-dlp runs in the download folder), "--" and the address.
inline const runner::Args kDownloadArgs = {"--impersonate", "chrome", "-v", "-o"};
// Then "--" and the address. Prints the preview image address, the title and the id.
inline const runner::Args kPreviewArgs = {"--impersonate", "chrome",    "--no-playlist", "--no-warnings",
                                          "--encoding",    "utf-8",     "--print",       "%(thumbnail)s",
                                          "--print",       "%(title)s", "--print",       "%(id)s"};
// Then "--" and the profile address. One post address per line.
inline const runner::Args kProfileListArgs = {"--impersonate", "chrome",  "--flat-playlist",
                                              "--no-warnings", "--print", "%(webpage_url)s"};
// Then the save path, "--" and the post address.
inline const runner::Args kPostDownloadArgs = {"--impersonate", "chrome", "--no-playlist", "--no-warnings", "-o"};
// Then the ffmpeg path; placed before the arguments of the run it repeats.
constexpr const char* kFfmpegLocationOption = "--ffmpeg-location";

// How long a copy of yt-dlp may take to print its help before it counts as not usable.
constexpr int kHelpTimeoutMs = 10000;

// What a copy of yt-dlp answers to the program's options.
enum class OptionCheck { Accepts, TooOld, NoAnswer };
// Whether the copy at `path` takes every option of the program's command lines, asked once
// per copy (its help text) and remembered for the process. A copy that has not answered
// within `timeoutMs` is killed, and asked again at the next check.
OptionCheck checkOptions(const std::string& path, int timeoutMs);
bool acceptsOurOptions(const std::string& path);

// The first copy that runs the program's command lines: "./yt-dlp" in the working folder, beside
// the program, in the program folder's parent, on PATH; "" when none. `problem` is the log line
// for the first that cannot (too old, or no answer within `timeoutMs`).
std::string find(int timeoutMs, std::string& problem);
// Where yt-dlp is now, as find gives it with the default time limit.
std::string locate();

// One yt-dlp run of `args`; when it failed after a line that points at ffmpeg, once more with the
// ffmpeg found on PATH, unless that is the copy beside the program or beside yt-dlp. The exit code
// of the last run. With `workDir`, yt-dlp runs in that folder.
int runWithFallback(const std::string& ytdlp, const runner::Args& args, const runner::LineCallback& lineCallback,
                    const std::string& workDir = "");

// yt-dlp reads its -o value as a template and expands '%', '$' and '~' in it, so a download is
// written under a scratch name of plain characters ("vexaro-" and 16 hex digits, ".mp4") that
// names no file in `folder` now, with `folder` as yt-dlp's working folder.
std::string scratchVideoName(const std::string& folder);
// Whether `name` is one of the program's scratch files, never a saved download: a ".part", a
// file under a scratch name of scratchVideoName (with whatever yt-dlp added), or a track of
// the Facebook merge ("_video.tmp.mp4").
bool isScratchFileName(const std::string& name);
// Removes the files under scratch names of scratchVideoName directly inside `folder`, which a
// run that was killed leaves behind.
void removeScratchLeftovers(const std::string& folder);
// Runs yt-dlp as runWithFallback does in `folder`, with `args` that name `scratch` as its
// output. After exit 0 the file yt-dlp made becomes `target`, with the extension yt-dlp gave
// it in place of the target's ".mp4" (a VP9/Opus merge is "vexaro-X.mp4.webm", so "id.mp4"
// becomes "id.webm"), and `savedPath` names it; else `savedPath` is "". Either way every file
// yt-dlp wrote under the scratch name goes. The exit code.
int runToFile(const std::string& ytdlp, const runner::Args& args, const std::string& folder, const std::string& scratch,
              const std::string& target, const runner::LineCallback& lineCallback, std::string& savedPath);

} // namespace ytdlp
