#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnhold::devserver {

// Lower-case hex of `bytes` bytes from the system CSPRNG; throws if it fails.
std::string random_hex(std::size_t bytes);

// Random RFC 4122 version-4 UUID in its usual hyphenated form.
std::string random_uuid();

std::string sha256_hex(std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// Compares in time that depends only on the lengths, never on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"
std::string hash_password(std::string_view password, int iterations);
bool verify_password(std::string_view password, std::string_view stored);

inline constexpr int kDefaultPbkdf2Iterations = 210000;

}  // namespace tarnhold::devserver
