#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

static int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Starts argv with standard input on /dev/null and standard output and error on `outputFd`, or on
// /dev/null when it is -1. Every other descriptor is closed in the child, so a pipe end of another
// run started at the same moment never reaches it.
static int spawnWithOutput(const std::vector<std::string>& argv, bool newProcessGroup, int outputFd)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The output first: `outputFd` may itself be 0 when our own standard input was closed.
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return static_cast<int>(pid);
}

int spawnProgram(const std::vector<std::string>& argv, bool newProcessGroup)
{
    return spawnWithOutput(argv, newProcessGroup, -1);
}

// The exit code of a shell run; a child that ran but cannot be waited for counts as 1.
static int finishShellRun(int pid)
{
    const int code = waitProcess(pid);
    return code < 0 ? 1 : code;
}

int runShell(const std::string& command)
{
    const int pid = spawnProgram({"/bin/sh", "-c", command}, false);
    return pid < 0 ? -1 : finishShellRun(pid);
}

int runShellWithOutput(const std::string& command,
                       const std::function<void(const char* data, size_t size)>& onOutput)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const int pid = spawnWithOutput({"/bin/sh", "-c", command}, false, fds[1]);
    // Our copy of the write end goes at once, so the pipe ends when the child's copies are gone.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char buf[512];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (onOutput)
            onOutput(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    return finishShellRun(pid);
}

bool processAlive(int pid)
{
    if (pid <= 0)
        return false;
    // WNOWAIT leaves an ended child as it is: until it is reaped its pid, and so its process group
    // id, cannot pass to another process, so a later group kill cannot hit a stranger.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

int waitProcess(int pid)
{
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid ? exitCodeOf(status) : -1;
}

void killProcessGroup(int pid)
{
    if (pid <= 0)
        return;
    kill(-pid, SIGKILL);
    waitProcess(pid);
}

void runDetached(const std::vector<std::string>& argv)
{
    const int pid = spawnProgram(argv, false);
    if (pid > 0)
        std::thread([pid] { waitProcess(pid); }).detach();
}

void ignoreBrokenPipes()
{
    signal(SIGPIPE, SIG_IGN);
}

static volatile std::sig_atomic_t gStopSignal = 0;

void catchStopSignals()
{
    struct sigaction sa {};
    sa.sa_handler = [](int sig) { gStopSignal = sig; }; // nothing else is safe in a handler
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

bool stopRequested()
{
    return gStopSignal != 0;
}

bool runningAsRoot()
{
    return geteuid() == 0;
}

void exitNow(int code)
{
    std::fflush(nullptr);
    _exit(code);
}

} // namespace platform
