// The line's alerts through `serve` on a throwaway PostgreSQL, posting to a webhook on the
// loopback: each station's alert starts once (after its rule's hold-off, and the grace that
// follows serve's start) and ends once, listed on the page and called out on the wall screen; a
// restart of the line's database or of serve posts nothing it need not, and loses nothing; a line
// that cannot be read is an alert of its own and greys the page, its times in the zone its posts
// name even when serve started while the line was away; a storm stays a few posts; a station's
// words reach a chat harmless; a webhook that is down, refuses or never answers holds up nothing
// and is told each start that waited; and serve says at once what keeps it from the line for
// good, and tells systemd when it is ready and alive. (One file past 600 lines: every case runs
// serve over the same line's fixture and reads the same webhook's posts.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "line/line_schema.h"
#include "tests/support/companion_process.h"
#include "tests/support/headless_browser.h"
#include "tests/support/http_client.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/postgres_session.h"
#include "tests/support/served_page.h"
#include "tests/support/unit_rows.h"
#include "tests/support/wait.h"
#include "tests/support/webhook_listener.h"

namespace {

using Answers = WebhookListener::Answers;

// How long the first alert of a serve just started may take: the grace after its first read of
// the line, the rule's hold-off, and a post's pace, with room to spare.
constexpr int kFirstAlertMs = 90000;

// The file that names the webhook, as its owner makes it.
QString WebhookFile(const QTemporaryDir& folder, const std::string& url,
                    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
  return PrivateFile(folder, "webhook", QByteArray::fromStdString(url + "\n"), permissions);
}

// A station's state with `waiting` units unsent for 40 minutes (none: 0) and its notice, heard now
// and, its heartbeat set an hour ahead, never silent while the test runs: only its units and its
// notice can make it need the engineer.
QString Waiting(const QString& station, int waiting, const QString& trouble = "") {
  return QString(
             "INSERT INTO station_states (station, tool_version, state, step, unit_mac, unit_sn, "
             "unit_started, day, passed, failed, waiting, waiting_since, trouble, heard_at, "
             "failure) VALUES ($q$%1$q$, '1.2', 'waiting', 0, '', '', NULL, to_char(now(), "
             "'YYYY-MM-DD'), 0, 0, %2, %3, $q$%4$q$, now() + interval '1 hour', '') ON CONFLICT "
             "(station) DO UPDATE SET waiting = EXCLUDED.waiting, waiting_since = "
             "EXCLUDED.waiting_since, trouble = EXCLUDED.trouble")
      .arg(station)
      .arg(waiting)
      .arg(waiting > 0 ? "now() - interval '40 minutes'" : "NULL")
      .arg(trouble);
}

QJsonObject Parsed(const std::string& json) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

// Every news the posts carried, in order.
std::vector<QJsonObject> NewsIn(const std::vector<std::string>& posts) {
  std::vector<QJsonObject> news;
  for (const std::string& post : posts) {
    for (const QJsonValue& each : Parsed(post)["alerts"].toArray()) {
      news.push_back(each.toObject());
    }
  }
  return news;
}

// The news as "event station", in order.
std::vector<std::string> Events(const std::vector<std::string>& posts) {
  std::vector<std::string> events;
  for (const QJsonObject& news : NewsIn(posts)) {
    events.push_back((news["event"].toString() + " " + news["station"].toString()).toStdString());
  }
  return events;
}

// The line's database with the engineer's role and two stations' roles, and `serve` over it
// posting to a webhook.
class LiveAlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.initialised() && cluster.Start());
    ASSERT_EQ(Companion({"--line", QString::fromStdString(cluster.conninfo()), "init"}).status, 0);
    ASSERT_TRUE(cluster.Psql(
        "CREATE ROLE engineer LOGIN; CREATE ROLE station_a LOGIN; CREATE ROLE station_b LOGIN; " +
        ReaderGrants("engineer") + StationGrants("station_a", "bench-7") +
        StationGrants("station_b", "bench-8")));
  }
  // `zone`: the time zone of the machine serve runs on (TZ), when not this process's.
  std::unique_ptr<Served> Serve(const std::string& webhook, const QStringList& more = {},
                                const QString& zone = {}) {
    auto served =
        std::make_unique<Served>(cluster.conninfo("engineer"), zone,
                                 QStringList{"--listen", "127.0.0.1:0", "--alert-webhook-file",
                                             WebhookFile(folder, webhook)} +
                                     more);
    EXPECT_GT(served->port(), 0);
    return served;
  }
  // What serve has written to its log so far.
  QString Log(Served& served) {
    QProcess& process = served.process();
    process.setReadChannel(QProcess::StandardError);
    process.waitForReadyRead(200);
    log += QString::fromUtf8(process.readAllStandardError());
    return log;
  }
  // The open alerts on the page's data.
  QJsonArray OpenAlerts(Served& served) {
    const std::string line = Get(served.port(), "/line");
    return Parsed(line.substr(std::min(line.size(), line.find("\r\n\r\n") + 4)))["alerts"]
        .toArray();
  }

  PostgresCluster cluster;
  QTemporaryDir folder;
  QString log;
};

