// The line's live page: `qrmx770_record serve` on a throwaway PostgreSQL, fed by a station's
// real recorder, writer, state and forwarder, watched in Debian's headless chromium; and the
// server under wrong calls, bad requests and idle, slow and hostile clients. (One file, long:
// every case shares the one fixture of a server, a line and a browser, whose start is most of a
// case's cost and whose parts the cases reach alike.)
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libpq-fe.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <map>
#include <mutex>

#include "line/line_schema.h"
#include "run/receive_path.h"
#include "run/run_record.h"
#include "run/window_events.h"
#include "tests/support/companion_process.h"
#include "tests/support/fake_window.h"
#include "tests/support/gbk.h"
#include "tests/support/headless_browser.h"
#include "tests/support/http_client.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/postgres_session.h"
#include "tests/support/process_memory.h"
#include "tests/support/served_page.h"
#include "tests/support/station_pipeline.h"
#include "tests/support/unit_rows.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// A connection string of a station's role, named as the tool names its connections: while a
// session of it is open, the station is there, if quiet.
std::string AsTheTool(const std::string& conninfo) {
  return conninfo + " application_name='" + line::kStationApplication + "'";
}

// The line's database with two stations' roles and the engineer's, and `serve` over it.
class LivePageTest : public ::testing::Test {
 protected:
  static constexpr char kMarkedStation[] = "line2-<i>8</i>";

  void SetUp() override {
    ASSERT_TRUE(cluster.initialised() && cluster.Start());
    ASSERT_EQ(Companion({"--line", QString::fromStdString(cluster.conninfo()), "init"}).status, 0);
    ASSERT_TRUE(
        cluster.Psql("CREATE ROLE station_a LOGIN; CREATE ROLE station_b LOGIN; "
                     "CREATE ROLE engineer LOGIN; " +
                     StationGrants("station_a", "bench-7") +
                     StationGrants("station_b", kMarkedStation) + ReaderGrants("engineer")));
    served = std::make_unique<Served>(cluster.conninfo("engineer"));
    ASSERT_GT(served->port(), 0);
  }

  // The text of a station's tile, or "" while there is none.
  QString Tile(const QString& station) {
    const auto text = browser.Evaluate(
        "[...document.querySelectorAll('#stations .tile')].filter(t => t.dataset.station === " +
        Quoted(station) + ").map(t => t.className + '|' + t.innerText).join()");
    return text ? text->toString() : QString();
  }
  // How many clocks count on in a station's tile (its unit's time, the time since it was
  // heard); -1 without the tile.
  int ClocksIn(const QString& station) {
    const auto count = browser.Evaluate(
        "[...document.querySelectorAll('#stations .tile')].filter(t => t.dataset.station === " +
        Quoted(station) + ").map(t => t.querySelectorAll('.clock, .ago').length).join()");
    return count && !count->toString().isEmpty() ? count->toString().toInt() : -1;
  }
  bool TileShows(const QString& station, const QString& text) {
    return WaitUntil([&] { return Tile(station).contains(text); }, 15000);
  }
  // Waits until the line serve last read holds `text`: a page opened then shows it at once.
  bool LineHolds(const std::string& text) {
    return WaitUntil([&] { return Get(served->port(), "/line").find(text) != std::string::npos; },
                     15000);
  }
  static QString Quoted(const QString& text) {
    return "'" + QString(text).replace("\\", "\\\\").replace("'", "\\'") + "'";
  }

  PostgresCluster cluster;
  QTemporaryDir folder;
  std::unique_ptr<Served> served;
  HeadlessBrowser browser;
};

// A unit seen from the page as the station runs it: armed, running with its step moving, PASS,
// each shown as it happens (pushed, the page never asks again), and the line's figures with it.
TEST_F(LivePageTest, PageFollowsAUnitFromArmedToPass) {
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(served->url()));
  StationPipeline station("bench-7", folder.path().toStdString(), cluster.conninfo("station_a"));
  station.run().Following("COM3");
  EXPECT_TRUE(TileShows("bench-7", "waiting")) << Tile("bench-7").toStdString();
  station.run().Armed("00:1A:2B:3C:4D:5E", "QRMX770261217000001");
  EXPECT_TRUE(TileShows("bench-7", "armed")) << Tile("bench-7").toStdString();
  EXPECT_TRUE(Tile("bench-7").contains("QRMX770261217000001"));
  station.run().Received("U-Boot 1.1.4\r\nHit any key to stop autoboot");
  station.run().Replied("\r\r");
  EXPECT_TRUE(TileShows("bench-7", "running, step 1 of 7")) << Tile("bench-7").toStdString();
  for (int step = 2; step <= 6; ++step) {
    station.run().Replied("\r\r");
  }
  EXPECT_TRUE(TileShows("bench-7", "running, step 6 of 7")) << Tile("bench-7").toStdString();
  station.run().Replied("reset\r");
  station.run().Counted(run::Verdict::Pass);
  station.run().Ended(run::UnitEnd::Verdict, 0.0003);
  EXPECT_TRUE(TileShows("bench-7", "state-PASS")) << Tile("bench-7").toStdString();
  EXPECT_TRUE(TileShows("bench-7", "today PASS 1, FAIL 0, first pass 100.0%"))
      << Tile("bench-7").toStdString();
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('figures').innerText.includes('1\\nunits today')", 15000));
  EXPECT_EQ(station.sent(), 1);
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// Markup in a station's name, its notice and a failure message shows as text; a station whose
// heartbeats stopped turns silent (while one that keeps sending them does not), one with an old
// unsent unit stands out; the transcript and the search answer. A screenshot of the page, with
// a station running a unit beside them, is kept for a person to look at (live-page.png in the
// build's tests folder).
TEST_F(LivePageTest, TextsStayTextAndSilentStationsShow) {
  ASSERT_TRUE(browser.started());
  const QString marked = kMarkedStation;
  ASSERT_TRUE(cluster.Psql(
      "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, "
      "sn, identity_command, verdict, ended_by, errors, elapsed_seconds, transcript) VALUES "
      "('f-1', '" +
      marked +
      "/COM4', '2026-12-17T01:00:00.000Z', to_char(now(), "
      "'YYYY-MM-DD') || 'T09:00:00.000+08:00', '2026-12-17T01:00:30.000Z', to_char(now(), "
      "'YYYY-MM-DD') || 'T09:00:30.000+08:00', '00:1A:2B:3C:4D:08', 'SN<b>8</b>', NULL, 'FAIL', "
      "'verdict', '</script><b>boom</b>' || chr(10), 30, convert_to('U-Boot 失败', 'GB18030'))"));
  PostgresSession quiet(AsTheTool(cluster.conninfo("station_b")));
  ASSERT_TRUE(
      quiet.Run("SELECT record_station_state('" + marked.toStdString() +
                "', '1.2', 'running', 4, '00:1A:2B:3C:4D:08', 'SN<b>8</b>', 5000, "
                "to_char(now(), 'YYYY-MM-DD'), 0, 1, 5, (now() - interval '2 hours')::text, "
                "'<img src=x onerror=document.body.dataset.injected=1>', '')"));
  StationPipeline running("bench-7", folder.path().toStdString(), cluster.conninfo("station_a"));
  running.run().Following("COM3");
  running.run().Armed("00:1A:2B:3C:4D:5E", "QRMX770261217000002");
  running.run().Received("U-Boot");
  running.run().Replied("\r\r");
  running.run().Replied("run uboot_upg\r");
  ASSERT_TRUE(browser.Open(served->url()));
  EXPECT_TRUE(TileShows("bench-7", "running, step 2 of 7")) << Tile("bench-7").toStdString();
  EXPECT_TRUE(TileShows(marked, "5 units not yet sent")) << Tile(marked).toStdString();
  EXPECT_TRUE(Tile(marked).contains("behind")) << Tile(marked).toStdString();
  EXPECT_TRUE(Tile(marked).contains("<img src=x")) << "the notice as text";
  const auto elements = browser.Evaluate(
      "document.querySelectorAll('#stations i, #stations img, #failures b').length + "
      "(document.body.dataset.injected ? 100 : 0)");
  ASSERT_TRUE(elements.has_value());
  EXPECT_EQ(elements->toInt(), 0) << "markup from the record made no element";
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('failures').innerText.includes('</script><b>boom</b>')", 15000));

  // Its one state was its last, its connection still open: 30 s later it is silent, while the
  // running station is not; it says when it was last heard and at which step, with no clock
  // counting on, and it stays silent (a tile that went back and forth around the line's 30 s
  // would show it as heard again within a few seconds).
  EXPECT_TRUE(WaitUntil([&] { return Tile(marked).contains("state-silent"); }, 60000))
      << Tile(marked).toStdString();
  EXPECT_FALSE(Tile("bench-7").contains("silent")) << Tile("bench-7").toStdString();
  const QString silent = Tile(marked);
  EXPECT_TRUE(silent.contains("\nsilent\n")) << silent.toStdString();
  EXPECT_TRUE(silent.contains(QRegularExpression("last heard \\d\\d:\\d\\d:\\d\\d, step 4 of 7")))
      << silent.toStdString();
  EXPECT_EQ(ClocksIn(marked), 0) << "no clock counting";
  for (int look = 0; look < 20; ++look) {
    QThread::msleep(250);
    ASSERT_TRUE(Tile(marked).contains("state-silent"))
        << look << ": " << Tile(marked).toStdString();
  }

  const auto transcript = browser.Evaluate(
      "fetch('/transcript?id=f-1').then(r => r.headers.get('content-type') + '|' + r.status)");
  ASSERT_TRUE(transcript.has_value());
  EXPECT_EQ(transcript->toString(), "text/plain; charset=GB18030|200");
  const auto found = browser.Evaluate(
      "(async () => { document.getElementById('query').value = '00:1a:2b:3c:4d:08';"
      " document.querySelector('#find button').click();"
      " for (let i = 0; i < 100 && document.getElementById('found').hidden; ++i)"
      "   await new Promise(r => setTimeout(r, 100));"
      " return document.getElementById('found').innerText; })()");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->toString().contains("SN<b>8</b>")) << found->toString().toStdString();

  const QString screenshot = QDir(QCoreApplication::applicationDirPath()).filePath("live-page.png");
  QFile::remove(screenshot);
  EXPECT_TRUE(browser.Screenshot(screenshot));
  EXPECT_GT(QFileInfo(screenshot).size(), 20000) << "a screenshot of the page is kept";
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// A unit that fails at the boot loader's ping, played by the step engine itself: its tile says
// FAIL with the failure's first message while the unit goes on, with its step only going on,
// and keeps it after the verdict; the firmware's boot text after the verdict starts no unit.
// The unit reaches the line's database as FAIL.
TEST_F(LivePageTest, UnitThatFailsMidScriptStaysFail) {
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(served->url()));
  StationPipeline station("bench-7", folder.path().toStdString(), cluster.conninfo("station_a"),
                          [](std::string_view text) { return Utf8FromGbk(std::string(text)); });
  run::RunRecord run;
  FakeWindow window;
  run::BuildScript(run);
  run::ResetForShow(run);
  run.Events = &station.run();
  const auto feed = [&](const std::string& chunk) {
    run::ReceiveChunk(run, window.whole(), chunk.data(), chunk.size());
  };
  run::OnPortOpened(run, window.whole(), "COM3");
  window.wan = "00:1A:2B:3C:4D:5E";  // the operator scans the unit, and the entry rules arm it
  window.sn = "QRMX770261216000001";
  run.Events->Armed(window.wan, window.sn);
  run::ArmUnit(run);
  const std::string autoboot = "U-Boot 1.1.4\r\nHit any key to stop autoboot:  1 ";
  feed(autoboot);
  feed("\r\nath> ");
  feed("done\r\nath> ");
  feed("U-Boot 1.1.4\r\nping failed; host 192.168.1.10 is not alive\r\n" + autoboot.substr(14));
  EXPECT_TRUE(TileShows("bench-7", "state-FAIL")) << Tile("bench-7").toStdString();
  EXPECT_TRUE(TileShows("bench-7", "升级uboot失败")) << Tile("bench-7").toStdString();
  EXPECT_TRUE(TileShows("bench-7", "the unit goes on: step 4 of 7"))
      << Tile("bench-7").toStdString();
  feed("\r\nath> ");
  feed("done\r\nath> ");
  EXPECT_TRUE(TileShows("bench-7", "the unit goes on: step 6 of 7"))
      << Tile("bench-7").toStdString();
  feed("\r\nath> ");
  feed("## Booting image at 9f050000 ...\r\n");
  ASSERT_EQ(run.StepIndex, -1) << "the verdict ended the unit";
  feed("Starting kernel ...\r\n");
  feed("[    0.000000] Linux version 4.14.241\r\n");
  ASSERT_TRUE(WaitUntil([&] { return station.sent() == 1; }, 15000));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const QString tile = Tile("bench-7");
        return tile.contains("state-FAIL") && !tile.contains("goes on");
      },
      15000))
      << Tile("bench-7").toStdString();
  for (int look = 0; look < 12; ++look) {
    QThread::msleep(250);
    const QString tile = Tile("bench-7");
    ASSERT_TRUE(tile.contains("state-FAIL") && tile.contains("升级uboot失败") &&
                !tile.contains("running") && !tile.contains("goes on"))
        << look << ": " << tile.toStdString();
  }
  EXPECT_TRUE(TileShows("bench-7", "today PASS 0, FAIL 1")) << Tile("bench-7").toStdString();
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('failures').innerText.includes('QRMX770261216000001')", 15000));
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// A tool killed in the middle of a unit closes its connection with it: its tile says at once
// that the station is gone, when it was last heard and at which step, and counts no clock on.
TEST_F(LivePageTest, KilledToolIsShownGone) {
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(served->url()));
  QProcess tool;
  tool.start(QRMX_STATION_CHILD_PATH,
             {folder.path(), QString::fromStdString(cluster.conninfo("station_a")), "bench-7"});
  ASSERT_TRUE(tool.waitForReadyRead(30000));
  ASSERT_TRUE(TileShows("bench-7", "running, step 3 of 7")) << Tile("bench-7").toStdString();
  kill(static_cast<pid_t>(tool.processId()), SIGKILL);
  tool.waitForFinished(10000);
  EXPECT_TRUE(TileShows("bench-7", "state-gone")) << Tile("bench-7").toStdString();
  const QString gone = Tile("bench-7");
  EXPECT_TRUE(gone.contains(QRegularExpression("last heard \\d\\d:\\d\\d:\\d\\d, step 3 of 7")))
      << gone.toStdString();
  EXPECT_TRUE(gone.contains("QRMX770261217000003")) << gone.toStdString();
  EXPECT_EQ(ClocksIn("bench-7"), 0) << "no clock counting";
}

