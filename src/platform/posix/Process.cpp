#include "platform/Process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/Paths.h"

extern char** environ;

namespace platform {

static_assert(kKilledExitCode == 128 + SIGKILL);

// How often a bounded run looks at the stop flag while it waits.
constexpr int kStopPollMs = 100;

static int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// The null-ended list of pointers into `argv` that the exec calls take.
static std::vector<char*> argvPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// Starts argv with its standard streams on /dev/null; every other descriptor is closed in the
// child. A new session also makes a new process group.
static int spawnUntied(const std::vector<std::string>& argv, bool newProcessGroup, bool newSession = false)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args = argvPointers(argv);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (newProcessGroup) {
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

ChildProcess spawnProgram(const std::vector<std::string>& argv, bool newProcessGroup)
{
    return spawnUntied(argv, newProcessGroup);
}

// In a forked child: every signal back to its default and none blocked (async-signal-safe).
static void restoreDefaultSignals()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A descriptor of the same file numbered 3 or higher, so the child's standard streams can be set
// without losing it; `fd` itself is closed when it was moved.
static int aboveStandardStreams(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return high;
}

// What a tied child gets besides /dev/null on its input: its output on `outputFd` (/dev/null when
// -1), its errors there too when `mergeErrors`, else on /dev/null; and its pid written to
// the guard's socket `guardFd` (when not -1) before it runs anything; it runs in `workDir` when
// that is not empty.
struct ChildStreams {
    int outputFd = -1;
    bool mergeErrors = true;
    int guardFd = -1;
    std::string workDir;
};

// fork and exec of `argv` in a process group of its own, with the parent-death signal set in
// between. The child reports a failed exec through a pipe that the exec itself closes. The pid,
// or -1 with `error`.
static int forkTied(const std::vector<std::string>& argv, const ChildStreams& streams, int& error)
{
    // Made absolute here, since the child may change its folder before the exec.
    const std::string exe = argv[0].find('/') == std::string::npos ? findOnPath(argv[0]) : absolutePath(argv[0]);
    if (exe.empty()) {
        error = ENOENT;
        return -1;
    }
    std::vector<char*> args = argvPointers(argv);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    fds[1] = aboveStandardStreams(fds[1]); // the standard streams are set in the child
    const pid_t parent = getpid();
    // No handler of ours may run in the child before the exec.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = fds[1] < 0 ? -1 : fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on. A program that ended before the signal was
        // set has made this child an orphan already: it goes at once.
        setpgid(0, 0);
        if (streams.guardFd >= 0) {
            const int32_t self = getpid();
            [[maybe_unused]] const ssize_t told = send(streams.guardFd, &self, sizeof self, MSG_NOSIGNAL);
        }
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        // Both above the standard streams first: either may be one of them when ours were closed.
        int output = streams.outputFd;
        if (output >= 0 && output <= 2)
            output = fcntl(output, F_DUPFD, 3);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null <= 2)
            null = fcntl(null, F_DUPFD, 3);
        const int out = streams.outputFd >= 0 ? output : null;
        const int err = streams.outputFd >= 0 && streams.mergeErrors ? output : null;
        if (null < 0 || out < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        if (!streams.workDir.empty() && chdir(streams.workDir.c_str()) != 0) {
            const int e = errno;
            [[maybe_unused]] const ssize_t sent = write(fds[1], &e, sizeof e);
            _exit(127);
        }
        close_range(3, static_cast<unsigned>(fds[1]) - 1, 0);
        close_range(static_cast<unsigned>(fds[1]) + 1, ~0U, 0);
        restoreDefaultSignals();
        execve(exe.c_str(), args.data(), environ);
        const int e = errno;
        [[maybe_unused]] const ssize_t sent = write(fds[1], &e, sizeof e);
        _exit(127);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fds[1] >= 0)
        close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        error = forkError;
        return -1;
    }
    int e = 0;
    ssize_t n;
    do {
        n = read(fds[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        waitProcess(pid);
        error = e;
        return -1;
    }
    return static_cast<int>(pid);
}

namespace {

// The one thread that starts tied children, fed through a queue. It is never ended or joined:
// its end would take every child it started with it.
class Spawner {
public:
    static Spawner& instance()
    {
        static Spawner* s = new Spawner; // never destroyed, like its thread
        return *s;
    }

    int spawn(const std::vector<std::string>& argv, int& error)
    {
        Request r{&argv};
        std::unique_lock<std::mutex> lock(m_);
        if (!threadStarted_) {
            try {
                std::thread([this] { run(); }).detach();
                threadStarted_ = true;
            } catch (const std::system_error& e) {
                error = e.code().value();
                return -1;
            }
        }
        queue_.push_back(&r);
        cv_.notify_all();
        cv_.wait(lock, [&] { return r.done; });
        error = r.error;
        return r.pid;
    }

private:
    struct Request {
        const std::vector<std::string>* argv;
        int pid = -1;
        int error = 0;
        bool done = false;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return !queue_.empty(); });
            Request* r = queue_.front();
            queue_.pop_front();
            lock.unlock();
            r->pid = forkTied(*r->argv, {}, r->error);
            lock.lock();
            r->done = true;
            cv_.notify_all();
        }
    }

