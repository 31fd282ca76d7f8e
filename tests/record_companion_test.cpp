// The production record's companion, run as a program over a small recorded day, and over its
// forged twin whose every text is hostile. (One file past 600 lines: every case runs the same
// program over the same fixture's record, and a second file would share all of it.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>
#include <set>

#include <sqlite3.h>

#include "record/read_only_open.h"
#include "record/station_store.h"
#include "reports/report.h"
#include "tests/support/report_oracle.h"

namespace {

using record::UnitRecord;

// A unit of the day: its id, start (local, +08:00), MAC, SN, verdict, errors, seconds.
UnitRecord DayUnit(const std::string& id, const std::string& local_start, const std::string& mac,
                   const std::string& sn, const std::string& verdict, const std::string& errors,
                   int seconds) {
  UnitRecord unit;
  unit.id = id;
  unit.station = "bench-7/COM3";
  unit.started_local = local_start + ".000+08:00";
  unit.started_utc = local_start + ".000Z";  // the same clock: only the difference matters
  unit.ended_local = unit.started_local;
  char end[8];
  std::snprintf(end, sizeof end, "%02d.000Z", seconds);  // every start is on a whole minute
  unit.ended_utc = local_start.substr(0, 17) + end;
  unit.mac = mac;
  unit.sn = sn;
  if (verdict != "none") {
    unit.identity_command = "setmac " + mac + " \"" + sn + "\" 40592613 \r";
  }
  unit.verdict = verdict;
  unit.ended_by = verdict == "none" ? "line lost" : "verdict";
  unit.errors = errors;
  unit.elapsed_seconds = seconds;
  unit.transcript = "U-Boot " + id + std::string("\0\r\n", 3);
  return unit;
}

const char kMacA[] = "00:1A:2B:3C:4D:01";
const char kMacB[] = "00:1A:2B:3C:4D:02";
const char kMacC[] = "00:1A:2B:3C:4D:03";
const char kNoDone[] = "run firmware_upd未完成\ndone=0\n";

// Two days at one station: on the 16th, SN1 fails then passes, SN2 passes first time, SN3's
// line is lost; on the 17th SN4 passes with SN2's MAC (a duplicate), and SN2 passes again.
std::vector<UnitRecord> RecordedDays() {
  return {
      DayUnit("u1", "2026-12-16T09:00:00", kMacA, "SN1", "FAIL", kNoDone, 30),
      DayUnit("u2", "2026-12-16T09:05:00", kMacA, "SN1", "PASS", "", 20),
      DayUnit("u3", "2026-12-16T09:10:00", kMacB, "SN2", "PASS", "", 22),
      DayUnit("u4", "2026-12-16T09:15:00", kMacC, "SN3", "none", "", 5),
      DayUnit("u5", "2026-12-17T08:00:00", kMacB, "SN4", "PASS", "", 21),
      DayUnit("u6", "2026-12-17T08:30:00", kMacB, "SN2", "PASS", "", 23),
  };
}

class CompanionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record::StoreError error;
    auto store =
        record::StationStore::Open(database.toStdString(), record::StationStore::Mode::kWrite, error);
    ASSERT_NE(store, nullptr) << error.message;
    for (const UnitRecord& unit : RecordedDays()) {
      ASSERT_TRUE(store->Insert(unit, error)) << error.message;
    }
  }

  struct Result {
    int status;
    std::string out, err;
  };
  Result Companion(QStringList arguments, const QString& file = {}) {
    QProcess companion;
    companion.start(QRMX_RECORD_PATH,
                    QStringList{"--database", file.isEmpty() ? database : file} + arguments);
    companion.waitForFinished(30000);
    return {companion.exitCode(), companion.readAllStandardOutput().toStdString(),
            companion.readAllStandardError().toStdString()};
  }
  // The same with its standard output on a terminal: a pseudo-terminal in raw mode, so that what
  // the companion wrote is read as it wrote it.
  Result OnTerminal(QStringList arguments, const QString& file) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      return {-1, "", "no pseudo-terminal"};
    }
    const QString terminal = ptsname(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    QProcess companion;
    companion.setStandardOutputFile(terminal);
    companion.start(QRMX_RECORD_PATH, QStringList{"--database", file} + arguments);
    std::string out;
    bool finished = false;
    for (int waited = 0; waited < 30000 && !finished; waited += 10) {
      finished = companion.waitForFinished(10);
      char buffer[4096];
      for (pollfd ready{master, POLLIN, 0}; poll(&ready, 1, 0) > 0;) {
        const ssize_t read = ::read(master, buffer, sizeof buffer);
        out.append(buffer, read > 0 ? static_cast<std::size_t>(read) : 0);
        if (read <= 0) {
          break;
        }
      }
    }
    close(slave);
    close(master);
    return {companion.exitCode(), out, companion.readAllStandardError().toStdString()};
  }

  QTemporaryDir folder;
  QString database = folder.filePath("record.sqlite");
};

