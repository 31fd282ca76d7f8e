#include "run/run_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RunRecordTest, StartsIdleWithNoScript) {
  const run::RunRecord record;
  EXPECT_EQ(record.StepIndex, -1);
  EXPECT_EQ(record.StartPending, 0);
  EXPECT_EQ(record.DoneMark, 0);
  EXPECT_EQ(record.PassCount, 0);
  EXPECT_EQ(record.FailCount, 0);
  EXPECT_EQ(record.ElapsedTime, 0.0);
  EXPECT_TRUE(record.RxChunk.empty());
  EXPECT_FALSE(record.PromptList.has_value());
  EXPECT_FALSE(record.CommandList.has_value());
}

TEST(RunRecordTest, ScriptHoldsTheSevenStepsInOrder) {
  run::RunRecord record;
  run::BuildScript(record);
  const std::string autoboot = "Hit any key to stop autoboot";
  EXPECT_EQ(*record.PromptList,
            (std::vector<std::string>{autoboot, "ath>", "ath>", autoboot, "ath>", "ath>", "ath>"}));
  EXPECT_EQ(*record.CommandList,
            (std::vector<std::string>{"\r\r", "run uboot_upg\r", "reset\r", "\r\r", "set mac",
                                      "run firmware_upg\r", "reset\r"}));

  run::ReleaseScript(record);
  EXPECT_FALSE(record.PromptList.has_value());
  EXPECT_FALSE(record.CommandList.has_value());
}

TEST(RunRecordTest, BuildingTwiceDoesNotDuplicateSteps) {
  run::RunRecord record;
  run::BuildScript(record);
  run::BuildScript(record);
  EXPECT_EQ(record.PromptList->size(), 7u);
  EXPECT_EQ(record.CommandList->size(), 7u);
}

run::RunRecord MidUnitRecord() {
  run::RunRecord record;
  record.StepIndex = 6;
  record.StartPending = 0;
  record.DoneMark = 2;
  record.UnitFailed = true;
  record.PassCount = 3;
  record.FailCount = 4;
  record.ElapsedTime = 42 * run::kOneSecond;
  return record;
}

TEST(RunRecordTest, OpeningThePortFollowsAFreshUnitFromStepZero) {
  run::RunRecord record = MidUnitRecord();
  record.StartPending = 1;
  run::FollowFromStepZero(record);
  EXPECT_EQ(record.StepIndex, 0);
  EXPECT_EQ(record.StartPending, 1);  // a pending start stays pending
  EXPECT_EQ(record.ElapsedTime, 0.0);
  EXPECT_EQ(record.DoneMark, 0);
  EXPECT_FALSE(record.UnitFailed);
  EXPECT_EQ(record.PassCount, 3);
  EXPECT_EQ(record.FailCount, 4);
}

TEST(RunRecordTest, ArmingRestartsTheScriptWithTheStartPending) {
  run::RunRecord record = MidUnitRecord();
  run::ArmUnit(record);
  EXPECT_EQ(record.StepIndex, 0);
  EXPECT_EQ(record.StartPending, 1);
  EXPECT_FALSE(record.UnitFailed);
  EXPECT_EQ(record.ElapsedTime, 42 * run::kOneSecond);  // the clock restarts with the first chunk
  EXPECT_EQ(record.PassCount, 3);
  EXPECT_EQ(record.FailCount, 4);
}

TEST(RunRecordTest, ShowingTheWindowLeavesTheEngineIdle) {
  run::RunRecord record = MidUnitRecord();
  run::ResetForShow(record);
  EXPECT_EQ(record.StepIndex, -1);
  EXPECT_EQ(record.ElapsedTime, 0.0);
  EXPECT_EQ(record.FailCount, 4);
}

}  // namespace
