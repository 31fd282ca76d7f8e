/*
 * Checks the way of a received chunk: line ends are normalised, the text goes to the console log,
 * and then the engine may answer. The fixture passes chunks to ReceiveChunk() with a fake window
 * that notes log changes and writes in one sequence, so the tests can compare their order as well
 * as their content.
 */
#include "run/receive_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_record.h"
#include "tests/support/fake_window.h"
#include "tests/support/unit_event_log.h"

namespace {

struct LineEndCase {
  const char* name;
  std::string received;
  std::string normalised;
  friend void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }
};

class LineEndTest : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEndTest, EveryCrBecomesCrLf) {
  EXPECT_EQ(run::NormaliseLineEnds(GetParam().received), GetParam().normalised);
}

// A CR gains an LF whatever follows it, so CR LF becomes CR LF LF. The NUL case gives its lengths,
// 5 bytes in and 6 out, because a plain literal would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(Cases, LineEndTest,
                         ::testing::Values(LineEndCase{"CrLf", "a\r\nb", "a\r\n\nb"},
                                           LineEndCase{"LoneLf", "a\nb", "a\nb"},
                                           LineEndCase{"TwoCrs", "\r\r", "\r\n\r\n"},
                                           LineEndCase{"EndsInCr", "ath> \r", "ath> \r\n"},
                                           LineEndCase{"LfCr", "\n\r", "\n\r\n"},
                                           LineEndCase{"NulKept", std::string("a\0\rb\0", 5),
                                                       std::string("a\0\r\nb\0", 6)},
                                           LineEndCase{"NoLineEnds", "Hit any key", "Hit any key"}),
                         [](const ::testing::TestParamInfo<LineEndCase>& info) {
                           return info.param.name;
                         });

class ReceivePathTest : public ::testing::Test {
 protected:
  // Builds the script but starts no unit, so StepIndex stays at -1 until a test follows or arms
  // one.
  ReceivePathTest() { run::BuildScript(run); }

  void Receive(const std::string& chunk) {
    run::ReceiveChunk(run, host.whole(), chunk.data(), chunk.size());
  }

  run::RunRecord run;
  FakeWindow host;
};

TEST_F(ReceivePathTest, ChunkIsLoggedBeforeTheEngineAnswers) {
  run::FollowFromStepZero(run);
  Receive("Hit any key to stop autoboot\r");
  EXPECT_EQ(run.RxChunk, "Hit any key to stop autoboot\r\n");
  EXPECT_EQ(host.events, (std::vector<std::string>{"log append", "write \r\r"}));
}

TEST_F(ReceivePathTest, IdleChunksGrowTheLog) {
  Receive("line one\r\n");
  Receive("line two\r\n");
  EXPECT_EQ(host.console_log, "line one\r\n\nline two\r\n\n");
  EXPECT_EQ(run.StepIndex, -1);
}

TEST_F(ReceivePathTest, FirstChunkOfAUnitStandsAloneInTheLog) {
  Receive("previous unit\r\n");
  // Arming makes the next chunk replace the log; the chunk after it is appended again.
  run::ArmUnit(run);
  Receive("U-Boot\r\n");
  EXPECT_EQ(host.console_log, "U-Boot\r\n\n");
  Receive("DRAM\r\n");
  EXPECT_EQ(host.console_log, "U-Boot\r\n\nDRAM\r\n\n");
}

TEST_F(ReceivePathTest, NulBytesReachTheLogAndTheEngine) {
  run::FollowFromStepZero(run);
  // The length is 2 + 9 + 1 + 28 = 40 bytes; without it the text would end at its leading NUL and
  // be empty.
  const std::string chunk("\0\xff garbage \0Hit any key to stop autoboot", 40);
  Receive(chunk);
  EXPECT_EQ(run.RxChunk, chunk);
  EXPECT_EQ(host.console_log, chunk);
  EXPECT_EQ(host.writes, std::vector<std::string>{"\r\r"});
}

TEST_F(ReceivePathTest, TellsTheRecordTheBytesAsReceivedBeforeTheEngineAnswers) {
  UnitEventLog told;
  run.Events = &told;
  run::FollowFromStepZero(run);
  Receive(std::string("\0Hit any key to stop autoboot\r", 30));
  // The record gets the bare CR, without the LF added for the log. The 39 bytes are the 9 of the
  // word and its space plus the 30 received.
  EXPECT_EQ(told.lines, (std::vector<std::string>{
                            std::string("received \0Hit any key to stop autoboot\r", 39),
                            "replied \r\r"}));
}

TEST_F(ReceivePathTest, CopiesTheBufferBeforeItIsReused) {
  std::string buffer = "ath> ";
  run::ReceiveChunk(run, host.whole(), buffer.data(), 5);
  // The new text has the same length and overwrites the buffer in place, so a chunk that merely
  // pointed to it would now read xxxxx.
  buffer.assign("xxxxx");
  EXPECT_EQ(run.RxChunk, "ath> ");
}

}  // namespace
