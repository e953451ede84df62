// Commands of the launcher itself: settings, the game directory, links, the window.
#include "commands/commands.hpp"

#include "core/desktop.hpp"
#include "core/settings.hpp"

namespace tarnhold {

namespace {

// Turns a result without a value into a command result: success becomes JSON null, and an error
// text passes through unchanged.
CommandResult done(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return nlohmann::ordered_json(nullptr);
}

// The window is checked before op runs, because op takes a reference and a headless call has only
// a null pointer. Such a call gets the error text and op is not run.
CommandResult window_command(CallContext& call, std::expected<void, std::string> (*op)(WindowOps&)) {
    if (!call.window) return std::unexpected("Нет окна: команда доступна только в окне лаунчера");
    return done(op(*call.window));
}

}  // namespace

// These handlers capture nothing and take the host and window from the call they receive, so one
// table can serve calls with different contexts.
void register_core_commands(CommandTable& t) {
    t.add("get_settings", [](const nlohmann::ordered_json&, CallContext& call) -> CommandResult {
        return settings_to_json(get_settings(call.host));
    });
    t.add("save_settings", [](const nlohmann::ordered_json& args, CallContext& call) -> CommandResult {
        auto raw = object_arg(args, "save_settings", "settings");
        if (!raw) return std::unexpected(raw.error());
        // Two steps can reject the call before anything is saved: object_arg when the key is
        // missing, and settings_from_json when the content is wrong. Both answer in the same
        // invalid args form.
        auto s = settings_from_json(*raw);
        if (!s) return std::unexpected(invalid_args_text("save_settings", "settings", s.error()));
        return done(save_settings(std::move(*s), call.host));
    });
    t.add("open_external_url", [](const nlohmann::ordered_json& args, CallContext& call) -> CommandResult {
        auto url = string_arg(args, "open_external_url", "url");
        if (!url) return std::unexpected(url.error());
        return done(open_external_url(*url, call.host));
    });
    t.add("open_game_dir", [](const nlohmann::ordered_json&, CallContext& call) -> CommandResult {
        return done(open_game_dir(call.host));
    });
    t.add("minimize_window",
          [](const nlohmann::ordered_json&, CallContext& call) { return window_command(call, minimize_window); });
    t.add("maximize_window",
          [](const nlohmann::ordered_json&, CallContext& call) { return window_command(call, maximize_window); });
    t.add("close_window",
          [](const nlohmann::ordered_json&, CallContext& call) { return window_command(call, close_window); });
}

}  // namespace tarnhold
