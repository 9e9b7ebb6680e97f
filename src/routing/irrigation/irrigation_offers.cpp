#include "routing/irrigation/irrigation_offers.h"

#include <algorithm>

#include "routing/routing_units.h"

namespace tolvo {

void IrrigationOffers::ServeFromReservoirs(const AreaShares& abfrel) {
  const int n = rivers_.last_index();
  for (int i = 1; i <= n; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    for (int t = 1; t <= rivers_.tracer_count(); ++t) received_[t][si] = rivers_[t][si];
    for (int t = 0; t <= rivers_.tracer_count(); ++t) rivers_[t][si] = 0;
    ZoneRecord& record = demand_[si];
    const double mean = record.RelCellSum > 0 ? record.sx / record.RelCellSum : 0.0;
    // The outlet reservoir gives the irrigation what it serves of the demand, not its
    // whole content; after the step its content is the availability again. The demand is
    // millimetres over the sub-basin's cells, the reservoir's content routing millimetres
    // over the area its outlet drains.
    const double to_routing = OwnToRoutingMillimetres(record.rel, abfrel.relative_area[si], abfrel.scale[si]);
    const double stored = reservoirs_[0][si];
    const double drawn = stored > 0 ? std::min(mean * to_routing, stored) : 0.0;
    reservoirs_[0][si] = drawn;
    record.sx = std::max(0.0, mean - (to_routing > 0 ? drawn / to_routing : 0.0));
  }
}

void IrrigationOffers::HandDownstream(const RoutingTarget& target, std::span<const double> routed_water,
                                      const AreaShares& abfrel) {
  const int n = rivers_.last_index();
  const std::vector<int>& downstream = target.target;
  for (int p = 1; p <= n; ++p) {
    const int m = target.tributaries[static_cast<std::size_t>(p)];
    if (m <= 0) continue;
    const std::size_t sm = static_cast<std::size_t>(m);
    const double rel_m = demand_[sm].rel;
    // A sub-basin without area share hands no demand downstream.
    if (rel_m == 0) continue;
    const double amount = target.object_number[sm] != 0
                              ? std::max(0.0, demand_[sm].sx)
                              : std::max(0.0, -routed_water[sm] * abfrel.relative_area[sm] / rel_m);
    for (int t = downstream[sm]; t > 0; t = downstream[static_cast<std::size_t>(t)]) {
      const double rel_t = demand_[static_cast<std::size_t>(t)].rel;
      if (rel_t != 0) rivers_[0][static_cast<std::size_t>(t)] += rel_m * amount / rel_t;
    }
  }
}

}  // namespace tolvo
