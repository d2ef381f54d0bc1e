#include "platform/Paths.h"
#include "platform/Programs.h"

// The other Windows headers need what this one declares first.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <shlobj.h>

#include "platform/Text.h"
#include "platform/win/WinText.h"

namespace platform {

using win::narrow;
using win::widen;

namespace {

// Longer values are treated as unset: they do not fit a buffer of 520 UTF-16 units.
constexpr DWORD kMaxEnvLength = 519;

std::string envVar(const char* name)
{
    wchar_t buf[kMaxEnvLength + 1];
    const DWORD n = GetEnvironmentVariableW(widen(name).c_str(), buf, kMaxEnvLength + 1);
    return n == 0 || n > kMaxEnvLength ? std::string() : narrow(buf, n);
}

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool hasDrive(const std::string& p)
{
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// "C:\x" or "\\server\share": nothing of the working folder or drive is needed to find it.
bool isFullPath(const std::string& p)
{
    return (hasDrive(p) && p.size() >= 3 && isSeparator(p[2])) ||
           (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1]));
}

// Where the first folder below the root begins: after "C:\", "\\server\share\" or "\".
size_t rootLength(const std::string& p)
{
    if (hasDrive(p))
        return p.size() >= 3 && isSeparator(p[2]) ? 3 : 2;
    if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
        size_t at = p.find_first_of("\\/", 2);                              // after the server
        at = at == std::string::npos ? at : p.find_first_of("\\/", at + 1); // after the share
        return at == std::string::npos ? p.size() : at + 1;
    }
    return !p.empty() && isSeparator(p[0]) ? 1 : 0;
}

