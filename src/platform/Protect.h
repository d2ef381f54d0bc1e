// Data protected for the current user: AES-256-GCM under a key of the program's own, held in the
// user's Secret Service, else in "secret.key" (mode 0600) in the data folder.
#pragma once
#include <string>

namespace platform {

// `plain` sealed into `blob` (header, version, nonce, ciphertext, tag). On false `error` says why
// and `blob` is untouched.
bool protectForUser(const std::string& plain, std::string& blob, std::string& error);

// The text sealed in `blob`; false for bytes without the header, a blob changed in any byte, or
// one sealed under another key. A key file that held no key is renamed to "secret.key.damaged"
// before a new key is made; `keyDamage`, when given, then says so ("" otherwise), since all that
// the old key sealed can no longer be opened.
bool unprotectForUser(const std::string& blob, std::string& plain, std::string* keyDamage = nullptr);

} // namespace platform
