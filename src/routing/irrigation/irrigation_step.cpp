// The irrigation step: the rules of the own cells of every process, the service of the
// surface-water demand by reservoirs and rivers along the network on process 0, the
// reallocation when the rivers cannot serve it, and the mixing into the precipitation.
#include <algorithm>

#include "framework/collective.h"
#include "framework/tracer_settings_record.h"
#include "framework/zone_index.h"
#include "routing/irrigation/irrigationclass.h"
#include "routing/routing_units.h"

namespace tolvo {

int irrigationclass::ZoneIndex(int r, int c) const {
  return zone_index_of(settings().zones.code_index, grids_.zone_grid(r, c));
}

const IrrigationRecord* irrigationclass::RuleOf(int r, int c) const {
  if (table_ == nullptr || table_->empty()) return nullptr;
  const int e = static_cast<int>(grids_.codes(r, c));
  const int count = (*table_)[0].code;
  if (e < 1 || e > count || static_cast<std::size_t>(e) >= table_->size()) return nullptr;
  const IrrigationRecord& rule = (*table_)[static_cast<std::size_t>(e)];
  return static_cast<int>(rule.method) < 1 ? nullptr : &rule;
}

double irrigationclass::CellWeight(int r, int c) const {
  return !grids_.weights.empty() && grids_.weights(r, c) > -9998 ? grids_.weights(r, c) : 1.0;
}

bool irrigationclass::IsOwnCell(int r, int c) const {
  if (grids_.regions.empty()) return true;
  // Process 0 also keeps the cells of its rows that no process computes.
  const int owner = static_cast<int>(grids_.regions(r, c));
  return owner == rank() || (rank() == 0 && owner < 0);
}

bool irrigationclass::IsIrrigatedCell(int r, int c) const {
  if (!(grids_.zone_grid(r, c) > geometry().nodata_value)) return false;
  return grids_.regions.empty() || static_cast<int>(grids_.regions(r, c)) == rank();
}

void irrigationclass::AddToStatistics(int r, int c, int z, double groundwater, double surface) {
  statistics_[0]->AddValue(r, c, z, groundwater, 1);
  statistics_[1]->AddValue(r, c, z, surface, 1);
  surface_terms_.Add(r, c, geometry().ncols, z, surface * CellWeight(r, c));
}

void irrigationclass::SumCellWeights() {
  const GridGeometry& g = geometry();
  const RunContext& run = context();
  // The rules count every cell of a zone but those whose rule draws from neither source;
  // a reallocation spreads over the cells of a positive zone code. Both sets are fixed.
  const auto counted = [&](int r, int c) {
    const IrrigationRecord* rule = RuleOf(r, c);
    return rule == nullptr || rule->origin == 1 || rule->origin == 2;
  };
  RowOrderZoneSums sums;
  for (const bool reallocation : {false, true}) {
    sums.Clear();
    for (int r = strip().first; r <= strip().last; ++r) {
      for (int c = 1; c <= g.ncols; ++c) {
        if (!IsIrrigatedCell(r, c)) continue;
        if (reallocation ? !(grids_.zone_grid(r, c) > 0) : !counted(r, c)) continue;
        sums.Add(r, c, g.ncols, ZoneIndex(r, c), CellWeight(r, c));
      }
    }
    sums.Reduce(run, reallocation ? reallocation_weights_ : rule_weights_);
  }
  weights_summed_ = true;
}

void irrigationclass::ShareServiceDecision() {
  const auto n = static_cast<std::size_t>(n_zones_) + 1;
  const int n_t = TracerCount;
  if (rank() == 0) {
    for (int t = 1; t <= n_t; ++t) {
      for (int z = 0; z <= n_zones_; ++z) {
        surface_concentration_[static_cast<std::size_t>(t) * n + static_cast<std::size_t>(z)] =
            SurfaceWaterConcentration(t, z);
      }
    }
  }
  if (process_count() <= 1) return;
  // demand, reservoir share and river fraction per sub-basin, the shortage, then the
  // concentrations of tracers 1..T per sub-basin.
  const std::size_t tracers = static_cast<std::size_t>(std::max(n_t, 0)) * n;
  decision_.resize(3 * n + 1 + tracers);
  const auto at = [&](std::size_t offset) { return decision_.begin() + static_cast<std::ptrdiff_t>(offset); };
  if (rank() == 0) {
    std::ranges::copy(demand_, at(0));
    std::ranges::copy(reservoir_share_, at(n));
    std::ranges::copy(fraction_, at(2 * n));
    decision_[3 * n] = shortage_ ? 1.0 : 0.0;
    std::copy_n(surface_concentration_.begin() + static_cast<std::ptrdiff_t>(n), tracers, at(3 * n + 1));
  }
  broadcast_from_process_zero(std::span<double>(decision_));
  if (rank() == 0) return;
  std::copy_n(at(0), n, demand_.begin());
  std::copy_n(at(n), n, reservoir_share_.begin());
  std::copy_n(at(2 * n), n, fraction_.begin());
  shortage_ = decision_[3 * n] != 0;
  std::copy_n(at(3 * n + 1), tracers, surface_concentration_.begin() + static_cast<std::ptrdiff_t>(n));
}

double irrigationclass::RuleAmount(const IrrigationRecord& rule, int r, int c, int month, int day) const {
  const double dt = TimeStep;
  const double current = running_(r, c);
  // Filling the root zone from its moisture to the upper threshold, spread over a day.
  const double fill = (grids_.sb_high(r, c) - grids_.sb(r, c)) * grids_.root_depth(r, c) * 1000 * dt / 1440;
  const bool stop = dt >= 1440 || grids_.sb(r, c) >= grids_.sb_high(r, c);
  switch (rule.method) {
    case IrrigationMethod::DemandByEtRatio:
      if (grids_.etr_ratio(r, c) < rule.minETRbyETP) return current == 0 ? fill : current;
      return stop ? 0.0 : current;
    case IrrigationMethod::DemandBySuction:
      if (grids_.sb(r, c) < grids_.sb_low(r, c)) return current == 0 ? fill : current;
      return stop ? 0.0 : current;
    case IrrigationMethod::FixedTable:
    case IrrigationMethod::ScheduleRules:
      for (int k = 1; k <= rule.tabcnt; ++k) {
        const auto sk = static_cast<std::size_t>(k);
        if (rule.month[sk] == month && rule.day[sk] == day) return rule.amount[sk] * dt / 1440;
      }
      return 0.0;
  }
  return 0.0;
}

void irrigationclass::EvaluateRules(int month, int day) {
  const GridGeometry& g = geometry();
  surface_terms_.Clear();
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      if (!IsIrrigatedCell(r, c)) {
        running_(r, c) = g.nodata_value;
        continue;
      }
      const int z = ZoneIndex(r, c);
      const IrrigationRecord* rule = RuleOf(r, c);
      if (rule == nullptr) {
        running_(r, c) = 0;
        AddToStatistics(r, c, z, 0, 0);
        continue;
      }
      double amount = RuleAmount(*rule, r, c, month, day);
      if (rule->origin == 1) {
        amount = std::min(amount, grids_.max_pumping(r, c));
        AddToStatistics(r, c, z, amount, 0);
      } else if (rule->origin == 2) {
        AddToStatistics(r, c, z, 0, amount);
      }
      running_(r, c) = amount;
    }
  }
}

