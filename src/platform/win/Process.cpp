#include "platform/Process.h"

// The other Windows headers need what this one declares first.
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "platform/Paths.h"
#include "platform/win/WinText.h"

namespace platform {

using win::widen;

namespace {

// How often a watched run looks at its cancel flag, its deadline and the stop flag.
constexpr auto kWatchSlice = std::chrono::milliseconds(50);

std::string lowerExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("\\/", dot) != std::string::npos)
        return "";
    std::string ext = path.substr(dot);
    for (char& c : ext)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return ext;
}

// Where a name without a folder is found: in the working folder first, as the command interpreter
// reads it (so the bare "yt-dlp.exe" the lookup found there is the one that runs, not a copy beside
// the program, which the system's own search tries first), else on the search path.
std::string bareProgram(const std::string& name)
{
    if (isRegularFile(name) || (lowerExtension(name).empty() && isRegularFile(name + ".exe")))
        return absolutePath(name);
    return findOnPath(name);
}

// The program file that `name` stands for: a name without a folder as `bareProgram` finds it, else
// made absolute (".exe" added when the name has none and only that file exists). "" when there is
// none, and for batch files, which the system would hand to cmd.exe, whose expansion of %NAME% no
// quoting prevents.
std::wstring programFile(const std::string& name)
{
    std::string path = name.find_first_of("\\/:") == std::string::npos ? bareProgram(name) : absolutePath(name);
    if (!path.empty() && !isRegularFile(path) && lowerExtension(path).empty() && isRegularFile(path + ".exe"))
        path += ".exe";
    const std::string ext = lowerExtension(path);
    if (path.empty() || !isRegularFile(path) || ext == ".bat" || ext == ".cmd")
        return L"";
    return widen(path);
}

