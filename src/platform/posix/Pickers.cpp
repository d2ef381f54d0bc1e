#include "platform/Pickers.h"

#include <climits>
#include <vector>

#include "platform/Paths.h"
#include "platform/Process.h"

namespace platform {

namespace {

// A path and then some; anything longer is not an answer we take.
constexpr size_t kMaxAnswerBytes = 64 * 1024;
// The dialog waits for the user, however long that takes (a stop signal still ends it).
constexpr int kDialogTimeoutMs = INT_MAX;

// The dialog's answer: its output with one trailing line feed removed, when it exited with 0 and
// gave an absolute path on one line without a NUL; else "". A stop signal ends the dialog.
std::string runDialog(const std::vector<std::string>& argv)
{
    std::string out;
    if (runProgramForOutput(argv, kMaxAnswerBytes, kDialogTimeoutMs, out) != 0)
        return "";
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    // A NUL would end the path early for every call that takes it as a C string.
    if (out.empty() || out[0] != '/' || out.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return "";
    return out;
}

// zenity's arguments when it is installed, else kdialog's; none when neither is.
std::vector<std::string> dialogArgs(const std::vector<std::string>& zenity, const std::vector<std::string>& kdialog)
{
    std::string program = findOnPath("zenity");
    std::vector<std::string> args = zenity;
    if (program.empty()) {
        program = findOnPath("kdialog");
        args = kdialog;
    }
    if (program.empty())
        return {};
    args.insert(args.begin(), program);
    return args;
}

} // namespace

std::string OpenFolderPicker()
{
    const auto argv = dialogArgs({"--file-selection", "--directory", "--title=Select Output Folder"},
                                 {"--getexistingdirectory", ".", "--title", "Select Output Folder"});
    if (argv.empty())
        return "";
    const std::string folder = runDialog(argv);
    return isFolder(folder) ? folder : "";
}

std::string OpenFilePicker()
{
    // "*" rather than "*.*": most files here have no extension.
    const auto argv =
        dialogArgs({"--file-selection", "--file-filter=Text Files (*.txt) | *.txt", "--file-filter=All Files | *"},
                   {"--getopenfilename", ".", "*.txt|Text Files (*.txt)\n*|All Files"});
    return argv.empty() ? "" : runDialog(argv);
}

} // namespace platform
