#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/station_store.h"

namespace line {

class LineStore;

// What the line's owner said of a station by command (line version 9), as the station's tool
// learns it from the line on its own connection: the names the owner renamed its station from,
// and the owner's orders on the units it set aside.

// Each former name of the role's station, with its name now.
using StationRenames = std::map<std::string, std::string>;
std::optional<StationRenames> RenamesOfStation(LineStore& store, std::string& error);
// A unit's station (its name and port) or a state's (its name) as the line knows it now: under
// the name the owner gave it, the port kept.
std::string Renamed(const StationRenames& renames, const std::string& station);

// An order of the owner's: let in, or dismiss, every unit the station set aside, as `station`.
struct Order {
  std::string id;
  std::string station;
  record::StationStore::Settling how;
};
std::optional<std::vector<Order>> OrdersOfStation(LineStore& store, std::string& error);
// Carries the orders out in the station's record, each once, telling the line what came of
// it; false when the line or the record failed (what was carried out stays so). A record of an
// earlier version, not yet brought up to date, leaves them waiting.
bool CarryOut(const std::vector<Order>& orders, LineStore& store, record::StationStore& station,
              std::string& error);

}  // namespace line
