// Whether the system counts the network as metered (a phone's hotspot, a capped plan).
#include "commands/commands.hpp"

#ifdef TARNHOLD_HAVE_GIO
#include <gio/gio.h>
#endif

namespace tarnhold {

bool network_metered() {
#ifdef TARNHOLD_HAVE_GIO
    // The default monitor is shared and lives as long as the process; GLib makes it safe to ask from
    // any thread.
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    return monitor && g_network_monitor_get_network_metered(monitor);
#else
    return false;
#endif
}

}  // namespace tarnhold
