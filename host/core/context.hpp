#pragma once
// Everything a command or stage needs from outside, passed in so tests can build their own world.
#include <atomic>
#include <functional>

#include "core/config.hpp"
#include "platform/platform.hpp"

namespace tarnhold {

struct HostContext {
    Config config;
    Platform platform;
    Environment env;
    // Work nobody waits for (the preparation before Play): its tools run at the lowest priority.
    bool background = false;
    // When set and true, transfers start no new file: whoever set it wants the files to itself.
    const std::atomic<bool>* stop = nullptr;
    // Whether the network is metered (the preparation then makes no request); empty: ask the system.
    std::function<bool()> network_metered{};

    bool stop_requested() const { return stop && stop->load(); }
};

}  // namespace tarnhold
