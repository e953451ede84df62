/*
 * Adds no commands: the registration function leaves the table unchanged.
 */
#include "app/commands.hpp"

namespace tarnhold {

void register_launch_commands(CommandTable&) {}

}  // namespace tarnhold
