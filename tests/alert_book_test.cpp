// The alerts as the line's reads raise them, by the clock of the reads: hold-offs, one alert per
// station, a station out of touch, the line that cannot be read and the grace after it, and
// alerts taken on after a restart; the news that waits for the webhook, the latest word on each
// alert; what a chat is given of a station's words; the zone their times are in; and the file
// serve keeps them in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "alerts/alert_book.h"
#include "alerts/alert_dispatcher.h"
#include "alerts/alert_outbox.h"
#include "alerts/alert_posts.h"

namespace {

using alerts::AlertBook;
using alerts::AlertNews;
using alerts::Attention;
using alerts::NewsKind;
using alerts::StationNeeds;

const Attention kLineLost{"line lost", "the serial cable or adapter has gone"};
const Attention kGone{"gone", "its tool has gone, last heard 06:00:00"};
const Attention kFailures{"failures in a row", "3 failures in a row"};
const Attention kWaiting{"units waiting", "4 units not sent for 12 minutes"};

// What the line says at a second of the clock: each station's needs, or that it cannot be read.
struct Read {
  int at;
  StationNeeds needs;
  bool unreadable = false;
};

// Reads every second from `from` to `to` (inclusive), each with the needs `needs_at` gives.
std::vector<Read> Every(int from, int to, const std::function<StationNeeds(int)>& needs_at) {
  std::vector<Read> reads;
  for (int at = from; at <= to; ++at) {
    reads.push_back({at, needs_at(at)});
  }
  return reads;
}

std::vector<Read> Unreadable(int from, int to, int every) {
  std::vector<Read> reads;
  for (int at = from; at <= to; at += every) {
    reads.push_back({at, {}, true});
  }
  return reads;
}

std::vector<Read> Then(std::vector<Read> first, const std::vector<Read>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// The news as "at kind station: reason; reason" (the line itself as "the line").
std::string Told(int at, const AlertNews& news) {
  static const char* kinds[] = {"start", "update", "end"};
  std::string told = std::to_string(at) + " " + kinds[static_cast<int>(news.kind)] + " " +
                     (news.alert.station.empty() ? "the line" : news.alert.station) + ":";
  for (const Attention& reason : news.alert.reasons) {
    told += " " + reason.rule + ";";
  }
  return told;
}

alerts::Moment At(int second) {
  return {second * 1000LL, "2026-12-18 06:" + std::to_string(second)};
}

// The book follows the reads from a quiet line read long before (its first read's grace over).
std::vector<std::string> Follow(AlertBook& book, const std::vector<Read>& reads) {
  std::vector<std::string> told;
  book.Read({}, At(-100));
  for (const Read& read : reads) {
    for (const AlertNews& news : read.unreadable
                                     ? book.Unreadable("connection refused", At(read.at))
                                     : book.Read(read.needs, At(read.at))) {
      told.push_back(Told(read.at, news));
    }
  }
  return told;
}

struct BookCase {
  const char* name;
  std::vector<Read> reads;
  std::vector<std::string> told;
  friend void PrintTo(const BookCase& c, std::ostream* os) { *os << c.name; }
};

class AlertBookTest : public ::testing::TestWithParam<BookCase> {};

TEST_P(AlertBookTest, RaisesWhatHeldAndEndsWhatWent) {
  AlertBook book;
  EXPECT_EQ(Follow(book, GetParam().reads), GetParam().told);
}

StationNeeds Bench2(std::vector<Attention> needs) {
  return {{"bench-2", std::move(needs)}};
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, AlertBookTest,
    ::testing::Values(
        BookCase{"ABlinkRaisesNothing",
                 Every(0, 120,
                       [](int at) {
                         return Bench2(at < 8 ? std::vector{kLineLost} : std::vector<Attention>{});
                       }),
                 {}},
        BookCase{"AReasonThatHeldStartsAndEndsKeptOpenAfterIt",
                 Every(0, 120,
                       [](int at) {
                         return Bench2(at < 40 ? std::vector{kLineLost} : std::vector<Attention>{});
                       }),
                 {"10 start bench-2: line lost;", "69 end bench-2: line lost;"}},
        BookCase{"ASettledFactStartsAtOnce",
                 Every(0, 5, [](int) { return Bench2({kFailures}); }),
                 {"0 start bench-2: failures in a row;"}},
        BookCase{"AStationsReasonsMakeOneAlert",
                 Every(0, 100,
                       [](int at) {
                         return Bench2(at < 20   ? std::vector{kFailures}
                                       : at < 40 ? std::vector{kFailures, kWaiting}
                                                 : std::vector<Attention>{});
                       }),
                 {"0 start bench-2: failures in a row;",
                  "20 update bench-2: failures in a row; units waiting;",
                  "69 end bench-2: failures in a row; units waiting;"}},
        BookCase{"AReasonThatComesAndGoesKeepsItsAlertOpen",
                 Every(0, 150,
                       [](int at) {
                         return Bench2(at < 100 && at % 20 < 3 ? std::vector{kWaiting}
                                                               : std::vector<Attention>{});
                       }),
                 {"0 start bench-2: units waiting;", "112 end bench-2: units waiting;"}},
        BookCase{"AFlappingSerialLineRaisesNothing",
                 Every(0, 150,
                       [](int at) {
                         return Bench2(at % 8 < 4 ? std::vector{kLineLost}
                                                  : std::vector<Attention>{});
                       }),
                 {}},
        // The line's database restarts: every station reads as gone for a few seconds, which
        // neither ends the serial line's alert nor raises one of its own.
        BookCase{
            "ADatabaseRestartPostsNothing",
            Then(Then(Every(0, 20, [](int) { return Bench2({kLineLost}); }), Unreadable(21, 22, 1)),
                 Every(23, 150,
                       [](int at) {
                         return Bench2(at < 30 ? std::vector{kGone} : std::vector{kLineLost});
                       })),
            {"10 start bench-2: line lost;"}},
        BookCase{"AStationOutOfTouchIsAsItLastSaid",
                 Then(Every(0, 20, [](int) { return Bench2({kLineLost}); }),
                      Every(21, 200,
                            [](int at) {
                              return Bench2(at < 150 ? std::vector{kGone}
                                                     : std::vector<Attention>{});
                            })),
                 {"10 start bench-2: line lost;", "81 update bench-2: line lost; gone;",
                  "179 end bench-2: line lost; gone;"}},
        // The line away for longer than its hold-off: one alert, and the stations' alerts wait
        // for the grace after it is read again.
        BookCase{"TheLineUnreadableIsAnAlertOfItsOwn",
                 Then(Unreadable(0, 60, 5), Every(61, 150,
                                                  [](int at) {
                                                    return Bench2(at < 110
                                                                      ? std::vector{kFailures}
                                                                      : std::vector<Attention>{});
                                                  })),
                 {"30 start the line: line unreadable;", "61 end the line: line unreadable;",
                  "91 start bench-2: failures in a row;", "139 end bench-2: failures in a row;"}}),
    [](const ::testing::TestParamInfo<BookCase>& info) { return info.param.name; });

// Each alert's news carries its id and its number; a later alert of the same station is another.
TEST(AlertBookIdTest, EachAlertHasAnIdAndNumbersItsNews) {
  int made = 0;
  AlertBook book([&] { return "alert" + std::to_string(++made); });
  book.Read({}, At(-100));
  std::vector<AlertNews> news;
  for (const Read& read : Every(0, 200, [](int at) {
         return Bench2(at < 10 || (at >= 100 && at < 110) ? std::vector{kFailures}
                       : at < 20                          ? std::vector{kFailures, kWaiting}
                                                          : std::vector<Attention>{});
       })) {
    for (const AlertNews& each : book.Read(read.needs, At(read.at))) {
      news.push_back(each);
    }
  }
  ASSERT_EQ(news.size(), 5u);
  for (int n : {0, 1, 2}) {
    EXPECT_EQ(news[n].alert.id, "alert1");
    EXPECT_EQ(news[n].alert.seq, n + 1);
    EXPECT_EQ(news[n].alert.since, At(0).text);
  }
  EXPECT_EQ(news[2].ended, At(49).text);
  EXPECT_EQ(news[3].alert.id, "alert2");
  EXPECT_EQ(news[3].alert.seq, 1);
}

// A restarted serve takes on the alerts it kept: one whose reason still holds goes on without a
// second start, one whose reason went while serve was down ends once the grace is over.
TEST(AlertBookIdTest, AlertsTakenOnGoOnOrEnd) {
  AlertBook before;
  before.Read({}, At(-100));
  before.Read({{"bench-2", {kFailures}}, {"bench-3", {kWaiting}}}, At(0));
  const std::vector<alerts::Alert> kept = before.Open();
  ASSERT_EQ(kept.size(), 2u);

  AlertBook after;
  after.Continue(kept, At(500));
  std::vector<std::string> told;
  for (const Read& read : Every(500, 600, [](int) { return Bench2({kFailures}); })) {
    for (const AlertNews& news : after.Read(read.needs, At(read.at))) {
      told.push_back(Told(read.at, news));
      EXPECT_EQ(news.alert.id, kept[1].id);
      EXPECT_EQ(news.alert.seq, 2);
    }
  }
  EXPECT_EQ(told, std::vector<std::string>{"530 end bench-3: units waiting;"});
  ASSERT_EQ(after.Open().size(), 1u);
  EXPECT_EQ(after.Open().front(), kept.front());
}

AlertNews News(const std::string& id, int seq, NewsKind kind) {
  return {{id, "bench-" + id, {kFailures}, "06:00:00", 0, seq}, kind, ""};
}

// While the webhook takes nothing, each alert's latest word waits, a start stays a start (before
// its end, when it ended), and only the news of alerts that ended gives way to the bound.
TEST(AlertOutboxTest, KeepsTheLatestWordOnEachAlert) {
  alerts::AlertOutbox outbox;
  outbox.Add(News("a", 1, NewsKind::kStart));
  outbox.Add(News("b", 1, NewsKind::kStart));
  outbox.Add(News("a", 2, NewsKind::kUpdate));
  outbox.Add(News("b", 2, NewsKind::kEnd));
  EXPECT_EQ(outbox.Waiting(),
            (std::vector<AlertNews>{News("a", 2, NewsKind::kStart), News("b", 1, NewsKind::kStart),
                                    News("b", 2, NewsKind::kEnd)}));

  // A post that named a's start (and b's start and end) was taken while a's update came: the
  // update is told on.
  const std::vector<AlertNews> posted = outbox.Next(10);
  outbox.Add(News("a", 3, NewsKind::kUpdate));
  outbox.Taken(posted);
  EXPECT_EQ(outbox.Waiting(), std::vector<AlertNews>{News("a", 3, NewsKind::kUpdate)});

  std::size_t given_way = 0;
  for (std::size_t n = 0; n < alerts::AlertOutbox::kKept + 50; ++n) {
    given_way += outbox.Add(News("ended" + std::to_string(n), 2, NewsKind::kEnd));
    given_way += outbox.Add(News("open" + std::to_string(n % 20), 1, NewsKind::kStart));
  }
  EXPECT_EQ(outbox.Waiting().size(), alerts::AlertOutbox::kKept);
  EXPECT_EQ(given_way, 71u);
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(std::count(outbox.Waiting().begin(), outbox.Waiting().end(),
                         News("open" + std::to_string(n), 1, NewsKind::kStart)),
              1);
  }
  EXPECT_EQ(outbox.Waiting().front(), News("a", 3, NewsKind::kUpdate));
}

// What waits of one alert as its news comes and posts of it are taken: a start that waits stays a
// start, a reason that joins it folds into it, and its end follows it; once a post that named the
// start was taken, what came after it is told as it is.
struct OutboxCase {
  const char* name;
  // Each step: news added, "post" (the next post names the oldest `most`, which goes in flight)
  // or "taken" (the post in flight was taken).
  struct Step {
    std::optional<AlertNews> news;
    std::size_t most = 0;
    bool taken = false;
  };
  std::vector<Step> steps;
  std::vector<AlertNews> waiting;
  friend void PrintTo(const OutboxCase& c, std::ostream* os) { *os << c.name; }
};

OutboxCase::Step Added(const std::string& id, int seq, NewsKind kind) {
  return {News(id, seq, kind)};
}
OutboxCase::Step Posted(std::size_t most = alerts::AlertOutbox::kKept) {
  return {std::nullopt, most};
}
const OutboxCase::Step kTaken{std::nullopt, 0, true};

class AlertOutboxStartTest : public ::testing::TestWithParam<OutboxCase> {};

TEST_P(AlertOutboxStartTest, AStartThatWaitsStaysAStart) {
  alerts::AlertOutbox outbox;
  std::vector<AlertNews> in_flight;
  for (const OutboxCase::Step& step : GetParam().steps) {
    if (step.news) {
      EXPECT_EQ(outbox.Add(*step.news), 0u);
    } else if (step.taken) {
      outbox.Taken(in_flight);
    } else {
      in_flight = outbox.Next(step.most);
    }
  }
  EXPECT_EQ(outbox.Waiting(), GetParam().waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Waiting, AlertOutboxStartTest,
    ::testing::Values(
        OutboxCase{"AStartAndItsEnd",
                   {Added("a", 1, NewsKind::kStart), Added("a", 2, NewsKind::kEnd)},
                   {News("a", 1, NewsKind::kStart), News("a", 2, NewsKind::kEnd)}},
        OutboxCase{"AJoinedReasonFoldsIntoTheStartBeforeItsEnd",
                   {Added("a", 1, NewsKind::kStart), Added("a", 2, NewsKind::kUpdate),
                    Added("a", 3, NewsKind::kEnd)},
                   {News("a", 2, NewsKind::kStart), News("a", 3, NewsKind::kEnd)}},
        OutboxCase{"TheEndKeepsItsAlertsPlace",
                   {Added("a", 1, NewsKind::kStart), Added("b", 1, NewsKind::kStart),
                    Added("a", 2, NewsKind::kEnd)},
                   {News("a", 1, NewsKind::kStart), News("a", 2, NewsKind::kEnd),
                    News("b", 1, NewsKind::kStart)}},
        OutboxCase{
            "AStartAndItsEndTakenInOnePost",
            {Added("a", 1, NewsKind::kStart), Added("a", 2, NewsKind::kEnd), Posted(), kTaken},
            {}},
        OutboxCase{
            "APostThatNamedTheStartAlone",
            {Added("a", 1, NewsKind::kStart), Added("a", 2, NewsKind::kEnd), Posted(1), kTaken},
            {News("a", 2, NewsKind::kEnd)}},
        OutboxCase{
            "AnEndThatCameWhileItsStartWasPosted",
            {Added("a", 1, NewsKind::kStart), Posted(), Added("a", 2, NewsKind::kEnd), kTaken},
            {News("a", 2, NewsKind::kEnd)}},
        OutboxCase{"AReasonAndTheEndThatCameWhileItsStartWasPosted",
                   {Added("a", 1, NewsKind::kStart), Posted(), Added("a", 2, NewsKind::kUpdate),
                    Added("a", 3, NewsKind::kEnd), kTaken},
                   {News("a", 3, NewsKind::kEnd)}},
        OutboxCase{"AStartPostedButNotTakenIsStillAStart",
                   {Added("a", 1, NewsKind::kStart), Posted(), Added("a", 2, NewsKind::kEnd)},
                   {News("a", 1, NewsKind::kStart), News("a", 2, NewsKind::kEnd)}},
        OutboxCase{"AnUpdateFoldsIntoTheEnd",
                   {Added("a", 1, NewsKind::kStart), Posted(), kTaken,
                    Added("a", 2, NewsKind::kUpdate), Added("a", 3, NewsKind::kEnd)},
                   {News("a", 3, NewsKind::kEnd)}}),
    [](const ::testing::TestParamInfo<OutboxCase>& info) { return info.param.name; });

// An alert that ended while its start waited gives way to the bound whole, its start with its
// end, and counts as one alert.
TEST(AlertOutboxTest, AnAlertThatEndedGivesWayWithItsStart) {
  alerts::AlertOutbox outbox;
  outbox.Add(News("ended", 1, NewsKind::kStart));
  outbox.Add(News("ended", 2, NewsKind::kEnd));
  for (std::size_t n = 1; n < alerts::AlertOutbox::kKept; ++n) {
    EXPECT_EQ(outbox.Add(News("open" + std::to_string(n), 1, NewsKind::kStart)), 0u) << n;
  }
  EXPECT_EQ(outbox.Waiting().size(), alerts::AlertOutbox::kKept + 1);
  EXPECT_EQ(outbox.Add(News("last", 1, NewsKind::kStart)), 1u);
  EXPECT_EQ(outbox.Waiting().size(), alerts::AlertOutbox::kKept);
  EXPECT_EQ(std::count_if(outbox.Waiting().begin(), outbox.Waiting().end(),
                          [](const AlertNews& news) { return news.alert.id == "ended"; }),
            0);
}

// 2026-12-18 06:22:05 UTC, and a time `seconds` after it.
constexpr std::int64_t kUtcMs = 1797574925000;
std::int64_t After(int seconds) {
  return kUtcMs + seconds * 1000LL;
}

// The alerts' times in the zone their posts name: the line's, UTC while none is known (or Qt
// knows no such zone and no read showed its clock), and for a zone Qt does not know, at the
// offset the line's clock showed (its seconds a little off this machine's).
struct ClockCase {
  const char* name;
  alerts::AlertClock clock;
  const char* zone;
  const char* text;  // of kUtcMs
  friend void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }
};

class AlertClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(AlertClockTest, WritesTimesInTheZoneItNames) {
  EXPECT_EQ(GetParam().clock.zone(), GetParam().zone);
  EXPECT_EQ(GetParam().clock.Text(kUtcMs), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, AlertClockTest,
    ::testing::Values(
        ClockCase{"NoneKnown", alerts::AlertClock(), "UTC", "2026-12-18 06:22:05"},
        ClockCase{"NoneRead", alerts::AlertClock(""), "UTC", "2026-12-18 06:22:05"},
        ClockCase{"TheLines", alerts::AlertClock("Asia/Shanghai"), "Asia/Shanghai",
                  "2026-12-18 14:22:05"},
        ClockCase{"TheLinesAsRead",
                  alerts::AlertClock("Asia/Shanghai", {After(-60), "2026-12-18 14:21:05"}),
                  "Asia/Shanghai", "2026-12-18 14:22:05"},
        ClockCase{"OneQtDoesNotKnowUnread", alerts::AlertClock("Mars/Olympus"), "UTC",
                  "2026-12-18 06:22:05"},
        ClockCase{"OneQtDoesNotKnowAhead",
                  alerts::AlertClock("Mars/Olympus", {After(-100), "2026-12-18 12:05:27"}),
                  "Mars/Olympus", "2026-12-18 12:07:05"},
        ClockCase{"OneQtDoesNotKnowBehind",
                  alerts::AlertClock("Mars/Olympus", {After(3), "2026-12-18 02:52:06"}),
                  "Mars/Olympus", "2026-12-18 02:52:05"}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

std::vector<std::string> SinceOfOpen(const alerts::AlertDispatcher& dispatcher) {
  std::vector<std::string> since;
  for (const alerts::Alert& alert : dispatcher.Open()) {
    since.push_back(alert.since);
  }
  return since;
}

// The line that cannot be read before its zone is known: its alert's time is in UTC (whatever
// the time its caller wrote), and in the line's zone once a read told it; an alert open when the
// line's zone changes has its time in the new one.
TEST(AlertDispatcherTest, TheAlertsTimesAreInTheZoneTheyName) {
  std::string error;
  const auto dispatcher = alerts::AlertDispatcher::Start({}, error);
  ASSERT_TRUE(dispatcher) << error;
  for (int second = 0; second <= 30; second += 5) {
    dispatcher->LineUnreadable("connection refused", {After(second), "in no zone known"});
  }
  EXPECT_EQ(SinceOfOpen(*dispatcher), std::vector<std::string>{"2026-12-18 06:22:35"});
  dispatcher->LineRead({{"bench-2", {kFailures}}}, {After(35), "2026-12-18 14:22:40"},
                       "Asia/Shanghai");
  EXPECT_EQ(SinceOfOpen(*dispatcher), std::vector<std::string>{});
  dispatcher->LineRead({{"bench-2", {kFailures}}}, {After(65), "2026-12-18 14:23:10"},
                       "Asia/Shanghai");
  EXPECT_EQ(SinceOfOpen(*dispatcher), std::vector<std::string>{"2026-12-18 14:23:10"});
  dispatcher->LineRead({{"bench-2", {kFailures}}}, {After(70), "2026-12-18 07:23:15"},
                       "Europe/Berlin");
  EXPECT_EQ(SinceOfOpen(*dispatcher), std::vector<std::string>{"2026-12-18 07:23:10"});
}

// The kept alerts read back as they were written; anything else is refused with why.
TEST(KeptAlertsTest, ReadBackAsWritten) {
  const alerts::KeptAlerts kept{{News("a", 2, NewsKind::kUpdate).alert},
                                {News("a", 2, NewsKind::kUpdate), News("b", 3, NewsKind::kEnd)},
                                "Asia/Shanghai"};
  std::string error;
  const auto read = alerts::KeptFromJson(alerts::KeptJson(kept), error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->open, kept.open);
  EXPECT_EQ(read->waiting, kept.waiting);
  EXPECT_EQ(read->zone, kept.zone);
  for (const char* wrong : {"", "{\"version\": 2}", "[1, 2"}) {
    EXPECT_FALSE(alerts::KeptFromJson(wrong, error)) << wrong;
    EXPECT_FALSE(error.empty());
  }
}

// A file kept before ends kept their moment: an end's moment is its time in the file's zone, or,
// in a zone Qt does not know, as long after its alert's start as their times say.
TEST(KeptAlertsTest, ReadFromAFileThatKeptNoEndsMoment) {
  for (const auto& [zone, since, ended] :
       {std::tuple{"Asia/Shanghai", "2026-12-18 14:20:05", "2026-12-18 14:22:05"},
        std::tuple{"Mars/Olympus", "2026-12-18 01:00:00", "2026-12-18 01:02:00"}}) {
    const std::string json =
        std::string(R"({"version":1,"zone":")") + zone +
        R"(","open":[],"waiting":[{"event":"end","id":"a","seq":2,"station":"bench-2",)" +
        R"("reasons":[{"rule":"failures in a row","text":"3 failures in a row"}],"since":")" +
        since + R"(","since_ms":)" + std::to_string(After(-120)) + R"(,"ended":")" + ended +
        R"("}]})";
    std::string error;
    const auto read = alerts::KeptFromJson(json, error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->waiting.size(), 1u);
    EXPECT_EQ(read->waiting.front().ended, ended);
    EXPECT_EQ(read->waiting.front().ended_ms, kUtcMs) << zone;
  }
}

}  // namespace
