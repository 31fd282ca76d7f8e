#pragma once

#include <cstddef>
#include <vector>

#include "alerts/alert_book.h"

namespace alerts {

// The news of the alerts that waits to be posted: one word on each alert, the latest, in the
// order the alerts first had news waiting. An alert's start that waits stays a start whatever
// follows it (a reason joining it, or its end); once a post that named it is taken, what came
// after it is told as it is. At most kKept alerts wait: beyond that, the news of alerts that
// ended gives way, the oldest first, and then a joined reason's; never an open alert's start.
class AlertOutbox {
 public:
  static constexpr std::size_t kKept = 1000;

  // Adds the news; the number of alerts whose news gave way for it.
  std::size_t Add(const AlertNews& news);
  bool Empty() const { return waiting_.empty(); }
  // What the next post names: the oldest `most`.
  std::vector<AlertNews> Next(std::size_t most) const;
  // A post that named `posted` was taken: each goes, unless newer news of its alert came
  // meanwhile.
  void Taken(const std::vector<AlertNews>& posted);
  const std::vector<AlertNews>& Waiting() const { return waiting_; }

 private:
  std::vector<AlertNews> waiting_;
};

}  // namespace alerts