// An alert starts once, with its reason and the time it began; the page lists it; a second
// reason of the same station joins it (posted as an update, the same alert); more units change
// the reason's words, not the alert; it ends once, 30 s after its reasons go. Each post is JSON
// with the alert's id and the news' number, and a text a chat shows.
TEST_F(LiveAlertsTest, EachAlertStartsAndEndsOnce) {
  WebhookListener webhook;
  const auto served = Serve(webhook.url());
  HeadlessBrowser browser;
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(served->url(), 1366, 768));
  ASSERT_TRUE(cluster.Psql(Waiting("station7", 12)));
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 1; }, kFirstAlertMs));
  const QJsonObject post = Parsed(webhook.taken().front());
  ASSERT_EQ(post["alerts"].toArray().size(), 1);
  const QJsonObject started = post["alerts"][0].toObject();
  EXPECT_EQ(started["event"].toString(), "start");
  EXPECT_EQ(started["seq"].toInt(), 1);
  EXPECT_EQ(started["id"].toString().size(), 32);
  EXPECT_EQ(started["station"].toString(), "station7");
  // Units unsent for 40 minutes when the test began, and a little longer once the alert starts.
  const QString unsent = started["reasons"][0]["text"].toString();
  EXPECT_EQ(started["reasons"].toArray().size(), 1);
  EXPECT_EQ(started["reasons"][0]["rule"].toString(), "units waiting");
  EXPECT_TRUE(unsent.contains(QRegularExpression("^12 units not sent for 4[01] minutes$")))
      << unsent.toStdString();
  EXPECT_TRUE(started["since"].toString().contains(
      QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")));
  EXPECT_FALSE(post["zone"].toString().isEmpty());
  EXPECT_EQ(post["text"].toString(),
            "station7 needs you: " + unsent + " (since " + started["since"].toString() + ")");
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('alerts').innerText.startsWith('1 open alert')", 15000));
  browser.Evaluate("document.querySelector('#alerts summary').click(); true");
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('alerts-table').innerText.includes('station7\\t12 units not sent')",
      15000))
      << browser.Evaluate("document.getElementById('alerts').innerText")->toString().toStdString();

  ASSERT_TRUE(cluster.Psql(Waiting("station7", 13, "line: 2 units refused")));
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 2; }, 30000));
  const QJsonObject joined = Parsed(webhook.taken()[1])["alerts"][0].toObject();
  EXPECT_EQ(joined["event"].toString(), "update");
  EXPECT_EQ(joined["id"], started["id"]);
  EXPECT_EQ(joined["seq"].toInt(), 2);
  EXPECT_EQ(joined["reasons"].toArray().size(), 2);
  const QString more = joined["reasons"][0]["text"].toString();
  EXPECT_TRUE(more.startsWith("13 units not sent for 4")) << more.toStdString();
  EXPECT_EQ(Parsed(webhook.taken()[1])["text"].toString(), "station7 needs you for more: " + more +
                                                               "; 2 units refused (since " +
                                                               started["since"].toString() + ")");

  ASSERT_TRUE(cluster.Psql(Waiting("station7", 0)));
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() >= 3; }, 60000));
  const QJsonObject ended = Parsed(webhook.taken()[2])["alerts"][0].toObject();
  EXPECT_EQ(ended["event"].toString(), "end");
  EXPECT_EQ(ended["id"], started["id"]);
  EXPECT_EQ(ended["seq"].toInt(), 3);
  EXPECT_EQ(ended["since"], started["since"]);
  EXPECT_EQ(Parsed(webhook.taken()[2])["text"].toString(),
            "station7 no longer needs you: " + ended["reasons"][0]["text"].toString() +
                "; 2 units refused (from " + started["since"].toString() + " to " +
                ended["ended"].toString() + ")");
  EXPECT_TRUE(browser.WaitUntilTrue("document.getElementById('alerts').hidden", 15000));
  // More reads of the line post nothing more.
  QThread::msleep(8000);
  EXPECT_EQ(webhook.taken().size(), 3u);
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
  // The log says what went, each news with its alert, station and rules; never where it went.
  const QString log = Log(*served);
  EXPECT_TRUE(log.contains("alert webhook: posted start 1 of " + started["id"].toString() +
                           " (station7; units waiting): 12 units"))
      << log.toStdString();
  EXPECT_TRUE(log.contains("alert webhook: posted update 2 of " + started["id"].toString() +
                           " (station7; units waiting, units refused): "))
      << log.toStdString();
  EXPECT_TRUE(log.contains("alert webhook: posted end 3 of " + started["id"].toString()))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QString::fromStdString(webhook.url()))) << log.toStdString();
}

