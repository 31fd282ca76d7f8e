#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/attention.h"
#include "line/line_store.h"
#include "line/line_trouble.h"
#include "reports/unit_source.h"

namespace reports {

// How long a unit took, from its start to its end, in seconds (SQL over the units' columns,
// worked out by the line as the unit arrived): what the summary's times and a station's day on
// the live page count alike. NULL for a unit whose times are not times (kept before the line
// refused such units).
const std::string& UnitSecondsSql();

// The companion's reports over the line's PostgreSQL database, worked out by the
// server.
class LineReports : public UnitSource {
 public:
  // Over a store of its own, or one its caller keeps (and writes meanwhile, in a test).
  explicit LineReports(std::unique_ptr<line::LineStore> store,
                       const alerts::AttentionLimits& limits = {})
      : owned_(std::move(store)), store_(owned_.get()), limits_(limits) {}
  explicit LineReports(line::LineStore& store) : store_(&store) {}

  bool EachUnit(const UnitFilter& filter, const std::function<void(const UnitRecord&)>& row,
                std::string& error) override;
  std::optional<std::vector<DaySummary>> Summary(const UnitFilter& filter, bool by_station,
                                                 std::string& error) override;
  // The same, without the top failures when `top_failures` is false (a read of each failed
  // unit's messages the less).
  std::optional<std::vector<DaySummary>> Summary(const UnitFilter& filter, bool by_station,
                                                 bool top_failures, std::string& error);
  std::optional<std::vector<FailureCount>> Failures(const UnitFilter& filter,
                                                    std::string& error) override;
  std::optional<std::vector<TimeBucket>> Times(const UnitFilter& filter, int width,
                                               std::string& error) override;
  std::optional<std::vector<Duplicate>> Duplicates(std::string& error) override;
  std::optional<StationBacklogs> Backlogs(std::string& error) override;
  std::optional<UnitRecord> Unit(const std::string& id, std::string& error) override;
  bool ReadOneSnapshot(std::string& error) override;

  // The roles whose states the line refused for who they are (line_schema.h) in the last
  // kRefusedLately, by the subject each is shown under (line::RefusalSubject: the role's own
  // station, or the role itself), never by the station a role asked for: the refusal, and when,
  // by the line's clock in `zone`.
  struct RefusedRole {
    line::RoleRefusal refusal;
    std::string at;
    std::int64_t at_ms = 0;
    // The subject's facts with the refusal: it says what the owner (or the PC's settings) mends,
    // and the role is the one it names.
    void AddTo(alerts::StationFacts& facts) const {
      facts.refused = line::RefusalText(refusal);
      facts.role = refusal.role;
    }
  };
  static constexpr int kRefusedLatelySeconds = 120;
  static constexpr int kRefusedAtMost = 100;
  std::optional<std::map<std::string, RefusedRole>> RefusedRoles(const std::string& zone,
                                                                 std::string& error);

  // What the units of the line's day `today` say of each station (its name, without the port)
  // for the rules of attention: its latest failures in a row, and the serial numbers first
  // tried in the last hour with those of them that passed at once. Only those fields are set.
  std::optional<std::map<std::string, alerts::StationFacts>> UnitFactsOfDay(
      const std::string& today, std::string& error);

 private:
  // Runs `read`, inside the snapshot already read or in a read transaction of its own.
  bool InOneSnapshot(const std::function<bool()>& read, std::string& error);
  // The days a filter takes, as a condition on the kept figures' `day` with its values.
  struct KeptDays {
    std::string sql;
    std::vector<std::string> values;
  };
  // Whether the figures the line keeps answer for `filter` (whole days alone, on a line that
  // keeps them), with its days; none when the line's version could not be read.
  std::optional<bool> FromKeptFigures(const UnitFilter& filter, KeptDays& days, std::string& error);

  std::unique_ptr<line::LineStore> owned_;
  line::LineStore* store_;
  alerts::AttentionLimits limits_;  // what makes a station need the engineer, for Backlogs
};

}  // namespace reports