    std::mutex m_; // guards queue_, threadStarted_ and each request's result
    std::condition_variable cv_;
    std::deque<Request*> queue_;
    bool threadStarted_ = false;
};

// The watch over the process groups of runs. It is a process of its own, holding one end of a
// socket pair whose other end only we hold: when that end closes, however this program ended, it kills
// every group still registered and leaves. Runs register themselves from the child before exec
// (their pid, which is their group), and are struck off (the negated pid) before they are reaped,
// so a number it holds never names a stranger's group.
constexpr int kMaxGuardedGroups = 4096;
int32_t gGuarded[kMaxGuardedGroups]; // used only in the guard's process, a copy of this one's

[[noreturn]] void guardGroups(int readFd)
{
    // Only async-signal-safe calls: the guard is a fork of a program with threads.
    setpgid(0, 0); // no terminal's interrupt reaches it
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    if (readFd > 3)
        close_range(3, static_cast<unsigned>(readFd) - 1, 0);
    close_range(static_cast<unsigned>(readFd) + 1, ~0U, 0);
    restoreDefaultSignals();
    int count = 0;
    for (;;) {
        int32_t record = 0; // one record per packet
        const ssize_t n = recv(readFd, &record, sizeof record, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(sizeof record))
            break;
        if (record > 0 && count < kMaxGuardedGroups) {
            gGuarded[count++] = record;
        } else if (record < 0) {
            for (int i = 0; i < count; ++i) {
                if (gGuarded[i] == -record) {
                    gGuarded[i] = gGuarded[--count];
                    break;
                }
            }
        }
    }
    for (int i = 0; i < count; ++i)
        kill(-gGuarded[i], SIGKILL);
    _exit(0);
}

// Our end of the guard's socket, the guard started on first use; -1 when it cannot run (the
// runs' own parent-death signal still ends their first process then).
int guardFd()
{
    static const int fd = [] {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            return -1;
        fds[0] = aboveStandardStreams(fds[0]);
        fds[1] = aboveStandardStreams(fds[1]);
        if (fds[0] < 0 || fds[1] < 0)
            return -1;
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        const pid_t pid = fork();
        if (pid == 0)
            guardGroups(fds[0]);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        close(fds[0]);
        if (pid < 0) {
            close(fds[1]);
            return -1;
        }
        return fds[1];
    }();
    return fd;
}

// The runs of outside programs that are going on, each in a process group of its own that the
// guard kills when this program ends, and that endChildRuns kills at once.
class Runs {
public:
    static Runs& instance()
    {
        static Runs* r = new Runs; // never destroyed: detached workers may still finish runs
        return *r;
    }

    // The pid, or -1 with errno set.
    int start(const std::vector<std::string>& argv, int outputFd, bool mergeErrors, const std::string& workDir = "")
    {
        std::lock_guard<std::mutex> lock(m_);
        if (ended_) {
            errno = ECANCELED;
            return -1;
        }
        int error = EINVAL;
        const int pid = argv.empty() ? -1 : forkTied(argv, {outputFd, mergeErrors, guardFd(), workDir}, error);
        if (pid < 0) {
            errno = error;
            return -1;
        }
        running_.insert(pid);
        return pid;
    }

    // Waits for the run's first process, kills what is left of its group, and reaps it: its exit
    // code as waitProcess gives it.
    int finish(int pid)
    {
        siginfo_t info{};
        int r;
        do {
            r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        } while (r < 0 && errno == EINTR);
        // Until it is reaped the group's number cannot pass to another group.
        kill(-pid, SIGKILL);
        {
            std::lock_guard<std::mutex> lock(m_);
            running_.erase(pid);
            const int fd = guardFd();
            if (fd >= 0) {
                const int32_t record = -pid;
                [[maybe_unused]] const ssize_t told = send(fd, &record, sizeof record, MSG_NOSIGNAL);
            }
        }
        return waitProcess(pid);
    }

