// The production record through the real window, port and wiring, against the device
// simulator: each way a unit ends leaves exactly its row with the identity written into the
// unit, a database that cannot be written changes nothing of the run and loses nothing at the
// close, and the notice tells what is wrong, the worst first.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

#include "app/production_record.h"
#include "line/line_settings.h"
#include "line/line_trouble.h"
#include "record/record_writer.h"
#include "record/station_store.h"
#include "record/unit_journal.h"
#include "tests/support/end_to_end_fixture.h"
#include "tests/support/reports_of.h"

namespace {

struct RowCase {
  const char* scenario;
  const char* verdict;
  const char* ended_by;
  const char* errors;
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.scenario; }
};

class RecordedUnitTest : public EndToEndTest {
 protected:
  explicit RecordedUnitTest(const QString& scenario) : EndToEndTest(scenario) { StartRecord(); }

  record::RecordSettings Settings() const {
    record::RecordSettings settings;
    settings.database = database;
    settings.station = "bench-7";
    settings.journal_folder = journal.toStdString();
    settings.problems = problems;
    return settings;
  }
  void StartRecord() { production.emplace(run, window, Settings()); }

  // The database's folder is a file: nothing can be written there.
  void BlockDatabase() {
    ASSERT_TRUE(QDir(drive).removeRecursively());
    QFile blocker(drive);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }

  // The rows once the writer has had time to write them.
  std::vector<record::UnitRecord> Rows(std::size_t expected) {
    std::vector<record::UnitRecord> rows;
    (void)QTest::qWaitFor(
        [&] {
          record::StoreError error;
          auto store = record::StationStore::Open(database, record::StationStore::Mode::kRead, error);
          std::string message;
          const auto units = store ? ReportsOf(*store).Units({}, message) : std::nullopt;
          rows = units.value_or(std::vector<record::UnitRecord>{});
          return rows.size() >= expected;
        },
        10000);
    return rows;
  }

  QTemporaryDir folder;
  QString drive = folder.filePath("drive");
  std::string database = QDir(drive).filePath("record.sqlite").toStdString();
  QString journal = folder.filePath("journal");
  std::vector<record::SettingsProblem> problems;
  std::optional<app::ProductionRecord> production;
};

class RowTest : public RecordedUnitTest, public ::testing::WithParamInterface<RowCase> {
 protected:
  RowTest() : RecordedUnitTest(GetParam().scenario) {}
};

TEST_P(RowTest, UnitLeavesItsRow) {
  OpenSimulatorPort();
  const Unit unit = UnitNumber(7);
  const QJsonObject report = RunUnit(unit);
  const std::vector<record::UnitRecord> rows = Rows(1);
  ASSERT_EQ(rows.size(), 1u);
  const record::UnitRecord& row = rows[0];
  EXPECT_EQ(row.verdict, GetParam().verdict);
  EXPECT_EQ(row.ended_by, GetParam().ended_by);
  EXPECT_EQ(row.errors, GetParam().errors);
  EXPECT_EQ(row.mac, unit.mac);
  EXPECT_EQ(row.sn, unit.sn);
  EXPECT_EQ(row.station.substr(0, 8), "bench-7/");
  const std::string sent = Received(report);
  EXPECT_EQ(row.identity_command.value_or(""),
            sent.find("setmac") == std::string::npos
                ? ""
                : "setmac " + unit.mac + " \"" + unit.sn + "\" 40592613 \r");
  record::StoreError error;
  auto store = record::StationStore::Open(database, record::StationStore::Mode::kRead, error);
  std::string message;
  const std::optional<record::UnitRecord> whole = ReportsOf(*store).Unit(row.id, message);
  ASSERT_TRUE(whole.has_value()) << message;
  // The console as received, from the unit's first chunk on: all the simulator printed up to
  // the unit's end.
  const std::string printed = Bytes(report, "printed");
  EXPECT_FALSE(whole->transcript.empty());
  EXPECT_EQ(printed.substr(0, whole->transcript.size()), whole->transcript);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RowTest,
    ::testing::Values(RowCase{"good", "PASS", "verdict", ""},
                      RowCase{"no-done", "FAIL", "verdict", "run firmware_upd未完成\ndone=0\n"},
                      RowCase{"ping-failed", "FAIL", "verdict", "升级uboot失败\n"},
                      RowCase{"line-drop-5", "none", "line lost", ""}),
    [](const ::testing::TestParamInfo<RowCase>& info) {
      std::string name = info.param.scenario;
      std::erase(name, '-');
      return name;
    });