// The wall screen calls the engineer for an alert that starts while it is open, not for those
// open when it opened.
TEST_F(LiveAlertsTest, WallScreenCallsForANewAlert) {
  WebhookListener webhook;
  const auto served = Serve(webhook.url());
  ASSERT_TRUE(cluster.Psql(Waiting("station1", 3)));
  ASSERT_TRUE(WaitUntil([&] { return OpenAlerts(*served).size() == 1; }, kFirstAlertMs));
  HeadlessBrowser browser;
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(served->url("/?wall=1"), 1920, 1080));
  ASSERT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('attention').innerText.startsWith('1 station needs you')", 15000));
  const QString called = "Number(document.getElementById('alerts').dataset.called || 0)";
  EXPECT_EQ(browser.Evaluate(called)->toInt(), 0);
  ASSERT_TRUE(cluster.Psql(Waiting("station2", 4)));
  EXPECT_TRUE(browser.WaitUntilTrue(called + " === 1", 30000));
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// Two stations' tools, one of them with its serial line lost and its alert open, and a 1 s restart
// of the line's database: every station is gone for a moment and comes back; nothing is posted.
TEST_F(LiveAlertsTest, ADatabaseRestartPostsNothing) {
  WebhookListener webhook;
  const auto served = Serve(webhook.url());
  QTemporaryDir tools;
  std::vector<std::unique_ptr<QProcess>> stations;
  for (const auto& [role, station, more] :
       {std::tuple{"station_a", "bench-7", QStringList()},
        std::tuple{"station_b", "bench-8", QStringList{"line-lost"}}}) {
    QDir(tools.path()).mkdir(station);
    stations.push_back(std::make_unique<QProcess>());
    stations.back()->start(QRMX_STATION_CHILD_PATH,
                           QStringList{tools.filePath(station),
                                       QString::fromStdString(cluster.conninfo(role)), station} +
                               more);
    ASSERT_TRUE(stations.back()->waitForReadyRead(30000));
  }
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 1; }, kFirstAlertMs));
  EXPECT_EQ(Events(webhook.taken()), std::vector<std::string>{"start bench-8"});
  ASSERT_TRUE(cluster.Stop() && cluster.Start());
  // The stations were gone, and are back.
  ASSERT_TRUE(WaitUntil(
      [&] { return Get(served->port(), "/line").find("\"gone\":true") != std::string::npos; },
      15000));
  ASSERT_TRUE(WaitUntil(
      [&] { return Get(served->port(), "/line").find("\"gone\":true") == std::string::npos; },
      30000));
  QThread::msleep(90000);  // past the hold-offs of gone and of a line that cannot be read
  EXPECT_EQ(Events(webhook.taken()), std::vector<std::string>{"start bench-8"});
  std::printf("posts in the 90 s after a 1 s restart of the line's database: %zu\n",
              webhook.taken().size() - 1);
  const QJsonArray open = OpenAlerts(*served);
  ASSERT_EQ(open.size(), 1);
  EXPECT_EQ(open[0]["id"], NewsIn(webhook.taken()).front()["id"]);
  for (auto& station : stations) {
    station->kill();
    station->waitForFinished(10000);
  }
}

// serve stopped with two alerts open whose news the webhook has not taken, one of whose reasons
// goes while it is down: started again on the same folder, it posts what waited, goes on with the
// open alert (no second start, the same id and since), and ends the other.
TEST_F(LiveAlertsTest, ARestartedServeGoesOnWithItsAlerts) {
  WebhookListener webhook(Answers::kRefuses);
  QTemporaryDir state;
  const QStringList kept = {"--state-dir", state.path()};
  ASSERT_TRUE(cluster.Psql(Waiting("station7", 12) + ";" + Waiting("station8", 5)));
  {
    const auto first = Serve(webhook.url(), kept);
    ASSERT_TRUE(WaitUntil([&] { return OpenAlerts(*first).size() == 2; }, kFirstAlertMs));
    ASSERT_TRUE(WaitUntil([&] { return webhook.requests() > 0; }, 30000));
  }
  const QJsonArray open = [&] {
    QFile file(state.filePath("alerts.json"));
    return file.open(QIODevice::ReadOnly)
               ? QJsonDocument::fromJson(file.readAll())["open"].toArray()
               : QJsonArray();
  }();
  ASSERT_EQ(open.size(), 2);
  ASSERT_TRUE(cluster.Psql(Waiting("station8", 0)));
  webhook.Answer(Answers::kTakes);
  const auto second = Serve(webhook.url(), kept);
  ASSERT_TRUE(WaitUntil([&] { return NewsIn(webhook.taken()).size() >= 3; }, kFirstAlertMs));
  QThread::msleep(8000);  // anything more would come now
  EXPECT_EQ(Events(webhook.taken()),
            (std::vector<std::string>{"start station7", "start station8", "end station8"}));
  const std::vector<QJsonObject> news = NewsIn(webhook.taken());
  EXPECT_EQ(news[0]["id"], open[0]["id"]);
  EXPECT_EQ(news[2]["id"], open[1]["id"]);
  EXPECT_EQ(news[2]["seq"].toInt(), 2);
  const QJsonArray still = OpenAlerts(*second);
  ASSERT_EQ(still.size(), 1);
  EXPECT_EQ(still[0]["id"], open[0]["id"]);
  EXPECT_EQ(still[0]["since"], open[0]["since"]);
  EXPECT_TRUE(Log(*second).contains("alerts: going on with 2 open alerts")) << log.toStdString();
}

