/*
 * Supplies the page script of the window smoke test and judges what it reports. The script waits
 * for one event, calls get_settings and posts both results as JSON text; judge_smoke() checks that
 * text and smoke_result() renders the verdict for the result file.
 */
#include "shell/smoke.hpp"

#include "shell/bridge_protocol.hpp"

namespace tarnhold::shell {

namespace {
using json = nlohmann::ordered_json;
}  // namespace

// The handler and event names are spelled out in the script, so they must change together with
// kSmokeHandler and kSmokeEvent. Without the bridge or the handler, or inside a frame, it returns
// without reporting.
std::string smoke_page_script() {
    return R"js((() => {
  'use strict';
  const bridge = window.__TARNHOLD_INTERNALS__;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const out = handlers && handlers.tarnholdSmoke;
  if (!bridge || !out || window.top !== window) return;
  const report = (r) => out.postMessage(JSON.stringify(r));
  new Promise((resolve) => bridge.listen('smoke:echo', resolve))
    .then(async (echo) => report({ echo, settings: await bridge.invoke('get_settings', {}) }))
    .catch((e) => report({ error: String((e && e.message) || e) }));
})();
)js";
}

bool is_listening_note(std::string_view message) {
    auto req = parse_request(message);
    return req && req->kind == BridgeRequest::Kind::page && req->name == kPageListening;
}

std::expected<json, std::string> judge_smoke(std::string_view report, std::string_view sent) {
    // With exceptions off, malformed text parses to a discarded value, which the object check then
    // rejects.
    const json r = json::parse(report, nullptr, false);
    if (!r.is_object()) return std::unexpected("the page's report is not a JSON object");
    if (auto e = r.find("error"); e != r.end())
        return std::unexpected("the page failed: " + (e->is_string() ? e->get<std::string>() : e->dump()));
    auto echo = r.find("echo");
    if (echo == r.end() || !echo->is_string() || echo->get<std::string>() != sent)
        return std::unexpected("the event came back as " + (echo == r.end() ? std::string("nothing") : echo->dump()) +
                               ", not as the text sent");
    auto settings = r.find("settings");
    if (settings == r.end() || !settings->is_object()) return std::unexpected("get_settings answered no object");
    auto ram = settings->find("ram_mb");
    // Only a non-negative integer passes: 4096 does, while -1, 2048.5 and "4096" do not.
    if (ram == settings->end() || !ram->is_number_unsigned())
        return std::unexpected("get_settings answered no ram_mb: " + settings->dump());
    // Keeps the names of the settings and leaves their values out of the summary.
    json keys = json::array();
    for (const auto& [key, value] : settings->items()) keys.push_back(key);
    return json{{"event", *echo}, {"settings_keys", keys}};
}

std::string smoke_result(const std::expected<json, std::string>& verdict) {
    // The ordered JSON type keeps insertion order, so "ok" comes first in the file.
    json out = {{"ok", verdict.has_value()}};
    if (verdict)
        for (const auto& [key, value] : verdict->items()) out[key] = value;
    else
        out["error"] = verdict.error();
    return out.dump(2) + "\n";
}

}  // namespace tarnhold::shell