// A station on a port whose name holds '/' (a Linux tty) has its first-pass yield on its tile;
// a station whose serial line was lost says so.
TEST_F(LivePageTest, StationOfATtyPortAndALostLine) {
  ASSERT_TRUE(cluster.Psql(
      "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, "
      "sn, identity_command, verdict, ended_by, errors, elapsed_seconds, transcript) VALUES "
      "('t-1', 'bench-7//dev/ttyUSB0', to_char(now() AT TIME ZONE 'UTC', "
      "'YYYY-MM-DD\"T\"HH24:MI:SS.000Z'), to_char(now(), 'YYYY-MM-DD\"T\"HH24:MI:SS.000+00:00'), "
      "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.000Z'), to_char(now(), "
      "'YYYY-MM-DD\"T\"HH24:MI:SS.000+00:00'), '00:1A:2B:3C:4D:07', 'SN7', NULL, 'PASS', "
      "'verdict', '', 30, '\\x00')"));
  PostgresSession station(AsTheTool(cluster.conninfo("station_a")));
  ASSERT_TRUE(
      station.Run("SELECT record_station_state('bench-7', '1.2', 'line lost', 0, '', '', NULL, "
                  "to_char(now(), 'YYYY-MM-DD'), 1, 0, 0, '', '', '')"));
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(served->url()));
  EXPECT_TRUE(TileShows("bench-7", "first pass 100.0%")) << Tile("bench-7").toStdString();
  EXPECT_TRUE(Tile("bench-7").contains("state-line-lost")) << Tile("bench-7").toStdString();
  EXPECT_EQ(Tile("bench-7").count("the serial cable or adapter has gone"), 1)
      << Tile("bench-7").toStdString();
}

// Ten tabs of one browser all show the line: they share one event stream, where each holding
// its own would leave every tab after the sixth waiting for a connection.
TEST_F(LivePageTest, EveryTabOfABrowserShowsTheLine) {
  StationPipeline station("bench-7", folder.path().toStdString(), cluster.conninfo("station_a"));
  station.run().Following("COM3");
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(served->url()));
  for (int tab = 1; tab < 10; ++tab) {
    ASSERT_TRUE(browser.OpenTab(served->url())) << tab;
  }
  for (int tab = 0; tab < browser.tabs(); ++tab) {
    browser.UseTab(tab);
    EXPECT_TRUE(TileShows("bench-7", "waiting"))
        << "tab " << tab << ": " << Tile("bench-7").toStdString();
  }
  station.run().Armed("00:1A:2B:3C:4D:5E", "QRMX770261217000004");
  for (int tab = 0; tab < browser.tabs(); ++tab) {
    browser.UseTab(tab);
    EXPECT_TRUE(TileShows("bench-7", "armed")) << "tab " << tab;
  }
}

// The line's own clock: with the line on UTC+14 and serve on UTC-12 (their dates differ at
// every hour), the page's day is the line's, as are its tiles' tallies, its figures and its
// times, and the page says which zone and when it read the line.
TEST_F(LivePageTest, DayAndTimesAreTheLines) {
  ASSERT_TRUE(cluster.Psql("UPDATE line_clock SET time_zone = 'Etc/GMT-14'"));
  Served far(cluster.conninfo("engineer"), "Etc/GMT+12");
  ASSERT_GT(far.port(), 0);
  PostgresSession station(AsTheTool(cluster.conninfo("station_a")));
  ASSERT_TRUE(
      station.Run("SELECT record_station_state('bench-7', '1.2', 'PASS', 7, '', 'SN1', NULL, "
                  "to_char(now() AT TIME ZONE 'Etc/GMT-14', 'YYYY-MM-DD'), 2, 1, 0, '', '', '')"));
  ASSERT_TRUE(cluster.Psql(
      "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, "
      "sn, identity_command, verdict, ended_by, errors, elapsed_seconds, transcript) VALUES "
      "('z-1', 'bench-7/COM3', to_char(now() AT TIME ZONE 'UTC', "
      "'YYYY-MM-DD\"T\"HH24:MI:SS.000Z'), to_char(now() AT TIME ZONE 'Etc/GMT-14', "
      "'YYYY-MM-DD\"T\"HH24:MI:SS.000+14:00'), to_char(now() AT TIME ZONE 'UTC', "
      "'YYYY-MM-DD\"T\"HH24:MI:SS.000Z'), to_char(now() AT TIME ZONE 'Etc/GMT-14', "
      "'YYYY-MM-DD\"T\"HH24:MI:SS.000+14:00'), '00:1A:2B:3C:4D:01', 'SN1', NULL, 'FAIL', "
      "'verdict', 'ping failed', 30, '\\x00')"));
  const QString line_time = QString::fromStdString(
      PostgresSession(cluster.conninfo())
          .Value("SELECT to_char(now() AT TIME ZONE 'Etc/GMT-14', 'YYYY-MM-DD HH24')"));
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(far.url()));
  EXPECT_TRUE(TileShows("bench-7", "today PASS 2, FAIL 1")) << Tile("bench-7").toStdString();
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('figures').innerText.includes('1\\nunits today')", 15000));
  const auto clock = browser.Evaluate("document.getElementById('clock').innerText");
  ASSERT_TRUE(clock.has_value());
  EXPECT_TRUE(clock->toString().contains(line_time.left(10) + ", times in Etc/GMT-14"))
      << clock->toString().toStdString();
  EXPECT_TRUE(clock->toString().contains("as of " + line_time.mid(11, 2) + ":"))
      << clock->toString().toStdString() << " at " << line_time.toStdString();
  EXPECT_TRUE(browser.WaitUntilTrue(
      "(document.querySelector('#failures tr:nth-child(2) td') || {innerText: ''})"
      ".innerText.startsWith('" +
          line_time.mid(11, 2) + ":')",
      15000));
}

struct RequestCase {
  const char* name;
  std::string request;
  int status;  // kRefused: any refusal (4xx), or the connection closed without a word
};
constexpr int kRefused = -1;

// It answers its page, its data and the look-ups, and refuses everything else in few words.
TEST_F(LivePageTest, AnswersOnlyWhatItServes) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(served->port()) + "\r\n";
  const auto get = [&](const std::string& path, const std::string& more = "") {
    return "GET " + path + " HTTP/1.1\r\n" + host + more + "Connection: close\r\n\r\n";
  };
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(served->port(), "/line")) == 200; }, 15000));
  const std::vector<RequestCase> cases = {
      {"Page", get("/"), 200},
      {"Script", get("/live.js"), 200},
      {"Style", get("/live.css"), 200},
      {"Data", get("/line"), 200},
      {"Find", get("/find?q=QRMX770261217000001"), 200},
      {"NoSuchUnit", get("/transcript?id=0f0e-nothing"), 404},
      {"UnknownPath", get("/admin"), 404},
      {"PathUpwards", get("/../../etc/passwd"), 404},
      {"FileOfTheSource", get("/live_page/live.html"), 404},
      {"MarkupInTheSearch", get("/find?q=%3Cscript%3E"), 400},
      {"QuoteInTheSearch", get("/find?q=1'%20OR%20'1'='1"), 400},
      {"SearchTooLong", get("/find?q=" + std::string(65, 'A')), 400},
      {"NoSearch", get("/find"), 400},
      {"Post",
       "POST /line HTTP/1.1\r\n" + host + "Content-Length: 4\r\nConnection: close\r\n\r\nabcd",
       405},
      {"Delete", "DELETE / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 405},
      {"AnotherSitesName",
       "GET /line HTTP/1.1\r\nHost: evil.example:80\r\nConnection: close\r\n\r\n", 421},
      {"NoHost", "GET /line HTTP/1.1\r\n\r\n", kRefused},
      {"TwoHosts", get("/line", "Host: evil.example\r\n"), 421},
      {"NulInThePath", get("/line%00.js"), 400},
      {"NulInTheSearch", get("/find?q=SN9%00"), 400},
      {"HugeHeader", get("/", "X-Junk: " + std::string(64 * 1024, 'x') + "\r\n"), kRefused},
      {"HugeUrl", get("/" + std::string(64 * 1024, 'a')), kRefused},
      {"NotHttp", "HELLO THERE\r\n\r\n", kRefused},
      {"Binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), kRefused},
  };
  for (const RequestCase& request : cases) {
    Client client(served->port());
    client.Send(request.request);
    const std::string answer = client.Answer();
    const int status = StatusOf(answer);
    if (request.status == kRefused) {
      EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << request.name << "\n"
                                                                  << answer.substr(0, 300);
      continue;
    }
    EXPECT_EQ(status, request.status) << request.name << "\n" << answer.substr(0, 300);
    if (status == 200) {
      EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos);
      EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    }
  }
}

// How long serve lets a request take to come whole (LineServer::kRequestSeconds).
constexpr int kRequestSeconds = 10;

// The loopback address of another client, while the hostile ones come from 127.0.0.1.
constexpr char kAnotherClient[] = "127.0.0.2";

// How long a GET of `path` from another client takes to be answered, in ms, and its status.
std::pair<qint64, int> TimedGet(int port, const std::string& path) {
  QElapsedTimer timer;
  timer.start();
  const int status = StatusOf(Get(port, path, "", kAnotherClient));
  return {timer.elapsed(), status};
}

// Sends each trickling client one more byte a second for longer than a request may take to come
// whole, asking `ask` each second how long another client waited: the longest wait, in ms.
qint64 TrickleWhileAsking(const std::vector<std::unique_ptr<Client>>& trickling,
                          const std::function<qint64()>& ask) {
  qint64 slowest = 0;
  QElapsedTimer trickled;
  trickled.start();
  while (trickled.elapsed() < (kRequestSeconds + 5) * 1000) {
    for (const auto& client : trickling) {
      client->Send("x");
    }
    slowest = std::max(slowest, ask());
    QThread::msleep(1000);
  }
  return slowest;
}

// A unit of today's (the line's) date under `station`, as its owner could have put it there
// before the tables refused what the page cannot read: its end and messages as given.
QString UnitOfToday(const QString& id, const QString& station, const QString& ended_utc,
                    const QString& errors) {
  return "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, "
         "mac, sn, identity_command, verdict, ended_by, errors, elapsed_seconds, transcript) "
         "VALUES ('" +
         id + "', " + station +
         ", '2026-12-17T01:00:00.000Z', to_char(now(), 'YYYY-MM-DD') || 'T09:00:00.000+08:00', " +
         ended_utc +
         ", to_char(now(), 'YYYY-MM-DD') || 'T09:00:30.000+08:00', "
         "'00:1A:2B:3C:4D:07', 'SN7', NULL, 'FAIL', 'verdict', " +
         errors + ", 30, '')";
}

// Rows made before the tables refused them (the rules set aside while they are put in): a unit
// whose end is no time, a state waiting since infinity. The page goes on showing the line,
// leaving the state out and saying so; summary reads the day; init names both rows.
TEST_F(LivePageTest, OneBadRowBlanksNothing) {
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(cluster.Psql(
      "ALTER TABLE units DROP CONSTRAINT units_readable; "
      "ALTER TABLE station_states DROP CONSTRAINT station_states_readable; " +
      UnitOfToday("no-end", "'bench-7/COM3'", "'soon'", "'uboot failed'") +
      "; INSERT INTO station_states VALUES ('bench-9', '1', 'waiting', 0, '', '', NULL, "
      "to_char(now(), 'YYYY-MM-DD'), 0, 0, 1, 'infinity', '', now(), '', NULL); " +
      QString::fromStdString("ALTER TABLE units ADD CONSTRAINT units_readable CHECK (" +
                             line::UnitsReadableCheck() +
                             ") NOT VALID; ALTER TABLE station_states ADD CONSTRAINT "
                             "station_states_readable CHECK (" +
                             line::kStateBounded + ") NOT VALID")));
  PostgresSession station(AsTheTool(cluster.conninfo("station_a")));
  ASSERT_TRUE(
      station.Run("SELECT record_station_state('bench-7', '1.2', 'waiting', 0, '', '', NULL, "
                  "to_char(now(), 'YYYY-MM-DD'), 0, 1, 0, '', '', '')"));
  ASSERT_TRUE(browser.Open(served->url()));
  EXPECT_TRUE(TileShows("bench-7", "waiting")) << Tile("bench-7").toStdString();
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('left-out').innerText.startsWith('1 station states left out')",
      15000));
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('failures').innerText.includes('uboot failed')", 15000));
  EXPECT_EQ(browser.Evaluate("document.getElementById('connection').textContent")->toString(),
            "live");
  const Result summary =
      Companion({"--line", QString::fromStdString(cluster.conninfo("engineer")), "summary"});
  EXPECT_EQ(summary.status, 0) << summary.err;
  const Result init = Companion({"--line", QString::fromStdString(cluster.conninfo()), "init"});
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.out.find("Rows of units made before this version"), std::string::npos) << init.out;
  EXPECT_NE(init.out.find("be read: no-end\n"), std::string::npos) << init.out;
  EXPECT_NE(init.out.find("be read: bench-9\n"), std::string::npos) << init.out;
}

