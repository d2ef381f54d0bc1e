// Running outside programs: output lines, exit codes, arguments, working folders, cancel and runs
// that never outlive the program, with a stand-in program built beside this test on either system;
// on Linux also against /bin/sh, Debian's yt-dlp and ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "Runner.h"
#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#ifndef _WIN32
#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "TestServer.h"
#include "YtDlp.h"
#include "YtDlpWrapper.h"
#endif

namespace {

#ifdef _WIN32
constexpr const char* kExeSuffix = ".exe";
#else
constexpr const char* kExeSuffix = "";
#endif

// The stand-in program (tests/support/RunnerStandIn.cpp) built beside this test.
std::string standIn()
{
    // The full path comes from the folder of the running test, so the tests do not depend on the
    // current folder or on PATH.
    return platform::joinPath(platform::programDir(), std::string("runner_stand_in") + kExeSuffix);
}

// Runs `argv` to its end and returns the lines in the order the callback got them. The exit code
// goes out through `code` only when a caller asks for it, so a test of lines alone can leave it
// out.
std::vector<std::string> linesOf(const runner::Args& argv, int* code = nullptr, const std::string& workDir = "")
{
    std::vector<std::string> lines;
    // The null argument is the cancel flag: runs made through this helper cannot be cancelled and
    // last as long as the program does.
    const int rc = runner::runSilentWithOutput(
        argv, [&](const std::string& l) { lines.push_back(l); }, nullptr, workDir);
    if (code)
        *code = rc;
    return lines;
}

// Whether the stand-in's heartbeat file still changes.
bool stillBeating(const std::string& path)
{
    // Two reads 400 ms apart that are equal count as stopped, so a live program has to change its
    // file more often than that. A file that stays empty also counts as stopped, which is why
    // callers first wait for content.
    const std::string before = readFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return readFile(path) != before;
}

// Looks only for content, not for change, so it returns at once and can be polled. It proves that
// each program got as far as its first beat, and without that a later noneBeating would prove
// nothing.
bool allBeating(const std::vector<std::string>& paths)
{
    for (const std::string& p : paths)
        if (readFile(p).empty())
            return false;
    return true;
}

bool noneBeating(const std::vector<std::string>& paths)
{
    for (const std::string& p : paths)
        if (stillBeating(p))
            return false;
    return true;
}

} // namespace

TEST(ProcessRunnerTest, StandInOutputArrivesAsLinesWithItsExitCode)
{
    const struct {
        const char* name;
        runner::Args steps;
        std::vector<std::string> lines;
        int code;
    } cases[] = {
        {"CR LF", {"out:a\\r\\nb\\r\\n"}, {"a", "b"}, 0},
        {"empty line, no final LF", {"out:a\\n\\nb"}, {"a", "", "b"}, 0},
        {"only one CR goes", {"out:x\\r\\r\\n"}, {"x\r"}, 0},
        {"LF in a later write", {"out:ab", "sleep:100", "out:c\\n"}, {"abc"}, 0},
        {"standard error merged", {"out:o\\n", "err:e\\n", "out:o2\\n"}, {"o", "e", "o2"}, 0},
        {"UTF-8 passed as written", {"out:Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\\n"}, {"Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5"}, 0},
        {"empty input", {"stdin"}, {"eof"}, 0},
        {"exit code", {"out:bye\\n", "exit:3"}, {"bye"}, 3},
        {"high exit code", {"exit:255"}, {}, 255},
    };
    for (const auto& c : cases) {
        // -2 is neither an expected exit code nor the -1 of a failed start, so a code that was
        // never set shows up as a failure.
        int code = -2;
        EXPECT_EQ(linesOf(runner::joined({standIn()}, c.steps), &code), c.lines) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        // The same steps run a second time without a callback: the exit code must not depend on
        // whether anyone takes the output.
        EXPECT_EQ(platform::runProgram(runner::joined({standIn()}, c.steps)), c.code) << c.name;
    }
    // No interpreter looks for the program: a missing one starts nothing.
    const std::string missing = platform::joinPath(platform::programDir(), "vexaro-no-such-program");
    // A full path, a bare name and an empty argument list must all be reported alike, with -1 and
    // no lines.
    for (const runner::Args& argv : {runner::Args{missing}, runner::Args{"vexaro-no-such-program"}, runner::Args{}}) {
        EXPECT_EQ(platform::runProgram(argv), -1);
        // Starts at 0 here, so the -1 checked below can only have come from the run.
        int code = 0;
        EXPECT_TRUE(linesOf(argv, &code).empty());
        EXPECT_EQ(code, -1);
    }
}

TEST(ProcessRunnerTest, ArgumentsArriveExactlyAsGiven)
{
    // Each value is one that some layer could change on the way: a POSIX shell (`$(id)`, `*`,
    // `~`), the Windows command interpreter (`%OS%`, `!OS!`, `^`) or the splitting of a Windows
    // command line, where backslashes before a closing quote have a meaning of their own (`blank
    // ends\`). The last value is written as two literals because a hex escape takes in every hex
    // digit after it: joined, the `e` would become part of `\x9f`.
    const std::vector<std::string> values = {
        "plain",
        "",
        "two  blanks",
        " lead and trail ",
        "$(id)",
        "`id`",
        "$HOME",
        "${HOME}",
        "%OS%",
        "x%PATH%y",
        "%%",
        "!OS!",
        "a\\b",
        "ends\\",
        "ends\\\\",
        "blank ends\\",
        "\\\\server\\share",
        "'",
        "it's",
        "''",
        "a'b'c",
        "*",
        "?",
        "~",
        "-n",
        "%s%d",
        "; rm -rf x",
        "a|b&c>d<e^f",
        "(x)",
        "\t tab",
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe6\x97\xa5\xe6\x9c\xac",
    };
    // Grows in step with argv, one entry for each value, so a single run checks all of them along
    // with their order and number.
    std::vector<std::string> expected;
    runner::Args argv = {standIn(), "args"};
    for (const std::string& v : values) {
        std::string arg;
        ASSERT_TRUE(runner::quoteArg(v, arg)) << v;
        argv.push_back(arg);
        // The brackets make the ends of a value visible: an empty argument must arrive as `[]`,
        // and leading or trailing blanks cannot vanish unnoticed.
        expected.push_back("[" + v + "]");
    }
    int code = -2;
    EXPECT_EQ(linesOf(argv, &code), expected);
    EXPECT_EQ(code, 0);
}

