#pragma once
// What differs between the platforms the launcher runs on, as a value rather than #ifdefs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnhold {

// What execvp and the shells search when PATH is unset: never the working directory.
inline constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// The process environment as the host needs it; taken once at start so code under test can pass its own.
struct Environment {
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> xdg_data_home;
    std::string path = kDefaultSearchPath;  // the search path for tools (PATH)

    static Environment from_process();
};

struct Platform {
    std::string id;     // "macos_arm64" | "linux_x64"
    std::string label;  // long label, e.g. "macOS Apple Silicon (ARM64)"
    std::string name;   // short name in messages, e.g. "macOS"

    // Game directory below the home directory (used when no XDG data home applies).
    std::vector<std::string> game_dir_under_home;
    bool game_dir_uses_xdg_data_home = false;

    std::string open_command;  // "open" | "xdg-open"

    // Library rules of the version files.
    std::string rule_os_name;  // "osx" | "linux"
    std::string rule_arch;     // "arm64" | "x86_64"
    bool start_on_first_thread = false;

    // Known Java installations, checked for existence only.
    std::vector<std::string> java_paths_launch;  // order used by a launch
    std::vector<std::string> java_paths_detect;  // order suggested by detect_java

    std::string runtime_archive_name;   // file name on the backend CDN and in <game>/runtime
    std::string runtime_fallback_path;  // path below the Temurin release host
    std::string runtime_digest_key;     // key in the config's digests

    // The standard Minecraft launcher's asset store, below the home directory.
    std::vector<std::string> launcher_assets_under_home;

    static Platform macos_arm64();
    static Platform linux_x64();
    static const Platform& native();

    // The game directory for this platform and environment; never fails, creates nothing.
    std::filesystem::path game_dir(const Environment& env) const;
    std::optional<std::filesystem::path> launcher_assets_dir(const Environment& env) const;
};

}  // namespace tarnhold
