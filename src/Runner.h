// The process runner of every outside program (yt-dlp, ffmpeg), and the rules by which values from
// pages, the clipboard or the user enter its argument lists and file names.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace runner {

using LineCallback = std::function<void(const std::string& line)>;
using Args = std::vector<std::string>;

// Runs `argv` (no command interpreter: each value is one argument, as given) in `workDir` ("" =
// ours) and hands every line of its merged output and error to `lineCallback` (may be empty) on
// this thread as it arrives, one CR before each LF dropped. The exit code; -1 when nothing
// started. A set `cancel` (may be null) ends the run and everything it started within 200 ms.
int runSilentWithOutput(const Args& argv, const LineCallback& lineCallback, const std::atomic<bool>* cancel = nullptr,
                        const std::string& workDir = "");

// `first` followed by every value of `rest`.
Args joined(Args first, const Args& rest);

// The argument list as one line for the log: its values joined by blanks, as given.
std::string commandText(const Args& argv);

// Whether `value` may enter an argument list: true with `arg` set to it; false, with `arg` left
// empty, when it holds a double quote, a CR or an LF, and the caller then runs nothing and logs
// one line instead. The platform quotes each argument for its own system, so nothing is added
// here.
bool quoteArg(const std::string& value, std::string& arg);

// Whether a name taken from a page or from yt-dlp's output may become part of a file name:
// not empty, and nothing but ASCII letters, digits, '-' and '_'.
bool isSafeName(const std::string& name);

} // namespace runner
