// Running outside programs: output lines, exit codes, quoting, concurrent runs and the yt-dlp
// ffmpeg fallback, against /bin/sh, Debian's yt-dlp and ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>

#include "Downloader.h"
#include "TestServer.h"
#include "TestUtil.h"
#include "YtDlpWrapper.h"
#include "platform/Paths.h"
#include "platform/Process.h"

static std::vector<std::string> linesOf(const std::string& cmd, int* code = nullptr)
{
    std::vector<std::string> lines;
    const int rc = Downloader::runSilentWithOutput(cmd, [&](const std::string& l) { lines.push_back(l); });
    if (code)
        *code = rc;
    return lines;
}

TEST(ProcessRunnerTest, SplitsOutputIntoLines)
{
    const std::string longLine(2000, 'x');
    const std::string noLf(300000, 'y');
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
        EXPECT_EQ(linesOf(c.cmd, &code), c.lines) << c.name;
        EXPECT_EQ(code, 0) << c.name;
    }
}

TEST(ProcessRunnerTest, ExitCodes)
{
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
        EXPECT_EQ(Downloader::runSilent(c.cmd), c.code) << c.cmd.substr(0, 40);
        std::vector<std::string> lines;
        const std::thread::id caller = std::this_thread::get_id();
        bool otherThread = false;
        const int code = Downloader::runSilentWithOutput(c.cmd, [&](const std::string& l) {
            lines.push_back(l);
            otherThread |= std::this_thread::get_id() != caller;
        });
        EXPECT_EQ(code, c.code) << c.cmd.substr(0, 40);
        EXPECT_FALSE(otherThread);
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
    const std::string script = t / "forever";
    // Children in the background and in the foreground that never end, each naming the script.
    writeFile(script,
              "#!/bin/sh\necho started\n/usr/bin/tail -f \"$0\" >/dev/null &\n/usr/bin/tail -f \"$0\" >/dev/null\n",
              0755);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        waitUntil([&] { return liveProcessesMentioning(script) >= 3; });
        cancel = true;
    });
    std::vector<std::string> lines;
    const int code = Downloader::runSilentWithOutput(
        Downloader::shellWord(script), [&](const std::string& l) { lines.push_back(l); }, &cancel);
    canceller.join();
    EXPECT_EQ(code, 128 + 9);
    EXPECT_EQ(lines, std::vector<std::string>{"started"});
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(script) == 0; }, 5));

    // A flag that stays clear changes nothing.
    cancel = false;
    lines.clear();
    const int plain = Downloader::runSilentWithOutput(
        "echo a; exit 4", [&](const std::string& l) { lines.push_back(l); }, &cancel);
    EXPECT_EQ(plain, 4);
    EXPECT_EQ(lines, std::vector<std::string>{"a"});
}

TEST(ProcessRunnerTest, EmptyCallbackStillDrainsTheOutput)
{
    // Far more than a pipe holds: a runner that stopped reading would never see the child end.
    EXPECT_EQ(Downloader::runSilentWithOutput("seq 200000; exit 5", {}), 5);
}

TEST(ProcessRunnerTest, ChildGetsEmptyInputAndNoDescriptorOfOurs)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0); // inheritable on purpose
    // cat ends at once on /dev/null; ls sees its three streams and the folder it reads.
    EXPECT_EQ(linesOf("cat; echo done; ls /proc/self/fd"), (std::vector<std::string>{"done", "0", "1", "2", "3"}));
    close(fds[0]);
    close(fds[1]);
}

TEST(ProcessRunnerTest, OutputArrivesWhenOurOwnStandardStreamsAreClosed)
{
    const int in = dup(0), out = dup(1);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    close(0);
    close(1); // the run's pipe now takes these numbers
    const std::vector<std::string> lines = linesOf("cat; echo done");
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
        std::string quoted;
        ASSERT_TRUE(Downloader::quoteArg(v, quoted)) << v;
        EXPECT_EQ(linesOf("printf '[%s]' " + quoted), std::vector<std::string>{std::string("[") + v + "]"}) << v;
    }
}

TEST(ProcessRunnerTest, RefusesQuotesAndLineBreaks)
{
    const char* values[] = {"a\"b", "\"", "line\nbreak", "cr\rhere", "end\n"};
    for (const char* v : values) {
        std::string quoted = "left over";
        EXPECT_FALSE(Downloader::quoteArg(v, quoted)) << v;
        EXPECT_EQ(quoted, "") << v;
    }
}