    void endAll()
    {
        std::lock_guard<std::mutex> lock(m_);
        ended_ = true;
        for (int pid : running_)
            kill(-pid, SIGKILL);
    }

private:
    std::mutex m_; // guards running_, ended_ and the guard's pipe writes
    std::set<int> running_;
    bool ended_ = false;
};

} // namespace

ChildProcess spawnTiedToProgram(const std::vector<std::string>& argv)
{
    if (argv.empty()) {
        errno = EINVAL;
        return kNoChild;
    }
    int error = 0;
    const int pid = Spawner::instance().spawn(argv, error);
    if (pid < 0)
        errno = error;
    return pid;
}

// The exit code of a run; a child that ran but cannot be waited for counts as 1.
static int finishRun(int pid)
{
    const int code = Runs::instance().finish(pid);
    return code < 0 ? 1 : code;
}

int runProgram(const std::vector<std::string>& argv, const std::string& workDir)
{
    const int pid = Runs::instance().start(argv, -1, true, workDir);
    return pid < 0 ? -1 : finishRun(pid);
}

// Waits until the pipe has bytes or has ended, looking at `cancel` every 200 ms; whether it was set.
static bool cancelledBeforeOutput(int fd, const std::atomic<bool>& cancel)
{
    pollfd p{fd, POLLIN, 0};
    while (!cancel.load()) {
        const int ready = poll(&p, 1, 200);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return false;
    }
    return true;
}

int runProgramWithOutput(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::function<void(const char* data, size_t size)>& onOutput,
                         const std::atomic<bool>* cancel)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const int pid = Runs::instance().start(argv, fds[1], true, workDir);
    // Our copy of the write end goes at once, so the pipe ends when the child's copies are gone.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char buf[512];
    for (;;) {
        if (cancel && cancelledBeforeOutput(fds[0], *cancel)) {
            close(fds[0]);
            // Every run has a group of its own: the cancel ends all that the run started.
            kill(-pid, SIGKILL);
            finishRun(pid);
            return kKilledExitCode;
        }
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (onOutput)
            onOutput(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    return finishRun(pid);
}

int runProgramForOutput(const std::vector<std::string>& argv, size_t maxBytes, int timeoutMs, std::string& output)
{
    output.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const int pid = Runs::instance().start(argv, fds[1], false);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool withinBounds = true;
    char buf[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || stopRequested()) {
            withinBounds = false;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, kStopPollMs)));
        if (ready <= 0)
            continue; // a time-out of this slice, or a signal
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (output.size() + static_cast<size_t>(n) > maxBytes) {
            withinBounds = false;
            break;
        }
        output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (!withinBounds) {
        kill(-pid, SIGKILL);
        Runs::instance().finish(pid);
        output.clear();
        return -1;
    }
    return Runs::instance().finish(pid);
}

void endChildRuns()
{
    Runs::instance().endAll();
}

bool processAlive(ChildProcess child)
{
    const auto pid = static_cast<pid_t>(child);
    if (pid <= 0)
        return false;
    // WNOWAIT leaves an ended child as it is: until it is reaped its pid, and so its process group
    // id, cannot pass to another process, so a later group kill cannot hit a stranger.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

int waitProcess(ChildProcess child)
{
    const auto pid = static_cast<pid_t>(child);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid ? exitCodeOf(status) : -1;
}

void killProcessGroup(ChildProcess child)
{
    if (child <= 0)
        return;
    kill(-static_cast<pid_t>(child), SIGKILL);
    waitProcess(child);
}

// Reaps a started child on a thread of its own.
static void reapInBackground(int pid)
{
    try {
        std::thread([pid] { waitProcess(pid); }).detach();
    } catch (const std::system_error&) {
        // Not reaped then: it stays a zombie only as long as this program runs.
    }
}

void runDetached(const std::vector<std::string>& argv)
{
    const int pid = spawnProgram(argv, false);
    if (pid > 0)
        reapInBackground(pid);
}

bool startDetachedSession(const std::vector<std::string>& argv)
{
    const int pid = spawnUntied(argv, false, true);
    if (pid <= 0)
        return false;
    reapInBackground(pid);
    return true;
}

void ignoreBrokenPipes()
{
    signal(SIGPIPE, SIG_IGN);
}

// Read by other threads too, so an atomic: a lock-free one is also safe in a signal handler.
static std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void catchStopSignals()
{
    struct sigaction sa {};
    sa.sa_handler = [](int sig) { gStopSignal.store(sig); }; // nothing else is safe in a handler
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

bool stopRequested()
{
    return gStopSignal.load() != 0;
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
