// The folder and file pickers over stand-in dialog programs placed first on PATH.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/Pickers.h"
#include "platform/Process.h"

namespace {

// A stand-in dialog in `bin` that records its arguments one per line in `bin`/name.args, prints
// `answer` (with printf's backslash escapes) and exits with `code`.
void writeDialog(const TempDir& bin, const std::string& name, const std::string& answer, int code)
{
    // The redirection empties the .args file on every run, so it holds the arguments of the latest
    // call alone. The line on stderr must not show up in the answer. `answer` goes into single
    // quotes, so it cannot hold one itself.
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + bin / name +
                               ".args'\nprintf '%b' '" + answer + "'\necho 'noise' >&2\nexit " + std::to_string(code) +
                               "\n";
    // A fatal assertion in a helper returns from the helper alone; the calling test goes on.
    ASSERT_TRUE(writeFile(bin / name, script, 0755));
}

std::string cwd()
{
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : "";
}

} // namespace

// Both pickers get the same output in each row. The folder picker wants an existing folder, while
// the file picker takes any single absolute path, even one that names a folder or nothing at all.
TEST(PickersTest, AnswersAreTakenOnlyWhenTheyAreOneAbsolutePath)
{
    TempDir bin;
    TempDir chosen;
    const std::string folder = chosen / "Vidéos 日本";
    ASSERT_TRUE(platform::makeDirs(folder, 0755));
    const std::string file = folder + "/page source.txt";
    ASSERT_TRUE(writeFile(file, "x"));
    // With `bin` as the whole PATH, dialogs installed on the machine cannot be found.
    ScopedEnv path("PATH", bin.path());
    const struct {
        std::string answer;
        int code;
        std::string folderResult, fileResult;
    } cases[] = {
        {folder + "\n", 0, folder, folder},
        {file + "\n", 0, "", file},
        {file, 0, "", file},
        {folder + "\n", 1, "", ""},                             // cancelled
        {"", 0, "", ""},                                        // nothing chosen
        {"relative/dir\n", 0, "", ""},                          // not absolute
        {"#@!garbage", 0, "", ""},                              // not a path
        {folder + "\n" + file + "\n", 0, "", ""},               // two lines
        {folder + "\r\n", 0, "", ""},                           // carriage return
        {folder + "\\0/elsewhere\n", 0, "", ""},                // a NUL byte
        {chosen / "missing" + "\n", 0, "", chosen / "missing"}, // a folder must exist
    };
    for (const auto& c : cases) {
        writeDialog(bin, "zenity", c.answer, c.code);
        const std::string before = cwd();
        EXPECT_EQ(platform::OpenFolderPicker(), c.folderResult) << c.answer;
        EXPECT_EQ(platform::OpenFilePicker(), c.fileResult) << c.answer;
        EXPECT_EQ(cwd(), before);
    }
}

// The steps build on each other: no dialog at all, then kdialog alone, then both. Each .args file
// must be read before the next picker call overwrites it.
TEST(PickersTest, ZenityIsAskedFirstWithItsArgumentsAndKdialogOtherwise)
{
    TempDir bin;
    TempDir chosen;
    ScopedEnv path("PATH", bin.path());
    EXPECT_EQ(platform::OpenFolderPicker(), "");
    EXPECT_EQ(platform::OpenFilePicker(), "");

    writeDialog(bin, "kdialog", chosen.path() + "\n", 0);
    EXPECT_EQ(platform::OpenFolderPicker(), chosen.path());
    EXPECT_EQ(readFile(bin / "kdialog.args"), "--getexistingdirectory\n.\n--title\nSelect Output Folder\n");
    EXPECT_EQ(platform::OpenFilePicker(), chosen.path());
    EXPECT_EQ(readFile(bin / "kdialog.args"), "--getopenfilename\n.\n*.txt|Text Files (*.txt)\n*|All Files\n");

    writeDialog(bin, "zenity", chosen.path() + "\n", 0);
    // The kdialog script stays in place and only its record goes, so a record at the end would
    // mean it ran although zenity was there.
    ASSERT_TRUE(platform::removeFile(bin / "kdialog.args"));
    EXPECT_EQ(platform::OpenFolderPicker(), chosen.path());
    EXPECT_EQ(readFile(bin / "zenity.args"), "--file-selection\n--directory\n--title=Select Output Folder\n");
    EXPECT_EQ(platform::OpenFilePicker(), chosen.path());
    EXPECT_EQ(readFile(bin / "zenity.args"),
              "--file-selection\n--file-filter=Text Files (*.txt) | *.txt\n--file-filter=All Files | *\n");
    EXPECT_FALSE(fileExists(bin / "kdialog.args"));
}

TEST(PickersTest, ArgumentsReachTheDialogWithoutAShell)
{
    // A dialog whose directory name holds shell syntax still runs: nothing is interpreted.
    TempDir base;
    const std::string binDir = base / "b$(touch x);in";
    ASSERT_TRUE(platform::makeDirs(binDir, 0755));
    // The script answers with the path it was started by, which is absolute and so passes as a
    // chosen file. An exact match shows that the folder's name arrived unchanged.
    ASSERT_TRUE(writeFile(binDir + "/zenity", "#!/bin/sh\nprintf '%s\\n' \"$0\"\n", 0755));
    ScopedEnv path("PATH", binDir);
    EXPECT_EQ(platform::OpenFilePicker(), binDir + "/zenity");
    EXPECT_FALSE(fileExists(base / "x"));
}

