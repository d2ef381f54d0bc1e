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

TEST(WindowsPrograms, YtDlpInTheWorkingFolderIsItsBareName)
{
    TempDir tmp;
    ASSERT_TRUE(CopyFileW(widen(standInYtDlp()).c_str(), widen(tmp / "yt-dlp.exe").c_str(), FALSE));
    ScopedCwd here(tmp.path());
    std::string problem;
    EXPECT_EQ(ytdlp::find(20000, problem), "yt-dlp.exe") << problem;
}

TEST(WindowsPrograms, YtDlpBesideTheProgramIsItsFullPath)
{
    TempDir tmp;
    const RemovedAtEnd beside{platform::joinPath(platform::programDir(), "yt-dlp.exe")};
    ASSERT_TRUE(CopyFileW(widen(standInYtDlp()).c_str(), widen(beside.path).c_str(), FALSE));
    ScopedCwd elsewhere(tmp.path());
    std::string problem;
    EXPECT_EQ(ytdlp::find(20000, problem), beside.path) << problem;
}
