// Whether the network is metered, from GIO's default network monitor. The
// monitor is made once per process and keeps its answer current from the
// system's connection manager, so reading the property never waits.
#include <zq/native/media/zq_media.h>

#include <gio/gio.h>

extern "C" bool zq_net_metered(void) {
  static GNetworkMonitor* const monitor = g_network_monitor_get_default();
  return monitor != nullptr && g_network_monitor_get_network_metered(monitor) != FALSE;
}
