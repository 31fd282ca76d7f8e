#pragma once

namespace live {

// What serve tells systemd when it runs as a service of Type=notify (nothing elsewhere): that it
// serves, that it is still alive (as often as WatchdogSec asks, or systemd restarts it), and
// that it stops.
void TellServiceReady();
void TellServiceAlive();
void TellServiceStopping();

}  // namespace live
