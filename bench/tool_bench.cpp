// Measures the whole tool: its window and port component, against the device simulator where
// a line is involved.
//   tool_bench latency     reply latency through port and window (figure 1)
//   tool_bench append      console log append as the log grows (figure 3)
//   tool_bench throughput  a 60 s console stream at 921600 baud with one 5 s wait (figure 4)
//   tool_bench memory      resident size over 1000 units (figure 5)
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/production_record.h"
#include "bench/bench_table.h"
#include "run/run_record.h"
#include "serial/comm_port.h"
#include "sim/simulator_process.h"
#include "ui/console_log.h"
#include "ui/main_window.h"

namespace {

using namespace std::chrono_literals;

// `run` must stay declared before `window`: members are built in declaration order and the
// window's constructor takes `run`. On destruction the window goes first.
class Tool {
 public:
  Tool() : window(run) {
    window.show();
    // A window that is not exposed in time is only reported on stderr; the measurement goes on.
    if (!QTest::qWaitForWindowExposed(&window)) {
      std::fprintf(stderr, "the window was not shown\n");
    }
  }

  // Searches the window's descendants by type and object name together and gives null when none
  // matches, so `name` must be spelled exactly as the object name.
  template <typename T>
  T* Control(const char* name) {
    return window.findChild<T*>(name);
  }

  // Goes through the window's own controls: the port is added as the last entry, selected by its
  // index, count - 1, and opened with the button. Slots connected directly have run when click()
  // returns, so the port can be asked at once.
  bool Open(const std::string& port) {
    QComboBox* ports = Control<QComboBox>("ComboBox_COM");
    ports->addItem(QString::fromStdString(port));
    ports->setCurrentIndex(ports->count() - 1);
    Control<QPushButton>("BTN_OPENCOM")->click();
    return Control<serial::CommPort>("Comm1")->IsOpen();
  }

