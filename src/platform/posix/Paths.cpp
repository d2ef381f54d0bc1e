#include "platform/Paths.h"
#include "platform/Programs.h"
#include "platform/Text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

std::string getEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

namespace {

// Longer values are treated as unset.
constexpr size_t kMaxEnvLength = 519;

std::string envVar(const char* name)
{
    std::string v = getEnv(name);
    return v.size() > kMaxEnvLength ? std::string() : v;
}

} // namespace

std::string dataDir()
{
    const std::string xdg = envVar("XDG_DATA_HOME");
    const std::string home = envVar("HOME");
    std::string base;
    if (!xdg.empty() && xdg[0] == '/')
        base = xdg;
    else if (!home.empty())
        base = joinPath(home, ".local/share");
    const std::string dir = base.empty() ? std::string("VexaroData") : joinPath(base, "Vexaro");
    makeDirs(dir, 0700);
    return dir;
}

std::string joinPath(const std::string& base, const std::string& name)
{
    if (!name.empty() && name[0] == '/')
        return name;
    if (base.empty() || base.back() == '/')
        return base + name;
    return base + "/" + name;
}

const char* fileNameRefusal(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return "ERROR: the file name contains a slash; not run.";
    if (name.find('\0') != std::string::npos)
        return "ERROR: the file name contains a NUL byte; not run.";
    if (name == "." || name == "..")
        return "ERROR: the file name is \".\" or \"..\"; not run.";
    return nullptr;
}

// Far above a real user-dirs.dirs; a larger file is not one.
constexpr size_t kMaxUserDirsBytes = 1 << 20;

// Reads XDG_VIDEOS_DIR="..." from a user-dirs.dirs file; "$HOME" at its start is expanded.
static std::string videosDirFromUserDirs(const std::string& file, const std::string& home)
{
    std::string text;
    if (!readRegularFile(file, kMaxUserDirsBytes, text))
        return "";
    std::istringstream in(text);
    std::string line, found;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string key = "XDG_VIDEOS_DIR=";
        if (!line.starts_with(key))
            continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        if (v.starts_with("$HOME"))
            v = home + v.substr(5);
        if (!v.empty() && v[0] == '/')
            found = v;
    }
    return found;
}

std::string userVideosDir()
{
    const std::string home = getEnv("HOME");
    if (home.empty())
        return "";
    std::string config = getEnv("XDG_CONFIG_HOME");
    if (config.empty())
        config = joinPath(home, ".config");
    const std::string fromFile = videosDirFromUserDirs(joinPath(config, "user-dirs.dirs"), home);
    return fromFile.empty() ? joinPath(home, "Videos") : fromFile;
}

std::string parentDir(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string programDir()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    return parentDir(std::string(buf, static_cast<size_t>(n)));
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf))
        return path;
    return path.empty() ? std::string(buf) : joinPath(buf, path);
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

long long fileSize(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool folderHasEntries(const std::string& path)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    DIR* d = opendir(path.c_str());
    if (!d)
        return true;
    bool found = false;
    errno = 0;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    const bool readFailed = !found && errno != 0;
    closedir(d);
    return found || readFailed;
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExecutableFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string findOnPath(const std::string& name)
{
    return findOnPath(name, getEnv("PATH"));
}

std::string findOnPath(const std::string& name, const std::string& path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        // An empty entry means the working folder, as the shell reads it.
        const std::string dir = end > start ? path.substr(start, end - start) : ".";
        const std::string candidate = joinPath(dir, name);
        if (isExecutableFile(candidate))
            return candidate;
        start = end + 1;
    }
    return "";
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string fileStamp(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

bool makeDirs(const std::string& path, unsigned mode)
{
    std::string error;
    return makeDirs(path, mode, error);
}

bool makeDirs(const std::string& path, unsigned mode, std::string& error)
{
    if (path.empty()) {
        error = "no folder given";
        return false;
    }
    // An existing folder on the way is no failure; only the first real refusal counts.
    std::string stoppedAt = path;
    int refusal = ENOTDIR;
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string part = pos == std::string::npos ? path : path.substr(0, pos);
        if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            refusal = errno;
            stoppedAt = part;
            break;
        }
        if (pos == std::string::npos)
            break;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    error = std::generic_category().message(refusal) + " (" + stoppedAt + ")";
    return false;
}

bool setFileMode(const std::string& path, unsigned mode)
{
    return chmod(path.c_str(), mode) == 0;
}

bool renameFile(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

bool renameFile(const std::string& from, const std::string& to, std::string& error)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = std::generic_category().message(errno);
    return false;
}

// Reads the regular file at `path` into `data` until its end or until more than `maxBytes` came;
// `whole` tells which. A file the status says is larger is not read at all unless `start` asks for
// its first bytes only.
static bool readUpTo(const std::string& path, size_t maxBytes, bool start, std::string& data, bool& whole)
{
    data.clear();
    whole = false;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              (start || static_cast<unsigned long long>(st.st_size) <= maxBytes);
    char buf[4096];
    while (ok && data.size() <= maxBytes) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            whole = ok;
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (start && data.size() > maxBytes)
        data.resize(maxBytes);
    return ok;
}

bool readRegularFile(const std::string& path, size_t maxBytes, std::string& data)
{
    bool whole = false;
    const bool ok = readUpTo(path, maxBytes, false, data, whole) && whole && data.size() <= maxBytes;
    if (!ok)
        data.clear();
    return ok;
}

bool readFileStart(const std::string& path, size_t count, std::string& data)
{
    bool whole = false;
    return readUpTo(path, count, true, data, whole);
}

bool removeFile(const std::string& path)
{
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::FILE* createFileNew(const std::string& path, unsigned mode)
{
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f)
        close(fd);
    return f;
}

std::vector<std::string> listFolder(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    return names;
}

bool writeFileAtomic(const std::string& path, const std::string& data, unsigned mode, const std::string& temporaryPath)
{
    std::string error;
    return writeFileAtomic(path, data, mode, error, temporaryPath);
}

bool writeFileAtomic(const std::string& path, const std::string& data, unsigned mode, std::string& error,
                     const std::string& temporaryPath)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string tmp =
        !temporaryPath.empty() ? temporaryPath : path + ".tmp" + std::to_string(rng() % 1000000000ULL);
    int failure = 0; // the errno of the first step that failed
    const auto step = [&](bool ok) {
        if (!ok && failure == 0)
            failure = errno != 0 ? errno : EIO;
    };
    errno = 0;
    FILE* f = createFileNew(tmp, mode);
    step(f != nullptr);
    if (f) {
        step(std::fwrite(data.data(), 1, data.size(), f) == data.size());
        step(std::fflush(f) == 0);
        step(fsync(fileno(f)) == 0);
        step(std::fclose(f) == 0);
        if (failure == 0)
            step(rename(tmp.c_str(), path.c_str()) == 0);
    }
    if (failure == 0)
        return true;
    if (f)
        unlink(tmp.c_str());
    error = "cannot write " + path + ": " + std::generic_category().message(failure);
    return false;
}