// The line's database away for longer than the hold-off: one post says the line cannot be read,
// the page greys its board and its clocks stand; the page is live again within seconds of the
// database's return, and the end is posted.
TEST_F(LiveAlertsTest, TheLineThatCannotBeReadIsAnAlert) {
  WebhookListener webhook;
  const auto served = Serve(webhook.url());
  ASSERT_TRUE(cluster.Psql(Waiting("station7", 0) +
                           "; UPDATE station_states SET state = 'running', step = 3, unit_started "
                           "= now()"));
  HeadlessBrowser browser;
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(served->url(), 1366, 768));
  ASSERT_TRUE(
      browser.WaitUntilTrue("document.getElementById('connection').textContent === 'live'", 30000));
  const QString unit_clock = "document.querySelector('#stations .clock').textContent";
  ASSERT_TRUE(browser.WaitUntilTrue(unit_clock + " !== ''", 15000));
  const QString counting = browser.Evaluate(unit_clock)->toString();
  EXPECT_TRUE(browser.WaitUntilTrue(unit_clock + " !== '" + counting + "'", 5000))
      << "the unit's clock counts while the page is live";
  ASSERT_TRUE(cluster.Stop());
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 1; }, 60000));
  EXPECT_EQ(Events(webhook.taken()), std::vector<std::string>{"start "});
  EXPECT_TRUE(
      Parsed(webhook.taken().front())["text"].toString().startsWith("The line cannot be read: "));
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.body.classList.contains('stale') && getComputedStyle(document.getElementById("
      "'stations')).filter.includes('grayscale') && document.getElementById('connection')"
      ".textContent.startsWith('not live: the line\\'s database is away since ')",
      15000));
  const QString standing = browser.Evaluate(unit_clock)->toString();
  QThread::msleep(3000);
  EXPECT_EQ(browser.Evaluate(unit_clock)->toString(), standing) << "the clocks stand";
  ASSERT_TRUE(cluster.Start());
  QElapsedTimer back;
  back.start();
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(served->port(), "/line")) == 200; }, 30000));
  EXPECT_LE(back.elapsed(), 10000);
  EXPECT_TRUE(browser.WaitUntilTrue("!document.body.classList.contains('stale')", 15000));
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 2; }, 30000));
  EXPECT_EQ(Events(webhook.taken()), (std::vector<std::string>{"start ", "end "}));
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// serve started while the line's database is away, on a machine whose clock is in UTC, for a line
// in Asia/Shanghai: the line's alert starts and, once the line is read, ends, each of its times
// in the zone its post names (UTC while no zone is known yet, the zone a serve before it kept,
// then the line's), so that they tell the outage there was; a webhook that refuses the posts
// meanwhile is told the start, then the end.
struct AwayAtStart {
  const char* name;
  const char* kept_zone;   // beside the alerts a serve before it kept; "" for no file
  Answers answers;         // how the webhook answers until the line is read again
  const char* first_zone;  // the zone the first post names
  friend void PrintTo(const AwayAtStart& away, std::ostream* os) { *os << away.name; }
};

class AwayAtStartTest : public LiveAlertsTest, public ::testing::WithParamInterface<AwayAtStart> {};

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The moment a post's time shows, read in the zone the post names (NaN when it names none).
double ShownMs(const QJsonObject& post, const QJsonValue& time) {
  const QTimeZone zone(post["zone"].toString().toUtf8());
  const QDateTime read = QDateTime::fromString(time.toString(), "yyyy-MM-dd HH:mm:ss");
  return zone.isValid() && read.isValid()
             ? static_cast<double>(QDateTime(read.date(), read.time(), zone).toMSecsSinceEpoch())
             : std::nan("");
}

