#include "core/machine_memory.hpp"

#include <unistd.h>

namespace tarnhold {

std::optional<std::uint64_t> machine_memory_mb() {
    // Both Linux and macOS answer these two.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / (1024 * 1024);
}

}  // namespace tarnhold
