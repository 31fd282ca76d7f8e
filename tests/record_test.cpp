// The production record's parts: units made from the run's events, a console kept within
// bounds, the station's SQLite file, the journal and the settings file. (One file past 600
// lines: the parts share the samples of a unit and of a record, and a file of each would repeat
// them.)
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <map>

#include "line/connection_string.h"
#include "line/line_settings.h"
#include "record/bounded_text.h"
#include "record/record_settings.h"
#include "record/station_store.h"
#include "record/unit_columns.h"
#include "record/unit_journal.h"
#include "record/unit_recorder.h"
#include "reports/station_reports.h"
#include "run/receive_path.h"
#include "run/window_events.h"
#include "tests/support/fake_window.h"
#include "tests/support/record_samples.h"

namespace {

using record::UnitRecord;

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

// Code-page texts arrive marked, so the test sees that the recorder converts every one.
std::string MarkedUtf8(std::string_view text) {
  return "<" + std::string(text) + ">";
}

class RecorderTest : public ::testing::Test {
 protected:
  RecorderTest()
      : recorder(
            "bench-7", [this](UnitRecord unit) { units.push_back(unit); }, MarkedUtf8,
            TickingClock()) {}

  void PlayUnit(std::string_view console) {
    recorder.Received(console);
    recorder.Replied("\r\r");
    recorder.WroteIdentity(kIdentity, kMac, kSn);
  }

  std::vector<UnitRecord> units;
  record::UnitRecorder recorder;
};

TEST_F(RecorderTest, ArmedUnitEndsWithItsVerdict) {
  recorder.Following("COM3");
  recorder.Ended(run::UnitEnd::NewUnit, 0);
  recorder.Armed(kMac, kSn);
  PlayUnit(std::string_view("Hit any key\0\xC9\xFD", 13));
  recorder.Counted(run::Verdict::Pass);
  recorder.Ended(run::UnitEnd::Verdict, 37.0 / 86400);
  ASSERT_EQ(units.size(), 1u);
  const UnitRecord& unit = units[0];
  EXPECT_EQ(unit.station, "bench-7/<COM3>");
  EXPECT_EQ(unit.mac, "<" + kMac + ">");
  EXPECT_EQ(unit.sn, "<" + kSn + ">");
  EXPECT_EQ(unit.identity_command, kIdentity) << "the bytes as written";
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
  run::UnitEnd how;
  const char* ended_by;
  const char* verdict;
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class RecorderEndTest : public RecorderTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RecorderEndTest, KeepsHowTheUnitEndedAndWhatWasCounted) {
  recorder.Following("COM3");
  recorder.Armed(kMac, kSn);
  PlayUnit("ping failed\r\n");
  if (GetParam().counted_fail) {
    recorder.Counted(run::Verdict::Fail);
    recorder.Listed("uboot");
  }
  if (GetParam().counted_pass_after) {
    recorder.Counted(run::Verdict::Pass);
  }
  recorder.Ended(GetParam().how, 0);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].ended_by, GetParam().ended_by);
  EXPECT_EQ(units[0].verdict, GetParam().verdict);
  EXPECT_EQ(units[0].errors, GetParam().counted_fail ? "<uboot>\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RecorderEndTest,
    ::testing::Values(
        EndCase{"FailedDuringTheRun", true, false, run::UnitEnd::Verdict, "verdict", "FAIL"},
        EndCase{"FailStaysFail", true, true, run::UnitEnd::Verdict, "verdict", "FAIL"},
        EndCase{"PortClosed", false, false, run::UnitEnd::PortClosed, "port closed", "none"},
        EndCase{"LineLost", false, false, run::UnitEnd::LineLost, "line lost", "none"},
        EndCase{"WindowClosed", true, false, run::UnitEnd::WindowClosed, "window closed", "FAIL"},
        EndCase{"NextUnitArmed", false, false, run::UnitEnd::NewUnit, "new unit", "none"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST_F(RecorderTest, AnIdleUnitLeavesNoRowAndAUnitNeverSwallowsTheNext) {
  recorder.Following("COM3");  // followed without arming, but nothing arrives
  recorder.Ended(run::UnitEnd::NewUnit, 0);
  recorder.Armed(kMac, kSn);
  EXPECT_TRUE(units.empty());
  recorder.Received("U-Boot\r\n");
  recorder.Armed("00:1A:2B:3C:4D:5F", kSn);  // even without the run ending it first
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].ended_by, "new unit");
  recorder.Ended(run::UnitEnd::PortClosed, 0);
  EXPECT_EQ(units.size(), 1u);  // the second unit saw nothing
  recorder.Received("Starting kernel ...\r\n");
  recorder.Ended(run::UnitEnd::PortClosed, 0);
  EXPECT_EQ(units.size(), 1u) << "console while no unit is followed is not kept";
}

// A Reset after arming lets the operator scan another MAC; what went into the unit counts.
TEST_F(RecorderTest, RowCarriesTheIdentityWrittenIntoTheUnit) {
  recorder.Following("COM3");
  recorder.Armed(kMac, kSn);
  recorder.Received("ath> ");
  recorder.WroteIdentity("setmac 00:1A:2B:3C:4D:60 ...", "00:1A:2B:3C:4D:60", kSn);
  recorder.Ended(run::UnitEnd::Verdict, 0);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].mac, "<00:1A:2B:3C:4D:60>");
  EXPECT_EQ(units[0].identity_command, "setmac 00:1A:2B:3C:4D:60 ...");
}