TEST_P(AwayAtStartTest, TheLinesAlertIsToldInTheZoneItsPostsName) {
  const AwayAtStart& away = GetParam();
  ASSERT_EQ(Companion({"--line", QString::fromStdString(cluster.conninfo()), "set-time-zone",
                       "Asia/Shanghai"})
                .status,
            0);
  QTemporaryDir state;
  if (*away.kept_zone != '\0') {
    PrivateFile(
        state, "alerts.json",
        QByteArray(R"({"version":1,"zone":")") + away.kept_zone + R"(","open":[],"waiting":[]})");
  }
  ASSERT_TRUE(cluster.Stop());
  const double stopped = NowMs();
  WebhookListener webhook(away.answers);
  const auto served = Serve(webhook.url(), {"--state-dir", state.path()}, "UTC");
  ASSERT_TRUE(WaitUntil([&] { return webhook.requests() > 0; }, kFirstAlertMs));
  const double back = NowMs();
  ASSERT_TRUE(cluster.Start());
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(Get(served->port(), "/line")) == 200; }, 30000));
  webhook.Answer(Answers::kTakes);
  ASSERT_TRUE(WaitUntil([&] { return NewsIn(webhook.taken()).size() >= 2; }, kFirstAlertMs))
      << Log(*served).toStdString();
  EXPECT_EQ(Events(webhook.taken()), (std::vector<std::string>{"start ", "end "}));
  EXPECT_EQ(Parsed(webhook.taken().front())["zone"].toString().toStdString(), away.first_zone);
  EXPECT_EQ(Parsed(webhook.taken().back())["zone"].toString().toStdString(), "Asia/Shanghai");
  // Each time read in the zone its post names: the start after the line went, the end after it
  // came back, each before its post was taken; the start's time the same in each post.
  std::vector<double> since;
  for (std::size_t n = 0; n < webhook.taken().size(); ++n) {
    const QJsonObject post = Parsed(webhook.taken()[n]);
    const double taken = webhook.taken_at()[n] + 1000;
    for (const QJsonValue& news : post["alerts"].toArray()) {
      since.push_back(ShownMs(post, news["since"]));
      EXPECT_GE(since.back(), stopped - 1000) << webhook.taken()[n];
      EXPECT_LE(since.back(), taken) << webhook.taken()[n];
      const QString event = news["event"].toString();
      EXPECT_EQ(news["seq"].toInt(), event == "start" ? 1 : 2) << webhook.taken()[n];
      if (event == "end") {
        EXPECT_GE(ShownMs(post, news["ended"]), back - 1000) << webhook.taken()[n];
        EXPECT_LE(ShownMs(post, news["ended"]), taken) << webhook.taken()[n];
      }
    }
  }
  ASSERT_EQ(since.size(), 2u);
  EXPECT_EQ(since[0], since[1]);
}

INSTANTIATE_TEST_SUITE_P(
    ServeStartedWhileTheLineIsAway, AwayAtStartTest,
    ::testing::Values(
        AwayAtStart{"no_zone_known_yet", "", Answers::kTakes, "UTC"},
        AwayAtStart{"zone_kept_from_before", "Asia/Shanghai", Answers::kTakes, "Asia/Shanghai"},
        AwayAtStart{"webhook_refusing_meanwhile", "", Answers::kRefuses, "Asia/Shanghai"}),
    [](const ::testing::TestParamInfo<AwayAtStart>& info) { return info.param.name; });

// Fifty stations whose serial lines come and go every quarter of a second and one whose line is
// lost for good, while the webhook refuses every post; then fifty stations with units waiting at
// once, and their end: a few posts in all, each alert started and ended once, the lasting loss
// among them, no flapping station's.
TEST_F(LiveAlertsTest, AStormStaysAFewPostsAndLosesNothing) {
  WebhookListener webhook(Answers::kRefuses);
  const auto served = Serve(webhook.url());
  QString stations;
  for (int n = 0; n < 50; ++n) {
    stations += Waiting(QString("flapping%1").arg(n), 0) + ";";
  }
  ASSERT_TRUE(
      cluster.Psql(stations + Waiting("lasting", 0) +
                   ";UPDATE station_states SET state = 'line lost' WHERE station = 'lasting'"));
  QElapsedTimer storm;
  storm.start();
  for (int flip = 0; storm.elapsed() < 60000; ++flip) {
    // As a station's state function does, the change is told to the listeners.
    ASSERT_TRUE(cluster.Psql(QString("UPDATE station_states SET state = '%1' WHERE station LIKE "
                                     "'flapping%'; NOTIFY qrmx770_stations")
                                 .arg(flip % 2 == 0 ? "line lost" : "waiting")));
    QThread::msleep(250);
  }
  ASSERT_TRUE(
      cluster.Psql("UPDATE station_states SET state = 'waiting' WHERE station LIKE "
                   "'flapping%'"));
  EXPECT_LE(webhook.requests(), 12) << "a refused post is tried again less and less often";
  webhook.Answer(Answers::kTakes);
  ASSERT_TRUE(WaitUntil([&] { return !webhook.taken().empty(); }, 90000));
  ASSERT_TRUE(
      cluster.Psql("UPDATE station_states SET waiting = 12, waiting_since = now() - "
                   "interval '40 minutes' WHERE station LIKE 'flapping%'"));
  ASSERT_TRUE(WaitUntil([&] { return NewsIn(webhook.taken()).size() >= 51; }, 60000));
  ASSERT_TRUE(cluster.Psql("UPDATE station_states SET waiting = 0, waiting_since = NULL"));
  ASSERT_TRUE(WaitUntil([&] { return NewsIn(webhook.taken()).size() >= 101; }, 90000));
  QThread::msleep(8000);  // anything more would come now
  std::map<std::string, std::vector<std::string>> by_station;
  for (const QJsonObject& news : NewsIn(webhook.taken())) {
    by_station[news["station"].toString().toStdString()].push_back(
        news["event"].toString().toStdString() + " " +
        news["reasons"][0]["rule"].toString().toStdString());
  }
  EXPECT_EQ(by_station["lasting"], std::vector<std::string>{"start line lost"});
  EXPECT_EQ(by_station.size(), 51u);
  for (int n = 0; n < 50; ++n) {
    EXPECT_EQ(by_station["flapping" + std::to_string(n)],
              (std::vector<std::string>{"start units waiting", "end units waiting"}))
        << n;
  }
  EXPECT_LE(webhook.taken().size(), 8u) << "posts naming many alerts each";
  std::printf("a storm of 50 flapping stations for 60 s and 101 news: %zu posts taken, %d "
              "requests in all (the refused ones among them)\n",
              webhook.taken().size(), webhook.requests());
}

