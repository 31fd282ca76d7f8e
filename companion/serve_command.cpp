// The line's live page, served until the program is told to end.
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QString>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "alerts/alert_dispatcher.h"
#include "alerts/alert_webhook.h"
#include "companion/commands.h"
#include "line/line_store.h"
#include "line/line_trouble.h"
#include "live/line_server.h"
#include "live/service_manager.h"
#include "quoting/quoting.h"
#include "record/trouble.h"

namespace companion {

namespace {

std::atomic<bool> ended = false;

// Every line of the log, to a terminal or the journal, whatever the server's, a client's or a
// station's words in it: nothing in it acts on a terminal.
void Log(const std::string& line) {
  std::fprintf(stderr, "%s\n", quoting::Visible(line).c_str());
  std::fflush(stderr);
}

// Where serve keeps its alerts: as told, else where systemd gives the service its state, else
// in the user's own data folder.
QString StateFolder(const Call& call) {
  if (!call.state_dir.empty()) {
    return QString::fromStdString(call.state_dir);
  }
  const QString given = qEnvironmentVariable("STATE_DIRECTORY").section(':', 0, 0);
  return !given.isEmpty()
             ? given
             : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/live";
}

// The folder, its owner's alone, held by this serve: two that kept their alerts in one would
// post each other's. Null, and why in `error`, when it cannot be made or another serve holds it.
std::unique_ptr<QLockFile> HoldStateFolder(const QString& folder, std::string& error) {
  if (!QDir().mkpath(folder) ||
      !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
    error = "cannot make " + folder.toStdString() + ", where serve keeps its alerts";
    return nullptr;
  }
  auto lock = std::make_unique<QLockFile>(QDir(folder).filePath("serve.lock"));
  if (lock->tryLock(0)) {
    return lock;
  }
  qint64 holder = 0;
  QString host;
  QString application;
  lock->getLockInfo(&holder, &host, &application);
  error = "another serve (process " + std::to_string(holder) + ") keeps its alerts in " +
          folder.toStdString() + ": give each serve a --state-dir of its own";
  return nullptr;
}

// The webhook's address from its file, or why it is none: nothing said when there is no file.
std::optional<std::string> WebhookUrl(const Call& call, std::string& error) {
  if (call.alert_webhook_file.empty()) {
    return std::string();
  }
  const std::optional<std::string> url =
      live::ReadPrivateFile(call.alert_webhook_file, "alert webhook", error);
  const std::string problem = url ? alerts::AlertWebhook::UrlProblem(*url) : error;
  if (!problem.empty()) {
    error = problem + (url ? " (in " + call.alert_webhook_file + ")" : "");
    return std::nullopt;
  }
  return url;
}

// A line's database that refuses this reader for good (no such role or database, a login or a
// certificate refused) is said at once; one that is away for now is waited for by the page.
std::string RefusedForGood(const Call& call) {
  std::string error;
  const auto store = line::LineStore::Connect(
      call.line,
      {.read_only = true, .statement_limit = {}, .silence_limit = std::chrono::seconds(10)}, error);
  return !store && line::RefusedForGood(error) ? record::FirstLine(error) : std::string();
}

}  // namespace

int Serve(const Call& call) {
  live::LineServer::Options options{.address = call.listen.address,
                                    .port = call.listen.port,
                                    .conninfo = call.line,
                                    .names = call.names,
                                    .limits = call.limits,
                                    .log = Log};
  std::string error;
  if (!call.access_key_file.empty()) {
    options.access_key = live::ReadAccessKey(call.access_key_file, error);
    if (options.access_key.empty()) {
      std::cerr << "qrmx770_record: " << quoting::Visible(error) << "\n";
      return kWrongCall;
    }
  }
  const std::optional<std::string> url = WebhookUrl(call, error);
  if (!url) {
    std::cerr << "qrmx770_record: " << quoting::Visible(error) << "\n";
    return kWrongCall;
  }
  const QString folder = StateFolder(call);
  const std::unique_ptr<QLockFile> held = HoldStateFolder(folder, error);
  // Made before the server and ended after it, which tells it the line.
  const std::unique_ptr<alerts::AlertDispatcher> alerts =
      held ? alerts::AlertDispatcher::Start(
                 {.kept_file = QDir(folder).filePath("alerts.json").toStdString(),
                  .url = *url,
                  .log = Log},
                 error)
           : nullptr;
  if (!alerts) {
    return Failed(error);
  }
  options.alerts = alerts.get();
  const std::string refused = RefusedForGood(call);
  if (!refused.empty()) {
    return Failed("the line's database refuses this reader: " + refused);
  }
  for (auto [part, name] :
       {std::pair{&options.page, "live.html"}, std::pair{&options.script, "live.js"},
        std::pair{&options.worker, "live-worker.js"}, std::pair{&options.style, "live.css"}}) {
    *part = ProgramFile(QString(":/live_page/") + name);
  }
  options.charts = ProgramFile(":/report_page/echarts.min.js");
  auto server = live::LineServer::Start(options, error);
  if (!server) {
    return Failed(error);
  }
  const bool six = options.address.find(':') != std::string::npos;
  std::printf("serving the line's live page at http://%s%s%s:%d/\n", six ? "[" : "",
              options.address.c_str(), six ? "]" : "", server->port());
  std::fflush(stdout);
  // Stopped cleanly from the moment it says it is ready: a SIGTERM right after READY=1 (as
  // systemd may send one) ends it as any other does.
  for (const int signal : {SIGINT, SIGTERM}) {
    std::signal(signal, [](int) { ended = true; });
  }
  live::TellServiceReady();
  while (!ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  live::TellServiceStopping();
  server.reset();
  std::fprintf(stderr, "stopped\n");
  return kDone;
}

}  // namespace companion
