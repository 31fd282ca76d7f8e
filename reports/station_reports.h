#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/station_store.h"
#include "reports/unit_source.h"

namespace reports {

// The companion's reports over a station's SQLite record, worked out by SQLite.
class StationReports : public UnitSource {
 public:
  // Over a store of its own, or one its caller keeps (and writes meanwhile, in a test).
  explicit StationReports(std::unique_ptr<record::StationStore> store)
      : owned_(std::move(store)), store_(owned_.get()) {}
  explicit StationReports(record::StationStore& store) : store_(&store) {}

  bool EachUnit(const UnitFilter& filter, const std::function<void(const UnitRecord&)>& row,
                std::string& error) override;
  std::optional<std::vector<DaySummary>> Summary(const UnitFilter& filter, bool by_station,
                                                 std::string& error) override;
  std::optional<std::vector<FailureCount>> Failures(const UnitFilter& filter,
                                                    std::string& error) override;
  std::optional<std::vector<TimeBucket>> Times(const UnitFilter& filter, int width,
                                               std::string& error) override;
  std::optional<std::vector<Duplicate>> Duplicates(std::string& error) override;
  std::optional<UnitRecord> Unit(const std::string& id, std::string& error) override;
  bool ReadOneSnapshot(std::string& error) override;
  bool SnapshotHeld() override { return store_->SnapshotHeld(); }

  // The units the line's database refused, oldest first, each with its reason and when, and
  // what became of it: still set aside (settled empty), let in again or dismissed, and when.
  struct LineRefusal {
    UnitRecord unit;  // without its transcript
    std::string reason;
    std::string refused_utc;
    std::string settled;      // "", record::kLetIn or record::kDismissed
    std::string settled_utc;
    std::string recorded_as;  // the station it was recorded under, when let in under another
  };
  std::optional<std::vector<LineRefusal>> LineRefusals(std::string& error);

 private:
  // Runs `read`, inside the snapshot already read or in a read transaction of its own.
  bool InOneSnapshot(const std::function<bool()>& read, std::string& error);

  std::unique_ptr<record::StationStore> owned_;
  record::StationStore* store_;
};

}  // namespace reports
