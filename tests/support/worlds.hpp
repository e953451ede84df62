#pragma once
// Throwaway worlds: a temp HOME and a HostContext pointing at it, in three sizes.
//   HostWorld - settings, game directory and commands: no sink, example addresses.
//   World     - the launch stages: a recording sink, the process's PATH, every outside source unreachable.
//   ToolWorld - transfers, Java and authorization: a private tool folder as the only search path.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/context.hpp"
#include "core/events.hpp"
#include "support/files.hpp"
#include "support/recording_sink.hpp"

namespace tarnhold::test {

inline Config example_config() {
    Config c;
    c.backend_url = "https://backend.example";
    c.game_server = "mc.example:25565";
    return c;
}

struct HostWorld {
    TempDir dir;
    fs::path root = dir.path();
    HostContext host{example_config(), Platform::linux_x64(),
                     Environment{root / "home", std::nullopt, "/usr/bin:/bin"}};

    HostWorld() { fs::create_directories(root / "home"); }
    fs::path game_dir() const { return root / "home/.local/share/tarnhold"; }
};

// The game directory follows the Linux rules, or another platform's when asked.
struct World {
    TempDir dir{"l2"};
    fs::path root = dir.path();
    fs::path home = root / "home";
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppHandle app{sink};
    HostContext host;

    explicit World(Platform platform = Platform::linux_x64()) {
        fs::create_directories(home);
        host.platform = std::move(platform);
        host.env.home = home;
        const char* path = std::getenv("PATH");
        host.env.path = path ? path : "/usr/bin:/bin";
        host.config.backend_url = "https://backend.invalid";
        host.config.game_server = "mc.invalid:25565";
        host.config.sources = {"https://meta.invalid", "https://forge.invalid", "https://central.invalid",
                               "https://temurin.invalid", "https://agent.invalid/authlib-injector-1.2.5.jar"};
        host.config.signing_key = "0123456789abcdef0123456789abcdef";
    }
    fs::path game_dir() const { return host.platform.game_dir(host.env); }
};

struct ToolWorld {
    TempDir dir{"l1"};
    fs::path root = dir.path();
    fs::path bin = root / "bin";  // the only folder on the tools' search path
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AppHandle app{sink};
    HostContext host;

    // Real tools are linked into `bin`; nothing else of the machine (no system java) is reachable.
    explicit ToolWorld(std::vector<std::string> tools = {"curl", "tar", "gzip"}) {
        fs::create_directories(bin);
        fs::create_directories(root / "home");
        for (const auto& t : tools) fs::create_symlink("/usr/bin/" + t, bin / t);
        host.config.backend_url = "https://backend.invalid";
        host.config.game_server = "mc.invalid:25565";
        host.config.signing_key = "0123456789abcdefghijklmnopqrstuv";
        host.platform = Platform::linux_x64();
        host.env = Environment{root / "home", std::nullopt, bin.string()};
    }
    fs::path game_dir() const { return root / "home/.local/share/tarnhold"; }
    void fake_tool(const std::string& name, const std::string& script) {
        std::error_code ec;
        fs::remove(bin / name, ec);
        write_file(bin / name, "#!/bin/sh\n" + script + "\n", true);
    }
    // The platform's known Java paths, moved below the world's root.
    void root_java_paths() {
        for (auto* list : {&host.platform.java_paths_launch, &host.platform.java_paths_detect})
            for (auto& p : *list) p = (root / "sys" / fs::path(p).relative_path()).string();
    }
};

}  // namespace tarnhold::test
