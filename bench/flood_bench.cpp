// A console flood, side by side: the tool and CuteCom (a common Qt serial terminal) each follow
// the same pseudo-terminal flood of numbered 80-byte lines in a real window, on a virtual display
// of its own with a window manager; `cat` of the same flood is the floor. CPU is user plus system
// time of all of a program's threads, from /proc, from the first line of the flood until the
// last byte has been read and the window has had a moment to show it. The three run in turn, the
// tool and CuteCom in alternating order, three rounds per rate.
//   flood_bench [SECONDS [ROUNDS]]   (60 s, 3 rounds when not given)
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/wait.h"

namespace {

constexpr std::size_t kLineBytes = 80;

// The n-th line of the flood: its number, filler, and the device's CR LF.
std::string FloodLine(long n) {
  char number[24];
  std::snprintf(number, sizeof number, "%08ld ", n);
  std::string line = number;
  for (char c = 'A'; line.size() < kLineBytes - 2; c = c == 'Z' ? 'A' : static_cast<char>(c + 1)) {
    line += c;
  }
  return line + "\r\n";
}

// User plus system CPU time in seconds from a /proc stat file: of all threads for a process,
// of one thread for a task.
double StatCpuSeconds(const std::string& path) {
  std::ifstream file(path);
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) {
    return -1;
  }
  std::vector<std::string> fields;
  std::string field;
  for (char c : stat.substr(after_name + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // Fields 14 and 15 of the file (utime, stime), counted from the state, which is field 3.
  const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSeconds(qint64 pid) {
  return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

// Each thread's CPU time so far, by thread id, with the thread's name.
std::map<std::string, std::pair<std::string, double>> ThreadCpuSeconds(qint64 pid) {
  std::map<std::string, std::pair<std::string, double>> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    threads[task.path().filename()] = {name, StatCpuSeconds(task.path() / "stat")};
  }
  return threads;
}

bool HoldsDevice(qint64 pid, const std::string& device) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error) == device) {
      return true;
    }
  }
  return false;
}

// A pseudo-terminal standing in for the device's console. The bench keeps the terminal side
// open as well, so the flood never meets a hung-up line and the bytes not yet read can be
// counted.
class Flood {
 public:
  Flood() { line_.HoldLineOpen(); }

  const std::string& device() const { return line_.slave_path(); }

  // Writes `seconds` of lines at `bytes_per_second`, one line per write as a device's console
  // driver would, each at its time (later only when the reader holds the line back).
  long Run(int bytes_per_second, int seconds) {
    const long lines = static_cast<long>(bytes_per_second) * seconds / kLineBytes;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long n = 0; n < lines; ++n) {
      const long offset_ns =
          static_cast<long>(static_cast<double>(n) * kLineBytes * 1e9 / bytes_per_second);
      timespec due = start;
      due.tv_sec += offset_ns / 1000000000L;
      due.tv_nsec += offset_ns % 1000000000L;
      if (due.tv_nsec >= 1000000000L) {
        ++due.tv_sec;
        due.tv_nsec -= 1000000000L;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
      try {
        line_.Send(FloodLine(n));
      } catch (const std::runtime_error&) {
        return n;
      }
    }
    return lines;
  }

  // Every byte of the flood has been read by the program on the other side.
  bool Drained(int milliseconds) {
    return WaitUntil([this] { return line_.Unread() == 0; }, milliseconds);
  }

 private:
  PseudoTerminal line_;
};

// Xvfb with a display number of its own choosing, and a window manager on it.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-noreset",
                           "-nolisten", "tcp"});
    server_.waitForReadyRead(10000);
    name_ = ":" + QString::fromLatin1(server_.readLine()).trimmed();
    window_manager_.setProcessEnvironment(Environment());
    window_manager_.start("openbox", {});
    QThread::msleep(500);
  }
  ~VirtualDisplay() {
    window_manager_.kill();
    window_manager_.waitForFinished();
    server_.kill();
    server_.waitForFinished();
  }

  QProcessEnvironment Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", name_);
    return environment;
  }

  // Runs an X client to its end and returns what it printed.
  QString Run(const QString& program, const QStringList& arguments, int milliseconds = 20000) {
    QProcess client;
    client.setProcessEnvironment(Environment());
    client.start(program, arguments);
    client.waitForFinished(milliseconds);
    return QString::fromUtf8(client.readAllStandardOutput());
  }

  // The first visible window of the process, once it is mapped.
  QString WindowOf(qint64 pid) {
    return Run("xdotool", {"search", "--sync", "--onlyvisible", "--pid", QString::number(pid)})
        .section('\n', 0, 0);
  }

  void Click(const QString& window, int x, int y) {
    Run("xdotool",
        {"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"});
  }

  void Keys(const QString& window, const QStringList& keys) {
    Run("xdotool", QStringList{"windowactivate", "--sync", window, "key", "--delay", "100"} + keys);
  }

 private:
  QProcess server_;
  QProcess window_manager_;
  QString name_;
};