TEST(ProcessRunnerTest, RunsInTheFolderGiven)
{
    TempDir t;
    // Blanks, a letter outside ASCII and a `%OS%` that must not be expanded all have to survive in
    // the folder name too.
    const std::string dir = t / "w\xc3\xb6rk %OS% dir";
    ASSERT_TRUE(platform::makeDirs(dir, 0755));
    int code = -2;
    const std::vector<std::string> lines = linesOf({standIn(), "cwd"}, &code, dir);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(lines.size(), 1u);
    // Compared as files and not as text, since the program may spell the same folder differently,
    // for example when a symbolic link is part of the path.
    EXPECT_TRUE(platform::sameFile(lines[0], dir)) << lines[0];
    EXPECT_EQ(platform::runProgram({standIn(), "exit:4"}, dir), 4);
    // A folder that cannot be entered starts nothing.
    EXPECT_EQ(platform::runProgram({standIn()}, t / "missing"), -1);
    // `code` still holds the 0 of the first run, so the -1 below must come from this one.
    EXPECT_EQ(linesOf({standIn(), "cwd"}, &code, t / "missing"), std::vector<std::string>{});
    EXPECT_EQ(code, -1);
}

TEST(ProcessRunnerTest, CancelEndsTheStandInAndWhatItStarted)
{
    TempDir t;
    const std::vector<std::string> beats = {t / "child", t / "self"};
    std::atomic<bool> cancel{false};
    // The run blocks this thread, so the flag must be set from another one. It is set only once
    // both programs are beating, so there is a child to end. The result of the wait is not looked
    // at: if the beats never come, the cancel still does, and the test cannot hang.
    std::thread canceller([&] {
        waitUntil([&] { return allBeating(beats); }, 20);
        cancel = true;
    });
    std::vector<std::string> lines;
    const auto started = std::chrono::steady_clock::now();
    const int code = runner::runSilentWithOutput(
        {standIn(), "out:started\\n", "child:" + beats[0], "beat:" + beats[1]},
        [&](const std::string& l) { lines.push_back(l); }, &cancel);
    // The thread refers to `beats` and `cancel` by reference, so it has to be finished before
    // anything can leave the function.
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(code, platform::kKilledExitCode);
    // What was written before the cancel must still be delivered, and nothing may be added to it.
    EXPECT_EQ(lines, std::vector<std::string>{"started"});
    EXPECT_TRUE(noneBeating(beats));
}

TEST(ProcessRunnerTest, CollectedOutputIsBounded)
{
    // Only standard output is collected: `noise` goes to standard error and is missing from the
    // expected text. A run that breaks a bound gives nothing, not a part: 200 bytes against a cap
    // of 100 yield -1 and an empty string, and the `early` written before the time limit is
    // dropped too.
    const struct {
        const char* name;
        runner::Args steps;
        size_t maxBytes;
        int timeoutMs;
        int code;
        std::string output;
    } cases[] = {
        {"within bounds", {"out:answer\\n", "err:noise\\n"}, 100, 20000, 0, "answer\n"},
        {"its exit code", {"out:x", "exit:3"}, 100, 20000, 3, "x"},
        {"more than the cap", {"out:" + std::string(200, 'a')}, 100, 20000, -1, ""},
        {"too slow", {"out:early", "sleep:60000"}, 100, 1000, -1, ""},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so the cases that expect an empty string show that old content is
        // cleared on failure.
        std::string output = "left over";
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::runProgramForOutput(runner::joined({standIn()}, c.steps), c.maxBytes, c.timeoutMs, output),
                  c.code)
            << c.name;
        EXPECT_EQ(output, c.output) << c.name;
        // The slow case sleeps 60 seconds with a limit of one. Ending within 20 seconds shows that
        // the program was stopped and not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
    }
}