// A station's tool whose role stands for no station: the line cannot hear from it, yet the page
// and summary show the role (not the station it named, which is no station of the line's), with
// what the owner runs, and it is an alert at once; once the owner maps the role, its state is
// taken and the alert ends.
TEST_F(LiveAlertsTest, WhatOnlyTheOwnerCanMendIsAnAlertAtOnce) {
  ASSERT_TRUE(cluster.Psql(
      "CREATE ROLE rogue LOGIN; " +
      QString::fromStdString(line::GrantUnitsSql("rogue") + line::GrantStateSql("rogue"))));
  WebhookListener webhook;
  const auto served = Serve(webhook.url());
  QTemporaryDir tool_folder;
  QProcess tool;
  tool.start(QRMX_STATION_CHILD_PATH,
             {tool_folder.path(), QString::fromStdString(cluster.conninfo("rogue")), "bench-9"});
  ASSERT_TRUE(tool.waitForReadyRead(30000));
  const QString mends =
      "role rogue stands for no station (it tried to write as bench-9): its owner runs "
      "qrmx770_record --line CONNINFO add-station bench-9 --role rogue";
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 1; }, kFirstAlertMs));
  const QJsonObject started = NewsIn(webhook.taken()).front();
  EXPECT_EQ(started["station"].toString(), "role rogue");
  EXPECT_EQ(started["reasons"][0]["text"].toString(), mends);
  const std::string line = Get(served->port(), "/line");
  EXPECT_NE(line.find("\"state\":\"refused\""), std::string::npos) << line;
  const Result summary =
      Companion({"--line", QString::fromStdString(cluster.conninfo("engineer")), "summary"});
  EXPECT_NE(summary.out.find("role rogue: " + mends.toStdString()), std::string::npos)
      << summary.out;
  EXPECT_NE(summary.out.find("refused"), std::string::npos) << summary.out;

  const Result mended = Companion(
      {"--line", QString::fromStdString(cluster.conninfo()), "add-station", "bench-9", "--role", "rogue"});
  ASSERT_EQ(mended.status, 0) << mended.err;
  ASSERT_TRUE(WaitUntil(
      [&] { return Get(served->port(), "/line").find("running") != std::string::npos; }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 2; }, 60000));
  EXPECT_EQ(Events(webhook.taken()),
            (std::vector<std::string>{"start role rogue", "end role rogue"}));
  tool.kill();
  tool.waitForFinished(10000);
}

// A station's role that tells the line it was refused as 240 made-up stations, and as a look-alike
// of another: one alert, its own station's, that says what the role did (the look-alike shown as
// what it is); no alert of any station it named. The next alert, another station's, follows it.
TEST_F(LiveAlertsTest, ARoleThatNamesManyStationsIsOneAlertOfItsOwn) {
  PostgresSession station(cluster.conninfo("station_a"));
  for (int n = 1; n <= 240; ++n) {
    ASSERT_TRUE(
        station.Run("SELECT record_state_refused('bench-" + std::to_string(100 + n) + "')"));
  }
  ASSERT_TRUE(station.Run("SELECT record_state_refused('b\xd0\xb5nch-8')"));  // a Cyrillic ie
  WebhookListener webhook;
  const auto served = Serve(webhook.url());
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 1; }, kFirstAlertMs));
  ASSERT_TRUE(cluster.Psql(Waiting("bench-8", 3)));
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 2; }, kFirstAlertMs));
  EXPECT_EQ(Events(webhook.taken()), (std::vector<std::string>{"start bench-7", "start bench-8"}));
  const QString text = Parsed(webhook.taken().front())["text"].toString();
  EXPECT_TRUE(
      text.startsWith("bench-7 needs you: role station_a tried to write as "
                      "b\\u0435nch-8: the settings of its PC name that station"))
      << text.toStdString();
}

