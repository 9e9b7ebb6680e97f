// The soil model's side of its runoff concentration (runoff_concentration/): the cells'
// flow-time zones and first base flow at the set-up, and at the end of every step the
// runoff at the sub-basin outlets into the statistics, the statistics' end of step and
// the grid outputs.

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "framework/tracer_settings_record.h"
#include "framework/zone_index.h"
#include "setup/flow_time_zones.h"
#include "subsurface/soil/subbasin_runoff.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

std::span<const std::vector<double>> unsatzonmodellklasse::RunoffArray(const std::vector<std::vector<double>>& a,
                                                                       const char* name) const {
  if (ModuleSwitch == 0) return {};
  if (a.empty() || a[0].empty()) {
    log() << "FATAL: " << name << (a.empty() ? "" : "[0]")
          << " not initialized (may be, tracer module not linked? -> programmers error!)"
          << "[end-entry]";
    RaiseError(kMissingSubbasinRunoff);
  }
  return a;
}

void unsatzonmodellklasse::InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers,
                                       StatisticsRegistry& registry, int capacity) {
  if (ModuleSwitch == 0) return;
  SetUpTracers(n_tracers, tracers, registry, capacity);
  InitFlowTimeZones();
  runoff_.allocate_runoff();
  std::vector<double> step_decay(static_cast<std::size_t>(std::max(TracerCount, 0)) + 1, 1.0);
  for (int t = 1; t <= TracerCount; ++t) {
    const TracerSettingsRecord& s = tracers[static_cast<std::size_t>(t)];
    if (s.radioactive == 1) step_decay[static_cast<std::size_t>(t)] = decay_over_step(s, TimeStep);
  }
  runoff_.set_step_decay(std::move(step_decay));
  SetUpRiverExchange(registry);
  // A run that continues the soil's and the aquifers' tracers from their files keeps the
  // aquifers' top layer as the earlier run left it.
  tracers_.first_concentrations(TracerCells(), StorageGridsReadCode == 1 && aquifer_tracers_read);
  FirstBaseflowAndTotalRunoff();
  if (StorageGridsReadCode == 1) {
    // A continued run: irrigation takes the top layers' concentrations that the end of
    // the earlier run's last step left, as the step of an unbroken run would.
    tracers_.update_values(TracerCells());
    ReadStorageContent();
  }
}

void unsatzonmodellklasse::InitFlowTimeZones() {
  if (ModuleSwitch == 0) return;
  log() << "looking for longest flow travel time"
        << "[end-entry]";
  if (grids_.flow_times.empty()) {
    runoff_.make_single_zones(log(), rank(), subbasins_.zone_count, TracerCount);
    return;
  }
  // Flow times become zones: whole model steps, at least 1; a cell without a usable flow
  // time joins zone 1 (no water may wait in a zone that never reaches the outlet).
  grid_table& table = *grids();
  const int index = FindGrid("flow_times", true);
  const GridView flow_times = table[index].values;
  const double nodata = geometry().nodata_value;
  const double dt = TimeStep;
  std::vector<FlowTimeZoneCell> cells;
  std::ostringstream dots;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const int s = zone_index_of(subbasins_.code_index, static_cast<int>(grids_.zone(r, c)));
      const double steps = flow_time_in_steps(flow_times(r, c), dt, nodata);
      cells.push_back({s, steps, grids_.rel_cell_area.empty() ? 1.0 : grids_.rel_cell_area(r, c)});
      flow_times(r, c) = std::max(1, FlowTimeZoneOf(steps, nodata));
    }
    dots << ".";
  }
  log() << dots.str() << "[end-entry]";
  runoff_.make_zones(log(), rank(), subbasins_, cells, nodata, TracerCount,
                     table[index].file_name.value_or("flow_times"));
}

