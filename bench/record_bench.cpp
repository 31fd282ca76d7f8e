// The production record's figures: the time to record a unit, the database bytes a unit takes
// with its transcript, the companion's summary and export over 100 000 units, and the
// forwarder's throughput to a local PostgreSQL server.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "bench/bench_table.h"
#include "record/central_store.h"
#include "record/forwarder.h"
#include "record/record_store.h"
#include "tests/postgres_cluster.h"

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
    text += "\r\ndone\r\nBytes transferred = " + std::to_string(131072 + n) + "\r\nath> ";
  }
  return text;
}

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
  auto store = record::RecordStore::Open(path, record::RecordStore::Mode::kWrite, error);
  std::vector<double> milliseconds;
  constexpr int kUnits = 200;
  for (int n = 0; n < kUnits; ++n) {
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
  const double bytes = static_cast<double>(QFileInfo(folder.filePath("cost.sqlite")).size());
  TableRow(Format("8. record: database bytes per unit with its %.1f KB transcript",
                  static_cast<double>(Unit(0).transcript.size()) / 1024),
           Format("%.0f bytes", bytes / kUnits), "<= 8192 bytes", bytes / kUnits <= 8192);
}

// 100 000 units over 50 days, one in five failed; written in one transaction to save time.
bool FillLargeRecord(const std::string& path) {
  record::StoreError error;
  {
    auto store = record::RecordStore::Open(path, record::RecordStore::Mode::kWrite, error);
    if (!store || !store->Insert(Unit(0), error)) {
      return false;
    }
  }
  sqlite3* database = nullptr;
  sqlite3_open(path.c_str(), &database);
  const char* fill = R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)
    INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, sn,
                       identity_command, verdict, ended_by, errors, elapsed_seconds, transcript)
    SELECT 'u' || i, station,
           printf('2026-%02d-%02dT08:00:00.000Z', 10 + i / 50000 % 2, 1 + i / 2000 % 28),
           printf('2026-%02d-%02dT16:00:00.000+08:00', 10 + i / 50000 % 2, 1 + i / 2000 % 28),
           ended_utc, ended_local,
           printf('00:1A:2B:%02X:%02X:%02X', i / 65536, i / 256 % 256, i % 256),
           printf('QRMX7702612%08d', i), identity_command,
           CASE WHEN i % 5 = 0 THEN 'FAIL' ELSE 'PASS' END, ended_by,
           CASE WHEN i % 5 = 0 THEN 'run firmware_upd未完成' || char(10) ELSE '' END,
           20 + i % 7, transcript
    FROM n, (SELECT * FROM units LIMIT 1))sql";
  const bool ok = sqlite3_exec(database, fill, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(database);
  return ok;
}

double CompanionSeconds(const QString& database, const QStringList& command) {
  QProcess companion;
  companion.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer timer;
  timer.start();
  companion.start(QRMX_RECORD_PATH, QStringList{"--database", database} + command);
  companion.waitForFinished(600000);
  return companion.exitCode() == 0 ? static_cast<double>(timer.elapsed()) / 1000 : -1;
}

void CompanionOverALargeRecord(const QTemporaryDir& folder) {
  const QString path = folder.filePath("large.sqlite");
  if (!FillLargeRecord(path.toStdString())) {
    TableRow("8. record: companion over 100 000 units", "could not fill", "", false);
    return;
  }
  const double summary = CompanionSeconds(path, {"summary"});
  TableRow("8. record: summary over 100 000 units", Format("%.2f s", summary), "<= 5 s",
           summary >= 0 && summary <= 5);
  const double exported = CompanionSeconds(path, {"export"});
  TableRow("8. record: export to CSV of 100 000 units", Format("%.2f s", exported), "<= 10 s",
           exported >= 0 && exported <= 10);
}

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
    auto store = record::RecordStore::Open(path, record::RecordStore::Mode::kWrite, error);
    for (int n = 0; n < kUnits; ++n) {
      store->Insert(Unit(n), error);
    }
  }
  std::string schema_error;
  const auto owner = record::CentralStore::Connect(cluster.conninfo(), {.read_only = false},
                                                   schema_error);
  if (!owner || !owner->CreateSchema(schema_error)) {
    TableRow("8. record: forwarder to a local PostgreSQL", "no table: " + schema_error, "", false);
    return;
  }
  QElapsedTimer timer;
  timer.start();
  record::Forwarder forwarder(path, cluster.conninfo(), {});
  while (forwarder.Sent() < kUnits && timer.elapsed() < 300000) {
    QThread::msleep(10);
  }
  const double rate = kUnits / (static_cast<double>(timer.elapsed()) / 1000);
  TableRow("8. record: forwarder to a local PostgreSQL, 2000 units", Format("%.0f units/s", rate),
           ">= 200 units/s", forwarder.Sent() == kUnits && rate >= 200);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QTemporaryDir folder;
  RecordingCost(folder);
  CompanionOverALargeRecord(folder);
  ForwarderThroughput(folder);
  return 0;
}
