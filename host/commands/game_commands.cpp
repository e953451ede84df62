// Commands around a running game: stop it, open the launch's log.
#include "commands/commands.hpp"

#include "core/desktop.hpp"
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
}

}  // namespace tarnhold
