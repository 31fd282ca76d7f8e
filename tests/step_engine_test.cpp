/*
 * Feeds the step engine one chunk at a time against a fake window and compares, in order, the
 * strings logged for what the engine did. The fixture shares one RunRecord, which holds the step,
 * the marks and the tallies, and one FakeWindow, which holds the scanned identity, the replies and
 * the error list. A typical test arms a unit, walks it to the step of interest with clean answers
 * and feeds the unusual chunk there. Steps 0 to 6 each wait for a prompt; step 7 waits for the
 * boot text that brings the verdict.
 */
#include "run/step_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run_record.h"
#include "tests/support/fake_window.h"
#include "tests/support/gbk.h"
#include "tests/support/unit_event_log.h"

namespace {

using Events = std::vector<std::string>;

// The device's texts and the tool's replies, restated here on purpose.
const std::string kAutoboot = "Hit any key to stop autoboot:  1 ";
const std::string kPrompt = "\r\nath> ";
const std::string kBooting = "## Booting image at 9f050000 ...\r\n";
// The length is 57 bytes: 7 for "setmac ", 17 for the MAC, a space, 21 for the 19-byte SN with its
// quotes, a space, 8 digits, a space and the \r.
const std::string kIdentity57 = "setmac 00:1A:2B:3C:4D:5E \"QRMX770261216000001\" 40592613 \r";

const std::string kUbootFailed = Gbk("升级uboot失败");
const std::string kBadSn = Gbk("SN未扫描或格式错误");
const std::string kBadMac = Gbk("WAN MAC地址未扫描或格式错误");
const std::string kFirmwareUnconfirmed = Gbk("run firmware_upd未完成");

class StepEngineTest : public ::testing::Test {
 protected:
  // The script is built but the step is -1, so a test must arm or follow a unit before chunks have
  // any effect.
  StepEngineTest() {
    run::BuildScript(run);
    run::ResetForShow(run);
  }

  // Hands one chunk to the engine as the receive path would, and returns what it did.
  Events Feed(const std::string& chunk) {
    // Only the event log starts afresh with each chunk; host.writes and host.error_list go on
    // growing over the whole test unless the test clears them.
    host.events.clear();
    run.RxChunk = chunk;
    run::AdvanceScript(run, host.whole());
    return host.TakeEvents();
  }

  // Walks an armed unit to the given step with clean answers.
  void WalkTo(int step) {
    // Entry i holds the prompt that step i waits for. Entry 5 also carries "done", so walking
    // through step 5 with it makes a unit that can pass.
    const std::vector<std::string> chunks = {
        "U-Boot 1.1.4\r\n" + kAutoboot,
        kPrompt,
        "TFTP loading u-boot.bin ####\r\n" + kPrompt,
        "U-Boot 1.1.4\r\n" + kAutoboot,
        kPrompt,
        "setmac ok\r\ndone\r\n" + kPrompt,
        "TFTP loading firmware.bin ####\r\n" + kPrompt,
    };
    // Starting from the current step lets a test answer one step by hand and then walk on: from
    // step 3 to 7 it feeds entries 3 to 6. The unit must already be at step 0 or later, since -1
    // is no index into the list.
    for (int i = run.StepIndex; i < step; ++i) {
      Feed(chunks[i]);
    }
    ASSERT_EQ(run.StepIndex, step);
  }

  // The operator scans a good identity and arms the unit, then the unit answers cleanly.
  void ArmAndWalkTo(int step) {
    // The identity is read from the window when step 4 completes, so a test may still replace
    // either field after walking to step 4.
    host.wan = "00:1A:2B:3C:4D:5E";
    host.sn = "QRMX770261216000001";
    run::ArmUnit(run);
    WalkTo(step);
  }

