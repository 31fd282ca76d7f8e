/*
 * Reads the owner's renames and orders over the line's connection and applies them at the station.
 * RenamesOfStation gives the map through which Renamed finds a station's present name.
 * OrdersOfStation's list goes to CarryOut, which settles each order in the station's record and
 * then tells the line the outcome.
 */
#include "line/owners_word.h"

#include "line/line_schema.h"
#include "line/line_store.h"
#include "record/unit_record.h"

namespace line {

std::optional<StationRenames> RenamesOfStation(LineStore& store, std::string& error) {
  StationRenames renames;
  const bool read = store.Read(
      kStationRenamesSql, {},
      [&](const LineStore::Row& row) { renames[row.Text(0)] = row.Text(1); }, error);
  // An empty map means that nothing was renamed; nullopt means that the read failed and `error`
  // tells why.
  return read ? std::optional(std::move(renames)) : std::nullopt;
}

std::string Renamed(const StationRenames& renames, const std::string& station) {
  const record::StationAndPort apart = record::SplitUnitStation(station);
  // One lookup, with no chain followed: the map must lead from each former name straight to the
  // present one.
  const auto renamed = renames.find(apart.station);
  if (renamed == renames.end()) {
    return station;
  }
  // A state's name has no slash and gets the new name alone; a unit's keeps its port.
  return station.find('/') == std::string::npos ? renamed->second
                                                : record::UnitStation(renamed->second, apart.port);
}

std::optional<std::vector<Order>> OrdersOfStation(LineStore& store, std::string& error) {
  std::vector<Order> orders;
  const bool read = store.Read(
      kStationOrdersSql, {},
      [&](const LineStore::Row& row) {
        orders.push_back({row.Text(0), row.Text(1),
                          row.Text(2) == kLetIn ? record::StationStore::Settling::kLetIn
                                                : record::StationStore::Settling::kDismiss});
      },
      error);
  return read ? std::optional(std::move(orders)) : std::nullopt;
}

bool CarryOut(const std::vector<Order>& orders, LineStore& store, record::StationStore& station,
              std::string& error) {
  if (!station.KeepsSettledRefusals()) {
    return true;  // a record the tool's writer has not brought up to date yet: the orders wait
  }
  for (const Order& order : orders) {
    std::vector<std::string> unknown;
    // The record is settled before the line is told, so a failure in between leaves the order
    // unreported rather than marked done with its units untouched.
    const std::optional<int> settled =
        station.SettleRefusals(order.how, order.station, {}, unknown, error);
    if (!settled) {
      return false;
    }
    const bool let_in = order.how == record::StationStore::Settling::kLetIn;
    // Reads as "1 unit dismissed" or "3 units let in as st2".
    const std::string outcome = std::to_string(*settled) + (*settled == 1 ? " unit " : " units ") +
                                (let_in ? "let in as " + order.station : std::string("dismissed"));
    if (!store.Read(
            kStationOrderDoneSql, {order.id, outcome}, [](const LineStore::Row&) {}, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace line
