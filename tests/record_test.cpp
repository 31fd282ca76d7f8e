// The production record: units made from the window's events, kept in a real SQLite file, and
// written off the caller's thread even while the database is away.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>

#include "record/record_settings.h"
#include "record/record_store.h"
#include "record/record_writer.h"
#include "record/unit_recorder.h"

namespace {

using record::UnitRecord;

const std::string kMac = "00:1A:2B:3C:4D:5E";
const std::string kSn = "QRMX770261216000001";
const std::string kIdentity = "setmac " + kMac + " \"" + kSn + "\" 40592613 \r";

// A clock that tells each call apart: 2026-12-16T08:00:01.000Z, ...:02.000Z, ...
record::UnitRecorder::Clock TickingClock() {
  auto ticks = std::make_shared<int>(0);
  return [ticks](bool utc) {
    const int second = utc ? ++*ticks : *ticks;
    char text[40];
    std::snprintf(text, sizeof text,
                  utc ? "2026-12-16T08:00:%02d.000Z" : "2026-12-16T16:00:%02d.000+08:00", second);
    return std::string(text);
  };
}

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest()
      : recorder(
            "bench-7", [this](UnitRecord unit) { units.push_back(unit); }, TickingClock()) {}

  void PlayUnit(const std::string& console) {
    recorder.Received(console.data(), console.size());
    recorder.Wrote("\r\r", 2);
    recorder.Wrote(kIdentity.data(), kIdentity.size());
  }

  std::vector<UnitRecord> units;
  record::UnitRecorder recorder;
};

TEST_F(RecorderTest, ArmedUnitEndsWithItsVerdict) {
  recorder.PortOpened("COM3");
  recorder.Armed(kMac, kSn, 0);
  PlayUnit(std::string("Hit any key\0\xC9\xFD", 13));
  recorder.Passed();
  recorder.Ended(record::kEndedByVerdict, 37.0 / 86400);
  ASSERT_EQ(units.size(), 1u);
  const UnitRecord& unit = units[0];
  EXPECT_EQ(unit.station, "bench-7/COM3");
  EXPECT_EQ(unit.mac, kMac);
  EXPECT_EQ(unit.sn, kSn);
  EXPECT_EQ(unit.identity_command, kIdentity);
  EXPECT_EQ(unit.verdict, "PASS");
  EXPECT_EQ(unit.ended_by, "verdict");
  EXPECT_EQ(unit.elapsed_seconds, 37);
  EXPECT_EQ(unit.transcript, std::string("Hit any key\0\xC9\xFD", 13));
  EXPECT_LT(unit.started_utc, unit.ended_utc);
  EXPECT_EQ(unit.started_local.substr(23), "+08:00");
  EXPECT_EQ(unit.id.size(), 36u);
}