double irrigationclass::ReservoirOffer(int s) const {
  const auto k = static_cast<std::size_t>(s);
  if (routing_.from_reservoirs == nullptr) return 0.0;
  const double stored = (*routing_.from_reservoirs)[0][k];
  if (routing_.abfrel == nullptr) return stored;
  // The reservoir's content is routing millimetres over the area its outlet drains.
  const double to_routing = OwnToRoutingMillimetres(settings().zones.zones[k].rel, routing_.abfrel->relative_area[k],
                                                    routing_.abfrel->scale[k]);
  return to_routing > 0 ? stored / to_routing : 0.0;
}

void irrigationclass::ServeFromRiversAndReservoirs() {
  const double dt = TimeStep;
  const std::span<const ZoneRecord> zones = settings().zones.zones;
  shortage_ = false;
  for (int s = 1; s <= n_zones_; ++s) {
    const auto k = static_cast<std::size_t>(s);
    // A sub-basin without irrigated weight has no demand.
    demand_[k] = weight_sum_[k] > 0 ? surface_sum_[k] / weight_sum_[k] : 0.0;
    const double stored = ReservoirOffer(s);
    reservoir_share_[k] = stored > 0 ? std::min(demand_[k], stored) : 0.0;
    river_water_[k] = routing_.maxirrig != nullptr ? (*routing_.maxirrig)[0][k] : 0.0;
  }
  // River water serves the demand left, upstream sub-basins first; what they take is
  // missing in every sub-basin downstream.
  const double basin_area = zones[0].rel;
  if (routing_.target != nullptr) {
    for (int p = 1; p <= n_zones_; ++p) {
      const int g = routing_.target->tributaries[static_cast<std::size_t>(p)];
      if (g <= 0) continue;
      const auto sg = static_cast<std::size_t>(g);
      const double u = std::max(0.0, std::min(river_water_[sg], demand_[sg] - reservoir_share_[sg]));
      const double rel_g = zones[sg].rel;
      const auto reduce_record = [&](int t) {
        if (routing_.river_records.empty() || static_cast<std::size_t>(t) >= routing_.river_records.size()) return;
        RiverflowRecord& record = routing_.river_records[static_cast<std::size_t>(t)];
        if (record.routing_object == 0) return;
        record.flowm3s -= basin_area * u * rel_g / (dt * 0.06);
        record.flow_mm[0] = record.area_km2 > 0 ? dt * (record.flowm3s / record.area_km2) * 0.06 : 0.0;
        if (record.flow_mm[0] < 0) record.flow_mm[0] = record.flowm3s = 0;
      };
      reduce_record(g);
      for (int t = routing_.target->target[sg]; t > 0; t = routing_.target->target[static_cast<std::size_t>(t)]) {
        const auto st = static_cast<std::size_t>(t);
        const double rel_t = zones[st].rel;
        if (rel_t > 0) river_water_[st] = std::max(0.0, river_water_[st] - rel_g * u / rel_t);
        reduce_record(t);
      }
    }
  }
  for (int s = 1; s <= n_zones_; ++s) {
    const auto k = static_cast<std::size_t>(s);
    const double left = demand_[k] - reservoir_share_[k];
    fraction_[k] = 1;
    if (surface_sum_[k] > 0 && left > 1e-8) {
      fraction_[k] = river_water_[k] / left;
      if (fraction_[k] >= 1) {
        fraction_[k] = 1;
      } else {
        shortage_ = true;
      }
    }
    if (demand_[k] > ReservoirOffer(s)) shortage_ = true;
  }
}

