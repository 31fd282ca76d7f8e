/*
 * Checks how port names are found and put into a list. The table cases feed ScanComPorts() a
 * made-up source and compare the resulting list; the other tests ask the real system through
 * SystemPortNames(). The last one creates links in the simulated ports folder and removes them
 * again.
 */
#include "serial/port_discovery.h"
#include "serial/simulated_ports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/pseudo_terminal.h"

namespace {

struct ListCase {
  const char* name;
  std::optional<std::vector<std::string>> found;
  QStringList listed;
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

class PortListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortListTest, ListsSortedNamesOrNothingOnFailure) {
  // The old entry tells the two empty-looking outcomes apart: a source that finds no ports clears
  // the list, while one that fails leaves it as it was.
  QStringList items = {"left from before"};
  serial::ScanComPorts(items, [] { return GetParam().found; });
  EXPECT_EQ(items, GetParam().listed);
}

using Names = std::vector<std::string>;

// Order is by text, not by number: COM10 comes before COM2 because 1 sorts before 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortListTest,
    ::testing::Values(
        ListCase{"TextualOrder", Names{"COM2", "COM10", "COM1"}, {"COM1", "COM10", "COM2"}},
        ListCase{"LetterCaseIgnored", Names{"COM4", "com3", "COM2"}, {"COM2", "com3", "COM4"}},
        ListCase{"DuplicatesKept", Names{"COM3", "COM1", "COM3"}, {"COM1", "COM3", "COM3"}},
        ListCase{"NoPorts", Names{}, {}},
        ListCase{"SourceFailed", std::nullopt, {"left from before"}},
        ListCase{"LinuxDevices",
                 Names{"/dev/ttyUSB1", "/dev/ttyS0", "/dev/ttyACM0"},
                 {"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB1"}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

bool Lists(const std::string& wanted) {
  const auto names = serial::SystemPortNames();
  return names && std::find(names->begin(), names->end(), wanted) != names->end();
}

TEST(SystemPortNamesTest, NamesDevicesAndSimulatedPorts) {
  const auto names = serial::SystemPortNames();
  ASSERT_TRUE(names.has_value());
  const std::string simulated = serial::SimulatedPortsDirectory() + "/";
  for (const std::string& name : *names) {
    // rfind() with position 0 matches at the start only, so this is a prefix test.
    EXPECT_TRUE(name.rfind("/dev/", 0) == 0 || name.rfind(simulated, 0) == 0) << name;
  }
}

TEST(SystemPortNamesTest, ListsOnlyLinksToPseudoTerminals) {
  PseudoTerminal line;
  const std::filesystem::path folder = serial::SimulatedPortsDirectory();
  std::filesystem::create_directories(folder);
  // The process id keeps the link names of test runs going on at the same time apart.
  const std::string tag = std::to_string(getpid());
  const std::filesystem::path port = folder / ("test-port-" + tag);
  const std::filesystem::path other = folder / ("test-other-" + tag);
  std::filesystem::create_symlink(line.slave_path(), port);
  std::filesystem::create_symlink("/etc/hostname", other);
  EXPECT_TRUE(Lists(port.string()));
  EXPECT_FALSE(Lists(other.string()));
  std::filesystem::remove(port);
  std::filesystem::remove(other);
  EXPECT_FALSE(Lists(port.string()));
}

}  // namespace