TEST(ProcessRunnerTest, ChildrenOfTheirOwn)
{
    TempDir t;
    // spawnProgram returns while the child may still be running, and the exit code is had only
    // from waitProcess.
    platform::ChildProcess child = platform::spawnProgram({standIn(), "exit:5"}, false);
    ASSERT_NE(child, platform::kNoChild);
    EXPECT_EQ(platform::waitProcess(child), 5);
    // A program that cannot be found must be reported by the start itself, as no child, and not
    // later as an exit code.
    EXPECT_EQ(platform::spawnProgram({"vexaro-no-such-program"}, true), platform::kNoChild);
    EXPECT_EQ(platform::spawnTiedToProgram({"vexaro-no-such-program"}), platform::kNoChild);

    // A tied child and what it started end together.
    const std::vector<std::string> beats = {t / "tied-child", t / "tied"};
    child = platform::spawnTiedToProgram({standIn(), "child:" + beats[0], "beat:" + beats[1]});
    ASSERT_NE(child, platform::kNoChild);
    // Kept in a variable and asserted only after the kill: an ASSERT leaves the function at once,
    // and here it would leave both programs beating.
    const bool started = waitUntil([&] { return allBeating(beats); }, 20);
    EXPECT_TRUE(platform::processAlive(child));
    platform::killProcessGroup(child);
    ASSERT_TRUE(started);
    EXPECT_TRUE(noneBeating(beats));

    // What the user keeps starts, and is left to run on its own.
    platform::runDetached({standIn(), "mark:" + (t / "detached")});
    // Nobody waits for these two or ends them, so the files they write are the only evidence that
    // they ran. Unlike runDetached, this call also reports whether the start succeeded.
    EXPECT_TRUE(platform::startDetachedSession({standIn(), "mark:" + (t / "session")}));
    EXPECT_FALSE(platform::startDetachedSession({"vexaro-no-such-program"}));
    EXPECT_TRUE(waitUntil([&] { return fileExists(t / "detached") && fileExists(t / "session"); }, 20));
}

TEST(ProcessRunnerTest, WhatAQuietRunLeftRunningEndsWithIt)
{
    TempDir t;
    // The pause gives the child 300 ms to write its first beat before its parent leaves with 3.
    // Without it the check for the file could fail on a child that was ended too early.
    EXPECT_EQ(platform::runProgram({standIn(), "child:" + (t / "left"), "sleep:300", "exit:3"}), 3);
    ASSERT_TRUE(fileExists(t / "left"));
    // Checked once, without a longer wait: the child must be gone practically as soon as
    // runProgram returns.
    EXPECT_FALSE(stillBeating(t / "left"));
}

#ifndef _WIN32
// Linux only from here to the end of the process group tests: they drive /bin/sh, look into /proc
// and at descriptor numbers and process groups, none of which Windows has.

static runner::Args sh(const std::string& command)
{
    // The whole command is a single argument, so only this shell splits or expands it.
    return {"/bin/sh", "-c", command};
}

static std::vector<std::string> shellLinesOf(const std::string& cmd, int* code = nullptr)
{
    return linesOf(sh(cmd), code);
}

TEST(ProcessRunnerTest, SplitsOutputIntoLines)
{
    // 2000 characters make a line that still fits in a pipe. 300000 are several times the 65536
    // bytes a Linux pipe holds by default, so that line can only arrive through many reads.
    const std::string longLine(2000, 'x');
    const std::string noLf(300000, 'y');
    // The cases with a sleep force a break between reads at a chosen byte. With `a`, CR, a pause,
    // then LF, the CR must be held back until the next read shows whether an LF follows. A lone CR
    // after the last LF is a line of its own that loses its CR, hence `a` and an empty line.
    const struct {
        const char* name;
        std::string cmd;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF", R"(printf 'a\r\nb\r\n')", {"a", "b"}},
        {"empty line, no final LF", R"(printf 'a\n\nb')", {"a", "", "b"}},
        {"CR inside a line stays", R"(printf 'x\ry\r\n')", {"x\ry"}},
        {"only one CR goes", R"(printf 'x\r\r\n')", {"x\r"}},
        {"lone CR after the last LF", R"(printf 'a\n\r')", {"a", ""}},
        {"nothing written", "true", {}},
        {"longer than one read", "printf '%s\\n' " + longLine + "; echo next", {longLine, "next"}},
        {"LF in a later read", "printf 'ab'; sleep 0.1; printf 'c\\n'", {"abc"}},
        {"many reads without LF", "head -c 300000 /dev/zero | tr '\\0' y", {noLf}},
        {"CR LF split across reads", "printf 'a\\r'; sleep 0.1; printf '\\nb\\r'; sleep 0.1; printf '\\n'", {"a", "b"}},
        {"lines after a long one", "head -c 300000 /dev/zero | tr '\\0' y; printf '\\n\\nz\\r\\n'", {noLf, "", "z"}},
        {"standard error merged", "echo out; echo err >&2", {"out", "err"}},
        {"UTF-8 passed as written", "printf '\\303\\274\\n'", {"\xc3\xbc"}},
    };
    for (const auto& c : cases) {
        int code = -2;
        EXPECT_EQ(shellLinesOf(c.cmd, &code), c.lines) << c.name;
        EXPECT_EQ(code, 0) << c.name;
    }
}

TEST(ProcessRunnerTest, ExitCodes)
{
    // Two kinds of failure must stay apart. 127 is the answer of a shell that ran but did not find
    // the command; -1 means that no shell was started, here because 200000 bytes exceed the 128
    // KiB Linux allows for one argument. A program ended by a signal gives 128 plus its number, so
    // SIGKILL gives 137.
    const struct {
        std::string cmd;
        int code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"vexaro-no-such-program", 127},
        {"kill -KILL $$", 128 + 9},
        // One argument longer than the system takes: nothing can be started.
        {"true " + std::string(200000, 'a'), -1},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters go into a failure message, since one of the commands is
        // 200000 characters long.
        EXPECT_EQ(platform::runProgram(sh(c.cmd)), c.code) << c.cmd.substr(0, 40);
        std::vector<std::string> lines;
        // The callback must be called on the thread that started the run. Callers such as linesOf
        // rely on this when they fill a plain vector without a lock.
        const std::thread::id caller = std::this_thread::get_id();
        bool otherThread = false;
        const int code = runner::runSilentWithOutput(sh(c.cmd), [&](const std::string& l) {
            lines.push_back(l);
            otherThread |= std::this_thread::get_id() != caller;
        });
        EXPECT_EQ(code, c.code) << c.cmd.substr(0, 40);
        EXPECT_FALSE(otherThread);
        // The message is the shell's own, written to standard error and merged into the lines.
        if (c.code == 127) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("not found"), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << c.cmd.substr(0, 40);
        }
    }
}

