/*
 * Plays the device on one end of a pseudo-terminal and checks what a serial::CommPort on the other
 * end delivers, accepts and refuses. Chunks come as signals queued to the test's thread, so they
 * are collected only while that thread handles events; a plain sleep lets the port read on but
 * gathers nothing. The tests use that difference: they sleep to hold delivery back, and wait
 * through Qt to let it happen. Contents are compared as joined bytes, and the cuts between chunks
 * separately.
 */
#include "serial/comm_port.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTest>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;

// A port on the slave side of a pseudo-terminal, and every chunk it delivers to this (the UI)
// thread, queued as the window takes them.
class CommPortTest : public ::testing::Test {
 protected:
  // The queued connection runs the lambda on the port object's own thread, here the test's, so
  // chunks needs no lock. The conversion goes by length, so NUL bytes survive it.
  CommPortTest() {
    QObject::connect(
        &port, &serial::CommPort::ReceiveData, &port,
        [this](const QByteArray& chunk) { chunks.push_back(chunk.toStdString()); },
        Qt::QueuedConnection);
  }

  // Returns void because ASSERT_TRUE needs it. A failure leaves this helper, not the test that
  // called it.
  void Open() {
    serial::OpenError error{};
    ASSERT_TRUE(port.Open(line.slave_path(), 115200, error)) << serial::OpenErrorMessage(error);
  }

  std::string Received() const {
    std::string all;
    for (const std::string& chunk : chunks) {
      all += chunk;
    }
    return all;
  }

  // Handles events while it waits and returns as soon as enough bytes are in. It does not notice a
  // surplus; the comparisons that follow do.
  bool WaitForBytes(std::size_t count, int milliseconds = 10000) {
    return QTest::qWaitFor([&] { return Received().size() >= count; }, milliseconds);
  }

  std::vector<std::size_t> ChunkSizes() const {
    std::vector<std::size_t> sizes;
    for (const std::string& chunk : chunks) {
      sizes.push_back(chunk.size());
    }
    return sizes;
  }

  // Declared before the port so that it is destroyed after it: the terminal outlives the port that
  // has it open.
  PseudoTerminal line;
  serial::CommPort port;
  std::vector<std::string> chunks;
};

struct Burst {
  std::size_t bytes;
  std::chrono::milliseconds pause_after;
};

// The expected chunk_sizes are in order of arrival and add up to the bytes of the bursts.
struct ChunkCase {
  const char* name;
  std::vector<Burst> bursts;
  std::vector<std::size_t> chunk_sizes;
  friend void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }
};

class ChunkRuleTest : public CommPortTest, public ::testing::WithParamInterface<ChunkCase> {};

// Pauses well clear of the 100 ms rule on either side, so a busy machine cannot flip a case.
TEST_P(ChunkRuleTest, CutsChunksAtQuietLineAndAt2048Bytes) {
  Open();
  std::string sent;
  std::size_t total = 0;
  for (const Burst& burst : GetParam().bursts) {
    const std::string bytes = PatternBytes(burst.bytes, static_cast<unsigned>(total));
    line.Send(bytes);
    sent += bytes;
    total += burst.bytes;
    std::this_thread::sleep_for(burst.pause_after);
  }
  ASSERT_TRUE(WaitForBytes(total));
  QTest::qWait(300);  // nothing more may come
  EXPECT_EQ(Received(), sent);
  EXPECT_EQ(ChunkSizes(), GetParam().chunk_sizes);
}

