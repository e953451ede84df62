#pragma once
// The desktop shell: one frameless window with a web view serving the front end, the script bridge
// to the command table, and host events delivered to the page.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "commands/commands.hpp"
#include "core/context.hpp"
#include "core/version.hpp"
#include "shell/assets.hpp"
#include "shell/rest.hpp"

namespace tarnhold::shell {

struct AppIdentity {
    std::string_view product_name = "Tarnhold";
    std::string_view version = kLauncherVersion;
    std::string_view bundle_id = "com.tarnhold.launcher";
    std::string_view description = "Tarnhold Custom Minecraft Forge 1.20.1 Launcher";
};

struct MainWindowConfig {
    std::string_view label = "main";
    std::string_view title = "Tarnhold Launcher";
    int width = 1180;
    int height = 740;
    int min_width = 1040;
    int min_height = 660;
};

inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:5173";

struct Options {
    bool automation = false;  // let WebKitWebDriver drive the window (test builds)
    bool dev_server = false;  // load the front end from the Vite dev server (test builds)
    std::string config_file;  // launcher configuration replacing the compiled one (test builds)
    const AssetBundle* assets = &ui_assets;
    // Instrumentation for tests and benchmarks: runs in the page's world at document start.
    std::string extra_page_script;
    // How long the player is away from the window, while a game runs, before it rests (rest.hpp).
    std::chrono::milliseconds rest_after = kRestAfter;
    // Resting, the page and its process end, and the page is made again afterwards (toolkit.hpp, drop_page).
    // Off, the page stays and only sleeps.
    bool rest_ends_page = true;
    // The window smoke test of test builds on macOS (smoke.hpp): its verdict goes to this file.
    std::string smoke_file;
};

// Release builds take no arguments (extra ones are ignored); test builds know --automation, --dev and
// --config FILE, and on macOS --smoke FILE.
std::expected<Options, std::string> parse_args(std::span<char* const> args);

// Runs the application until its window is closed; returns the process exit code.
int run(const CommandTable& table, const HostContext& host, const Options& options = {});

}  // namespace tarnhold::shell