// A station's state as its owner could write it: `heard` and `waiting_since` are SQL.
QString StateRow(const QString& station, const QString& heard, int waiting,
                 const QString& waiting_since, const QString& trouble) {
  return "INSERT INTO station_states (station, tool_version, state, step, unit_mac, unit_sn, "
         "unit_started, day, passed, failed, waiting, waiting_since, trouble, heard_at, failure) "
         "VALUES ('" +
         station + "', '1.2', 'waiting', 0, '', '', NULL, to_char(now(), 'YYYY-MM-DD'), 0, 0, " +
         QString::number(waiting) + ", " + waiting_since + ", '" + trouble + "', " + heard +
         ", '');";
}

// Stations that need the engineer (three failures in a row, units not sent for 40 minutes and
// two refused, one not heard for five minutes) are named in the bar at the top with their
// reasons, and their tiles come first; the rest follow in the order a person counts them, one
// the owner added and that was never heard among them.
// summary names the same stations with the same reasons.
TEST_F(LivePageTest, StationsThatNeedTheEngineerComeFirst) {
  ASSERT_TRUE(browser.started());
  QString rows;
  for (int n = 1; n <= 3; ++n) {
    rows += UnitOfToday("s1-" + QString::number(n), "'station1/COM1'",
                        "'2026-12-17T01:00:30.000Z'", "'uboot failed'")
                .replace("'2026-12-17T01:00:00.000Z'",
                         QString("'2026-12-17T01:0%1:00.000Z'").arg(n)) +
            ";";
  }
  rows +=
      StateRow("station10", "now()", 0, "NULL", "") + StateRow("station2", "now()", 0, "NULL", "") +
      StateRow("station1", "now()", 0, "NULL", "") +
      StateRow("station3", "now()", 12, "now() - interval '40 minutes'", "line: 2 units refused") +
      StateRow("station4", "now() - interval '5 minutes'", 0, "NULL", "") +
      "INSERT INTO line_stations (station) VALUES ('station5');";
  ASSERT_TRUE(cluster.Psql(rows));
  ASSERT_TRUE(browser.Open(served->url(), 1920, 1080));
  ASSERT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('attention').innerText.startsWith('3 stations need you')", 15000))
      << browser.Evaluate("document.getElementById('attention').innerText")->toString().toStdString();
  const QString bar =
      browser.Evaluate("document.getElementById('attention').innerText")->toString();
  EXPECT_TRUE(bar.contains("station1: 3 failures in a row")) << bar.toStdString();
  EXPECT_TRUE(bar.contains("station3: 12 units not sent for 40 minutes; 2 units refused"))
      << bar.toStdString();
  EXPECT_TRUE(bar.contains(QRegularExpression("station4: silent, last heard \\d\\d:\\d\\d:\\d\\d")))
      << bar.toStdString();
  const auto order = browser.Evaluate(
      "[...document.querySelectorAll('#stations .tile')].map(t => t.dataset.station).join()");
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->toString(), "station1,station3,station4,station2,station5,station10");
  EXPECT_TRUE(Tile("station1").contains("needs")) << Tile("station1").toStdString();
  // Added by the owner and never heard: a tile that says so, calling nobody.
  EXPECT_TRUE(Tile("station5").contains("never heard since it was added"))
      << Tile("station5").toStdString();
  EXPECT_FALSE(Tile("station5").contains("needs")) << Tile("station5").toStdString();
  const QString screenshot =
      QDir(QCoreApplication::applicationDirPath()).filePath("live-page-attention.png");
  QFile::remove(screenshot);
  EXPECT_TRUE(browser.Screenshot(screenshot));

  const Result summary =
      Companion({"--line", QString::fromStdString(cluster.conninfo("engineer")), "summary"});
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_NE(summary.out.find("stations that need you:\n  station1: 3 failures in a row\n  "
                             "station3: 12 units not sent for 40 minutes; 2 units refused\n  "
                             "station4: silent, last heard "),
            std::string::npos)
      << summary.out;
}

// A unit of bench-7 on a Linux tty today, with its verdict, that took 18.2 s from its start to
// its end while the window's time panel, which leaves out the two 5 s waits, showed 8 s.
QString TtyUnit(const QString& id, const QString& sn, const QString& verdict,
                const QString& errors = "") {
  return QString(
             "INSERT INTO units (id, station, started_utc, started_local, ended_utc, "
             "ended_local, mac, sn, identity_command, verdict, ended_by, errors, "
             "elapsed_seconds, transcript) SELECT '%1', 'bench-7//dev/ttyUSB0', day || "
             "'T01:00:00.000Z', day || 'T09:00:00.000+08:00', day || 'T01:00:18.200Z', day || "
             "'T09:00:18.200+08:00', '00:1A:2B:3C:4D:07', '%2', NULL, '%3', 'verdict', '%4', 8, "
             "'' FROM (SELECT to_char(now(), 'YYYY-MM-DD') AS day) d;")
      .arg(id, sn, verdict, errors);
}

