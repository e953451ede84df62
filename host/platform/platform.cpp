/*
 * Describes the system the launcher runs on and derives folders from it. Environment holds what
 * the process was given (home, data folder, search path), while Platform holds fixed values for
 * each system. The two meet in game_dir and launcher_assets_dir, which combine a Platform's path
 * components with an Environment's home. Nothing here creates a folder or checks that one exists.
 */
#include "platform/platform.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tarnhold {

Environment Environment::from_process() {
    Environment env;
    // An unset or empty HOME falls back to the user's entry in the password database. If that
    // gives nothing either, home stays unset and the path functions below handle it.
    if (const char* h = std::getenv("HOME"); h && *h) {
        env.home = std::filesystem::path(h);
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        env.home = std::filesystem::path(pw->pw_dir);
    }
    // Relative XDG paths are invalid by the base-directory rules and are ignored.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
        env.xdg_data_home = std::filesystem::path(x);
    }
    if (const char* p = std::getenv("PATH")) env.path = p;  // else the default search path stays
    return env;
}

Platform Platform::macos_arm64() {
    Platform p;
    p.id = "macos_arm64";
    p.label = "macOS Apple Silicon (ARM64)";
    p.name = "macOS";
    p.game_dir_under_home = {"Library", "Application Support", "tarnhold"};
    p.open_command = "open";
    p.rule_os_name = "osx";
    p.rule_arch = "arm64";
    p.start_on_first_thread = true;
    const std::string temurin17 = "/Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home/bin/java";
    const std::string jdk17 = "/Library/Java/JavaVirtualMachines/jdk-17.jdk/Contents/Home/bin/java";
    const std::vector<std::string> rest = {
        "/Library/Java/JavaVirtualMachines/jdk-17.0.3.jdk/Contents/Home/bin/java",
        "/Library/Java/JavaVirtualMachines/temurin-21.jre/Contents/Home/bin/java",
        "/opt/homebrew/opt/openjdk@17/bin/java",
        "/usr/local/opt/openjdk@17/bin/java",
    };
    // The two lists hold the same paths and differ only in the order of the first two: Temurin
    // leads for launching, the plain JDK for detection. The shared rest is appended to both, so a
    // new path belongs in rest.
    p.java_paths_launch = {temurin17, jdk17};
    p.java_paths_detect = {jdk17, temurin17};
    p.java_paths_launch.insert(p.java_paths_launch.end(), rest.begin(), rest.end());
    p.java_paths_detect.insert(p.java_paths_detect.end(), rest.begin(), rest.end());
    p.runtime_archive_name = "jre-17-macos-arm64.tar.gz";
    p.runtime_fallback_path =
        "/adoptium/temurin17-binaries/releases/download/jdk-17.0.12%2B7/"
        "OpenJDK17U-jre_aarch64_mac_hotspot_17.0.12_7.tar.gz";
    // The key under which the configuration holds the archive's digest; it has to change together
    // with the archive it describes.
    p.runtime_digest_key = "java_runtime_macos_arm64";
    p.launcher_assets_under_home = {"Library", "Application Support", "minecraft", "assets"};
    return p;
}

Platform Platform::linux_x64() {
    Platform p;
    p.id = "linux_x64";
    p.label = "Linux x86_64";
    p.name = "Linux";
    p.game_dir_under_home = {".local", "share", "tarnhold"};
    p.game_dir_uses_xdg_data_home = true;
    p.open_command = "xdg-open";
    p.rule_os_name = "linux";
    p.rule_arch = "x86_64";
    p.start_on_first_thread = false;
    const std::string temurin17 = "/usr/lib/jvm/temurin-17-jdk-amd64/bin/java";
    const std::string debian17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
    const std::vector<std::string> rest = {
        "/usr/lib/jvm/temurin-17-jre-amd64/bin/java",
        "/usr/lib/jvm/temurin-21-jre-amd64/bin/java",
        "/usr/lib/jvm/java-21-openjdk-amd64/bin/java",
        "/usr/lib/jvm/temurin-21-jdk-amd64/bin/java",
    };
    // As on macOS, only the first two entries trade places between launching and detection.
    p.java_paths_launch = {temurin17, debian17};
    p.java_paths_detect = {debian17, temurin17};
    p.java_paths_launch.insert(p.java_paths_launch.end(), rest.begin(), rest.end());
    p.java_paths_detect.insert(p.java_paths_detect.end(), rest.begin(), rest.end());
    p.runtime_archive_name = "jre-17-linux-x64.tar.gz";
    p.runtime_fallback_path =
        "/adoptium/temurin17-binaries/releases/download/jdk-17.0.12%2B7/"
        "OpenJDK17U-jre_x64_linux_hotspot_17.0.12_7.tar.gz";
    p.runtime_digest_key = "java_runtime_linux_x64";
    p.launcher_assets_under_home = {".minecraft", "assets"};
    return p;
}

// The system is chosen at compile time, and every build that is not for Apple gets the Linux
// values. The static object is built once, on first use, and the returned reference stays valid
// until the program ends.
const Platform& Platform::native() {
#if defined(__APPLE__)
    static const Platform p = macos_arm64();
#else
    static const Platform p = linux_x64();
#endif
    return p;
}

// The data folder wins where the platform uses it, then the home folder, and without either a path
// relative to the working directory. On Linux, /data as the data folder gives /data/tarnhold, and
// /home/u alone gives /home/u/.local/share/tarnhold.
std::filesystem::path Platform::game_dir(const Environment& env) const {
    if (game_dir_uses_xdg_data_home && env.xdg_data_home) return *env.xdg_data_home / "tarnhold";
    if (!env.home) return std::filesystem::path(".tarnhold");
    std::filesystem::path dir = *env.home;
    for (const auto& c : game_dir_under_home) dir /= c;
    return dir;
}

// Unlike game_dir there is no relative fallback: without a home folder the result is empty, and
// the caller has to allow for that.
std::optional<std::filesystem::path> Platform::launcher_assets_dir(const Environment& env) const {
    if (!env.home) return std::nullopt;
    std::filesystem::path dir = *env.home;
    for (const auto& c : launcher_assets_under_home) dir /= c;
    return dir;
}

}  // namespace tarnhold