  run::RunRecord run;
  FakeWindow host;
};

// The test sets no identity of its own, so the command expected at step 4 relies on the one
// FakeWindow starts with.
TEST_F(StepEngineTest, WholeUnitAnswersEveryStepAndPasses) {
  run::ArmUnit(run);

  EXPECT_EQ(Feed("U-Boot 1.1.4 (Dec 16 2026)\r\n" + kAutoboot),
            (Events{"log replace", "time 1s", "clock start", "write \r\r"}));
  EXPECT_EQ(host.console_log, "U-Boot 1.1.4 (Dec 16 2026)\r\n" + kAutoboot);
  EXPECT_EQ(Feed("\r\r" + kPrompt), (Events{"write run uboot_upg\r"}));
  // The wait comes before the reset is written, here and at step 6. The "done" in this chunk
  // belongs to step 2 and has no part in the verdict.
  EXPECT_EQ(Feed("Bytes transferred = 262144\r\ndone\r\n" + kPrompt),
            (Events{"block 5000", "write reset\r"}));
  EXPECT_EQ(Feed("U-Boot 1.1.4\r\n" + kAutoboot), (Events{"write \r\r"}));
  EXPECT_EQ(Feed(kPrompt), (Events{"write " + kIdentity57}));
  EXPECT_EQ(Feed("mac written\r\ndone\r\n" + kPrompt), (Events{"write run firmware_upg\r"}));
  EXPECT_EQ(Feed("Erasing flash ...\r\n" + kPrompt), (Events{"block 5000", "write reset\r"}));
  EXPECT_EQ(run.StepIndex, 7);
  // Step 7 lies past the last script entry, so no reply is due; the boot text alone ends the unit.
  EXPECT_EQ(Feed("U-Boot 1.1.4\r\n" + kBooting),
            (Events{"status PASS", "pass 1", "clock stop", "reopen entry", "focus wan"}));

  // Each step wrote exactly one reply, so index 4 is the reply of step 4, the identity command.
  EXPECT_EQ(host.writes[4].size(), 57u);
  EXPECT_EQ(run.StepIndex, -1);
  EXPECT_EQ(run.PassCount, 1);
  EXPECT_EQ(run.FailCount, 0);
  // The mark is still set after the verdict, so it has to be cleared when the next unit starts.
  EXPECT_EQ(run.DoneMark, 2);
  EXPECT_EQ(host.error_list, "");
}

// The identity command is told as "identity" with both fields and the bytes sent, in place of a
// "replied" entry. The time stays at 1s because no timer ticks in this fixture.
TEST_F(StepEngineTest, TellsTheRecordEveryReplyTheIdentityAndTheVerdictOfAPassingUnit) {
  UnitEventLog told;
  run.Events = &told;
  ArmAndWalkTo(7);
  Feed(kBooting);
  EXPECT_EQ(told.Take(), (Events{"replied \r\r", "replied run uboot_upg\r", "replied reset\r",
                                 "replied \r\r",
                                 "identity 00:1A:2B:3C:4D:5E QRMX770261216000001 " + kIdentity57,
                                 "replied run firmware_upg\r", "replied reset\r", "counted PASS",
                                 "ended by verdict after 1s"}));
}

// The count comes before the first message and is not repeated, while each message is told every
// time, including the one for the bad MAC at step 4.
TEST_F(StepEngineTest, TellsTheRecordEachMessageButTheFailOnce) {
  UnitEventLog told;
  run.Events = &told;
  ArmAndWalkTo(3);
  told.Take();
  Feed("ping failed\r\n");
  Feed("ping failed\r\n" + kAutoboot);
  host.wan = "00:1A:2B";
  Feed(kPrompt);
  EXPECT_EQ(told.Take(), (Events{"counted FAIL", "listed " + kUbootFailed, "listed " + kUbootFailed,
                                 "replied \r\r", "listed " + kBadMac}));
  // The rest of the unit answers cleanly, "done" included, so the verdict adds neither a message
  // nor a second count and only the end is told.
  WalkTo(7);
  told.Take();
  Feed(kBooting);
  EXPECT_EQ(told.Take(), (Events{"ended by verdict after 1s"}));
}

TEST_F(StepEngineTest, ChunkWhileIdleChangesNothing) {
  EXPECT_EQ(Feed(kAutoboot + kPrompt + kBooting), Events{});
  EXPECT_EQ(run.StepIndex, -1);
}

// Any first chunk after arming starts the unit, prompt or not. The time begins at one second, not
// zero.
TEST_F(StepEngineTest, FirstChunkWithoutPromptStartsUnitAtStepZero) {
  run::ArmUnit(run);
  EXPECT_EQ(Feed("DRAM: 64 MB\r\n"), (Events{"log replace", "time 1s", "clock start"}));
  EXPECT_EQ(run.StepIndex, 0);
  EXPECT_EQ(run.StartPending, 0);
  EXPECT_EQ(run.ElapsedTime, run::kOneSecond);
}

// Following leaves no start pending, so the first chunk neither replaces the log nor starts the
// clock. The verdict is handled in full all the same.
TEST_F(StepEngineTest, UnitFollowedWithoutArmingHasNoStartButEnds) {
  run::FollowFromStepZero(run);
  EXPECT_EQ(Feed(kAutoboot), (Events{"write \r\r"}));
  WalkTo(7);
  EXPECT_EQ(Feed(kBooting),
            (Events{"status PASS", "pass 1", "clock stop", "reopen entry", "focus wan"}));
}

// Each chunk is searched by itself. The two halves would form the prompt if joined, but nothing is
// kept from one chunk to the next, so the script waits until a whole prompt arrives in one chunk.
TEST_F(StepEngineTest, PromptSplitAcrossChunksIsNotFound) {
  run::FollowFromStepZero(run);
  EXPECT_EQ(Feed("Hit any key to st"), Events{});
  EXPECT_EQ(Feed("op autoboot:  1 "), Events{});
  EXPECT_EQ(run.StepIndex, 0);
  EXPECT_EQ(Feed(kAutoboot), Events{"write \r\r"});
}

// The second prompt would also satisfy step 2, yet no reset is written: the rest of the chunk is
// not kept for the next step.
TEST_F(StepEngineTest, ChunkMovesScriptAtMostOneStep) {
  run::FollowFromStepZero(run);
  Feed(kAutoboot);
  EXPECT_EQ(Feed(kPrompt + kPrompt), Events{"write run uboot_upg\r"});
  EXPECT_EQ(run.StepIndex, 2);
}

// The lengths are passed explicitly because a string built from a plain literal would end at its
// first NUL. A NUL before the prompt must not stop the search, and one inside it, as in "at\0h>",
// must prevent a match.
TEST_F(StepEngineTest, SearchesCoverNulBytes) {
  run::FollowFromStepZero(run);
  EXPECT_EQ(Feed(std::string("\0\0garbage\0", 10) + kAutoboot), Events{"write \r\r"});
  EXPECT_EQ(Feed(std::string("at\0h>", 5)), Events{});
  EXPECT_EQ(Feed(std::string("\0ath>\0", 6)), Events{"write run uboot_upg\r"});
}

// The first chunk holds the boot text as well, but it is spent on completing step 6. At step 7
// other output changes nothing, and the unit waits until the boot text comes again.
TEST_F(StepEngineTest, VerdictIsLookedForOnlyAfterTheChunkThatCompletesStepSix) {
  ArmAndWalkTo(6);
  EXPECT_EQ(Feed(kPrompt + kBooting), (Events{"block 5000", "write reset\r"}));
  EXPECT_EQ(run.StepIndex, 7);
  EXPECT_EQ(Feed("Starting kernel ...\r\n"), Events{});
  EXPECT_EQ(run.StepIndex, 7);
  EXPECT_EQ(Feed(kBooting).front(), "status PASS");
  EXPECT_EQ(run.StepIndex, -1);
}

// Arming at step 7 gives up the verdict still awaited: the boot text then serves as the first
// chunk of the new unit, and nothing is shown or counted for the old one.
TEST_F(StepEngineTest, StartAndVerdictNeverShareAChunk) {
  ArmAndWalkTo(7);
  run::ArmUnit(run);
  EXPECT_EQ(Feed(kBooting), (Events{"log replace", "time 1s", "clock start"}));
  EXPECT_EQ(run.StepIndex, 0);
}

// The first chunk completes step 4, the second lacks the prompt and the third lacks "done", so
// none has both at step 5. The mark stays 0 and the verdict quotes it as "done=0".
TEST_F(StepEngineTest, DoneCountsOnlyInTheChunkThatCompletesStepFive) {
  ArmAndWalkTo(4);
  Feed("done\r\n" + kPrompt);             // "done" at step 4 does not count
  EXPECT_EQ(Feed("done\r\n"), Events{});  // nor at step 5 without the prompt
  Feed(kPrompt);
  EXPECT_EQ(run.DoneMark, 0);
  WalkTo(7);
  Feed(kBooting);
  EXPECT_EQ(host.error_list, kFirmwareUnconfirmed + "\r\ndone=0\r\n");
}

// The step is set directly and the chunk holds no prompt, so any change could come only from the
// failure text. Step 3 is the one left out of the list.
TEST_F(StepEngineTest, PingFailedIsIgnoredAwayFromStepThree) {
  for (int step : {0, 1, 2, 4, 5, 6, 7}) {
    SCOPED_TRACE(step);
    run.StepIndex = step;
    Feed("ping failed\r\n");
    EXPECT_EQ(run.StepIndex, step);
    EXPECT_EQ(run.FailCount, 0);
    EXPECT_EQ(host.error_list, "");
  }
}

// Releasing empties both lists but leaves the step at 3, so the engine has to check that there is
// a script before it uses the step as an index. With the script in place this chunk would fail the
// unit and draw a reply.
TEST_F(StepEngineTest, ReleasedScriptIgnoresLateChunks) {
  ArmAndWalkTo(3);
  run::ReleaseScript(run);
  EXPECT_EQ(Feed("ping failed\r\n" + kAutoboot), Events{});
  EXPECT_EQ(run.StepIndex, 3);
}

// ---- failures during the run and at the verdict ----

TEST_F(StepEngineTest, PingFailedWithoutPromptFailsAndWaits) {
  ArmAndWalkTo(3);
  EXPECT_EQ(Feed("ping failed\r\n"), (Events{"status FAIL", "fail 1", "error " + kUbootFailed}));
  EXPECT_EQ(run.StepIndex, 3);
  EXPECT_EQ(host.error_list, kUbootFailed + "\r\n");
}

// The failure is handled before the prompt in the same chunk, so FAIL is shown and listed before
// the reply goes out. The script carries on, although the unit can no longer pass.
TEST_F(StepEngineTest, PingFailedWithPromptFailsAndGoesOn) {
  ArmAndWalkTo(3);
  EXPECT_EQ(Feed("ping failed\r\n" + kAutoboot),
            (Events{"status FAIL", "fail 1", "error " + kUbootFailed, "write \r\r"}));
  EXPECT_EQ(run.StepIndex, 4);
}

// UnitFailed, set by the first failure, holds back the second count; the status and the message
// are repeated regardless.
TEST_F(StepEngineTest, RepeatedPingFailedListsAgainButCountsTheUnitOnce) {
  ArmAndWalkTo(3);
  Feed("ping failed\r\n");
  EXPECT_EQ(Feed("ping failed\r\n"), (Events{"status FAIL", "error " + kUbootFailed}));
  EXPECT_EQ(run.FailCount, 1);
  EXPECT_EQ(host.error_list, kUbootFailed + "\r\n" + kUbootFailed + "\r\n");
}

// A bad identity writes no command but still completes step 4, so the unit goes on to step 5
// without its MAC being set.
TEST_F(StepEngineTest, BadIdentityAfterPingFailedDoesNotCountAgain) {
  ArmAndWalkTo(3);
  Feed("ping failed\r\n" + kAutoboot);
  host.wan = "00:1A:2B";
  EXPECT_EQ(Feed(kPrompt), (Events{"status FAIL", "error " + kBadMac}));
  EXPECT_EQ(run.FailCount, 1);
  EXPECT_EQ(run.StepIndex, 5);
}

// With the list empty and the mark at 2, only UnitFailed still remembers the failure. Without it
// the verdict would be PASS. The tally already holds this unit, so the verdict shows FAIL without
// counting or listing again.
TEST_F(StepEngineTest, FailedUnitNeverPassesEvenWhenTheListWasCleared) {
  ArmAndWalkTo(3);
  Feed("ping failed\r\n" + kAutoboot);
  host.error_list.clear();  // the operator pressed Reset
  WalkTo(7);
  EXPECT_EQ(run.DoneMark, 2);
  EXPECT_EQ(Feed(kBooting), (Events{"status FAIL", "clock stop", "reopen entry", "focus wan"}));
  EXPECT_EQ(run.PassCount, 0);
  EXPECT_EQ(run.FailCount, 1);
  EXPECT_EQ(host.error_list, "");
}

// The message is put into the list directly, so the unit itself has not failed. A list that is not
// empty holds back both PASS and FAIL, but the unit still ends, the clock stops and the entry
// fields reopen.
TEST_F(StepEngineTest, VerdictWithMessagesListedShowsAndCountsNothing) {
  ArmAndWalkTo(7);
  host.error_list = Gbk("WAN MAC地址未扫描") + "\r\n";
  EXPECT_EQ(Feed(kBooting), (Events{"clock stop", "reopen entry", "focus wan"}));
  EXPECT_EQ(run.PassCount + run.FailCount, 0);
  EXPECT_EQ(run.StepIndex, -1);
}

TEST_F(StepEngineTest, VerdictWithoutDoneFailsWithItsMessages) {
  ArmAndWalkTo(5);
  Feed(kPrompt);
  // The bare prompt has already completed step 5, so this walk starts at step 6 and skips the
  // chunk with "done".
  WalkTo(7);
  EXPECT_EQ(Feed(kBooting), (Events{"status FAIL", "fail 1", "error " + kFirmwareUnconfirmed,
                                    "error done=0", "clock stop", "reopen entry", "focus wan"}));
  EXPECT_EQ(host.error_list, kFirmwareUnconfirmed + "\r\ndone=0\r\n");
}

// The first unit leaves its mark at 2. If that survived the new start, the second unit would pass
// on the strength of the first one's "done".
TEST_F(StepEngineTest, DoneOfOneUnitDoesNotPassTheNext) {
  ArmAndWalkTo(7);
  Feed(kBooting);
  ASSERT_EQ(run.PassCount, 1);

  ArmAndWalkTo(5);
  Feed(kPrompt);  // this unit's step 5 without "done"
  WalkTo(7);
  EXPECT_EQ(Feed(kBooting).front(), "status FAIL");
  EXPECT_EQ(run.PassCount, 1);
  EXPECT_EQ(run.FailCount, 1);
}

// The first unit leaves both its failure and its mark behind, and following must clear both. A
// mark still at 2 would turn the second unit into a PASS; a failure still set would keep the tally
// at 1.
TEST_F(StepEngineTest, OpeningThePortStartsAFreshUnit) {
  ArmAndWalkTo(3);
  Feed("ping failed\r\n");
  WalkTo(7);
  Feed(kBooting);
  // Messages left in the list would keep the next verdict from showing or counting anything.
  host.error_list.clear();
  ASSERT_EQ(run.FailCount, 1);
  ASSERT_EQ(run.DoneMark, 2);

  host.wan = "00:1A:2B:3C:4D:5E";
  host.sn = "QRMX770261216000001";
  run::FollowFromStepZero(run);
  EXPECT_EQ(run.DoneMark, 0);
  WalkTo(5);
  Feed(kPrompt);
  WalkTo(7);
  Feed(kBooting);
  EXPECT_EQ(run.FailCount, 2);  // its own FAIL: no "done" of its own, but counted
  EXPECT_EQ(run.PassCount, 0);
}

// If the failure flag outlived arming, this clean second unit would end in FAIL, as in the test
// with the cleared list.
TEST_F(StepEngineTest, ArmingClearsThePreviousUnitsFailure) {
  ArmAndWalkTo(3);
  Feed("ping failed\r\n");
  WalkTo(7);
  Feed(kBooting);
  host.error_list.clear();  // the next WAN MAC completes and clears the list

  ArmAndWalkTo(7);
  EXPECT_EQ(Feed(kBooting).front(), "status PASS");
  EXPECT_EQ(run.FailCount, 1);
  EXPECT_EQ(run.PassCount, 1);
}

// ---- the identity step ----

struct IdentityCase {
  const char* name;
  std::string wan;
  std::string sn;
  std::string command;      // empty: nothing may be written
  std::string listed_utf8;  // the error list afterwards, messages separated by "|"
  friend void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }
};

