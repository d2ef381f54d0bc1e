/*
 * Does the POSIX work behind the tests' helpers: scoped objects that change the environment, the
 * working folder or the disk and undo it when destroyed, file helpers, scans of /proc, and test
 * bodies run in a forked child. Environment and working folder belong to the whole process, so
 * nested objects must end in the reverse order of their making. The /proc scans read a list that
 * changes meanwhile and pass over processes that vanish on the way. A child's result comes back to
 * the parent as text through a pipe.
 */
#include "TestUtil.h"

#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "vexaro-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string; on failure path_ stays empty
    // and the destructor touches nothing.
    if (char* p = mkdtemp(tmpl.data()))
        path_ = p;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Going down from the top, the walk adds the permissions to a folder before increment opens
    // it, and remove_all needs them afterwards to delete the entries.
    if (!path_.empty()) {
        // Folders made read-only by a test must not keep their contents.
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
{
    // The old value is copied before setenv may overwrite it; an unset variable leaves old_
    // without a value, which the destructor tells apart from one set to an empty text.
    if (const char* v = std::getenv(name))
        old_ = v;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

bool installQuietChromium(const std::string& binDir)
{
    std::error_code ec;
    std::filesystem::create_directories(binDir, ec);
    // The script names /usr/bin/chromium in full, since the plain name would find the script
    // itself once binDir is first on PATH; exec puts the program in the shell's place, so no shell
    // stays waiting in between.
    return writeFile(binDir + "/chromium",
                     "#!/bin/sh\nexec /usr/bin/chromium --disable-background-networking --disable-component-update "
                     "--disable-sync --disable-default-apps --disable-domain-reliability --no-pings \"$@\"\n",
                     0755);
}

PrivateUserDirs::PrivateUserDirs(const std::string& dir)
    : home_("HOME", dir + "/home"), data_("XDG_DATA_HOME", dir + "/data"), config_("XDG_CONFIG_HOME", dir + "/config"),
      runtime_("XDG_RUNTIME_DIR", dir + "/run"), bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir + "/no-bus")
{}

ChromiumHome::ChromiumHome(const std::string& dir)
    : dirs_(dir), cache_("XDG_CACHE_HOME", dir + "/cache"), path_("PATH", dir + "/bin:/usr/bin:/bin"),
      noProxy_("no_proxy", ".localhost,localhost,127.0.0.1"), tmp_("TMPDIR", dir + "/tmp")
{
    fs::create_directories(dir + "/tmp");
    installQuietChromium(dir + "/bin");
}

ScopedCwd::ScopedCwd(const std::string& dir)
{
    std::error_code ec;
    old_ = fs::current_path(ec).string();
    fs::current_path(dir, ec);
}

ScopedCwd::~ScopedCwd()
{
    std::error_code ec;
    fs::current_path(old_, ec);
}

bool writeFile(const std::string& path, const std::string& data, unsigned mode)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // Closing first makes a failed flush show in good(); chmod then sets the exact mode, which the
    // umask would otherwise narrow.
    out.close();
    return out.good() && chmod(path.c_str(), mode) == 0;
}

bool writeFileDated(const std::string& path, long seconds, const std::string& data)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return writeFile(path, data) && utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as existing, while
    // fileMode below looks at the target.
    return lstat(path.c_str(), &st) == 0;
}

unsigned fileMode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

int runInShell(const std::string& command)
{
    return platform::runProgram({"/bin/sh", "-c", command});
}

std::string shellWord(const std::string& value)
{
    // Inside single quotes nothing can be escaped, so a quote closes the word, adds \' and opens
    // it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : value)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string shellOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

namespace {

struct LiveProcess {
    int pid;
    int parent;
    std::string cmdline;
};

// Every process but this one that still runs (zombies do not count).
std::vector<LiveProcess> liveProcesses()
{
    std::vector<LiveProcess> out;
    for (const std::string& name : listDir("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(getpid()))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const std::string stat = readFile("/proc/" + name + "/stat");
        // In "12 (sh) S 7 ..." the last parenthesis is at 6, the state at 8 and the parent's id at
        // 10. A process that ended after the listing gives an empty text and is skipped.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        out.push_back({std::stoi(name), std::atoi(stat.c_str() + close + 4), readFile("/proc/" + name + "/cmdline")});
    }
    return out;
}

} // namespace

int liveProcessesMentioning(const std::string& text)
{
    const std::vector<LiveProcess> all = liveProcesses();
    return static_cast<int>(std::count_if(
        all.begin(), all.end(), [&](const LiveProcess& p) { return p.cmdline.find(text) != std::string::npos; }));
}

int childProcessMentioning(const std::string& text)
{
    for (const LiveProcess& p : liveProcesses())
        if (p.parent == getpid() && p.cmdline.find(text) != std::string::npos)
            return p.pid;
    return -1;
}

std::set<int> groupsMentioning(const std::string& text)
{
    std::set<int> groups;
    for (const std::string& name : listDir("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (readFile("/proc/" + name + "/cmdline").find(text) == std::string::npos)
            continue;
        // getpgid gives -1 for a process that has just ended, which the test below drops along
        // with our own group.
        const int group = getpgid(std::stoi(name));
        if (group > 0 && group != getpgrp())
            groups.insert(group);
    }
    return groups;
}

int liveInGroups(const std::set<int>& groups)
{
    int n = 0;
    for (const std::string& name : listDir("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = readFile("/proc/" + name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        // Fields after the name: state, parent, process group.
        int parent = 0, group = 0;
        // %*c passes over the state without counting it, so "S 7 40" gives 2, with group 40.
        if (std::sscanf(stat.c_str() + close + 2, "%*c %d %d", &parent, &group) == 2 && groups.count(group))
            ++n;
    }
    return n;
}

// In the child: "" once no thread can start any more, else why not.
static std::string refuseThreads()
{
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0)
        return "SKIP: the process limit cannot be set";
    // The groups and the group id must go before the user id, since after setuid the child may no
    // longer change them.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        return "SKIP: cannot leave root";
    try {
        std::thread([] {}).join();
        return "SKIP: threads start in spite of the limit";
    } catch (const std::system_error&) {
        return "";
    }
}

std::string inChildWithoutThreads(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "SKIP: no pipe";
    // fork copies unwritten stdio text into the child, where a later flush would print it a second
    // time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return "SKIP: no fork";
    if (pid == 0) {
        close(fds[0]);
        std::string report = refuseThreads();
        try {
            if (report.empty())
                report = body();
        } catch (const std::exception& e) {
            // Nothing may leave the child: the test framework would go on running in it.
            report += std::string("an exception escaped: ") + e.what();
        } catch (...) {
            report += "an exception escaped";
        }
        const char* p = report.data();
        for (size_t left = report.size(); left > 0;) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        // _exit skips the exit handlers and static destructors copied from the parent, which must
        // run there alone.
        _exit(0);
    }
    // While the parent itself holds a write end, read never gives 0 and the loop below would not
    // finish.
    close(fds[1]);
    std::string report;
    char buf[4096];
    // Reading to the end comes before waitpid: a report larger than the pipe's buffer would block
    // the child's write while the parent waited for its exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            report.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        report += "the child died of signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        report += "the child ended with code " + std::to_string(WEXITSTATUS(status));
    return report;
}

std::string inChildWithFolderMode(const std::string& dir, unsigned mode, const std::function<std::string()>& body)
{
    if (chmod(dir.c_str(), mode) != 0)
        return "cannot change the mode of " + dir;
    const std::string report = inChildWithoutThreads(body);
    chmod(dir.c_str(), 0755);
    return report;
}
