// The launcher: the host's command table behind the desktop shell's window.
#include "app/commands.hpp"
#include "app/config.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
    const tarnhold::HostContext host{tarnhold::build_config(), tarnhold::Platform::native(),
                                     tarnhold::Environment::from_process()};
    return tarnhold::shell::run_main(argc, argv, tarnhold::make_command_table(), host);
}