TEST_F(RecorderTest, ConsoleThatStreamsForHoursKeepsItsHeadAndTail) {
  recorder.Following("COM3");
  constexpr std::size_t kChunk = 2048;
  constexpr std::size_t kChunks = 5 * 1024;  // 10 MB, the kept share five times over
  std::string chunk(kChunk, '.');
  for (std::size_t n = 0; n < kChunks; ++n) {
    std::snprintf(chunk.data(), kChunk, "<%zu>", n);
    recorder.Received(chunk);
  }
  recorder.Listed("ping");
  for (int n = 0; n < 10000; ++n) {
    recorder.Listed("a message listed again and again");
  }
  recorder.Ended(run::UnitEnd::PortClosed, 0);
  ASSERT_EQ(units.size(), 1u);
  const std::string& kept = units[0].transcript;
  const std::size_t skipped = kChunk * kChunks - record::UnitRecorder::kKeptTranscript;
  const std::string note = "\r\n[" + std::to_string(skipped) + " bytes not kept]\r\n";
  EXPECT_EQ(kept.size(), record::UnitRecorder::kKeptTranscript + note.size());
  EXPECT_TRUE(kept.starts_with("<0>"));
  EXPECT_NE(kept.find(note), std::string::npos);
  EXPECT_NE(kept.find("<" + std::to_string(kChunks - 1) + ">"), std::string::npos);
  EXPECT_LE(units[0].errors.size(), record::UnitRecorder::kKeptErrors + 64);
  EXPECT_TRUE(units[0].errors.starts_with("<ping>\n"));
  EXPECT_TRUE(units[0].errors.ends_with(" more messages not kept)\n")) << units[0].errors;
}

struct BoundCase {
  const char* name;
  std::size_t length;
  friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }
};

class BoundedTextTest : public ::testing::TestWithParam<BoundCase> {};

// Head 8 and tail 6 bytes, fed in pieces of 5 so that appends cross both edges.
TEST_P(BoundedTextTest, KeepsTheHeadAndTheTailAndSaysWhatItSkipped) {
  std::string text;
  for (std::size_t i = 0; i < GetParam().length; ++i) {
    text += static_cast<char>('a' + i % 26);
  }
  record::BoundedText bounded(8, 6);
  for (std::size_t at = 0; at < text.size(); at += 5) {
    bounded.Append(std::string_view(text).substr(at, 5));
  }
  const std::size_t skipped = text.size() > 14 ? text.size() - 14 : 0;
  EXPECT_EQ(bounded.skipped(), skipped);
  EXPECT_EQ(bounded.Text(), skipped == 0 ? text
                                         : text.substr(0, 8) + "\r\n[" + std::to_string(skipped) +
                                               " bytes not kept]\r\n" + text.substr(8 + skipped));
}