namespace {

struct FolderWalk {
    bool recursive;
    const std::function<bool(const char*, int)>& wanted;
    const std::function<void(WalkedFile&&)>& onFile;

    // Hands over one regular file from its status; anything else is passed over.
    void takeFile(int dirFd, const char* name, const std::string& path, int depth)
    {
        struct stat st;
        if (fstatat(dirFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            return;
        WalkedFile f;
        f.path = path;
        f.name = name;
        f.depth = depth;
        f.size = static_cast<unsigned long long>(st.st_size);
        f.modTimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        onFile(std::move(f));
    }

    // False when the folder or one below it could not be opened or read.
    bool walk(int fd, const std::string& dir, int depth)
    {
        DIR* d = fdopendir(fd);
        if (!d) {
            close(fd);
            return false;
        }
        bool ok = true;
        for (;;) {
            errno = 0;
            const dirent* e = readdir(d);
            if (!e) {
                ok = errno == 0;
                break;
            }
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || !isValidUtf8(name))
                continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : 0;
            }
            if (type == DT_DIR) {
                if (!recursive)
                    continue;
                const int sub = openat(dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0 || !walk(sub, joinPath(dir, name), depth + 1)) {
                    ok = false;
                    break;
                }
            } else if ((type == DT_REG || type == DT_LNK) && wanted(name, depth)) {
                takeFile(dirfd(d), name, joinPath(dir, name), depth);
            }
        }
        closedir(d);
        return ok;
    }
};

} // namespace

void walkFiles(const std::string& dir, bool recursive, const std::function<bool(const char* name, int depth)>& wanted,
               const std::function<void(WalkedFile&& file)>& onFile)
{
    if (dir.empty())
        return;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    FolderWalk{recursive, wanted, onFile}.walk(fd, dir, 0);
}

std::vector<std::string> listSubfolders(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    for (;;) {
        errno = 0;
        const dirent* e = readdir(d);
        if (!e)
            break;
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || !isValidUtf8(name))
            continue;
        struct stat st;
        const bool folder = e->d_type == DT_DIR || ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) &&
                                                    fstatat(dirfd(d), name, &st, 0) == 0 && S_ISDIR(st.st_mode));
        if (folder)
            names.push_back(name);
    }
    closedir(d);
    return names;
}

std::string findBrowser()
{
    // Chrome, Edge, Brave, then Chromium: names on PATH, or the vendors' fixed install folders.
    static const char* const kCandidates[] = {
        "google-chrome-stable",
        "google-chrome",
        "/opt/google/chrome/chrome",
        "microsoft-edge-stable",
        "microsoft-edge",
        "/opt/microsoft/msedge/msedge",
        "brave-browser",
        "brave-browser-stable",
        "/opt/brave.com/brave/brave",
        "chromium",
        "chromium-browser",
    };
    for (const char* c : kCandidates) {
        const std::string found = c[0] == '/' ? (isExecutableFile(c) ? c : "") : findOnPath(c);
        if (!found.empty())
            return found;
    }
    return "";
}

} // namespace platform
