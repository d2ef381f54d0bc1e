// A wine prefix of a test's own, booted fresh inside a temporary folder whose "home" the prefix's
// user folders (Videos, Documents...) lead to, and the Windows build's programs started in it.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include "ProgramWindow.h"

class WinePrefix {
public:
    // Boots a new prefix in `dir`/prefix with `dir`/home as its home; ok() says whether it did.
    explicit WinePrefix(const std::string& dir);
    // Ends every program of the prefix and its server, so that the folder can go.
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    bool ok() const { return ok_; }
    // The folder the prefix and its home are in.
    const std::string& dir() const { return dir_; }
    // What a program of the prefix runs with ("NAME=value" each), for ProgramWindow.
    std::vector<std::string> env() const;
    // Runs `args` (a Windows program first) under wine in the prefix and waits for its end, and for
    // what it started; its exit code, or -1.
    int run(const std::vector<std::string>& args) const;
    // Where %LOCALAPPDATA% and the user's Videos and Desktop folders are, as paths of this system.
    std::string localAppData() const;
    std::string videos() const;
    std::string desktop() const;
    // The program's configuration file, %LOCALAPPDATA%\Vexaro\config.txt.
    std::string configFile() const;
    // The account name of the prefix's user, as in C:\users\<name>.
    std::string userName() const;

private:
    std::string userFolder() const;

    std::string dir_, prefix_, home_;
    bool ok_ = false;
};

// Copies the Windows build's `file` to `to`; whether it did.
bool copyFromWindowsBuild(const std::string& file, const std::string& to);
// `dir` made with the built vexaro.exe and the stand-in yt-dlp.exe beside it, as a user unpacks the
// program with its yt-dlp; whether it was.
bool placeProgram(const std::string& dir);
// What every window test under wine starts from: a display, the Windows build, the booted `prefix`
// and the program placed in `appDir`; with `setUp`, a configuration of a finished set-up, so that
// the main view follows the splash. "" when all is there, else what is missing.
std::string prepareProgram(const WinePrefix& prefix, const std::string& appDir, bool setUp);

// The Windows program `exe` in its own window under wine in `prefix`, started from the prefix's
// folder with `moreEnv` ("NAME=value" each) on top of the prefix's environment.
class WineProgramWindow : public ProgramWindow {
public:
    WineProgramWindow(const WinePrefix& prefix, const std::string& exe, const std::vector<std::string>& moreEnv = {});
};

// A path of this system as a Windows program of any prefix sees it (on drive Z:).
std::string windowsPath(const std::string& unixPath);
// The Windows build's folder (VEXARO_WIN_BUILD) and a file in it; "" when the variable is unset.
std::string windowsBuild(const std::string& file = "");

// The id of a visible window of process `pid` (of any process when 0) titled `title`, such as a
// dialog the program opened, looked for until `seconds` have passed (once when 0); "" when none
// appeared.
std::string waitForWindowOf(pid_t pid, const std::string& title, int seconds = 30);
// Focuses window `id`, types `text` into its focused field and presses Return, as a user answers a
// dialog from the keyboard.
void answerDialog(const std::string& id, const std::string& text);
