// The launcher: the host's command table behind the desktop shell's window.
#include <cstdio>
#include <optional>

#include "commands/commands.hpp"
#include "core/config.hpp"
#include "shell/shell.hpp"

namespace {

// Test builds may point the launcher at another backend; the signing key always stays the compiled one.
std::optional<tarnhold::Config> load_config(const tarnhold::shell::Options& options) {
    if (options.config_file.empty()) return tarnhold::build_config();
    auto config = tarnhold::load_config_file(options.config_file, tarnhold::build_config().signing_key);
    if (!config) {
        std::fprintf(stderr, "tarnhold: %s\n", config.error().c_str());
        return std::nullopt;
    }
    return *config;
}

}  // namespace

int main(int argc, char** argv) {
    auto options =
        tarnhold::shell::parse_args(std::span<char* const>(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0));
    if (!options) {
        std::fprintf(stderr, "tarnhold: %s\n", options.error().c_str());
        return 2;
    }
    auto config = load_config(*options);
    if (!config) return 2;
    const tarnhold::HostContext host{std::move(*config), tarnhold::Platform::native(),
                                     tarnhold::Environment::from_process()};
    return tarnhold::shell::run(tarnhold::make_command_table(), host, *options);
}
