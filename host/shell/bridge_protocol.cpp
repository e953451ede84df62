/*
 * Turns the bridge's JSON text into a checked BridgeRequest and builds the JSON replies.
 * BridgeHost::on_message parses first, then routes by kind; bad input comes back as an error text
 * that reply_error wraps for the page. No state is kept between calls, so command threads build
 * replies here too.
 */
#include "shell/bridge_protocol.hpp"

#include "core/json_input.hpp"

namespace tarnhold::shell {

namespace {
// By default dump() throws on invalid UTF-8. Replacing bad bytes with U+FFFD matters most in a
// command thread's catch blocks, where another throw would end the process.
constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
}

std::expected<BridgeRequest, std::string> parse_request(std::string_view text) {
    // Bounded before parsing: a deep value would overflow the stack when copied or printed.
    if (auto ok = check_json_limits(text, kMaxBridgeMessageBytes); !ok)
        return std::unexpected("bridge message refused: " + ok.error());
    // With false, a syntax error gives a discarded value instead of an exception.
    auto j = nlohmann::ordered_json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::unexpected("malformed bridge message");
    auto kind = j.find("kind");
    auto name = j.find("name");
    if (kind == j.end() || !kind->is_string() || name == j.end() || !name->is_string())
        return std::unexpected("malformed bridge message");
    BridgeRequest r;
    if (*kind == "invoke")
        r.kind = BridgeRequest::Kind::invoke;
    else if (*kind == "window")
        r.kind = BridgeRequest::Kind::window;
    else if (*kind == "page")
        r.kind = BridgeRequest::Kind::page;
    else
        return std::unexpected("malformed bridge message");
    r.name = name->get<std::string>();
    auto args = j.find("args");
    // {"kind":"window","name":"close"} gets args {}, while "args":[] is refused.
    if (args == j.end() || args->is_null())
        r.args = nlohmann::ordered_json::object();
    else if (args->is_object())
        r.args = std::move(*args);
    else
        return std::unexpected("arguments of " + r.name + " must be a JSON object");
    return r;
}

std::string reply_ok(const nlohmann::ordered_json& value) {
    nlohmann::ordered_json j;
    j["ok"] = true;
    j["value"] = value;
    return j.dump(-1, ' ', false, kReplace);
}

std::string reply_error(std::string_view text) {
    nlohmann::ordered_json j;
    j["ok"] = false;
    j["error"] = std::string(text);
    return j.dump(-1, ' ', false, kReplace);
}

}  // namespace tarnhold::shell