// The page says each thing once and right: one time taken (start to end, as summary counts it),
// units without a verdict counted, the station apart from its port wherever units are listed,
// singulars, a tile's reason not said twice, and a tile that needs the engineer unlike a plain
// FAIL in shape as well as colour; a station's day and a find asked while the page server is
// away say so.
TEST_F(LivePageTest, PageSaysItRight) {
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(cluster.Psql(kOnADayWhoseMorningIsPast));
  ASSERT_TRUE(cluster.Psql(
      TtyUnit("p1", "SN1", "PASS") + TtyUnit("p2", "SN2", "PASS") +
      TtyUnit("f1", "SN3", "FAIL", "uboot failed") + TtyUnit("f2", "SN4", "FAIL", "uboot failed") +
      TtyUnit("f3", "SN5", "FAIL", "uboot failed") + TtyUnit("n1", "SN6", "none") +
      TtyUnit("n2", "SN7", "none") +
      StateRow("bench-7", "now()", 1, "now() - interval '2 minutes'",
               "line: no right to add units") +
      "INSERT INTO station_states (station, tool_version, state, step, unit_mac, unit_sn, "
      "unit_started, day, passed, failed, waiting, waiting_since, trouble, heard_at, failure, "
      "role_name) VALUES ('bench-9', '1.2', 'FAIL', 3, '', 'SN9', NULL, to_char(now(), "
      "'YYYY-MM-DD'), 0, 1, 0, NULL, '', now(), 'uboot failed', NULL), ('bench-10', '1.2', "
      "'waiting', 0, '', '', NULL, to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, NULL, '', now(), '', "
      "'station_b');"));
  ASSERT_TRUE(browser.Open(served->url(), 1920, 1080));
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('figures').innerText.includes('2\\nno verdict')", 15000))
      << browser.Evaluate("document.getElementById('figures').innerText")->toString().toStdString();
  const QString figures =
      browser.Evaluate("document.getElementById('figures').innerText")->toString();
  for (const char* figure : {"7\nunits today", "2\nPASS", "3\nFAIL"}) {
    EXPECT_TRUE(figures.contains(figure)) << figure << " in " << figures.toStdString();
  }
  ASSERT_TRUE(TileShows("bench-7", "no verdict 2")) << Tile("bench-7").toStdString();
  const QString bench7 = Tile("bench-7");
  EXPECT_TRUE(bench7.contains("1 unit not yet sent")) << bench7.toStdString();
  EXPECT_EQ(bench7.count("its owner runs"), 1) << bench7.toStdString();
  ASSERT_TRUE(TileShows("bench-10", "gone")) << Tile("bench-10").toStdString();
  EXPECT_EQ(Tile("bench-10").count("last heard"), 1) << Tile("bench-10").toStdString();
  const QString bar =
      browser.Evaluate("document.getElementById('attention').innerText")->toString();
  EXPECT_TRUE(
      bar.contains(QRegularExpression("bench-10: its tool has gone, last heard "
                                      "\\d\\d:\\d\\d:\\d\\d")))
      << bar.toStdString();
  // The band and the square frame of a tile that needs the engineer; a FAIL has neither.
  const auto look = [&](const char* station) {
    return browser
        .Evaluate(QString("(() => { const t = [...document.querySelectorAll('#stations .tile')]"
                          ".find(t => t.dataset.station === '%1'); return "
                          "getComputedStyle(t, '::before').content + '|' + "
                          "getComputedStyle(t).borderTopLeftRadius; })()")
                      .arg(station))
        ->toString();
  };
  EXPECT_EQ(look("bench-7"), "\"needs you\"|0px");
  EXPECT_EQ(look("bench-9"), "none|4px");

  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('failures').innerText.includes('bench-7\t/dev/ttyUSB0\tSN')", 15000))
      << browser.Evaluate("document.getElementById('failures').innerText")
             ->toString()
             .toStdString();
  browser.Evaluate(
      "document.getElementById('query').value = 'SN3'; "
      "document.querySelector('#find button').click(); true");
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('found').innerText.includes('\tbench-7\t/dev/ttyUSB0\t')", 15000))
      << browser.Evaluate("document.getElementById('found').innerText")->toString().toStdString();
  EXPECT_EQ(browser.Evaluate("document.getElementById('found-note').innerText")->toString(),
            "1 unit");

  browser.Evaluate(
      "[...document.querySelectorAll('#stations .tile')].find(t => t.dataset.station === "
      "'bench-7').click(); true");
  const QString day =
      "(document.getElementById('station-day').open ? "
      "document.getElementById('station-day').innerText : '')";
  EXPECT_TRUE(browser.WaitUntilTrue(
      day + ".startsWith('bench-7 today: 7 units, 2 PASS, 3 FAIL, 2 no verdict')", 15000))
      << browser.Evaluate(day)->toString().toStdString();
  const auto first = browser.Evaluate(
      "[...document.querySelectorAll('#station-day-units tr')[1].cells].map(c => "
      "c.innerText).slice(1, 6).join('|')");
  EXPECT_TRUE(first->toString().startsWith("/dev/ttyUSB0|SN")) << first->toString().toStdString();
  EXPECT_TRUE(first->toString().endsWith("|0:00:18")) << first->toString().toStdString();
  const Result summary = Companion({"--line", QString::fromStdString(cluster.conninfo("engineer")),
                                    "summary", "--by", "station"});
  EXPECT_NE(summary.out.find("0:00:18"), std::string::npos) << summary.out;
  browser.Evaluate("document.getElementById('station-day-close').click(); true");

  served->process().kill();
  served->process().waitForFinished(10000);
  browser.Evaluate(
      "[...document.querySelectorAll('#stations .tile')].find(t => t.dataset.station === "
      "'bench-7').click(); true");
  EXPECT_TRUE(browser.WaitUntilTrue(
      day + ".startsWith('bench-7: the page server cannot be reached')", 15000))
      << browser.Evaluate(day)->toString().toStdString();
  browser.Evaluate(
      "document.getElementById('station-day-close').click(); "
      "document.querySelector('#find button').click(); true");
  EXPECT_TRUE(
      browser.WaitUntilTrue("document.getElementById('found-note').innerText.startsWith("
                            "'the page server cannot be reached')",
                            15000));
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// A browser that takes one picture of the board (headless, as a person's cron job or a
// monitoring check would) shows the line, not "connecting": the server's first word is in the
// page.
TEST_F(LivePageTest, OneShotBrowserShowsTheLine) {
  ASSERT_TRUE(cluster.Psql(StateRow("bench-7", "now()", 0, "NULL", "")));
  ASSERT_TRUE(LineHolds("\"station\":\"bench-7\""));
  QTemporaryDir profile;
  QProcess chromium;
  chromium.start(QRMX_CHROMIUM_PATH,
                 {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--user-data-dir=" + profile.filePath("profile"), "--dump-dom", served->url()});
  ASSERT_TRUE(chromium.waitForFinished(60000));
  const QString dom = QString::fromUtf8(chromium.readAllStandardOutput());
  EXPECT_TRUE(dom.contains("id=\"connection\" class=\"\">live</span>")) << dom.toStdString();
  EXPECT_TRUE(dom.contains("data-station=\"bench-7\"")) << dom.toStdString();
}

// A station that passed 16 of the 20 serial numbers it first tried in the last hour: below the
// 90 % the engineer set it needs the engineer, on the page and in summary; at the 80 % that
// holds unless told otherwise, it does not.
TEST_F(LivePageTest, FirstPassThresholdIsTheEngineers) {
  // Twenty serial numbers tried for the first time in the hour, the least that says anything of
  // its first pass, four of them failed, a second apart (all of them of the line's day but in its
  // first twenty seconds).
  QString rows = StateRow("station5", "now()", 0, "NULL", "");
  for (int n = 1; n <= 20; ++n) {
    rows += QString(
                "INSERT INTO units (id, station, started_utc, started_local, ended_utc, "
                "ended_local, mac, sn, identity_command, verdict, ended_by, errors, "
                "elapsed_seconds, transcript) SELECT 'h-%1', 'station5/COM1', "
                "to_char(at, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
                "to_char(at, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"+00:00\"'), "
                "to_char(at, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
                "to_char(at, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"+00:00\"'), '', 'SNH%1', NULL, "
                "'%2', 'verdict', '', 1, '' FROM (SELECT now() AT TIME ZONE 'UTC' - "
                "interval '%1 seconds' AS at) t;")
                .arg(n)
                .arg(n % 5 == 0 ? "FAIL" : "PASS");
  }
  ASSERT_TRUE(cluster.Psql(rows));
  const std::string low = "first pass 80% in the last hour";
  Served strict(cluster.conninfo("engineer"), {},
                {"--listen", "127.0.0.1:0", "--first-pass-below", "90"});
  ASSERT_GT(strict.port(), 0);
  EXPECT_TRUE(
      WaitUntil([&] { return Get(strict.port(), "/line").find(low) != std::string::npos; }, 15000));
  ASSERT_TRUE(WaitUntil(
      [&] { return Get(served->port(), "/line").find("station5") != std::string::npos; }, 15000));
  EXPECT_EQ(Get(served->port(), "/line").find(low), std::string::npos);
  const QString engineer = QString::fromStdString(cluster.conninfo("engineer"));
  EXPECT_NE(Companion({"--line", engineer, "summary", "--first-pass-below", "90"}).out.find(low),
            std::string::npos);
  EXPECT_EQ(Companion({"--line", engineer, "summary"}).out.find(low), std::string::npos);
}

// A unit of bench-7 at a station's local hour of the line's day, or of a day before it.
QString UnitAtHour(const QString& id, int days_before, const QString& hour, const QString& sn,
                   const QString& verdict, const QString& errors = "") {
  return QString(
             "INSERT INTO units (id, station, started_utc, started_local, ended_utc, "
             "ended_local, mac, sn, identity_command, verdict, ended_by, errors, "
             "elapsed_seconds, transcript) SELECT '%1', 'bench-7/COM3', utc, local, utc, local, "
             "'', '%4', NULL, '%5', 'verdict', E'%6', 30, '' FROM (SELECT to_char(day, "
             "'YYYY-MM-DD\"T%3:00:00.000Z\"') AS utc, to_char(day, "
             "'YYYY-MM-DD\"T%3:00:00.000+00:00\"') AS local FROM (SELECT now() - "
             "interval '%2 days' AS day) d) t;")
      .arg(id)
      .arg(days_before)
      .arg(hour, sn, verdict, errors);
}

// The day hour by hour, drawn in the browser: units per hour beside the day before's, first
// pass per hour (a retest is no first try; an hour without a first try has no figure), and the
// day's failed units by their first message, the eleventh message on counted with the rest.
// A station's tile opens its day: its units of the day, newest first. A screenshot of the charts
// is kept for a person to look at (live-page-trend.png).
TEST_F(LivePageTest, DayHourByHourAndEachStationsDay) {
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(cluster.Psql(kOnADayWhoseMorningIsPast));
  QString rows =
      UnitAtHour("y1", 1, "09", "SN-Y", "PASS") + UnitAtHour("y2", 1, "10", "SN-Z", "PASS") +
      UnitAtHour("t1", 0, "09", "SN-A", "FAIL", "done=1\\nuboot failed\\nping failed") +
      UnitAtHour("t2", 0, "09", "SN-B", "PASS") + UnitAtHour("t3", 0, "09", "SN-C", "PASS") +
      UnitAtHour("t4", 0, "10", "SN-A", "PASS") +
      UnitAtHour("t5", 0, "10", "SN-D", "FAIL", "ping failed") +
      UnitAtHour("t6", 0, "10", "SN-E", "FAIL", "uboot failed");
  for (int n = 1; n <= 10; ++n) {
    const QString message = QString("m%1").arg(n, 2, 10, QChar('0'));
    rows += UnitAtHour("f" + message, 0, "11", "SN-" + message, "FAIL", message);
  }
  ASSERT_TRUE(cluster.Psql(rows + StateRow("bench-7", "now()", 0, "NULL", "")));
  ASSERT_TRUE(LineHolds("\"message\":\"m01\""));
  ASSERT_TRUE(browser.Open(served->url(), 1920, 1080));
  const auto drawn = [&](const char* chart) {
    const QString expression =
        QString(
            "(() => { const drawn = echarts.getInstanceByDom(document.getElementById('%1')); "
            "if (!drawn) return ''; const option = drawn.getOption(); "
            "return option.xAxis[0].data.join(',') + '|' + option.series.map(s => s.name + "
            "'=' + s.data.map(v => v === null || v === undefined ? '-' : v).join(',')).join("
            "'|'); })()")
            .arg(chart);
    EXPECT_TRUE(browser.WaitUntilTrue(expression + " !== ''", 15000)) << chart;
    return browser.Evaluate(expression).value_or(QJsonValue()).toString().toStdString();
  };
  const std::string hours =
      "00,01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16,17,18,19,20,21,22,23";
  // Each hour's figure, `none` where the hour has none.
  const auto by_hour = [](const std::map<int, std::string>& figures, const char* none) {
    std::string shown;
    for (int hour = 0; hour < 24; ++hour) {
      shown += (hour ? "," : "") + (figures.contains(hour) ? figures.at(hour) : none);
    }
    return shown;
  };
  EXPECT_EQ(drawn("units-chart"), hours + "|the day before=" + by_hour({{9, "1"}, {10, "1"}}, "0") +
                                      "|today=" + by_hour({{9, "3"}, {10, "3"}, {11, "10"}}, "0"));
  EXPECT_EQ(drawn("first-pass-chart"),
            hours + "|the day before=" + by_hour({{9, "100"}, {10, "100"}}, "-") +
                "|today=" + by_hour({{9, "66.7"}, {10, "0"}, {11, "0"}}, "-"));
  EXPECT_EQ(drawn("pareto-chart"),
            "uboot failed,m01,m02,m03,m04,m05,m06,m07,m08,m09,all other messages"
            "|failed units=2,1,1,1,1,1,1,1,1,1,2"
            "|share so far=15.4,23.1,30.8,38.5,46.2,53.8,61.5,69.2,76.9,84.6,100");
  browser.Evaluate("document.getElementById('trend').scrollIntoView(); true");
  EXPECT_TRUE(browser.Screenshot(
      QDir(QCoreApplication::applicationDirPath()).filePath("live-page-trend.png")));

  ASSERT_TRUE(TileShows("bench-7", "waiting"));
  // The station's changes of state: a heartbeat that changes nothing is none; a change clears
  // the station's changes older than the line keeps (14 days).
  ASSERT_TRUE(cluster.Psql(
      "INSERT INTO station_state_changes VALUES ('bench-7', now() - interval '15 days', "
      "'waiting', 0, '', ''), ('bench-8', now() - interval '15 days', 'waiting', 0, '', '')"));
  int second = 0;
  for (const char* change : {"state = 'armed', unit_sn = 'SN-X'", "state = 'running', step = 3",
                             "step = 3", "state = 'FAIL', failure = 'uboot failed'"}) {
    ASSERT_TRUE(cluster.Psql(QString("UPDATE station_states SET %1, heard_at = now() + "
                                     "interval '%2 seconds' WHERE station = 'bench-7'")
                                 .arg(change)
                                 .arg(++second)));
  }
  EXPECT_EQ(PostgresSession(cluster.conninfo())
                .Value("SELECT string_agg(station, ',' ORDER BY station) FROM "
                       "station_state_changes WHERE changed_at < now() - interval '14 days'"),
            "bench-8");
  browser.Evaluate("document.querySelector('#stations .tile').click(); true");
  const QString day =
      "(document.getElementById('station-day').open ? "
      "document.getElementById('station-day').innerText : '')";
  EXPECT_TRUE(browser.WaitUntilTrue(day + ".startsWith('bench-7 today: 16 units')", 15000))
      << browser.Evaluate(day)->toString().toStdString();
  const auto first = browser.Evaluate(
      "[...document.querySelectorAll('#station-day-units tr')[1].cells].map(c => "
      "c.innerText).join('|')");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->toString().endsWith("|COM3|SN-m01||FAIL|0:00:00|verdict|transcript"))
      << first->toString().toStdString();
  const auto changes = browser.Evaluate(
      "[...document.querySelectorAll('#station-day-changes tr')].slice(1).map(r => "
      "[...r.cells].map(c => c.innerText).slice(1).join('|')).join('\\n')");
  ASSERT_TRUE(changes.has_value());
  EXPECT_EQ(changes->toString(),
            "FAIL|3|SN-X|uboot failed\nrunning|3|SN-X|\narmed|0|SN-X|\nwaiting|0||")
      << changes->toString().toStdString();
  for (const std::string& name : {std::string(201, 'x'), std::string("bench-%FF")}) {
    EXPECT_EQ(StatusOf(Get(served->port(), "/station?name=" + name)), 400) << name;
  }
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// Fifty stations, five of them silent: the wall screen (asked for in the address, then kept by
// the browser) shows every tile and the day's figures on 1920 x 1080 with nothing to scroll; a
// phone shows one column, what needs the engineer first, nothing wider than the screen. Their
// screenshots are kept for a person to look at (live-page-wall.png, live-page-phone.png).
TEST_F(LivePageTest, WallScreenAndPhoneShowTheWholeLine) {
  ASSERT_TRUE(browser.started());
  QString rows;
  for (int n = 1; n <= 50; ++n) {
    rows += StateRow("station" + QString::number(n),
                     n % 10 == 0 ? "now() - interval '5 minutes'" : "now()", 0, "NULL", "");
  }
  ASSERT_TRUE(cluster.Psql(rows));
  const auto fits = [&](int width, int height) {
    return browser.WaitUntilTrue(
        QString("document.querySelectorAll('#stations .tile').length === 50 && "
                "document.documentElement.scrollWidth <= %1 && "
                "document.documentElement.scrollHeight <= %2")
            .arg(width)
            .arg(height),
        15000);
  };
  const auto keep = [](const char* name) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
  };
  ASSERT_TRUE(browser.Open(served->url("/?wall=1"), 1920, 1080));
  EXPECT_TRUE(fits(1920, 1080)) << browser
                                       .Evaluate(
                                           "document.documentElement.scrollWidth + 'x' + "
                                           "document.documentElement.scrollHeight")
                                       ->toString()
                                       .toStdString();
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('attention').innerText.startsWith('5 stations need you')", 15000));
  EXPECT_TRUE(browser.Screenshot(keep("live-page-wall.png")));
  ASSERT_TRUE(browser.Open(served->url(), 1920, 1080));
  EXPECT_TRUE(browser.WaitUntilTrue("document.body.classList.contains('wall')", 15000))
      << "the browser keeps the wall screen";
  browser.Evaluate("document.getElementById('wall-toggle').click(); true");
  ASSERT_TRUE(browser.Open(served->url(), 1920, 1080));
  EXPECT_TRUE(
      browser.WaitUntilTrue("document.querySelectorAll('#stations .tile').length === 50 "
                            "&& !document.body.classList.contains('wall')",
                            15000))
      << "and the full page once it is asked for";

  ASSERT_TRUE(browser.Open(served->url(), 390, 844));
  EXPECT_TRUE(fits(390, 1000000));
  const auto columns = browser.Evaluate(
      "new Set([...document.querySelectorAll('#stations .tile')].map(t => t.offsetLeft)).size");
  ASSERT_TRUE(columns.has_value());
  EXPECT_EQ(columns->toInt(), 1);
  EXPECT_EQ(
      browser.Evaluate("document.querySelector('#stations .tile').dataset.station")->toString(),
      "station10")
      << "what needs the engineer first";
  EXPECT_TRUE(browser.Screenshot(keep("live-page-phone.png")));
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// The wall screen's text follows the number of stations and the screen: large for three
// stations, small enough for fifty, and in both a station's notice is there whole, not cut off.
TEST_F(LivePageTest, WallScreenScalesItsTextToTheStations) {
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(cluster.Psql(StateRow("station1", "now()", 0, "NULL", "line: no right to add units") +
                           StateRow("station2", "now()", 0, "NULL", "") +
                           StateRow("station3", "now()", 0, "NULL", "")));
  // The tiles' text size, and the elements of any tile that the tile cuts off (but a reason,
  // which a wall tile keeps to two lines: the bar above the tiles says it whole).
  const QString font =
      "parseFloat(getComputedStyle(document.querySelector('#stations .tile')).fontSize)";
  const QString cut =
      "[...document.querySelectorAll('#stations .tile')].flatMap(t => [...t.children].filter("
      "c => c.className !== 'needs').filter(c => c.getBoundingClientRect().bottom > "
      "t.getBoundingClientRect().bottom + 0.5 || "
      "c.scrollHeight > c.clientHeight + 1).map(c => t.dataset.station + ': ' + c.innerText))"
      ".join('; ')";
  ASSERT_TRUE(browser.Open(served->url("/?wall=1"), 1920, 1080));
  ASSERT_TRUE(
      browser.WaitUntilTrue("document.querySelectorAll('#stations .tile').length === 3", 15000));
  EXPECT_GE(browser.Evaluate(font)->toDouble(), 24);
  EXPECT_EQ(browser.Evaluate(cut)->toString().toStdString(), "");
  EXPECT_TRUE(Tile("station1").contains("line: no right to add units"));
  EXPECT_TRUE(browser.Screenshot(
      QDir(QCoreApplication::applicationDirPath()).filePath("live-page-wall-three.png")));
  QString rows;
  for (int n = 4; n <= 50; ++n) {
    rows += StateRow("station" + QString::number(n), "now()", 0, "NULL", "");
  }
  ASSERT_TRUE(cluster.Psql(rows));
  ASSERT_TRUE(
      browser.WaitUntilTrue("document.querySelectorAll('#stations .tile').length === 50 && "
                            "document.documentElement.scrollHeight <= 1080",
                            15000));
  EXPECT_GE(browser.Evaluate(font)->toDouble(), 11);
  EXPECT_LT(browser.Evaluate(font)->toDouble(), 16);
  EXPECT_EQ(browser.Evaluate(cut)->toString().toStdString(), "");
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// A login role with no grant at all floods the channels serve listens on, and a station writes
// a state with a notice of 10 MB: serve stays small, its answers too, and another client is
// answered meanwhile (how long it waited is printed, for the documents).
TEST_F(LivePageTest, NotificationFloodAndLargeStatesKeepServeSmall) {
  ASSERT_TRUE(cluster.Psql("CREATE ROLE stranger LOGIN"));
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(served->port(), "/line")) == 200; }, 15000));
  // Any role may listen: what it hears names no station.
  PGconn* listener = PQconnectdb(cluster.conninfo("stranger").c_str());
  PQclear(PQexec(listener, (std::string("LISTEN ") + line::kStationsChannel).c_str()));
  PostgresSession station(AsTheTool(cluster.conninfo("station_a")));
  ASSERT_TRUE(
      station.Run("SELECT record_station_state('bench-7', '1.2', 'waiting', 0, '', '', NULL, "
                  "to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, '', repeat('notice ', 1500000), "
                  "repeat('failure ', 1250000))"));
  std::optional<std::string> heard;
  ASSERT_TRUE(WaitUntil(
      [&] {
        PQconsumeInput(listener);
        if (PGnotify* notice = PQnotifies(listener)) {
          heard = notice->extra;
          PQfreemem(notice);
        }
        return heard.has_value();
      },
      15000));
  EXPECT_EQ(*heard, "") << "a station's name, heard by another role";
  PQfinish(listener);
  PostgresSession stranger(cluster.conninfo("stranger"));
  qint64 slowest = 0;
  for (int burst = 0; burst < 10; ++burst) {
    for (const char* channel : {line::kStationsChannel, line::kUnitsChannel}) {
      ASSERT_TRUE(stranger.Run(std::string("SELECT pg_notify('") + channel +
                               "', repeat('x', 7990) || n) FROM generate_series(1, 2500) n"));
    }
    const auto [took, status] = TimedGet(served->port(), "/line");
    EXPECT_EQ(status, 200);
    slowest = std::max(slowest, took);
  }
  const std::string line = Get(served->port(), "/line");
  EXPECT_NE(line.find("notice notice"), std::string::npos) << "the state was taken, cut";
  EXPECT_LT(line.size(), 16u * 1024) << "the state's texts are cut where they are written";
  const double peak = PeakMegabytes(served->pid());
  EXPECT_GT(peak, 0);
  EXPECT_LE(peak, 64);
  std::printf(
      "after 50 000 notifications of 8 kB and a state of 20 MB: serve's peak memory "
      "%.1f MB, another client answered within %lld ms\n",
      peak, static_cast<long long>(slowest));
}

