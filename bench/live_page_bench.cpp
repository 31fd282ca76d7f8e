// The line's live page under a line's load: a throwaway PostgreSQL server with a year of
// 1 000 000 units, 50 stations each changing state every second (each a connection of its own,
// writing its state as the tool's forwarder does), `qrmx770_record serve` over it, and 10
// browsers' event streams. Measures the time from a station's change to the event that shows it,
// serve's CPU and peak memory, and the page's first load.
//   QRMX_LIVE_BENCH_SECONDS   how long the stations change (default 60)
//   QRMX_LIVE_BENCH_UNITS     the units of the line's year (default 1000000)
#include <libpq-fe.h>

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "bench/bench_table.h"
#include "bench/line_fill.h"
#include "companion/line_view.h"
#include "line/line_store.h"
#include "tests/support/http_client.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/process_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStations = 50;
constexpr int kBrowsers = 10;
constexpr double kLatencyBudgetMs = 1000;
constexpr double kMemoryBudgetMb = 64;
constexpr double kFirstLoadBudgetMs = 300;

long EnvOr(const char* name, long otherwise) {
  const QByteArray value = qgetenv(name);
  return value.isEmpty() ? otherwise : value.toLong();
}

std::string StationName(int i) {
  return "bench-" + std::to_string(i);
}

// When each station's change was made: by station and the change's number (its SN).
class Changes {
 public:
  void Made(const std::string& key) {
    std::lock_guard lock(mutex_);
    made_[key] = Clock::now();
  }
  // The time since the change was made, the first time a browser sees it; nothing after.
  std::optional<double> Seen(const std::string& key, int browser) {
    std::lock_guard lock(mutex_);
    const auto made = made_.find(key);
    if (made == made_.end() || !seen_[browser].insert(key).second) {
      return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - made->second).count();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> made_;
  std::map<int, std::set<std::string>> seen_;
};

// A station changing its state every second (its SN names the change) until `stop`.
void Station(int i, const std::string& conninfo, Changes& changes, const std::atomic<bool>& stop) {
  std::string error;
  auto store = line::LineStore::Connect(conninfo, {.read_only = false}, error);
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
    changes.Made(state.station + "/" + state.sn);
    if (store->SendState(state, error) != line::LineStore::Delivery::kTaken) {
      std::fprintf(stderr, "station %d: %s\n", i, error.c_str());
    }
    std::this_thread::sleep_until(next);
  }
}

// A browser's event stream: each station's change, the first time it shows.
void Browser(int browser, int port, Changes& changes, std::vector<double>& latencies,
             std::mutex& mutex, const std::atomic<bool>& stop) {
  Client client(port);
  client.Send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  std::string pending;
  while (!stop) {
    pending += client.Some(200);
    for (std::size_t end = pending.find("\n\n"); end != std::string::npos;
         end = pending.find("\n\n")) {
      const std::string event = pending.substr(0, end);
      pending.erase(0, end + 2);
      const std::size_t data = event.find("data: ");
      if (event.find("event: line") == std::string::npos || data == std::string::npos) {
        continue;
      }
      const QJsonObject line =
          QJsonDocument::fromJson(QByteArray::fromStdString(event.substr(data + 6))).object();
      for (const QJsonValue station : line["stations"].toArray()) {
        const std::string key = station["station"].toString().toStdString() + "/" +
                                station["sn"].toString().toStdString();
        if (const auto latency = changes.Seen(key, browser)) {
          std::lock_guard lock(mutex);
          latencies.push_back(*latency);
        }
      }
    }
  }
}

double CpuSeconds(qint64 pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  stat.open(QIODevice::ReadOnly);
  const QList<QByteArray> fields = stat.readAll().split(' ');
  return fields.size() > 15 ? (fields[13].toDouble() + fields[14].toDouble()) /
                                  static_cast<double>(sysconf(_SC_CLK_TCK))
                            : -1;
}