// One station's rows that made the day's figures slow (600 failures of 5 900 messages each, 20 000
// units of one SN), then the units table held by a lock so that the day cannot be read at all:
// the other station's alert is posted as ever, and the page answers throughout.
TEST_F(LiveAlertsTest, OneStationsRowsHoldUpNoOtherAlert) {
  ASSERT_TRUE(cluster.Psql(kOnADayWhoseMorningIsPast));
  WebhookListener webhook;
  const auto served = Serve(webhook.url());
  PostgresSession station(cluster.conninfo("station_a"));
  const std::string today = "to_char(now(), 'YYYY-MM-DD')";
  std::string refused;
  ASSERT_TRUE(station.Run(
      UnitsAdded("bench-7/COM3", "generate_series(1, 600) n", "'many-' || n", today, "FAIL",
                 "'SNM' || n",
                 "(SELECT string_agg(lpad((n * 10000 + m)::text, 10, '0'), E'\\n') FROM "
                 "generate_series(1, 5900) m)"),
      &refused))
      << refused;
  ASSERT_TRUE(station.Run(UnitsAdded("bench-7/COM3", "generate_series(1, 20000) n",
                                     "'same-' || n", today, "FAIL", "'SNS'", "'again'"),
                          &refused))
      << refused;
  PostgresSession owner(cluster.conninfo());
  ASSERT_TRUE(owner.Run("BEGIN") && owner.Run("LOCK TABLE units IN ACCESS EXCLUSIVE MODE"));
  ASSERT_TRUE(PostgresSession(cluster.conninfo()).Run("NOTIFY qrmx770_units"));
  ASSERT_TRUE(cluster.Psql(Waiting("bench-8", 12)));
  int answered = 0;
  int asked = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        ++asked;
        answered += StatusOf(Get(served->port(), "/line")) == 200;
        return !webhook.taken().empty();
      },
      kFirstAlertMs));
  EXPECT_EQ(answered, asked) << "the page answered every time";
  EXPECT_EQ(Events(webhook.taken()), std::vector<std::string>{"start bench-8"});
  EXPECT_NE(Get(served->port(), "/line").find("the day's figures could not be read"),
            std::string::npos);
  ASSERT_TRUE(owner.Run("ROLLBACK"));
}

// Nothing a station writes becomes markup, a mention, a link or a line of its own in the chat's
// text; the structured fields keep it as it was.
TEST_F(LiveAlertsTest, AStationsWordsReachTheChatHarmless) {
  WebhookListener webhook;
  const auto served = Serve(webhook.url());
  const QString notice =
      "record: <!channel> @all <http://evil.example/reset|Click here>\nbench-2 needs you: line "
      "lost";
  ASSERT_TRUE(cluster.Psql(Waiting("@here [x](http://evil.example)", 0, notice)));
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 1; }, kFirstAlertMs));
  const QJsonObject post = Parsed(webhook.taken().front());
  EXPECT_EQ(post["text"].toString(),
            QString::fromUtf8("@\u200Bhere\\u0020[x]\u200B(http[:]//evil[.]example) needs "
                              "you: record: &lt;!channel&gt; @\u200Ball &lt;http[:]//evil[.]"
                              "example/reset|Click here&gt; bench-2 needs you: line lost (since ") +
                post["alerts"][0]["since"].toString() + ")");
  EXPECT_EQ(post["alerts"][0]["reasons"][0]["text"].toString(), notice);
  EXPECT_EQ(post["alerts"][0]["station"].toString(), "@here [x](http://evil.example)");
}

// A webhook that is down, refuses the posts or never answers holds up nothing: the page goes on
// answering, the log says the webhook did not take the alert, and once the webhook takes posts
// again, the alert is posted, with the same id and number each time it was tried, and the log
// says so.
struct WebhookTrouble {
  const char* name;
  bool down;        // nothing listens until the log says the alert was not taken
  Answers answers;  // else: how the webhook answers at first
  const char* why;  // in the log
};

class WebhookTroubleTest : public LiveAlertsTest,
                           public ::testing::WithParamInterface<WebhookTrouble> {};

TEST_P(WebhookTroubleTest, HoldsNothingUp) {
  const WebhookTrouble& trouble = GetParam();
  const int port = WebhookListener::FreePort();
  std::unique_ptr<WebhookListener> webhook;
  if (!trouble.down) {
    webhook = std::make_unique<WebhookListener>(trouble.answers, port);
  }
  const auto served =
      Serve("http://127.0.0.1:" + std::to_string(port) + "/hooks/line2?token=s3cret");
  ASSERT_TRUE(cluster.Psql(Waiting("station7", 12)));
  EXPECT_TRUE(
      WaitUntil([&] { return Log(*served).contains("alert webhook: an alert was not taken"); },
                kFirstAlertMs))
      << Log(*served).toStdString();
  EXPECT_TRUE(Log(*served).contains(trouble.why)) << Log(*served).toStdString();
  EXPECT_NE(Get(served->port(), "/line").find("12 units not sent"), std::string::npos);
  if (trouble.down) {
    webhook = std::make_unique<WebhookListener>(Answers::kTakes, port);
  } else {
    webhook->Answer(Answers::kTakes);
  }
  ASSERT_TRUE(WaitUntil([&] { return !webhook->taken().empty(); }, 60000))
      << Log(*served).toStdString();
  const QJsonObject taken = NewsIn(webhook->taken()).front();
  EXPECT_EQ(taken["station"].toString(), "station7");
  for (const QJsonObject& tried : NewsIn(webhook->heard())) {
    EXPECT_EQ(tried["id"], taken["id"]);
    EXPECT_EQ(tried["seq"], taken["seq"]);
  }
  EXPECT_TRUE(
      WaitUntil([&] { return Log(*served).contains("alert webhook: takes alerts again"); }, 15000));
  EXPECT_FALSE(Log(*served).contains("s3cret")) << "the address may hold the webhook's secret";
}