INSTANTIATE_TEST_SUITE_P(Lengths, BoundedTextTest,
                         ::testing::Values(BoundCase{"Empty", 0}, BoundCase{"HeadOnly", 7},
                                           BoundCase{"HeadAndTailExactly", 14},
                                           BoundCase{"OneByteOver", 15},
                                           BoundCase{"ManyTimesOver", 1003}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                           return info.param.name;
                         });

// Chunks already on their way when the port closed still reach the engine; a verdict they bring
// is the unit's, and the port's close then ends nothing more.
TEST(RecordedRunTest, VerdictFromChunksAfterTheCloseIsTheUnitsAndSoIsTheRow) {
  std::vector<UnitRecord> units;
  record::UnitRecorder recorder("bench-7", [&](UnitRecord unit) { units.push_back(unit); });
  run::RunRecord run;
  run.Events = &recorder;
  FakeWindow host;
  run::BuildScript(run);
  run::OnPortOpened(run, host.whole(), "COM3");
  host.wan = kMac;
  host.sn = kSn;
  const auto receive = [&](const std::string& chunk) {
    run::ReceiveChunk(run, host.whole(), chunk.data(), chunk.size());
  };
  receive("Hit any key to stop autoboot");
  for (const char* chunk : {"ath>", "ath>", "Hit any key to stop autoboot", "ath>", "done ath>",
                            "ath>"}) {
    receive(chunk);
  }
  ASSERT_EQ(run.StepIndex, 7);
  run::OnPortClosing(host, host, host, host);
  receive("## Booting image at 9f050000 ...");
  run::OnPortClosed(run);
  ASSERT_EQ(run.PassCount, 1);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].verdict, "PASS");
  EXPECT_EQ(units[0].ended_by, "verdict");
  EXPECT_EQ(units[0].station, "bench-7/COM3");
  EXPECT_EQ(units[0].identity_command, kIdentity);
}

class StoreTest : public ::testing::Test {
 protected:
  std::string Path(const char* name = "record.sqlite") const {
    return folder.filePath(name).toStdString();
  }
  std::unique_ptr<record::StationStore> Open(
      record::StationStore::Mode mode = record::StationStore::Mode::kWrite,
      const char* name = "record.sqlite") {
    return record::StationStore::Open(Path(name), mode, error);
  }
  QTemporaryDir folder;
  record::StoreError error;
  std::string message;
};

TEST_F(StoreTest, KeepsEveryFieldAndTheTranscriptByteForByte) {
  auto store = Open();
  ASSERT_NE(store, nullptr) << error.message;
  const UnitRecord written = SampleUnit("u1", "2026-12-16", "FAIL", kMac);
  ASSERT_TRUE(store->Insert(written, error)) << error.message;
  const std::optional<UnitRecord> read = reports::StationReports(*store).Unit("u1", message);
  ASSERT_TRUE(read.has_value()) << message;
  EXPECT_EQ(read->transcript, written.transcript);
  EXPECT_EQ(read->identity_command, written.identity_command);
  EXPECT_EQ(read->errors, written.errors);
  EXPECT_EQ(read->started_local, written.started_local);
  EXPECT_EQ(read->elapsed_seconds, 21);
  EXPECT_FALSE(reports::StationReports(*store).Unit("nope", message).has_value());
}