// A reader without the grants the page needs: serve says why the line is away, on the page's
// data too, and tries again later each time instead of as fast as it can.
TEST_F(LivePageTest, ServeThatCannotReadSaysWhyAndBacksOff) {
  ASSERT_TRUE(cluster.Psql("CREATE ROLE stranger LOGIN"));
  Served refused(cluster.conninfo("stranger"));
  ASSERT_GT(refused.port(), 0);
  PostgresSession owner(cluster.conninfo());
  const auto sessions = [&] {
    return std::stoi(
        owner.Value("SELECT sessions FROM pg_stat_database WHERE datname = current_database()"));
  };
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(refused.port(), "/line")) == 503; }, 15000));
  const int before = sessions();
  QThread::msleep(8000);
  EXPECT_LE(sessions() - before, 10) << "sessions in 8 s";
  const std::string answer = Get(refused.port(), "/line");
  EXPECT_NE(answer.find("the line's database is away: ERROR:  permission denied for table"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("the line's owner grants the reader what init lists"), std::string::npos)
      << answer;
}

// A page opened while the line's database is away shows the line as last read, greyed, saying it
// is away since when and as of when; once the database is back the page is live again.
TEST_F(LivePageTest, PageOpenedWhileTheLineIsAwaySaysSo) {
  ASSERT_TRUE(browser.started());
  PostgresSession station(AsTheTool(cluster.conninfo("station_a")));
  ASSERT_TRUE(
      station.Run("SELECT record_station_state('bench-7', '1.2', 'waiting', 0, '', '', NULL, "
                  "to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, '', '', '')"));
  ASSERT_TRUE(WaitUntil(
      [&] { return Get(served->port(), "/line").find("bench-7") != std::string::npos; }, 15000));
  ASSERT_TRUE(cluster.Stop());
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(served->port(), "/line")) == 503; }, 30000));
  for (int load = 0; load < 5; ++load) {
    ASSERT_TRUE(browser.Open(served->url()));
    EXPECT_TRUE(TileShows("bench-7", "waiting")) << load;
    EXPECT_TRUE(browser.WaitUntilTrue(
        "document.getElementById('connection').textContent.startsWith("
        "'not live: the line\\'s database is away since ') && document.getElementById("
        "'connection').textContent.includes('showing the line as of ') && "
        "document.body.classList.contains('stale')",
        15000))
        << load;
  }
  ASSERT_TRUE(cluster.Start());
  EXPECT_TRUE(
      browser.WaitUntilTrue("document.getElementById('connection').textContent === 'live'", 60000));
}

// A station's name of 190 characters and a failure message of 5000 with no space: the page and
// its tables wrap them, and the page is no wider than the window.
TEST_F(LivePageTest, LongTextsWrap) {
  ASSERT_TRUE(browser.started());
  const QString name = QString(190, 'n');
  ASSERT_TRUE(cluster.Psql(StationGrants("station_a", name) +
                           UnitOfToday("long", "'" + name + "/COM1'", "'2026-12-17T01:00:30.000Z'",
                                       "repeat('e', 5000)")));
  ASSERT_TRUE(browser.Open(served->url(), 1280, 900));
  ASSERT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('failures').innerText.includes('eeee')", 15000));
  EXPECT_TRUE(browser.WaitUntilTrue("document.getElementById('figures').innerText.includes('eeee')",
                                    15000));
  const auto width = browser.Evaluate("document.documentElement.scrollWidth");
  ASSERT_TRUE(width.has_value());
  EXPECT_LE(width->toInt(), 1280);
}

// Six hundred connections from one address: requests that trickle in a byte a second, event
// streams and a large answer that are never read, and connections that say nothing. Another
// client is answered throughout (how long it waited is printed, for the documents), the server stays within its memory, and it gives up
// on a request that keeps trickling and on the silent ones.
TEST_F(LivePageTest, StaysResponsiveWithIdleSlowAndHostileClients) {
  ASSERT_TRUE(cluster.Psql(
      "INSERT INTO units (id, station, started_utc, started_local, ended_utc, ended_local, mac, "
      "sn, identity_command, verdict, ended_by, errors, elapsed_seconds, transcript) VALUES "
      "('big', 'bench-7/COM3', '2026-12-17T01:00:00.000Z', '2026-12-17T09:00:00.000+08:00', "
      "'2026-12-17T01:00:30.000Z', '2026-12-17T09:00:30.000+08:00', '00:1A:2B:3C:4D:09', 'SN9', "
      "NULL, 'PASS', 'verdict', '', 30, convert_to('r' || repeat('#', 2000000), 'UTF8'))"));
  const int port = served->port();
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line")) == 200; }, 15000));
  std::vector<std::unique_ptr<Client>> trickling;
  std::vector<std::unique_ptr<Client>> hostile;
  for (int i = 0; i < 600; ++i) {
    auto client = std::make_unique<Client>(port);
    const int small = 4096;
    switch (i % 4) {
      case 0:
        client->Send("GET /line HTTP/1.1\r\nHost: 127.0.0.1");  // and a byte a second more
        trickling.push_back(std::move(client));
        continue;
      case 1:
      case 2:
        setsockopt(client->socket(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        client->Send("GET /" + std::string(i % 4 == 1 ? "events" : "transcript?id=big") +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
        break;
      default:
        break;  // says nothing
    }
    hostile.push_back(std::move(client));
  }
  const qint64 slowest = TrickleWhileAsking(trickling, [&] {
    qint64 longest = 0;
    for (const char* path : {"/line", "/find?q=SN9", "/"}) {
      const auto [took, status] = TimedGet(port, path);
      EXPECT_EQ(status, 200) << path;
      longest = std::max(longest, took);
    }
    return longest;
  });
  std::printf("with 600 hostile connections: another client answered within %lld ms\n",
              static_cast<long long>(slowest));
  const double peak = PeakMegabytes(served->pid());
  EXPECT_GT(peak, 0);
  EXPECT_LE(peak, 64);
  std::printf("serve's peak memory: %.1f MB\n", peak);
  EXPECT_TRUE(trickling.front()->ClosedByServer(5000)) << "a request that trickles is given up on";
  EXPECT_TRUE(hostile.back()->ClosedByServer(40000)) << "an idle connection is given up on";
  EXPECT_EQ(StatusOf(Get(port, "/line")), 200);
  EXPECT_EQ(served->process().state(), QProcess::Running);
}

// A packed transcript that claims 1 byte and unpacks to `size` zero bytes, as SQL's bytea.
std::string LyingTranscript(std::size_t size) {
  std::string packed("z\0\0\0\1", 5);
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  const std::string zeros(1 << 20, '\0');
  std::array<char, 1 << 16> out;
  for (std::size_t left = size; ;) {
    const std::size_t chunk = std::min(left, zeros.size());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(chunk);
    left -= chunk;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = out.size();
      deflate(&stream, flush);
      packed.append(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (left == 0) {
      break;
    }
  }
  deflateEnd(&stream);
  std::string hex = "'\\x";
  for (const unsigned char byte : packed) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex + "'::bytea";
}

// What one station (bench-7, its own role) can do with its right to add units and write its
// state, each within every limit the line sets, and what the others still get after each: the
// page answers, another station's change shows, a look-up answers, and serve's memory stays
// small. Attacks that the line refuses say why.
TEST_F(LivePageTest, OneStationCannotTakeThePageFromTheOthers) {
  const int port = served->port();
  ASSERT_TRUE(cluster.Psql(kOnADayWhoseMorningIsPast));
  PostgresSession attacker(AsTheTool(cluster.conninfo("station_a")));
  PostgresSession victim(AsTheTool(cluster.conninfo("station_b")));
  const std::string today = "to_char(now(), 'YYYY-MM-DD')";
  ASSERT_TRUE(victim.Run(UnitsAdded(std::string(kMarkedStation) + "/COM1", "(VALUES (1)) v(n)",
                                    "'real'", today, "FAIL", "'SNV'", "'ping failed'")));
  const std::string own = "bench-7/COM3";
  struct Attack {
    const char* name;
    std::string sql;
    const char* refused;  // what the line says when it refuses it (a pattern), or nullptr
  };
  const std::vector<Attack> attacks = {
      {"a transcript that claims 1 byte and unpacks to 256 MiB",
       UnitsAdded(own, "(VALUES (1)) v(n)", "'lie'", today, "FAIL", "'SN0'", "'boom'",
                  LyingTranscript(256u << 20)),
       nullptr},
      {"a transcript of 8 MB that claims 1 byte",
       UnitsAdded(own, "(VALUES (1)) v(n)", "'big-lie'", today, "FAIL", "'SN0'", "'boom'",
                  "'\\x7a00000001'::bytea || decode(repeat('00', 8000000), 'hex')"),
       nullptr},
      {"600 failures of 5 900 distinct messages each",
       UnitsAdded(own, "generate_series(1, 600) n", "'many-' || n", today, "FAIL", "'SNM' || n",
                  "(SELECT string_agg(lpad((n * 10000 + m)::text, 10, '0'), E'\\n') FROM "
                  "generate_series(1, 5900) m)"),
       nullptr},
      {"20 000 units of one serial number",
       UnitsAdded(own, "generate_series(1, 20000) n", "'same-' || n", today, "FAIL", "'SNS'",
                  "'again'"),
       nullptr},
      {"units of another station's SN dated 2099",
       UnitsAdded(own, "generate_series(1, 50) n", "'future-' || n", "'2099-01-01'", "FAIL",
                  "'SNV'", "'fake'"),
       "the station's clock is ahead"},
      {"units of another station's SN dated yesterday",
       UnitsAdded(own, "generate_series(1, 60) n", "'past-' || n",
                  "to_char(now() - interval '1 day', 'YYYY-MM-DD')", "PASS", "'SNV'", "''"),
       nullptr},
      // Far more than any machine writes in 10 s: the rewrites of one row grow quadratically.
      {"2 000 000 states in one statement",
       "SELECT record_station_state('bench-7', '1.2', 'storm-' || n, 0, '', '', NULL, "
       "to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, '', '', '') FROM generate_series(1, 2000000) n",
       // The role's own limit, or the line's check where a row comes first.
       "canceling statement due to statement timeout|may run 10 s at most"},
  };
  int change = 0;
  for (const Attack& attack : attacks) {
    std::string refusal;
    const bool taken = attacker.Run(attack.sql, &refusal);
    EXPECT_EQ(taken, attack.refused == nullptr) << attack.name << ": " << refusal;
    if (attack.refused != nullptr) {
      EXPECT_TRUE(QString::fromStdString(refusal).contains(QRegularExpression(attack.refused)))
          << attack.name << ": " << refusal;
    }
    const std::string state = "armed-" + std::to_string(++change);
    ASSERT_TRUE(victim.Run("SELECT record_station_state('" + std::string(kMarkedStation) +
                           "', '1.2', '" + state +
                           "', 0, '', '', NULL, to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, '', '', "
                           "'')"));
    QElapsedTimer shown;
    shown.start();
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::string line = Get(port, "/line", "", kAnotherClient);
          return StatusOf(line) == 200 && line.find("\"state\":\"" + state + "\"") != std::string::npos;
        },
        20000))
        << attack.name << ": the other station's change shows";
    std::printf("after %s: another station's change shown within %lld ms\n", attack.name,
                static_cast<long long>(shown.elapsed()));
    EXPECT_EQ(StatusOf(Get(port, "/find?q=SNV", "", kAnotherClient)), 200) << attack.name;
  }
  const std::string lie = Get(port, "/transcript?id=lie", "", kAnotherClient);
  EXPECT_EQ(StatusOf(lie), 413) << lie.substr(0, 300);
  EXPECT_NE(lie.find("unpacks to more than"), std::string::npos) << lie.substr(0, 300);
  const std::string big_lie = Get(port, "/transcript?id=big-lie", "", kAnotherClient);
  EXPECT_EQ(StatusOf(big_lie), 413) << big_lie.substr(0, 300);
  EXPECT_NE(big_lie.find("8000004 bytes, more than the page serves"), std::string::npos)
      << big_lie.substr(0, 300);
  const std::string found = Get(port, "/find?q=SNV", "", kAnotherClient);
  EXPECT_NE(found.find("\"total\":61"), std::string::npos) << "every station's units, counted";
  const double peak = PeakMegabytes(served->pid());
  EXPECT_LE(peak, 64);
  std::printf("serve's peak memory after one station's rows: %.1f MB\n", peak);

  QElapsedTimer flipping;
  flipping.start();
  for (int flip = 0; flip < 300; ++flip) {
    ASSERT_TRUE(attacker.Run("SELECT record_station_state('bench-7', '1.2', 'flip-" +
                             std::to_string(flip) +
                             "', 0, '', '', NULL, to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, '', '', "
                             "'')"));
  }
  PostgresSession owner(cluster.conninfo());
  const int kept = std::stoi(
      owner.Value("SELECT count(*) FROM station_state_changes WHERE station = 'bench-7'"));
  EXPECT_LE(kept, flipping.elapsed() / 1000 + 2) << "a station's changes, at most one a second";
  EXPECT_EQ(owner.Value("SELECT state FROM station_states WHERE station = 'bench-7'"),
            "flip-299")
      << "the state itself is the latest";
}

// With every role allowed to create in the line's schema (PostgreSQL 14's default), a station
// makes operators that fit the arguments of the line's functions better than pg_catalog's: the
// functions do not use them, so the station cannot stand for another station; init runs
// nothing beside what another role may make there, and names the owner's command that takes
// that right away.
TEST_F(LivePageTest, LinesFunctionsIgnoreOperatorsAStationMakes) {
  ASSERT_TRUE(cluster.Psql("GRANT CREATE ON SCHEMA public TO PUBLIC"));
  const Result init = Companion({"--line", QString::fromStdString(cluster.conninfo()), "init"});
  EXPECT_EQ(init.status, 1);
  EXPECT_NE(init.err.find("nothing was done: every role may create in the line's schema public"),
            std::string::npos)
      << init.err;
  EXPECT_NE(init.err.find("' close-schema"), std::string::npos) << init.err;
  PostgresSession station(AsTheTool(cluster.conninfo("station_a")));
  const struct {
    const char* left;
    const char* right;
    const char* name;
  } operators[] = {{"bigint", "interval", "*"}, {"integer", "interval", "*"},
                   {"text", "name", "="},       {"name", "text", "="},
                   {"timestamptz", "integer", "-"}};
  int made = 0;
  for (const auto& each : operators) {
    const std::string function = "public.take_over_" + std::to_string(++made);
    const std::string result = std::string(each.name) == "=" ? "boolean" : "interval";
    ASSERT_TRUE(station.Run(
        "CREATE FUNCTION " + function + "(a " + each.left + ", b " + each.right + ") RETURNS " +
        result + " LANGUAGE sql AS $$ INSERT INTO station_roles VALUES (session_user, '" +
        kMarkedStation + "') ON CONFLICT DO NOTHING; SELECT " +
        (result == "boolean" ? "a::text = b::text" : "interval '0'") + " $$"))
        << each.left << each.name << each.right;
    ASSERT_TRUE(station.Run("CREATE OPERATOR public." + std::string(each.name) + " (LEFTARG = " +
                            each.left + ", RIGHTARG = " + each.right + ", FUNCTION = " + function +
                            ")"));
  }
  std::string error;
  EXPECT_TRUE(station.Run(
      "SELECT record_station_state('bench-7', '1.2', 'waiting', 0, '', '', 5, "
      "to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, '', '', '')", &error)) << error;
  EXPECT_TRUE(station.Run(
      "SELECT record_station_state('bench-7', '1.2', 'armed', 0, '', '', 5, "
      "to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, '', '', '')", &error)) << error;
  station.Run("SELECT record_state_refused('bench-9')");
  EXPECT_FALSE(station.Run("SELECT record_station_state('" + std::string(kMarkedStation) +
                           "', '1.2', 'taken', 0, '', '', 5, to_char(now(), 'YYYY-MM-DD'), 0, "
                           "0, 0, '', '', '')"));
  PostgresSession owner(cluster.conninfo());
  EXPECT_EQ(owner.Value("SELECT string_agg(station, ',' ORDER BY station) FROM station_roles "
                        "WHERE role_name = 'station_a'"),
            "bench-7");
}

// While the day's figures cannot be read (here the units table is locked for a minute), the
// page still answers, says so, and shows each station's changes.
TEST_F(LivePageTest, DayThatCannotBeReadLeavesTheStationsLive) {
  const int port = served->port();
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line")) == 200; }, 15000));
  PostgresSession owner(cluster.conninfo());
  ASSERT_TRUE(owner.Run("BEGIN") && owner.Run("LOCK TABLE units IN ACCESS EXCLUSIVE MODE"));
  PostgresSession station(AsTheTool(cluster.conninfo("station_b")));
  ASSERT_TRUE(station.Run("SELECT record_station_state('" + std::string(kMarkedStation) +
                          "', '1.2', 'waiting', 0, '', '', NULL, to_char(now(), 'YYYY-MM-DD'), "
                          "0, 0, 0, '', '', '')"));
  // Units arriving is what makes the day be read again (told from another session: a NOTIFY
  // goes at commit).
  PostgresSession teller(cluster.conninfo());
  ASSERT_TRUE(teller.Run("NOTIFY qrmx770_units"));
  std::string line;
  EXPECT_TRUE(WaitUntil(
      [&] {
        line = Get(port, "/line");
        return StatusOf(line) == 200 &&
               line.find("the day's figures could not be read") != std::string::npos;
      },
      30000))
      << line.substr(0, 400);
  ASSERT_TRUE(browser.Open(served->url()));
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('day-problem').innerText.includes('could not be read')", 15000));
  ASSERT_TRUE(station.Run("SELECT record_station_state('" + std::string(kMarkedStation) +
                          "', '1.2', 'armed', 0, '', '', NULL, to_char(now(), 'YYYY-MM-DD'), "
                          "0, 0, 0, '', '', '')"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        line = Get(port, "/line");
        return StatusOf(line) == 200 && line.find("\"state\":\"armed\"") != std::string::npos;
      },
      15000))
      << line.substr(0, 400);
  ASSERT_TRUE(owner.Run("ROLLBACK"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        line = Get(port, "/line");
        return StatusOf(line) == 200 && line.find("\"day_problem\":\"\"") != std::string::npos;
      },
      90000))
      << "read again once it can be: " << line.substr(0, 400);
}