// One program following the flood on its display.
class Follower {
 public:
  virtual ~Follower() {
    process_.terminate();  // CuteCom then removes its lock file
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  virtual bool Start(const std::string& device) = 0;
  // Called once the flood has been read: whether the program shows it whole (where checked).
  virtual bool ShowsEveryLine(long) { return true; }
  qint64 pid() const { return process_.processId(); }

 protected:
  QProcess process_;
};

class ToolFollower : public Follower {
 public:
  explicit ToolFollower(VirtualDisplay& display) : display_(display) {}

  // The port list holds the flood as its only simulated port, last after the machine's own
  // ports; it is chosen and opened as an operator would.
  bool Start(const std::string& device) override {
    const std::string ports = serial_folder_.path().toStdString() + "/qrmx770-ports";
    std::filesystem::create_directory(ports);
    std::filesystem::create_symlink(device, ports + "/FLOOD");
    QProcessEnvironment environment = display_.Environment();
    environment.insert("XDG_RUNTIME_DIR", serial_folder_.path());
    process_.setProcessEnvironment(environment);
    process_.start(QRMX_APP_PATH, {});
    window_ = display_.WindowOf(pid());
    display_.Click(window_, 176, 29);  // the port list
    display_.Keys(window_, {"End", "Return"});
    display_.Click(window_, 60, 100);  // "打开串口"
    return WaitUntil([&] { return HoldsDevice(pid(), device); }, 5000);
  }

  // The console log, copied as an operator would copy it, holds every line once, in order.
  bool ShowsEveryLine(long lines) override {
    display_.Click(window_, 348, 404);
    display_.Keys(window_, {"ctrl+a", "ctrl+c"});
    // Selecting and copying a log of megabytes takes the window a while.
    QString shown;
    WaitUntil(
        [&] {
          shown = display_.Run("xclip", {"-o", "-selection", "clipboard"}, 60000);
          return !shown.isEmpty();
        },
        60000);
    std::string expected;
    for (long n = 0; n < lines; ++n) {
      std::string line = FloodLine(n);
      line.resize(line.size() - 2);
      expected += line + '\n';
    }
    std::string got = shown.toStdString();
    if (!got.empty() && got.back() != '\n') {
      got += '\n';
    }
    if (got == expected) {
      return true;
    }
    std::size_t same = 0;
    while (same < got.size() && same < expected.size() && got[same] == expected[same]) {
      ++same;
    }
    std::fprintf(
        stderr,
        "    the log differs: %zu bytes copied, %zu expected, first difference at %zu: %s\n",
        got.size(), expected.size(), same, got.substr(same, 40).c_str());
    return false;
  }

 private:
  VirtualDisplay& display_;
  QTemporaryDir serial_folder_;
  QString window_;
};

class CuteComFollower : public Follower {
 public:
  explicit CuteComFollower(VirtualDisplay& display) : display_(display) {}

  // CuteCom's device list does not take a typed path: the device goes into its session file.
  bool Start(const std::string& device) override {
    QDir(config_.path()).mkpath("CuteCom");
    QFile session(config_.filePath("CuteCom/CuteCom5.conf"));
    session.open(QIODevice::WriteOnly);
    session.write(QString("[sessions]\n1\\BaudRate=921600\n1\\DataBits=8\n1\\Device=%1\n"
                          "1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n"
                          "1\\autoReconnect=false\n1\\name=Default\nsize=1\n")
                      .arg(QString::fromStdString(device))
                      .toUtf8());
    session.close();
    QProcessEnvironment environment = display_.Environment();
    environment.insert("XDG_CONFIG_HOME", config_.path());
    process_.setProcessEnvironment(environment);
    process_.start("cutecom", {});
    const QString window = display_.WindowOf(pid());
    display_.Keys(window, {"alt+o"});  // its Open button
    return WaitUntil([&] { return HoldsDevice(pid(), device); }, 5000);
  }