// The same unit again (replayed after a crash) is in the record already; another unit under a
// taken id is refused, as is a transcript past the length limit, each with its own reason.
TEST_F(StoreTest, RefusesAUnitForItselfAndSaysWhy) {
  auto store = Open();
  ASSERT_NE(store, nullptr) << error.message;
  ASSERT_TRUE(store->Insert(SampleUnit("u1", "2026-12-16", "PASS", kMac), error));
  EXPECT_TRUE(store->Insert(SampleUnit("u1", "2026-12-16", "PASS", kMac), error))
      << "the same unit counts as written";
  EXPECT_FALSE(store->Insert(SampleUnit("u1", "2026-12-17", "PASS", kMac), error));
  EXPECT_EQ(error.fault, record::StoreFault::kRefused);
  EXPECT_EQ(error.message, "the id u1 is another unit's");
  store->LimitLength(1000);
  UnitRecord big = SampleUnit("u2", "2026-12-16", "PASS", kMac);
  big.transcript.clear();
  for (std::uint32_t noise = 1; big.transcript.size() < 4000;) {
    noise = noise * 1664525 + 1013904223;  // does not compress below the limit
    big.transcript += static_cast<char>(noise >> 24);
  }
  EXPECT_FALSE(store->Insert(big, error));
  EXPECT_EQ(error.fault, record::StoreFault::kRefused);
  EXPECT_EQ(error.message, "string or blob too big");
}

TEST_F(StoreTest, ListsByDayVerdictMacAndSn) {
  auto store = Open();
  ASSERT_NE(store, nullptr) << error.message;
  for (const UnitRecord& unit :
       {SampleUnit("a", "2026-12-15", "PASS", kMac), SampleUnit("b", "2026-12-16", "FAIL", kMac),
        SampleUnit("c", "2026-12-16", "PASS", "00:1A:2B:3C:4D:5F"),
        SampleUnit("d", "2026-12-17", "none", kMac)}) {
    ASSERT_TRUE(store->Insert(unit, error)) << error.message;
  }
  const auto ids = [&](const reports::UnitFilter& filter) {
    const std::optional<std::vector<UnitRecord>> found =
        reports::StationReports(*store).Units(filter, message);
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
    const record::Unpacked unpacked = record::UnpackTranscript(record::PackTranscript(transcript));
    EXPECT_TRUE(unpacked.whole);
    EXPECT_EQ(unpacked.bytes, transcript);
  }
}

// A row written by hand can claim any length and hold anything: unpacking stops at its bound.
TEST(TranscriptTest, UnpackingStopsAtItsBoundWhateverTheRowClaims) {
  const std::string large(16 * 1024 * 1024, 'x');
  std::string lying = record::PackTranscript(large);
  lying.replace(1, 4, std::string("\0\0\0\1", 4));  // "1 byte"
  std::string damaged = record::PackTranscript(std::string(10000, 'y'));
  damaged.resize(damaged.size() - 8);
  const struct {
    const char* what;
    std::string packed;
    std::size_t limit;
    std::size_t kept;
  } cases[] = {
      {"claims 1 byte, holds 16 MiB", lying, record::kLargestTranscript, record::kLargestTranscript},
      {"claims 1 byte, read for 1", lying, 1, 1},
      {"raw, longer than asked", "r" + large, 100, 100},
      {"stream cut short", damaged, record::kLargestTranscript, 10000 - 8},
  };
  for (const auto& each : cases) {
    const record::Unpacked unpacked = record::UnpackTranscript(each.packed, each.limit);
    EXPECT_FALSE(unpacked.whole) << each.what;
    EXPECT_LE(unpacked.bytes.size(), each.kept) << each.what;
    EXPECT_GT(unpacked.bytes.size() + 65536, each.kept) << each.what;
  }
  EXPECT_NE(record::ShownTranscript(lying).find("unpacks to more than 4194304 bytes"),
            std::string::npos);
}

TEST_F(StoreTest, UnitsAreForwardedOnceAcknowledgedInBatchesOfBoundedSize) {
  auto store = Open();
  ASSERT_NE(store, nullptr) << error.message;
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(store->Insert(SampleUnit(id, "2026-12-16", "PASS", kMac), error));
  }
  const std::size_t one = SampleUnit("a", "2026-12-16", "PASS", kMac).transcript.size();
  const auto waiting = [&](int limit, std::size_t bytes) {
    const std::optional<std::vector<UnitRecord>> batch = store->Unforwarded(limit, bytes, message);
    std::string ids;
    for (const UnitRecord& unit : batch.value()) {
      ids += unit.id;
    }
    return ids;
  };
  EXPECT_EQ(waiting(2, 1 << 20), "ab");
  EXPECT_EQ(waiting(10, one + 1), "ab") << "the unit that reaches the byte budget ends the batch";
  EXPECT_EQ(waiting(10, 1), "a") << "a batch holds at least one unit";
  EXPECT_EQ(store->Unforwarded(1, 1 << 20, message)->front().transcript,
            SampleUnit("a", "2026-12-16", "PASS", kMac).transcript);
  ASSERT_TRUE(store->MarkForwarded({"a", "b"}, message)) << message;
  EXPECT_EQ(waiting(10, 1 << 20), "c");
}

