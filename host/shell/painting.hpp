#pragma once
// How the web view paints. Composited painting hands every frame to the GPU; on a machine without one
// (a virtual machine, a headless display) the same frames go through a software GL rasteriser, where one
// pulsing dot costs a whole core. There the view paints in software instead: it redraws only what changed.
#include <filesystem>
#include <string_view>

namespace tarnhold::shell {

enum class Painting { Composited, Software };

// "composited" or "software": the page styles itself by it (software painting draws no backdrop filters).
std::string_view painting_name(Painting p);

// TARNHOLD_PAINTING=composited|software decides when set; otherwise software when Mesa is told to render in
// software (LIBGL_ALWAYS_SOFTWARE) or no GPU render node can be opened.
Painting choose_painting(const char* override_value, const char* libgl_always_software, bool gpu_available);

// Whether a DRM render node (renderD*) under `dri` can be opened for reading and writing.
bool gpu_render_node_available(const std::filesystem::path& dri = "/dev/dri");

// choose_painting with this process's environment and /dev/dri.
Painting painting_for_this_machine();

}  // namespace tarnhold::shell
