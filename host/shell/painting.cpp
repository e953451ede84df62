/*
 * Picks how the page is painted from two environment strings and a probe of the GPU devices. The
 * choice itself depends on its three inputs alone; painting_for_this_machine() gathers them, and
 * runs the probe even when a variable already settles the matter.
 */
#include "shell/painting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace tarnhold::shell {

std::string_view painting_name(Painting p) { return p == Painting::Software ? "software" : "composited"; }

Painting choose_painting(const char* override_value, const char* libgl_always_software, bool gpu_available) {
    const std::string_view forced = override_value ? override_value : "";
    // Only these two exact spellings count; other text, such as "Software", falls through as if
    // the variable were unset.
    if (forced == "software") return Painting::Software;
    if (forced == "composited") return Painting::Composited;
    const std::string_view libgl = libgl_always_software ? libgl_always_software : "";
    if (!libgl.empty() && libgl != "0" && libgl != "false") return Painting::Software;
    return gpu_available ? Painting::Composited : Painting::Software;
}

bool gpu_render_node_available(const std::filesystem::path& dri) {
    std::error_code ec;
    // A missing or unreadable folder sets ec instead of throwing, and the answer is then false.
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("renderD")) continue;
        // Opening the node, not just finding it, also rules out one this user has no permission
        // for.
        const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

Painting painting_for_this_machine() {
    return choose_painting(std::getenv("TARNHOLD_PAINTING"), std::getenv("LIBGL_ALWAYS_SOFTWARE"),
                           gpu_render_node_available());
}

}  // namespace tarnhold::shell