TEST(ProcessRunnerTest, CancelEndsTheRunAndEverythingItStarted)
{
    TempDir t;
    // The script is run by its path and hands `$0` to both tails, so the path stands in three
    // command lines: the shell's and one for each tail. Counting the processes that mention it
    // therefore finds the whole family.
    const std::string script = t / "forever";
    // Children in the background and in the foreground that never end, each naming the script.
    writeFile(script,
              "#!/bin/sh\necho started\n/usr/bin/tail -f \"$0\" >/dev/null &\n/usr/bin/tail -f \"$0\" >/dev/null\n",
              0755);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // Three is the shell and its two tails. Cancelling sooner could miss a child that was not
        // there yet.
        waitUntil([&] { return liveProcessesMentioning(script) >= 3; });
        cancel = true;
    });
    std::vector<std::string> lines;
    const int code = runner::runSilentWithOutput(
        {script}, [&](const std::string& l) { lines.push_back(l); }, &cancel);
    canceller.join();
    EXPECT_EQ(code, 128 + 9);
    EXPECT_EQ(lines, std::vector<std::string>{"started"});
    // Polled, because killed processes can take a moment to disappear from /proc.
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(script) == 0; }, 5));

    // A flag that stays clear changes nothing.
    cancel = false;
    lines.clear();
    const int plain = runner::runSilentWithOutput(
        sh("echo a; exit 4"), [&](const std::string& l) { lines.push_back(l); }, &cancel);
    EXPECT_EQ(plain, 4);
    EXPECT_EQ(lines, std::vector<std::string>{"a"});
}

// `seq 200000` writes about 1.29 million bytes, some twenty times what a pipe holds by default. An
// empty callback may drop the lines but must not stop the reading, or the child would block in a
// write and never reach its exit code of 5.
TEST(ProcessRunnerTest, EmptyCallbackStillDrainsTheOutput)
{
    // Far more than a pipe holds: a runner that stopped reading would never see the child end.
    EXPECT_EQ(runner::runSilentWithOutput(sh("seq 200000; exit 5"), {}), 5);
}

TEST(ProcessRunnerTest, ChildGetsEmptyInputAndNoDescriptorOfOurs)
{
    // Descriptors from plain pipe() are passed on to children by default. If the run let them
    // through, `ls` would list more numbers than 0 to 3.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0); // inheritable on purpose
    // cat ends at once on /dev/null; ls sees its three streams and the folder it reads.
    EXPECT_EQ(shellLinesOf("cat; echo done; ls /proc/self/fd"), (std::vector<std::string>{"done", "0", "1", "2", "3"}));
    close(fds[0]);
    close(fds[1]);
}

