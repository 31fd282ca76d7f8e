#pragma once

#include <cstddef>
#include <vector>

#include "alerts/alert_book.h"

namespace alerts {

// The news of the alerts that waits to be posted: the latest word on each alert, in the order
// the alerts first had news waiting. An alert's start that waits stays a start whatever joins it
// (a reason joining it folds into it), and when the alert ends before its start went, its end
// waits after it: a start is never lost to what follows it. Once a post that named the start is
// taken, what came after it is told as it is (a reason that joined meanwhile folding into the
// end, when the alert ended). At most kKept alerts wait: beyond that, the news of alerts that
// ended gives way, the oldest first (a start that waited before its end with it), and then a
// joined reason's; never an open alert's start.
class AlertOutbox {
 public:
  static constexpr std::size_t kKept = 1000;

  // Adds the news; the number of alerts whose news gave way for it.
  std::size_t Add(const AlertNews& news);
  bool Empty() const { return waiting_.empty(); }
  // What the next post names: the oldest `most` (an alert's start before its end).
  std::vector<AlertNews> Next(std::size_t most) const;
  // A post that named `posted` was taken: each goes, unless newer news of its alert came
  // meanwhile.
  void Taken(const std::vector<AlertNews>& posted);
  const std::vector<AlertNews>& Waiting() const { return waiting_; }
  // Writes each news' times again, as `time` writes their milliseconds.
  void WriteTimes(const TimeWriter& time);

 private:
  std::size_t Alerts() const;  // how many alerts have news waiting

  // Each alert's latest word, but for an alert whose start waits before its end: both, the end
  // right after the start.
  std::vector<AlertNews> waiting_;
};

}  // namespace alerts