class WindowClosedMidUnitTest : public RecordedUnitTest {
 protected:
  WindowClosedMidUnitTest() : RecordedUnitTest("slow") {}
};

TEST_F(WindowClosedMidUnitTest, LeavesARowWithoutAVerdict) {
  OpenSimulatorPort();
  Scan("001A2B3C0007");
  Scan(QString::fromStdString(UnitNumber(7).sn));
  ASSERT_TRUE(WaitFor([&] { return run.StartPending == 1; }));
  simulator.PowerOn();
  ASSERT_TRUE(WaitFor([&] { return run.StepIndex >= 2; }));
  window.FormClose();  // what a Yes to the close question runs
  const std::vector<record::UnitRecord> rows = Rows(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ended_by, "window closed");
  EXPECT_EQ(rows[0].verdict, "none");
}

class ReArmedUnitTest : public RecordedUnitTest {
 protected:
  ReArmedUnitTest() : RecordedUnitTest("good") {}
};

// Armed, then the port closed and opened (the start stays pending, the fields empty), then the
// next unit scanned: the unit that runs carries the second identity, in the device and the row.
TEST_F(ReArmedUnitTest, RowCarriesTheIdentityScannedLast) {
  OpenSimulatorPort();
  const Unit first = UnitNumber(1);
  Scan(QString::fromStdString(first.mac).remove(':'));
  Scan(QString::fromStdString(first.sn));
  ASSERT_TRUE(WaitFor([&] { return run.StartPending == 1; }));
  PortButton()->click();
  ASSERT_FALSE(PortIsOpen());
  PortButton()->click();
  ASSERT_TRUE(PortIsOpen());
  ASSERT_EQ(run.StartPending, 1);
  const Unit second = UnitNumber(2);
  const QJsonObject report = RunUnit(second);
  ExpectVerdict(report, 0, 0);
  const std::vector<record::UnitRecord> rows = Rows(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mac, second.mac);
  EXPECT_EQ(rows[0].sn, second.sn);
  EXPECT_EQ(rows[0].verdict, "PASS");
  EXPECT_NE(Received(report).find("setmac " + second.mac), std::string::npos);
}

// What is wrong goes, dated and whole, to the log beside the database.
TEST_F(ReArmedUnitTest, TroubleGoesToTheLogBesideTheDatabase) {
  production.reset();
  problems = {{"line 1, unknown key", "line 1: unknown key 'x'"},
              {"line 2, not key=value", "line 2: not key=value"}};
  StartRecord();
  EXPECT_TRUE(WaitFor([&] {
    return Panel(ui::StatusPanels::kNotice) == "settings: line 1, unknown key";
  })) << Panel(ui::StatusPanels::kNotice).toStdString();
  QFile log(QDir(drive).filePath("record.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains(
      "  qrmx770_upgrade.ini:\n    line 1: unknown key 'x'\n    line 2: not key=value\n"));
}

class UnwritableRecordTest : public RecordedUnitTest {
 protected:
  UnwritableRecordTest() : RecordedUnitTest("good,no-done") {}
};

// Units go on as without a record and wait in the journal; at the close they are all there and
// the log says so; the next start, with the database back, writes them.
TEST_F(UnwritableRecordTest, RunIsUnchangedAndTheUnitsWaitInTheJournalThroughTheClose) {
  production.reset();
  BlockDatabase();
  StartRecord();
  OpenSimulatorPort();
  for (int n = 1; n <= 2; ++n) {
    const Unit unit = UnitNumber(n);
    const QJsonObject report = RunUnit(unit);
    ExpectVerdict(report, n == 1 ? 0 : 1, 0);
    EXPECT_EQ(Received(report), WholeDialogue(unit));
  }
  EXPECT_TRUE(WaitFor([&] {
    return Panel(ui::StatusPanels::kNotice) == "record: 2 units wait in journal";
  })) << Panel(ui::StatusPanels::kNotice).toStdString();
  EXPECT_TRUE(StatusBar()->PanelToolTip(ui::StatusPanels::kNotice).contains("cannot"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no dialog";
  window.FormClose();
  production.reset();
  const QString units_journal = QDir(journal).filePath("units.journal");
  EXPECT_EQ(record::UnitJournal(units_journal.toStdString()).Count(), 2u);
  QFile log(QDir(journal).filePath("record.log"));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains(
      ("closing: 2 units wait in the journal " + units_journal).toUtf8()));

  ASSERT_TRUE(QFile::remove(drive));
  StartRecord();
  const std::vector<record::UnitRecord> rows = Rows(2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].mac, UnitNumber(1).mac);
  EXPECT_EQ(rows[1].verdict, "FAIL");
  EXPECT_TRUE(WaitFor([&] { return !QFile::exists(units_journal); }));
  EXPECT_TRUE(WaitFor(
      [&] { return Panel(ui::StatusPanels::kNotice) == ui::StatusPanels::kNoticeText; }));
}

