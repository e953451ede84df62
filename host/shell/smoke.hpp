#pragma once
// The window smoke test of test builds (--smoke FILE on macOS): the embedded page loads in the real web view
// and says it listens; the host then sends it one event, and the page answers with that event's payload and
// one get_settings round trip through the bridge. The toolkit writes the verdict to FILE and exits.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnhold::shell {

// The page-world message handler the smoke script reports to, and the event it waits for.
inline constexpr const char* kSmokeHandler = "tarnholdSmoke";
inline constexpr std::string_view kSmokeEvent = "smoke:echo";

// Runs in the page's world after page.js, at document start.
std::string smoke_page_script();

// Whether a bridge message is the page's note that it listens to the host's events.
bool is_listening_note(std::string_view message);

// The page's report judged against the event payload the host sent: a summary, or what went wrong.
std::expected<nlohmann::ordered_json, std::string> judge_smoke(std::string_view report, std::string_view sent);

// The result file's text: {"ok":true,...summary} or {"ok":false,"error":TEXT}.
std::string smoke_result(const std::expected<nlohmann::ordered_json, std::string>& verdict);

}  // namespace tarnhold::shell
