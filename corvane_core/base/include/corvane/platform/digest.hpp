#pragma once
// Cryptographic digests.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::platform {

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// HMAC-SHA256 of `message` under `key` (any length, the empty key included).
std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);

}  // namespace corvane::platform
