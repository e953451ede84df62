#pragma once
// The messages between the page's bridge and the host (JSON text both ways).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnhold::shell {

// Names shared with the bridge scripts in js/.
inline constexpr const char* kBridgeWorld = "tarnhold-bridge";
inline constexpr const char* kMessageHandler = "tarnhold";

inline constexpr std::string_view kPageListening = "listening";
inline constexpr std::string_view kPageLinesCleared = "linesCleared";

struct BridgeRequest {
    enum class Kind { invoke, window, page };
    Kind kind = Kind::invoke;
    std::string name;             // command name or window operation
    nlohmann::ordered_json args;  // always an object
};

// {"kind":"invoke"|"window"|"page","name":TEXT,"args":OBJECT?}; other keys are ignored. "page" carries what
// the page tells the host about itself (kPageListening, kPageLinesCleared).
std::expected<BridgeRequest, std::string> parse_request(std::string_view text);

// {"ok":true,"value":V} / {"ok":false,"error":TEXT}: the page resolves or rejects with exactly these.
std::string reply_ok(const nlohmann::ordered_json& value);
std::string reply_error(std::string_view text);

}  // namespace tarnhold::shell
