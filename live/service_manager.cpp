/*
 * Each call passes systemd one fixed state string through sd_notify; in a build without
 * QRMX_HAVE_SYSTEMD the calls do nothing.
 */
#include "live/service_manager.h"

#ifdef QRMX_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace live {

namespace {

void Tell([[maybe_unused]] const char* state) {
#ifdef QRMX_HAVE_SYSTEMD
  sd_notify(0, state);
#endif
}

}  // namespace

void TellServiceReady() {
  Tell("READY=1");
}

void TellServiceAlive() {
  Tell("WATCHDOG=1");
}

void TellServiceStopping() {
  Tell("STOPPING=1");
}

}  // namespace live
