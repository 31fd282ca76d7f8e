/*
 * Checks the functions that move a RunRecord between idle, armed and following. Each test starts
 * from a fresh record or from the half-finished, failed unit of MidUnitRecord, makes its calls and
 * reads the fields back, with no window or port involved. The point is to tell what a transition
 * clears from what it must carry over, above all the tallies, which outlive a unit.
 */
#include "run/run_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RunRecordTest, StartsIdleWithNoScript) {
  const run::RunRecord run;
  EXPECT_EQ(run.StepIndex, -1);
  EXPECT_EQ(run.StartPending, 0);
  EXPECT_EQ(run.DoneMark, 0);
  EXPECT_EQ(run.PassCount, 0);
  EXPECT_EQ(run.FailCount, 0);
  EXPECT_EQ(run.ElapsedTime, 0.0);
  EXPECT_TRUE(run.RxChunk.empty());
  EXPECT_FALSE(run.PromptList.has_value());
  EXPECT_FALSE(run.CommandList.has_value());
}

// The lists run in parallel: command i answers prompt i. "set mac" has no closing \r because it is
// not sent as it stands; at that step the engine writes the command built from the scanned
// identity.
TEST(RunRecordTest, ScriptHoldsTheSevenStepsInOrder) {
  run::RunRecord run;
  run::BuildScript(run);
  const std::string autoboot = "Hit any key to stop autoboot";
  EXPECT_EQ(*run.PromptList,
            (std::vector<std::string>{autoboot, "ath>", "ath>", autoboot, "ath>", "ath>", "ath>"}));
  EXPECT_EQ(*run.CommandList,
            (std::vector<std::string>{"\r\r", "run uboot_upg\r", "reset\r", "\r\r", "set mac",
                                      "run firmware_upg\r", "reset\r"}));

  run::ReleaseScript(run);
  EXPECT_FALSE(run.PromptList.has_value());
  EXPECT_FALSE(run.CommandList.has_value());
}

// A build that appended to the lists would leave 14 entries here.
TEST(RunRecordTest, BuildingTwiceDoesNotDuplicateSteps) {
  run::RunRecord run;
  run::BuildScript(run);
  run::BuildScript(run);
  EXPECT_EQ(run.PromptList->size(), 7u);
  EXPECT_EQ(run.CommandList->size(), 7u);
}

// The two tallies differ, 3 and 4, so that a mix-up between them would show.
run::RunRecord MidUnitRecord() {
  run::RunRecord run;
  run.StepIndex = 6;
  run.StartPending = 0;
  run.DoneMark = 2;
  run.UnitFailed = true;
  run.PassCount = 3;
  run.FailCount = 4;
  run.ElapsedTime = 42 * run::kOneSecond;
  return run;
}

// MidUnitRecord leaves StartPending at 0, so it is set to 1 first; otherwise a call that cleared
// it would go unnoticed.
TEST(RunRecordTest, OpeningThePortFollowsAFreshUnitFromStepZero) {
  run::RunRecord run = MidUnitRecord();
  run.StartPending = 1;
  run::FollowFromStepZero(run);
  EXPECT_EQ(run.StepIndex, 0);
  EXPECT_EQ(run.StartPending, 1);  // a pending start stays pending
  EXPECT_EQ(run.ElapsedTime, 0.0);
  EXPECT_EQ(run.DoneMark, 0);
  EXPECT_FALSE(run.UnitFailed);
  EXPECT_EQ(run.PassCount, 3);
  EXPECT_EQ(run.FailCount, 4);
}

TEST(RunRecordTest, ArmingRestartsTheScriptWithTheStartPending) {
  run::RunRecord run = MidUnitRecord();
  run::ArmUnit(run);
  EXPECT_EQ(run.StepIndex, 0);
  EXPECT_EQ(run.StartPending, 1);
  EXPECT_FALSE(run.UnitFailed);
  EXPECT_EQ(run.ElapsedTime, 42 * run::kOneSecond);  // the clock restarts with the first chunk
  EXPECT_EQ(run.PassCount, 3);
  EXPECT_EQ(run.FailCount, 4);
}

// Idle is -1, not 0: at step 0 the next autoboot prompt would already be answered.
TEST(RunRecordTest, ShowingTheWindowLeavesTheEngineIdle) {
  run::RunRecord run = MidUnitRecord();
  run::ResetForShow(run);
  EXPECT_EQ(run.StepIndex, -1);
  EXPECT_EQ(run.ElapsedTime, 0.0);
  EXPECT_EQ(run.FailCount, 4);
}

}  // namespace
