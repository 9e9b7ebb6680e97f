#pragma once
// What the discharge routing and the irrigation hand each other. Per tracer (0 water,
// 1..T concentrations) and sub-basin 1..n, the water the rivers and the water the outlet
// reservoirs offer the irrigation of the next step [routing mm]; and the irrigation's
// surface-water demand per sub-basin (its zone records: sx the demand summed over the
// cells, RelCellSum their weight, rel the sub-basin's area share), which the routing
// objects withdraw from their outlets.
//
// Owns the two offers; borrows the demand records from the irrigation. Reads and writes no
// grid. Lives on the routing process only.

#include <span>

#include "framework/zone_record.h"
#include "routing/routing_arrays.h"

namespace tolvo {

class IrrigationOffers {
 public:
  // Offers of nothing for the sub-basins 1..n.
  IrrigationOffers() = default;
  IrrigationOffers(int n_tracers, int n_subbasins)
      : rivers_(n_tracers, n_subbasins), reservoirs_(n_tracers, n_subbasins), received_(n_tracers, n_subbasins) {}

  void LinkDemand(std::span<ZoneRecord> demand) { demand_ = demand; }
  // Whether the run irrigates from surface water.
  bool has_demand() const { return !demand_.empty(); }
  std::span<ZoneRecord> demand() const { return demand_; }
  TracerRows& rivers() { return rivers_; }
  TracerRows& reservoirs() { return reservoirs_; }
  const TracerRows& rivers() const { return rivers_; }
  const TracerRows& reservoirs() const { return reservoirs_; }
  // Per tracer 1..T and sub-basin: the concentration at which this step's irrigation
  // received the river water of the sub-basin (row 0 unused).
  const TracerRows& received() const { return received_; }

  // Before the routing step: the concentrations the rivers offered become those received,
  // and the rivers' offers start at 0; every sub-basin's outlet reservoir serves what it
  // can of the mean demand over the sub-basin's cells (its offer becomes what it serves,
  // in routing millimetres over the area its outlet drains), and the demand left [mm over
  // the cells] is what the routing objects withdraw.
  void ServeFromReservoirs(const AreaShares& abfrel);
  // After the routing step: the demand left to every tributary sub-basin (or, for one
  // without a routing object, the water its negative routed discharge lacks) raises the
  // rivers' offer of every sub-basin downstream, weighed by the two area shares.
  void HandDownstream(const RoutingTarget& target, std::span<const double> routed_water, const AreaShares& abfrel);

 private:
  TracerRows rivers_;
  TracerRows reservoirs_;
  TracerRows received_;
  std::span<ZoneRecord> demand_;
};

}  // namespace tolvo
