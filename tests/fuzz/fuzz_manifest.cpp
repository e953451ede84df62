// Manifest entries and the rules that keep them inside the game directory and out of the launcher's
// own areas: whatever a backend sends, an accepted path never leaves the game directory or names a
// managed area.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/json_input.hpp"
#include "launch/modpack.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnhold;
    auto parsed = parse_json_limited(std::string_view(reinterpret_cast<const char*>(data), size), kMaxJsonReplyBytes);
    if (!parsed || !parsed->is_object()) return 0;
    auto files = parsed->find("files");
    if (files == parsed->end() || !files->is_array()) return 0;
    const fs::path game = "/game";
    for (const auto& e : *files) {
        if (!e.is_object()) continue;
        auto path = e.find("path");
        auto url = e.find("url");
        if (url != e.end() && url->is_string()) {
            const std::string u = rewrite_manifest_url(url->get<std::string>(), "https://base.example", "host.example");
            (void)url_host(u);
        }
        if (path == e.end() || !path->is_string()) continue;
        const fs::path rel(path->get<std::string>());
        if (rel.empty() || rel.is_absolute()) continue;
        bool climbs = false;
        for (const auto& part : rel) climbs |= part == "..";
        if (climbs || in_managed_area(rel, false)) continue;
        // Accepted: it must stay below the game directory and outside every managed area.
        const fs::path local = (game / rel).lexically_normal();
        const fs::path inside = local.lexically_relative(game);
        if (inside.empty() || *inside.begin() == "..") __builtin_trap();
        for (const char* area : {"runtime", "bin", "libraries", "versions", "natives"})
            if (*inside.begin() == area) __builtin_trap();
    }
    return 0;
}