TEST(ProcessRunnerTest, OutputArrivesWhenOurOwnStandardStreamsAreClosed)
{
    // The copies keep the real streams open so that they can be put back. Between the closes and
    // the dup2 calls nothing may assert: a failure message would have no standard output to go to,
    // and an early return would leave the process without its streams. The results are therefore
    // only stored, and checked at the end.
    const int in = dup(0), out = dup(1);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    close(0);
    close(1); // the run's pipe now takes these numbers
    const std::vector<std::string> lines = shellLinesOf("cat; echo done");
    std::string dialog;
    const int code = platform::runProgramForOutput({"/bin/echo", "answer"}, 100, 5000, dialog);
    dup2(in, 0);
    dup2(out, 1);
    close(in);
    close(out);
    EXPECT_EQ(lines, std::vector<std::string>{"done"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dialog, "answer\n");
}

TEST(ProcessRunnerTest, QuotedValuesReachTheProgramUnchanged)
{
    const char* values[] = {
        "plain",
        "",
        "two  blanks",
        "$(id)",
        "`id`",
        "$HOME",
        "${HOME}",
        "a\\b",
        "ends\\",
        "ends\\\\",
        "'",
        "it's",
        "''",
        "a'b'c",
        "*",
        "~",
        "-n",
        "%s%d",
        "; rm -rf x",
        "a|b&c>d",
        "\t tab",
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe6\x97\xa5\xe6\x9c\xac",
    };
    for (const char* v : values) {
        std::string arg;
        ASSERT_TRUE(runner::quoteArg(v, arg)) << v;
        // `printf` is given by bare name, so this also needs the search through PATH. The value is
        // the argument of `%s` and never the format, so `-n` and `%s%d` must come back as plain
        // text.
        EXPECT_EQ(linesOf({"printf", "[%s]", arg}), std::vector<std::string>{std::string("[") + v + "]"}) << v;
    }
}

#endif

TEST(ProcessRunnerTest, RefusesQuotesAndLineBreaks)
{
    // A double quote, LF or CR is refused wherever it stands: at the start, in the middle or at
    // the end.
    const char* values[] = {"a\"b", "\"", "line\nbreak", "cr\rhere", "end\n"};
    for (const char* v : values) {
        // Filled beforehand to show that a refusal also empties the result, so a caller that
        // ignores the return value has no stale argument to pass on.
        std::string quoted = "left over";
        EXPECT_FALSE(runner::quoteArg(v, quoted)) << v;
        EXPECT_EQ(quoted, "") << v;
    }
}

TEST(ProcessRunnerTest, ConcurrentRunsEndIndependently)
{
    TempDir t;
    const std::string stop = t / "stop";
    std::atomic<int> longDone{0};
    std::vector<std::thread> longRuns;
    // Quick runs go on while long-lived children are being started: a pipe end of a quick run
    // that reached a long child would hold that quick run open until the stop file appears.
    auto quick = std::async(std::launch::async, [] {
        // A run counts only if it gave exactly the one line `quick`, so 60 at the end means that
        // none was lost or mixed with another.
        int ok = 0;
        for (int i = 0; i < 60; ++i)
            ok += linesOf({standIn(), "out:quick\\n"}) == std::vector<std::string>{"quick"};
        return ok;
    });
    // The starts are spread 20 ms apart so that they fall between and during the quick runs. Each
    // long run then blocks its own thread until the stop file exists.
    for (int i = 0; i < 6; ++i) {
        longRuns.emplace_back([&] {
            if (linesOf({standIn(), "wait:" + stop, "out:long-done\\n"}) == std::vector<std::string>{"long-done"})
                ++longDone;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Stored and not asserted here: the long runs must first be released by the stop file and
    // joined, because destroying a thread that is still joinable ends the whole test program.
    const bool quickEnded = quick.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Read before the stop file is written. A 0 shows that all long runs were still open while the
    // quick ones finished.
    const int longDoneBeforeStop = longDone.load();
    writeFile(stop, "");
    for (std::thread& th : longRuns)
        th.join();
    ASSERT_TRUE(quickEnded);
    EXPECT_EQ(quick.get(), 60);
    EXPECT_EQ(longDoneBeforeStop, 0);
    EXPECT_EQ(longDone.load(), 6);
}

namespace {

// Each variable is both a switch and an argument: the test that reads it is skipped when it is not
// set, as in an ordinary run of the whole suite, and otherwise takes its value as the folder to
// work in.
constexpr const char* kHoldRunsEnv = "VEXARO_TEST_HOLD_RUNS";
constexpr const char* kHoldStandInsEnv = "VEXARO_TEST_HOLD_STAND_INS";
constexpr const char* kEndRunsEnv = "VEXARO_TEST_END_RUNS";

// Starts this test program again, running only `test`, with `env` set to `value`, in a process
// group of its own.
platform::ChildProcess startSelf(const std::string& test, const char* env, const std::string& value)
{
    // Has to be alive while spawnProgram runs, since the new process takes its environment from
    // this one.
    ScopedEnv set(env, value);
    const std::string self =
        platform::joinPath(platform::programDir(), std::string("test_process_runner") + kExeSuffix);
    return platform::spawnProgram({self, "--gtest_filter=" + test}, true);
}

// The heartbeat files of HoldsStandInRunsUntilKilled in `dir`: a run of each kind and the child
// each one started.
std::vector<std::string> heldBeats(const std::string& dir)
{
    // The order is fixed: `quiet-child`, `quiet-self`, `output-child`, `output-self`,
    // `dialog-child`, `dialog-self`. The holder picks its files by position, so a change here must
    // go together with the index sums there.
    std::vector<std::string> beats;
    for (const char* name : {"quiet", "output", "dialog"})
        for (const char* who : {"-child", "-self"})
            beats.push_back(platform::joinPath(dir, std::string(name) + who));
    return beats;
}

} // namespace

// Run in a process of its own by StandInRunsNeverOutliveAKilledProgram: one run of each kind, each
// with a child of its own, then a wait to be killed.
TEST(ProcessRunnerTest, HoldsStandInRunsUntilKilled)
{
    const char* env = std::getenv(kHoldStandInsEnv);
    if (!env)
        GTEST_SKIP() << "run by StandInRunsNeverOutliveAKilledProgram";
    const std::vector<std::string> beats = heldBeats(env);
    // Run number `run` owns the files at 2 * run for its child and 2 * run + 1 for itself, so run
    // 1 takes `output-child` and `output-self`. The lambda holds `beats` by reference, and the
    // long sleep below keeps that alive while the threads build their arguments.
    const auto steps = [&](size_t run) {
        return runner::Args{standIn(), "child:" + beats[2 * run], "beat:" + beats[2 * run + 1]};
    };
    // Each call blocks until its program ends, which these never do by themselves, so each needs a
    // thread, and none can be joined.
    std::thread([=] { platform::runProgram(steps(0)); }).detach();
    std::thread([=] { platform::runProgramWithOutput(steps(1), "", {}); }).detach();
    // The limit of 600000 ms is longer than the holder lives, so this run cannot be ended by its
    // own timeout and spoil the result.
    std::thread([=] {
        std::string out;
        platform::runProgramForOutput(steps(2), 1000, 600000, out);
    }).detach();
    // An upper bound in case nobody kills this process. It is well above the time the other test
    // waits for the heartbeats.
    std::this_thread::sleep_for(std::chrono::seconds(120));
}

TEST(ProcessRunnerTest, StandInRunsNeverOutliveAKilledProgram)
{
    TempDir t;
    const std::vector<std::string> beats = heldBeats(t.path());
    const platform::ChildProcess holder =
        startSelf("ProcessRunnerTest.HoldsStandInRunsUntilKilled", kHoldStandInsEnv, t.path());
    ASSERT_NE(holder, platform::kNoChild);
    // A holder that has already ended also ends the wait, since no further beats could come from
    // it.
    const bool started = waitUntil([&] { return allBeating(beats) || !platform::processAlive(holder); }, 30);
    platform::killProcessGroup(holder); // no orderly end of any kind
    ASSERT_TRUE(started);
    // One full pass over the six files takes about 2.4 seconds when all are silent, so the limit
    // leaves room for an early pass that still saw a beat.
    EXPECT_TRUE(waitUntil([&] { return noneBeating(beats); }, 5));
}

// Run in a process of its own by EndedRunsStopAndNoNewOneStarts, since the end is for good.
TEST(ProcessRunnerTest, EndsRunsWhenAsked)
{
    const char* env = std::getenv(kEndRunsEnv);
    if (!env)
        GTEST_SKIP() << "run by EndedRunsStopAndNoNewOneStarts";
    const std::string beat = platform::joinPath(env, "run");
    // The run blocks its thread, and endChildRuns has to be called while it is in progress.
    auto run = std::async(std::launch::async, [&] {
        return runner::runSilentWithOutput({standIn(), "beat:" + beat}, {});
    });
    // Only a beat proves that the program is running. Ending the runs before that would test a
    // start that was refused, not a run that was stopped.
    ASSERT_TRUE(waitUntil([&] { return !readFile(beat).empty(); }, 10));
    // From here on the process is in its final state: the run in progress gets the code of a
    // killed program, while each later start is refused with -1, whichever of the three calls is
    // used.
    platform::endChildRuns();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(run.get(), platform::kKilledExitCode);
    EXPECT_EQ(platform::runProgram({standIn()}), -1);
    EXPECT_EQ(runner::runSilentWithOutput({standIn(), "out:x\\n"}, {}), -1);
    std::string out;
    EXPECT_EQ(platform::runProgramForOutput({standIn(), "out:x\\n"}, 100, 1000, out), -1);
    // Must stay the last step. A failed ASSERT returns before it, and so does the skip, which
    // would also give exit code 0.
    writeFile(platform::joinPath(env, "passed"), "");
}

TEST(ProcessRunnerTest, EndedRunsStopAndNoNewOneStarts)
{
    TempDir t;
    const platform::ChildProcess holder = startSelf("ProcessRunnerTest.EndsRunsWhenAsked", kEndRunsEnv, t.path());
    ASSERT_NE(holder, platform::kNoChild);
    // Both checks are needed: a failed EXPECT in the other process shows only in its exit code,
    // and a body that was skipped shows only in the file that was not written.
    EXPECT_EQ(platform::waitProcess(holder), 0);
    EXPECT_TRUE(fileExists(t / "passed"));
    EXPECT_FALSE(stillBeating(t / "run"));
}

#ifndef _WIN32
// Linux only: these look at process groups, and drive /bin/sh, Debian's yt-dlp and ffmpeg, which
// wine cannot start.

namespace {

// A shell line that waits long in a shell of its own whose last argument is `name` (a shell with
// two commands cannot hand itself over to sleep).
std::string holdNamed(const std::string& name)
{
    // The name becomes `$0` of the inner shell, which puts it in that shell's command line under
    // /proc. It is wrapped in single quotes, so it must not contain one.
    return "/bin/sh -c '/bin/sleep 300; :' '" + name + "'";
}

} // namespace

// Run in a process of its own by RunsNeverOutliveAKilledProgram: one run of each kind, each with
// a program in the background and one in the foreground, then a wait to be killed.
TEST(ProcessRunnerTest, HoldsRunsUntilKilled)
{
    const char* env = std::getenv(kHoldRunsEnv);
    if (!env)
        GTEST_SKIP() << "run by RunsNeverOutliveAKilledProgram";
    const std::string d = env;
    // The folder is copied into each thread, which is detached and so has no guarantee that this
    // function's variables are still there.
    std::thread([d] {
        platform::runProgram(sh(holdNamed(d + "/quiet-bg") + " & " + holdNamed(d + "/quiet")));
    }).detach();
    std::thread([d] {
        platform::runProgramWithOutput(sh(holdNamed(d + "/output-bg") + " & " + holdNamed(d + "/output")), "", {});
    }).detach();
    std::thread([d] {
        std::string out;
        platform::runProgramForOutput(sh(holdNamed(d + "/dialog-bg") + " & " + holdNamed(d + "/dialog")), 1000, 600000,
                                      out);
    }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(120));
}

TEST(ProcessRunnerTest, RunsNeverOutliveAKilledProgram)
{
    TempDir t;
    const platform::ChildProcess holder = startSelf("ProcessRunnerTest.HoldsRunsUntilKilled", kHoldRunsEnv, t.path());
    ASSERT_GT(holder, 0);
    // Arguments in /proc end with a NUL byte, and the search text includes it. So `quiet` does not
    // match `quiet-bg`, nor the outer shell, whose command text has a quote after the name. Each
    // name is thus found only once its own shell is running.
    const auto allRunning = [&] {
        for (const char* name : {"quiet-bg", "quiet", "output-bg", "output", "dialog-bg", "dialog"})
            if (liveProcessesMentioning(t / name + '\0') == 0)
                return false;
        return true;
    };
    const bool started = waitUntil([&] { return allRunning() || !platform::processAlive(holder); }, 30);
    // Taken while everything is alive, since the groups are found through command lines.
    // Afterwards the group numbers alone are enough to find what is left, whatever it is called.
    const std::set<int> groups = groupsMentioning(t.path());
    // The positive number hits the holder alone and not its group, so the runs must end because
    // the holder died and not because the signal reached them.
    kill(static_cast<pid_t>(holder), SIGKILL); // no orderly end of any kind
    platform::waitProcess(holder);
    const bool gone = waitUntil([&] { return liveInGroups(groups) == 0; }, 5);
    // A negative number addresses a whole process group.
    for (const int group : groups) // whatever is left goes, pass or fail
        kill(-group, SIGKILL);
    ASSERT_TRUE(started);
    // The holder itself is not among them: it got the folder through its environment, so its
    // command line does not mention it.
    EXPECT_EQ(groups.size(), 3u); // one group per run
    EXPECT_TRUE(gone);
}

TEST(ProcessRunnerTest, WhatARunLeftRunningEndsWithIt)
{
    TempDir t;
    // The shell leaves at once with 3 while its background program would go on for 300 seconds.
    // The code must be the shell's, and the other program must not survive the call.
    EXPECT_EQ(platform::runProgram(sh(holdNamed(t / "left") + " & exit 3")), 3);
    // With its output sent to /dev/null the background program does not hold the run's pipe open.
    // The output ends normally, and the leftover must be ended all the same.
    EXPECT_EQ(runner::runSilentWithOutput(sh(holdNamed(t / "left-quiet") + " >/dev/null 2>&1 & echo x"), {}), 0);
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(t.path()) == 0; }, 2));
}

// A stand-in for yt-dlp that fails with chosen lines, and tells through a second code that it ran
// again with an ffmpeg of its caller's choosing. Every run appends its arguments to "runs".
static void writeFailingYtDlp(const std::string& path, const std::string& runs, const std::vector<std::string>& lines)
{
    // `$*` joins the arguments with blanks, so each run adds one line to the record. Exit code 7
    // can only come from a run whose first argument is `--ffmpeg-location`, and 1 only from one
    // without. The path and the lines are put in single quotes and must not contain any.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + runs +
                         "'\n"
                         "if [ \"$1\" = --ffmpeg-location ]; then echo merged; exit 7; fi\n";
    for (const std::string& l : lines)
        script += "echo '" + l + "'\n";
    script += "exit 1\n";
    writeFile(path, script, 0755);
}

static std::vector<std::string> runsRecorded(const std::string& runs)
{
    std::vector<std::string> out;
    const std::string text = readFile(runs);
    // Takes only text that ends in LF: `a`, LF, `b`, LF gives two entries, and an empty file gives
    // none.
    for (size_t start = 0, lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        out.push_back(text.substr(start, lf - start));
    return out;
}

TEST(FfmpegFallbackTest, RetriesOnlyWithAnotherFfmpeg)
{
    TempDir t;
    // A folder name the shell would otherwise split or expand.
    const std::string bin = t / "b i'n $x";
    const std::string sys = t / "sys", same = t / "same", hard = t / "hard", none = t / "none";
    for (const std::string& d : {bin, sys, same, hard, none})
        ASSERT_TRUE(platform::makeDirs(d, 0755));
    writeFile(bin + "/ffmpeg", "#!/bin/sh\nexit 1\n", 0755);
    writeFile(sys + "/ffmpeg", "#!/bin/sh\nexit 0\n", 0755);
    // Both links are the same file as the copy beside yt-dlp under another path. Comparing paths
    // as text would take them for another ffmpeg and retry with the one that just failed.
    ASSERT_EQ(symlink((bin + "/ffmpeg").c_str(), (same + "/ffmpeg").c_str()), 0);
    ASSERT_EQ(link((bin + "/ffmpeg").c_str(), (hard + "/ffmpeg").c_str()), 0);

    const std::string postFail = "ERROR: Postprocessing: Conversion failed!";
    // A retry needs two things: a line that blames ffmpeg or ffprobe, and a different ffmpeg on
    // PATH. The first two cases lack the first, since a `[debug]` line that merely names the tools
    // does not count; the last four lack the second and keep the exit code 1 of the first run.
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::string path;
        int code;
        bool retried;
    } cases[] = {
        {"no line points at ffmpeg", {"ERROR: [generic] Unable to download webpage"}, sys, 1, false},
        {"only the verbose header names ffmpeg",
         {"[debug] exe versions: ffmpeg 5.1.2, ffprobe 5.1.2", "ERROR: HTTP Error 404"},
         sys,
         1,
         false},
        {"another ffmpeg on PATH", {"[Merger] Merging formats", postFail}, sys, 7, true},
        {"any letter case", {"WARNING: FFprobe not found"}, sys, 7, true},
        {"PATH has only the copy beside yt-dlp", {postFail}, bin, 1, false},
        {"a symbolic link to it", {postFail}, same, 1, false},
        {"a hard link to it", {postFail}, hard, 1, false},
        {"no ffmpeg on PATH", {postFail}, none, 1, false},
    };
    for (const auto& c : cases) {
        // The record is shared by all cases and only ever appended to, so it is removed before
        // each one.
        const std::string runs = t / "runs";
        unlink(runs.c_str());
        writeFailingYtDlp(bin + "/yt-dlp", runs, c.lines);
        // PATH holds nothing but the folder of the case. The script still works, because it names
        // its shell by full path and uses only commands built into it.
        ScopedEnv path("PATH", c.path);
        std::vector<std::string> got;
        const int code = ytdlp::runWithFallback(bin + "/yt-dlp", {"-v", "-o", "out.mp4", "--", "http://127.0.0.1/x"},
                                                [&](const std::string& l) { got.push_back(l); });
        EXPECT_EQ(code, c.code) << c.name;
        // The lines of the failed run are passed on in full, followed by the notice and then the
        // output of the second run. The retry puts its option in front and leaves the other
        // arguments as they were, so they stay ahead of the `--`.
        std::vector<std::string> expected = c.lines;
        std::vector<std::string> expectedRuns = {"-v -o out.mp4 -- http://127.0.0.1/x"};
        if (c.retried) {
            expected.push_back("yt-dlp failed in ffmpeg; retrying with the system ffmpeg: " + sys + "/ffmpeg");
            expected.push_back("merged");
            expectedRuns.push_back("--ffmpeg-location " + sys + "/ffmpeg -v -o out.mp4 -- http://127.0.0.1/x");
        }
        EXPECT_EQ(got, expected) << c.name;
        EXPECT_EQ(runsRecorded(runs), expectedRuns) << c.name;
    }
}

// Separate video and audio tracks, which yt-dlp must merge with ffmpeg.
static const char* kDashManifest = R"(<?xml version="1.0" encoding="UTF-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT1S" minBufferTime="PT1S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">
 <Period>
  <AdaptationSet mimeType="video/mp4" contentType="video">
   <Representation id="v1" bandwidth="100000" codecs="avc1.42c00a" width="64" height="48"><BaseURL>v.mp4</BaseURL></Representation>
  </AdaptationSet>
  <AdaptationSet mimeType="audio/mp4" contentType="audio">
   <Representation id="a1" bandwidth="64000" codecs="mp4a.40.2" audioSamplingRate="44100"><BaseURL>a.m4a</BaseURL></Representation>
  </AdaptationSet>
 </Period>
</MPD>
)";

