// The command table and the argument extraction every command uses.
#include "commands/commands.hpp"

namespace tarnhold {

// Registering a name a second time replaces the earlier handler, because the assignment overwrites
// the entry.
void CommandTable::add(std::string name, Handler handler) { handlers_[std::move(name)] = std::move(handler); }

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

// The two layers of the result keep the outcomes apart: nullopt means no handler ran, while an
// error inside the result is the text the handler rejected the call with.
std::optional<CommandResult> CommandTable::dispatch(std::string_view name, const nlohmann::ordered_json& args,
                                                    CallContext& call) const {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return std::nullopt;
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    // Null, an array or a scalar becomes an empty object, so handlers can look up keys without
    // checking the form first, and a required key is then reported as missing.
    return it->second(args.is_object() ? args : empty, call);
}

std::string unknown_command_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::expected<std::string, std::string> string_arg(const nlohmann::ordered_json& args, std::string_view command,
                                                   std::string_view key) {
    auto it = args.find(key);
    if (it == args.end())
        return std::unexpected(invalid_args_text(command, key, "missing required key " + std::string(key)));
    if (!it->is_string()) return std::unexpected(invalid_args_text(command, key, "expected a string"));
    return it->get<std::string>();
}

// Only the key's presence is checked. The value comes back as a copy whatever its JSON type, null
// included, so the caller must parse it, as save_settings does with settings_from_json.
std::expected<nlohmann::ordered_json, std::string> object_arg(const nlohmann::ordered_json& args,
                                                              std::string_view command, std::string_view key) {
    auto it = args.find(key);
    if (it == args.end())
        return std::unexpected(invalid_args_text(command, key, "missing required key " + std::string(key)));
    return *it;
}

CommandTable make_command_table() {
    CommandTable t;
    register_core_commands(t);
    register_launch_commands(t);
    register_game_commands(t);
    register_support_commands(t);
    return t;
}

}  // namespace tarnhold
