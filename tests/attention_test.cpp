// The rules that make a station need the engineer, what the owner runs for what only the owner can
// mend, and the order in which names are counted.
#include <gtest/gtest.h>

#include <algorithm>

#include "alerts/attention.h"

namespace {

using alerts::Attention;
using alerts::LineDay;
using alerts::StationFacts;

struct RuleCase {
  const char* name;
  StationFacts station;
  LineDay day;
  std::vector<Attention> needs;
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

StationFacts Waiting() {
  StationFacts facts;
  facts.station = "bench-2";
  facts.role = "bench2";
  facts.state = "waiting";
  facts.heard_at = "14:01:33";
  return facts;
}

StationFacts With(StationFacts facts, const std::function<void(StationFacts&)>& change) {
  change(facts);
  return facts;
}

class RuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTest, SaysWhatTheStationNeedsTheEngineerFor) {
  EXPECT_EQ(alerts::NeedsAttention(GetParam().station, GetParam().day, {}), GetParam().needs);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTest,
    ::testing::Values(
        RuleCase{"Working", Waiting(), {}, {}},
        RuleCase{"Silent",
                 With(Waiting(), [](auto& s) { s.silent = true; }),
                 {},
                 {{"silent", "silent, last heard 14:01:33"}}},
        RuleCase{"GoneWhateverItLastSaid",
                 With(Waiting(),
                      [](auto& s) {
                        s.gone = s.silent = true;
                        s.state = "line lost";
                        s.running_seconds = 9999;
                      }),
                 {},
                 {{"gone", "its tool has gone, last heard 14:01:33"}}},
        RuleCase{"LineLost",
                 With(Waiting(), [](auto& s) { s.state = "line lost"; }),
                 {},
                 {{"line lost", "the serial cable or adapter has gone"}}},
        RuleCase{"RunningPastTheFixedLimitEarlyInTheDay",
                 With(Waiting(), [](auto& s) { s.running_seconds = 1801; }),
                 {.units = 19, .p90_seconds = 60},
                 {{"unit running long", "a unit running for 30 minutes"}}},
        RuleCase{"RunningWithinTwiceTheP90",
                 With(Waiting(), [](auto& s) { s.running_seconds = 199; }),
                 {.units = 20, .p90_seconds = 100},
                 {}},
        RuleCase{"RunningPastTwiceTheP90",
                 With(Waiting(), [](auto& s) { s.running_seconds = 201; }),
                 {.units = 20, .p90_seconds = 100},
                 {{"unit running long", "a unit running for 3 minutes"}}},
        RuleCase{
            "TwoFailuresInARow", With(Waiting(), [](auto& s) { s.failures_in_a_row = 2; }), {}, {}},
        RuleCase{"ThreeFailuresInARow",
                 With(Waiting(), [](auto& s) { s.failures_in_a_row = 3; }),
                 {},
                 {{"failures in a row", "3 failures in a row"}}},
        RuleCase{"FirstPassLowOverEnoughSerials",
                 With(Waiting(),
                      [](auto& s) {
                        s.hour_serials = 5;
                        s.hour_first_passes = 3;
                      }),
                 {},
                 {{"first pass low", "first pass 60% in the last hour"}}},
        RuleCase{"FirstPassLowOverTooFewSerials",
                 With(Waiting(),
                      [](auto& s) {
                        s.hour_serials = 4;
                        s.hour_first_passes = 0;
                      }),
                 {},
                 {}},
        RuleCase{"FirstPassAtTheThreshold",
                 With(Waiting(),
                      [](auto& s) {
                        s.hour_serials = 5;
                        s.hour_first_passes = 4;
                      }),
                 {},
                 {}},
        RuleCase{"UnitsWaitingLong",
                 With(Waiting(),
                      [](auto& s) {
                        s.waiting = 12;
                        s.waiting_seconds = 2400;
                      }),
                 {},
                 {{"units waiting", "12 units not sent for 40 minutes"}}},
        RuleCase{"UnitsWaitingAMoment",
                 With(Waiting(),
                      [](auto& s) {
                        s.waiting = 12;
                        s.waiting_seconds = 30;
                      }),
                 {},
                 {}},
        RuleCase{"RefusedAndRecordTroubleBesideALineNotice",
                 With(Waiting(),
                      [](auto& s) {
                        s.trouble =
                            "line: 2 units refused  |  line: no answer  |  record: database away";
                      }),
                 {},
                 {{"units refused", "2 units refused"}, {"trouble", "record: database away"}}},
        RuleCase{"SettingsTrouble",
                 With(Waiting(), [](auto& s) { s.trouble = "settings: line= refused"; }),
                 {},
                 {{"trouble", "settings: line= refused"}}},
        // What only the line's owner can mend, with what the owner runs, once however often the
        // notice names it.
        RuleCase{"NoRightToAddUnits",
                 With(Waiting(),
                      [](auto& s) {
                        s.trouble = "line: no right to add units  |  line: no right to add units";
                      }),
                 {},
                 {{"rights",
                   "the line refuses it (no right to add units); its owner runs "
                   "qrmx770_record --line CONNINFO add-station bench-2 --role bench2"}}},
        RuleCase{"RoleStandsForNoStation",
                 With(Waiting(), [](auto& s) { s.trouble = "line: role stands for no station"; }),
                 {},
                 {{"rights",
                   "the line refuses it (role stands for no station); its owner runs "
                   "qrmx770_record --line CONNINFO add-station bench-2 --role bench2"}}},
        RuleCase{"NotThisStationsRoleAndNoRightToSendState",
                 With(Waiting(),
                      [](auto& s) {
                        s.role = "";
                        s.trouble =
                            "line: no right to send state  |  line: not this station's role";
                      }),
                 {},
                 {{"rights",
                   "the line refuses it (no right to send state); its owner runs "
                   "qrmx770_record --line CONNINFO add-station bench-2 --role ROLE"}}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

TEST(NaturalOrderTest, CountsTheDigitsOfANameAsANumber) {
  std::vector<std::string> names = {"station10", "station2", "bench-7", "station1", "station02",
                                    "Station3",  "station",  "station1a", "bench-10"};
  std::sort(names.begin(), names.end(), alerts::NaturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"Station3", "bench-7", "bench-10", "station",
                                             "station1", "station1a", "station02", "station2",
                                             "station10"}));
}

}  // namespace
