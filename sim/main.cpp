// qrmx770_sim: a QR-MX770 unit's boot-loader console on a pseudo-terminal, for trying and
// testing the upgrade tool without a router on the bench.
//
//   qrmx770_sim [--scenario NAME[,NAME...]|mix] [--units N] [--link NAME] [--auto-power MS]
//               [--power-signal yes] [--countdown-ms MS]
//   qrmx770_sim --exercise latency --prompts N
//   qrmx770_sim --exercise stream --seconds S --rate BYTES_PER_S --prompt-at S --copy FILE
//
// With a list of scenarios, unit n plays the n-th, from the start again after the last; "mix"
// is a list of eight units with the common faults. When a scenario pulls the cable, it is
// plugged back in 300 ms after the unit's report: a new port behind the same link, announced
// by the JSON line {"event":"plugged"}.
// The port is announced as a link in the tool's list of simulated ports (and printed as
// "port <path>" on standard output). Each line read from standard input powers on the next
// unit; with --power-signal yes, each SIGUSR1 does (standard input is then not read); with
// --auto-power the next unit powers on by itself MS after the previous one ended.
// At the end of each unit one JSON line on standard output reports what the tool sent and the
// verdict it should show. The exercises measure the tool instead of playing a unit: on
// power-on, "latency" times the tool's answers to N autoboot prompts, and "stream" prints
// console text at a fixed rate (a copy goes to FILE); each ends with one JSON line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "serial/simulated_ports.h"
#include "sim/boot_loader.h"
#include "sim/console_line.h"
#include "sim/line_exercises.h"

namespace {

struct Options {
  std::vector<std::string> scenarios = {"good"};
  int units = 0;  // 0: until standard input ends
  std::string link = "SIM1";
  int auto_power_ms = -1;
  int countdown_ms = 1000;
  bool power_signal = false;
  std::string exercise;
  int prompts = 200;
  int seconds = 60;
  int rate = 92160;
  int prompt_at = 20;
  std::string copy;
};

std::atomic<int> power_requests{0};

void PowerOnSignal(int) {
  ++power_requests;
}

const std::vector<std::string> kMix = {
    "good", "ping-failed",          "no-done", "garbage", "long-burst",
    "good", "ping-failed-repeated", "slow"};

// "mix", or names separated by commas; false when a name is unknown.
bool ParseScenarios(const std::string& value, std::vector<std::string>& scenarios) {
  if (value == "mix") {
    scenarios = kMix;
    return true;
  }
  scenarios.clear();
  std::size_t from = 0;
  for (std::size_t comma = value.find(','); from <= value.size();
       from = comma + 1, comma = value.find(',', from)) {
    scenarios.push_back(value.substr(from, comma - from));
    sim::Scenario probe;
    if (!sim::ScenarioByName(scenarios.back(), probe)) {
      return false;
    }
    if (comma == std::string::npos) {
      break;
    }
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) {
      return false;
    }
    const std::string value = argv[++i];
    if (option == "--scenario") {
      if (!ParseScenarios(value, options.scenarios)) {
        return false;
      }
    } else if (option == "--units") {
      options.units = std::stoi(value);
    } else if (option == "--link") {
      options.link = value;
    } else if (option == "--auto-power") {
      options.auto_power_ms = std::stoi(value);
    } else if (option == "--power-signal") {
      options.power_signal = value == "yes";
    } else if (option == "--exercise") {
      options.exercise = value;
    } else if (option == "--prompts") {
      options.prompts = std::stoi(value);
    } else if (option == "--seconds") {
      options.seconds = std::stoi(value);
    } else if (option == "--rate") {
      options.rate = std::stoi(value);
    } else if (option == "--prompt-at") {
      options.prompt_at = std::stoi(value);
    } else if (option == "--copy") {
      options.copy = value;
    } else if (option == "--countdown-ms") {
      options.countdown_ms = std::stoi(value);
    } else {
      return false;
    }
  }
  return options.exercise.empty() || options.exercise == "latency" || options.exercise == "stream";
}

