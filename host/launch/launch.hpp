#pragma once
// The Play button: from a launch request to a running game.
#include <expected>
#include <string>

#include "core/context.hpp"
#include "core/events.hpp"
#include "launch/params.hpp"

namespace tarnhold {

// Success means the game process and its watchers have been started.
std::expected<void, std::string> launch_minecraft(const HostContext& host, const AppHandle& app,
                                                  const LaunchGameParams& params);

}  // namespace tarnhold