void irrigationclass::Reallocate() {
  const GridGeometry& g = geometry();
  surface_terms_.Clear();
  // The surface-water table shows what the cells receive: it is cleared and takes the
  // reallocated amounts, cell by cell as the rules added the demand.
  zonalstatistic& surface_table = *statistics_[1];
  surface_table.ClearStepSums();
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!IsIrrigatedCell(r, c)) continue;
      const int z = ZoneIndex(r, c);
      const auto k = static_cast<std::size_t>(z);
      const IrrigationRecord* rule = RuleOf(r, c);
      const bool surface_water = rule != nullptr && rule->origin == 2;
      if (!(grids_.zone_grid(r, c) > 0)) {
        surface_table.AddValue(r, c, z, surface_water ? running_(r, c) : 0.0, 1);
        continue;
      }
      if (!surface_water) {
        surface_table.AddValue(r, c, z, 0.0, 1);
        continue;
      }
      // The reservoir serves its share w of the demand, the rivers their fraction f of the
      // rest: every surface-water cell receives w + f (1 - w) of its amount, so that the
      // sub-basin's cells receive the reservoir share plus the river water delivered.
      const double w = demand_[k] > 0 ? reservoir_share_[k] / demand_[k] : 0.0;
      const double amount = running_(r, c) * (w + fraction_[k] * (1 - w));
      running_(r, c) = amount;
      surface_terms_.Add(r, c, g.ncols, z, amount * CellWeight(r, c));
      surface_table.AddValue(r, c, z, amount, 1);
    }
  }
}

double irrigationclass::SurfaceWaterConcentration(int t, int z) const {
  const auto k = static_cast<std::size_t>(z);
  const auto st = static_cast<std::size_t>(t);
  const double c_river = routing_.maxirrig != nullptr ? (*routing_.maxirrig)[st][k] : 0.0;
  // Each cell's water comes as the reservoir's share w of its amount and the river's
  // fraction f of the rest; each share carries the concentration of the water it left.
  const double w = demand_[k] > 0 ? reservoir_share_[k] / demand_[k] : 0.0;
  if (w <= 0 || routing_.from_reservoirs == nullptr) return c_river;
  const double river = fraction_[k] * (1 - w);
  return (w * (*routing_.from_reservoirs)[st][k] + river * c_river) / (w + river);
}

void irrigationclass::MixAndAddToPrecipitation() {
  const GridGeometry& g = geometry();
  const int n_t = TracerCount;
  const auto n = static_cast<std::size_t>(n_zones_) + 1;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const double irrigation = running_(r, c);
      // Process 0 also passes over cells outside the basin (nodata), which the soil's grid
      // of the amounts may not store.
      if (grids_.amounts.holds(r, c)) grids_.amounts(r, c) = irrigation;
      // A cell that takes no irrigation water passes the precipitation on as it fell.
      for (int t = 1; t <= n_t; ++t) {
        const auto st = static_cast<std::size_t>(t);
        grids_.handed_on_concentration[st](r, c) = grids_.input_concentration[st](r, c);
      }
      if (!IsIrrigatedCell(r, c) || !(grids_.zone_grid(r, c) > 0)) continue;
      const IrrigationRecord* rule = RuleOf(r, c);
      const int e = static_cast<int>(grids_.codes(r, c));
      if (rule == nullptr && e != 0) continue;
      const double P = grids_.precipitation(r, c);
      const double I = std::max(irrigation, 0.0);
      const int z = ZoneIndex(r, c);
      for (int t = 1; t <= n_t; ++t) {
        const auto st = static_cast<std::size_t>(t);
        const GridView conc = grids_.tracer_concentration[st];
        const double c_input = grids_.input_concentration[st](r, c);
        if (I > 0 && rule != nullptr && (rule->origin == 1 || rule->origin == 2)) {
          const double c_irrigation = rule->origin == 1 ? grids_.soil_concentration[st](r, c)
                                                        : surface_concentration_[st * n + static_cast<std::size_t>(z)];
          conc(r, c) = WeightedMean(c_input, c_irrigation, P, I);
        } else if (I <= 0) {
          conc(r, c) = P > 0 ? c_input : 0.0;
        }
        grids_.handed_on_concentration[st](r, c) = conc(r, c);
        TracerRecords[st].statistic->AddValue(r, c, z, conc(r, c), P + I);
      }
      grids_.precipitation(r, c) = P + I;
    }
  }
}

}  // namespace tolvo
