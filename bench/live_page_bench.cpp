// The line's live page under a line's load: a throwaway PostgreSQL server with a year of
// 1 000 000 units, 50 stations each changing state every second (each a connection of its own,
// writing its state as the tool's state sender does), `qrmx770_record serve` over it, and 10
// headless chromium browsers showing the page. Measures the time from a station's change to the
// tile that shows it, drawn in each browser, with the machine's CPU load meanwhile; the time from
// a station's change that needs the engineer to serve's post of the alert to a webhook on the
// loopback (10 stations need it for 20 s of every 80 s); serve's CPU and peak
// memory; and the page's first load.
//   QRMX_LIVE_BENCH_SECONDS   how long the stations change (default 60)
//   QRMX_LIVE_BENCH_UNITS     the units of the line's year (default 1000000)
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/bench_table.h"
#include "bench/line_fill.h"
#include "line/line_schema.h"
#include "line/line_store.h"
#include "live/line_view.h"
#include "tests/support/headless_browser.h"
#include "tests/support/http_client.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/process_memory.h"
#include "tests/support/served_page.h"
#include "tests/support/webhook_listener.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStations = 50;
constexpr int kBrowsers = 10;
constexpr double kLatencyBudgetMs = 1000;
constexpr double kMemoryBudgetMb = 64;
constexpr double kFirstLoadBudgetMs = 300;
// A rule without hold-off: a read, and the post, which waits 2 s for the others of a burst, or
// for the pace of one post every 5 s when one went meanwhile.
constexpr double kAlertBudgetMs = 6000;
// Every fifth station needs the engineer (units waiting) for 20 of every 80 changes: an alert
// stays open for 30 s after its reason goes, so a need that came back sooner would be the same
// alert.
constexpr int kAlertingEvery = 5;
constexpr int kAlertCycleChanges = 80;
constexpr int kAlertNeedChanges = 20;
// The stations' sessions start, and the browsers take their first changes, before it measures.
constexpr std::chrono::seconds kWarmUp{10};

long EnvOr(const char* name, long otherwise) {
  const QByteArray value = qgetenv(name);
  return value.isEmpty() ? otherwise : value.toLong();
}

std::string StationName(int i) {
  return "bench-" + std::to_string(i);
}

double WallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When each station's change was made, by the wall clock the browsers' pages share: by station
// and the change's number (its SN), "bench-3/CHANGE12"; and when each change that made a station
// need the engineer was made, by station, in order. Only the changes made once the line runs
// steadily are measured: not those of the first seconds, while the stations' sessions start.
class Changes {
 public:
  void Measure() { measuring_ = true; }
  void Made(const std::string& key) {
    if (!measuring_) {
      return;
    }
    std::lock_guard lock(mutex_);
    made_[key] = WallMs();
  }
  void NeedsTheEngineer(const std::string& station) {
    if (!measuring_) {
      return;
    }
    std::lock_guard lock(mutex_);
    needs_[station].push_back(WallMs());
  }
  std::map<std::string, std::vector<double>> needs() {
    std::lock_guard lock(mutex_);
    return needs_;
  }
  std::optional<double> MadeAt(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto made = made_.find(key);
    return made == made_.end() ? std::nullopt : std::optional(made->second);
  }

 private:
  std::atomic<bool> measuring_ = false;
  std::mutex mutex_;
  std::map<std::string, double> made_;
  std::map<std::string, std::vector<double>> needs_;
};

// A station changing its state every second (its SN names the change) until `stop`; every
// kAlertingEvery-th one with units waiting for 20 minutes in the last kAlertNeedChanges changes of
// every kAlertCycleChanges.
void Station(int i, const std::string& conninfo, Changes& changes, const std::atomic<bool>& stop) {
  std::string error;
  auto store = line::LineStore::Connect(
      conninfo, {.read_only = false, .application = line::kStationApplication}, error);
  if (!store) {
    std::fprintf(stderr, "station %d: %s\n", i, error.c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000 * i / kStations));  // spread out
  for (int change = 1; !stop; ++change) {
    const Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    line::StationState state{.station = StationName(i),
                             .tool_version = "1.2",
                             .activity = line::Activity::kRunning,
                             .step = change % 7 + 1,
                             .sn = "CHANGE" + std::to_string(change),
                             .unit_started = Clock::now(),
                             .day = "2026-12-17"};
    const int need_from = kAlertCycleChanges - kAlertNeedChanges;
    const bool needs =
        i % kAlertingEvery == kAlertingEvery / 2 && change % kAlertCycleChanges >= need_from;
    if (needs) {
      state.waiting = 3;
      state.waiting_since =
          QDateTime::currentDateTimeUtc().addSecs(-1200).toString(Qt::ISODateWithMs).toStdString();
      if (change % kAlertCycleChanges == need_from) {
        changes.NeedsTheEngineer(state.station);
      }
    }
    changes.Made(state.station + "/" + state.sn);
    if (store->SendState(state, error) != line::LineStore::Delivery::kTaken) {
      std::fprintf(stderr, "station %d: %s\n", i, error.c_str());
    }
    std::this_thread::sleep_until(next);
  }
}