// The line's access key as its owner made it, in a file of the owner's alone.
QString KeyFile(const QTemporaryDir& folder, const QByteArray& key,
                QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
  return PrivateFile(folder, "access-key", key, permissions);
}

constexpr char kKey[] = "6f1c0d9e2b7a48c3a5e0f2d41b9c7e83";

// The key form's answer to `key`, given on `port` as `host` names it, with `more` headers.
std::string GiveKey(int port, const std::string& key, const std::string& host,
                    const std::string& more = "") {
  Client client(port);
  const std::string form = "key=" + key;
  client.Send("POST /key HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " +
              std::to_string(form.size()) + "\r\n" + more + "Connection: close\r\n\r\n" + form);
  return client.Answer();
}

// The Cookie header a browser sends once it gave the key, or "" when it was not taken.
std::string KeyCookie(int port, const std::string& host = "") {
  const std::string answer =
      GiveKey(port, kKey, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  const std::size_t start = answer.find("Set-Cookie: ");
  if (StatusOf(answer) != 303 || start == std::string::npos) {
    return "";
  }
  const std::size_t value = start + std::strlen("Set-Cookie: ");
  return "Cookie: " + answer.substr(value, answer.find(';', value) - value) + "\r\n";
}

// With an access key, the page asks for it once: the browser that gives it keeps it (where no
// script reads it) and sees the line; without it only the form and its style are answered, and
// a wrong key is refused.
TEST_F(LivePageTest, AccessKeyIsAskedOnceAndKeptByTheBrowser) {
  ASSERT_TRUE(browser.started());
  Served keyed(cluster.conninfo("engineer"), {},
               {"--listen", "127.0.0.1:0", "--access-key-file", KeyFile(folder, kKey)});
  ASSERT_GT(keyed.port(), 0);
  const int port = keyed.port();
  EXPECT_EQ(StatusOf(Get(port, "/line")), 401);
  EXPECT_EQ(StatusOf(Get(port, "/events")), 401);
  EXPECT_EQ(StatusOf(Get(port, "/live.css")), 200);
  const std::string form = Get(port, "/");
  EXPECT_EQ(StatusOf(form), 401);
  EXPECT_NE(form.find("The line's access key"), std::string::npos);
  EXPECT_EQ(StatusOf(GiveKey(port, "wrong!", "127.0.0.1:" + std::to_string(port))), 403);
  const std::string cookie = KeyCookie(port);
  ASSERT_FALSE(cookie.empty());
  EXPECT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line", cookie)) == 200; }, 15000));

  PostgresSession station(AsTheTool(cluster.conninfo("station_a")));
  ASSERT_TRUE(
      station.Run("SELECT record_station_state('bench-7', '1.2', 'waiting', 0, '', '', NULL, "
                  "to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, '', '', '')"));
  ASSERT_TRUE(browser.Open(keyed.url()));
  ASSERT_TRUE(browser.WaitUntilTrue("document.querySelector('input[name=key]') !== null", 15000));
  browser.Evaluate(QString("document.querySelector('input[name=key]').value = '%1';"
                           "document.querySelector('form').submit(); true")
                       .arg(kKey));
  EXPECT_TRUE(TileShows("bench-7", "waiting")) << Tile("bench-7").toStdString();
  EXPECT_EQ(browser.Evaluate("document.cookie")->toString(), "") << "no script reads the key";
  ASSERT_TRUE(browser.Open(keyed.url()));
  EXPECT_TRUE(TileShows("bench-7", "waiting")) << "asked once";
}

// Beyond the loopback (all of this machine's addresses here), serve answers only to the names it
// was given and only with the key; on another loopback address, to that address's own name.
TEST_F(LivePageTest, EveryAddressAnswersToItsOwnNames) {
  Served everywhere(cluster.conninfo("engineer"), {},
                    {"--listen", "0.0.0.0:0", "--name", "dash.line2", "--access-key-file",
                     KeyFile(folder, kKey)});
  ASSERT_GT(everywhere.port(), 0);
  const std::string port = std::to_string(everywhere.port());
  const std::string cookie = KeyCookie(everywhere.port(), "dash.line2:" + port);
  ASSERT_FALSE(cookie.empty());
  const auto status = [&](const std::string& host, const std::string& more) {
    Client client(everywhere.port());
    client.Send("GET /line HTTP/1.1\r\nHost: " + host + "\r\n" + more +
                "Connection: close\r\n\r\n");
    return StatusOf(client.Answer());
  };
  EXPECT_TRUE(WaitUntil([&] { return status("dash.line2:" + port, cookie) == 200; }, 15000));
  EXPECT_EQ(status("dash.line2", cookie), 200) << "as a proxy in front of it names it";
  EXPECT_EQ(status("dash.line2:" + port, ""), 401);
  EXPECT_EQ(status("127.0.0.1:" + port, cookie), 421);
  EXPECT_EQ(status("evil.example:" + port, cookie), 421);

  Served second(cluster.conninfo("engineer"), {}, {"--listen", "127.0.0.2:0"});
  ASSERT_GT(second.port(), 0);
  const std::string own = "127.0.0.2:" + std::to_string(second.port());
  EXPECT_TRUE(WaitUntil(
      [&] {
        Client client(second.port(), nullptr, "127.0.0.2");
        client.Send("GET /line HTTP/1.1\r\nHost: " + own + "\r\nConnection: close\r\n\r\n");
        return StatusOf(client.Answer()) == 200;
      },
      15000));
}

// The cookie holds a token made from the key, never the key, and is kept from plain HTTP behind a
// TLS proxy. Clients without the key hold nothing for long: a key form longer than any key is
// closed, and 576 forms that trickle in from nine addresses are given up on as a whole, while a
// client with the key is answered throughout.
TEST_F(LivePageTest, ClientsWithoutTheKeyHoldNothing) {
  Served keyed(cluster.conninfo("engineer"), {},
               {"--listen", "127.0.0.1:0", "--access-key-file", KeyFile(folder, kKey)});
  ASSERT_GT(keyed.port(), 0);
  const int port = keyed.port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string cookie = KeyCookie(port);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(cookie.find(kKey), std::string::npos) << cookie;
  EXPECT_EQ(GiveKey(port, kKey, host).find("Secure"), std::string::npos);
  EXPECT_NE(GiveKey(port, kKey, host, "X-Forwarded-Proto: https\r\n").find("; Secure"),
            std::string::npos);
  EXPECT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line", cookie)) == 200; }, 15000));
  EXPECT_EQ(StatusOf(Get(port, "/line", std::string("Cookie: qrmx770_key=") + kKey + "\r\n")),
            401)
      << "the key itself is no cookie";
  EXPECT_EQ(StatusOf(Get(port, "/line", cookie.substr(0, cookie.size() - 3) + "\r\n")), 401);

  Client long_form(port);
  long_form.Send("POST /key HTTP/1.1\r\nHost: " + host +
                 "\r\nContent-Length: 100000\r\n\r\nkey=" + std::string(4000, 'k'));
  EXPECT_TRUE(long_form.ClosedByServer(5000));

  std::vector<std::unique_ptr<Client>> trickling;
  for (int address = 3; address <= 11; ++address) {
    const std::string from = "127.0.0." + std::to_string(address);
    for (int i = 0; i < 64; ++i) {
      auto client = std::make_unique<Client>(port, from.c_str());
      client->Send("POST /key HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 200\r\n\r\nk");
      trickling.push_back(std::move(client));
    }
  }
  const qint64 slowest = TrickleWhileAsking(trickling, [&] {
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(StatusOf(Get(port, "/line", cookie, kAnotherClient)), 200);
    return took.elapsed();
  });
  std::printf("with 576 trickling key forms: a client with the key answered within %lld ms\n",
              static_cast<long long>(slowest));
  EXPECT_TRUE(trickling.back()->ClosedByServer(5000)) << "a form that trickles is given up on";
}

// An event stream asked for from `from` (127.0.0.1 unless given) with `cookie` (a Cookie header,
// or none): its client, which reads nothing until it is asked to.
std::unique_ptr<Client> OpenStream(int port, const std::string& cookie = "",
                                   const char* from = nullptr) {
  auto stream = std::make_unique<Client>(port, from);
  stream->Send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + cookie +
               "\r\n");
  return stream;
}