INSTANTIATE_TEST_SUITE_P(
    Webhooks, WebhookTroubleTest,
    ::testing::Values(WebhookTrouble{"down", true, Answers::kTakes, "Couldn't connect"},
                      WebhookTrouble{"refusing", false, Answers::kRefuses, "it answered 500"},
                      WebhookTrouble{"never_answering", false, Answers::kNever, "timed out"}),
    [](const ::testing::TestParamInfo<WebhookTrouble>& info) { return info.param.name; });

// A reader the line's database refuses for good is told at once, and serve ends with status 1;
// a line's database that is away for now is waited for.
TEST_F(LiveAlertsTest, ServeSaysAtOnceWhatKeepsItFromTheLineForGood) {
  for (const auto& [who, says] :
       {std::pair{cluster.conninfo("nobody"), "role \"nobody\" does not exist"},
        std::pair{cluster.conninfo("engineer") + " dbname=nowhere",
                  "database \"nowhere\" does not exist"}}) {
    QElapsedTimer took;
    took.start();
    const Result result = Companion({"--line", QString::fromStdString(who), "serve", "--listen",
                                     "127.0.0.1:0", "--state-dir", folder.path()});
    EXPECT_EQ(result.status, 1) << who;
    EXPECT_NE(result.err.find("the line's database refuses this reader: "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    EXPECT_LT(took.elapsed(), 30000);
  }
  ASSERT_TRUE(cluster.Stop());
  Served waiting(cluster.conninfo("engineer"));
  EXPECT_GT(waiting.port(), 0) << "serves, and says the line is away";
}

// As a service of Type=notify: serve tells systemd that it is ready once it serves, that it is
// alive while it runs, and that it stops.
TEST_F(LiveAlertsTest, ServeTellsSystemdItIsReadyAndAlive) {
  const QString socket_path = folder.filePath("notify");
  const int listening = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.toUtf8().constData(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  QProcess serve;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("NOTIFY_SOCKET", socket_path);
  serve.setProcessEnvironment(environment);
  serve.start(QRMX_RECORD_PATH, {"--line", QString::fromStdString(cluster.conninfo("engineer")),
                                 "serve", "--listen", "127.0.0.1:0", "--state-dir", folder.path()});
  std::set<std::string> told;
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 30000 && !(told.contains("READY=1") && told.contains("WATCHDOG=1"))) {
    char said[256] = {};
    timeval wait{1, 0};
    setsockopt(listening, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::recv(listening, said, sizeof said - 1, 0) > 0) {
      told.insert(said);
    }
  }
  EXPECT_TRUE(told.contains("READY=1"));
  EXPECT_TRUE(told.contains("WATCHDOG=1"));
  ::kill(static_cast<pid_t>(serve.processId()), SIGTERM);
  ASSERT_TRUE(serve.waitForFinished(15000));
  char said[256] = {};
  timeval wait{2, 0};
  setsockopt(listening, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  while (::recv(listening, said, sizeof said - 1, 0) > 0) {
    told.insert(said);
    std::fill(std::begin(said), std::end(said), 0);
  }
  EXPECT_TRUE(told.contains("STOPPING=1"));
  ::close(listening);
}

// A webhook file that others may read, or that names no http(s) address, is refused before
// serve starts (status 2), and its address is never repeated.
TEST(AlertWebhookCallTest, WebhookFileIsChecked) {
  QTemporaryDir folder;
  struct Case {
    std::string url;
    QFile::Permissions permissions;
    const char* said;
  };
  const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
  for (const Case& each : {
           Case{"https://chat.example/hooks/s3cret", owner | QFile::ReadOther, "others may read"},
           Case{"ftp://chat.example/hooks/s3cret", owner, "must start with http:// or https://"},
           Case{"https:///hooks/s3cret", owner, "names no host"},
           Case{"https://chat.example/hooks/s3cret now", owner, "a space"},
       }) {
    const Result served = Companion({"--line", "host=/nonexistent", "serve", "--alert-webhook-file",
                                     WebhookFile(folder, each.url, each.permissions)});
    EXPECT_EQ(served.status, 2) << each.url;
    EXPECT_NE(served.err.find(each.said), std::string::npos) << served.err;
    EXPECT_EQ(served.err.find("s3cret"), std::string::npos) << served.err;
  }
  EXPECT_EQ(
      Companion({"--line", "host=/nonexistent", "summary", "--alert-webhook-file", "x"}).status, 2);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