struct FileCase {
  const char* name;
  const char* sql;       // what the file holds before the tool opens it; null: 8 KB of noise
  record::StoreFault fault;  // when it is refused
  bool opens;            // for writing; when it does, any row in it is kept
  const char* says;      // how the reason for refusing it begins
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

class StoreFileTest : public StoreTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(StoreFileTest, TellsARecordFromAnythingElse) {
  if (GetParam().sql == nullptr) {
    QFile noise(folder.filePath("record.sqlite"));
    ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
    noise.write(QByteArray(8192, '\x5a'));
  } else {
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database, GetParam().sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);
  }
  for (const auto mode : {record::StationStore::Mode::kRead, record::StationStore::Mode::kWrite}) {
    auto store = Open(mode);
    if (!GetParam().opens) {
      EXPECT_EQ(store, nullptr);
      EXPECT_EQ(error.fault, GetParam().fault);
      EXPECT_TRUE(error.message.starts_with(GetParam().says)) << error.message;
      continue;
    }
    ASSERT_NE(store, nullptr) << error.message;
    EXPECT_EQ(reports::StationReports(*store).Units({}, message)->size(), 1u) << message;
    if (mode == record::StationStore::Mode::kWrite) {
      EXPECT_TRUE(store->Insert(SampleUnit("new", "2026-12-16", "PASS", kMac), error))
          << error.message;
      EXPECT_EQ(store->Unforwarded(10, 1 << 20, message)->size(), 2u);
    }
  }
}

constexpr char kOlderRecord[] =
    "CREATE TABLE units (id TEXT PRIMARY KEY, station TEXT NOT NULL, started_utc TEXT NOT NULL,"
    " started_local TEXT NOT NULL, ended_utc TEXT NOT NULL, ended_local TEXT NOT NULL,"
    " mac TEXT NOT NULL, sn TEXT NOT NULL, identity_command BLOB, verdict TEXT NOT NULL,"
    " ended_by TEXT NOT NULL, errors TEXT NOT NULL, elapsed_seconds INTEGER NOT NULL,"
    " transcript BLOB NOT NULL);"
    "INSERT INTO units VALUES ('old', 's/COM3', '2026-12-01T08:00:00.000Z',"
    " '2026-12-01T16:00:00.000+08:00', '2026-12-01T08:00:20.000Z',"
    " '2026-12-01T16:00:20.000+08:00', '00:1A:2B:3C:4D:5E', 'SN', NULL, 'PASS', 'verdict', '',"
    " 20, 'rU-Boot');";
constexpr char kUnknownUnitsTable[] =
    "CREATE TABLE units (id TEXT PRIMARY KEY, station TEXT, started_utc TEXT, started_local TEXT,"
    " ended_utc TEXT, ended_local TEXT, mac TEXT, sn TEXT, identity_command BLOB, verdict TEXT,"
    " ended_by TEXT, errors TEXT, elapsed_seconds INTEGER, transcript BLOB, forwarded INTEGER,"
    " operator TEXT)";

