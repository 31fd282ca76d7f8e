// Forwarding a station's units to the line's central database on a real PostgreSQL server,
// which goes away in the middle of a run of units and comes back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <set>

#include "record/central_store.h"
#include "record/forwarder.h"
#include "record/record_store.h"
#include "tests/postgres_cluster.h"

namespace {

// Sleeps without running an event loop, so the condition has to come true through another thread
// or process. The limit counts the sleeps and not the time the condition itself takes.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 30000) {
  for (int waited = 0; !condition(); waited += 50) {
    if (waited > milliseconds) {
      return false;
    }
    QThread::msleep(50);
  }
  return true;
}

// The same number gives the same unit, so a test can rebuild what it expects instead of keeping
// it. Number 42 gives unit-0042, MAC 00:1A:2B:3C:00:2A, SN QRMX7702612160010042 and PASS.
record::UnitRecord Numbered(int n) {
  record::UnitRecord unit;
  char id[16];
  std::snprintf(id, sizeof id, "unit-%04d", n);
  unit.id = id;
  unit.station = "bench-7/COM3";
  char time[40];
  std::snprintf(time, sizeof time, "2026-12-16T09:%02d:%02d.000", n / 60 % 60, n % 60);
  unit.started_utc = unit.ended_utc = std::string(time) + "Z";
  unit.started_local = unit.ended_local = std::string(time) + "+08:00";
  char mac[18];
  // The 18 bytes hold 17 characters and the closing NUL, which fits for numbers below 65536.
  std::snprintf(mac, sizeof mac, "00:1A:2B:3C:%02X:%02X", n / 256, n % 256);
  unit.mac = mac;
  unit.sn = "QRMX77026121600" + std::to_string(10000 + n);
  unit.identity_command = "setmac " + unit.mac + " \"" + unit.sn + "\" 40592613 \r";
  // Units 5, 10, 15 and so on fail and carry error text with non-ASCII characters and line ends.
  unit.verdict = n % 5 == 0 ? "FAIL" : "PASS";
  unit.ended_by = "verdict";
  unit.errors = n % 5 == 0 ? "run firmware_upd未完成\ndone=0\n" : "";
  unit.elapsed_seconds = 20 + n % 3;
  // The length differs from unit to unit: number 42 has 8 + 542 + 2 = 552 bytes. The closing NUL
  // and 0xFF are not valid in a PostgreSQL text value, so the transcript has to travel as raw
  // bytes.
  unit.transcript =
      "U-Boot\r\n" + std::string(static_cast<std::size_t>(500 + n), '#') + std::string("\0\xFF", 2);
  return unit;
}

class CentralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.initialised()) << "initdb failed";
    ASSERT_TRUE(cluster.Start());
  }

  // Both ends are included. The store is open just for this call, and a failed assertion leaves
  // this helper, not the calling test.
  void Record(int from, int to) {
    std::string error;
    auto store = record::RecordStore::Open(station, false, error);
    ASSERT_NE(store, nullptr) << error;
    for (int n = from; n <= to; ++n) {
      ASSERT_TRUE(store->Insert(Numbered(n), error)) << error;
    }
  }

  std::vector<record::UnitRecord> CentralUnits() {
    std::string error;
    auto central = record::CentralStore::Connect(cluster.conninfo(), true, error);
    // EXPECT is used because ASSERT needs a function returning void; a failed connection gives an
    // empty list.
    EXPECT_NE(central, nullptr) << error;
    return central ? central->Units({}, error).value_or(std::vector<record::UnitRecord>{})
                   : std::vector<record::UnitRecord>{};
  }

  PostgresCluster cluster;
  QTemporaryDir folder;
  // Built from folder, which must therefore be declared before it.
  std::string station = folder.filePath("record.sqlite").toStdString();
};