struct EndCase {
  const char* name;
  bool counted_fail;
  bool counted_pass_after;
  const char* ended_by;
  const char* verdict;
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class RecorderEndTest : public RecorderTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RecorderEndTest, KeepsHowTheUnitEndedAndWhatWasCounted) {
  recorder.PortOpened("COM3");
  recorder.Armed(kMac, kSn, 0);
  PlayUnit("ping failed\r\n");
  if (GetParam().counted_fail) {
    recorder.Listed("升级uboot失败");
    recorder.Failed();
  }
  if (GetParam().counted_pass_after) {
    recorder.Passed();
  }
  recorder.Ended(GetParam().ended_by, 0);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].ended_by, GetParam().ended_by);
  EXPECT_EQ(units[0].verdict, GetParam().verdict);
  EXPECT_EQ(units[0].errors, GetParam().counted_fail ? "升级uboot失败\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RecorderEndTest,
    ::testing::Values(EndCase{"FailedDuringTheRun", true, false, "verdict", "FAIL"},
                      EndCase{"FailStaysFail", true, true, "verdict", "FAIL"},
                      EndCase{"PortClosed", false, false, "port closed", "none"},
                      EndCase{"LineLost", false, false, "line lost", "none"},
                      EndCase{"WindowClosed", true, false, "window closed", "FAIL"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST_F(RecorderTest, NewArmingEndsTheUnitInProgressAndAnIdleOneLeavesNoRow) {
  recorder.PortOpened("COM3");  // followed without arming, but nothing arrives
  recorder.Armed(kMac, kSn, 0);
  EXPECT_TRUE(units.empty());
  recorder.Received("U-Boot\r\n", 8);
  recorder.Armed("00:1A:2B:3C:4D:5F", kSn, 5.0 / 86400);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].ended_by, "new unit");
  EXPECT_EQ(units[0].elapsed_seconds, 5);
  recorder.Ended(record::kEndedByPortClosed, 0);
  EXPECT_EQ(units.size(), 1u);  // the second unit saw nothing
}

TEST_F(RecorderTest, ConsoleWhileNoUnitIsFollowedIsNotKept) {
  recorder.Received("Starting kernel ...\r\n", 21);
  recorder.Ended(record::kEndedByPortClosed, 0);
  EXPECT_TRUE(units.empty());
}

UnitRecord SampleUnit(const std::string& id, const std::string& day, const std::string& verdict,
                      const std::string& mac) {
  UnitRecord unit;
  unit.id = id;
  unit.station = "bench-7/COM3";
  unit.started_utc = day + "T08:00:00.000Z";
  unit.started_local = day + "T16:00:00.000+08:00";
  unit.ended_utc = day + "T08:00:21.000Z";
  unit.ended_local = day + "T16:00:21.000+08:00";
  unit.mac = mac;
  unit.sn = kSn;
  unit.identity_command = kIdentity;
  unit.verdict = verdict;
  unit.ended_by = "verdict";
  unit.errors = verdict == "FAIL" ? "run firmware_upd未完成\ndone=0\n" : "";
  unit.elapsed_seconds = 21;
  unit.transcript = std::string(3000, 'a') + std::string("\0\r\n\xFF", 4);
  return unit;
}

class StoreTest : public ::testing::Test {
 protected:
  std::string Path(const char* name = "record.sqlite") const {
    return folder.filePath(name).toStdString();
  }
  QTemporaryDir folder;
  std::string error;
};

TEST_F(StoreTest, KeepsEveryFieldAndTheTranscriptByteForByte) {
  auto store = record::RecordStore::Open(Path(), false, error);
  ASSERT_NE(store, nullptr) << error;
  const UnitRecord written = SampleUnit("u1", "2026-12-16", "FAIL", kMac);
  ASSERT_TRUE(store->Insert(written, error)) << error;
  const std::optional<UnitRecord> read = store->Unit("u1", error);
  ASSERT_TRUE(read.has_value()) << error;
  EXPECT_EQ(read->transcript, written.transcript);
  EXPECT_EQ(read->identity_command, written.identity_command);
  EXPECT_EQ(read->errors, written.errors);
  EXPECT_EQ(read->started_local, written.started_local);
  EXPECT_EQ(read->elapsed_seconds, 21);
  EXPECT_FALSE(store->Unit("nope", error).has_value());
  EXPECT_FALSE(store->Insert(written, error)) << "a unit id is unique";
}

TEST_F(StoreTest, ListsByDayVerdictMacAndSn) {
  auto store = record::RecordStore::Open(Path(), false, error);
  ASSERT_NE(store, nullptr) << error;
  for (const UnitRecord& unit :
       {SampleUnit("a", "2026-12-15", "PASS", kMac), SampleUnit("b", "2026-12-16", "FAIL", kMac),
        SampleUnit("c", "2026-12-16", "PASS", "00:1A:2B:3C:4D:5F"),
        SampleUnit("d", "2026-12-17", "none", kMac)}) {
    ASSERT_TRUE(store->Insert(unit, error)) << error;
  }
  const auto ids = [&](const record::UnitFilter& filter) {
    const std::optional<std::vector<UnitRecord>> found = store->Units(filter, error);
    std::string listed;
    for (const UnitRecord& unit : found.value()) {
      listed += unit.id;
    }
    return listed;
  };
  EXPECT_EQ(ids({}), "abcd");
  EXPECT_EQ(ids({"2026-12-16", "2026-12-16", "", "", ""}), "bc");
  EXPECT_EQ(ids({"2026-12-16", "", "", "", ""}), "bcd");
  EXPECT_EQ(ids({"", "", "PASS", "", ""}), "ac");
  EXPECT_EQ(ids({"", "", "", kMac, ""}), "abd");
  EXPECT_EQ(ids({"", "", "", "", kSn}), "abcd");
}

TEST_F(StoreTest, TranscriptIsCompressedOnlyWhenThatPays) {
  const std::string repetitive(10000, 'x');
  EXPECT_LT(record::PackTranscript(repetitive).size(), 200u);
  const std::string tiny = "ath> ";
  EXPECT_EQ(record::PackTranscript(tiny), "r" + tiny);
  for (const std::string& transcript : {repetitive, tiny, std::string()}) {
    EXPECT_EQ(record::UnpackTranscript(record::PackTranscript(transcript)), transcript);
  }
}

TEST_F(StoreTest, MissingOrDamagedDatabaseIsAClearError) {
  EXPECT_EQ(record::RecordStore::Open(Path("missing.sqlite"), true, error), nullptr);
  EXPECT_FALSE(error.empty());
  QFile damaged(folder.filePath("damaged.sqlite"));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write(QByteArray(8192, '\x5a'));
  damaged.close();
  error.clear();
  EXPECT_EQ(record::RecordStore::Open(Path("damaged.sqlite"), true, error), nullptr);
  EXPECT_NE(error.find("not a"), std::string::npos) << error;
}

TEST_F(StoreTest, UnitsAreForwardedOnceAcknowledged) {
  auto store = record::RecordStore::Open(Path(), false, error);
  ASSERT_NE(store, nullptr) << error;
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(store->Insert(SampleUnit(id, "2026-12-16", "PASS", kMac), error));
  }
  auto waiting = store->Unforwarded(2, error);
  ASSERT_TRUE(waiting.has_value()) << error;
  ASSERT_EQ(waiting->size(), 2u);
  EXPECT_EQ((*waiting)[0].transcript, SampleUnit("a", "2026-12-16", "PASS", kMac).transcript);
  ASSERT_TRUE(store->MarkForwarded({"a", "b"}, error)) << error;
  waiting = store->Unforwarded(10, error);
  ASSERT_EQ(waiting->size(), 1u);
  EXPECT_EQ((*waiting)[0].id, "c");
}

