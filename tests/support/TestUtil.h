// Small helpers the tests share: temporary folders, environment and working-folder changes, files.
#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Joined with the system's own separator, as the platform layer joins paths.
    std::string operator/(const std::string& name) const { return path_ + kSeparator + name; }

private:
#ifdef _WIN32
    static constexpr char kSeparator = '\\';
#else
    static constexpr char kSeparator = '/';
#endif
    std::string path_;
};

// Sets (or with nullopt unsets) an environment variable and restores the old value at the end.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR inside `dir`, and a session bus address
// that leads nowhere: no test reaches the user's own files or keyring.
class PrivateUserDirs {
public:
    explicit PrivateUserDirs(const std::string& dir);

private:
    ScopedEnv home_, data_, config_, runtime_, bus_;
};

// Writes `binDir`/chromium, which runs Debian's chromium kept off the network: the machine has
// none, and background requests would only slow it down.
bool installQuietChromium(const std::string& binDir);

// For tests that drive Debian's chromium: PrivateUserDirs and a cache inside `dir`, `dir`/bin first
// on PATH holding installQuietChromium's chromium, no proxy for the stand-ins on this machine, and
// TMPDIR inside `dir`, where a browser a test kills leaves its temporary files. Every browser
// process then names `dir` on its command line (its profile is inside it).
class ChromiumHome {
public:
    explicit ChromiumHome(const std::string& dir);

private:
    PrivateUserDirs dirs_;
    ScopedEnv cache_, path_, noProxy_, tmp_;
};

// Changes the working folder and changes back at the end.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string old_;
};

bool writeFile(const std::string& path, const std::string& data, unsigned mode = 0644);
// Writes a file, making its missing folders, with its last-write time `seconds` after 1970.
bool writeFileDated(const std::string& path, long seconds, const std::string& data = "x");
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
unsigned fileMode(const std::string& path); // permission bits; 0 when missing
std::vector<std::string> listDir(const std::string& dir);
// The lines of `text` that end with a line feed, without it.
std::vector<std::string> splitLines(const std::string& text);

// Processes that still run (zombies do not count) whose command line contains `text`.
int liveProcessesMentioning(const std::string& text);
// A child of this process, still running, whose command line contains `text`; -1 when none.
int childProcessMentioning(const std::string& text);

// The process groups of the live processes whose command line mentions `text`, ours left out.
std::set<int> groupsMentioning(const std::string& text);
// Live (not zombie) processes in any of `groups`.
int liveInGroups(const std::set<int>& groups);

// Polls `done` until it holds or `seconds` have passed; whether it held.
bool waitUntil(const std::function<bool()>& done, int seconds = 30);

// Runs a shell command and returns its standard output (for checks in tests).
std::string shellOutput(const std::string& command);
// Runs a shell command through the process runner; its exit code.
int runInShell(const std::string& command);
// `value` as one POSIX single-quoted word, for the shell lines of tests.
std::string shellWord(const std::string& value);

// Runs `body` in a forked child that cannot start threads: its user's process limit is 0, and as
// root the child first becomes "nobody", since root is not held to that limit. The child's
// report: what `body` returned ("" when all held), a line about an exception or a child that
// died, or text beginning "SKIP: " when no such child could be made here.
std::string inChildWithoutThreads(const std::function<std::string()>& body);

// Runs `body` through inChildWithoutThreads (so as an ordinary user) while the folder `dir` has
// the permission bits `mode`; the folder gets 0755 afterwards, so that the test can remove it.
std::string inChildWithFolderMode(const std::string& dir, unsigned mode, const std::function<std::string()>& body);