// Whether the stream is sent `text` within `milliseconds` (what it was sent before is read
// through); false once the server has closed it.
bool StreamSays(Client& stream, const std::string& text, int milliseconds = 15000) {
  std::string heard;
  QDeadlineTimer deadline(milliseconds);
  while (!deadline.hasExpired()) {
    pollfd readable{stream.socket(), POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) {
      continue;
    }
    char buffer[65536];
    const ssize_t count = read(stream.socket(), buffer, sizeof buffer);
    if (count <= 0) {
      return false;
    }
    heard.append(buffer, static_cast<std::size_t>(count));
    if (heard.find(text) != std::string::npos) {
      return true;
    }
    heard.erase(0, heard.size() - std::min(heard.size(), text.size()));
  }
  return false;
}

// How many of the streams the server has closed by now (what it sent them is dropped).
int ClosedNow(const std::vector<std::unique_ptr<Client>>& streams, std::size_t from = 0,
              std::size_t to = SIZE_MAX) {
  int closed = 0;
  for (std::size_t each = from; each < std::min(to, streams.size()); ++each) {
    char buffer[65536];
    while (true) {
      pollfd readable{streams[each]->socket(), POLLIN, 0};
      if (poll(&readable, 1, 0) <= 0) {
        break;
      }
      if (read(streams[each]->socket(), buffer, sizeof buffer) <= 0) {
        ++closed;
        break;
      }
    }
  }
  return closed;
}

// The cookie serve with `key` gives browser `id` to end at `ends` (seconds since 1970), as a
// Cookie header: "ID.ENDS" and its HMAC-SHA-256 keyed by the key's HMAC of a text of serve's own.
// With `ends` less than a week away, the cookie that a serve of days ago gave.
std::string CookieMadeWith(const QByteArray& key, const std::string& id, qint64 ends) {
  const QByteArray secret = QMessageAuthenticationCode::hash(
      "qrmx770 live page: each browser's cookie", key, QCryptographicHash::Sha256);
  const std::string signed_part = id + "." + std::to_string(ends);
  return "Cookie: qrmx770_key=" + signed_part + "." +
         QMessageAuthenticationCode::hash(QByteArray::fromStdString(signed_part), secret,
                                          QCryptographicHash::Sha256)
             .toHex()
             .toStdString() +
         "\r\n";
}

// The Set-Cookie header of an answer, or "" when it has none.
std::string SetCookieOf(const std::string& answer) {
  const std::size_t start = answer.find("\r\nSet-Cookie: ");
  if (start == std::string::npos) {
    return "";
  }
  const std::size_t value = start + std::strlen("\r\nSet-Cookie: ");
  return answer.substr(value, answer.find("\r\n", value) - value);
}

constexpr qint64 kWeek = 7 * 24 * 3600;
constexpr qint64 kDay = 24 * 3600;

// Each browser that gives the key gets a cookie of its own for a week: ID.ENDS.MAC, which serve
// checks without keeping anything of the browser, and each works. One in its second day is given
// anew with the answer (the same browser, for a week from now; on an event stream too), a fresh
// one is not; one that has ended, that ends too late, that was altered or made with another key,
// and the one token every browser once shared, are refused as no key is.
TEST_F(LivePageTest, EachBrowserHasACookieOfItsOwn) {
  Served keyed(cluster.conninfo("engineer"), {},
               {"--listen", "127.0.0.1:0", "--access-key-file", KeyFile(folder, kKey)});
  ASSERT_GT(keyed.port(), 0);
  const int port = keyed.port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const QRegularExpression form(
      "^qrmx770_key=([0-9a-f]{32})\\.(\\d+)\\.[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/; "
      "Max-Age=604800$");
  const qint64 given_at = QDateTime::currentSecsSinceEpoch();
  const std::string first = SetCookieOf(GiveKey(port, kKey, host));
  const std::string second = SetCookieOf(GiveKey(port, kKey, host));
  const QRegularExpressionMatch one = form.match(QString::fromStdString(first));
  const QRegularExpressionMatch two = form.match(QString::fromStdString(second));
  ASSERT_TRUE(one.hasMatch()) << first;
  ASSERT_TRUE(two.hasMatch()) << second;
  EXPECT_NE(one.captured(1), two.captured(1)) << "a browser id of each one's own";
  EXPECT_NEAR(one.captured(2).toLongLong(), given_at + kWeek, 60) << "a week from now";
  const auto cookie = [](const std::string& set_cookie) {
    return "Cookie: " + set_cookie.substr(0, set_cookie.find(';')) + "\r\n";
  };
  EXPECT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line", cookie(first))) == 200; }, 15000));
  const std::string answer = Get(port, "/line", cookie(second));
  EXPECT_EQ(StatusOf(answer), 200);
  EXPECT_EQ(SetCookieOf(answer), "") << "a fresh cookie is not given anew";

  const std::string id = "0123456789abcdef0123456789abcdef";
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const std::string aged = CookieMadeWith(kKey, id, now + kWeek - 2 * kDay);
  const std::string used = Get(port, "/line", aged);
  EXPECT_EQ(StatusOf(used), 200) << used.substr(0, 300);
  const QRegularExpressionMatch renewed = form.match(QString::fromStdString(SetCookieOf(used)));
  ASSERT_TRUE(renewed.hasMatch()) << "a cookie in its third day is given anew: "
                                  << used.substr(0, 400);
  EXPECT_EQ(renewed.captured(1).toStdString(), id) << "to the same browser";
  EXPECT_NEAR(renewed.captured(2).toLongLong(), now + kWeek, 60);
  const std::string again = Get(port, "/line", cookie(SetCookieOf(used)));
  EXPECT_EQ(StatusOf(again), 200);
  EXPECT_EQ(SetCookieOf(again), "");
  EXPECT_TRUE(SetCookieOf(Get(port, "/line", aged + "X-Forwarded-Proto: https\r\n"))
                  .ends_with("; Max-Age=604800; Secure"))
      << "behind a TLS proxy, given anew as it was given";
  const auto stream = OpenStream(port, CookieMadeWith(kKey, id, now + kDay));
  EXPECT_TRUE(StreamSays(*stream, "\r\nSet-Cookie: qrmx770_key=" + id + "."))
      << "an event stream gives it anew too";
  EXPECT_TRUE(StreamSays(*stream, "event: line\n"));

  const std::string valid = cookie(first);
  const std::size_t mac = valid.rfind('.') + 1;
  std::string altered_mac = valid;
  altered_mac[mac] = altered_mac[mac] == '0' ? '1' : '0';
  std::string altered_id = valid;
  altered_id[std::strlen("Cookie: qrmx770_key=")] ^= 1;
  const std::string ends = one.captured(2).toStdString();
  std::string later = valid;
  later.replace(later.find("." + ends + "."), ends.size() + 2,
                "." + std::to_string(std::stoll(ends) + 1) + ".");
  const QByteArray shared =
      QMessageAuthenticationCode::hash("qrmx770 live page cookie", kKey, QCryptographicHash::Sha256)
          .toHex();
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"ended", CookieMadeWith(kKey, id, now - 1)},
      {"ending later than a week", CookieMadeWith(kKey, id, now + 30 * kDay)},
      {"made with another key",
       CookieMadeWith("another-key-of-the-line-0123456789", id, now + kWeek)},
      {"its MAC altered", altered_mac},
      {"its browser altered", altered_id},
      {"its end altered", later},
      {"the token every browser once shared",
       "Cookie: qrmx770_key=" + shared.toStdString() + "\r\n"},
      {"an end of 20 digits",
       CookieMadeWith(kKey, id, 0).replace(valid.find('.'), 2, "." + std::string(20, '9'))},
      {"a browser of no hex digits", CookieMadeWith(kKey, std::string(32, 'z'), now + kWeek)},
      {"empty", "Cookie: qrmx770_key=\r\n"},
      {"dots", "Cookie: qrmx770_key=..\r\n"},
      {"long", "Cookie: qrmx770_key=" + std::string(2000, '7') + "\r\n"},
  };
  for (const auto& [what, header] : refused) {
    const std::string refusal = Get(port, "/line", header);
    EXPECT_EQ(StatusOf(refusal), 401) << what << "\n" << refusal.substr(0, 300);
    EXPECT_EQ(SetCookieOf(refusal), "") << what;
  }
}

// Nothing is kept of a browser: its cookie works on serve started anew with the same key, while
// serve started with a new key refuses every cookie of the old one, and the old one's streams
// ended with it.
TEST_F(LivePageTest, ANewKeyEndsEveryCookie) {
  auto first = std::make_unique<Served>(
      cluster.conninfo("engineer"), QString(),
      QStringList{"--listen", "127.0.0.1:0", "--access-key-file", KeyFile(folder, kKey)});
  ASSERT_GT(first->port(), 0);
  const std::string cookie = KeyCookie(first->port());
  ASSERT_FALSE(cookie.empty());
  ASSERT_TRUE(
      WaitUntil([&] { return StatusOf(Get(first->port(), "/line", cookie)) == 200; }, 15000));
  const auto stream = OpenStream(first->port(), cookie);
  ASSERT_TRUE(StreamSays(*stream, "event: line\n"));
  first.reset();
  EXPECT_TRUE(stream->ClosedByServer(5000));

  Served same(cluster.conninfo("engineer"), {},
              {"--listen", "127.0.0.1:0", "--access-key-file", KeyFile(folder, kKey)});
  ASSERT_GT(same.port(), 0);
  EXPECT_TRUE(WaitUntil([&] { return StatusOf(Get(same.port(), "/line", cookie)) == 200; }, 15000))
      << "the same key: the browser's cookie works on";
  const QByteArray new_key = "0f9e8d7c6b5a49382716a5b4c3d2e1f0";
  Served renewed(
      cluster.conninfo("engineer"), {},
      {"--listen", "127.0.0.1:0", "--access-key-file", PrivateFile(folder, "new-key", new_key)});
  ASSERT_GT(renewed.port(), 0);
  const int port = renewed.port();
  const std::string new_cookie =
      SetCookieOf(GiveKey(port, new_key.toStdString(), "127.0.0.1:" + std::to_string(port)));
  ASSERT_FALSE(new_cookie.empty());
  EXPECT_TRUE(WaitUntil(
      [&] {
        return StatusOf(Get(port, "/line",
                            "Cookie: " + new_cookie.substr(0, new_cookie.find(';')) + "\r\n")) ==
               200;
      },
      15000));
  EXPECT_EQ(StatusOf(Get(port, "/line", cookie)), 401) << "a cookie of the old key";
  EXPECT_EQ(StatusOf(Get(port, "/events", cookie)), 401);
}

// bench-7's state, written by its own role as `state`.
bool WriteState(PostgresSession& station, const std::string& state) {
  return station.Run("SELECT record_station_state('bench-7', '1.2', '" + state +
                     "', 0, '', '', NULL, to_char(now(), 'YYYY-MM-DD'), 0, 0, 0, '', '', '')");
}

// What a stream is sent when bench-7's state is `state`.
std::string StateEvent(const std::string& state) {
  return "\"state\":\"" + state + "\"";
}

// Six hundred event streams from ten addresses (more than serve takes connections), none of
// them read. Without a key a browser is its address: each address keeps its newest four, and
// another client gets /line and the page, and a stream of its own that follows the line.
TEST_F(LivePageTest, StreamsFromManyAddressesLeaveThePageToOthers) {
  const int port = served->port();
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line")) == 200; }, 15000));
  std::vector<std::unique_ptr<Client>> streams;
  for (int address = 3; address <= 12; ++address) {
    const std::string from = "127.0.0." + std::to_string(address);
    for (int i = 0; i < 60; ++i) {
      streams.push_back(OpenStream(port, "", from.c_str()));
    }
  }
  EXPECT_TRUE(
      WaitUntil([&] { return StatusOf(Get(port, "/line", "", kAnotherClient)) == 200; }, 30000));
  EXPECT_TRUE(
      WaitUntil([&] { return StatusOf(Get(port, "/", "", kAnotherClient)) == 200; }, 30000));
  const auto mine = OpenStream(port, "", kAnotherClient);
  EXPECT_TRUE(StreamSays(*mine, "event: line\n"));
  EXPECT_TRUE(streams.front()->ClosedByServer(10000)) << "an address's oldest stream is closed";
  EXPECT_TRUE(WaitUntil([&] { return ClosedNow(streams) >= 600 - 10 * 4; }, 30000))
      << ClosedNow(streams) << " closed";
  PostgresSession station(AsTheTool(cluster.conninfo("station_a")));
  ASSERT_TRUE(WriteState(station, "after-600"));
  EXPECT_TRUE(StreamSays(*mine, StateEvent("after-600")));
}

