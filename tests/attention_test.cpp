// The rules that make a station need the engineer, what the owner runs for what only the owner can
// mend, and the order in which names are counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "alerts/alert_book.h"
#include "alerts/attention.h"

namespace {

using alerts::Attention;
using alerts::LineDay;
using alerts::StationFacts;

// One row of the rule table: what a station reports, the day's figures it is judged against, and
// the needs expected back. The fields stand in the order the rows fill them, so moving one breaks
// each RuleCase{...} below.
struct RuleCase {
  // Also becomes the test's name through the generator at the end of the table, so it must be
  // unique and hold only letters, digits and underscores, or GoogleTest rejects it.
  const char* name;
  StationFacts station;
  LineDay day;
  // The whole answer in its order, not a subset; an empty list means that no rule may fire.
  std::vector<Attention> needs;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a
  // dump of the struct's bytes.
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

// The quiet baseline: the "Working" case proves that it needs nothing, so whatever another case
// expects comes from that case's own change. The values here reappear in expected texts: heard_at
// in "last heard 14:01:33", station and role in the add-station command.
StationFacts Waiting() {
  StationFacts facts;
  facts.station = "bench-2";
  facts.role = "bench2";
  facts.state = "waiting";
  facts.heard_at = "14:01:33";
  return facts;
}

// Takes the facts by value, so the change touches a copy, and returns them so that a case can be
// written as one expression inside the table. The parameter type of change fixes what auto& means
// in the lambdas.
StationFacts With(StationFacts facts, const std::function<void(StationFacts&)>& change) {
  change(facts);
  return facts;
}

class RuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTest, SaysWhatTheStationNeedsTheEngineerFor) {
  // Compares whole vectors, so an extra need, a missing one or a different order fails the case.
  // The third argument is empty for every row, so this table pins nothing about it.
  EXPECT_EQ(alerts::NeedsAttention(GetParam().station, GetParam().day, {}), GetParam().needs);
}

// The running cases have two limits. With 20 units and a p90 of 100 s the limit is 200 s: 199 is
// quiet, 201 fires. With 19 units, 1801 s fires just past 30 minutes. Minutes in the text are
// whole ones, rounded down: 201 s reads as 3, 1801 s as 30.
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
                        // Silence, a lost line and a long run would each raise a need of their
                        // own, yet only "gone" is expected: it must suppress the rest.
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
        // A shift's first serial numbers say nothing: two failures among five are no low first
        // pass; the same share over twenty first tries is.
        RuleCase{"FirstPassLowOverEnoughSerials",
                 With(Waiting(),
                      [](auto& s) {
                        // 12 of 20 is 60%, the figure the message quotes.
                        s.hour_serials = 20;
                        s.hour_first_passes = 12;
                      }),
                 {},
                 {{"first pass low", "first pass 60% in the last hour"}}},
        RuleCase{"FirstPassLowOverTooFewSerials",
                 With(Waiting(),
                      [](auto& s) {
                        s.hour_serials = 5;
                        s.hour_first_passes = 3;
                      }),
                 {},
                 {}},
        RuleCase{"FirstPassAtTheThreshold",
                 With(Waiting(),
                      [](auto& s) {
                        // 16 of 20 is 80%. Twenty serials are enough to judge, as the 12 of 20
                        // case shows, so here the share alone keeps the rule quiet.
                        s.hour_serials = 20;
                        s.hour_first_passes = 16;
                      }),
                 {},
                 {}},
        // A serial line lost again and again, each loss too short to be held, flaps.
        RuleCase{"LineLostThreeTimesAndBack",
                 With(Waiting(), [](auto& s) { s.line_losses = 3; }),
                 {},
                 {{"line flapping", "its serial line lost 3 times in the last 10 minutes"}}},
        RuleCase{
            "LineLostTwiceAndBack", With(Waiting(), [](auto& s) { s.line_losses = 2; }), {}, {}},
        RuleCase{"LineLostNowAndFlapping",
                 With(Waiting(),
                      [](auto& s) {
                        // Unlike "gone", a lost line does not hide the other rule: both needs are
                        // listed, the lost line first.
                        s.state = "line lost";
                        s.line_losses = 4;
                      }),
                 {},
                 {{"line lost", "the serial cable or adapter has gone"},
                  {"line flapping", "its serial line lost 4 times in the last 10 minutes"}}},
        RuleCase{"UnitsWaitingLong",
                 With(Waiting(),
                      [](auto& s) {
                        // 2400 s divided by 60 gives the 40 minutes in the text.
                        s.waiting = 12;
                        s.waiting_seconds = 2400;
                      }),
                 {},
                 {{"units waiting", "12 units not sent for 40 minutes"}}},
        RuleCase{"UnitsWaitingAMoment",
                 With(Waiting(),
                      [](auto& s) {
                        // The same 12 units as in the case before, so it is the time waited and
                        // not the number that decides.
                        s.waiting = 12;
                        s.waiting_seconds = 30;
                      }),
                 {},
                 {}},
        RuleCase{"RefusedAndRecordTroubleBesideALineNotice",
                 With(Waiting(),
                      [](auto& s) {
                        // One string carries several notices, parted by "  |  ", and each is
                        // judged alone. The refused units become a need of their own without the
                        // "line: " prefix, "no answer" raises nothing, and the record notice is
                        // passed on whole, prefix included.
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
                        // The text in brackets is the notice without its "line: " prefix; the
                        // command takes its station and role from the facts.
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
                        // With no role known, the command shows the placeholder ROLE. Two
                        // different refusals still make one need, which quotes the first of them.
                        s.role = "";
                        s.trouble =
                            "line: no right to send state  |  line: not this station's role";
                      }),
                 {},
                 {{"rights",
                   "the line refuses it (no right to send state); its owner runs "
                   "qrmx770_record --line CONNINFO add-station bench-2 --role ROLE"}}}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// The documents' list of the rules is the table's own: a rule added, renamed or held off
// otherwise shows here until docs/line.md says it (the message holds the list to paste).
TEST(RuleListTest, TheDocumentsListTheRulesAsTheTableHasThem) {
  std::ifstream file(std::string(QRMX_SOURCE_DIR) + "/docs/line.md");
  // Stops here, since an unreadable file would otherwise give an empty text and be reported as a
  // missing list.
  ASSERT_TRUE(file) << "no docs/line.md";
  // The extra parentheses round the first argument keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The marker takes its line break with it, so the compared text starts at the list's first
  // character. The end marker has none before it, so a line break ahead of that marker counts as
  // part of the list.
  const std::string begin = "<!-- the rules, as alerts::RulesMarkdown writes them -->\n";
  const std::string end = "<!-- end of the rules -->";
  const std::size_t from = text.find(begin);
  // Searching from the opening marker skips an end marker that stands earlier. If the opening one
  // was not found, this search finds nothing either.
  const std::size_t to = text.find(end, from);
  // Both positions must be checked before the substr below: npos plus the marker's length would
  // wrap round to a small offset and compare the wrong text.
  ASSERT_NE(from, std::string::npos) << "docs/line.md has no list of the rules";
  ASSERT_NE(to, std::string::npos);
  const std::string expected = alerts::RulesMarkdown(alerts::AlertBook::kLineHoldOff);
  // The length is what lies between the markers: with from at 100, a marker of 60 characters and
  // to at 400, it takes 240 characters from 160.
  EXPECT_EQ(text.substr(from + begin.size(), to - from - begin.size()), expected)
      << "docs/line.md should list:\n"
      << expected;
}

TEST(NaturalOrderTest, CountsTheDigitsOfANameAsANumber) {
  // The hyphen is no minus sign, so bench-7 comes before bench-10. Capitals sort ahead of small
  // letters, a bare name ahead of the same name with more after it, and station1a ahead of
  // station02 because 1 is less than 2.
  std::vector<std::string> names = {"station10", "station2", "bench-7", "station1", "station02",
                                    "Station3",  "station",  "station1a", "bench-10"};
  // std::sort keeps no order among equals, so NaturalLess itself has to part station02 from
  // station2, whose numbers are the same; the one with the leading zero goes first.
  std::sort(names.begin(), names.end(), alerts::NaturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"Station3", "bench-7", "bench-10", "station",
                                             "station1", "station1a", "station02", "station2",
                                             "station10"}));
}

}  // namespace
