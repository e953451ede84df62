#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnhold {

// Invalid UTF-8 sequences become U+FFFD; never fails.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
std::string path_to_text(const std::filesystem::path& p);

// The operating system's description of an error number, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

// Trims ASCII and Unicode white space at both ends.
std::string trim(std::string_view s);

// Every occurrence of `from` replaced by `to`, left to right; an empty `from` changes nothing.
void replace_all(std::string& s, std::string_view from, std::string_view to);

// s without the '/' characters at its end ("https://b//" -> "https://b").
std::string without_trailing_slashes(std::string_view s);

// ASCII letters in lower case; other bytes unchanged (hex digests, URL schemes, path names).
std::string ascii_lower(std::string s);

}  // namespace tarnhold
