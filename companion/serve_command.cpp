// The line's live page, served until the program is told to end.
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

#include "alerts/alert_webhook.h"
#include "companion/commands.h"
#include "live/line_server.h"

namespace companion {

namespace {

std::atomic<bool> ended = false;

}  // namespace

int Serve(const Call& call) {
  const auto log = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
  live::LineServer::Options options{.address = call.listen.address,
                                    .port = call.listen.port,
                                    .conninfo = call.line,
                                    .names = call.names,
                                    .limits = call.limits,
                                    .log = log};
  std::string error;
  if (!call.access_key_file.empty()) {
    options.access_key = live::ReadAccessKey(call.access_key_file, error);
    if (options.access_key.empty()) {
      std::cerr << "qrmx770_record: " << error << "\n";
      return kWrongCall;
    }
  }
  // Made before the server and ended after it, which posts to it.
  std::unique_ptr<alerts::AlertWebhook> webhook;
  if (!call.alert_webhook_file.empty()) {
    const std::optional<std::string> url =
        live::ReadPrivateFile(call.alert_webhook_file, "alert webhook", error);
    const std::string problem = url ? alerts::AlertWebhook::UrlProblem(*url) : error;
    if (!problem.empty()) {
      std::cerr << "qrmx770_record: " << problem
                << (url ? " (in " + call.alert_webhook_file + ")" : "") << "\n";
      return kWrongCall;
    }
    webhook = std::make_unique<alerts::AlertWebhook>(
        alerts::AlertWebhook::Options{.url = *url, .log = log});
    options.alert = [&webhook](std::string json) { webhook->Post(std::move(json)); };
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
  for (const int signal : {SIGINT, SIGTERM}) {
    std::signal(signal, [](int) { ended = true; });
  }
  while (!ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  server.reset();
  std::fprintf(stderr, "stopped\n");
  return kDone;
}

}  // namespace companion