// The quiet time counts from the last byte, not from the start of a chunk: ten bursts 20 ms apart
// last longer than 100 ms and still join. A full chunk is cut without waiting: 300 bursts of 10
// bytes make 3000, cut into 2048 and 952, and 5000 bytes leave 904 after two full chunks.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkRuleTest,
    ::testing::Values(ChunkCase{"ShortPauseJoins", {{10, 30ms}, {10, 0ms}}, {20}},
                      ChunkCase{"LongPauseSplits", {{10, 300ms}, {10, 0ms}}, {10, 10}},
                      // A trickle of small writes, slower and faster than the reader's own
                      // pace, stays one chunk until the line is quiet or 2048 bytes are in.
                      ChunkCase{"SlowTrickleJoins", std::vector<Burst>(10, {10, 20ms}), {100}},
                      ChunkCase{
                          "FastTrickleJoins", std::vector<Burst>(300, {10, 1ms}), {2048, 952}},
                      ChunkCase{"Bytes2047", {{2047, 0ms}}, {2047}},
                      ChunkCase{"Bytes2048", {{2048, 0ms}}, {2048}},
                      ChunkCase{"Bytes2049", {{2049, 0ms}}, {2048, 1}},
                      ChunkCase{"Bytes5000", {{5000, 0ms}}, {2048, 2048, 904}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST_F(CommPortTest, ReadingGoesOnWhileTheUiThreadIsBlocked) {
  Open();
  const std::string stream = PatternBytes(400 * 1024, 7);
  std::chrono::steady_clock::time_point sent_all;
  // The device sends from its own thread because this one is about to block.
  std::thread device([&] {
    line.Send(stream);
    sent_all = std::chrono::steady_clock::now();
  });
  const auto block_end = std::chrono::steady_clock::now() + 5s;
  std::this_thread::sleep_for(5s);  // the step engine's wait before a reset reply
  // Joining first makes it sound to read sent_all, which the device thread writes without a lock.
  device.join();
  // A pseudo-terminal holds only a few KiB: the device could finish only if the port kept reading.
  EXPECT_LT(sent_all, block_end);
  ASSERT_TRUE(WaitForBytes(stream.size()));
  EXPECT_EQ(Received(), stream);
  // Where the cuts fall depends on timing here, so only the bounds of a chunk are checked.
  for (const std::string& chunk : chunks) {
    ASSERT_GE(chunk.size(), 1u);
    ASSERT_LE(chunk.size(), 2048u);
  }
}

TEST_F(CommPortTest, NulBytesPassThrough) {
  Open();
  // The length is given because a string built from the bare literal would end at its leading NUL
  // and be empty.
  const std::string bytes("\0ath>\0\r\n\0", 9);
  line.Send(bytes);
  ASSERT_TRUE(WaitForBytes(bytes.size()));
  EXPECT_EQ(Received(), bytes);
}

TEST_F(CommPortTest, WritesArriveUnchangedAndInOrder) {
  Open();
  const std::string big = PatternBytes(70000, 3);  // more than a 16-bit length could say
  const std::vector<std::string> blocks = {"\r\r", "run uboot_upg\r", big, std::string("\0\n", 2)};
  std::string expected;
  for (const std::string& block : blocks) {
    EXPECT_TRUE(port.Write(block.data(), block.size()));
    expected += block;
  }
  EXPECT_EQ(line.Receive(expected.size()), expected);
}

TEST_F(CommPortTest, WriteIsRefusedOnAClosedPortOrWithoutBytes) {
  EXPECT_FALSE(port.Write("reset\r", 6));
  Open();
  EXPECT_FALSE(port.Write("", 0));
  port.Close();
  EXPECT_FALSE(port.Write("reset\r", 6));
  // None of the refused writes may have let a byte through to the device.
  EXPECT_EQ(line.Receive(1, 300ms), "");
}

TEST_F(CommPortTest, ChunksPostedBeforeCloseAreStillDelivered) {
  Open();
  line.Send("Hit any key to stop autoboot");
  // A sleep, not a Qt wait: the chunk must still be in the event queue when the port closes.
  std::this_thread::sleep_for(500ms);  // the chunk completes and is posted meanwhile
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  ASSERT_TRUE(WaitForBytes(28));
  EXPECT_EQ(Received(), "Hit any key to stop autoboot");
}

// User and system time of the whole process, its threads included, so a port reading on a thread
// of its own is counted too.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(CommPortTest, LineGoingAwayShowsOnlyAsSilence) {
  Open();
  line.Send("U-Boot");
  ASSERT_TRUE(WaitForBytes(6));
  line.HangUp();
  const double cpu_before = ProcessCpuSeconds();
  // One second of waiting against at most half a second of processor time: a loop that never slept
  // would use about the whole second.
  QTest::qWait(1000);
  EXPECT_LT(ProcessCpuSeconds() - cpu_before, 0.5);  // no reader spinning on a dead line
  EXPECT_EQ(Received(), "U-Boot");
  EXPECT_TRUE(port.IsOpen());
  port.Write("reset\r", 6);  // goes nowhere
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

// The message is compared exactly, down to the trailing space in two of the cases.
struct OpenFailureCase {
  const char* name;
  std::string device;
  const char* message;
  friend void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.name; }
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, ReportsWhyAndStaysClosed) {
  serial::CommPort port;
  serial::OpenError error{};
  EXPECT_FALSE(port.Open(GetParam().device, 115200, error));
  EXPECT_EQ(serial::OpenErrorMessage(error), GetParam().message);
  EXPECT_FALSE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"MissingDevice", "/dev/ttyQRMX_missing", "Error opening serial port"},
        OpenFailureCase{"EmptyName", "", "Error opening serial port"},
        OpenFailureCase{"NotATerminal", "/dev/null", "File handle is not a comm handle "},
        OpenFailureCase{"RegularFile", "/etc/hostname", "File handle is not a comm handle "}),
    [](const ::testing::TestParamInfo<OpenFailureCase>& info) { return info.param.name; });

// A port in use gives the same message as a missing device. The object that was refused can be
// used again once the first port lets go.
TEST_F(CommPortTest, PortHeldByAnotherOpenCannotBeOpenedUntilReleased) {
  Open();
  serial::CommPort second;
  serial::OpenError error{};
  EXPECT_FALSE(second.Open(line.slave_path(), 115200, error));
  EXPECT_EQ(serial::OpenErrorMessage(error), "Error opening serial port");
  port.Close();
  EXPECT_TRUE(second.Open(line.slave_path(), 115200, error));
}

}  // namespace
