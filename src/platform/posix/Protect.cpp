/*
 * Encrypts a user's data with AES-256-GCM under one 32-byte key and turns such blobs back into
 * plain text. Both directions get the key from userKey, which asks the Secret Service first, then
 * a key file, and makes a new key when neither holds one. A blob is laid out as magic, version,
 * nonce, ciphertext and tag, and decryption finds the parts by these fixed sizes. Outputs are
 * assigned only after the last cipher step succeeds.
 */
#include "platform/Protect.h"

#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <openssl/evp.h>

#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace platform {

namespace {

constexpr char kMagic[] = "VXPROT";
// Leaves out the terminating NUL: 7 - 1 = 6 bytes.
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr char kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// 6 + 1 + 12 = 19 bytes stand before the ciphertext.
constexpr size_t kHeadSize = kMagicSize + 1 + kNonceSize;

// The key is looked up, and made when missing, under this lock, so two callers never make two.
std::mutex keyMutex;

// Built once, on first use. The zeroed remainder of the attribute array ends the list for
// libsecret.
const SecretSchema* keySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.vexaro.ProtectionKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}
constexpr const char* kPurpose = "user-data";

// Takes lowercase digits only: 'f' gives 102 - 97 + 10 = 15, while 'F' gives -1.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The key that `hex` spells; "" when it spells none.
std::string keyFromHex(const std::string& hex)
{
    if (hex.size() != 2 * kKeySize)
        return "";
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return "";
        // "7f" becomes 7 * 16 + 15 = 127.
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// Missing lets userKey store a new key in the keyring; Unavailable sends it to the file instead.
enum class Keyring { Found, Missing, Unavailable };

Keyring keyringLookup(std::string& key)
{
    GError* err = nullptr;
    gchar* hex = secret_password_lookup_sync(keySchema(), nullptr, &err, "purpose", kPurpose, nullptr);
    if (err) {
        g_error_free(err);
        return Keyring::Unavailable;
    }
    if (!hex)
        return Keyring::Missing;
    key = keyFromHex(hex);
    secret_password_free(hex);
    // A stored secret that is not 64 hex digits counts as missing, so a new key may replace it.
    return key.empty() ? Keyring::Missing : Keyring::Found;
}

// The key is stored as hex because libsecret passwords are NUL-terminated text and raw key bytes
// may contain a zero.
bool keyringStore(const std::string& key)
{
    GError* err = nullptr;
    const std::string hex = toHex(key);
    const gboolean ok = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "Vexaro data key",
                                                   hex.c_str(), nullptr, &err, "purpose", kPurpose, nullptr);
    if (err)
        g_error_free(err);
    return ok && !err;
}

std::string keyFilePath()
{
    return joinPath(dataDir(), "secret.key");
}

// A key file that holds no key is kept aside before a new key takes its place, so that what it
// held is not lost without a trace. What happened, for the caller to pass on.
std::string setAsideDamagedKey(const std::string& file)
{
    const std::string aside = file + ".damaged";
    std::string error;
    if (!renameFile(file, aside, error))
        return "the key file " + file + " is damaged and could not be kept aside: " + error;
    return "the key file " + file + " was damaged and is kept as " + aside;
}

// The key, made and stored on first use: the Secret Service's when it answers, else the file's.
// `damage` tells of a key file that held no key.
bool userKey(std::string& key, std::string& error, std::string& damage)
{
    std::lock_guard<std::mutex> lock(keyMutex);
    const Keyring ring = keyringLookup(key);
    if (ring == Keyring::Found)
        return true;
    std::string stored;
    const std::string file = keyFilePath();
    // Tried even when the keyring answered, so a key that once went to the file stays in use. A
    // file of another length counts as holding no key.
    if (readRegularFile(file, kKeySize, stored) && stored.size() == kKeySize) {
        key = stored;
        return true;
    }
    // Must come before the write below, which would replace the file.
    if (isRegularFile(file))
        damage = setAsideDamagedKey(file);
    key = randomBytes(kKeySize);
    if (key.empty()) {
        error = "no random bytes for a key";
        return false;
    }
    if (ring == Keyring::Missing && keyringStore(key))
        return true;
    if (writeFileAtomic(file, key, 0600))
        return true;
    error = "cannot store the key in " + file;
    return false;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

unsigned char* bytes(std::string& s)
{
    return reinterpret_cast<unsigned char*>(s.data());
}

const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

} // namespace

bool protectForUser(const std::string& plain, std::string& blob, std::string& error)
{
    std::string key, damage; // a damaged key only mattered for what it had sealed
    if (!userKey(key, error, damage))
        return false;
    // GCM must not repeat a nonce under the same key, so each call draws a new one and carries it
    // in the blob.
    const std::string nonce = randomBytes(kNonceSize);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out = std::string(kMagic, kMagicSize) + kVersion + nonce;
    // GCM ciphertext is as long as its plain text: 5 bytes give 19 + 5 + 16 = 40.
    out.resize(kHeadSize + plain.size() + kTagSize);
    int n = 0, fin = 0;
    if (nonce.size() != kNonceSize || !ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(out) + kHeadSize, &n, bytes(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kHeadSize + n, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(out) + kHeadSize + n + fin) != 1) {
        error = "encryption failed";
        return false;
    }
    blob = std::move(out);
    return true;
}

// Gives false for a foreign blob, a missing key or a failed tag check. Past the header check,
// `keyDamage` is overwritten even when there is nothing to tell, and a key may be created.
bool unprotectForUser(const std::string& blob, std::string& plain, std::string* keyDamage)
{
    // The length test comes first: it keeps the version index and the later subtraction in range.
    if (blob.size() < kHeadSize + kTagSize || blob.compare(0, kMagicSize, kMagic) != 0 || blob[kMagicSize] != kVersion)
        return false;
    std::string key, error, damage;
    const bool haveKey = userKey(key, error, damage);
    if (keyDamage)
        *keyDamage = damage;
    if (!haveKey)
        return false;
    // A 40-byte blob leaves 40 - 19 - 16 = 5.
    const size_t textSize = blob.size() - kHeadSize - kTagSize;
    std::string tag = blob.substr(blob.size() - kTagSize);
    std::string out(textSize, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, fin = 0;
    // The nonce starts at offset 7. The tag has to be set before the final call, which compares
    // it; until then the bytes in `out` are unverified.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(blob) + kMagicSize + 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(out), &n, bytes(blob) + kHeadSize, static_cast<int>(textSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(out) + n, &fin) != 1)
        return false;
    out.resize(static_cast<size_t>(n + fin));
    plain = std::move(out);
    return true;
}

} // namespace platform
