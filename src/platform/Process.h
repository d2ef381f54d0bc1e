// Child processes started without a shell, and the process-wide settings around them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// A started child process: the platform's own handle of it (the process id here, the process
// handle on Windows); kNoChild when nothing was started.
using ChildProcess = std::intptr_t;
constexpr ChildProcess kNoChild = -1;

// Starts argv[0] (looked up on PATH when it holds no '/') with its standard streams on the null device
// and no descriptor of ours; in a process group of its own when asked. kNoChild, with errno set,
// when it could not be started.
ChildProcess spawnProgram(const std::vector<std::string>& argv, bool newProcessGroup);

// Starts argv as spawnProgram does, in a process group of its own, tied to this program: it never
// outlives it, however the program ends (here SIGKILL as its parent-death signal, given on one
// thread that lives as long as the program, since that signal comes when the starting thread ends;
// on Windows a job of its own that kills what is in it when its last handle closes, whatever the
// child started included). kNoChild, with errno set, when it could not be started.
ChildProcess spawnTiedToProgram(const std::vector<std::string>& argv);

// Runs of outside programs that work for this program (runProgram, runProgramWithOutput,
// runProgramForOutput) never outlive it, however it ends: each run is a process group of its own
// that a watch process kills when this program is gone (on Windows a job that kills it when its
// last handle, ours, closes), and whatever of the group is left when its first process ends is
// killed then. Every value of argv reaches the program as one argument, exactly as given; no
// command interpreter runs. argv[0] is looked up on PATH when it holds no '/' (on Windows the
// working folder's file of that name comes first); a relative path names a file from our working
// folder, also when the run has a `workDir` ("" = ours) of its own.

// The exit code of a run that was killed (cancelled, ended by endChildRuns): 128 + SIGKILL's
// number, on every system.
constexpr int kKilledExitCode = 128 + 9;

// Runs argv with its standard streams on the null device and waits for it. Its exit status, 128 + the
// signal for a killed child, -1 when nothing could be started (also when `workDir` cannot be
// entered), 1 when the status cannot be read.
int runProgram(const std::vector<std::string>& argv, const std::string& workDir = "");

// Runs argv with standard input from the null device and standard output and error merged into one
// pipe. Every block read from the pipe goes to `onOutput` (may be empty) on the calling thread
// until every writer has closed it; then the child is waited for. Exit code as above. A set
// `cancel` (may be null) kills the run's whole group within 200 ms (kKilledExitCode).
int runProgramWithOutput(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::function<void(const char* data, size_t size)>& onOutput,
                         const std::atomic<bool>* cancel = nullptr);

// Runs argv with standard input and error on the null device and collects its standard
// output. When it gives more than `maxBytes`, has not closed its output within `timeoutMs`, or a
// stop signal came (stopRequested), its whole group is killed and the output is "". Its exit
// code; -1 when it could not be started or was killed for going over a bound.
int runProgramForOutput(const std::vector<std::string>& argv, size_t maxBytes, int timeoutMs, std::string& output);

// Kills every run still going and refuses new ones (they give -1): the program is on its way out,
// and no job may wait for an outside program then.
void endChildRuns();

// True while the child has not ended. An ended child is left for waitProcess or killProcessGroup
// to reap.
bool processAlive(ChildProcess child);

// Waits for the child and reaps it: its exit status, 128 + the signal for a killed child, -1 on error.
int waitProcess(ChildProcess child);

// Kills the child's whole process group and reaps the child.
void killProcessGroup(ChildProcess child);

// Starts the program in the background and reaps it on a thread of its own, so a caller on the
// interface thread never waits for it.
void runDetached(const std::vector<std::string>& argv);

// Starts the program in a session of its own (setsid), so that it outlives this program and no
// hang-up of our terminal reaches it, and reaps it on a thread of its own. False when it could not
// be started.
bool startDetachedSession(const std::vector<std::string>& argv);

// A broken pipe or socket is an error value, never a signal that ends the program.
void ignoreBrokenPipes();

// SIGTERM, SIGINT and SIGHUP only raise a flag from then on, so that the frame loop, which looks at
// it every turn, can end the program the orderly way.
void catchStopSignals();
bool stopRequested();

bool runningAsRoot();

// Ends the process at once, without running static destructors (detached workers may still run).
[[noreturn]] void exitNow(int code);

} // namespace platform
