// Digests, encodings and random bytes (libcrypto).
#pragma once
#include <string>

namespace platform {

// The raw 20-byte SHA-1 digest of `data`.
std::string sha1(const std::string& data);

// The SHA-256 digest of a file's bytes as 64 lower-case hex digits; "" when it cannot be read.
std::string sha256FileHex(const std::string& path);

std::string base64Encode(const std::string& data);

// `n` bytes from the system's cryptographic random source; "" on failure.
std::string randomBytes(size_t n);

} // namespace platform