  run::RunRecord run;
  ui::TForm_vexlo window;
};

// The process id in the link name keeps two benches running at the same time from using the same
// link.
QStringList SimulatorArguments(const QStringList& exercise) {
  return QStringList{"--units", "1", "--link", QString("bench-%1").arg(getpid())} + exercise;
}

// User plus system time of this process over its threads; child processes are not counted. 1 s
// 500000 us of user time and 250000 us of system time give 1.75.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The second field of statm is the resident size in pages; the first is read only to get past it.
// With 4096-byte pages, 2560 pages give 10 MB. If the file cannot be read, the result is 0.
double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// With `recorded`, the production record follows the window into a database of its own, as
// at a station.
int Latency(bool recorded) {
  sim::SimulatorProcess simulator(
      QRMX_SIM_PATH, SimulatorArguments({"--exercise", "latency", "--prompts", "250"}));
  Tool tool;
  // Declared before the production record, so the folder is removed only after the record has been
  // destroyed.
  QTemporaryDir folder;
  record::RecordSettings settings;
  settings.database = folder.filePath("record.sqlite").toStdString();
  settings.journal_folder = folder.filePath("journal").toStdString();
  settings.enabled = recorded;
  app::ProductionRecord production(tool.run, tool.window, settings);
  const std::string figure =
      recorded ? "1. reply latency, production record on" : "1. reply latency";
  if (!tool.Open(simulator.port())) {
    TableRow(figure, "port did not open", "", false);
    return 1;
  }
  // Every prompt is the first step's: put the engine back after each chunk it has handled.
  QObject::connect(
      tool.Control<serial::CommPort>("Comm1"), &serial::CommPort::ReceiveData, &tool.window,
      [&tool] { tool.run.StepIndex = 0; }, Qt::QueuedConnection);
  // Powered on only now, with the port open and the step reset connected, so the first prompt
  // meets both. The reset is queued: it runs from the event loop, after the slots called directly
  // for the same chunk.
  simulator.PowerOn();
  // Without a report within 300000 ms the list of latencies stays empty, and both rows fail.
  const std::optional<QJsonObject> report = simulator.NextReport(300000);
  std::vector<double> latencies;
  for (const QJsonValue value : report.value_or(QJsonObject{})["latency_ms"].toArray()) {
    latencies.push_back(value.toDouble());
  }
  // all_of is true for an empty list, hence the separate test. A single negative latency fails
  // both rows, however good the quantiles are.
  const bool all_answered = !latencies.empty() && std::all_of(latencies.begin(), latencies.end(),
                                                              [](double ms) { return ms >= 0; });
  const double median = Quantile(latencies, 0.5);
  const double p99 = Quantile(latencies, 0.99);
  TableRow(figure + ", median (" + std::to_string(latencies.size()) + " prompts)",
           Format("%.1f ms (min %.1f, max %.1f)", median, Quantile(latencies, 0),
                  Quantile(latencies, 1)),
           "<= 102 ms", all_answered && median <= 102.0);
  TableRow(figure + ", 99th percentile", Format("%.1f ms", p99), "<= 105 ms",
           all_answered && p99 <= 105.0);
  return 0;
}

// Numbered lines, cut to exactly `bytes`: the text may end within a line, or between its \r and
// \n.
std::string ConsoleText(std::size_t bytes) {
  std::string text;
  for (long line = 0; text.size() < bytes; ++line) {
    text += "[" + std::to_string(line) + "] Loading: ################################# 1 MiB\r\n";
  }
  text.resize(bytes);
  return text;
}

// One refresh of the log holding one chunk: the text goes into the box, new lines are laid out
// and the end is kept in view. Painting is measured apart: the log paints once per refresh,
// however many chunks the refresh took in.
int Append() {
  Tool tool;
  const std::string chunk = ConsoleText(2048);
  const std::string filler = ConsoleText(64 * 1024);
  std::vector<double> append_medians;
  std::size_t logged = 0;
  // The sizes must rise, as one log is filled further from round to round, and 0 must come first
  // and 50 last for the ratio at the end.
  for (const std::size_t megabytes : {0, 1, 10, 50}) {
    // Tops the log up from what it already holds. After the first round that is 300 * 2048 =
    // 614400 bytes, so reaching 1 MB takes 7 fillers and ends at 1073152.
    while (logged < megabytes * 1048576) {
      tool.window.console_log().AppendConsoleLog(filler);
      tool.window.console_log().Flush();
      logged += filler.size();
    }
    // Handles the events left by the filling, so that they are not charged to the first timed
    // append.
    QCoreApplication::processEvents();
    std::vector<double> appends;
    std::vector<double> with_paint;
    for (int i = 0; i < 300; ++i) {
      // One timer serves both figures: the second reading includes the first, so it is the cost of
      // append and paint together.
      QElapsedTimer timer;
      timer.start();
      tool.window.console_log().AppendConsoleLog(chunk);
      tool.window.console_log().Flush();  // the text goes into the box
      appends.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      QCoreApplication::processEvents();  // and is painted
      with_paint.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    logged += 300 * chunk.size();
    append_medians.push_back(Quantile(appends, 0.5));
    TableRow("3. log append, 2048 bytes, log at " + std::to_string(megabytes) + " MB (median)",
             Format("%.3f ms (p90 %.3f)", append_medians.back(), Quantile(appends, 0.9)), "< 2 ms",
             append_medians.back() < 2.0);
    TableRow("3. log append and repaint, log at " + std::to_string(megabytes) + " MB (median)",
             Format("%.3f ms (p90 %.3f)", Quantile(with_paint, 0.5), Quantile(with_paint, 0.9)),
             "< 2 ms", Quantile(with_paint, 0.5) < 2.0);
  }
  // Compares the last size with the first: medians of 0.5 ms and 0.7 ms give 1.4, which passes.
  const double ratio = append_medians.back() / append_medians.front();
  TableRow("3. log append, cost at 50 MB / cost at 0 MB", Format("%.2f", ratio), "<= 1.5",
           ratio <= 1.5);
  return 0;
}

// Only a \r directly before a \n is dropped; a lone \r stays, also at the very end. "a\r\nb\r"
// becomes "a\nb\r".
std::string ShownAsLog(const std::string& printed) {
  std::string shown;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (printed[i] == '\r' && i + 1 < printed.size() && printed[i + 1] == '\n') {
      shown += '\n';
      ++i;
    } else {
      shown += printed[i];
    }
  }
  return shown;
}

int Throughput() {
  const QString copy = QString("/tmp/qrmx770-stream-%1.txt").arg(getpid());
  // At ten bits to a byte, 921600 baud carries 92160 bytes a second, the rate asked for here, so
  // the stream fills the line.
  sim::SimulatorProcess simulator(
      QRMX_SIM_PATH, SimulatorArguments({"--exercise", "stream", "--seconds", "60", "--rate",
                                         "92160", "--prompt-at", "20", "--copy", copy}));
  Tool tool;
  if (!tool.Open(simulator.port())) {
    TableRow("4. throughput", "port did not open", "", false);
    return 1;
  }
  tool.run.StepIndex = 2;  // the stream's prompt makes the engine wait 5000 ms, then reset
  std::vector<qsizetype> chunk_sizes;
  QObject::connect(
      tool.Control<serial::CommPort>("Comm1"), &serial::CommPort::ReceiveData,
      [&chunk_sizes](const QByteArray& chunk) { chunk_sizes.push_back(chunk.size()); });
  // Read after the window is up and the port open, so their cost stays out of the stream's share.
  const double cpu_before = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  simulator.PowerOn();
  const std::optional<QJsonObject> report = simulator.NextReport(120000);
  std::string printed;
  {
    // Binary, so the bytes compare one to one with what was sent. The block closes the file before
    // it is removed.
    std::ifstream file(copy.toStdString(), std::ios::binary);
    printed.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  QFile::remove(copy);
  auto* log = tool.Control<QPlainTextEdit>("Memo_FEEDBACK");
  // Latin-1 turns each byte into one character, so lengths in bytes and in characters can be
  // compared.
  const QString expected = QString::fromLatin1(ShownAsLog(printed));
  // A document counts one character more than its text, for the end of its last paragraph: 10
  // characters of text count as 11. Hence "greater than" means that the whole text has arrived. If
  // 30000 ms pass first, the comparison below decides.
  sim::WaitHandlingEvents([&] { return log->document()->characterCount() > expected.size(); },
                          30000);
  // CPU and wall time are both taken after the log has caught up, so its work counts, and before
  // the comparison of the texts, which is the bench's own work.
  const double cpu = CpuSeconds() - cpu_before;
  const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;

  const bool complete = log->toPlainText() == expected;
  qsizetype total = 0;
  // Starts false when no chunk came, so an empty stream cannot pass. Sizes 2048, 2048, 700 pass;
  // 2048, 700, 2048 do not.
  bool sizes_ok = !chunk_sizes.empty();
  for (std::size_t i = 0; i < chunk_sizes.size(); ++i) {
    total += chunk_sizes[i];
    // A steady stream never leaves the line quiet: every chunk but the last is cut at 2048.
    sizes_ok = sizes_ok && chunk_sizes[i] >= 1 && chunk_sizes[i] <= 2048 &&
               (i + 1 == chunk_sizes.size() || chunk_sizes[i] == 2048);
  }
  const bool answered = report && (*report)["received"].toString() == "reset\r";
  // Two checks together: `total` counts the bytes the port delivered, `complete` compares the text
  // the log shows.
  TableRow(
      "4. stream 60 s at 92 KB/s: every byte in the log, in order",
      Format("%.0f of %.0f bytes", static_cast<double>(total), static_cast<double>(printed.size())),
      "all, in order", complete && static_cast<std::size_t>(total) == printed.size());
  TableRow("4. stream: chunks of 1..2048 bytes, cut at 2048 while the line is busy",
           Format("%.0f chunks", static_cast<double>(chunk_sizes.size())), "all", sizes_ok);
  TableRow("4. stream: engine's 5000 ms wait, then reset sent", answered ? "yes" : "no", "yes",
           answered);
  // Measured against one core: 9 s of CPU time in 60 s are 15 %. Several busy threads could take
  // it above 100.
  const double share = 100.0 * cpu / seconds;
  TableRow("4. stream: tool CPU time",
           Format("%.1f %% of one core (%.1f s in %.0f s)", share, cpu, seconds), "< 25 %",
           share < 25.0);
  return 0;
}

// One unit's console output, as the simulator prints it, handed to the receive path directly.
void PlayUnit(Tool& tool, int number) {
  auto* wan = tool.Control<QLineEdit>("Edit_WAN");
  auto* sn = tool.Control<QLineEdit>("Edit_sn");
  // The last four digits are the unit's number in hexadecimal, so unit 1000 gets 001A2B3C03E8; the
  // remainder keeps them at four. The SN ends in the same number as seven decimal digits, so both
  // differ from unit to unit.
  wan->setText(QString("001A2B3C%1").arg(number % 65536, 4, 16, QChar('0')).toUpper());
  sn->setText(QString("QRMX77026121%1").arg(number, 7, 10, QChar('0')));
  // Called directly instead of waiting for the timer, and only once both fields are filled.
  tool.window.Timer3Timer();  // the SN test, 100 ms after the scan
  const std::string banner = ConsoleText(700) + "\r\nHit any key to stop autoboot:  2 ";
  // Three boots in order: the first runs uboot_upg, the second setmac and firmware_upg, and the
  // third goes on to boot the image. The pieces break within the dialogue, as the banner ends
  // without a newline.
  const std::vector<std::string> chunks = {
      banner,
      "\b\b\b 0 \r\nath> \r\nath> ",
      "run uboot_upg\r\n" + ConsoleText(1500) + "done\r\nath> ",
      banner,
      "\b\b\b 0 \r\nath> \r\nath> ",
      "setmac ...\r\nwan mac written\r\ndone\r\nath> ",
      "run firmware_upg\r\n" + ConsoleText(2000),
      ConsoleText(2048),
      ConsoleText(900) + "done\r\nath> ",
      banner,
      "\r\n## Booting image at 9f050000 ...\r\n"};
  for (const std::string& chunk : chunks) {
    tool.window.Comm1ReceiveData(chunk.data(), chunk.size());
    // Lets the events now due run before the next chunk comes in.
    QCoreApplication::processEvents();
  }
}

int Memory() {
  // One window takes all the units, so whatever a unit leaves behind adds up.
  Tool tool;
  tool.window.ShortenResetWaits(0ms);
  double after_10 = 0;
  for (int unit = 1; unit <= 1000; ++unit) {
    PlayUnit(tool, unit);
    // The baseline is taken after 10 units, when first-use allocations have been made; the growth
    // is that of the 990 units after it.
    if (unit == 10) {
      after_10 = ResidentMegabytes();
    }
  }
  const double after_1000 = ResidentMegabytes();
  // The memory figure counts only if each unit went through to its pass; units stuck halfway would
  // not have exercised the whole path.
  const bool all_passed = tool.run.PassCount == 1000;
  TableRow("5. resident size, 1000 units vs 10 units",
           Format("+%.1f MB (%.1f -> %.1f MB)", after_1000 - after_10, after_10, after_1000),
           "<= +10 MB", all_passed && after_1000 - after_10 <= 10.0);
  // The status tells whether the units passed; growth beyond 10 MB shows in the row alone.
  return all_passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Must exist before a mode builds its window, as widgets need the application object.
  QApplication application(argc, argv);
  // Without an argument the mode is empty, matches none of the names and ends in the usage with
  // status 2. One mode runs per process, so the CPU and memory figures of one are not mixed with
  // another's.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "latency") {
    return Latency(false);
  }
  if (mode == "latency-recorded") {
    return Latency(true);
  }
  if (mode == "append") {
    return Append();
  }
  if (mode == "throughput") {
    return Throughput();
  }
  if (mode == "memory") {
    return Memory();
  }
  std::fprintf(stderr, "usage: tool_bench latency|latency-recorded|append|throughput|memory\n");
  return 2;
}