TEST_F(CompanionTest, SummaryGivesEachDaysFiguresAndTopFailures) {
  const Result result = Companion({"summary"});
  ASSERT_EQ(result.status, 0) << result.err;
  // 16th: 4 units (2 PASS, 1 FAIL, 1 none) of SN1 (twice), SN2, SN3: one retest; SN2 passed
  // first (33.3 %), SN1 and SN2 (again on the 17th) at last (66.7 %); times 30, 20, 22 s:
  // median 22, 90th percentile 28.4. 17th: SN4 tried for the first time and passes, SN2's
  // second pass is a retest; 21 and 23 s.
  EXPECT_NE(result.out.find("2026-12-16      4      2      1           1          0        1  "
                            "     33.3%        66.7%            0:00:22         0:00:28  "
                            "run firmware_upd未完成 (1)\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("2026-12-17      2      2      0           0          0        1  "
                            "    100.0%       100.0%            0:00:22         0:00:23  \n"),
            std::string::npos)
      << result.out;
  // By station, the station and its port apart, each column as wide as its longest name.
  const Result by_station = Companion({"summary", "--by", "station"});
  EXPECT_NE(by_station.out.find("day         station  port  units   PASS"), std::string::npos)
      << by_station.out;
  EXPECT_NE(by_station.out.find("2026-12-16  bench-7  COM3      4      2      1"),
            std::string::npos)
      << by_station.out;
  const Result one_day = Companion({"summary", "--from", "2026-12-17", "--to", "2026-12-17"});
  EXPECT_EQ(one_day.out.find("2026-12-16"), std::string::npos) << one_day.out;
}