// The page's first load: the page, its script and style, and the line's data, one after another.
double FirstLoadMs(int port) {
  std::vector<double> loads;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer timer;
    timer.start();
    for (const char* path : {"/", "/live.js", "/live.css", "/line"}) {
      Get(port, path);
    }
    loads.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  return Quantile(loads, 0.5);
}

// The line read from the database as serve reads it for each burst of changes.
double LineReadMs(const std::string& conninfo) {
  std::string error;
  auto store = line::LineStore::Connect(conninfo, {}, error);
  std::vector<double> reads;
  for (int i = 0; store && i < 5; ++i) {
    QElapsedTimer timer;
    timer.start();
    if (!companion::LineNow(*store, error)) {
      return -1;
    }
    reads.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
  return reads.empty() ? -1 : Quantile(reads, 0.5);
}

bool Fill(PostgresCluster& cluster, long units) {
  PGconn* connection = PQconnectdb(cluster.conninfo().c_str());
  const std::string count = std::to_string(units);
  const char* values[] = {count.c_str()};
  PGresult* filled = PQexecParams(connection, kLineFill, 1, nullptr, values, nullptr, nullptr, 0);
  bool ok = PQresultStatus(filled) == PGRES_COMMAND_OK;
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

  QProcess serve;
  serve.start(QRMX_RECORD_PATH, {"--line", QString::fromStdString(cluster.conninfo("engineer")),
                                 "serve", "--listen", "127.0.0.1:0"});
  serve.waitForReadyRead(30000);
  const int port = QString::fromUtf8(serve.readLine()).section(':', -1).section('/', 0, 0).toInt();
  QElapsedTimer ready;
  ready.start();
  while (StatusOf(Get(port, "/line")) != 200 && ready.elapsed() < 60000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double first_load = FirstLoadMs(port);
  const double line_read = LineReadMs(cluster.conninfo("engineer"));

  Changes changes;
  std::atomic<bool> stop = false;
  std::vector<double> latencies;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int i = 0; i < kBrowsers; ++i) {
    threads.emplace_back(Browser, i, port, std::ref(changes), std::ref(latencies), std::ref(mutex),
                         std::cref(stop));
  }
  const double cpu_before = CpuSeconds(serve.processId());
  QElapsedTimer running;
  running.start();
  for (int i = 0; i < kStations; ++i) {
    threads.emplace_back(Station, i, cluster.conninfo("station" + std::to_string(i)),
                         std::ref(changes), std::cref(stop));
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& thread : threads) {
    thread.join();
  }
  const double cpu = (CpuSeconds(serve.processId()) - cpu_before) /
                     (static_cast<double>(running.elapsed()) / 1000) * 100;
  const double peak = PeakMegabytes(serve.processId());
  serve.terminate();
  serve.waitForFinished(10000);

  const double p50 = Quantile(latencies, 0.5);
  const double p99 = Quantile(latencies, 0.99);
  const std::string where =
      Format("%.0f stations changing each second, %.0f browsers", kStations, kBrowsers);
  TableRow("9. live page, " + where + ": change to event",
           Format("p50 %.0f ms, p99 %.0f ms", p50, p99) +
               Format(" (%.0f changes seen)", static_cast<double>(latencies.size())),
           Format("p99 <= %.0f ms", kLatencyBudgetMs),
           !latencies.empty() && p99 <= kLatencyBudgetMs);
  TableRow("9. live page, " + where + ": serve's CPU and peak memory",
           Format("%.0f%% of a core, %.0f MB", cpu, peak), Format("<= %.0f MB", kMemoryBudgetMb),
           peak > 0 && peak <= kMemoryBudgetMb);
  TableRow("9. live page over " + Format("%.0f units", static_cast<double>(units)) +
               ": first load (page, script, style, data); the line read from the database",
           Format("%.0f ms; %.0f ms", first_load, line_read),
           Format("<= %.0f ms each", kFirstLoadBudgetMs),
           first_load <= kFirstLoadBudgetMs && line_read >= 0 && line_read <= kFirstLoadBudgetMs);
  return 0;
}