// Passes yt-dlp's look at its version, then fails every real job.
static const char* kBrokenFfmpeg =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "  -version) echo 'ffmpeg version 5.1.2 Copyright (c) 2000-2022 the FFmpeg developers'; exit 0;;\n"
    "  -bsfs) echo 'Bitstream filters:'; exit 0;;\n"
    "esac\n"
    "echo 'Conversion failed!' >&2\n"
    "exit 1\n";

static bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(FfmpegFallbackTest, RealYtDlpMergesWithTheSystemFfmpegAfterABrokenOne)
{
    TempDir t;
    const std::string www = t / "www", bin = t / "bin", out = t / "out";
    for (const std::string& d : {www, bin, out})
        ASSERT_TRUE(platform::makeDirs(d, 0755));
    // Makes the two one-second tracks that the manifest names, with the picture size it states.
    // The commands are joined by `&&`, so 0 means that both files were made.
    ASSERT_EQ(system(("/usr/bin/ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 "
                      "-pix_fmt yuv420p '" +
                      www +
                      "/v.mp4' && /usr/bin/ffmpeg -loglevel error -f lavfi "
                      "-i sine=frequency=440:duration=1 -c:a aac '" +
                      www + "/a.m4a'")
                         .c_str()),
              0);
    TestServer server;
    // The tracks lie at the root beside the manifest, so its relative names `v.mp4` and `a.m4a`
    // lead to them. The manifest has a handler of its own so that it is sent with the DASH content
    // type.
    server.server().set_mount_point("/", www);
    server.server().Get("/video.mpd", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(kDashManifest, "application/dash+xml");
    });
    server.start();
    const std::string ytdlpPath = bin + "/yt-dlp";
    ASSERT_TRUE(writeYtDlpWrapper(ytdlpPath, true));
    // Placed beside yt-dlp, where it is tried first. The first attempt therefore fails only at the
    // merge, after both tracks have been fetched.
    ASSERT_TRUE(writeFile(bin + "/ffmpeg", kBrokenFfmpeg, 0755));

    auto download = [&](const std::string& savePath, std::vector<std::string>& lines) {
        std::string qPath, qUrl;
        EXPECT_TRUE(runner::quoteArg(savePath, qPath));
        EXPECT_TRUE(runner::quoteArg(server.url("/video.mpd"), qUrl));
        // The `--` ends the options, so the address after it cannot be read as one.
        const runner::Args args = runner::joined(ytdlp::kDownloadArgs, {qPath, "--", qUrl});
        return ytdlp::runWithFallback(ytdlpPath, args, [&](const std::string& l) { lines.push_back(l); });
    };
    const std::string retryLine = "yt-dlp failed in ffmpeg; retrying with the system ffmpeg: ";
    {
        ScopedEnv path("PATH", "/usr/bin:/bin");
        std::vector<std::string> lines;
        EXPECT_EQ(download(out + "/merged.mp4", lines), 0);
        EXPECT_TRUE(contains(lines, "ERROR: Postprocessing"));
        EXPECT_TRUE(contains(lines, retryLine + "/usr/bin/ffmpeg"));
        // One line for each stream: seeing both shows that the tracks were really merged and that
        // the file is not just one of them renamed.
        EXPECT_EQ(shellOutput("/usr/bin/ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + out +
                              "/merged.mp4'"),
                  "video\naudio\n");
    }
    {
        // The broken copy beside yt-dlp is the only ffmpeg: nothing else to try.
        ScopedEnv path("PATH", bin);
        std::vector<std::string> lines;
        // With nothing to retry with, the exit code of the only attempt is the result.
        EXPECT_EQ(download(out + "/again.mp4", lines), 1);
        EXPECT_TRUE(contains(lines, "ERROR: Postprocessing"));
        EXPECT_FALSE(contains(lines, retryLine));
        // A failed merge must not leave a file under the name the user asked for.
        EXPECT_FALSE(fileExists(out + "/again.mp4"));
    }
}
#endif
