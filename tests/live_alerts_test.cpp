// The line's alerts: each reason a station needs the engineer starts an alert once and ends it,
// listed on the page and called out on the wall screen, and posted by `serve` to a webhook on
// the loopback that takes the posts, is down, refuses them or never answers; the webhook's file
// and address checked; and what the sender keeps while a webhook takes nothing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <mutex>

#include "alerts/alert_webhook.h"
#include "line/line_schema.h"
#include "tests/support/companion_process.h"
#include "tests/support/headless_browser.h"
#include "tests/support/http_client.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/served_page.h"
#include "tests/support/wait.h"
#include "tests/support/webhook_listener.h"

namespace {

using Answers = WebhookListener::Answers;

// The file that names the webhook, as its owner makes it.
QString WebhookFile(const QTemporaryDir& folder, const std::string& url,
                    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
  return PrivateFile(folder, "webhook", QByteArray::fromStdString(url + "\n"), permissions);
}

// A station's state with `waiting` units unsent for 40 minutes (none: 0), heard now and, its
// heartbeat set an hour ahead, never silent while the test runs: only its units can make it need
// the engineer.
QString Waiting(const QString& station, int waiting) {
  return QString(
             "INSERT INTO station_states (station, tool_version, state, step, unit_mac, unit_sn, "
             "unit_started, day, passed, failed, waiting, waiting_since, trouble, heard_at, "
             "failure) VALUES ('%1', '1.2', 'waiting', 0, '', '', NULL, to_char(now(), "
             "'YYYY-MM-DD'), 0, 0, %2, %3, '', now() + interval '1 hour', '') ON CONFLICT "
             "(station) DO UPDATE SET waiting = EXCLUDED.waiting, waiting_since = "
             "EXCLUDED.waiting_since")
      .arg(station)
      .arg(waiting)
      .arg(waiting > 0 ? "now() - interval '40 minutes'" : "NULL");
}

QJsonObject Parsed(const std::string& json) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

// The line's database with the engineer's role, and `serve` over it posting to a webhook.
class LiveAlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster.initialised() && cluster.Start());
    ASSERT_EQ(Companion({"--line", QString::fromStdString(cluster.conninfo()), "init"}).status, 0);
    ASSERT_TRUE(cluster.Psql(
        QString::fromStdString("CREATE ROLE engineer LOGIN; " + line::ReaderGrants("engineer"))));
  }
  std::unique_ptr<Served> Serve(const std::string& webhook) {
    auto served =
        std::make_unique<Served>(cluster.conninfo("engineer"), QString(),
                                 QStringList{"--listen", "127.0.0.1:0", "--alert-webhook-file",
                                             WebhookFile(folder, webhook)});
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

  PostgresCluster cluster;
  QTemporaryDir folder;
  QString log;
};

// An alert starts once, however often the line is read, with its reason and the time it began;
// the page lists it; it ends once when the reason goes. Both are posted to the webhook as JSON
// that a chat shows (text) with each part beside it.
TEST_F(LiveAlertsTest, EachAlertStartsAndEndsOnce) {
  WebhookListener webhook;
  const auto served = Serve(webhook.url());
  HeadlessBrowser browser;
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(served->url(), 1366, 768));
  ASSERT_TRUE(cluster.Psql(Waiting("station7", 12)));
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() == 1; }, 15000));
  const QJsonObject started = Parsed(webhook.taken().front());
  EXPECT_EQ(started["event"].toString(), "start");
  EXPECT_EQ(started["station"].toString(), "station7");
  EXPECT_EQ(started["rule"].toString(), "units waiting");
  EXPECT_EQ(started["reason"].toString(), "12 units not sent for 40 minutes");
  EXPECT_TRUE(started["since"].toString().contains(
      QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")));
  EXPECT_FALSE(started["zone"].toString().isEmpty());
  EXPECT_EQ(started["text"].toString(),
            "station7 needs you: 12 units not sent for 40 minutes "
            "(since " +
                started["since"].toString() + ")");
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('alerts').innerText.startsWith('1 open alert')", 15000));
  browser.Evaluate("document.querySelector('#alerts summary').click(); true");
  EXPECT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('alerts-table').innerText.includes('station7\\t12 units not sent')",
      15000))
      << browser.Evaluate("document.getElementById('alerts').innerText")->toString().toStdString();

  // More units waiting change the reason's words, not the alert.
  ASSERT_TRUE(cluster.Psql(Waiting("station7", 13)));
  ASSERT_TRUE(WaitUntil(
      [&] { return Get(served->port(), "/line").find("13 units not sent") != std::string::npos; },
      15000));
  ASSERT_TRUE(cluster.Psql(Waiting("station7", 0)));
  ASSERT_TRUE(WaitUntil([&] { return webhook.taken().size() >= 2; }, 15000));
  const QJsonObject ended = Parsed(webhook.taken()[1]);
  EXPECT_EQ(ended["event"].toString(), "end");
  EXPECT_EQ(ended["since"], started["since"]);
  EXPECT_TRUE(ended["text"].toString().startsWith(
      "station7 no longer needs you: 12 units not sent for 40 minutes (from " +
      started["since"].toString() + " to "));
  EXPECT_TRUE(browser.WaitUntilTrue("document.getElementById('alerts').hidden", 15000));
  // Two more reads of the line post nothing more.
  for (const char* more : {"station8", "station9"}) {
    ASSERT_TRUE(cluster.Psql(Waiting(more, 0)));
    ASSERT_TRUE(WaitUntil(
        [&] { return Get(served->port(), "/line").find(more) != std::string::npos; }, 15000));
  }
  EXPECT_EQ(webhook.taken().size(), 2u);
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// The wall screen calls the engineer for an alert that starts while it is open, not for those
// open when it opened.
TEST_F(LiveAlertsTest, WallScreenCallsForANewAlert) {
  WebhookListener webhook;
  const auto served = Serve(webhook.url());
  ASSERT_TRUE(cluster.Psql(Waiting("station1", 3)));
  ASSERT_TRUE(WaitUntil(
      [&] { return Get(served->port(), "/line").find("station1") != std::string::npos; }, 15000));
  HeadlessBrowser browser;
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.Open(served->url("/?wall=1"), 1920, 1080));
  ASSERT_TRUE(browser.WaitUntilTrue(
      "document.getElementById('attention').innerText.startsWith('1 station needs you')", 15000));
  const QString called = "Number(document.getElementById('alerts').dataset.called || 0)";
  EXPECT_EQ(browser.Evaluate(called)->toInt(), 0);
  ASSERT_TRUE(cluster.Psql(Waiting("station2", 4)));
  EXPECT_TRUE(browser.WaitUntilTrue(called + " === 1", 15000));
  EXPECT_TRUE(browser.errors().isEmpty()) << browser.errors().join("\n").toStdString();
}