// Turns "A|B" into "A\r\nB\r\n", with each part converted to GBK; an empty text gives an empty
// list. The cut is made before the conversion because the second byte of a GBK character can have
// the same value as '|'.
std::string Listed(const std::string& utf8) {
  std::string out;
  std::size_t from = 0;
  while (from < utf8.size()) {
    std::size_t bar = utf8.find('|', from);
    if (bar == std::string::npos) {
      bar = utf8.size();
    }
    out += Gbk(utf8.substr(from, bar - from)) + "\r\n";
    from = bar + 1;
  }
  return out;
}

class IdentityStepTest : public StepEngineTest,
                         public ::testing::WithParamInterface<IdentityCase> {};

// The walk to step 4 uses a good identity, which the case then replaces. Good or bad, the step
// completes, and two messages still count as one failed unit.
TEST_P(IdentityStepTest, WritesTheCommandOrFailsTheUnit) {
  const IdentityCase& c = GetParam();
  ArmAndWalkTo(4);
  host.wan = c.wan;
  host.sn = c.sn;
  // The replies of steps 0 to 3 are already in the list and would hide whether step 4 wrote one.
  host.writes.clear();
  Feed(kPrompt);

  EXPECT_EQ(run.StepIndex, 5);
  EXPECT_EQ(host.error_list, Listed(c.listed_utf8));
  if (c.command.empty()) {
    EXPECT_TRUE(host.writes.empty());
    EXPECT_EQ(run.FailCount, 1);
  } else {
    EXPECT_EQ(host.writes, std::vector<std::string>{c.command});
    EXPECT_EQ(run.FailCount, 0);
  }
}

