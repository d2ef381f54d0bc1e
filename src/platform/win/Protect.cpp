#include "platform/Protect.h"

// The other Windows headers need what this one declares first.
#include <windows.h>

#include <dpapi.h>

namespace platform {

namespace {

// The same header as on other systems, so that a file without it is read as plain text; the version
// says the rest is a DPAPI blob, which only this user on this system can open.
constexpr char kMagic[] = "VXPROT";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr char kVersion = 2;
constexpr size_t kHeadSize = kMagicSize + 1;

// Ties the blobs to this program: another program of the same user that opens DPAPI blobs without
// this text cannot open ours.
constexpr char kEntropy[] = "Vexaro user data";

DATA_BLOB blobOf(const std::string& s, size_t from = 0)
{
    static char none = 0;
    DATA_BLOB b;
    b.cbData = static_cast<DWORD>(s.size() - from);
    b.pbData = reinterpret_cast<BYTE*>(s.size() > from ? const_cast<char*>(s.data() + from) : &none);
    return b;
}

// Takes over memory the system allocated for a result.
std::string takeBlob(DATA_BLOB& b)
{
    std::string out(reinterpret_cast<const char*>(b.pbData), b.cbData);
    LocalFree(b.pbData);
    return out;
}

} // namespace

bool protectForUser(const std::string& plain, std::string& blob, std::string& error)
{
    if (plain.size() > MAXDWORD) {
        error = "too much data to protect";
        return false;
    }
    DATA_BLOB in = blobOf(plain), out{};
    const std::string entropyText = kEntropy;
    DATA_BLOB entropy = blobOf(entropyText);
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        error = "encryption failed (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    blob = std::string(kMagic, kMagicSize) + kVersion + takeBlob(out);
    return true;
}

// The key is the system's own for the user, so there is no key file that could be damaged.
bool unprotectForUser(const std::string& blob, std::string& plain, std::string* keyDamage)
{
    if (keyDamage)
        keyDamage->clear();
    if (blob.size() <= kHeadSize || blob.size() > MAXDWORD || blob.compare(0, kMagicSize, kMagic) != 0 ||
        blob[kMagicSize] != kVersion)
        return false;
    DATA_BLOB in = blobOf(blob, kHeadSize), out{};
    const std::string entropyText = kEntropy;
    DATA_BLOB entropy = blobOf(entropyText);
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    plain = takeBlob(out);
    return true;
}

} // namespace platform
