// The HTML report in a real browser: Debian's chromium, headless, opens the file the companion
// wrote, offline, and every chart draws without a console message; the figures in its tables
// are those `summary` prints. The test keeps a screenshot of the page beside itself for a
// person to look at (report-page.png in the build's tests folder).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include "record/station_store.h"

namespace {

using record::UnitRecord;

UnitRecord Unit(int n, const std::string& station, int day, int seconds, const std::string& sn,
                const std::string& verdict, const std::string& errors = "") {
  UnitRecord unit;
  unit.id = "u" + std::to_string(n);
  unit.station = station;
  char start[40], end[40];
  std::snprintf(start, sizeof start, "2026-12-%02dT01:%02d:00.000", day, n % 60);
  std::snprintf(end, sizeof end, "2026-12-%02dT01:%02d:%02d.500", day, n % 60, seconds);
  unit.started_utc = std::string(start) + "Z";
  unit.ended_utc = std::string(end) + "Z";
  unit.started_local = std::string(start) + "+08:00";
  unit.ended_local = std::string(end) + "+08:00";
  unit.mac = "00:1A:2B:3C:4D:5E";
  unit.sn = sn;
  unit.verdict = verdict;
  unit.ended_by = "verdict";
  unit.errors = errors;
  unit.transcript = "U-Boot";
  return unit;
}

// Two days at two stations, with retests, failures of four kinds, a name to escape and messages
// that would end the page's script or swallow the rest of it.
std::vector<UnitRecord> Line() {
  const std::string a = "line2-station7/COM3", b = "line2-<b>&8/COM4";
  return {Unit(1, a, 15, 21, "SN01", "PASS"),
          Unit(2, a, 15, 25, "SN02", "FAIL", "run firmware_upd未完成\ndone=0\n"),
          Unit(3, a, 15, 23, "SN02", "PASS"),
          Unit(4, b, 15, 22, "SN03", "FAIL", "升级uboot失败\n"),
          Unit(5, b, 15, 29, "SN04", "PASS"),
          Unit(6, a, 16, 20, "SN05", "PASS"),
          Unit(7, b, 16, 24, "SN06", "FAIL",
               "</script><script>document.body.dataset.injected=1</script>\n"),
          Unit(8, b, 16, 26, "SN06", "FAIL",
               "</script><script>document.body.dataset.injected=1</script>\n"),
          Unit(9, b, 16, 3, "SN07", "none"),
          Unit(10, a, 16, 27, "SN08", "FAIL", "<!--<script>\n")};
}

struct Output {
  int status;
  QString out, err;
};

Output RunProgram(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(120000);
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

// Headless chromium as the probe of this machine kind starts it: its own empty profile, no
// background connections (the network is closed), no sandbox (the tests may run as root).
Output Chromium(const QTemporaryDir& folder, const QStringList& arguments) {
  return RunProgram(
      QRMX_CHROMIUM_PATH,
      QStringList{"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--user-data-dir=" + folder.filePath("profile"), "--enable-logging=stderr",
                  "--v=0"} +
          arguments);
}

QString Unescaped(QString html) {
  return html.replace("&lt;", "<")
      .replace("&gt;", ">")
      .replace("&quot;", "\"")
      .replace("&#39;", "'")
      .replace("&amp;", "&");
}

// The text of the cells of each row of the page's first table after `heading`.
std::vector<QStringList> TableAfter(const QString& page, const QString& heading) {
  const qsizetype from = page.indexOf(heading);
  const QString table = page.mid(from, page.indexOf("</table>", from) - from);
  static const QRegularExpression row("<tr>(.*?)</tr>"), cell("<t[dh][^>]*>(.*?)</t[dh]>");
  std::vector<QStringList> rows;
  for (const auto& r : row.globalMatch(table)) {
    QStringList cells;
    for (const auto& c : cell.globalMatch(r.captured(1))) {
      cells << Unescaped(c.captured(1));
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(ReportBrowserTest, ChartsDrawOfflineAndTheTablesAreTheSummarys) {
  QTemporaryDir folder;
  const QString database = folder.filePath("record.sqlite");
  {
    record::StoreError error;
    auto store =
        record::StationStore::Open(database.toStdString(), record::StationStore::Mode::kWrite, error);
    ASSERT_NE(store, nullptr) << error.message;
    for (const UnitRecord& unit : Line()) {
      ASSERT_TRUE(store->Insert(unit, error)) << error.message;
    }
  }
  const QString page = folder.filePath("report.html");
  const Output made =
      RunProgram(QRMX_RECORD_PATH, {"--database", database, "report", "--html", page});
  ASSERT_EQ(made.status, 0) << made.err.toStdString();

  const Output dump = Chromium(
      folder, {"--virtual-time-budget=10000", "--dump-dom", QUrl::fromLocalFile(page).toString()});
  ASSERT_EQ(dump.status, 0) << dump.err.toStdString();
  const QString dom = dump.out;
  EXPECT_FALSE(dump.err.contains("CONSOLE"))
      << "the page said something: " << dump.err.toStdString();
  EXPECT_TRUE(dom.contains("data-charts=\"drawn\"")) << dom.left(2000).toStdString();
  for (const char* chart : {"yield", "map", "pareto", "times"}) {
    const qsizetype at = dom.indexOf(QString("id=\"%1\"").arg(chart));
    const QString drawn = dom.mid(at, dom.indexOf("<h2>", at) - at);
    EXPECT_TRUE(drawn.contains("<svg") && drawn.contains("<path")) << chart << " is empty";
  }
  EXPECT_FALSE(dom.contains("<b>&amp;8")) << "a station's name is text, not markup";
  EXPECT_TRUE(dom.contains("<td class=\"text\">line2-&lt;b&gt;&amp;8</td><td class=\"text\">COM4"))
      << "the station and its port apart";
  EXPECT_FALSE(dom.contains("data-injected")) << "a failure message ran as a script";

  // The page's figures per day, and per station and day, are those summary prints, in the same
  // order and form (its last column, the top failures, stands in a table of its own).
  const struct {
    QString heading;
    QStringList by;
    qsizetype columns;
  } tables[] = {{"First-pass and final yield per day", {}, 11},
                {"First-pass yield by station and day", {"--by", "station"}, 13}};
  for (const auto& table : tables) {
    const Output summary =
        RunProgram(QRMX_RECORD_PATH, QStringList{"--database", database, "summary"} + table.by);
    ASSERT_EQ(summary.status, 0) << summary.err.toStdString();
    const QStringList printed = summary.out.split('\n', Qt::SkipEmptyParts).mid(1);
    const std::vector<QStringList> shown = TableAfter(dom, table.heading);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(printed.size() + 1))
        << table.heading.toStdString();
    for (qsizetype i = 0; i < printed.size(); ++i) {
      const QStringList words = printed[i].split(' ', Qt::SkipEmptyParts);
      EXPECT_EQ(shown[static_cast<std::size_t>(i) + 1], words.mid(0, table.columns))
          << printed[i].toStdString();
    }
  }

  const QString screenshot =
      QDir(QCoreApplication::applicationDirPath()).filePath("report-page.png");
  QFile::remove(screenshot);
  const Output shot =
      Chromium(folder, {"--window-size=1100,2600", "--hide-scrollbars",
                        "--screenshot=" + screenshot, QUrl::fromLocalFile(page).toString()});
  EXPECT_EQ(shot.status, 0) << shot.err.toStdString();
  EXPECT_GT(QFileInfo(screenshot).size(), 50000) << "a screenshot of the page is kept";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
