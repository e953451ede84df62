/*
 * Maps command names to handlers and runs them on behalf of a window or the command line. A
 * handler gets JSON arguments and a call context and returns either a JSON value or an error text.
 * The argument helpers produce uniform error texts, which handlers pass on unchanged. The full
 * table is put together by make_command_table from the separate registration functions.
 */
#include "app/commands.hpp"

#include "desktop/desktop.hpp"
#include "settings/settings.hpp"

namespace tarnhold {

// Adding a name a second time replaces the earlier handler, so the order of registration matters
// if two groups share a name.
void CommandTable::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

// An empty optional means the name is unknown, which callers can tell apart from a known command
// that failed.
std::optional<CommandResult> CommandTable::dispatch(std::string_view name, const nlohmann::ordered_json& args,
                                                    CallContext& call) const {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return std::nullopt;
    // Stands in for arguments that are not an object, such as null, so handlers can look up keys
    // without checking. Being static, it outlives the reference handed to the handler.
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    return it->second(args.is_object() ? args : empty, call);
}

std::string unknown_command_text(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(reason);
}

std::expected<std::string, std::string> string_arg(const nlohmann::ordered_json& args, std::string_view command,
                                                   std::string_view key) {
    auto it = args.find(key);
    if (it == args.end())
        return std::unexpected(invalid_args_text(command, key, "missing required key " + std::string(key)));
    // A key that is present with null ends up here and is reported as a wrong type, not as
    // missing.
    if (!it->is_string()) return std::unexpected(invalid_args_text(command, key, "expected a string"));
    return it->get<std::string>();
}

// Checks only that the key is present and copies the value whatever its type; save_settings leaves
// the judgement of its content to settings_from_json.
std::expected<nlohmann::ordered_json, std::string> object_arg(const nlohmann::ordered_json& args, std::string_view command,
                                                      std::string_view key) {
    auto it = args.find(key);
    if (it == args.end())
        return std::unexpected(invalid_args_text(command, key, "missing required key " + std::string(key)));
    return *it;
}

namespace {

// Turns an operation without a result into a command result: success becomes JSON null, an error
// passes through.
CommandResult done(std::expected<void, std::string> r) {
    if (!r) return std::unexpected(r.error());
    return nlohmann::ordered_json(nullptr);
}

CommandResult window_command(CallContext& call, std::expected<void, std::string> (*op)(WindowOps&)) {
    // The window is null when a command runs without one, as in the command-line runner, so this
    // test must come before the dereference.
    if (!call.window) return std::unexpected("Нет окна: команда доступна только в окне лаунчера");
    return done(op(*call.window));
}

}  // namespace

void register_core_commands(CommandTable& t) {
    t.add("get_settings", [](const nlohmann::ordered_json&, CallContext& call) -> CommandResult {
        return settings_to_json(get_settings(call.host));
    });
    t.add("save_settings", [](const nlohmann::ordered_json& args, CallContext& call) -> CommandResult {
        auto raw = object_arg(args, "save_settings", "settings");
        if (!raw) return std::unexpected(raw.error());
        // Settings are converted in full before anything is saved, so invalid input leaves the
        // stored ones alone.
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
    t.add("minimize_window", [](const nlohmann::ordered_json&, CallContext& call) { return window_command(call, minimize_window); });
    t.add("maximize_window", [](const nlohmann::ordered_json&, CallContext& call) { return window_command(call, maximize_window); });
    t.add("close_window", [](const nlohmann::ordered_json&, CallContext& call) { return window_command(call, close_window); });
}

CommandTable make_command_table() {
    CommandTable t;
    register_core_commands(t);
    register_launch_commands(t);
    register_game_commands(t);
    return t;
}

}  // namespace tarnhold
