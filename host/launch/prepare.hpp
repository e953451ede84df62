#pragma once
// Ready before Play: while the main screen is idle, the chosen profile's installation is brought up to
// date by the launch's own stages (those that need no ticket), so that Play finds the work done. It
// starts nothing, reports only prepare:* events and gives way to a launch at its next file boundary.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/events.hpp"
#include "launch/launch.hpp"

namespace tarnhold {

inline constexpr std::string_view kEventPrepareProgress = "prepare:progress";  // {step, done, total, file}
inline constexpr std::string_view kEventPrepareDone = "prepare:done";          // {fetched, checked}
inline constexpr std::string_view kEventPrepareFailed = "prepare:failed";      // {reason}
inline constexpr std::string_view kEventPrepareStopped = "prepare:stopped";    // {}

struct PrepareRequest {
    std::string profile;
    std::string backend_url;  // normalised with sanitize_backend_url, as for a launch
    std::optional<std::string> java_path;
};

// Why a preparation did not start; empty when it did.
inline constexpr std::string_view kPrepareBusy = "busy";                 // a launch, a check or a preparation
inline constexpr std::string_view kPrepareGameRunning = "game_running";  // a game of this folder runs
inline constexpr std::string_view kPrepareMetered = "metered";           // checked by the caller

// Takes the gate and the game folder's lock and runs the stages on a thread of its own, its tools at
// the lowest priority; returns at once. The gate's holder changes hands to a launch or a check when
// they ask (PreparationGate::try_enter). Returns the reason when it did not start.
std::optional<std::string> start_prepare_game(const HostContext& host, const AppHandle& app,
                                              const PrepareRequest& request,
                                              const std::shared_ptr<PreparationGate>& gate);

}  // namespace tarnhold
