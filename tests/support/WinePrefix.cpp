#include "WinePrefix.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Runner.h"
#include "TestUtil.h"

namespace fs = std::filesystem;

namespace {

std::string commandLine(const std::vector<std::string>& env, const std::vector<std::string>& args)
{
    std::string line = "env";
    for (const std::string& e : env)
        line += " " + shellWord(e);
    for (const std::string& a : args)
        line += " " + shellWord(a);
    return line;
}

} // namespace

WinePrefix::WinePrefix(const std::string& dir) : dir_(dir), prefix_(dir + "/prefix"), home_(dir + "/home")
{
    std::error_code ec;
    fs::create_directories(home_, ec);
    // Booted without a display and its server waited for: a server still up from a boot without a
    // display makes the next window start fail.
    ok_ = runInShell(commandLine(env(), {"sh", "-c", "unset DISPLAY; wineboot --init && wineserver --wait"}) +
                     " >/dev/null 2>&1") == 0 &&
          fs::is_directory(localAppData(), ec);
}

WinePrefix::~WinePrefix()
{
    runInShell(commandLine(env(), {"wineserver", "--kill"}) + " >/dev/null 2>&1");
    runInShell(commandLine(env(), {"wineserver", "--wait"}) + " >/dev/null 2>&1");
}

std::vector<std::string> WinePrefix::env() const
{
    // No Mono or Gecko installer dialog: the program needs neither. No XInput either: GLFW's
    // gamepad lookup at its start makes wine's XInput run a thread, whose end at the program's exit
    // sometimes races wine's own process end and kills the process with SIGSEGV (exit 139); the
    // program uses no gamepad, and GLFW goes on without XInput.
    return {"WINEPREFIX=" + prefix_, "HOME=" + home_, "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml,xinput1_1,xinput1_2,xinput1_3,xinput1_4,xinput9_1_0="};
}

int WinePrefix::run(const std::vector<std::string>& args) const
{
    std::vector<std::string> line{"wine"};
    line.insert(line.end(), args.begin(), args.end());
    const int code = runInShell(commandLine(env(), line) + " >/dev/null 2>&1");
    runInShell(commandLine(env(), {"wineserver", "--wait"}) + " >/dev/null 2>&1");
    return code;
}

std::string WinePrefix::localAppData() const
{
    return userFolder() + "/AppData/Local";
}

std::string WinePrefix::videos() const
{
    return userFolder() + "/Videos";
}

std::string WinePrefix::desktop() const
{
    return userFolder() + "/Desktop";
}

// Wine names the user's folder after the account the prefix was booted by.
std::string WinePrefix::userFolder() const
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(prefix_ + "/drive_c/users", ec))
        if (entry.path().filename() != "Public")
            return entry.path().string();
    return prefix_ + "/drive_c/users/none";
}

std::string WinePrefix::configFile() const
{
    return localAppData() + "/Vexaro/config.txt";
}

std::string WinePrefix::userName() const
{
    return fs::path(userFolder()).filename().string();
}

std::string windowsPath(const std::string& unixPath)
{
    std::string out = "Z:" + unixPath;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

std::string windowsBuild(const std::string& file)
{
    const char* dir = std::getenv("VEXARO_WIN_BUILD");
    if (!dir || !*dir)
        return "";
    return file.empty() ? std::string(dir) : std::string(dir) + "/" + file;
}

bool copyFromWindowsBuild(const std::string& file, const std::string& to)
{
    std::error_code ec;
    const std::string from = windowsBuild(file);
    return !from.empty() && fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

bool placeProgram(const std::string& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    return copyFromWindowsBuild("vexaro.exe", dir + "/vexaro.exe") &&
           copyFromWindowsBuild("ytdlp_stand_in.exe", dir + "/yt-dlp.exe");
}

std::string prepareProgram(const WinePrefix& prefix, const std::string& appDir, bool setUp)
{
    if (!std::getenv("DISPLAY"))
        return "the window test needs an X server (Xvfb)";
    if (windowsBuild().empty())
        return "VEXARO_WIN_BUILD names no Windows build";
    if (!prefix.ok())
        return "wineboot did not make a prefix";
    if (!placeProgram(appDir))
        return "the Windows build's programs could not be placed in " + appDir;
    if (!setUp)
        return "";
    std::error_code ec;
    fs::create_directories(fs::path(prefix.configFile()).parent_path(), ec);
    return writeFile(prefix.configFile(), "setupDone=1\n") ? "" : "no configuration could be written";
}

WineProgramWindow::WineProgramWindow(const WinePrefix& prefix, const std::string& exe,
                                     const std::vector<std::string>& moreEnv)
    : ProgramWindow("/usr/bin/wine", prefix.dir(), runner::joined(prefix.env(), moreEnv), false, {exe})
{}

std::string waitForWindowOf(pid_t pid, const std::string& title, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // --all: a window must meet every condition, not any one of them.
    const std::string ofProcess = pid > 0 ? " --pid " + std::to_string(pid) : "";
    for (;;) {
        std::string id = shellOutput("xdotool search --all --onlyvisible" + ofProcess + " --name " +
                                     shellWord("^" + title + "$") + " 2>/dev/null | head -1");
        while (!id.empty() && id.back() == '\n')
            id.pop_back();
        if (!id.empty() || std::chrono::steady_clock::now() >= end)
            return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void answerDialog(const std::string& id, const std::string& text)
{
    // Wine's dialogs take keys only once they hold the focus; the pauses let them settle.
    // "type" takes every word after it as text, so the Return is a command of its own.
    runInShell("xdotool windowraise " + id + " windowfocus --sync " + id + " sleep 0.5 type --delay 50 " +
               shellWord(text) + " >/dev/null 2>&1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    runInShell("xdotool key Return >/dev/null 2>&1");
}
