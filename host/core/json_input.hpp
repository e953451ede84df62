#pragma once
// Limits for every JSON text the host takes from outside (the page, the backend, files on disk).
// The JSON library copies and prints values recursively, so depth must be bounded before a value
// is built; size is bounded so that one reply or file cannot take the memory.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnhold {

inline constexpr std::size_t kMaxJsonDepth = 64;
inline constexpr std::size_t kMaxBridgeMessageBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxJsonReplyBytes = 16 * 1024 * 1024;  // verify, manifest, dev login
inline constexpr std::size_t kMaxJsonFileBytes = 16 * 1024 * 1024;   // version files

// Nothing when the text is within both limits, else why not. Only brackets outside strings count.
std::expected<void, std::string> check_json_limits(std::string_view text, std::size_t max_bytes,
                                                   std::size_t max_depth = kMaxJsonDepth);

// Parses after check_json_limits; the error is the limit's text or the parser's description.
std::expected<nlohmann::ordered_json, std::string> parse_json_limited(std::string_view text, std::size_t max_bytes);
std::expected<nlohmann::json, std::string> parse_json_limited_unordered(std::string_view text, std::size_t max_bytes);

// "16 MB" for 16 * 1024 * 1024.
std::string size_limit_text(std::size_t bytes);

}  // namespace tarnhold
