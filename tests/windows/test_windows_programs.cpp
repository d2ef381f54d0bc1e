// The outside programs where Windows keeps them: yt-dlp.exe in the working folder or beside the
// program, and the browser under the install folders the environment names.
#include <gtest/gtest.h>

#include <windows.h>

#include "Cdp.h"
#include "TestUtil.h"
#include "YtDlp.h"
#include "platform/Paths.h"
#include "platform/win/WinText.h"

namespace {

using platform::win::widen;

// A file with its folders, as an installer leaves it.
bool install(const std::string& path)
{
    return platform::makeDirs(platform::parentDir(path), 0755) && platform::writeFileAtomic(path, "MZ", 0755);
}

// Removes a file the test put outside its temporary folder, also when the test fails.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() { DeleteFileW(widen(path).c_str()); }
};

const char* const kChrome = "Google\\Chrome\\Application\\chrome.exe";
const char* const kEdge = "Microsoft\\Edge\\Application\\msedge.exe";
const char* const kBrave = "BraveSoftware\\Brave-Browser\\Application\\brave.exe";

std::string standInYtDlp()
{
    return platform::joinPath(platform::programDir(), "ytdlp_stand_in.exe");
}

} // namespace

TEST(WindowsPrograms, BrowserIsTheFirstInstalledInTheSystemsOrder)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> installed; // (base folder, browser)
        const char* chosenBase;
        const char* chosen;
    };
    const Case cases[] = {
        {"nothing installed", {}, "", ""},
        {"Chrome per user", {{"local", kChrome}}, "local", kChrome},
        {"Chrome beats Edge", {{"x86", kEdge}, {"local", kChrome}}, "local", kChrome},
        {"machine Chrome first", {{"local", kChrome}, {"pf", kChrome}}, "pf", kChrome},
        {"32-bit Chrome before the per-user one", {{"local", kChrome}, {"x86", kChrome}}, "x86", kChrome},
        {"32-bit Edge before 64-bit Edge", {{"pf", kEdge}, {"x86", kEdge}}, "x86", kEdge},
        {"Edge beats Brave", {{"pf", kBrave}, {"pf", kEdge}}, "pf", kEdge},
        {"Brave per user", {{"local", kBrave}}, "local", kBrave},
        {"Brave per machine first", {{"local", kBrave}, {"pf", kBrave}}, "pf", kBrave},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        ScopedEnv pf("ProgramFiles", tmp / "pf");
        ScopedEnv x86("ProgramFiles(x86)", tmp / "x86");
        ScopedEnv local("LocalAppData", tmp / "local");
        for (const auto& [base, browser] : c.installed)
            ASSERT_TRUE(install(tmp / base + "\\" + browser)) << c.name;
        const std::string want = c.chosen[0] ? tmp / c.chosenBase + "\\" + c.chosen : "";
        EXPECT_EQ(cdp::Browser::findBrowser(), want) << c.name;
    }
}

TEST(WindowsPrograms, NoBrowserNamesTheWindowsBrowsers)
{
    TempDir tmp;
    ScopedEnv pf("ProgramFiles", tmp / "pf");
    ScopedEnv x86("ProgramFiles(x86)", tmp / "x86");
    ScopedEnv local("LocalAppData", tmp / "local");
    cdp::Browser browser;
    std::string error;
    EXPECT_FALSE(browser.launch(tmp / "profile", true, "about:blank", error));
    EXPECT_EQ(error, "No Chrome, Edge or Brave installation found");
}

// One test for both places, since both use the one file beside the program. The system's own
// search looks beside the program before the working folder; the copy that answers must be the one
// the bare name runs.
TEST(WindowsPrograms, YtDlpIsTheWorkingFoldersBareNameElseTheOneBesideTheProgram)
{
    struct Case {
        const char* name;
        bool inWorkingFolder;
        const char* beside; // the build's program copied beside the test program as yt-dlp.exe
    };
    // record_args.exe answers --help with nothing, as a copy without the needed options does.
    const Case cases[] = {
        {"working folder before a current copy beside", true, "ytdlp_stand_in.exe"},
        {"working folder before an old copy beside", true, "record_args.exe"},
        {"beside the program only", false, "ytdlp_stand_in.exe"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const RemovedAtEnd beside{platform::joinPath(platform::programDir(), "yt-dlp.exe")};
        if (c.inWorkingFolder)
            ASSERT_TRUE(CopyFileW(widen(standInYtDlp()).c_str(), widen(tmp / "yt-dlp.exe").c_str(), FALSE)) << c.name;
        const std::string from = platform::joinPath(platform::programDir(), c.beside);
        ASSERT_TRUE(CopyFileW(widen(from).c_str(), widen(beside.path).c_str(), FALSE)) << c.name;
        ScopedCwd here(tmp.path());
        std::string problem;
        EXPECT_EQ(ytdlp::find(20000, problem), c.inWorkingFolder ? "yt-dlp.exe" : beside.path)
            << c.name << ": " << problem;
        EXPECT_EQ(problem, "") << c.name;
    }
}
