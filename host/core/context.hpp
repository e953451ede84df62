#pragma once
// Everything a command or stage needs from outside, passed in so tests can build their own world.
#include "core/config.hpp"
#include "platform/platform.hpp"

namespace tarnhold {

struct HostContext {
    Config config;
    Platform platform;
    Environment env;
};

}  // namespace tarnhold