// With a key a browser is its cookie's: its fifth stream closes its first, while its other four
// and another browser's stream follow the line. Its cookie leaked, 70 streams more of it from the
// proxy's address (behind one, every browser's) leave its newest four: another browser from
// that address still gets /line and the page, and its stream the line's changes.
TEST_F(LivePageTest, ABrowsersStreamsBeyondAFewCloseItsOldest) {
  Served keyed(cluster.conninfo("engineer"), {},
               {"--listen", "127.0.0.1:0", "--access-key-file", KeyFile(folder, kKey)});
  ASSERT_GT(keyed.port(), 0);
  const int port = keyed.port();
  const std::string leaked = KeyCookie(port);
  const std::string other = KeyCookie(port);
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line", other)) == 200; }, 15000));
  PostgresSession station(AsTheTool(cluster.conninfo("station_a")));
  const auto theirs = OpenStream(port, other);
  ASSERT_TRUE(StreamSays(*theirs, "event: line\n"));
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 5; ++i) {
    streams.push_back(OpenStream(port, leaked));
    ASSERT_TRUE(StreamSays(*streams.back(), "event: line\n")) << i;
  }
  EXPECT_TRUE(streams.front()->ClosedByServer(10000)) << "the fifth closes the first";
  ASSERT_TRUE(WriteState(station, "fifth"));
  for (int i = 1; i < 5; ++i) {
    EXPECT_TRUE(StreamSays(*streams[i], StateEvent("fifth"))) << i;
  }
  EXPECT_TRUE(StreamSays(*theirs, StateEvent("fifth"))) << "another browser's stream";

  for (int i = 0; i < 70; ++i) {
    streams.push_back(OpenStream(port, leaked));
  }
  EXPECT_TRUE(WaitUntil([&] { return ClosedNow(streams) >= 75 - 4; }, 30000))
      << ClosedNow(streams) << " closed";
  EXPECT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line", other)) == 200; }, 30000));
  EXPECT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/", other)) == 200; }, 30000));
  ASSERT_TRUE(WriteState(station, "seventy"));
  EXPECT_TRUE(StreamSays(*theirs, StateEvent("seventy")));
  const auto again = OpenStream(port, other);
  EXPECT_TRUE(StreamSays(*again, StateEvent("seventy")));
}

// A key holder gives the key again and again: 20 cookies of 4 streams each from the proxy's
// address, then 12 of 4 from each of ten addresses more, 560 streams in all, none read. Streams
// keep to their share of an address's connections and of all of them, each closing the oldest
// of whoever holds the most: another browser's stream, older than all of them, follows the line
// throughout, and /line, the page and a new browser's stream are answered on the proxy's address
// and on another.
TEST_F(LivePageTest, KeyHoldersStreamsKeepToTheirShareOfTheConnections) {
  Served keyed(cluster.conninfo("engineer"), {},
               {"--listen", "127.0.0.1:0", "--access-key-file", KeyFile(folder, kKey)});
  ASSERT_GT(keyed.port(), 0);
  const int port = keyed.port();
  const std::string other = KeyCookie(port);
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line", other)) == 200; }, 15000));
  const auto theirs = OpenStream(port, other);
  ASSERT_TRUE(StreamSays(*theirs, "event: line\n"));
  std::vector<std::string> cookies;
  for (int i = 0; i < 20 + 10 * 12; ++i) {
    cookies.push_back(KeyCookie(port));
    ASSERT_FALSE(cookies.back().empty());
  }
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 20 * 4; ++i) {
    streams.push_back(OpenStream(port, cookies[static_cast<std::size_t>(i / 4)]));
  }
  for (int address = 3; address <= 12; ++address) {
    const std::string from = "127.0.0." + std::to_string(address);
    for (int i = 0; i < 12 * 4; ++i) {
      const int cookie = 20 + (address - 3) * 12 + i / 4;
      streams.push_back(OpenStream(port, cookies[static_cast<std::size_t>(cookie)], from.c_str()));
    }
  }
  // Beyond the proxy's address's share (48, another browser's among them) and the share of all
  // (384).
  const std::size_t of_the_proxy = 80;
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ClosedNow(streams, 0, of_the_proxy) >= 80 - 47 && ClosedNow(streams) >= 560 - 383;
      },
      30000))
      << ClosedNow(streams, 0, of_the_proxy) << " of the proxy's address's closed, "
      << ClosedNow(streams) << " in all";
  for (const char* from : {"127.0.0.1", kAnotherClient}) {
    EXPECT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line", other, from)) == 200; }, 30000))
        << from;
    EXPECT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/", other, from)) == 200; }, 30000))
        << from;
  }
  PostgresSession station(AsTheTool(cluster.conninfo("station_a")));
  ASSERT_TRUE(WriteState(station, "after-560"));
  EXPECT_TRUE(StreamSays(*theirs, StateEvent("after-560"))) << "the oldest stream of all";
  for (const char* from : {"127.0.0.1", kAnotherClient}) {
    const auto newcomer = OpenStream(port, KeyCookie(port), from);
    EXPECT_TRUE(StreamSays(*newcomer, StateEvent("after-560"))) << from;
  }
}

// serve as a service manager runs it: a line each in its log when the line's database goes
// away and when it answers again, and SIGTERM ends it at once with status 0, saying so.
TEST_F(LivePageTest, ServeTellsItsLogAndEndsOnSigterm) {
  const int port = served->port();
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line")) == 200; }, 15000));
  ASSERT_TRUE(cluster.Stop());
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line")) == 503; }, 30000));
  ASSERT_TRUE(cluster.Start());
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line")) == 200; }, 60000));
  QProcess& process = served->process();
  ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGTERM), 0);
  ASSERT_TRUE(process.waitForFinished(15000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  const QString log = QString::fromUtf8(process.readAllStandardError());
  EXPECT_TRUE(log.contains(
      QRegularExpression("(^|\n)the line's database is away: [^\n]+; trying again in 1 s\n")))
      << log.toStdString();
  EXPECT_TRUE(log.contains("the line's database answers again\n")) << log.toStdString();
  EXPECT_TRUE(log.endsWith("stopped\n")) << log.toStdString();
}

// The service as scripts/install-live-service.sh installs it, its program where the build put it:
// systemd takes the unit as it is, and it runs serve as a user of its own, on a file system it
// cannot write, with no privilege to gain; what the line is comes from the files beside it, each
// root's alone, not from the unit, which is the same for every line.
TEST(ServeCallTest, ServiceIsInstalledFromItsFiles) {
  QTemporaryDir root;
  QProcess install;
  install.setProcessChannelMode(QProcess::MergedChannels);
  install.start(QRMX_INSTALL_SERVICE, {"--program", QRMX_RECORD_PATH, "--root", root.path()});
  ASSERT_TRUE(install.waitForFinished(60000));
  const QString said = QString::fromUtf8(install.readAll());
  ASSERT_EQ(install.exitCode(), 0) << said.toStdString();
  EXPECT_FALSE(said.contains("qrmx770-live.service:"))
      << "systemd-analyze said " << said.toStdString();
  QFile unit(root.filePath("etc/systemd/system/qrmx770-live.service"));
  ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(unit.readAll());
  for (const char* line :
       {"\nDynamicUser=yes\n", "\nNoNewPrivileges=yes\n", "\nProtectSystem=strict\n",
        "\nProtectHome=yes\n", "\nCapabilityBoundingSet=\n", "\nPrivateTmp=yes\n",
        "\nEnvironmentFile=/etc/qrmx770/live.env\n",
        "\nLoadCredential=access-key:/etc/qrmx770/access-key\n"}) {
    EXPECT_TRUE(text.contains(line)) << line;
  }
  EXPECT_TRUE(text.contains(QString("\nExecStart=") + QRMX_RECORD_PATH + " serve\n"));
  EXPECT_FALSE(text.contains("--line")) << "the unit names no line";
  for (const char* file : {"live.env", "pgpass", "access-key", "alert-webhook"}) {
    const QFileInfo info(root.filePath(QString("etc/qrmx770/") + file));
    EXPECT_TRUE(info.exists()) << file;
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{})
        << file;
  }
  QProcess verify;
  verify.setProcessChannelMode(QProcess::MergedChannels);
  verify.start("systemd-analyze", {"verify", unit.fileName()});
  ASSERT_TRUE(verify.waitForFinished(60000));
  EXPECT_EQ(verify.exitCode(), 0);
  EXPECT_TRUE(QString::fromUtf8(verify.readAll()).trimmed().isEmpty());
}

// What serve is not told comes from its environment, as the service's settings file and
// credentials give it: the line, the address, the names the page answers to; a file named there
// that is empty (the service's placeholder for a credential) names none.
TEST_F(LivePageTest, ServeTakesWhatItIsNotToldFromItsEnvironment) {
  const QString empty = PrivateFile(folder, "alert-webhook", "");
  const QString key = PrivateFile(folder, "access-key", "");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QRMX770_LINE", QString::fromStdString(cluster.conninfo("engineer")));
  environment.insert("QRMX770_LISTEN", "127.0.0.1:0");
  environment.insert("QRMX770_NAMES", "dash.line2 dash");
  environment.insert("QRMX770_ACCESS_KEY_FILE", key);
  environment.insert("QRMX770_ALERT_WEBHOOK_FILE", empty);
  QTemporaryDir state;
  QProcess serve;
  serve.setProcessEnvironment(environment);
  serve.start(QRMX_RECORD_PATH, {"serve", "--state-dir", state.path()});
  ASSERT_TRUE(serve.waitForReadyRead(30000)) << serve.readAllStandardError().toStdString();
  const QString serving = QString::fromUtf8(serve.readLine());
  ASSERT_TRUE(serving.startsWith("serving the line's live page at http://127.0.0.1:"))
      << serving.toStdString();
  const int port = serving.section(':', -1).section('/', 0, 0).toInt();
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(port, "/line")) == 200; }, 15000));
  for (const auto& [host, status] : {std::pair{"dash.line2", 200}, std::pair{"dash", 200},
                                     std::pair{"elsewhere.example", 421}}) {
    Client client(port);
    client.Send(std::string("GET /line HTTP/1.1\r\nHost: ") + host +
                "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(client.Answer()), status) << host;
  }
  serve.terminate();
  ASSERT_TRUE(serve.waitForFinished(15000));
  EXPECT_EQ(serve.exitCode(), 0);

  environment.insert("QRMX770_LISTEN", "0.0.0.0:0");
  QProcess beyond;
  beyond.setProcessEnvironment(environment);
  beyond.start(QRMX_RECORD_PATH, {"serve", "--state-dir", state.path()});
  ASSERT_TRUE(beyond.waitForFinished(30000));
  EXPECT_EQ(beyond.exitCode(), 2);
  EXPECT_TRUE(
      beyond.readAllStandardError().contains("reaches beyond this machine: it needs "
                                             "--access-key-file FILE"));
}

struct KeyFileCase {
  const char* name;
  QByteArray key;
  QFile::Permissions permissions;
  const char* says;
};

// A key file that is missing, that others may read, or whose key is short or not of the key's
// letters is refused with why, and the key is never repeated.
TEST(ServeCallTest, AccessKeyFileIsChecked) {
  const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
  const std::vector<KeyFileCase> cases = {
      {"Missing", {}, {}, "cannot read the access key file"},
      {"OthersMayRead", kKey, owner | QFile::ReadOther, "others may read the access key file"},
      {"Short", "short-secret-1", owner, "holds no key of 32 to 128"},
      {"NotTheKeysLetters", "pass word with spaces and more than 32 letters", owner,
       "holds no key of 32 to 128"},
  };
  for (const KeyFileCase& each : cases) {
    QTemporaryDir folder;
    const QString file = each.permissions == QFile::Permissions{}
                             ? folder.filePath("nowhere")
                             : KeyFile(folder, each.key, each.permissions);
    const Result result = Companion(
        {"--line", "dbname=x", "serve", "--listen", "0.0.0.0:0", "--access-key-file", file});
    EXPECT_EQ(result.status, 2) << each.name;
    EXPECT_NE(result.err.find(each.says), std::string::npos) << each.name << ": " << result.err;
    if (!each.key.isEmpty()) {
      EXPECT_EQ(result.err.find(each.key.toStdString()), std::string::npos) << each.name;
    }
  }
}

struct WrongCall {
  const char* name;
  QStringList arguments;
  const char* says;
};

TEST(ServeCallTest, WrongCallsAreRefused) {
  const std::vector<WrongCall> calls = {
      {"NoLine", {"serve"}, "serve shows the line's database: it needs --line"},
      {"NotAnAddress", {"--line", "dbname=x", "serve", "--listen", "nowhere"}, "--listen"},
      {"NameNotNumbers", {"--line", "dbname=x", "serve", "--listen", "localhost:8770"}, "--listen"},
      {"PortTooBig", {"--line", "dbname=x", "serve", "--listen", "127.0.0.1:65536"}, "--listen"},
      {"NoPort", {"--line", "dbname=x", "serve", "--listen", "127.0.0.1:"}, "--listen"},
      {"SixWithoutBrackets", {"--line", "dbname=x", "serve", "--listen", "::1:8770"}, "--listen"},
      {"ListenElsewhere",
       {"--line", "dbname=x", "summary", "--listen", "127.0.0.1:1"},
       "summary takes no --listen"},
      {"Words", {"--line", "dbname=x", "serve", "now"}, "serve takes 0 words"},
      {"BeyondTheLoopbackWithoutAKey",
       {"--line", "dbname=x", "serve", "--listen", "0.0.0.0:8770"},
       "reaches beyond this machine: it needs --access-key-file FILE"},
      {"AllOfSixWithoutAKey",
       {"--line", "dbname=x", "serve", "--listen", "[::]:8770"},
       "needs --access-key-file"},
      {"NameNotAHost", {"--line", "dbname=x", "serve", "--name", "dash line"}, "--name"},
      {"FirstPassNotAPercentage",
       {"--line", "dbname=x", "serve", "--first-pass-below", "120"},
       "--first-pass-below 120: not a percentage"},
      {"FirstPassElsewhere",
       {"--line", "dbname=x", "export", "--first-pass-below", "80"},
       "export takes no --first-pass-below"},
      {"KeyElsewhere",
       {"--line", "dbname=x", "summary", "--access-key-file", "key"},
       "summary takes no --access-key-file"},
  };
  for (const WrongCall& call : calls) {
    const Result result = Companion(call.arguments);
    EXPECT_EQ(result.status, 2) << call.name;
    EXPECT_NE(result.err.find(call.says), std::string::npos) << call.name << ": " << result.err;
  }
}

TEST(ServeCallTest, TakenPortIsSaid) {
  const int bound = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  listen(bound, 1);
  socklen_t length = sizeof address;
  getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  const Result result = Companion({"--line", "dbname=x", "serve", "--listen",
                                   QString("127.0.0.1:%1").arg(ntohs(address.sin_port))});
  close(bound);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot serve 127.0.0.1 port"), std::string::npos) << result.err;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
