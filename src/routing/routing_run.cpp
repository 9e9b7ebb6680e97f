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
  return ModuleSwitch;
}

void abflussmodellklasse::FillSubIntervalFlow() {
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
  if (readgrids_ != 0) return;
  StartUpRoutings();
}

void abflussmodellklasse::ConnectInternalInflows() {
  constexpr const char* kFirstLine =
      "FATAL: \n ---> Error in connecting internal abstractions with internal inflows:\n";
  const int n_objects = static_cast<int>(routing_objects_.size());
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
          if (!abstraction.internal() || abstraction.code() != slot) continue;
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

double abflussmodellklasse::LongestStartUpPath() const {
  const int n = subbasins_.zone_count;
  const std::vector<int>& downstream = routing_target_.target;
  const auto whole_hours = [](const Channel& channel) { return std::trunc(channel.table.t[1]); };
  // crossing[i]: the hours the water of sub-basin i needs through the channel that carries
  // it to the outlet of the sub-basin it drains into (0 at the network's outlets).
  std::vector<double> crossing(static_cast<std::size_t>(n) + 1, 0.0);
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    object->ForEachTributary(
        [&](int m, int i) { crossing[static_cast<std::size_t>(i)] = whole_hours(object->channel(m)); });
  }
  // Sums of `step` from each sub-basin down to the network's outlet. Every chain ends at an
  // outlet: the routing description holds no circles.
  std::vector<int> chain;
  const auto sum_down = [&](const auto& step) {
    std::vector<double> sum(static_cast<std::size_t>(n) + 1, -1.0);
    for (int i = 1; i <= n; ++i) {
      chain.clear();
      int at = i;
      while (at != 0 && sum[static_cast<std::size_t>(at)] < 0) {
        chain.push_back(at);
        at = downstream[static_cast<std::size_t>(at)];
      }
      double total = at == 0 ? 0.0 : sum[static_cast<std::size_t>(at)];
      for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
        total += step(*c);
        sum[static_cast<std::size_t>(*c)] = total;
      }
    }
    return sum;
  };
  const std::vector<double> below = sum_down([&](int i) { return crossing[static_cast<std::size_t>(i)]; });
  const std::vector<double> hops = sum_down([](int) { return 1.0; });

  // above[i]: the hours from the farthest source to the outlet of sub-basin i, sources
  // being the sub-basins and the constant and file inflows; filled from the sub-basins
  // farthest from an outlet down.
  std::vector<double> above(static_cast<std::size_t>(n) + 1, 0.0);
  const auto inflow_channels = [](const routingclass& object) {
    return std::pair{object.counts().ol + object.counts().sumtrib + 1, object.channel_count()};
  };
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    const auto [first, last] = inflow_channels(*object);
    for (int m = first; m <= last; ++m) {
      if (object->inflow_kind(m - first + 1) == InflowKind::kInternal) continue;
      double& own = above[static_cast<std::size_t>(object->own_index())];
      own = std::max(own, whole_hours(object->channel(m)));
    }
  }
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return hops[static_cast<std::size_t>(a)] > hops[static_cast<std::size_t>(b)]; });
  for (int i : order) {
    const int into = downstream[static_cast<std::size_t>(i)];
    if (into == 0) continue;
    double& next = above[static_cast<std::size_t>(into)];
    next = std::max(next, above[static_cast<std::size_t>(i)] + crossing[static_cast<std::size_t>(i)]);
  }
  double longest = 0;
  for (int i = 1; i <= n; ++i) {
    longest = std::max(longest, above[static_cast<std::size_t>(i)] + below[static_cast<std::size_t>(i)]);
  }
  // The water an internal abstraction hands to an inflow: from the farthest source above
  // the giving sub-basin, through the inflow's channel, down from the receiving one.
  for (const std::unique_ptr<routingclass>& receiver : routing_objects_) {
    const auto [first, last] = inflow_channels(*receiver);
    for (int m = first; m <= last; ++m) {
      const int j = m - first + 1;
      if (receiver->inflow_kind(j) != InflowKind::kInternal) continue;
      for (const std::unique_ptr<routingclass>& giver : routing_objects_) {
        for (int k = 1; k <= giver->abstraction_count(); ++k) {
          const AL_class& abstraction = giver->abstraction(k);
          if (!abstraction.internal() || abstraction.code() != receiver->inflow_slot(j)) continue;
          longest = std::max(longest, above[static_cast<std::size_t>(giver->own_index())] +
                                          whole_hours(receiver->channel(m)) +
                                          below[static_cast<std::size_t>(receiver->own_index())]);
        }
      }
    }
  }
  return longest;
}

void abflussmodellklasse::StartUpRoutings() {
  // The channels reach their steady state once the water of the farthest source has
  // arrived at the outlet: the longest chain of travel times at the smallest discharge.
  const double hours = LongestStartUpPath();
  const int n_routings = std::max(1, static_cast<int>(std::ceil(hours / TimeStep * 60)));
  log() << "routing the initialization discharges (" << n_routings << " times)";
  const int n = subbasins_.zone_count;
  TracerRows saved(n_tracers_, n);
  for (int t = 0; t <= n_tracers_; ++t) {
    std::copy(routed_discharge_[t].begin(), routed_discharge_[t].begin() + n + 1, saved[t].begin());
  }
  for (int k = 0; k < n_routings; ++k) {
    FillSubIntervalFlow();
    for (const std::unique_ptr<routingclass>& object : routing_objects_) object->RouteTimeStep(0, 0, 0, 0);
    log() << ".";
    for (int t = 0; t <= n_tracers_; ++t) {
      std::copy(saved[t].begin() + 1, saved[t].end(), routed_discharge_[t].begin() + 1);
    }
  }
  log() << "[end-entry]";
}

void abflussmodellklasse::RunStep(long long hour, long long day, long long month, long long year) {
  date_ = {year, month, day, hour};
  if (lake_cells_.bound()) GatherLakeCells();
  if (rank() != 0) {
    if (lake_cells_.bound()) ScatterLakePonding();
    return;
  }
  if (ModuleSwitch == 0) return;
  teilmodellklasse::RunStep(hour, day, month, year);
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
    object->ReadInflowRows({.year = y, .month = mo, .day = d, .hour = h});
  }
  FillSubIntervalFlow();
  for (const std::unique_ptr<routingclass>& object : routing_objects_) {
    object->RouteTimeStep(y, mo, d, h);
    if (!river_records_.empty()) object->UpdateRiverCellRecords();
  }
  if (irrigation_offers_.has_demand()) {
    irrigation_offers_.HandDownstream(routing_target_, routed_discharge_[0], abfrel_);
  }
  if (lake_cells_.bound()) ScatterLakePonding();
  CompareWithObserved();
  WriteStatisticsRow(year, month, day, hour);
}

void abflussmodellklasse::FlushStatistics() {
  if (ModuleSwitch == 0) return;
  discharge_table_.FlushRows();
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    if (TracerRecords[t].statistic) TracerRecords[t].statistic->FlushRows();
  }
  for (const std::unique_ptr<routingclass>& object : routing_objects_) object->FlushOutputs();
}

}  // namespace tolvo