const std::string kMac = "00:1A:2B:3C:4D:5E";
const std::string kSn = "QRMX770261216000001";

// The SN goes between double quotes in a command line, so quotes, semicolons, backslashes, dollar
// signs, control bytes and bytes above ASCII are refused, while a space is allowed. Those bad SNs
// are 19 bytes long, so length alone would accept them. The MAC needs upper-case hex. The SN's
// result can depend on the MAC's length: 20 bytes are listed as bad beside a 16-byte MAC, but not
// beside a malformed one of 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityStepTest,
    ::testing::Values(
        IdentityCase{"Good", kMac, kSn, kIdentity57, ""},
        IdentityCase{"SnOf21Bytes", kMac, kSn + "AB",
                     "setmac " + kMac + " \"" + kSn + "AB\" 40592613 \r", ""},
        IdentityCase{"SpaceInSn", kMac, "QRMX770 261216000001",
                     "setmac " + kMac + " \"QRMX770 261216000001\" 40592613 \r", ""},
        IdentityCase{"Mac16Sn19", "00:1A:2B:3C:4D:5", kSn, "", "WAN MAC地址未扫描或格式错误"},
        IdentityCase{"Mac16Sn20", "00:1A:2B:3C:4D:5", kSn + "A", "",
                     "SN未扫描或格式错误|WAN MAC地址未扫描或格式错误"},
        IdentityCase{"BothEmpty", "", "", "", "SN未扫描或格式错误|WAN MAC地址未扫描或格式错误"},
        IdentityCase{"SnEmpty", kMac, "", "", "SN未扫描或格式错误"},
        IdentityCase{"Sn18", kMac, kSn.substr(0, 18), "", "SN未扫描或格式错误"},
        IdentityCase{"DoubleQuoteInSn", kMac, "QRMX770\"; reset; \"1", "", "SN未扫描或格式错误"},
        IdentityCase{"SingleQuoteInSn", kMac, "QRMX770'61216000001", "", "SN未扫描或格式错误"},
        IdentityCase{"SemicolonInSn", kMac, "QRMX770;61216000001", "", "SN未扫描或格式错误"},
        IdentityCase{"BackslashInSn", kMac, "QRMX770\\61216000001", "", "SN未扫描或格式错误"},
        IdentityCase{"DollarInSn", kMac, "QRMX770$61216000001", "", "SN未扫描或格式错误"},
        IdentityCase{"ControlByteInSn", kMac, "QRMX770\r61216000001", "", "SN未扫描或格式错误"},
        IdentityCase{"DeleteInSn", kMac,
                     "QRMX770\x7f"
                     "61216000001",
                     "", "SN未扫描或格式错误"},
        IdentityCase{"HighByteInSn", kMac,
                     "QRMX770\xc9\xfd"
                     "1216000001",
                     "", "SN未扫描或格式错误"},
        IdentityCase{"SpaceInMac", "00:1A:2B 3C:4D:5E", kSn, "", "WAN MAC地址未扫描或格式错误"},
        IdentityCase{"DollarInMac", "00:1A:2B:$C:4D:5E", kSn, "", "WAN MAC地址未扫描或格式错误"},
        IdentityCase{"BothUnsafe", "00:1A;2B:3C:4D:5E", "QRMX770\"61216000001", "",
                     "SN未扫描或格式错误|WAN MAC地址未扫描或格式错误"},
        // 17 bytes, but not six pairs of hex digits joined by ':'.
        IdentityCase{"ColonsMisplaced", "AA:BBCCDDEEFF1122", kSn, "",
                     "WAN MAC地址未扫描或格式错误"},
        IdentityCase{"ColonRuleOnAThirdCharacter", "AA:B::CC:DD:EE:FF", kSn, "",
                     "WAN MAC地址未扫描或格式错误"},
        IdentityCase{"PastedWithMinusSigns", "00-1A-2B-3C-4D-5E", kSn, "",
                     "WAN MAC地址未扫描或格式错误"},
        IdentityCase{"NotHex", "00:1A:2B:3C:4D:5G", kSn, "", "WAN MAC地址未扫描或格式错误"},
        IdentityCase{"LowerCaseHex", "00:1a:2b:3c:4d:5e", kSn, "", "WAN MAC地址未扫描或格式错误"},
        IdentityCase{"MalformedMacWithSn20", "AA:BBCCDDEEFF1122", kSn + "A", "",
                     "WAN MAC地址未扫描或格式错误"},
        IdentityCase{"AllDigitsAndLetters", "09:AF:FA:90:00:FF", kSn,
                     "setmac 09:AF:FA:90:00:FF \"" + kSn + "\" 40592613 \r", ""}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

// The status and the count come first, then the SN's message before the MAC's, whichever field was
// scanned first.
TEST_F(StepEngineTest, BadIdentityShowsFailBeforeItsMessages) {
  ArmAndWalkTo(4);
  host.wan = "";
  host.sn = "";
  EXPECT_EQ(Feed(kPrompt),
            (Events{"status FAIL", "fail 1", "error " + kBadSn, "error " + kBadMac}));
  // The last reply before step 4 is the \r\r of step 3, so finding it at the end shows that the
  // identity step wrote nothing.
  EXPECT_TRUE(host.writes.empty() || host.writes.back() == "\r\r");
}

}  // namespace