// Put into each browser's page: the first time each station's change is drawn, by the wall
// clock, in the frame after the tiles that show it were made.
constexpr char kWatchTiles[] = R"js(
window.drawn = {};
new MutationObserver(() => requestAnimationFrame(() => {
  const now = performance.timeOrigin + performance.now();
  for (const tile of document.querySelectorAll('#stations .tile')) {
    const unit = tile.querySelector('.unit');
    const key = tile.dataset.station + '/' + (unit ? unit.textContent.split(' ')[0] : '');
    if (!(key in window.drawn)) window.drawn[key] = now;
  }
})).observe(document.getElementById('stations'), {childList: true});
true
)js";

// Each change's time from being made to being drawn, in every browser that drew it.
std::vector<double> DrawnAfter(std::vector<std::unique_ptr<HeadlessBrowser>>& browsers,
                               Changes& changes) {
  std::vector<double> latencies;
  for (auto& browser : browsers) {
    const auto drawn = browser->Evaluate("JSON.stringify(window.drawn)");
    const QJsonObject times =
        drawn ? QJsonDocument::fromJson(drawn->toString().toUtf8()).object() : QJsonObject();
    for (auto it = times.begin(); it != times.end(); ++it) {
      if (const auto made = changes.MadeAt(it.key().toStdString())) {
        latencies.push_back(it.value().toDouble() - *made);
      }
    }
  }
  return latencies;
}

// The machine's busy share of all its cores over a span: /proc/stat's first line, read at the
// span's start and end.
class MachineLoad {
 public:
  MachineLoad() : start_(Read()) {}
  double BusyPercent() const {
    const auto [busy, all] = Read();
    return all > start_.second ? 100.0 * (busy - start_.first) / (all - start_.second) : -1;
  }

 private:
  static std::pair<double, double> Read() {
    QFile stat("/proc/stat");
    stat.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    double all = 0;
    for (int i = 1; i < fields.size(); ++i) {
      all += fields[i].toDouble();
    }
    const double idle = fields.size() > 5 ? fields[4].toDouble() + fields[5].toDouble() : 0;
    return {all - idle, all};
  }
  std::pair<double, double> start_;
};

double CpuSeconds(qint64 pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  stat.open(QIODevice::ReadOnly);
  const QList<QByteArray> fields = stat.readAll().split(' ');
  return fields.size() > 15 ? (fields[13].toDouble() + fields[14].toDouble()) /
                                  static_cast<double>(sysconf(_SC_CLK_TCK))
                            : -1;
}

// The page's first load: the page, its scripts and style, and the line's data as the first event
// of its stream, one after another.
double FirstLoadMs(int port) {
  std::vector<double> loads;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer timer;
    timer.start();
    for (const char* path : {"/", "/live.js", "/live-worker.js", "/live.css", "/charts.js"}) {
      Get(port, path);
    }
    Client events(port);
    events.Send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    for (std::string stream;
         stream.find("event: line") == std::string::npos ||
         stream.find("\n\n", stream.find("event: line")) == std::string::npos;) {
      const std::string more = events.Some(5000);
      if (more.empty()) {
        return -1;
      }
      stream += more;
    }
    loads.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  return Quantile(loads, 0.5);
}

