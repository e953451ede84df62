/*
 * Turns the launcher's JSON configuration into a Config, or into an error text. parse_config does
 * the whole job on text in memory; load_config_file reads a file, hands its text over and puts the
 * path in front of whatever went wrong. A required key that is absent or has the wrong type fails
 * the whole parse.
 */
#include "core/config.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"

#include <nlohmann/json.hpp>

namespace tarnhold {

std::string Config::digest(std::string_view key) const {
    auto it = digests.find(key);
    // An unknown key gives the same result as an empty entry, so a caller must test for empty
    // before comparing.
    return it == digests.end() ? std::string() : it->second;
}

std::expected<Config, std::string> parse_config(std::string_view json_text, std::string signing_key) {
    try {
        auto j = nlohmann::json::parse(json_text);
        Config c;
        c.backend_url = without_trailing_slashes(j.at("backend_url").get<std::string>());
        c.game_server = j.at("game_server").get<std::string>();
        const auto& s = j.at("sources");
        c.sources.mojang_meta = without_trailing_slashes(s.at("mojang_meta").get<std::string>());
        c.sources.forge_maven = without_trailing_slashes(s.at("forge_maven").get<std::string>());
        c.sources.maven_central = without_trailing_slashes(s.at("maven_central").get<std::string>());
        c.sources.temurin_releases = without_trailing_slashes(s.at("temurin_releases").get<std::string>());
        // Already a full jar URL, not a base to append to, so it is kept exactly as written.
        c.sources.authlib_injector = s.at("authlib_injector").get<std::string>();
        // Configurations written before the assets had a source of their own get the public host.
        if (auto r = s.find("resources"); r != s.end())
            c.sources.resources = without_trailing_slashes(r->get<std::string>());
        // Each of these must be present: at() throws on a missing one. Other names under digests
        // are ignored.
        for (const char* k : {"java_runtime_macos_arm64", "java_runtime_linux_x64", "forge_installer",
                              "authlib_injector", "jna", "jna_platform"}) {
            c.digests[k] = j.at("digests").at(k).get<std::string>();
        }
        c.signing_key = std::move(signing_key);
        return c;
    } catch (const std::exception& e) {
        // The half-filled Config is dropped here, so a caller gets a complete one or none.
        return std::unexpected(std::string("invalid launcher configuration: ") + e.what());
    }
}

std::expected<Config, std::string> load_config_file(const std::filesystem::path& file, std::string signing_key) {
    auto text = read_whole_file(file);
    if (!text) return std::unexpected("cannot read " + file.string());
    auto config = parse_config(*text, std::move(signing_key));
    if (!config) return std::unexpected(file.string() + ": " + config.error());
    return config;
}

}  // namespace tarnhold
