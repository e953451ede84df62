#pragma once
// The Play button: from a launch request to a running game.
#include <atomic>
#include <expected>
#include <string>

#include "core/context.hpp"
#include "core/events.hpp"
#include "launch/params.hpp"

namespace tarnhold {

// One preparation at a time: two would download and install into the same files at once. One gate
// belongs to whoever owns the command table and is handed to every launch it starts.
class PreparationGate {
public:
    // True when the caller may prepare; it then calls leave() when done.
    bool try_enter() { return !busy_.exchange(true); }
    void leave() { busy_.store(false); }

private:
    std::atomic<bool> busy_{false};
};

inline constexpr std::string_view kPreparingText = "Игра уже готовится к запуску. Дождитесь окончания подготовки.";

// Success means the game process and its watchers have been started. Refused while another
// preparation holds the gate.
std::expected<void, std::string> launch_minecraft(const HostContext& host, const AppHandle& app,
                                                  const LaunchGameParams& params, PreparationGate& gate);

}  // namespace tarnhold