 private:
  VirtualDisplay& display_;
  QTemporaryDir config_;
};

class CatFollower : public Follower {
 public:
  bool Start(const std::string& device) override {
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start("cat", {QString::fromStdString(device)});
    return WaitUntil([&] { return HoldsDevice(pid(), device); }, 5000);
  }
};

struct Sample {
  double cpu_percent = -1;  // of one core, over the flood; -1 when the run failed
  bool every_line = false;
};

Sample Measure(Follower& follower, int rate, int seconds) {
  Flood flood;
  Sample sample;
  if (!follower.Start(flood.device())) {
    std::fprintf(stderr, "the program did not open %s\n", flood.device().c_str());
    return sample;
  }
  QThread::msleep(1000);  // settled after start-up
  const double cpu_before = CpuSeconds(follower.pid());
  const auto threads_before = ThreadCpuSeconds(follower.pid());
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const long lines = flood.Run(rate, seconds);
  const bool drained = flood.Drained(60000);
  QThread::msleep(500);  // the window shows what it read last
  const double cpu = CpuSeconds(follower.pid()) - cpu_before;
  for (const auto& [tid, thread] : ThreadCpuSeconds(follower.pid())) {
    const auto before = threads_before.find(tid);
    const double used =
        thread.second - (before == threads_before.end() ? 0 : before->second.second);
    if (used >= 0.1) {
      std::fprintf(stderr, "    %s thread %s%s: %.1f s\n", thread.first.c_str(), tid.c_str(),
                   tid == std::to_string(follower.pid()) ? " (main)" : "", used);
    }
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double elapsed = static_cast<double>(end.tv_sec - start.tv_sec) +
                         static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  if (drained) {
    sample.cpu_percent = 100.0 * cpu / elapsed;
    sample.every_line = follower.ShowsEveryLine(lines);
  }
  return sample;
}

std::string Spread(const std::vector<double>& values, const char* unit) {
  char text[120];
  std::snprintf(text, sizeof text, "%.2f%s (min %.2f, max %.2f)", Quantile(values, 0.5), unit,
                Quantile(values, 0), Quantile(values, 1));
  return text;
}

void MeasureRate(int rate, int seconds, int rounds) {
  VirtualDisplay tool_display;
  VirtualDisplay cutecom_display;
  std::vector<double> tool;
  std::vector<double> cutecom;
  std::vector<double> cat;
  std::vector<double> ratios;
  int whole_logs = 0;
  for (int round = 0; round < rounds; ++round) {
    Sample tool_sample;
    Sample cutecom_sample;
    auto run_tool = [&] {
      ToolFollower follower(tool_display);
      tool_sample = Measure(follower, rate, seconds);
    };
    auto run_cutecom = [&] {
      CuteComFollower follower(cutecom_display);
      cutecom_sample = Measure(follower, rate, seconds);
    };
    if (round % 2 == 0) {
      run_tool();
      run_cutecom();
    } else {
      run_cutecom();
      run_tool();
    }
    CatFollower cat_follower;
    cat.push_back(Measure(cat_follower, rate, seconds).cpu_percent);
    tool.push_back(tool_sample.cpu_percent);
    cutecom.push_back(cutecom_sample.cpu_percent);
    ratios.push_back(tool_sample.cpu_percent / cutecom_sample.cpu_percent);
    whole_logs += tool_sample.every_line ? 1 : 0;
    std::fprintf(stderr, "  round %d: tool %.2f %%, CuteCom %.2f %%, cat %.2f %%\n", round + 1,
                 tool.back(), cutecom.back(), cat.back());
  }
  const auto measured = [](const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return v >= 0; });
  };
  const std::string flood =
      "9. flood at " + std::to_string(rate / 1000) + " KB/s, " + std::to_string(seconds) + " s: ";
  TableRow(flood + "tool CPU, % of a core", Spread(tool, " %"), "measured", measured(tool));
  TableRow(flood + "CuteCom 0.51 CPU", Spread(cutecom, " %"), "measured", measured(cutecom));
  TableRow(flood + "cat CPU (floor)", Spread(cat, " %"), "measured", measured(cat));
  const double ratio = Quantile(ratios, 0.5);
  TableRow(flood + "tool / CuteCom", Spread(ratios, ""), "<= 1.00 (median)",
           measured(tool) && measured(cutecom) && ratio <= 1.0);
  TableRow(flood + "every line in the tool's log, in order",
           std::to_string(whole_logs) + " of " + std::to_string(rounds) + " runs", "all",
           whole_logs == rounds);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  for (const int rate : {92160, 368640}) {
    std::fprintf(stderr, "flood at %d bytes/s\n", rate);
    MeasureRate(rate, seconds, rounds);
  }
  return 0;
}
