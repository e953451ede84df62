// Commands around a running game: stop it, open the launch's log, after a crash open its report and
// size the memory to the machine.
#include "commands/commands.hpp"

#include "core/desktop.hpp"
#include "core/machine_memory.hpp"
#include "launch/game_process.hpp"

namespace tarnhold {

void register_game_commands(CommandTable& t) {
    // Resolves with the number of games asked to end; their watchers report each end as usual.
    t.add("stop_game", [](const nlohmann::ordered_json&, CallContext& call) -> CommandResult {
        return nlohmann::ordered_json(stop_game_processes(call.app));
    });
    t.add("open_launch_log", [](const nlohmann::ordered_json&, CallContext& call) -> CommandResult {
        if (auto r = open_launch_log(call.host); !r) return std::unexpected(r.error());
        return nlohmann::ordered_json(nullptr);
    });
    t.add("open_crash_report", [](const nlohmann::ordered_json& args, CallContext& call) -> CommandResult {
        auto path = string_arg(args, "open_crash_report", "path");
        if (!path) return std::unexpected(path.error());
        if (auto r = open_crash_report(*path, call.host); !r) return std::unexpected(r.error());
        return nlohmann::ordered_json(nullptr);
    });
    // {"total_mb": N}, or {"total_mb": null} where the system does not say.
    t.add("get_system_memory", [](const nlohmann::ordered_json&, CallContext&) -> CommandResult {
        const auto mb = machine_memory_mb();
        return nlohmann::ordered_json{{"total_mb", mb ? nlohmann::ordered_json(*mb) : nlohmann::ordered_json(nullptr)}};
    });
}

}  // namespace tarnhold