INSTANTIATE_TEST_SUITE_P(
    Files, StoreFileTest,
    ::testing::Values(
        FileCase{"Noise", nullptr, record::StoreFault::kDamaged, false, "not a production record"},
        FileCase{"AnotherProgramsDatabase", "CREATE TABLE stock (item TEXT)",
                 record::StoreFault::kForeign, false, "not a production record: no table"},
        FileCase{"UnknownUnitsTable", kUnknownUnitsTable, record::StoreFault::kForeign, false,
                 "not a production record: its units have the columns id, station"},
        FileCase{"NewerRecord", "PRAGMA user_version = 99; CREATE TABLE units (id TEXT)",
                 record::StoreFault::kNewer, false, "a record of version 99, newer than this"},
        FileCase{"OlderRecordIsBroughtUpToDate", kOlderRecord, record::StoreFault::kAway, true,
                 ""}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST_F(StoreTest, MissingDatabaseIsAClearErrorAndIsNotMadeForReading) {
  EXPECT_EQ(Open(record::StationStore::Mode::kRead, "missing.sqlite"), nullptr);
  EXPECT_EQ(error.message, "unable to open database file");
  EXPECT_EQ(Open(record::StationStore::Mode::kExisting, "missing.sqlite"), nullptr);
  EXPECT_FALSE(QFile::exists(folder.filePath("missing.sqlite")));
}

TEST(JournalTest, KeepsUnitsByteForByteAndSkipsALineCutShort) {
  QTemporaryDir folder;
  record::UnitJournal journal(folder.filePath("units.journal").toStdString());
  UnitRecord odd = SampleUnit("u1", "2026-12-16", "FAIL", kMac);
  odd.identity_command.reset();
  odd.errors = "升级uboot失败\n\"quoted\"\n";
  std::string error;
  ASSERT_TRUE(journal.Append(odd, "", error)) << error;
  {
    QFile file(folder.filePath("units.journal"));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("{\"id\":\"u2\",\"station\":\"bench-7/CO");  // a crash in the middle of a line
  }
  ASSERT_TRUE(journal.Append(SampleUnit("u3", "2026-12-16", "PASS", kMac), "why", error));
  std::vector<record::UnitJournal::Entry> entries;
  std::size_t unreadable = 0;
  ASSERT_TRUE(journal.Read(
      [&](record::UnitJournal::Entry entry) {
        entries.push_back(std::move(entry));
        return true;
      },
      unreadable, error));
  EXPECT_EQ(unreadable, 1u);
  ASSERT_EQ(entries.size(), 2u);
  const UnitRecord& back = entries[0].unit;
  EXPECT_EQ(back.transcript, odd.transcript);
  EXPECT_EQ(back.identity_command, std::nullopt);
  EXPECT_EQ(back.errors, odd.errors);
  EXPECT_EQ(back.started_local, odd.started_local);
  EXPECT_EQ(back.elapsed_seconds, odd.elapsed_seconds);
  EXPECT_EQ(entries[1].unit.identity_command, kIdentity);
  EXPECT_EQ(entries[1].reason, "why");
}

struct SettingsCase {
  const char* name;
  std::string file;  // the file's text
  bool enabled;
  std::string database;  // relative to the settings file's folder; empty: the default place
  std::string station;   // empty: the host name
  std::string line;
  std::vector<std::string> problems;
  friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, TakesValuesAsWrittenAndNamesEveryProblem) {
  QTemporaryDir folder;
  const QString path = folder.filePath("qrmx770_upgrade.ini");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(GetParam().file));
  file.close();
  record::RecordSettings settings = record::ReadRecordSettings(path);
  line::CheckLineSetting(settings);
  EXPECT_EQ(settings.enabled, GetParam().enabled);
  EXPECT_EQ(settings.database,
            GetParam().database.empty()
                ? record::DefaultDatabasePath()
                : QDir(folder.path()).absoluteFilePath(QString::fromStdString(GetParam().database)).toStdString());
  if (!GetParam().station.empty()) {
    EXPECT_EQ(settings.station, GetParam().station);
  }
  EXPECT_EQ(settings.line, GetParam().line);
  std::vector<std::string> wholes;
  for (const record::SettingsProblem& problem : settings.problems) {
    wholes.push_back(problem.whole);
    EXPECT_TRUE(problem.brief.starts_with(problem.whole.substr(0, problem.whole.find(':')) + ","))
        << problem.brief << ": the brief names the same line";
    for (const std::string& text : {problem.brief, problem.whole}) {
      EXPECT_EQ(text.find("secret"), std::string::npos) << "a password is never repeated";
    }
  }
  EXPECT_EQ(wholes, GetParam().problems);
}

const std::string kPasswordRefused =
    "line= refused: a password in the connection string is refused; put it in PostgreSQL's "
    "password file (pgpass.conf, or ~/.pgpass)";

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsTest,
    ::testing::Values(
        SettingsCase{"Empty", "", true, "", "", "", {}},
        SettingsCase{"EveryKeyInAnyCaseWithABom",
                     "\xEF\xBB\xBF; station 7\r\n[Record]\r\nDatabase = data/record.sqlite\r\n"
                     "STATION=line2,station7\r\n"
                     "LINE=\"host=pg1,pg2 dbname=qrmx770 sslmode=verify-full\"\r\n",
                     true,
                     "data/record.sqlite",
                     "line2,station7",
                     "host=pg1,pg2 dbname=qrmx770 sslmode=verify-full",
                     {}},
        SettingsCase{"BackslashesStayAsWritten",
                     "[record]\ndatabase=D:\\record\\station-7.sqlite\n",
                     true,
                     "D:\\record\\station-7.sqlite",
                     "",
                     "",
                     {}},
        SettingsCase{"BooleanWords", "[record]\nenabled=Off\n", false, "", "", "", {}},
        SettingsCase{"BadBooleanIsNamedAndTheDefaultKept",
                     "[record]\nenabled=nope\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: enabled=nope: not one of true/false, yes/no, on/off, 1/0"}},
        SettingsCase{"UnknownKeysSectionsAndLines",
                     "[record]\ndatabse=x.sqlite\njust words\n[recrod]\nstation=s\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: unknown key 'databse'", "line 3: not key=value",
                      "line 4: unknown section [recrod]"}},
        SettingsCase{"KeyOutsideTheSection",
                     "enabled=false\n[record]\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 1: enabled is outside the [record] section"}},
        SettingsCase{"KeyGivenTwice",
                     "[record]\nstation=a\nstation=b\n",
                     true,
                     "",
                     "b",
                     "",
                     {"line 3: station given again; this one is taken"}},
        SettingsCase{"EmptyPathOrName",
                     "[record]\ndatabase=\nstation=\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: database= names no file", "line 3: station= names no station"}},
        SettingsCase{"PasswordKeyword",
                     "[record]\nline=host=db password=secret\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: " + kPasswordRefused}},
        SettingsCase{"PasswordInAnUri",
                     "[record]\nline=postgresql://station:secret@db/line\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: " + kPasswordRefused}},
        SettingsCase{"PasswordAsAnUriParameter",
                     "[record]\nline=postgresql://station@db/line?password=secret\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: " + kPasswordRefused}},
        SettingsCase{"PasswordAsALaterUriParameter",
                     "[record]\nline=postgresql://db/line?user=s&password=secret\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: " + kPasswordRefused}},
        SettingsCase{"PasswordPercentEncoded",
                     "[record]\nline=postgresql://db/line?%70assword=secret\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: " + kPasswordRefused}},
        SettingsCase{"EmptyPasswordIsNoPassword",
                     "[record]\nline=host=db password=''\n",
                     true,
                     "",
                     "",
                     "host=db password=''",
                     {}},
        SettingsCase{"NotAConnectionString",
                     "[record]\nline=host='db\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: line= refused: not a connection string: a quote that is not "
                      "closed"}},
        SettingsCase{"PasswordThatCannotBeParsed",
                     "[record]\nline=postgresql://op:Sup3r%secret@db1/line\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: line= refused: not a connection string: a \"%\" not followed by "
                      "two hexadecimal digits at character 17"}},
        SettingsCase{"FormerNameOfLineStillRead",
                     "[record]\ncentral=host=db1 dbname=line\n",
                     true,
                     "",
                     "",
                     "host=db1 dbname=line",
                     {}},
        SettingsCase{"LineUnderBothNames",
                     "[record]\ncentral=host=old\nline=host=new\n",
                     true,
                     "",
                     "",
                     "host=new",
                     {"line 3: line given again; this one is taken"}},
        SettingsCase{"PasswordUnderTheFormerName",
                     "[record]\nCentral=host=db password=secret\n",
                     true,
                     "",
                     "",
                     "",
                     {"line 2: " + kPasswordRefused}}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