TEST(ProcessRunnerTest, ConcurrentRunsEndIndependently)
{
    TempDir t;
    const std::string stop = t / "stop";
    const std::string waitForStop = "while [ ! -e '" + stop + "' ]; do sleep 0.02; done; echo long-done";
    std::atomic<int> longDone{0};
    std::vector<std::thread> longRuns;
    // Quick runs go on while long-lived children are being started: a pipe end of a quick run
    // that reached a long child would hold that quick run open until the stop file appears.
    auto quick = std::async(std::launch::async, [] {
        int ok = 0;
        for (int i = 0; i < 60; ++i)
            ok += linesOf("echo quick") == std::vector<std::string>{"quick"};
        return ok;
    });
    for (int i = 0; i < 6; ++i) {
        longRuns.emplace_back([&] {
            if (linesOf(waitForStop) == std::vector<std::string>{"long-done"})
                ++longDone;
        });
        usleep(20000);
    }
    const bool quickEnded = quick.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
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

constexpr const char* kHoldRunsEnv = "VEXARO_TEST_HOLD_RUNS";
constexpr const char* kEndRunsEnv = "VEXARO_TEST_END_RUNS";

// Starts this test program again, running only `test`, with `env` set to `value`; its pid.
int startSelf(const std::string& test, const char* env, const std::string& value)
{
    ScopedEnv set(env, value);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return platform::spawnProgram({self, "--gtest_filter=" + test}, false);
}

// A shell line that waits long in a shell of its own whose last argument is `name` (a shell with
// two commands cannot hand itself over to sleep).
std::string holdNamed(const std::string& name)
{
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
    std::thread([d] { platform::runShell(holdNamed(d + "/quiet-bg") + " & " + holdNamed(d + "/quiet")); }).detach();
    std::thread([d] {
        platform::runShellWithOutput(holdNamed(d + "/output-bg") + " & " + holdNamed(d + "/output"), {});
    }).detach();
    std::thread([d] {
        std::string out;
        platform::runProgramForOutput({"/bin/sh", "-c", holdNamed(d + "/dialog-bg") + " & " + holdNamed(d + "/dialog")},
                                      1000, 600000, out);
    }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(120));
}

TEST(ProcessRunnerTest, RunsNeverOutliveAKilledProgram)
{
    TempDir t;
    const int holder = startSelf("ProcessRunnerTest.HoldsRunsUntilKilled", kHoldRunsEnv, t.path());
    ASSERT_GT(holder, 0);
    const auto allRunning = [&] {
        for (const char* name : {"quiet-bg", "quiet", "output-bg", "output", "dialog-bg", "dialog"})
            if (liveProcessesMentioning(t / name + '\0') == 0)
                return false;
        return true;
    };
    const bool started = waitUntil([&] { return allRunning() || !platform::processAlive(holder); }, 30);
    const std::set<int> groups = groupsMentioning(t.path());
    kill(holder, SIGKILL); // no orderly end of any kind
    platform::waitProcess(holder);
    const bool gone = waitUntil([&] { return liveInGroups(groups) == 0; }, 5);
    for (const int group : groups) // whatever is left goes, pass or fail
        kill(-group, SIGKILL);
    ASSERT_TRUE(started);
    EXPECT_EQ(groups.size(), 3u); // one group per run
    EXPECT_TRUE(gone);
}

TEST(ProcessRunnerTest, WhatARunLeftRunningEndsWithIt)
{
    TempDir t;
    EXPECT_EQ(platform::runShell(holdNamed(t / "left") + " & exit 3"), 3);
    EXPECT_EQ(Downloader::runSilentWithOutput(holdNamed(t / "left-quiet") + " >/dev/null 2>&1 & echo x", {}), 0);
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(t.path()) == 0; }, 2));
}

// Run in a process of its own by EndedRunsStopAndNoNewOneStarts, since the end is for good.
TEST(ProcessRunnerTest, EndsRunsWhenAsked)
{
    const char* env = std::getenv(kEndRunsEnv);
    if (!env)
        GTEST_SKIP() << "run by EndedRunsStopAndNoNewOneStarts";
    const std::string d = env;
    auto run =
        std::async(std::launch::async, [&] { return Downloader::runSilentWithOutput(holdNamed(d + "/run"), {}); });
    ASSERT_TRUE(waitUntil([&] { return liveProcessesMentioning(d + "/run" + '\0') > 0; }, 10));
    platform::endChildRuns();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(run.get(), 128 + SIGKILL);
    EXPECT_EQ(platform::runShell("true"), -1);
    EXPECT_EQ(Downloader::runSilentWithOutput("echo x", {}), -1);
    std::string out;
    EXPECT_EQ(platform::runProgramForOutput({"/bin/echo", "x"}, 100, 1000, out), -1);
    writeFile(d + "/passed", "");
}

