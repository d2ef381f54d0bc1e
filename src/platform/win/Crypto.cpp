#include "platform/Crypto.h"

// The other Windows headers need what this one declares first.
#include <windows.h>

#include <bcrypt.h>
#include <climits>

#include "platform/Text.h"
#include "platform/win/WinText.h"

namespace platform {

namespace {

// One digest under way: the algorithm's provider and the hash object, closed together.
class Digest {
public:
    explicit Digest(const wchar_t* algorithm)
    {
        if (BCryptOpenAlgorithmProvider(&alg_, algorithm, nullptr, 0) < 0) {
            alg_ = nullptr;
            ok_ = false;
            return;
        }
        DWORD length = 0, got = 0;
        if (BCryptGetProperty(alg_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &got, 0) <
                0 ||
            BCryptCreateHash(alg_, &hash_, nullptr, 0, nullptr, 0, 0) < 0) {
            hash_ = nullptr;
            ok_ = false;
            return;
        }
        length_ = length;
    }
    ~Digest()
    {
        if (hash_)
            BCryptDestroyHash(hash_);
        if (alg_)
            BCryptCloseAlgorithmProvider(alg_, 0);
    }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    bool add(const char* data, size_t n)
    {
        // BCryptHashData takes at most ULONG_MAX bytes at once.
        while (ok_ && n > 0) {
            const ULONG part = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
            ok_ = BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), part, 0) >= 0;
            data += part;
            n -= part;
        }
        return ok_;
    }

    // The raw digest; "" when any step failed.
    std::string finish()
    {
        std::string out(length_, '\0');
        if (!ok_ || BCryptFinishHash(hash_, reinterpret_cast<PUCHAR>(out.data()), length_, 0) < 0)
            return "";
        return out;
    }

    bool ok() const { return ok_; }

private:
    BCRYPT_ALG_HANDLE alg_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    ULONG length_ = 0;
    bool ok_ = true;
};

} // namespace

std::string sha1(const std::string& data)
{
    Digest d(BCRYPT_SHA1_ALGORITHM);
    d.add(data.data(), data.size());
    return d.finish();
}

std::string sha256FileHex(const std::string& path)
{
    const std::wstring wpath = win::widen(path);
    if (wpath.empty())
        return "";
    HANDLE f = CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return "";
    Digest d(BCRYPT_SHA256_ALGORITHM);
    static thread_local char buf[1 << 16];
    bool ok = d.ok();
    for (DWORD n = 0; ok;) {
        ok = ReadFile(f, buf, sizeof buf, &n, nullptr);
        if (!ok || n == 0)
            break;
        ok = d.add(buf, n);
    }
    CloseHandle(f);
    return ok ? toHex(d.finish()) : "";
}

std::string base64Encode(const std::string& data)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(4 * ((data.size() + 2) / 3));
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(v >> shift) & 63];
    }
    const size_t rest = data.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string randomBytes(size_t n)
{
    if (n > ULONG_MAX)
        return "";
    std::string out(n, '\0');
    if (n > 0 && BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        return "";
    return out;
}

} // namespace platform