// The line read from the database as serve reads it for each burst of changes; -1 when it could
// not be read, or its day held no unit (a read of an empty day measures nothing).
double LineReadMs(const std::string& conninfo) {
  std::string error;
  auto store = line::LineStore::Connect(conninfo, {}, error);
  std::vector<double> reads;
  for (int i = 0; store && i < 5; ++i) {
    QElapsedTimer timer;
    timer.start();
    const std::optional<std::string> line = live::LineNow(*store, error);
    if (!line) {
      std::fprintf(stderr, "the line could not be read: %s\n", error.c_str());
      return -1;
    }
    reads.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    const double day_units = QJsonDocument::fromJson(QByteArray::fromStdString(*line))
                                 .object()["line"]
                                 .toObject()["units"]
                                 .toDouble();
    if (day_units <= 0) {
      std::fprintf(stderr, "the line's day holds no unit: its read measures nothing\n");
      return -1;
    }
  }
  return reads.empty() ? -1 : Quantile(reads, 0.5);
}

// Each alert's time from the change that made its station need the engineer to its post taken
// by the webhook: a station's posts of alerts that started match its changes in order.
std::vector<double> PostedAfter(const WebhookListener& webhook, Changes& changes) {
  std::map<std::string, std::vector<double>> needs = changes.needs();
  std::map<std::string, std::size_t> matched;
  const std::vector<std::string> posts = webhook.taken();
  const std::vector<double> taken_at = webhook.taken_at();
  std::vector<double> latencies;
  for (std::size_t i = 0; i < posts.size() && i < taken_at.size(); ++i) {
    const QJsonObject post = QJsonDocument::fromJson(QByteArray::fromStdString(posts[i])).object();
    for (const QJsonValue& news : post["alerts"].toArray()) {
      const std::string station = news["station"].toString().toStdString();
      if (news["event"] != "start" || news["reasons"][0]["rule"] != "units waiting") {
        continue;
      }
      const std::vector<double>& made = needs[station];
      std::size_t& next = matched[station];
      // A post taken before the next change measured answers one made before measuring began.
      if (next < made.size() && taken_at[i] >= made[next]) {
        latencies.push_back(taken_at[i] - made[next++]);
      }
    }
  }
  return latencies;
}

