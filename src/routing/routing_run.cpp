// The discharge routing's start-up and its step: runoff in, every routing object in the
// order of the routing description, irrigation water handed downstream, the comparison
// with observed discharge and the routed-discharge table.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "framework/error_code.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_network.h"
#include "routing/routing_units.h"

namespace tolvo {

// Couples the discharge routing to the rest of the model. The soil model's runoff rows enter the
// shared routed-discharge rows, and each routing object is linked to those rows and to the
// sub-interval flow rows that the objects read and overwrite. After a check that internal inflows
// and internal abstractions pair up, an optional start-up routing fills the channels. Each step
// then copies in runoff, routes the objects in their order, hands irrigation downstream, compares
// with observations and writes the table. SetRunoffInput must come before InitRouting, or
// NoRunoffError raises, and InitRouting must come before RunStep.
void abflussmodellklasse::NoRunoffError() {
  log() << "FATAL: No valid discharges for discharge routing!\nYou have to run the model including at least "
           "precipitation interpolation and soil model\nif discharges are wished."
        << "[end-entry]";
  RaiseError(kNoRoutingRunoff);
}

void abflussmodellklasse::SetRunoffInput(std::span<const std::vector<double>> runoff) {
  if (ModuleSwitch == 0) return;
  const std::size_t n = static_cast<std::size_t>(subbasins_.zone_count);
  // Every tracer row must hold every sub-basin.
  bool usable = runoff.size() > static_cast<std::size_t>(n_tracers_);
  for (std::size_t t = 0; usable && t <= static_cast<std::size_t>(n_tracers_); ++t) usable = runoff[t].size() > n;
  if (!usable) NoRunoffError();
  runoff_input_ = runoff;
  // Past the sub-basins, the routed rows leave room for the inflow and abstraction slots plus
  // three more entries.
  routed_discharge_ = TracerRows(n_tracers_, subbasins_.zone_count + counts_.zl + counts_.al + 3);
}

void abflussmodellklasse::SetIrrigationDemand(std::span<ZoneRecord> demand) {
  if (ModuleSwitch == 0) return;
  irrigation_offers_.LinkDemand(demand);
  for (const std::unique_ptr<routingclass>& object : routing_objects_) object->SetIrrigationDemand(demand);
}

void abflussmodellklasse::SetRiverCellRecords(std::span<RiverflowRecord> table) {
  if (ModuleSwitch == 0) return;
  river_records_ = table;
  int k = 0;
  for (const std::unique_ptr<routingclass>& object : routing_objects_) object->SetRiverCellRecords(table, ++k);
}

int abflussmodellklasse::SetDischargeUnit(int unit) {
  if (ModuleSwitch != 0) {
    const DischargeUnit discharge_unit = DischargeUnitOf(unit);
    discharge_table_.set_unit(discharge_unit);
    for (const std::unique_ptr<routingclass>& object : routing_objects_) {
      object->SetObservedInCubicMetres(discharge_unit == DischargeUnit::kCubicMetresPerSecond);
    }
  }
  // The switch is returned even when it is 0, so the caller learns whether routing runs at all.
  return ModuleSwitch;
}

void abflussmodellklasse::FillSubIntervalFlow() {
  // Only entries 1..zone_count+zl are copied into every sub-interval row. Index 0 and the entries
  // past the inflows keep whatever they held.
  const int last = subbasins_.zone_count + counts_.zl;
  for (int t = 0; t <= n_tracers_; ++t) {
    std::span<const double> routed = routed_discharge_[t];
    for (int s = 1; s <= routing_settings_.n_sub_intervals; ++s) {
      std::span<double> row = sub_interval_flow_.row(t, s);
      std::copy(routed.begin() + 1, routed.begin() + last + 1, row.begin() + 1);
    }
  }
}

void abflussmodellklasse::InitRouting(int /*module_switch*/) {
  if (ModuleSwitch == 0) return;
  if (runoff_input_.empty()) NoRunoffError();
  const std::size_t n = static_cast<std::size_t>(subbasins_.zone_count);
  for (int t = 0; t <= n_tracers_; ++t) {
    std::span<double> routed = routed_discharge_[t];
    std::copy(runoff_input_[static_cast<std::size_t>(t)].begin() + 1,
              runoff_input_[static_cast<std::size_t>(t)].begin() + static_cast<std::ptrdiff_t>(n) + 1,
              routed.begin() + 1);
    // The inflow entries start at zero until an inflow or abstraction writes them.
    std::fill(routed.begin() + static_cast<std::ptrdiff_t>(n) + 1,
              routed.begin() + static_cast<std::ptrdiff_t>(n) + counts_.zl + 1, 0.0);
  }
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    object->SetObservedInCubicMetres(discharge_table_.unit() == DischargeUnit::kCubicMetresPerSecond);
    object->SetFlowArrays(routed_discharge_, sub_interval_flow_, translation_cascade_, observed_.ring(),
                          routing_settings_.gauge_columns);
  }
  FillSubIntervalFlow();
  log() << "checking connection of internal inflows and abstractions"
        << "[end-entry]";
  ConnectInternalInflows();
  for (const std::unique_ptr<routingclass>& object : routing_objects_) object->FillChannels();
  // With readgrids_ nonzero the start-up routing is skipped and the channels keep what
  // FillChannels gave them.
  if (readgrids_ != 0) return;
  StartUpRoutings();
}