TEST_F(CentralTest, EveryUnitArrivesOnceThroughAnOutage) {
  Record(1, 30);
  // Declared before the forwarder so that they outlive it: its callback uses both, and locals are
  // destroyed in reverse order.
  std::mutex mutex;
  std::vector<std::string> troubles;
  record::Forwarder forwarder(
      station, cluster.conninfo(),
      [&](const std::string& trouble) {
        std::lock_guard lock(mutex);
        troubles.push_back(trouble);
      },
      std::chrono::milliseconds(100), std::chrono::milliseconds(400));
  ASSERT_TRUE(WaitFor([&] { return forwarder.Sent() == 30; })) << forwarder.Sent();

  ASSERT_TRUE(cluster.Stop());
  Record(31, 60);  // the station goes on recording meanwhile
  forwarder.Poke();
  // Waits until the outage has been noticed; checking the count straight after the stop would
  // prove little.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return !troubles.empty() && troubles.back().find("away") != std::string::npos;
  }));
  EXPECT_EQ(forwarder.Sent(), 30);

  ASSERT_TRUE(cluster.Start());
  // Sent() counts over the forwarder's life, so the 30 units from before the outage are included.
  ASSERT_TRUE(WaitFor([&] { return forwarder.Sent() == 60; })) << forwarder.Sent();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(troubles.back(), "") << "the trouble is gone once the backlog is sent";
  }
  const std::vector<record::UnitRecord> central = CentralUnits();
  ASSERT_EQ(central.size(), 60u);
  std::set<std::string> ids;
  for (const record::UnitRecord& unit : central) {
    ids.insert(unit.id);
  }
  // Sixty rows with sixty different ids mean that no unit is missing and none came twice.
  EXPECT_EQ(ids.size(), 60u);
  std::string error;
  auto one =
      record::CentralStore::Connect(cluster.conninfo(), true, error)->Unit("unit-0042", error);
  ASSERT_TRUE(one.has_value()) << error;
  EXPECT_EQ(one->transcript, Numbered(42).transcript);
  EXPECT_EQ(one->identity_command, Numbered(42).identity_command);
  EXPECT_EQ(one->errors, Numbered(42).errors);
}

// A crash between the central database taking units and the station marking them sends them
// again: they still arrive once.
TEST_F(CentralTest, UnitsSentAgainArriveOnce) {
  Record(1, 10);
  {
    // The inner block ends this forwarder before the test changes the station's file by hand.
    record::Forwarder forwarder(station, cluster.conninfo(), {}, std::chrono::milliseconds(100));
    ASSERT_TRUE(WaitFor([&] { return forwarder.Sent() == 10; }));
  }
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(station.c_str(), &database), SQLITE_OK);
  // Clears the marks as if the crash had come before they were set, while the central database
  // keeps its ten units.
  ASSERT_EQ(sqlite3_exec(database, "UPDATE units SET forwarded = 0", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(database);
  record::Forwarder again(station, cluster.conninfo(), {}, std::chrono::milliseconds(100));
  // A new forwarder counts from zero, so reaching 10 shows that the units really were sent a
  // second time.
  ASSERT_TRUE(WaitFor([&] { return again.Sent() == 10; }));
  EXPECT_EQ(CentralUnits().size(), 10u);
}

TEST_F(CentralTest, CompanionReportsTheWholeLineFromTheCentralDatabase) {
  Record(1, 12);
  {
    record::Forwarder forwarder(station, cluster.conninfo(), {}, std::chrono::milliseconds(100));
    ASSERT_TRUE(WaitFor([&] { return forwarder.Sent() == 12; }));
  }
  // Runs the companion program as a separate process and returns its raw output, waiting up to 30
  // seconds for it to end.
  const auto companion = [](const QStringList& arguments) {
    QProcess process;
    process.start(QRMX_RECORD_PATH, arguments);
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
  };
  for (const char* command : {"summary", "duplicates", "export"}) {
    // The same command has to print the same bytes from the central database as from the station's
    // own file.
    EXPECT_EQ(companion({"--central", QString::fromStdString(cluster.conninfo()), command}),
              companion({"--database", QString::fromStdString(station), command}))
        << command;
  }
  // The expected bytes are built with their length, so the NUL near the end of the transcript is
  // compared too.
  EXPECT_EQ(companion({"--central", QString::fromStdString(cluster.conninfo()), "transcript",
                       "unit-0007"}),
            QByteArray::fromStdString(Numbered(7).transcript));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
