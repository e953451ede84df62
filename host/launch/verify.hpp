#pragma once
// The check of everything the launcher installed into the game directory, and its repair: the
// profile's mods, the unpacked Java runtime, the Minecraft and Forge version files and their
// libraries, the skin agent and the JNA files.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/events.hpp"
#include "launch/launch.hpp"

namespace tarnhold {

// {step, done, total, currentFile?} while the check runs; the report once it is over.
inline constexpr std::string_view kEventVerifyProgress = "verify:progress";
inline constexpr std::string_view kEventVerifyDone = "verify:done";

struct VerifyFailure {
    std::string path;  // relative to the game directory
    std::string reason;
};

struct VerifyReport {
    std::size_t checked = 0;   // files looked at
    std::size_t repaired = 0;  // of those, found wrong and put right
    std::vector<VerifyFailure> failed;

    // {checked, repaired, failed: [{path, reason}]}
    nlohmann::ordered_json to_json() const;
};

inline constexpr std::string_view kVerifyWhileGameRuns =
    "Проверка файлов невозможна, пока игра запущена. Закройте игру и повторите.";
inline constexpr std::string_view kVerifyWhileBusy =
    "Сейчас идёт подготовка к запуску или проверка файлов игры. Дождитесь её окончания.";

// Refused while a game of this launcher runs or while a launch or another check holds the gate
// (the launch is refused while this one holds it). Sends only the two events above: the stages it
// reuses report into nothing, so the console and the Play button's line stay the launch's own.
std::expected<VerifyReport, std::string> verify_game_files(const HostContext& host, const AppHandle& app,
                                                           std::string_view profile, std::string_view backend_url,
                                                           PreparationGate& gate);

}  // namespace tarnhold