void abflussmodellklasse::ConnectInternalInflows() {
  constexpr const char* kFirstLine =
      "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
  const int n_objects = static_cast<int>(routing_objects_.size());
  // connected is 1-based by object and by abstraction, and marks each internal abstraction that
  // has found an inflow.
  std::vector<std::vector<bool>> connected(static_cast<std::size_t>(n_objects) + 1);
  for (int e = 1; e <= n_objects; ++e) {
    connected[static_cast<std::size_t>(e)].assign(
        static_cast<std::size_t>(routing_objects_[static_cast<std::size_t>(e - 1)]->abstraction_count()) + 1, false);
  }
  for (int n = 1; n <= n_objects; ++n) {
    routingclass& receiver = *routing_objects_[static_cast<std::size_t>(n - 1)];
    for (int j = 1; j <= receiver.counts().zl; ++j) {
      if (receiver.inflow_kind(j) != InflowKind::kInternal) continue;
      const int slot = receiver.inflow_slot(j);
      bool found = false;
      for (int e = 1; e <= n_objects; ++e) {
        routingclass& giver = *routing_objects_[static_cast<std::size_t>(e - 1)];
        for (int k = 1; k <= giver.abstraction_count(); ++k) {
          const AL_class& abstraction = giver.abstraction(k);
          // Matching is by code alone: an internal abstraction whose code equals the slot of an
          // internal inflow feeds that inflow.
          if (!abstraction.internal() || abstraction.code() != slot) continue;
          // A second match for the same inflow fails here, before the same-sub-basin test runs on
          // it.
          if (found) {
            log() << kFirstLine << "in routing description " << e << " for TG " << giver.own_code() << ":\n"
                  << "Inflow " << slot << " is already connected to an internal abstraction.\n"
                  << "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n"
                  << "[end-entry]";
            RaiseError(kInflowAlreadyConnected);
          }
          if (e == n) {
            log() << kFirstLine << "Abstraction AL " << abstraction.code() << " from routing description " << e
                  << " and inflow ZL " << slot << " are both defined for the same routing-subbasin TG "
                  << giver.own_code() << ".\n"
                  << "this is not allowed\n"
                  << "[end-entry]";
            RaiseError(kInflowSameSubbasin);
          }
          found = true;
          connected[static_cast<std::size_t>(e)][static_cast<std::size_t>(k)] = true;
          // The receiver's area is passed in two argument positions.
          giver.abstraction(k).SetRuleTarget(receiver.own_index(), receiver.first_source_index(), receiver.area_km2(),
                                             receiver.scale_factor(), receiver.area_km2());
        }
      }
      if (!found) {
        log() << kFirstLine << "in routing description " << n << " for TG " << receiver.own_code() << ":\n"
              << "Internal Inflow ZL " << slot << " has no conenction to an internal abstraction.\n"
              << "this is not allowed\n"
              << "[end-entry]";
        RaiseError(kInflowNotConnected);
      }
    }
  }
  // Each internal abstraction must have been claimed by some inflow. Together with the checks
  // above, this pairs inflows and abstractions one to one across different objects.
  for (int w = 1; w <= n_objects; ++w) {
    routingclass& giver = *routing_objects_[static_cast<std::size_t>(w - 1)];
    for (int k = 1; k <= giver.abstraction_count(); ++k) {
      const AL_class& abstraction = giver.abstraction(k);
      if (!abstraction.internal() || connected[static_cast<std::size_t>(w)][static_cast<std::size_t>(k)]) continue;
      log() << kFirstLine << "in routing description " << w << " for TG " << giver.own_code() << ":\n"
            << "Internal abstraction AL " << abstraction.code() << " is not connected to any internal inflow.\n"
            << "[end-entry]";
      RaiseError(kAbstractionNotConnected);
    }
  }
}

