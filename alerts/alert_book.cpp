#include "alerts/alert_book.h"

#include <algorithm>

namespace alerts {

std::vector<AlertChange> AlertBook::Update(const StationNeeds& needs, const std::string& now) {
  std::vector<AlertChange> changes;
  const auto seen = [&](const std::pair<std::string, std::string>& key) {
    const auto station = needs.find(key.first);
    return station != needs.end() &&
           std::any_of(station->second.begin(), station->second.end(),
                       [&](const Attention& need) { return need.rule == key.second; });
  };
  for (auto open = open_.begin(); open != open_.end();) {
    if (seen(open->first)) {
      ++open;
      continue;
    }
    changes.push_back({open->second, false, now});
    open = open_.erase(open);
  }
  for (const auto& [station, reasons] : needs) {
    for (const Attention& need : reasons) {
      const auto [alert, started] =
          open_.try_emplace({station, need.rule}, Alert{station, need.rule, need.text, now});
      if (started) {
        changes.push_back({alert->second, true, ""});
      }
    }
  }
  return changes;
}

std::vector<Alert> AlertBook::Open() const {
  std::vector<Alert> open;
  for (const auto& [key, alert] : open_) {
    open.push_back(alert);
  }
  std::stable_sort(open.begin(), open.end(), [](const Alert& a, const Alert& b) {
    return NaturalLess(a.station, b.station);
  });
  return open;
}

}  // namespace alerts