TEST(PickersTest, RealZenityCancelledWithEscapeGivesNothing)
{
    if (platform::getEnv("DISPLAY").empty() || platform::findOnPath("zenity").empty() ||
        platform::findOnPath("xdotool").empty())
        GTEST_SKIP() << "needs DISPLAY, zenity and xdotool";
    TempDir home;
    PrivateUserDirs dirs(home.path());
    ScopedEnv noBridge("NO_AT_BRIDGE", "1");
    // A start value other than "" tells an empty answer from no answer at all.
    std::string answer = "unset";
    std::atomic<bool> answered{false};
    // The picker blocks until its dialog closes, so it runs on a second thread while this one
    // drives the window. `answer` needs no lock because it is read after join(); `answered` is
    // polled meanwhile and must be atomic.
    std::thread picker([&] {
        answer = platform::OpenFolderPicker();
        answered = true;
    });
    std::string id;
    const bool shown = waitUntil(
        [&] {
            id = shellOutput("xdotool search --name 'Select Output Folder' 2>/dev/null | head -n1");
            return !id.empty();
        },
        20);
    if (shown) {
        while (!id.empty() && (id.back() == '\n'))
            id.pop_back();
        // Escape is sent again on each poll, as a key that arrives before the dialog is ready for
        // it may be lost.
        waitUntil(
            [&] {
                shellOutput("xdotool windowfocus --sync " + id + " key Escape 2>/dev/null");
                return answered.load();
            },
            10);
    }
    // Join before the fatal assertion: returning with a joinable std::thread would end the whole
    // test program.
    picker.join();
    ASSERT_TRUE(shown) << "the dialog never showed";
    EXPECT_EQ(answer, "");
}

namespace {
constexpr const char* kHoldDialogEnv = "VEXARO_TEST_HOLD_DIALOG";
}

// Run in a process of its own by DialogEndsWithTheProgram: a folder dialog that never answers,
// under the program's handling of stop signals.
TEST(PickersTest, HoldsADialogOpen)
{
    const char* bin = std::getenv(kHoldDialogEnv);
    if (!bin)
        GTEST_SKIP() << "run by DialogEndsWithTheProgram";
    ScopedEnv path("PATH", bin);
    platform::catchStopSignals();
    EXPECT_EQ(platform::OpenFolderPicker(), "");
    // This marker tells the parent test that the picker returned.
    writeFile(std::string(bin) + "/returned", "");
}

// Each round runs this same test binary again as the holder, waits for its dialog, sends one
// signal and checks that holder and dialog are both gone. SIGKILL cannot be caught, so there the
// dialog must end without any help from the holder's handlers.
TEST(PickersTest, DialogEndsWithTheProgram)
{
    TempDir bin;
    // No file of this name is made; it is an argument to search for in command lines. The `:`
    // after sleep keeps the shell from replacing itself with sleep, which would drop that
    // argument.
    const std::string child = bin / "dialog-child";
    // The dialog waits in a child of its own, which names the folder as the dialog does.
    ASSERT_TRUE(writeFile(bin / "zenity", "#!/bin/sh\n/bin/sh -c '/bin/sleep 300; :' '" + child + "'\n", 0755));
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        platform::removeFile(bin / "returned");
        int holder = -1;
        {
            // The variable is set just long enough for the holder to inherit it.
            ScopedEnv hold(kHoldDialogEnv, bin.path());
            holder = platform::spawnProgram({self, "--gtest_filter=PickersTest.HoldsADialogOpen"}, false);
        }
        ASSERT_GT(holder, 0);
        // A holder that ends early stops the wait too. Linux ends each argument in a command line
        // with a NUL, hence the one appended here.
        const bool open =
            waitUntil([&] { return liveProcessesMentioning(child + '\0') > 0 || !platform::processAlive(holder); }, 30);
        // The groups are noted before the signal, while the dialog's processes can still be found
        // by name.
        const std::set<int> groups = groupsMentioning(bin.path());
        const auto t0 = std::chrono::steady_clock::now();
        kill(holder, sig);
        const bool ended = waitUntil([&] { return !platform::processAlive(holder); }, 5);
        const auto took = std::chrono::steady_clock::now() - t0;
        // A holder that outlived the signal is killed, or waitProcess would wait on it.
        if (!ended)
            kill(holder, SIGKILL);
        const int code = platform::waitProcess(holder);
        const bool gone = waitUntil([&] { return liveInGroups(groups) == 0; }, 2);
        for (const int group : groups) // whatever is left goes, pass or fail
            kill(-group, SIGKILL);
        ASSERT_TRUE(open);
        // With no groups noted, `gone` would be true without proving anything.
        EXPECT_FALSE(groups.empty());
        EXPECT_LT(took, std::chrono::seconds(2));
        EXPECT_TRUE(gone);
        if (sig != SIGKILL) { // the dialog ended, the caller got no answer and went on to its end
            // A skipped test also exits with 0, so the marker has to confirm that the picker
            // really ran and returned.
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(fileExists(bin / "returned"));
        }
    }
}