std::string systemText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w = n > 0 ? std::wstring(text, n) : std::wstring();
    if (text)
        LocalFree(text);
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.'))
        w.pop_back();
    const std::string out = narrow(w);
    return out.empty() ? "Windows error " + std::to_string(code) : out;
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle()
    {
        if (ok())
            CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// What is at `path`, through links; false when nothing can be looked at there.
bool statFollowing(const std::string& path, BY_HANDLE_FILE_INFORMATION& info, bool& isDisk)
{
    if (path.empty())
        return false;
    // Backup semantics: folders open too. No access right beyond the attributes is asked for.
    const Handle h(CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok() || !GetFileInformationByHandle(h.get(), &info))
        return false;
    isDisk = GetFileType(h.get()) == FILE_TYPE_DISK;
    return true;
}

bool statRegular(const std::string& path, BY_HANDLE_FILE_INFORMATION& info)
{
    bool disk = false;
    return statFollowing(path, info, disk) && disk && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

unsigned long long sizeOf(DWORD high, DWORD low)
{
    return (static_cast<unsigned long long>(high) << 32) | low;
}

// FILETIME counts 100 ns since 1601.
long long unixNanoseconds(const FILETIME& t)
{
    constexpr long long k1601To1970 = 116444736000000000LL;
    return (static_cast<long long>(sizeOf(t.dwHighDateTime, t.dwLowDateTime)) - k1601To1970) * 100;
}

std::wstring searchPattern(const std::string& dir)
{
    return widen(dir.empty() || isSeparator(dir.back()) ? dir + "*" : dir + "\\*");
}

bool isDotEntry(const wchar_t* name)
{
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Each entry of a folder but "." and "..", in the folder's order; false when the folder cannot be
// opened or reading stops part way, or when `onEntry` asks to stop.
bool forEachEntry(const std::string& dir, const std::function<bool(const WIN32_FIND_DATAW&)>& onEntry)
{
    if (dir.empty())
        return false;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(searchPattern(dir).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND; // a root with no entry at all
    bool ok = true;
    do {
        if (!isDotEntry(data.cFileName) && !onEntry(data)) {
            ok = false;
            break;
        }
    } while (FindNextFileW(h, &data));
    if (ok)
        ok = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(h);
    return ok;
}

bool isFolderEntry(const WIN32_FIND_DATAW& e)
{
    return e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
}

bool isLinkEntry(const WIN32_FIND_DATAW& e)
{
    return e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
}

bool hasProgramExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("\\/", dot) != std::string::npos)
        return false;
    std::string ext = path.substr(dot);
    for (char& c : ext)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return ext == ".exe" || ext == ".com" || ext == ".bat" || ext == ".cmd";
}

// Removes whatever has the name, a link to a folder included (the link, never its target).
void removeEntry(const std::wstring& path)
{
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
            RemoveDirectoryW(path.c_str());
        return;
    }
    DeleteFileW(path.c_str());
}

bool moveReplacing(const std::string& from, const std::string& to)
{
    const std::wstring wfrom = widen(from), wto = widen(to);
    return !wfrom.empty() && !wto.empty() &&
           MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

} // namespace

std::string getEnv(const char* name)
{
    const std::wstring wname = widen(name);
    std::wstring buf(256, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return "";
        if (n < buf.size())
            return narrow(buf.data(), n);
        buf.resize(n);
    }
}

std::string dataDir()
{
    const std::string base = envVar("LOCALAPPDATA");
    const std::string dir = base.empty() ? std::string("VexaroData") : joinPath(base, "Vexaro");
    makeDirs(dir, 0700);
    return dir;
}

std::string joinPath(const std::string& base, const std::string& name)
{
    if (!name.empty() && (isSeparator(name[0]) || hasDrive(name)))
        return name;
    if (base.empty() || isSeparator(base.back()))
        return base + name;
    return base + "\\" + name;
}

namespace {

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices in every folder, whatever follows them after
// a dot and in any letter case; blanks before that dot are dropped by the system too.
bool isReservedDeviceName(const std::string& name)
{
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    stem = asciiLower(stem);
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

} // namespace

const char* fileNameRefusal(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return "ERROR: the file name contains a slash; not run.";
    if (name.find('\\') != std::string::npos)
        return "ERROR: the file name contains a backslash; not run.";
    if (name.find('\0') != std::string::npos)
        return "ERROR: the file name contains a NUL byte; not run.";
    if (name.find(':') != std::string::npos)
        return "ERROR: the file name contains a colon; not run.";
    if (name == "." || name == "..")
        return "ERROR: the file name is \".\" or \"..\"; not run.";
    if (isReservedDeviceName(name))
        return "ERROR: the file name is one Windows keeps for a device; not run.";
    // The system drops a trailing dot or blank, so the file would get another name.
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return "ERROR: the file name ends with a dot or a blank; not run.";
    return nullptr;
}

std::string userVideosDir()
{
    wchar_t buf[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK)
        return "";
    return narrow(buf);
}

std::string parentDir(const std::string& path)
{
    const size_t sep = path.find_last_of("\\/");
    if (sep == std::string::npos)
        return "";
    const size_t root = rootLength(path);
    return sep < root ? path.substr(0, root) : path.substr(0, sep);
}

std::string programDir()
{
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return "";
        if (n < buf.size())
            return parentDir(narrow(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

std::string absolutePath(const std::string& path)
{
    if (isFullPath(path))
        return path;
    // Also settles "\x" and "C:x", which name the working drive or that drive's working folder.
    const std::wstring wpath = widen(path.empty() ? "." : path);
    const DWORD n = GetFullPathNameW(wpath.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return path;
    std::wstring buf(n, L'\0');
    const DWORD got = GetFullPathNameW(wpath.c_str(), n, buf.data(), nullptr);
    return got == 0 || got >= n ? path : narrow(buf.data(), got);
}

bool isRegularFile(const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION info;
    return statRegular(path, info);
}

long long fileSize(const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION info;
    bool disk = false;
    if (!statFollowing(path, info, disk))
        return -1;
    return static_cast<long long>(sizeOf(info.nFileSizeHigh, info.nFileSizeLow));
}

bool folderHasEntries(const std::string& path)
{
    if (!isFolder(path))
        return false;
    bool found = false;
    const bool read = forEachEntry(path, [&](const WIN32_FIND_DATAW&) {
        found = true;
        return false;
    });
    return found || !read;
}

bool isFolder(const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION info;
    bool disk = false;
    return statFollowing(path, info, disk) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isExecutableFile(const std::string& path)
{
    return hasProgramExtension(path) && isRegularFile(path);
}

std::string findOnPath(const std::string& name)
{
    // The system's own order: the program's folder, the system folders, the working folder, PATH.
    wchar_t buf[MAX_PATH];
    const DWORD n = SearchPathW(nullptr, widen(name).c_str(), L".exe", MAX_PATH, buf, nullptr);
    if (n == 0 || n >= MAX_PATH)
        return "";
    const std::string found = narrow(buf, n);
    return isExecutableFile(found) ? found : "";
}

std::string findOnPath(const std::string& name, const std::string& pathText)
{
    std::vector<std::string> names;
    if (hasProgramExtension(name))
        names.push_back(name);
    else
        for (const char* ext : {".com", ".exe", ".bat", ".cmd"})
            names.push_back(name + ext);
    size_t start = 0;
    while (start <= pathText.size()) {
        size_t end = pathText.find(';', start);
        if (end == std::string::npos)
            end = pathText.size();
        std::string dir = pathText.substr(start, end - start);
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
            dir = dir.substr(1, dir.size() - 2);
        // Unlike a POSIX shell, Windows reads an empty entry as nothing.
        if (!dir.empty())
            for (const std::string& candidate : names)
                if (isExecutableFile(joinPath(dir, candidate)))
                    return joinPath(dir, candidate);
        start = end + 1;
    }
    return "";
}

bool sameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION ia, ib;
    bool disk = false;
    return statFollowing(a, ia, disk) && statFollowing(b, ib, disk) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string fileStamp(const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION info;
    bool disk = false;
    if (!statFollowing(path, info, disk))
        return "";
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string(sizeOf(info.nFileIndexHigh, info.nFileIndexLow)) + ":" +
           std::to_string(sizeOf(info.nFileSizeHigh, info.nFileSizeLow)) + ":" +
           std::to_string(unixNanoseconds(info.ftLastWriteTime));
}

bool makeDirs(const std::string& path, unsigned mode)
{
    std::string error;
    return makeDirs(path, mode, error);
}

bool makeDirs(const std::string& path, unsigned, std::string& error)
{
    if (path.empty()) {
        error = "no folder given";
        return false;
    }
    // An existing folder on the way is no failure; only the first real refusal counts.
    std::string stoppedAt = path;
    DWORD refusal = ERROR_DIRECTORY;
    for (size_t pos = path.find_first_of("\\/", rootLength(path));; pos = path.find_first_of("\\/", pos + 1)) {
        const std::string part = pos == std::string::npos ? path : path.substr(0, pos);
        const std::wstring wpart = widen(part);
        if (wpart.empty() && !part.empty()) {
            refusal = ERROR_INVALID_NAME;
            stoppedAt = part;
            break;
        }
        if (!part.empty() && !isSeparator(part.back()) && part.size() > rootLength(path) &&
            !CreateDirectoryW(wpart.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            refusal = GetLastError();
            stoppedAt = part;
            break;
        }
        if (pos == std::string::npos)
            break;
    }
    if (isFolder(path))
        return true;
    error = systemText(refusal) + " (" + stoppedAt + ")";
    return false;
}

// Windows has no permission bits of this kind; the file only has to be there.
bool setFileMode(const std::string& path, unsigned)
{
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool renameFile(const std::string& from, const std::string& to)
{
    return moveReplacing(from, to);
}

bool renameFile(const std::string& from, const std::string& to, std::string& error)
{
    if (moveReplacing(from, to))
        return true;
    error = systemText(GetLastError());
    return false;
}

// Up to `limit` bytes of a file on a disk (never a pipe or a device) into `data`; with `whole`, a
// file larger than `limit` is refused instead of cut.
static bool readDiskFile(const std::string& path, size_t limit, bool whole, std::string& data)
{
    data.clear();
    const Handle h(CreateFileW(widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = h.ok() && GetFileType(h.get()) == FILE_TYPE_DISK && GetFileInformationByHandle(h.get(), &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
              (!whole || sizeOf(info.nFileSizeHigh, info.nFileSizeLow) <= limit);
    char buf[1 << 16];
    // One byte past the limit shows a whole file that grew meanwhile.
    const size_t wanted = whole ? limit + 1 : limit;
    while (ok && data.size() < wanted) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(sizeof buf, wanted - data.size()));
        if (!ReadFile(h.get(), buf, ask, &n, nullptr)) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        data.append(buf, n);
    }
    ok = ok && (!whole || data.size() <= limit);
    if (!ok)
        data.clear();
    return ok;
}

bool readRegularFile(const std::string& path, size_t maxBytes, std::string& data)
{
    return readDiskFile(path, maxBytes, true, data);
}

bool readFileStart(const std::string& path, size_t count, std::string& data)
{
    return readDiskFile(path, count, false, data);
}

bool removeFile(const std::string& path)
{
    const std::wstring w = widen(path);
    if (w.empty())
        return false;
    if (DeleteFileW(w.c_str()))
        return true;
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

std::FILE* createFileNew(const std::string& path, unsigned)
{
    const std::wstring w = widen(path);
    if (w.empty())
        return nullptr;
    removeEntry(w);
    // CREATE_NEW fails on anything at the name, a link included: nothing is ever written through one.
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f)
        _close(fd);
    return f;
}

std::vector<std::string> listFolder(const std::string& dir)
{
    std::vector<std::string> names;
    forEachEntry(dir, [&](const WIN32_FIND_DATAW& e) {
        const std::string name = narrow(e.cFileName);
        if (!name.empty())
            names.push_back(name);
        return true;
    });
    return names;
}

bool writeFileAtomic(const std::string& path, const std::string& data, unsigned mode, std::string& error,
                     const std::string& temporaryPath)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string tmp =
        !temporaryPath.empty() ? temporaryPath : path + ".tmp" + std::to_string(rng() % 1000000000ULL);
    const auto fail = [&](DWORD code) {
        error = "cannot write " + path + ": " + systemText(code);
        return false;
    };
    std::FILE* f = createFileNew(tmp, mode);
    if (!f)
        return fail(GetLastError());
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fflush(f) == 0 && ok;
    ok = FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)))) && ok;
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    ok = std::fclose(f) == 0 && ok;
    if (ok && !moveReplacing(tmp, path)) {
        code = GetLastError();
        ok = false;
    }
    if (!ok) {
        DeleteFileW(widen(tmp).c_str());
        return fail(code == ERROR_SUCCESS ? ERROR_WRITE_FAULT : code);
    }
    return true;
}

bool writeFileAtomic(const std::string& path, const std::string& data, unsigned mode, const std::string& temporaryPath)
{
    std::string error;
    return writeFileAtomic(path, data, mode, error, temporaryPath);
}

namespace {

struct FolderWalk {
    bool recursive;
    const std::function<bool(const char*, int)>& wanted;
    const std::function<void(WalkedFile&&)>& onFile;

    // A link is looked at through to its target; a plain file's listing already says everything.
    void takeFile(const WIN32_FIND_DATAW& e, std::string name, std::string path, int depth)
    {
        WalkedFile f;
        if (isLinkEntry(e)) {
            BY_HANDLE_FILE_INFORMATION info;
            if (!statRegular(path, info))
                return;
            f.size = sizeOf(info.nFileSizeHigh, info.nFileSizeLow);
            f.modTimeNs = unixNanoseconds(info.ftLastWriteTime);
        } else {
            f.size = sizeOf(e.nFileSizeHigh, e.nFileSizeLow);
            f.modTimeNs = unixNanoseconds(e.ftLastWriteTime);
        }
        f.path = std::move(path);
        f.name = std::move(name);
        f.depth = depth;
        onFile(std::move(f));
    }

    // False when the folder or one below it could not be opened or read.
    bool walk(const std::string& dir, int depth)
    {
        return forEachEntry(dir, [&](const WIN32_FIND_DATAW& e) {
            std::string name = narrow(e.cFileName);
            if (name.empty())
                return true;
            if (isFolderEntry(e)) {
                // Never through a link or junction to a folder.
                return !recursive || isLinkEntry(e) || walk(joinPath(dir, name), depth + 1);
            }
            if (wanted(name.c_str(), depth))
                takeFile(e, name, joinPath(dir, name), depth);
            return true;
        });
    }
};

} // namespace

void walkFiles(const std::string& dir, bool recursive, const std::function<bool(const char* name, int depth)>& wanted,
               const std::function<void(WalkedFile&& file)>& onFile)
{
    if (dir.empty() || !isFolder(dir))
        return;
    FolderWalk{recursive, wanted, onFile}.walk(dir, 0);
}

std::vector<std::string> listSubfolders(const std::string& dir)
{
    std::vector<std::string> names;
    forEachEntry(dir, [&](const WIN32_FIND_DATAW& e) {
        const std::string name = narrow(e.cFileName);
        if (!name.empty() && isFolderEntry(e) && (!isLinkEntry(e) || isFolder(joinPath(dir, name))))
            names.push_back(name);
        return true;
    });
    return names;
}

std::string findBrowser()
{
    // Where the installers put them, per machine and per user. An unset variable leaves the
    // bare suffix, a path from the current drive's root, which is tried like the others.
    static const struct {
        const char* variable;
        const char* suffix;
    } kCandidates[] = {
        {"ProgramFiles", "\\Google\\Chrome\\Application\\chrome.exe"},
        {"ProgramFiles(x86)", "\\Google\\Chrome\\Application\\chrome.exe"},
        {"LocalAppData", "\\Google\\Chrome\\Application\\chrome.exe"},
        {"ProgramFiles(x86)", "\\Microsoft\\Edge\\Application\\msedge.exe"},
        {"ProgramFiles", "\\Microsoft\\Edge\\Application\\msedge.exe"},
        {"ProgramFiles", "\\BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
        {"LocalAppData", "\\BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
    };
    for (const auto& c : kCandidates) {
        const std::string path = envVar(c.variable) + c.suffix;
        if (GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES)
            return path;
    }
    return "";
}

} // namespace platform
