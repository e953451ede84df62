#include "commands/commands.hpp"

#include <ctime>

#include "core/session_log.hpp"
#include "core/game_dir.hpp"
#include "core/game_lock.hpp"
#include "launch/java.hpp"
#include "launch/launch.hpp"
#include "launch/prepare.hpp"
#include "launch/tools.hpp"
#include "launch/verify.hpp"

namespace tarnhold {

void register_launch_commands(CommandTable& t) {
    // The table owns the gate through this handler: every launch from this table waits its turn.
    auto gate = std::make_shared<PreparationGate>();
    t.add("detect_java", [](const nlohmann::ordered_json&, CallContext& call) -> CommandResult {
        return nlohmann::ordered_json(detect_java(call.host));
    });
    t.add("dev_login", [](const nlohmann::ordered_json& args, CallContext& call) -> CommandResult {
        auto url = string_arg(args, "dev_login", "backendUrl");
        if (!url) return std::unexpected(url.error());
        return dev_login(call.host, *url);
    });
    t.add("launch_minecraft", [gate](const nlohmann::ordered_json& args, CallContext& call) -> CommandResult {
        auto raw = object_arg(args, "launch_minecraft", "params");
        if (!raw) return std::unexpected(raw.error());
        auto params = launch_params_from_json(*raw);
        if (!params) return std::unexpected(invalid_args_text("launch_minecraft", "params", params.error()));
        // Every console line of this launch, the game's output included, also goes to its log file.
        auto log = std::make_shared<SessionLogSink>(call.app.sink(), get_game_dir(call.host), std::time(nullptr));
        log->keep_secret(params->access_token);
        const AppHandle app = call.app.with_sink(std::move(log));
        if (auto r = launch_minecraft(call.host, app, *params, *gate); !r) {
            // The record ends with what the player was told. A launch turned away because another holds
            // the folder leaves none: it did nothing, and its file would push the running one's out.
            if (r.error() != kGameBusyText && r.error() != kPreparingText)
                app.record("Ошибка при запуске игры: " + r.error());
            return std::unexpected(r.error());
        }
        return nlohmann::ordered_json(nullptr);
    });
    // Works in the background and answers at once; a launch or a check that arrives meanwhile takes the
    // gate over at the preparation's next file boundary.
    t.add("prepare_game", [gate](const nlohmann::ordered_json& args, CallContext& call) -> CommandResult {
        auto profile = string_arg(args, "prepare_game", "profile");
        if (!profile) return std::unexpected(profile.error());
        auto url = string_arg(args, "prepare_game", "backendUrl");
        if (!url) return std::unexpected(url.error());
        PrepareRequest request{*profile, *url, std::nullopt};
        if (auto it = args.find("javaPath"); it != args.end() && !it->is_null()) {
            if (!it->is_string())
                return std::unexpected(invalid_args_text("prepare_game", "javaPath", "expected a string"));
            request.java_path = it->get<std::string>();
        }
        // On a metered network only Play downloads: not even the manifest is asked for.
        const bool metered = call.host.network_metered ? call.host.network_metered() : network_metered();
        auto refused = metered ? std::optional<std::string>(kPrepareMetered)
                               : start_prepare_game(call.host, call.app, request, gate);
        if (refused) return nlohmann::ordered_json{{"started", false}, {"reason", *refused}};
        return nlohmann::ordered_json{{"started", true}};
    });
    // Shares the launch's gate: a check and a launch never work on the same files at once.
    t.add("verify_game_files", [gate](const nlohmann::ordered_json& args, CallContext& call) -> CommandResult {
        auto profile = string_arg(args, "verify_game_files", "profile");
        if (!profile) return std::unexpected(profile.error());
        auto url = string_arg(args, "verify_game_files", "backendUrl");
        if (!url) return std::unexpected(url.error());
        auto report = verify_game_files(call.host, call.app, *profile, *url, *gate);
        if (!report) return std::unexpected(report.error());
        return report->to_json();
    });
}

}  // namespace tarnhold
