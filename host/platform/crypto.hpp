#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnhold {

// Lower-case hexadecimal digests.
std::string sha256_hex(std::string_view data);
std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& file);
// Only for checking files against lists that name them by SHA-1 (Minecraft's version files).
std::expected<std::string, std::string> sha1_file_hex(const std::filesystem::path& file);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
// Compares two texts in time independent of where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tarnhold