// A webhook that is down, refuses the posts or never answers holds up nothing: the page goes on
// answering, the log says the webhook did not take the alert, and once the webhook takes posts
// again, the alert is posted (after the 10 s time-out, when it never answered) and the log says
// so.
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
  EXPECT_TRUE(WaitUntil(
      [&] { return Log(*served).contains("alert webhook: an alert was not taken"); }, 30000))
      << Log(*served).toStdString();
  EXPECT_TRUE(Log(*served).contains(trouble.why)) << Log(*served).toStdString();
  EXPECT_NE(Get(served->port(), "/line").find("12 units not sent"), std::string::npos);
  if (trouble.down) {
    webhook = std::make_unique<WebhookListener>(Answers::kTakes, port);
  } else {
    webhook->Answer(Answers::kTakes);
  }
  ASSERT_TRUE(WaitUntil([&] { return !webhook->taken().empty(); }, 30000))
      << Log(*served).toStdString();
  EXPECT_EQ(Parsed(webhook->taken().front())["station"].toString(), "station7");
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

// While the webhook takes nothing, the sender keeps the newest kKept alerts (the oldest give
// way, which the log says) and posts them in order once it takes them again.
TEST(AlertWebhookTest, KeepsTheNewestWhileTheWebhookTakesNothing) {
  const int port = WebhookListener::FreePort();
  std::mutex mutex;
  std::string logged;
  {
    alerts::AlertWebhook sender({.url = "http://127.0.0.1:" + std::to_string(port) + "/",
                                 .log =
                                     [&](const std::string& line) {
                                       std::lock_guard lock(mutex);
                                       logged += line + "\n";
                                     },
                                 .time_out = std::chrono::milliseconds(2000),
                                 .first_retry = std::chrono::milliseconds(100),
                                 .longest_retry = std::chrono::milliseconds(200)});
    const std::size_t posted = alerts::AlertWebhook::kKept + 50;
    for (std::size_t n = 0; n < posted; ++n) {
      sender.Post("{\"n\":" + std::to_string(n) + "}");
    }
    WebhookListener webhook(Answers::kTakes, port);
    ASSERT_TRUE(
        WaitUntil([&] { return webhook.taken().size() >= alerts::AlertWebhook::kKept; }, 60000));
    QThread::msleep(500);  // anything more would come now
    const std::vector<std::string> taken = webhook.taken();
    EXPECT_LE(taken.size(), alerts::AlertWebhook::kKept + 1);
    EXPECT_EQ(taken.back(), "{\"n\":" + std::to_string(posted - 1) + "}");
    int last = -1;
    for (const std::string& body : taken) {
      const int n = Parsed(body)["n"].toInt();
      EXPECT_GT(n, last) << "in the order they came";
      last = n;
    }
    std::lock_guard lock(mutex);
    std::size_t given_up = 0;
    const QRegularExpression told("(\\d+) alerts? given up for newer ones");
    for (auto each = told.globalMatch(QString::fromStdString(logged)); each.hasNext();) {
      given_up += each.next().captured(1).toULongLong();
    }
    EXPECT_EQ(given_up, posted - taken.size()) << logged;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