TEST_F(CompanionTest, FindListsEveryUnitOfAMacInAnyLetterCaseOrAnSn) {
  for (const char* mac : {kMacA, "00:1a:2b:3c:4d:01", "00-1a-2b-3c-4d-01", "001A2B3C4D01"}) {
    const Result by_mac = Companion({"find", mac});
    ASSERT_EQ(by_mac.status, 0) << mac << ": " << by_mac.err;
    EXPECT_NE(by_mac.out.find("FAIL  verdict  u1"), std::string::npos) << by_mac.out;
    EXPECT_NE(by_mac.out.find("PASS  verdict  u2"), std::string::npos) << by_mac.out;
    EXPECT_EQ(by_mac.out.find("u3"), std::string::npos);
  }
  const Result by_sn = Companion({"find", "SN2"});
  EXPECT_NE(by_sn.out.find("u3"), std::string::npos);
  EXPECT_NE(by_sn.out.find("u6"), std::string::npos);
  const Result nothing = Companion({"find", "00:1a:2b:3c:4d:99"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "qrmx770_record: no unit with MAC 00:1A:2B:3C:4D:99\n");
}

TEST_F(CompanionTest, DuplicatesNameAMacOrSnThatPassedInTwoUnits) {
  const Result result = Companion({"duplicates"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string("MAC ") + kMacB + " passed in 3 units: u3, u5, u6\n" +
                            "SN SN2 passed in 2 units: u3, u6\n");
}

TEST_F(CompanionTest, TranscriptIsTheConsoleByteForByte) {
  const Result result = Companion({"transcript", "u4"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string("U-Boot u4\0\r\n", 12));
  const Result missing = Companion({"transcript", "u99"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no unit u99"), std::string::npos);
}

TEST_F(CompanionTest, ExportWritesCsvFilteredByVerdict) {
  const Result result = Companion({"export", "--verdict", "FAIL"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "id,station,started_utc,started_local,ended_utc,ended_local,mac,sn,identity_command,"
            "verdict,ended_by,errors,elapsed_seconds\r\n"
            "u1,bench-7/COM3,2026-12-16T09:00:00.000Z,2026-12-16T09:00:00.000+08:00,"
            "2026-12-16T09:00:30.000Z,2026-12-16T09:00:00.000+08:00,00:1A:2B:3C:4D:01,SN1,"
            "\"setmac 00:1A:2B:3C:4D:01 \"\"SN1\"\" 40592613 \\r\",FAIL,verdict,"
            "\"run firmware_upd未完成\ndone=0\n\",30\r\n");
}

TEST_F(CompanionTest, ReportIsOneOfflinePageOfTheRangeOrAClearError) {
  const QString page = folder.filePath("report.html");
  const Result made =
      Companion({"report", "--html", page, "--from", "2026-12-17", "--to", "2026-12-17"});
  ASSERT_EQ(made.status, 0) << made.err;
  QFile file(page);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());
  EXPECT_TRUE(html.contains("<title>QR-MX770 production record 2026-12-17 to 2026-12-17</title>"));
  EXPECT_TRUE(html.contains("<td class=\"text\">2026-12-17</td>"));
  EXPECT_FALSE(html.contains("<td class=\"text\">2026-12-16</td>")) << "a day outside the range";
  EXPECT_FALSE(html.contains(QRegularExpression("(src|href)=\"?(https?:)?//")))
      << "fetches nothing";
  EXPECT_FALSE(html.contains("QRMX_")) << "a mark left unfilled";

  const QString nowhere = folder.filePath("missing/report.html");
  const Result refused = Companion({"report", "--html", nowhere});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cannot write " + nowhere.toStdString()), std::string::npos)
      << refused.err;
}

TEST_F(CompanionTest, MissingOrDamagedDatabaseIsAClearErrorAndNothingIsCreated) {
  const QString missing = folder.filePath("missing.sqlite");
  const Result absent = Companion({"summary"}, missing);
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.err.find("cannot read"), std::string::npos) << absent.err;
  EXPECT_FALSE(QFile::exists(missing));
  QFile damaged(folder.filePath("damaged.sqlite"));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write(QByteArray(4096, 'x'));
  damaged.close();
  const Result broken = Companion({"summary"}, damaged.fileName());
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("not a production record"), std::string::npos) << broken.err;
}

TEST_F(CompanionTest, VerdictMayBeInAnyLetterCase) {
  const Result lower = Companion({"export", "--verdict", "fail"});
  ASSERT_EQ(lower.status, 0) << lower.err;
  EXPECT_EQ(lower.out, Companion({"export", "--verdict", "FAIL"}).out);
  EXPECT_NE(lower.out.find("\r\nu1,"), std::string::npos);
}

// A label is whatever the scanner read: a cell that a spreadsheet would run as a formula
// starts with an apostrophe.
TEST_F(CompanionTest, ExportedCellsNeverRunAsFormulas) {
  const QString crafted = folder.filePath("crafted.sqlite");
  {
    record::StoreError error;
    auto store =
        record::StationStore::Open(crafted.toStdString(), record::StationStore::Mode::kWrite, error);
    ASSERT_TRUE(
        store->Insert(DayUnit("u1", "2026-12-16T09:00:00", kMacA, "=HYPERLINK(\"http://x\",\"y\")",
                              "FAIL", "+1\n@SUM(A1)\n", 30),
                      error))
        << error.message;
    ASSERT_TRUE(store->Insert(
        DayUnit("u2", "2026-12-16T09:01:00", kMacA, "-2+3", "PASS", "\tx", 30), error));
  }
  const Result result = Companion({"export"}, crafted);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(",\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\","), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(",\"'+1\n@SUM(A1)\n\","), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(",'-2+3,"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(",'\tx,"), std::string::npos) << result.out;
}

// A text a forged record or line may hold, and how a terminal must be shown it: as a field, and
// in a text made of lines (a unit's messages, its console), where an LF ends a line (when not
// given, as the field).
struct Hostile {
  const char* name;
  std::string text;
  std::string shown;
  std::string lines = {};
  std::string Lines() const { return lines.empty() ? shown : lines; }
  friend void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }
};

// What in `out` a terminal would act on, or what would make it read in another order: a control
// character but our own line ends (LF; CR LF in a CSV), a byte that is not UTF-8, a bidirectional
// control or mark, a zero-width character, a separator, the byte order mark. Empty for nothing.
std::string RawIn(const std::string& out, bool csv) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QList<uint> codes = QString(utf8(QByteArray::fromStdString(out))).toUcs4();
  if (utf8.hasError()) {
    return "a byte that is not UTF-8";
  }
  for (qsizetype i = 0; i < codes.size(); ++i) {
    const uint c = codes[i];
    const bool ours =
        c == '\n' || (csv && c == '\r' && i + 1 < codes.size() && codes[i + 1] == '\n');
    if (!ours &&
        (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x61C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF)) {
      return "U+" + QString::number(c, 16).toStdString() + " at character " + std::to_string(i);
    }
  }
  return {};
}

// A text as an SQL literal, byte for byte.
std::string SqlText(const std::string& bytes) {
  return "CAST(X'" + QByteArray::fromStdString(bytes).toHex().toStdString() + "' AS TEXT)";
}

// A record whose every text holds the hostile one: three units of one station and port (A
// failed, B and C passed with one MAC and SN), each refused by the line (A set aside, B let in,
// C dismissed), and D of a day that holds it, with a plain id and the hostile text in its
// console.
class HostileFieldTest : public CompanionTest, public ::testing::WithParamInterface<Hostile> {
 protected:
  void SetUp() override {
    const std::string& h = GetParam().text;
    units = {DayUnit("id" + h + "a", "2026-12-16T09:00:00", kMacA, "sn" + h, "FAIL",
                     "fail" + h + "\n", 30),
             DayUnit("id" + h + "b", "2026-12-16T09:05:00", "ma" + h, "sn" + h, "PASS", "", 20),
             DayUnit("id" + h + "c", "2026-12-16T09:10:00", "ma" + h, "sn" + h, "PASS", "", 20),
             DayUnit("plain", "2026-12-16T09:15:00", kMacB, "SN9", "none", "", 5)};
    for (UnitRecord& unit : units) {
      unit.station = "st" + h + "/po" + h;
      unit.ended_by = "end" + h;
      unit.started_local += "t" + h;
      unit.transcript = "U-Boot " + h + "\r\nnext\r\n";
    }
    units[3].started_local = "2026-12-1" + h;
    record::StoreError error;
    auto store = record::StationStore::Open(hostile.toStdString(),
                                            record::StationStore::Mode::kWrite, error);
    ASSERT_NE(store, nullptr) << error.message;
    // What became of each refusal, and the name a unit let in was recorded under before.
    const std::string settled[][2] = {{"", ""}, {"let in", "old" + h}, {"dismissed", ""}};
    std::string failed;
    for (std::size_t i = 0; i < units.size(); ++i) {
      ASSERT_TRUE(store->Insert(units[i], error)) << error.message;
      ASSERT_TRUE(i == 3 ||
                  store->Run("INSERT INTO central_refusals VALUES (" + SqlText(units[i].id) + ", " +
                                 SqlText("refused" + h) + ", " + SqlText("2026" + h) + ", '" +
                                 settled[i][0] + "', " + SqlText("2026" + h) + ", " +
                                 SqlText(settled[i][1]) + ")",
                             failed))
          << failed;
    }
  }
  QString hostile = folder.filePath("hostile.sqlite");
  std::vector<UnitRecord> units;
};

// Every command shows each text of a station's as ForTerminal writes it, every unit on its own
// line, and says nothing raw to the reader's terminal.
TEST_P(HostileFieldTest, EveryCommandShowsItEscapedAndNothingRaw) {
  const std::string& s = GetParam().shown;
  struct {
    QStringList call;
    int lines;  // 0: not counted
    std::vector<std::string> shows;
  } calls[] = {
      {{"summary"}, 0, {}},
      {{"summary", "--by", "station"}, 0, {"  st" + s + "  ", "  po" + s + "  "}},
      {{"find", kMacA},
       1,
       {"t" + s + "  st" + s + "  po" + s + "  " + kMacA + "  sn" + s + "  FAIL  end" + s + "  id" +
        s + "a\n"}},
      {{"duplicates"},
       2,
       {"MAC ma" + s + " passed in 2 units: id" + s + "b, id" + s + "c\n",
        "SN sn" + s + " passed in 2 units: id" + s + "b, id" + s + "c\n"}},
      {{"refused"},
       9,
       {"    refused 2026" + s + ": refused" + s + "\n",
        "    set aside: qrmx770_record let-in 'id" + s + "a', or dismiss 'id" + s + "a'\n",
        "    let in 2026" + s + ", recorded as old" + s + "\n",
        "    dismissed 2026" + s + ": kept here, sent no more\n"}},
  };
  // The summary names each line of the failed unit's messages.
  for (const QString& line : QString::fromStdString("fail" + GetParam().Lines()).split('\n')) {
    calls[0].shows.push_back(line.toStdString() + " (1)");
  }
  for (const auto& each : calls) {
    for (const bool terminal : {false, true}) {
      const std::string what =
          each.call.join(' ').toStdString() + (terminal ? " on a terminal" : "");
      const Result result =
          terminal ? OnTerminal(each.call, hostile) : Companion(each.call, hostile);
      ASSERT_EQ(result.status, 0) << what << ": " << result.err;
      EXPECT_EQ(RawIn(result.out, false), "") << what << ":\n" << result.out;
      for (const std::string& shown : each.shows) {
        EXPECT_NE(result.out.find(shown), std::string::npos) << what << ": " << shown << " in\n"
                                                             << result.out;
      }
      if (each.lines > 0) {
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), each.lines) << what;
      }
    }
  }
}

