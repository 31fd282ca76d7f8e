// Start-up time: from starting the program to its main window being shown on the X display.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <cstdlib>
#include <vector>

#include "bench/bench_table.h"
#include "x11/x11_windows.h"

namespace {

// Looks the window up afresh on each call, by class and title together. A window that exists but
// is not yet mapped gives false, so the polls below go on.
bool MainWindowShown(x11::Display& display) {
  const xcb_window_t window = display.FindWindow([&display](xcb_window_t candidate) {
    return display.WindowClass(candidate) == "TForm_vexlo" &&
           display.Title(candidate) == "QR-MX770_upgrade_tavrin v1.2";
  });
  if (window == XCB_WINDOW_NONE) {
    return false;
  }
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      display.connection(), xcb_get_window_attributes(display.connection(), window), nullptr);
  // The reply is null when the request fails, for example because the window went away after the
  // search; that counts as not shown.
  const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);
  return viewable;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  x11::Display display;
  if (!display.connected()) {
    TableRow("6. start-up to window shown", "no X display", "< 1000 ms", false);
    return 1;
  }
  std::vector<double> times;
  for (int run = 0; run < 15; ++run) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    tool.start(QRMX_APP_PATH, {});
    // After 10000 ms the run is given up and still enters the times, at about 10000 ms, instead of
    // being dropped.
    while (!MainWindowShown(display) && timer.elapsed() < 10000) {
      QThread::usleep(500);
    }
    times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    tool.kill();
    tool.waitForFinished();
    // The next run must not find this run's window, or it would record a start-up of almost
    // nothing.
    while (MainWindowShown(display)) {
      QThread::msleep(10);
    }
  }
  const double median = Quantile(times, 0.5);
  // A median over the limit shows in this row only; the exit status stays 0.
  TableRow("6. start-up to window shown (median of 15)",
           Format("%.0f ms (%.0f to %.0f)", median, Quantile(times, 0), Quantile(times, 1)),
           "< 1000 ms", median < 1000.0);
  return 0;
}
