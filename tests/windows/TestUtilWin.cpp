// The helpers of TestUtil.h that need the operating system, for the Windows build's tests.
#include "TestUtil.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <windows.h>

#include "platform/Paths.h"
#include "platform/win/WinText.h"

namespace fs = std::filesystem;
using platform::win::narrow;
using platform::win::widen;

namespace {

fs::path pathOf(const std::string& utf8)
{
    return fs::path(widen(utf8));
}

// Asks twice: with no buffer the call returns the size including the terminator, with one the
// length without it. For "abc" n is 4 and got is 3, so the terminator stays out of the result. An
// unset variable gives nullopt.
std::optional<std::string> envValue(const std::string& name)
{
    const std::wstring wname = widen(name);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0)
        return std::nullopt;
    std::wstring buf(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    return narrow(buf.data(), got);
}

void setEnv(const std::string& name, const std::optional<std::string>& value)
{
    // A null value deletes the variable. The widened temporaries live until the call returns, so
    // their pointers stay valid.
    SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

} // namespace

TempDir::TempDir()
{
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    // A result above MAX_PATH is the size needed, not a length written.
    if (n == 0 || n > MAX_PATH)
        return;
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        // GetTempPathW ends its path with a backslash, so the name follows directly.
        const std::string candidate = narrow(base, n) + "vexaro-test-" + std::to_string(rd() % 1000000000u);
        // Fails for a name already taken, which leads to another draw; after 100 failures `path_`
        // stays empty and the destructor removes nothing.
        if (CreateDirectoryW(widen(candidate).c_str(), nullptr))
            path_ = candidate;
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!path_.empty())
        fs::remove_all(pathOf(path_), ec);
}

// The old value is read before the body overwrites it; nullopt as the new value unsets the
// variable.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(envValue(name))
{
    setEnv(name_, value);
}

ScopedEnv::~ScopedEnv()
{
    // A variable that was unset before is removed again, not left empty.
    setEnv(name_, old_);
}

// The data folder's base on Windows is LOCALAPPDATA; the others keep code that reads them away from
// the user's own files as on Linux.
PrivateUserDirs::PrivateUserDirs(const std::string& dir)
    : home_("HOME", dir + "\\home"), data_("LOCALAPPDATA", dir + "\\data"), config_("APPDATA", dir + "\\config"),
      runtime_("XDG_RUNTIME_DIR", dir + "\\run"), bus_("DBUS_SESSION_BUS_ADDRESS", std::nullopt)
{}

// The working folder belongs to the whole process, so relative paths in every thread change until
// the destructor puts the old one back.
ScopedCwd::ScopedCwd(const std::string& dir)
{
    std::error_code ec;
    old_ = narrow(fs::current_path(ec).wstring());
    fs::current_path(pathOf(dir), ec);
}

ScopedCwd::~ScopedCwd()
{
    std::error_code ec;
    fs::current_path(pathOf(old_), ec);
}

// Windows keeps only a read-only flag: a mode without the owner's write bit sets it.
bool writeFile(const std::string& path, const std::string& data, unsigned mode)
{
    std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
    out << data;
    out.close();
    std::error_code ec;
    // Set after the close, since a read-only file could not be opened for writing; the octal mode
    // bits have the same values in fs::perms.
    fs::permissions(pathOf(path), static_cast<fs::perms>(mode), ec);
    return out.good() && !ec;
}

bool writeFileDated(const std::string& path, long seconds, const std::string& data)
{
    std::error_code ec;
    fs::create_directories(pathOf(path).parent_path(), ec);
    if (!writeFile(path, data))
        return false;
    // The right to write attributes is enough to set times; the content is not touched again.
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // FILETIME counts 100 ns since 1601.
    const unsigned long long ticks = static_cast<unsigned long long>(seconds) * 10000000ULL + 116444736000000000ULL;
    // The cast keeps the low 32 bits and the shift gives the high ones: seconds 0 makes
    // 0x019DB1DED53E8000, split into 0xD53E8000 and 0x019DB1DE.
    const FILETIME when{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // The null leaves the creation time alone; last access and last write both become `when`.
    const bool ok = SetFileTime(h, nullptr, &when, &when);
    CloseHandle(h);
    return ok;
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(pathOf(path), ec));
}

unsigned fileMode(const std::string& path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(pathOf(path), ec);
    // 0 stands for a missing file or a failed query. Links are followed here, unlike in
    // fileExists.
    return ec || !fs::exists(st) ? 0 : static_cast<unsigned>(st.permissions()) & 07777;
}
