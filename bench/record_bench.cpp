// The production record's figures: the time to record a unit, the database bytes a unit takes
// with its transcript, and the forwarder's throughput to a local PostgreSQL server (the
// companion's reports have a benchmark of their own).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "bench/bench_table.h"
#include "line/forwarder.h"
#include "line/line_store.h"
#include "record/station_store.h"
#include "tests/support/postgres_cluster.h"

namespace {

// A unit's console as a QR-MX770 prints it: banners, prompts and the download progress bars of
// the boot loader and the firmware, about 12 KB.
std::string Transcript(int n) {
  std::string text;
  for (int boot = 0; boot < 2; ++boot) {
    text +=
        "\r\n\r\nU-Boot 1.1.4 (Dec  2 2025 - 10:12:40)\r\n\r\nQR-MX770 (ar934x) U-boot\r\n"
        "DRAM:  128 MB\r\nFlash Manuf Id 0xc2, DeviceId0 0x20, DeviceId1 0x18\r\n"
        "Flash: 16 MB\r\nIn:    serial\r\nOut:   serial\r\nErr:   serial\r\n"
        "Net:   ath_gmac_enet_initialize...\r\neth0: 00:03:7f:09:0b:ad\r\neth0 up\r\n"
        "Hit any key to stop autoboot:  2 \b\b\b 0 \r\nath> ";
    text +=
        "run uboot_upg\r\nUsing eth0 device\r\nTFTP from server 192.168.1.10; our IP address "
        "is 192.168.1.2\r\nFilename 'qrmx770-uboot.bin'.\r\nLoading: ";
    for (int line = 0; line < 40; ++line) {
      text += "#################################################################\r\n         ";
    }
    // The byte count is the one part that depends on `n`, so the transcripts of two units are
    // alike but for this number, which appears once in each half: 131079 for unit 7.
    text += "\r\ndone\r\nBytes transferred = " + std::to_string(131072 + n) + "\r\nath> ";
  }
  return text;
}

// Units differ in id, SN and transcript; their station, times and MAC are the same. Adding 10000
// keeps the SN's last part five digits wide up to unit 89999: unit 7 ends in 10007.
record::UnitRecord Unit(int n) {
  record::UnitRecord unit;
  unit.id = "bench-" + std::to_string(n);
  unit.station = "bench-7/COM3";
  unit.started_utc = unit.ended_utc = "2026-12-16T08:00:00.000Z";
  unit.started_local = unit.ended_local = "2026-12-16T16:00:00.000+08:00";
  unit.mac = "00:1A:2B:3C:4D:5E";
  unit.sn = "QRMX77026121600" + std::to_string(10000 + n);
  unit.identity_command = "setmac " + unit.mac + " \"" + unit.sn + "\" 40592613 \r";
  unit.verdict = "PASS";
  unit.ended_by = "verdict";
  unit.elapsed_seconds = 21;
  unit.transcript = Transcript(n);
  return unit;
}

void RecordingCost(const QTemporaryDir& folder) {
  const std::string path = folder.filePath("cost.sqlite").toStdString();
  record::StoreError error;
  auto store = record::StationStore::Open(path, record::StationStore::Mode::kWrite, error);
  std::vector<double> milliseconds;
  // The row's label spells out 200, so it must change with this number.
  constexpr int kUnits = 200;
  for (int n = 0; n < kUnits; ++n) {
    // The unit is built before the timer starts, so making its text does not count as time to
    // record it.
    const record::UnitRecord unit = Unit(n);
    QElapsedTimer timer;
    timer.start();
    store->Insert(unit, error);
    milliseconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  store.reset();  // the write-ahead log goes into the database
  const double median = Quantile(milliseconds, 0.5);
  TableRow("8. record: time to record one unit (median of 200, on its own thread)",
           Format("%.2f ms", median), "<= 50 ms", median <= 50);
  // The whole file is divided by its units, so the schema and any indexes count too: 200 units may
  // take 1 638 400 bytes. Read before the store closes, the size would miss what is still in the
  // log.
  const double bytes = static_cast<double>(QFileInfo(folder.filePath("cost.sqlite")).size());
  TableRow(Format("8. record: database bytes per unit with its %.1f KB transcript",
                  static_cast<double>(Unit(0).transcript.size()) / 1024),
           Format("%.0f bytes", bytes / kUnits), "<= 8192 bytes", bytes / kUnits <= 8192);
}

// The station's file is filled and the server's table made before the clock starts, so the rate
// covers forwarding alone.
void ForwarderThroughput(const QTemporaryDir& folder) {
  PostgresCluster cluster;
  if (!cluster.initialised() || !cluster.Start()) {
    TableRow("8. record: forwarder to a local PostgreSQL", "no server", "", false);
    return;
  }
  const std::string path = folder.filePath("forward.sqlite").toStdString();
  record::StoreError error;
  constexpr int kUnits = 2000;
  {
    // The block closes the store before the forwarder is given the same file.
    auto store = record::StationStore::Open(path, record::StationStore::Mode::kWrite, error);
    for (int n = 0; n < kUnits; ++n) {
      store->Insert(Unit(n), error);
    }
  }
  std::string schema_error;
  const auto owner =
      line::LineStore::Connect(cluster.conninfo(), {.read_only = false}, schema_error);
  if (!owner || !owner->UpgradeSchema(schema_error)) {
    TableRow("8. record: forwarder to a local PostgreSQL", "no table: " + schema_error, "", false);
    return;
  }
  // Started ahead of the forwarder's construction, so its start-up counts in the rate.
  QElapsedTimer timer;
  timer.start();
  line::Forwarder forwarder(path, cluster.conninfo(), {});
  // The loop just sleeps and reads `Sent()`; the forwarder has to make progress by itself. At the
  // budget's 200 units/s the 2000 units take 10 s, so a 10 ms poll hardly blurs the figure, and
  // five minutes end a run that is stuck.
  while (forwarder.Sent() < kUnits && timer.elapsed() < 300000) {
    QThread::msleep(10);
  }
  // Worked out from `kUnits` even when the wait timed out, which is why the row also asks that
  // `Sent()` reached the full number.
  const double rate = kUnits / (static_cast<double>(timer.elapsed()) / 1000);
  TableRow("8. record: forwarder to a local PostgreSQL, 2000 units", Format("%.0f units/s", rate),
           ">= 200 units/s", forwarder.Sent() == kUnits && rate >= 200);
}

}  // namespace

// The exit status is 0 even when a budget is missed: the results are in the table's rows. `folder`
// outlives both measurements, whose databases lie in it.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QTemporaryDir folder;
  RecordingCost(folder);
  ForwarderThroughput(folder);
  return 0;
}
