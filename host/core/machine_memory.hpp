#pragma once
// How much memory the machine has, so the game is never given more than that.
#include <cstdint>
#include <optional>

namespace tarnhold {

// The machine's physical memory in MB; nothing when the system does not say.
std::optional<std::uint64_t> machine_memory_mb();

}  // namespace tarnhold