// Both show, the write failure first; the tool tip has the whole of each.
TEST_F(UnwritableRecordTest, SettingsProblemAndWriteFailureBothShowTheWorseFirst) {
  production.reset();
  BlockDatabase();
  problems = {{"line 3, unknown key", "line 3: unknown key 'databse'"}};
  StartRecord();
  EXPECT_TRUE(WaitFor([&] {
    return Panel(ui::StatusPanels::kNotice) ==
           "record: database away  |  settings: line 3, unknown key";
  })) << Panel(ui::StatusPanels::kNotice).toStdString();
  const QString detail = StatusBar()->PanelToolTip(ui::StatusPanels::kNotice);
  EXPECT_TRUE(detail.startsWith("cannot make the folder " + drive)) << detail.toStdString();
  EXPECT_TRUE(detail.contains("qrmx770_upgrade.ini:\nline 3: unknown key 'databse'"));
}

// The record's trouble still shows its cause when the database comes back: the log goes back
// beside the database too.
TEST_F(UnwritableRecordTest, LogGoesBackBesideTheDatabaseOnceItCanBeWritten) {
  production.reset();
  BlockDatabase();
  StartRecord();
  ASSERT_TRUE(WaitFor([&] { return Panel(ui::StatusPanels::kNotice) == "record: database away"; }))
      << Panel(ui::StatusPanels::kNotice).toStdString();
  QFile away(QDir(journal).filePath("record.log"));
  ASSERT_TRUE(away.open(QIODevice::ReadOnly));
  EXPECT_TRUE(away.readAll().contains("cannot make the folder"));
  ASSERT_TRUE(QFile::remove(drive));
  OpenSimulatorPort();
  RunUnit(UnitNumber(1));
  ASSERT_EQ(Rows(1).size(), 1u);
  QFile beside(QDir(drive).filePath("record.log"));
  EXPECT_TRUE(WaitFor([&] { return beside.exists(); }));
  ASSERT_TRUE(beside.open(QIODevice::ReadOnly));
  EXPECT_TRUE(beside.readAll().contains("record: all well again"));
}

}  // namespace

namespace record {
// A trouble in a test's name: its notice.
void PrintTo(const Trouble& trouble, std::ostream* os) {
  *os << trouble.notice;
}
}  // namespace record

