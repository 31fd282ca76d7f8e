// Cost of the receive path and the step engine for one 2048-byte chunk, the engine at each
// step of the script. The chunk holds console text without the step's prompt, the common case:
// every search runs over the whole chunk.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "run/receive_path.h"
#include "run/run_record.h"

namespace {

// Every window role, doing nothing, so the figure is the receive path's and the engine's alone.
class QuietWindow : public run::EntryFields,
                    public run::ErrorList,
                    public run::StatusDisplay,
                    public run::ConsoleLog,
                    public run::PortControls {
 public:
  std::string WanText() const override { return "00:1A:2B:3C:4D:5E"; }
  std::string SnText() const override { return "QRMX770261216000001"; }
  void SetWanText(const std::string&) override {}
  void SetWanLocked(bool) override {}
  void SetSnLocked(bool) override {}
  void SetModelLocked(bool) override {}
  bool SnLocked() const override { return false; }
  void FocusWan() override {}
  void FocusSn() override {}
  void SelectAllWan() override {}
  void ReopenEntryFields() override {}
  void RestartSnTimer() override {}
  void StopSnTimer() override {}
  std::string ErrorListText() const override { return {}; }
  void AppendError(const std::string&) override {}
  void ClearErrors() override {}
  void ShowStatus(run::StatusWord) override {}
  void ShowElapsedTime(double) override {}
  void ShowPassCount(std::int32_t) override {}
  void ShowFailCount(std::int32_t) override {}
  void StartClock() override {}
  void StopClock() override {}
  void AppendConsoleLog(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }
  void ReplaceConsoleLog(const std::string&) override {}
  void ClearConsoleLog() override {}
  bool WritePort(const char*, std::size_t) override { return true; }
  void Block(std::chrono::milliseconds) override {}
  void ShowPortOpen(bool) override {}
  void StopPort() override {}
  void EnableReset(bool) override {}
  void RestartTftpServer() override {}
};

std::string ConsoleChunk() {
  std::string chunk;
  while (chunk.size() < 2048) {
    chunk += "Loading: #################################################### 12 MiB/s\r\n";
  }
  chunk.resize(2048);
  return chunk;
}

void ReceiveChunkAtStep(benchmark::State& state) {
  run::RunRecord run;
  run::BuildScript(run);
  QuietWindow quiet;
  const run::Window window = run::WholeWindow(quiet);
  const std::string chunk = ConsoleChunk();
  const auto step = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    run.StepIndex = step;
    run::ReceiveChunk(run, window, chunk.data(), chunk.size());
  }
}
BENCHMARK(ReceiveChunkAtStep)->DenseRange(0, 7)->Repetitions(15)->ReportAggregatesOnly(true);

// Collects the median time per step for the table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") {
        medians_us.push_back(run.GetAdjustedRealTime() / 1000.0);
      }
    }
  }
  std::vector<double> medians_us;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double worst = Quantile(reporter.medians_us, 1.0);
  const double best = Quantile(reporter.medians_us, 0.0);
  TableRow("2. engine + receive path, 2048-byte chunk (median, steps 0-7)",
           Format("%.2f us (%.2f to %.2f)", worst, best, worst), "<= 20 us", worst <= 20.0);
  return 0;
}
