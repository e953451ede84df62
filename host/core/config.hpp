#pragma once
// Build-time configuration: default addresses, outside download hosts, digests and the signing key.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tarnhold {

inline constexpr std::string_view kDefaultResourcesHost = "https://resources.download.minecraft.net";

struct Sources {
    std::string mojang_meta;
    std::string forge_maven;
    std::string maven_central;
    std::string temurin_releases;
    std::string authlib_injector;  // the full jar URL
    // The game's asset objects, "<host>/<first two hex digits>/<sha1>".
    std::string resources = std::string(kDefaultResourcesHost);
};

struct Config {
    std::string backend_url;  // default backend base URL, no trailing slash
    std::string game_server;  // default game server "host:25565"
    Sources sources;
    std::map<std::string, std::string, std::less<>> digests;  // SHA-256, lower-case hex
    std::string signing_key;                                  // never logged, shown or written

    // Empty text when the key is unknown.
    std::string digest(std::string_view key) const;
};

std::expected<Config, std::string> parse_config(std::string_view json_text, std::string signing_key);

// Another configuration file in place of the compiled one. Errors: "cannot read FILE",
// "FILE: " + what is wrong in it.
std::expected<Config, std::string> load_config_file(const std::filesystem::path& file, std::string signing_key);

// The configuration compiled into this build.
const Config& build_config();

}  // namespace tarnhold