// Appends `arg` so that the Windows argument rules (the C runtime's and CommandLineToArgvW's) read
// it back unchanged: inside double quotes when it holds a blank, a tab, a line break or a quote
// (or is empty), a quote written as \", and the backslashes before a quote or before the
// closing quote doubled. Backslashes anywhere else stand for themselves.
void appendArgument(std::wstring& line, const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        for (; i < arg.size() && arg[i] == L'\\'; ++i)
            ++backslashes;
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        line.append(arg[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        line += arg[i];
    }
    line += L'"';
}

// The command line of argv, its first word the program file in quotes: a program name is read up
// to the next quote, without the rule for backslashes, and a file name holds no quote.
std::wstring commandLine(const std::wstring& program, const std::vector<std::string>& argv)
{
    std::wstring line = L"\"" + program + L"\"";
    for (size_t i = 1; i < argv.size(); ++i) {
        line += L' ';
        appendArgument(line, widen(argv[i]));
    }
    return line;
}

void setErrnoFromLastError()
{
    const DWORD code = GetLastError();
    errno = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY ? ENOENT
            : code == ERROR_ACCESS_DENIED                                                           ? EACCES
            : code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY                          ? ENOMEM
                                                                                                    : EINVAL;
}

// Held around every start that hands handles down, so a child gets only the handles meant for it
// and never a pipe end of another run (which would keep that run's output open).
std::mutex gStartMutex;

// What a child gets: `output` (may be null) as its standard output, and as its standard error too
// when `mergeErrors`; the null device for the rest. It starts in `workDir` ("" = ours), inside
// `job` when one is given, before it runs any code of its own.
struct StartRequest {
    HANDLE output = nullptr;
    bool mergeErrors = true;
    std::string workDir;
    HANDLE job = nullptr;
    DWORD flags = 0;
};

// The child's process handle; null, with errno set, when it could not be started.
HANDLE startProcess(const std::vector<std::string>& argv, const StartRequest& request)
{
    if (argv.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    const std::wstring program = programFile(argv[0]);
    if (program.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    std::wstring line = commandLine(program, argv);
    const std::wstring folder = request.workDir.empty() ? L"" : widen(absolutePath(request.workDir));
    if (!request.workDir.empty() && (folder.empty() || !isFolder(request.workDir))) {
        errno = ENOENT;
        return nullptr;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null == INVALID_HANDLE_VALUE) {
        setErrnoFromLastError();
        return nullptr;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = null;
    si.hStdOutput = request.output ? request.output : null;
    si.hStdError = request.output && request.mergeErrors ? request.output : null;
    PROCESS_INFORMATION pi{};
    const DWORD flags =
        request.flags | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (request.job ? CREATE_SUSPENDED : 0);
    BOOL created = FALSE;
    {
        std::lock_guard<std::mutex> lock(gStartMutex);
        if (request.output)
            SetHandleInformation(request.output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                 folder.empty() ? nullptr : folder.c_str(), &si, &pi);
        if (!created)
            setErrnoFromLastError();
        if (request.output)
            SetHandleInformation(request.output, HANDLE_FLAG_INHERIT, 0);
        CloseHandle(null);
    }
    if (!created)
        return nullptr;
    // A child that cannot be tied to the program is not let run.
    if (request.job && !AssignProcessToJobObject(request.job, pi.hProcess)) {
        setErrnoFromLastError();
        TerminateProcess(pi.hProcess, kKilledExitCode);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return nullptr;
    }
    if (request.job)
        ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// A job whose processes all end when its last handle closes, however this program ends.
HANDLE newKillingJob()
{
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// The exit code of an ended process, the 32-bit code taken as signed; 1 when it cannot be read.
int exitCodeOf(HANDLE process)
{
    DWORD code = 1;
    if (!GetExitCodeProcess(process, &code))
        return 1;
    return static_cast<int>(code);
}

// The runs of outside programs that are going on, each in a job of its own that ends with this
// program and that endChildRuns ends at once.
class Runs {
public:
    struct Run {
        HANDLE process = nullptr;
        HANDLE job = nullptr;
    };

    static Runs& instance()
    {
        static Runs* r = new Runs; // never destroyed: detached workers may still finish runs
        return *r;
    }

    // Starts argv inside a job of its own; false when nothing was started.
    bool start(const std::vector<std::string>& argv, StartRequest request, Run& run)
    {
        if (!makeJob(run))
            return false;
        request.job = run.job;
        run.process = startProcess(argv, request);
        if (!run.process) {
            drop(run);
            return false;
        }
        std::lock_guard<std::mutex> lock(m_);
        if (ended_) // endChildRuns came while the run started
            TerminateJobObject(run.job, kKilledExitCode);
        return true;
    }

    // Waits for the run's first process, ends what is left of its job, and closes both: its exit
    // code.
    int finish(Run& run)
    {
        WaitForSingleObject(run.process, INFINITE);
        const int code = exitCodeOf(run.process);
        CloseHandle(run.process);
        run.process = nullptr;
        drop(run);
        return code;
    }

    void endAll()
    {
        std::lock_guard<std::mutex> lock(m_);
        ended_ = true;
        for (HANDLE job : jobs_)
            TerminateJobObject(job, kKilledExitCode);
    }

private:
    bool makeJob(Run& run)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (ended_)
            return false;
        run.job = newKillingJob();
        if (!run.job)
            return false;
        jobs_.insert(run.job);
        return true;
    }

    void drop(Run& run)
    {
        std::lock_guard<std::mutex> lock(m_);
        jobs_.erase(run.job);
        TerminateJobObject(run.job, kKilledExitCode);
        CloseHandle(run.job);
        run.job = nullptr;
    }

    std::mutex m_; // guards jobs_ and ended_
    std::set<HANDLE> jobs_;
    bool ended_ = false;
};

// Ends a run's job once `due` holds, looking every 50 ms, until the watch is destroyed.
class Watch {
public:
    template <class F>
    Watch(HANDLE job, F due) : job_(job)
    {
        thread_ = std::thread([this, due] {
            std::unique_lock<std::mutex> lock(m_);
            while (!dismissed_) {
                if (due()) {
                    fired_ = true;
                    TerminateJobObject(job_, kKilledExitCode);
                    return;
                }
                cv_.wait_for(lock, kWatchSlice);
            }
        });
    }

    ~Watch()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            dismissed_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    bool fired()
    {
        std::lock_guard<std::mutex> lock(m_);
        return fired_;
    }

private:
    HANDLE job_;
    std::mutex m_; // guards dismissed_ and fired_
    std::condition_variable cv_;
    bool dismissed_ = false;
    bool fired_ = false;
    std::thread thread_; // last, so it starts once the rest is there
};

// Starts a run whose standard output (and error, when `mergeErrors`) is a new pipe; false when
// nothing was started. The pipe's ends are not handed down: the write end is made inheritable
// only for the start, and our copy of it goes at once, so the pipe ends when the child's copies
// are gone. `readEnd` is the caller's to close.
bool startWithPipe(const std::vector<std::string>& argv, const std::string& workDir, bool mergeErrors, Runs::Run& run,
                   HANDLE& readEnd)
{
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0))
        return false;
    StartRequest request;
    request.output = writeEnd;
    request.mergeErrors = mergeErrors;
    request.workDir = workDir;
    const bool started = Runs::instance().start(argv, request, run);
    CloseHandle(writeEnd);
    if (!started)
        CloseHandle(readEnd);
    return started;
}

// Reads the pipe until every writer has closed it, handing each block to `onBlock`; false from
// `onBlock` stops reading.
template <class F>
void readUntilClosed(HANDLE readEnd, F onBlock)
{
    char buf[512];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
        if (!onBlock(buf, static_cast<size_t>(n)))
            return;
}

// The tied children of spawnTiedToProgram and the job each one is in.
std::mutex gTiedMutex; // guards gTied
std::map<HANDLE, HANDLE> gTied;

HANDLE takeTiedJob(HANDLE process)
{
    std::lock_guard<std::mutex> lock(gTiedMutex);
    const auto it = gTied.find(process);
    if (it == gTied.end())
        return nullptr;
    const HANDLE job = it->second;
    gTied.erase(it);
    return job;
}

HANDLE asHandle(ChildProcess child)
{
    return reinterpret_cast<HANDLE>(child);
}

volatile LONG gStopRequested = 0;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        InterlockedExchange(&gStopRequested, 1);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

ChildProcess spawnProgram(const std::vector<std::string>& argv, bool newProcessGroup)
{
    StartRequest request;
    request.flags = newProcessGroup ? CREATE_NEW_PROCESS_GROUP : 0;
    const HANDLE process = startProcess(argv, request);
    return process ? reinterpret_cast<ChildProcess>(process) : kNoChild;
}

ChildProcess spawnTiedToProgram(const std::vector<std::string>& argv)
{
    const HANDLE job = newKillingJob();
    if (!job) {
        setErrnoFromLastError();
        return kNoChild;
    }
    StartRequest request;
    request.job = job;
    request.flags = CREATE_NEW_PROCESS_GROUP;
    const HANDLE process = startProcess(argv, request);
    if (!process) {
        const int error = errno;
        CloseHandle(job);
        errno = error;
        return kNoChild;
    }
    std::lock_guard<std::mutex> lock(gTiedMutex);
    gTied[process] = job;
    return reinterpret_cast<ChildProcess>(process);
}

int runProgram(const std::vector<std::string>& argv, const std::string& workDir)
{
    Runs::Run run;
    StartRequest request;
    request.workDir = workDir;
    if (!Runs::instance().start(argv, request, run))
        return -1;
    return Runs::instance().finish(run);
}

int runProgramWithOutput(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::function<void(const char* data, size_t size)>& onOutput,
                         const std::atomic<bool>* cancel)
{
    Runs::Run run;
    HANDLE readEnd = nullptr;
    if (!startWithPipe(argv, workDir, true, run, readEnd))
        return -1;
    bool cancelled = false;
    try {
        std::optional<Watch> watch;
        if (cancel)
            watch.emplace(run.job, [cancel] { return cancel->load(); });
        readUntilClosed(readEnd, [&](const char* data, size_t size) {
            if (onOutput)
                onOutput(data, size);
            return true;
        });
        cancelled = watch && watch->fired();
    } catch (const std::system_error&) {
        // No thread for the watch: the run cannot be cancelled, so it is not let run.
        TerminateJobObject(run.job, kKilledExitCode);
        cancelled = true;
    }
    CloseHandle(readEnd);
    const int code = Runs::instance().finish(run);
    return cancelled ? kKilledExitCode : code;
}

int runProgramForOutput(const std::vector<std::string>& argv, size_t maxBytes, int timeoutMs, std::string& output)
{
    output.clear();
    Runs::Run run;
    HANDLE readEnd = nullptr;
    if (!startWithPipe(argv, "", false, run, readEnd))
        return -1;
    bool withinBounds = true;
    try {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        Watch watch(run.job, [deadline] { return std::chrono::steady_clock::now() >= deadline || stopRequested(); });
        readUntilClosed(readEnd, [&](const char* data, size_t size) {
            if (output.size() + size > maxBytes) {
                withinBounds = false;
                TerminateJobObject(run.job, kKilledExitCode);
                return false;
            }
            output.append(data, size);
            return true;
        });
        withinBounds = withinBounds && !watch.fired();
    } catch (const std::system_error&) {
        TerminateJobObject(run.job, kKilledExitCode);
        withinBounds = false;
    }
    CloseHandle(readEnd);
    const int code = Runs::instance().finish(run);
    if (!withinBounds) {
        output.clear();
        return -1;
    }
    return code;
}

void endChildRuns()
{
    Runs::instance().endAll();
}

bool processAlive(ChildProcess child)
{
    if (child == kNoChild || child == 0)
        return false;
    return WaitForSingleObject(asHandle(child), 0) == WAIT_TIMEOUT;
}

int waitProcess(ChildProcess child)
{
    if (child == kNoChild || child == 0)
        return -1;
    const HANDLE process = asHandle(child);
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
        return -1;
    const int code = exitCodeOf(process);
    // A tied child's job goes with it, and with the job whatever the child left running.
    if (const HANDLE job = takeTiedJob(process))
        CloseHandle(job);
    CloseHandle(process);
    return code;
}

void killProcessGroup(ChildProcess child)
{
    if (child == kNoChild || child == 0)
        return;
    const HANDLE process = asHandle(child);
    {
        // Windows has no process groups: a tied child's job holds what it started.
        std::lock_guard<std::mutex> lock(gTiedMutex);
        const auto it = gTied.find(process);
        if (it != gTied.end())
            TerminateJobObject(it->second, kKilledExitCode);
        else
            TerminateProcess(process, kKilledExitCode);
    }
    waitProcess(child);
}

void runDetached(const std::vector<std::string>& argv)
{
    // Nothing to reap on Windows: the handle is all there is to let go.
    const ChildProcess child = spawnProgram(argv, false);
    if (child != kNoChild)
        CloseHandle(asHandle(child));
}

bool startDetachedSession(const std::vector<std::string>& argv)
{
    // Out of any job this program runs in, where the system allows it, so that it outlives us.
    StartRequest request;
    request.flags = CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
    HANDLE process = startProcess(argv, request);
    if (!process) {
        request.flags = CREATE_NEW_PROCESS_GROUP;
        process = startProcess(argv, request);
    }
    if (!process)
        return false;
    CloseHandle(process);
    return true;
}

void ignoreBrokenPipes()
{
    // Windows raises no signal for a broken pipe or socket: the failed write is the error value.
}

void catchStopSignals()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested()
{
    return InterlockedCompareExchange(&gStopRequested, 0, 0) != 0;
}

bool runningAsRoot()
{
    // Only the browser's sandbox asks, and it needs no exception on Windows.
    return false;
}

void exitNow(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace platform