double abflussmodellklasse::StartUpHours() const {
  double hours = 0;
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    double slowest = 0;
    for (int m = 1; m <= object->channel_count(); ++m) {
      // Each object adds the largest whole-hour part of its channels' t[1]. With channels of 2.7
      // and 5.2 in one object and 3.9 in another, the sum is 5 + 3 = 8.
      slowest = std::max(slowest, std::trunc(object->channel(m).table.t[1]));
    }
    hours += slowest;
  }
  return hours;
}

void abflussmodellklasse::StartUpRoutings() {
  const double hours = StartUpHours();
  // The count is hours*60/TimeStep rounded up, and at least 1. Eight hours with TimeStep 60 give 8
  // passes, with TimeStep 15 give 32, and zero hours still give 1.
  const int n_routings = std::max(1, static_cast<int>(std::ceil(hours / TimeStep * 60)));
  log() << "routing the initialization discharges (" << n_routings << " times)";
  const int n = subbasins_.zone_count;
  // Entries 0..zone_count of each row are saved before the passes start.
  TracerRows saved(n_tracers_, n);
  for (int t = 0; t <= n_tracers_; ++t) {
    std::copy(routed_discharge_[t].begin(), routed_discharge_[t].begin() + n + 1, saved[t].begin());
  }
  for (int k = 0; k < n_routings; ++k) {
    FillSubIntervalFlow();
    // A date of zeros makes a step with month below 1. RouteReservoirs treats such a step as no
    // real step and appends no output rows for it.
    for (const std::unique_ptr<routingclass>& object : routing_objects_) object->RouteTimeStep(0, 0, 0, 0);
    log() << ".";
    for (int t = 0; t <= n_tracers_; ++t) {
      // Only the sub-basin entries 1..zone_count are restored, so every pass starts from the same
      // runoff. Inflow slots keep what the previous pass left in them.
      std::copy(saved[t].begin() + 1, saved[t].end(), routed_discharge_[t].begin() + 1);
    }
  }
  log() << "[end-entry]";
}

void abflussmodellklasse::RunStep(long long hour, long long day, long long month, long long year) {
  date_ = {year, month, day, hour};
  // Lake cells are gathered on every process before the rank test, so all processes take part in
  // the exchange.
  if (lake_cells_.bound()) GatherLakeCells();
  // Processes other than 0 only receive the ponding back and skip the routing, before ModuleSwitch
  // is even checked.
  if (rank() != 0) {
    if (lake_cells_.bound()) ScatterLakePonding();
    return;
  }
  if (ModuleSwitch == 0) return;
  teilmodellklasse::RunStep(hour, day, month, year);
  // Reservoir offers to irrigation are served before this step's runoff overwrites the sub-basin
  // entries.
  if (irrigation_offers_.has_demand()) irrigation_offers_.ServeFromReservoirs(abfrel_);
  const std::size_t n = static_cast<std::size_t>(subbasins_.zone_count);
  for (int t = 0; t <= n_tracers_; ++t) {
    const std::vector<double>& runoff = runoff_input_[static_cast<std::size_t>(t)];
    std::copy(runoff.begin() + 1, runoff.begin() + static_cast<std::ptrdiff_t>(n) + 1,
              routed_discharge_[t].begin() + 1);
  }
  const int y = static_cast<int>(year), mo = static_cast<int>(month), d = static_cast<int>(day),
            h = static_cast<int>(hour);
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    // Inflow rows are read before FillSubIntervalFlow, so that their values reach the sub-interval
    // rows.
    object->ReadInflowRows({.year = y, .month = mo, .day = d, .hour = h});
  }
  FillSubIntervalFlow();
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    object->RouteTimeStep(y, mo, d, h);
    // Each object's river-cell records are updated right after it routes, while its results are
    // still in the shared rows.
    if (!river_records_.empty()) object->UpdateRiverCellRecords();
  }
  if (irrigation_offers_.has_demand()) {
    // Irrigation water is handed downstream only after every object has routed, using the final
    // discharge row.
    irrigation_offers_.HandDownstream(routing_target_, routed_discharge_[0], abfrel_);
  }
  // Ponding goes back to the lake cells before the observed comparison and the table row are
  // written.
  if (lake_cells_.bound()) ScatterLakePonding();
  CompareWithObserved();
  WriteStatisticsRow(year, month, day, hour);
}

void abflussmodellklasse::FlushStatistics() {
  if (ModuleSwitch == 0) return;
  discharge_table_.FlushRows();
  // Tracer index 0 is skipped, and so is any record without a statistic.
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    if (TracerRecords[t].statistic) TracerRecords[t].statistic->FlushRows();
  }
  for (const std::unique_ptr<routingclass>& object : routing_objects_) object->FlushOutputs();
}

}  // namespace tolvo