std::string JsonString(const std::string& bytes) {
  std::string json = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

void PrintReport(const sim::UnitReport& report) {
  std::cout << "{\"unit\":" << report.unit << ",\"scenario\":" << JsonString(report.scenario)
            << ",\"expected\":" << JsonString(report.expected)
            << ",\"mac\":" << JsonString(report.mac) << ",\"sn\":" << JsonString(report.sn)
            << ",\"note\":" << JsonString(report.note)
            << ",\"received\":" << JsonString(report.received)
            << ",\"printed\":" << JsonString(report.printed) << "}" << std::endl;
}

void RunExercise(sim::ConsoleLine& line, const Options& options) {
  if (options.exercise == "latency") {
    std::cout << "{\"latency_ms\":[";
    const std::vector<double> latencies = sim::MeasureReplyLatency(line, options.prompts);
    for (std::size_t i = 0; i < latencies.size(); ++i) {
      std::cout << (i == 0 ? "" : ",") << latencies[i];
    }
    std::cout << "]}" << std::endl;
    return;
  }
  const std::string printed =
      sim::StreamConsole(line, options.seconds, options.rate, options.prompt_at);
  std::ofstream(options.copy, std::ios::binary) << printed;
  std::cout << "{\"printed\":" << printed.size()
            << ",\"received\":" << JsonString(line.TakeReceived()) << "}" << std::endl;
}

// Makes the port show up in the tool's port list, under the given name.
std::filesystem::path Announce(const std::string& port_path, const std::string& name) {
  const std::filesystem::path folder = serial::SimulatedPortsDirectory();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  const std::filesystem::path link = folder / name;
  std::filesystem::remove(link, error);
  std::filesystem::create_symlink(port_path, link, error);
  return error ? std::filesystem::path() : link;
}

constexpr char kUsage[] =
    "usage: qrmx770_sim [options]\n"
    "  --scenario NAME[,NAME...]|mix  what each unit does, unit n the n-th name, from the\n"
    "                                 first again after the last (default good); mix is eight\n"
    "                                 units with the common faults\n"
    "  --units N                      stop after N units (default 0: until input ends)\n"
    "  --link NAME                    the port's name in the tool's list (default SIM1)\n"
    "  --power-signal yes             SIGUSR1 powers the next unit on; input is not read\n"
    "  --auto-power MS                the next unit powers on by itself MS after the last\n"
    "  --countdown-ms MS              the boot loader's autoboot countdown (default 1000)\n"
    "  --exercise latency|stream      measure the tool instead of playing units:\n"
    "    --prompts N                  latency: autoboot prompts to time (default 200)\n"
    "    --seconds S --rate B         stream: print for S s at B bytes/s (default 60, 92160)\n"
    "    --prompt-at S --copy FILE    stream: a prompt after S s; a copy of what was printed\n"
    "  --help                         this text\n"
    "Each line on standard input powers the next unit on (q ends). The first line of output is\n"
    "\"port <path>\"; each unit ends with one JSON line reporting what the tool sent.\n";

// The usage, with the scenarios' names as the simulator knows them.
std::string Usage() {
  return std::string(kUsage) + "scenarios: " + sim::ScenarioNames() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << Usage();
    return 0;
  }
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr << Usage();
    return 2;
  }
  sim::ConsoleLine line;
  const std::filesystem::path link = Announce(line.port_path(), options.link);
  std::cout << "port " << (link.empty() ? line.port_path() : link.string()) << std::endl;

  std::atomic<bool> input_ended{false};
  if (options.power_signal) {
    signal(SIGUSR1, PowerOnSignal);
  } else {
    std::thread([&input_ended] {
      for (std::string request; std::getline(std::cin, request);) {
        if (request == "q") {
          break;
        }
        ++power_requests;
      }
      input_ended = true;
    }).detach();
  }

  sim::BootLoader loader(line, std::chrono::milliseconds(options.countdown_ms));
  for (int unit = 1; options.units == 0 || unit <= options.units; ++unit) {
    std::cerr << "simulator: unit " << unit << " is ready to be powered on" << std::endl;
    const auto auto_power = std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(std::max(options.auto_power_ms, 0));
    while (power_requests == 0 &&
           !(options.auto_power_ms >= 0 && std::chrono::steady_clock::now() >= auto_power)) {
      if (input_ended && options.auto_power_ms < 0) {
        std::filesystem::remove(link);
        return 0;
      }
      line.Pause(std::chrono::milliseconds(50));  // a unit that is off answers nothing
    }
    if (power_requests > 0) {
      --power_requests;
    }
    if (!options.exercise.empty()) {
      RunExercise(line, options);
      continue;
    }
    sim::Scenario scenario;
    const std::string& name =
        options.scenarios[static_cast<std::size_t>(unit - 1) % options.scenarios.size()];
    sim::ScenarioByName(name, scenario);
    std::cerr << "simulator: unit " << unit << " powered on (" << name << ")" << std::endl;
    const sim::UnitReport report = loader.RunUnit(unit, scenario);
    PrintReport(report);
    std::cerr << "simulator: unit " << unit << " done; the tool should show " << report.expected
              << std::endl;
    if (line.hung_up()) {
      line.Pause(std::chrono::milliseconds(300));
      line.Plug();
      Announce(line.port_path(), options.link);
      std::cout << "{\"event\":\"plugged\"}" << std::endl;
    }
  }
  std::error_code error;
  std::filesystem::remove(link, error);
  return 0;
}