// The database's folder is missing at first (a disconnected drive, say): units wait, the
// trouble is told once, and everything is written once the folder is there.
TEST_F(StoreTest, WriterKeepsUnitsWhileTheDatabaseIsAwayAndResumesByItself) {
  const QString away = folder.filePath("drive");
  std::mutex mutex;
  std::vector<std::string> troubles;
  {
    record::RecordWriter writer(
        QDir(away).filePath("record.sqlite").toStdString(),
        [&](const std::string& trouble) {
          std::lock_guard lock(mutex);
          troubles.push_back(trouble);
        },
        std::chrono::milliseconds(50));
    writer.Write(SampleUnit("a", "2026-12-16", "PASS", kMac));
    writer.Write(SampleUnit("b", "2026-12-16", "FAIL", kMac));
    EXPECT_FALSE(writer.WaitUntilWritten(std::chrono::milliseconds(300)));
    ASSERT_TRUE(QDir().mkpath(away));
    EXPECT_TRUE(writer.WaitUntilWritten(std::chrono::seconds(10)));
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(troubles.size(), 2u);
  EXPECT_NE(troubles[0].find("cannot open"), std::string::npos) << troubles[0];
  EXPECT_EQ(troubles[1], "");
  auto store =
      record::RecordStore::Open(QDir(away).filePath("record.sqlite").toStdString(), true, error);
  ASSERT_NE(store, nullptr) << error;
  EXPECT_EQ(store->Units({}, error)->size(), 2u);
}

struct SettingsCase {
  const char* name;
  const char* file;      // the [record] group's lines
  std::string database;  // relative to the settings file's folder; empty: the default place
  std::string central;
  bool refused;
  friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, ReadsTheRecordGroup) {
  QTemporaryDir folder;
  const QString path = folder.filePath("qrmx770_upgrade.ini");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray("[record]\n") + GetParam().file);
  file.close();
  const record::RecordSettings settings = record::ReadRecordSettings(path);
  EXPECT_EQ(settings.database,
            GetParam().database.empty()
                ? record::DefaultDatabasePath()
                : folder.filePath(QString::fromStdString(GetParam().database)).toStdString());
  EXPECT_EQ(settings.central, GetParam().central);
  EXPECT_EQ(settings.problem.empty(), !GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsTest,
    ::testing::Values(SettingsCase{"Empty", "", "", "", false},
                      SettingsCase{"RelativeDatabase", "database=data/record.sqlite\n",
                                   "data/record.sqlite", "", false},
                      SettingsCase{"Central", "central=\"host=db port=5432 sslmode=verify-full\"\n",
                                   "", "host=db port=5432 sslmode=verify-full", false},
                      SettingsCase{"PasswordInTheConnectionString",
                                   "central=\"host=db password=secret\"\n", "", "", true},
                      SettingsCase{"PasswordInAnUri",
                                   "central=postgresql://station:secret@db/line\n", "", "", true}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

}  // namespace
