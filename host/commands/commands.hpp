#pragma once
// The command table: name -> argument extraction -> handler -> JSON result or error text.
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/events.hpp"
#include "core/desktop.hpp"

namespace tarnhold {

struct CallContext {
    const HostContext& host;
    AppHandle app;
    WindowOps* window = nullptr;  // the window hosting the caller; null when headless
};

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

class CommandTable {
public:
    using Handler = std::function<CommandResult(const nlohmann::ordered_json& args, CallContext& call)>;

    void add(std::string name, Handler handler);
    bool contains(std::string_view name) const;
    // Nothing when the name is unknown (exact, case-sensitive match).
    std::optional<CommandResult> dispatch(std::string_view name, const nlohmann::ordered_json& args,
                                          CallContext& call) const;

private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

// The shell's own rejection texts.
std::string unknown_command_text(std::string_view name);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Argument extraction by key; a missing key or a value of the wrong form rejects the call.
std::expected<std::string, std::string> string_arg(const nlohmann::ordered_json& args, std::string_view command,
                                                   std::string_view key);
std::expected<nlohmann::ordered_json, std::string> object_arg(const nlohmann::ordered_json& args,
                                                              std::string_view command, std::string_view key);

// The system's word on whether the network is metered; false where it has none.
bool network_metered();

void register_core_commands(CommandTable& table);
void register_launch_commands(
    CommandTable& table);  // detect_java, dev_login, launch_minecraft, verify_game_files, prepare_game
void register_game_commands(CommandTable& table);  // stop_game, open_launch_log, open_crash_report, get_system_memory
void register_support_commands(CommandTable& table);  // export_support_report

CommandTable make_command_table();

}  // namespace tarnhold