// The line's year up to its day today, whose units the page reads.
bool Fill(PostgresCluster& cluster, long units) {
  PGconn* connection = PQconnectdb(cluster.conninfo().c_str());
  const std::string count = std::to_string(units);
  PGresult* first = PQexec(connection, (std::string("SELECT ((now() AT TIME ZONE (") +
                                        line::kLineTimeZoneSql + "))::date - 364)::text")
                                           .c_str());
  const std::string first_day = PQresultStatus(first) == PGRES_TUPLES_OK && PQntuples(first) == 1
                                    ? PQgetvalue(first, 0, 0)
                                    : "";
  PQclear(first);
  const char* values[] = {count.c_str(), first_day.c_str()};
  PGresult* filled = PQexecParams(connection, kLineFill, 2, nullptr, values, nullptr, nullptr, 0);
  bool ok = !first_day.empty() && PQresultStatus(filled) == PGRES_COMMAND_OK;
  PQclear(filled);
  PGresult* analysed = PQexec(connection, "VACUUM ANALYZE units");
  ok = ok && PQresultStatus(analysed) == PGRES_COMMAND_OK;
  PQclear(analysed);
  PQfinish(connection);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const long seconds = EnvOr("QRMX_LIVE_BENCH_SECONDS", 60);
  const long units = EnvOr("QRMX_LIVE_BENCH_UNITS", 1000000);
  PostgresCluster cluster;
  std::string error;
  auto owner = cluster.initialised() && cluster.Start()
                   ? line::LineStore::Connect(cluster.conninfo(), {.read_only = false}, error)
                   : nullptr;
  if (!owner || !owner->UpgradeSchema(error) || !Fill(cluster, units)) {
    TableRow("9. live page", "no server: " + error, "", false);
    return 1;
  }
  QString grants = "CREATE ROLE engineer LOGIN; " + ReaderGrants("engineer");
  for (int i = 0; i < kStations; ++i) {
    const QString role = QString("station%1").arg(i);
    grants += "CREATE ROLE " + role + " LOGIN; " +
              StationGrants(role, QString::fromStdString(StationName(i)));
  }
  if (!cluster.Psql(grants)) {
    TableRow("9. live page", "grants failed", "", false);
    return 1;
  }

  WebhookListener webhook;
  QTemporaryDir folder;
  const QString webhook_file =
      PrivateFile(folder, "webhook", QByteArray::fromStdString(webhook.url()));
  QProcess serve;
  serve.start(QRMX_RECORD_PATH, {"--line", QString::fromStdString(cluster.conninfo("engineer")),
                                 "serve", "--listen", "127.0.0.1:0", "--alert-webhook-file",
                                 webhook_file, "--state-dir", folder.filePath("state")});
  serve.waitForReadyRead(30000);
  const int port = QString::fromUtf8(serve.readLine()).section(':', -1).section('/', 0, 0).toInt();
  QElapsedTimer ready;
  ready.start();
  while (StatusOf(Get(port, "/line")) != 200 && ready.elapsed() < 60000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double first_load = FirstLoadMs(port);
  const double line_read = LineReadMs(cluster.conninfo("engineer"));

  std::vector<std::unique_ptr<HeadlessBrowser>> browsers;
  for (int i = 0; i < kBrowsers; ++i) {
    auto browser = std::make_unique<HeadlessBrowser>();
    const QString url = QString("http://127.0.0.1:%1/").arg(port);
    if (!browser->started() || !browser->Open(url, 1920, 1080) ||
        !browser->WaitUntilTrue("document.getElementById('connection').textContent === 'live'",
                                30000) ||
        !browser->Evaluate(kWatchTiles)) {
      TableRow("9. live page", "a browser did not show the page", "", false);
      return 1;
    }
    browsers.push_back(std::move(browser));
  }
  Changes changes;
  std::atomic<bool> stop = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kStations; ++i) {
    threads.emplace_back(Station, i, cluster.conninfo("station" + std::to_string(i)),
                         std::ref(changes), std::cref(stop));
  }
  std::this_thread::sleep_for(kWarmUp);
  changes.Measure();
  const double cpu_before = CpuSeconds(serve.processId());
  const MachineLoad load;
  QElapsedTimer running;
  running.start();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& thread : threads) {
    thread.join();
  }
  const double machine = load.BusyPercent();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the last changes drawn
  const std::vector<double> latencies = DrawnAfter(browsers, changes);
  const std::vector<double> alerts = PostedAfter(webhook, changes);
  browsers.clear();
  const double cpu = (CpuSeconds(serve.processId()) - cpu_before) /
                     (static_cast<double>(running.elapsed()) / 1000) * 100;
  const double peak = PeakMegabytes(serve.processId());
  serve.terminate();
  serve.waitForFinished(10000);

  const double p50 = Quantile(latencies, 0.5);
  const double p99 = Quantile(latencies, 0.99);
  const double most = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  const std::string where =
      Format("%.0f stations changing each second, %.0f browsers", kStations, kBrowsers);
  TableRow("9. live page, " + where + ": change to its tile drawn in a browser",
           Format("p50 %.0f ms, p99 %.0f ms, max %.0f ms", p50, p99, most) +
               Format(" (%.0f changes drawn; ", static_cast<double>(latencies.size())) +
               Format("the machine %.0f%% busy", machine) +
               Format(" on %.0f cores)", static_cast<double>(std::thread::hardware_concurrency())),
           Format("p99 <= %.0f ms", kLatencyBudgetMs),
           !latencies.empty() && p99 <= kLatencyBudgetMs);
  TableRow("9. live page, " + where + ": a station's need to the alert's post to a webhook",
           Format("p50 %.0f ms, p99 %.0f ms", Quantile(alerts, 0.5), Quantile(alerts, 0.99)) +
               Format(" (%.0f alerts)", static_cast<double>(alerts.size())),
           Format("p99 <= %.0f ms", kAlertBudgetMs),
           !alerts.empty() && Quantile(alerts, 0.99) <= kAlertBudgetMs);
  TableRow("9. live page, " + where + ": serve's CPU and peak memory",
           Format("%.0f%% of a core, %.0f MB", cpu, peak), Format("<= %.0f MB", kMemoryBudgetMb),
           peak > 0 && peak <= kMemoryBudgetMb);
  TableRow("9. live page over " + Format("%.0f units", static_cast<double>(units)) +
               ": first load (page, scripts, style, charts, first event); the line read from the "
               "database",
           Format("%.0f ms; %.0f ms", first_load, line_read),
           Format("<= %.0f ms each", kFirstLoadBudgetMs),
           first_load >= 0 && first_load <= kFirstLoadBudgetMs && line_read >= 0 &&
               line_read <= kFirstLoadBudgetMs);
  // Figures it could not measure are no figures: the run failed.
  return first_load >= 0 && line_read >= 0 && !latencies.empty() ? 0 : 1;
}