void unsatzonmodellklasse::FirstBaseflowAndTotalRunoff() {
  const auto T = static_cast<std::size_t>(std::max(TracerCount, 0));
  const GridView baseflow = grids_.baseflow.view();
  const SubbasinParameters& sp = settings_.subbasins;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const int s = zone_index_of(subbasins_.code_index, static_cast<int>(grids_.zone(r, c)));
      if (s < 1) continue;
      const auto si = static_cast<std::size_t>(s);
      double U = baseflow(r, c);
      if (groundwater_coupling == 0) {
        const double distance = grids_.groundwater_distance.view()(r, c);
        const double exponent = distance == 0 ? 0.0 : sp.kelsqlat[si] * distance;
        U = sp.max_baseflow[si] * std::exp(exponent);
        baseflow(r, c) = U;
      }
      const double w = grids_.rel_cell_area.empty() ? 1.0 : grids_.rel_cell_area(r, c);
      runoff_.add_base_flow(0, s, U * w, w);
      // A tracer's first runoff is the concentration of the base flow, weighted by it.
      for (std::size_t t = 1; t <= T; ++t) runoff_.add_base_flow(t, s, w * U * tracers_[t].values(r, c), w * U);
    }
  }
  runoff_.first_total_runoff();
}

void unsatzonmodellklasse::concentrateSubbasinRunoff(const ModelDate& d) {
  if (ModuleSwitch == 0) return;
  EmptyTakenSurfaceStorage();
  runoff_.concentrate(rank(), {.dt_min = TimeStep,
                               .pass_through = surface_routing_active_ != 0,
                               .direct_recession_min = settings_.subbasins.kelsqd,
                               .interflow_recession_min = settings_.subbasins.kelsqi,
                               .glaciers = glacier_records_});
  if (rank() == 0) {
    const auto set = [&](Table which, int s, double value) {
      StatisticsTable& st = outputs_.tables[static_cast<std::size_t>(which)];
      if (!st.table) return;
      const double rel = st.zones[static_cast<std::size_t>(s)].rel;
      st.table->SetZoneSums(s, rel, rel * value, rel);
    };
    for (int s = 1; s <= subbasins_.zone_count; ++s) {
      const auto si = static_cast<std::size_t>(s);
      set(Table::Qd, s, runoff_.direct_outflow()[0][si]);
      set(Table::Qi, s, runoff_.interflow_outflow()[0][si]);
      set(Table::Qb, s, runoff_.base_flow()[0][si]);
      set(Table::Qg, s, runoff_.total_runoff()[0][si]);
    }
  }
  // End of step of every statistic, in a fixed order.
  outputs_.end_step(d);

  // Grid outputs of the step.
  const auto grid = [&](const OwnedGrid& g) {
    if (g.index > 0) WriteGridOutputs(g.index, true, false);
  };
  const auto stack = [&](const OwnedGrid& g) {
    if (g.index > 0) WriteStackOutputs(g.index);
  };
  grid(grids_.sb1);
  grid(grids_.sb2);
  grid(grids_.root_grid);
  stack(grids_.theta);
  stack(grids_.hydraulic_heads);
  stack(grids_.geodetic_heads);
  stack(grids_.q_down);
  for (const OwnedGrid* g :
       {&grids_.groundwater_distance, &grids_.theta_in_level, &grids_.recharge, &grids_.macropore, &grids_.substeps,
        &grids_.uprise, &grids_.percolation, &grids_.groundwater_level, &grids_.infex, &grids_.saturation,
        &grids_.directflow, &grids_.interflow, &grids_.baseflow, &grids_.river_infiltration, &grids_.river_exfiltration,
        &grids_.ponding_storage, &grids_.drainage_flow}) {
    // With the groundwater model "baseflow" holds its hand-back rate, which that model
    // writes at the end of its step; a second write here would count every step twice in
    // the grid's sums and means.
    if (g == &grids_.baseflow && groundwater_coupling != 0) continue;
    grid(*g);
  }
  // Soil temperatures, thaw depth and the layered snow pack.
  stack(grids_.soil_temperature);
  grid(grids_.thaw_depth);
  for (const OwnedGrid* g :
       {&grids_.solid_snow, &grids_.liquid_snow, &grids_.temperature_snow, &grids_.theta_snow, &grids_.hydraulic_snow,
        &grids_.geodetic_snow, &grids_.q_down_snow, &grids_.thickness_snow, &grids_.density_snow}) {
    stack(*g);
  }
  grid(grids_.upper_index_snow);
  EndStepTracers(d);
}

}  // namespace tolvo
