// Files, digests and the tests' temporary folders for the Windows test executables, while the
// platform library has no Windows files and digests of its own: only what the web client's tests
// need, through the wide calls. It goes once the library has them.
// windows.h first: bcrypt.h needs its types.
#include <windows.h>

#include <bcrypt.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "TestUtil.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/win/WinText.h"

namespace fs = std::filesystem;

namespace platform {

// The old file is deleted first and CREATE_NEW then insists that nothing stands at the path, so a
// file that could not be deleted gives null instead of being reused. The mode is ignored here.
std::FILE* createFileNew(const std::string& path, unsigned)
{
    const std::wstring w = win::widen(path);
    DeleteFileW(w.c_str());
    const HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    CloseHandle(h);
    // The handle only proved the creation; the C runtime opens the now empty file again to get a
    // FILE*, and "r+b" reads and writes without creating one.
    return _wfopen(w.c_str(), L"r+b");
}

// The size is checked before anything is read, so a refused file leaves `data` as it was. A file
// of exactly `maxBytes` is accepted.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& data)
{
    std::error_code ec;
    const fs::path p(win::widen(path));
    if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) > maxBytes || ec)
        return false;
    std::ifstream in(p, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(in), {});
    return in.good() || in.eof();
}

bool renameFile(const std::string& from, const std::string& to)
{
    // Replaces an existing target. Without MOVEFILE_COPY_ALLOWED a move to another volume fails.
    return MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFile(const std::string& path)
{
    // A file that is already gone counts as removed.
    return DeleteFileW(win::widen(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool makeDirs(const std::string& path, unsigned)
{
    std::error_code ec;
    fs::create_directories(fs::path(win::widen(path)), ec);
    // create_directories returns false for a folder that already exists, so the answer comes from
    // looking at the path afterwards.
    return fs::is_directory(fs::path(win::widen(path)), ec);
}

// Returns the 20 raw digest bytes, not hex, or "" when a step fails.
std::string sha1(const std::string& data)
{
    std::string digest(20, '\0');
    BCRYPT_ALG_HANDLE alg = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0)
        return "";
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The first failing call stops the chain; `hash` stays null if it was never created, which the
    // clean-up checks.
    const bool ok = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
                    BCryptHashData(hash, (PUCHAR)data.data(), (ULONG)data.size(), 0) == 0 &&
                    BCryptFinishHash(hash, (PUCHAR)digest.data(), (ULONG)digest.size(), 0) == 0;
    if (hash)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
    return ok ? digest : "";
}

std::string base64Encode(const std::string& data)
{
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t n = std::min<size_t>(3, data.size() - i);
        uint32_t v = 0;
        for (size_t j = 0; j < 3; ++j)
            v = (v << 8) | (j < n ? (unsigned char)data[i + j] : 0);
        // n input bytes give n + 1 characters, the rest is padding: "M" alone makes v 0x4D0000, so
        // indices 19 and 16, written "TQ==".
        for (size_t j = 0; j < 4; ++j)
            out += j <= n ? k[(v >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

std::string randomBytes(size_t n)
{
    std::string out(n, '\0');
    // A null algorithm handle is allowed only together with the system-preferred flag.
    return BCryptGenRandom(nullptr, (PUCHAR)out.data(), (ULONG)n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ? out : "";
}

} // namespace platform

TempDir::TempDir()
{
    std::random_device rd;
    const fs::path p = fs::temp_directory_path() / ("vexaro-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // create_directory is false for a name already taken, so `path_` is set only for a folder made
    // here, the one the destructor removes.
    if (fs::create_directory(p, ec))
        path_ = p.generic_string();
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!path_.empty())
        fs::remove_all(path_, ec);
}

bool writeFile(const std::string& path, const std::string& data, unsigned)
{
    std::ofstream out(fs::path(platform::win::widen(path)), std::ios::binary | std::ios::trunc);
    out << data;
    // Closing flushes, so a failed last write still shows in good().
    out.close();
    return out.good();
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link exists too.
    return fs::exists(fs::symlink_status(fs::path(platform::win::widen(path)), ec));
}