// A file or a pipe takes the CSV's and the console's bytes as they are; a terminal is shown
// them escaped, the CSV a unit a line, the console its own lines (an LF of the device's is one).
TEST_P(HostileFieldTest, ExportAndTranscriptKeepTheBytesButShowThemOnATerminal) {
  const std::string& s = GetParam().shown;
  const QString csv = folder.filePath("units.csv");
  QProcess to_file;
  to_file.setStandardOutputFile(csv);
  to_file.start(QRMX_RECORD_PATH, {"--database", hostile, "export"});
  ASSERT_TRUE(to_file.waitForFinished(30000));
  QFile written(csv);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  std::string exact = reports::CsvHeader();
  for (const UnitRecord& unit : units) {
    exact += reports::CsvLine(unit);
  }
  EXPECT_EQ(written.readAll().toStdString(), exact);
  EXPECT_NE(exact.find("sn" + GetParam().text), std::string::npos);

  const Result shown = OnTerminal({"export"}, hostile);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(RawIn(shown.out, true), "") << shown.out;
  EXPECT_EQ(QString::fromStdString(shown.out).count("\n"), 5) << shown.out;
  for (const std::string& field : {"\nid" + s + "a,st" + s + "/po" + s + ",", ",sn" + s + ",",
                                   "\"\"sn" + s + "\"\" 40592613 \\r\"", ",ma" + s + ",",
                                   ",end" + s + ",", ",fail" + s + "\\n,", "t" + s + ","}) {
    EXPECT_NE(shown.out.find(field), std::string::npos) << field << " in\n" << shown.out;
  }

  EXPECT_EQ(Companion({"transcript", "plain"}, hostile).out, units[3].transcript);
  const Result console = OnTerminal({"transcript", "plain"}, hostile);
  ASSERT_EQ(console.status, 0) << console.err;
  EXPECT_EQ(RawIn(console.out, false), "") << console.out;
  EXPECT_EQ(console.out, "U-Boot " + GetParam().Lines() + "\nnext\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HostileFieldTest,
    ::testing::Values(Hostile{"ForgedRow", "\x1b[2K\x1b[1G2026-12-16 forged",
                              "\\x1b[2K\\x1b[1G2026-12-16 forged"},
                      Hostile{"HyperlinkOsc8",
                              "\x1b]8;;mailto:x@example.com\x1b\\link\x1b]8;;\x1b\\",
                              "\\x1b]8;;mailto:x@example.com\\x1b\\\\link\\x1b]8;;\\x1b\\\\"},
                      Hostile{"TitleOsc0", "\x1b]0;retitled\x07", "\\x1b]0;retitled\\x07"},
                      Hostile{"Bell", "ding\x07", "ding\\x07"},
                      Hostile{"CarriageReturn", "over\rwritten", "over\\rwritten"},
                      Hostile{"LineFeed", "two\nlines", "two\\nlines", "two\nlines"},
                      Hostile{"C1AsUtf8",
                              "csi\xc2\x9b"
                              "2J",
                              "csi\\u009b2J"},
                      Hostile{"C1AsRawByte",
                              "csi\x9b"
                              "2J",
                              "csi\\x9b2J"},
                      Hostile{"RightToLeftOverride", "txt\u202Eexe.sh", "txt\\u202eexe.sh"},
                      Hostile{"NotUtf8", "bad\xff\xfe", "bad\\xff\\xfe"}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return info.param.name; });

// The id in the command refused suggests is a word this PC's shell reads as the id: a real
// shell given the word prints the id, and runs nothing.
TEST_F(CompanionTest, RefusedSuggestsTheCommandWithTheIdQuotedForTheShell) {
  const std::set<std::string> ids = {"it's $(touch refused-pwned) `x` \"a b\"",
                                     "5f1c0e2a-7d4b-4c1a"};
  record::StoreError error;
  auto store =
      record::StationStore::Open(database.toStdString(), record::StationStore::Mode::kWrite, error);
  for (const std::string& id : ids) {
    ASSERT_TRUE(
        store->Insert(DayUnit(id, "2026-12-18T09:00:00", kMacA, "SN8", "PASS", "", 20), error));
    ASSERT_TRUE(store->SetAsideRefusedByLine(id, "duplicate", error.message)) << error.message;
  }
  store.reset();
  const Result result = Companion({"refused"});
  ASSERT_EQ(result.status, 0) << result.err;
  const QRegularExpression suggested("set aside: qrmx770_record let-in (.*), or dismiss (.*)\n");
  std::set<std::string> read;
  for (auto match = suggested.globalMatch(QString::fromStdString(result.out)); match.hasNext();) {
    const QRegularExpressionMatch command = match.next();
    EXPECT_EQ(command.captured(1), command.captured(2));
    QProcess shell;
    shell.setWorkingDirectory(folder.path());
    shell.start("/bin/sh", {"-c", "printf %s " + command.captured(1)});
    ASSERT_TRUE(shell.waitForFinished(30000));
    read.insert(shell.readAllStandardOutput().toStdString());
  }
  EXPECT_EQ(read, ids) << result.out;
  EXPECT_FALSE(QFile::exists(folder.filePath("refused-pwned")));
  EXPECT_NE(result.out.find("let-in 5f1c0e2a-7d4b-4c1a,"), std::string::npos) << "plain as it is";
}

struct WrongCall {
  const char* name;
  QStringList arguments;
  std::string says;
  friend void PrintTo(const WrongCall& c, std::ostream* os) { *os << c.name; }
};

class WrongCallTest : public ::testing::TestWithParam<WrongCall> {};

TEST_P(WrongCallTest, IsRefusedWithWhatIsWrongTheUsageAndExitStatusTwo) {
  QProcess companion;
  companion.start(QRMX_RECORD_PATH, GetParam().arguments);
  ASSERT_TRUE(companion.waitForFinished(30000));
  const std::string err = companion.readAllStandardError().toStdString();
  EXPECT_EQ(companion.exitCode(), 2);
  EXPECT_EQ(companion.readAllStandardOutput(), "");
  EXPECT_TRUE(err.starts_with("qrmx770_record: " + GetParam().says + "\nusage:")) << err;
  EXPECT_EQ(err.find("secret"), std::string::npos) << "a password is never repeated";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WrongCallTest,
    ::testing::Values(
        WrongCall{"NoCommand", {}, "no command"},
        WrongCall{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
        WrongCall{"MisspeltOption", {"export", "--form", "2026-12-17"}, "Unknown option 'form'."},
        WrongCall{"OptionWithoutItsValue", {"export", "--from"}, "Missing value after '--from'."},
        WrongCall{"ExtraWord", {"export", "today"}, "export takes 0 words after it"},
        WrongCall{"MissingWord", {"find"}, "find takes 1 word after it"},
        WrongCall{"TwoWords", {"transcript", "u1", "u2"}, "transcript takes 1 word after it"},
        WrongCall{"DayInWords",
                  {"summary", "--from", "yesterday"},
                  "--from yesterday: not a day as YYYY-MM-DD"},
        WrongCall{"DayThatIsNot",
                  {"export", "--to", "2026-02-30"},
                  "--to 2026-02-30: not a day as YYYY-MM-DD"},
        WrongCall{"UnknownVerdict",
                  {"export", "--verdict", "passed"},
                  "--verdict passed: not PASS, FAIL or none"},
        WrongCall{"OptionTheCommandDoesNotTake",
                  {"summary", "--verdict", "PASS"},
                  "summary takes no --verdict"},
        WrongCall{
            "DaysForFind", {"find", "SN1", "--from", "2026-12-16"}, "find takes no --from or --to"},
        WrongCall{"ByForExport", {"export", "--by", "station"}, "export takes no --by"},
        WrongCall{
            "ReportWithoutItsFile", {"report", "--from", "2026-12-16"}, "report needs --html FILE"},
        WrongCall{"HtmlForSummary", {"summary", "--html", "day.html"}, "summary takes no --html"},
        WrongCall{"ByWhatIsNotThere", {"summary", "--by", "day"}, "--by day: only station"},
        WrongCall{"BothDatabases",
                  {"--database", "a.sqlite", "--line", "host=db", "summary"},
                  "--database and --line cannot go together"},
        WrongCall{"InitWithoutLine", {"init"}, "init makes the line's tables: it needs --line"},
        WrongCall{"PasswordOnTheCommandLine",
                  {"--line", "postgresql://station:secret@db/line", "summary"},
                  "--line: a password in the connection string is refused; put it in "
                  "PostgreSQL's password file (pgpass.conf, or ~/.pgpass)"},
        WrongCall{"UnparsablePasswordUnderTheOptionsFormerName",
                  {"--central", "postgresql://op:Sup3r%secret@db1/line", "summary"},
                  "--line: not a connection string: a \"%\" not followed by two hexadecimal "
                  "digits at character 17"}),
    [](const ::testing::TestParamInfo<WrongCall>& info) { return info.param.name; });

// What the companion may find beside a database, and must leave as it was: every file's name,
// owner, size and bytes.
std::map<QString, std::string> Beside(const QString& folder) {
  std::map<QString, std::string> files;
  for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
    QFile bytes(file.filePath());
    std::string content = "?";
    if (bytes.open(QIODevice::ReadOnly)) {
      content = bytes.readAll().toStdString();
    }
    files[file.fileName()] =
        file.owner().toStdString() + " " + std::to_string(file.size()) + " " + content;
  }
  return files;
}

// A copy of a record taken while the tool wrote it: its newest unit is only in the write-ahead
// log, and the log's index was not copied. The companion reads the unit and makes no index (nor
// anything else) beside it.
TEST_F(CompanionTest, ReadsALogWithoutItsIndexAndMakesNothingBesideIt) {
  record::StoreError error;
  auto tool =
      record::StationStore::Open(database.toStdString(), record::StationStore::Mode::kWrite, error);
  ASSERT_TRUE(
      tool->Insert(DayUnit("u7", "2026-12-17T09:00:00", kMacC, "SN7", "PASS", "", 20), error));
  QTemporaryDir copied;
  const QString copy = copied.filePath("station-7.sqlite");
  ASSERT_TRUE(QFile::copy(database, copy));
  ASSERT_TRUE(QFile::copy(database + "-wal", copy + "-wal"));
  tool.reset();
  const std::map<QString, std::string> before = Beside(copied.path());
  for (const QStringList& call :
       {QStringList{"find", "SN7"}, QStringList{"summary"}, QStringList{"export"}}) {
    const Result result = Companion(call, copy);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(call[0] == "summary" ? "2026-12-17      3" : "u7"), std::string::npos)
        << result.out;
    EXPECT_EQ(Beside(copied.path()), before) << call.join(' ').toStdString();
  }
}