struct ConninfoCase {
  const char* name;
  std::string conninfo;  // its secret is spelt "Secret" in some letter case
  std::string problem;
  friend void PrintTo(const ConninfoCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectionStringTest : public ::testing::TestWithParam<ConninfoCase> {};

// libpq's own message for a string it cannot parse quotes the part where it stopped, which may
// be the password: the problem is named in other words, and no part of the string is repeated.
TEST_P(ConnectionStringTest, NamesTheProblemWithoutRepeatingTheString) {
  const std::string problem = line::ConnectionStringProblem(GetParam().conninfo);
  EXPECT_EQ(problem, GetParam().problem);
  std::string lower = problem;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  for (const char* part : {"secret", "db1", "line", "op:"}) {
    EXPECT_EQ(lower.find(part), std::string::npos) << part << " repeated: " << problem;
  }
}

const std::string kNotParsed = "not a connection string: ";

INSTANTIATE_TEST_SUITE_P(
    Strings, ConnectionStringTest,
    ::testing::Values(
        ConninfoCase{"Fine", "host=db1 dbname=line sslmode=verify-full", ""},
        ConninfoCase{"PercentInAnUriPassword", "postgresql://op:Sup3r%Secret@db1/line",
                     kNotParsed + "a \"%\" not followed by two hexadecimal digits at character 17"},
        ConninfoCase{"UnclosedIpv6Address", "postgresql://op:Secret@[::1/line",
                     kNotParsed + "an IPv6 address without its closing \"]\""},
        ConninfoCase{"PasswordWithASpace", "host=db1 password=my Secretpart",
                     kNotParsed + "a word without \"=\" (a value with spaces goes in single "
                                  "quotes) at character 22"},
        ConninfoCase{"NulInAPassword", "postgresql://op:Se%00cret@db1/line",
                     kNotParsed + "\"%00\", which libpq refuses at character 17"},
        ConninfoCase{"UnknownUriParameter", "postgresql://db1/line?Secret=x",
                     kNotParsed + "a query parameter libpq does not know at character 23"},
        ConninfoCase{"UnknownOption", "host=db1 Secret=x",
                     kNotParsed + "an option libpq does not know at character 10"},
        ConninfoCase{"KeyPassPhrase", "host=db1 sslkey=k.key sslpassword=Secret",
                     "a client key's pass phrase in the connection string is refused; use a key "
                     "without one, readable by the station's user alone"},
        ConninfoCase{"KeyPassPhraseAsAnUriParameter", "postgresql://db1/line?sslpassword=Secret",
                     "a client key's pass phrase in the connection string is refused; use a key "
                     "without one, readable by the station's user alone"}),
    [](const ::testing::TestParamInfo<ConninfoCase>& info) { return info.param.name; });

// A connection string made of values (the PC's, by add-station) reads back as those values, each
// one option however it is spelt: no value sets another option, whatever white space, quote or
// backslash it holds.
TEST(ConnectionStringWrittenTest, ValuesReadBackAsTheyWere) {
  for (const std::string& value :
       {std::string("db1"), std::string("db\nsslmode=disable"), std::string("db\rsslmode=disable"),
        std::string("db\vsslmode=disable"), std::string("db\fsslmode=disable"),
        std::string("db sslmode=disable"), std::string("it's\\"), std::string("")}) {
    const std::map<std::string, std::string> options = {{"host", value}, {"dbname", "line"}};
    const auto read = line::ConnectionOptions(line::ConnectionString(options));
    ASSERT_TRUE(read.has_value()) << line::ConnectionString(options);
    EXPECT_EQ(read->at("host"), value) << line::ConnectionString(options);
    EXPECT_EQ(read->count("sslmode"), 0u) << line::ConnectionString(options);
  }
}

}  // namespace
