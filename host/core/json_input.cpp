/*
 * Checks the size and nesting of a JSON text in one pass before the library builds a value from
 * it. Both public parsers go through parse_limited, which runs check_json_limits first and turns
 * parser exceptions into error text. They differ only in whether objects keep their key order.
 */
#include "core/json_input.hpp"

namespace tarnhold {

std::string size_limit_text(std::size_t bytes) {
    // The largest unit that divides evenly is used, so nothing is rounded: 1536 * 1024 gives "1536
    // KB" and 1536 gives "1536 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
    return std::to_string(bytes) + " bytes";
}

std::expected<void, std::string> check_json_limits(std::string_view text, std::size_t max_bytes,
                                                   std::size_t max_depth) {
    if (text.size() > max_bytes)
        return std::unexpected("JSON text of " + std::to_string(text.size()) + " bytes exceeds the " +
                               size_limit_text(max_bytes) + " limit");
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so the quote in \" does not end the string and brackets
            // after it stay uncounted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 64, the 65th bracket open at once is refused.
            if (++depth > max_depth)
                return std::unexpected("JSON nested deeper than " + std::to_string(max_depth) + " levels");
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket at depth 0 is passed over, which keeps the unsigned depth
            // from wrapping; the parser reports the syntax error.
            --depth;
        }
    }
    return {};
}

namespace {

template <class J>
std::expected<J, std::string> parse_limited(std::string_view text, std::size_t max_bytes) {
    if (auto ok = check_json_limits(text, max_bytes); !ok) return std::unexpected(ok.error());
    try {
        return J::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> parse_json_limited(std::string_view text, std::size_t max_bytes) {
    return parse_limited<nlohmann::ordered_json>(text, max_bytes);
}

std::expected<nlohmann::json, std::string> parse_json_limited_unordered(std::string_view text, std::size_t max_bytes) {
    return parse_limited<nlohmann::json>(text, max_bytes);
}

}  // namespace tarnhold