// The tool closes between the companion's look at the files and its open: the open finds a log
// that is no longer there, and fails without making one; the companion then looks again.
TEST_F(CompanionTest, OpenThatLosesTheRaceWithTheToolMakesNothing) {
  record::StoreError error;
  auto tool =
      record::StationStore::Open(database.toStdString(), record::StationStore::Mode::kWrite, error);
  ASSERT_TRUE(
      tool->Insert(DayUnit("u7", "2026-12-17T09:00:00", kMacC, "SN7", "PASS", "", 20), error));
  record::ReadOnlyOpening opening;
  std::string why;
  ASSERT_TRUE(record::PlanReadOnlyOpen(database.toStdString(), opening, why)) << why;
  tool.reset();  // the tool's close moves its log into the file and removes the log and index
  ASSERT_FALSE(QFile::exists(database + "-wal"));
  const std::map<QString, std::string> before = Beside(folder.path());
  sqlite3* reader = nullptr;
  const int opened = sqlite3_open_v2(opening.name.c_str(), &reader, opening.flags, opening.vfs);
  const int read = opened == SQLITE_OK ? sqlite3_exec(reader, "SELECT count(*) FROM units", nullptr,
                                                      nullptr, nullptr)
                                       : opened;
  sqlite3_close(reader);
  EXPECT_NE(read, SQLITE_OK);
  EXPECT_EQ(Beside(folder.path()), before);
  const Result again = Companion({"find", "SN7"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Beside(folder.path()), before);
}

// Without --database the companion reads the database the settings file beside it names; a
// settings file it cannot take entirely is a wrong call, not a quiet read of another database.
TEST_F(CompanionTest, SettingsFileWithAProblemIsAWrongCall) {
  QTemporaryDir program;
  const QString companion = program.filePath("qrmx770_record");
  ASSERT_TRUE(QFile::copy(QRMX_RECORD_PATH, companion));
  QFile settings(program.filePath("qrmx770_upgrade.ini"));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("[record]\ndatabse=" + database.toUtf8() + "\n");
  settings.close();
  QProcess misspelt;
  misspelt.start(companion, {"summary"});
  ASSERT_TRUE(misspelt.waitForFinished(30000));
  EXPECT_EQ(misspelt.exitCode(), 2);
  EXPECT_EQ(misspelt.readAllStandardOutput(), "");
  EXPECT_TRUE(misspelt.readAllStandardError().startsWith(
      "qrmx770_record: qrmx770_upgrade.ini: line 2: unknown key 'databse'\n"));

  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write("[record]\ndatabase=" + database.toUtf8() + "\n");
  settings.close();
  QProcess mended;
  mended.start(companion, {"find", "SN1"});
  ASSERT_TRUE(mended.waitForFinished(30000));
  EXPECT_EQ(mended.exitCode(), 0) << mended.readAllStandardError().toStdString();
  EXPECT_TRUE(mended.readAllStandardOutput().contains("u1"));
}

// Every command's output goes somewhere that may be full: the failed write is the command's.
TEST_F(CompanionTest, OutputThatCannotBeWrittenFailsTheCommand) {
  for (const QStringList& call : {QStringList{"export"}, QStringList{"summary"},
                                  QStringList{"transcript", "u1"}, QStringList{"--help"}}) {
    QProcess companion;
    companion.setStandardOutputFile("/dev/full");
    companion.start(QRMX_RECORD_PATH, QStringList{"--database", database} + call);
    ASSERT_TRUE(companion.waitForFinished(30000));
    EXPECT_EQ(companion.exitCode(), 1) << call.join(' ').toStdString();
    EXPECT_EQ(companion.readAllStandardError(),
              "qrmx770_record: cannot write the output: No space left on device\n");
  }
}

struct FolderCase {
  const char* name;
  QFileDevice::Permissions folder;
  bool tool_writing;
  friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class CompanionFolderTest : public CompanionTest,
                            public ::testing::WithParamInterface<FolderCase> {};

// Run by another user in the group of the tool's user (nobody, when the tests run as root) in a
// folder it may only read, or in a folder shared with the tool's user, while the tool writes or
// not: the companion reads the
// whole record and leaves every file as it was, so the tool can always go on writing.
TEST_P(CompanionFolderTest, ReadsTheRecordAndLeavesEveryFileAsItWas) {
  std::unique_ptr<record::StationStore> tool;
  record::StoreError error;
  if (GetParam().tool_writing) {
    tool =
        record::StationStore::Open(database.toStdString(), record::StationStore::Mode::kWrite, error);
    ASSERT_TRUE(
        tool->Insert(DayUnit("u7", "2026-12-17T09:00:00", kMacC, "SN7", "PASS", "", 20), error));
    ASSERT_TRUE(QFile::exists(database + "-wal"));
  }
  ASSERT_TRUE(QFile::setPermissions(folder.path(), GetParam().folder));
  const std::map<QString, std::string> before = Beside(folder.path());
  QProcess companion;
  const QStringList arguments{"--database", database, "export"};
  if (geteuid() == 0) {
    // An engineer's account in the group of the station's user.
    companion.start("runuser", QStringList{"-u", "nobody", "-G", QFileInfo(database).group(), "--",
                                           QRMX_RECORD_PATH} +
                                   arguments);
  } else {
    companion.start(QRMX_RECORD_PATH, arguments);
  }
  ASSERT_TRUE(companion.waitForFinished(30000));
  EXPECT_EQ(companion.exitCode(), 0) << companion.readAllStandardError().toStdString();
  const QString csv = QString::fromUtf8(companion.readAllStandardOutput());
  EXPECT_EQ(csv.count("\r\n"), GetParam().tool_writing ? 8 : 7) << csv.toStdString();
  EXPECT_EQ(Beside(folder.path()), before);
  if (tool) {
    EXPECT_TRUE(
        tool->Insert(DayUnit("u8", "2026-12-17T09:30:00", kMacC, "SN8", "PASS", "", 20), error))
        << "the tool goes on writing: " << error.message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CompanionFolderTest,
    ::testing::Values(FolderCase{"ReadOnlyFolder",
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::ExeGroup,
                                 false},
                      FolderCase{"ReadOnlyFolderWhileTheToolWrites",
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::ExeGroup,
                                 true},
                      FolderCase{"SharedFolder",
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup,
                                 false},
                      FolderCase{"SharedFolderWhileTheToolWrites",
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                     QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup,
                                 true}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