TEST(ProcessRunnerTest, EndedRunsStopAndNoNewOneStarts)
{
    TempDir t;
    const int holder = startSelf("ProcessRunnerTest.EndsRunsWhenAsked", kEndRunsEnv, t.path());
    ASSERT_GT(holder, 0);
    EXPECT_EQ(platform::waitProcess(holder), 0);
    EXPECT_TRUE(fileExists(t / "passed"));
    EXPECT_TRUE(waitUntil([&] { return liveProcessesMentioning(t.path()) == 0; }, 2));
}

// A stand-in for yt-dlp that fails with chosen lines, and tells through a second code that it ran
// again with an ffmpeg of its caller's choosing. Every run appends its arguments to "runs".
static void writeFailingYtDlp(const std::string& path, const std::string& runs, const std::vector<std::string>& lines)
{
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
    ASSERT_EQ(symlink((bin + "/ffmpeg").c_str(), (same + "/ffmpeg").c_str()), 0);
    ASSERT_EQ(link((bin + "/ffmpeg").c_str(), (hard + "/ffmpeg").c_str()), 0);

    const std::string postFail = "ERROR: Postprocessing: Conversion failed!";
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
        const std::string runs = t / "runs";
        unlink(runs.c_str());
        writeFailingYtDlp(bin + "/yt-dlp", runs, c.lines);
        ScopedEnv path("PATH", c.path);
        std::vector<std::string> got;
        const int code = Downloader::runYtDlpWithFallback(bin + "/yt-dlp", "-v -o 'out.mp4' -- 'http://127.0.0.1/x'",
                                                          [&](const std::string& l) { got.push_back(l); });
        EXPECT_EQ(code, c.code) << c.name;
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
    ASSERT_EQ(system(("/usr/bin/ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libx264 "
                      "-pix_fmt yuv420p '" +
                      www +
                      "/v.mp4' && /usr/bin/ffmpeg -loglevel error -f lavfi "
                      "-i sine=frequency=440:duration=1 -c:a aac '" +
                      www + "/a.m4a'")
                         .c_str()),
              0);
    TestServer server;
    server.server().set_mount_point("/", www);
    server.server().Get("/video.mpd", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(kDashManifest, "application/dash+xml");
    });
    server.start();
    const std::string ytdlpPath = bin + "/yt-dlp";
    ASSERT_TRUE(writeYtDlpWrapper(ytdlpPath, true));
    ASSERT_TRUE(writeFile(bin + "/ffmpeg", kBrokenFfmpeg, 0755));

    auto download = [&](const std::string& savePath, std::vector<std::string>& lines) {
        std::string qPath, qUrl;
        EXPECT_TRUE(Downloader::quoteArg(savePath, qPath));
        EXPECT_TRUE(Downloader::quoteArg(server.url("/video.mpd"), qUrl));
        const std::string args = std::string(ytdlp::kDownloadArgs) + " " + qPath + " -- " + qUrl;
        return Downloader::runYtDlpWithFallback(ytdlpPath, args, [&](const std::string& l) { lines.push_back(l); });
    };
    const std::string retryLine = "yt-dlp failed in ffmpeg; retrying with the system ffmpeg: ";
    {
        ScopedEnv path("PATH", "/usr/bin:/bin");
        std::vector<std::string> lines;
        EXPECT_EQ(download(out + "/merged.mp4", lines), 0);
        EXPECT_TRUE(contains(lines, "ERROR: Postprocessing"));
        EXPECT_TRUE(contains(lines, retryLine + "/usr/bin/ffmpeg"));
        EXPECT_EQ(shellOutput("/usr/bin/ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + out +
                              "/merged.mp4'"),
                  "video\naudio\n");
    }
    {
        // The broken copy beside yt-dlp is the only ffmpeg: nothing else to try.
        ScopedEnv path("PATH", bin);
        std::vector<std::string> lines;
        EXPECT_EQ(download(out + "/again.mp4", lines), 1);
        EXPECT_TRUE(contains(lines, "ERROR: Postprocessing"));
        EXPECT_FALSE(contains(lines, retryLine));
        EXPECT_FALSE(fileExists(out + "/again.mp4"));
    }
}