namespace {

class NoticeTest : public WindowTest,
                   public ::testing::WithParamInterface<std::pair<const char*, record::Trouble>> {};

// Every trouble the record tells shows its cause in the notice panel at the window's size, in
// the window's own face and within the 36 characters a station PC's face shows there, with
// numbers as big as a station's (99 999 units, a settings file's line 999); the whole story is
// the tool tip's.
TEST_P(NoticeTest, CauseFitsThePanel) {
  const record::Trouble& trouble = GetParam().second;
  window.ShowRecordTrouble(QString::fromStdString(trouble.notice),
                           QString::fromStdString(trouble.detail));
  const QString shown = Panel(ui::StatusPanels::kNotice);
  EXPECT_EQ(shown.toStdString(), trouble.notice);
  EXPECT_LE(shown.size(), 36) << trouble.notice;
  EXPECT_LE(StatusBar()->fontMetrics().horizontalAdvance(shown),
            StatusBar()->PanelRect(ui::StatusPanels::kNotice).width() - 4)
      << trouble.notice;
  EXPECT_EQ(StatusBar()->PanelToolTip(ui::StatusPanels::kNotice).toStdString(), trouble.detail);
}

// The problems of a settings file that ends in `text`, its last line the file's line 999, as
// the tool finds them.
std::vector<record::SettingsProblem> SettingsProblemsAtLine999(const std::string& text) {
  QTemporaryDir folder;
  const QString path = folder.filePath("qrmx770_upgrade.ini");
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  const auto lines_before = 998 - std::count(text.begin(), text.end(), '\n');
  file.write(QByteArray(lines_before, '\n') + QByteArray::fromStdString(text) + "\n");
  file.close();
  record::RecordSettings settings = record::ReadRecordSettings(path);
  line::CheckLineSetting(settings);
  return settings.problems;
}

std::vector<std::pair<const char*, record::Trouble>> EveryKindOfTrouble() {
  constexpr std::size_t kMany = 99999;
  const std::vector<std::pair<const char*, record::WriterState>> writer = {
      {"UnitsInMemory", {.in_memory = kMany}},
      {"UnitsLost", {.lost = kMany}},
      {"UnitsInJournal", {.journaled = kMany}},
      {"DatabaseAway", {.database_error = "cannot open record.sqlite: disk I/O error"}},
      {"UnitsSetAside", {.set_aside = kMany}},
      {"DamagedMovedAside",
       {.moved_aside = record::MovedAsideTrouble(true, "record.sqlite", "x", "not a database")}},
      {"ForeignMovedAside",
       {.moved_aside = record::MovedAsideTrouble(false, "record.sqlite", "x", "a stock list")}}};
  std::vector<std::pair<const char*, record::Trouble>> troubles;
  for (const auto& [name, state] : writer) {
    troubles.emplace_back(name, record::WriterTrouble(state));
  }
  const std::string cannot_reach = "cannot reach the line's database";
  const std::pair<const char*, std::string> line_errors[] = {
      {"CertificateNotTrusted",
       "connection to server at \"localhost\" (127.0.0.1), port 5432 failed: SSL error: "
       "certificate verify failed"},
      {"CertificateOfAnotherHost",
       "connection to server at \"db1\" (10.0.0.5), port 5432 failed: server certificate for "
       "\"db2\" does not match host name \"db1\""},
      {"NoAnswer", "cannot connect: no answer from the server in time"},
      {"UnknownHost",
       "could not translate host name \"db.line2\" to address: Name or service not known"},
      {"Refused",
       "connection to server at \"127.0.0.1\", port 5433 failed: Connection refused\n\tIs the "
       "server running on that host and accepting TCP/IP connections?"},
      {"LoginRefused",
       "connection to server at \"db1\" (10.0.0.5), port 5432 failed: FATAL:  password "
       "authentication failed for user \"station7\""},
      {"NoRight", "ERROR:  permission denied for table units"},
      {"NotThisStationsRole",
       "ERROR:  new row violates row-level security policy for table \"units\""},
      {"NotThisStationsState", "ERROR:  role \"station7\" may not write the state of this station"},
      {"NoTable", "ERROR:  relation \"units\" does not exist"},
      {"NoDatabase", "FATAL:  database \"qrmx770\" does not exist"},
      {"NoUser", "FATAL:  role \"station7\" does not exist"},
      {"Lost", "server closed the connection unexpectedly"},
      {"Else", "ERROR:  out of shared memory"}};
  for (const auto& [name, error] : line_errors) {
    troubles.emplace_back(name, line::ForwardingTrouble(cannot_reach, error));
  }
  troubles.emplace_back(
      "StationRecordUnreadable",
      line::ForwardingTrouble("cannot read the station's record", "database is locked"));
  troubles.emplace_back("UnitsRefused", line::LineRefusalTrouble(99999));
  troubles.emplace_back("StateRefused",
                        line::StateRefusalTrouble("ERROR:  invalid byte sequence for encoding"));
  troubles.emplace_back(
      "NoRightToSendState",
      line::StateNotSentTrouble("ERROR:  permission denied for function record_station_state"));
  troubles.emplace_back("StateNotSent", line::StateNotSentTrouble("ERROR:  out of memory"));
  troubles.emplace_back("OlderLineDatabase", line::LineVersionTrouble(1, 99));
  for (const char* text :
       {"[nope]", "just words", "[record]\nline_x=1", "[record]\nenabled=2",
        "[record]\ndatabase=", "[record]\nstation=a\nstation=b", "[record]\nline=host='db"}) {
    troubles.emplace_back(text, app::SettingsTrouble(SettingsProblemsAtLine999(text)));
  }
  return troubles;
}

INSTANTIATE_TEST_SUITE_P(Troubles, NoticeTest, ::testing::ValuesIn(EveryKindOfTrouble()),
                         [](const auto& info) {
                           std::string name = info.param.first;
                           std::erase_if(name, [](char c) { return !std::isalnum(c); });
                           return name;
                         });

}  // namespace
