// The soil model's time step: the choice of the water input, the preparation of a model
// step, one soil sub-step of every column (the parallel column loop) and its bookkeeping
// into the flow-time zones, the statistics and the control-point series.

#include <algorithm>
#include <cstdio>
#include <iomanip>

#include "framework/error_code.h"
#include "framework/file_handle.h"
#include "framework/grid_table.h"
#include "framework/parallel.h"
#include "framework/signals.h"
#include "framework/water_input.h"
#include "framework/zone_index.h"
#include "subsurface/soil/unsatzonmodellklasse.h"
#include "tables/irrigation_table.h"

namespace tolvo {
void unsatzonmodellklasse::PrepareDrawnBaseflow() { grids_.prepare_drawn_baseflow(*this, groundwater_coupling != 0); }

void unsatzonmodellklasse::PrepareGroundwaterIrrigation() { grids_.prepare_groundwater_irrigation(*this); }

GridView unsatzonmodellklasse::DrawnBaseflow() { return grids_.drawn_baseflow_view(); }

ConstGridView unsatzonmodellklasse::UndrawnHandBack() {
  if (ModuleSwitch == 0) return {};
  PrepareDrawnBaseflow();
  const Grid& undrawn = grids_.undrawn_hand_back;
  return undrawn.empty() ? ConstGridView() : undrawn.view();
}

void unsatzonmodellklasse::selectInfiltrationInput(bool interception_first) {
  if (ModuleSwitch == 0) return;
  interception_first_ = interception_first;
  if (input_index_ > 0) return;
  input_index_ = require_water_input_grid(*this, WaterInputLevel::kGround, interception_first);
  if (isLayeredSnowActive() && input_index_ == FindGrid("snowcover_outflow", true)) {
    const ConstGridView outflow = (*grids())[input_index_].values;
    if (!outflow.empty()) {
      grids_.snow_outflow_kept = grids_.new_grid(*this, outflow.rows());
    }
  }
}

void unsatzonmodellklasse::keepSnowOutflow() {
  if (ModuleSwitch == 0 || grids_.snow_outflow_kept.empty()) return;
  const ConstGridView outflow = (*grids())[input_index_].values;
  const GridView kept = grids_.snow_outflow_kept.view();
  for_each_row(kept.rows(), kept.ncols(), [&](int r) {
    const ColumnRange stored = kept.stored_columns(r);
    if (stored.empty()) return;
    const auto first = static_cast<std::ptrdiff_t>(stored.first);
    std::copy(outflow.row(r).begin() + first, outflow.row(r).begin() + stored.last + 1, kept.row(r).begin() + first);
  });
}

void unsatzonmodellklasse::prepareTimeStep(const ModelDate& d) {
  if (ModuleSwitch == 0) return;
  grids_.bind_at_first_step(*this);
  date_ = d;
  current_date() = d;
  const int interval = GetLogInterval();
  const long long shifted = static_cast<long long>(static_cast<double>(d.hour) + GetHourShift());
  if (interval == 1 || (interval > 0 && shifted % interval == 0)) {
    log() << std::setw(20) << section() << " " << d.day << "." << d.month << "." << d.year << " " << d.hour << ". h "
          << "(time of meteo data)" << outputs_.option_tag << "[end-entry]";
  }
  if (isHeatTransferActive()) SetStartTemperatures();
  if (!glacier_area_changes_ && !grids_.glacier_old.empty() && !grids_.glacier.empty()) {
    glacier_area_changes_ = true;
    glacier_seen_.reserve(static_cast<std::size_t>(std::max(0, strip().count())) *
                          static_cast<std::size_t>(geometry().ncols));
    for (int r = strip().first; r <= strip().last; ++r) {
      for (int c = 1; c <= geometry().ncols; ++c) glacier_seen_.push_back(grids_.glacier(r, c));
    }
  }
  if (!grids_.snow_water_received.empty()) {
    const GridView received = grids_.snow_water_received.view();
    for_each_row(received.rows(), received.ncols(), [&](int r) {
      const ColumnRange stored = received.stored_columns(r);
      if (!stored.empty()) std::fill(received.row(r).begin() + stored.first, received.row(r).begin() + stored.last + 1, 0.0);
    });
  }
  runoff_.shift();
  first_sub_step_ = true;
  sub_steps_done_ = 0;
  outputs_.begin_step();
  tracers_.begin_step();
}

void unsatzonmodellklasse::EmptyTakenSurfaceStorage() {
  if (!grids_.silting_up_from_storage || surface_routing_active_ != 0) return;
  const int index = FindGrid("SurfStorSiltingUp", true);
  if (index <= 0 || grids_.zone.empty()) return;
  const GridView storage = (*grids())[index].values;
  if (storage.empty()) return;
  const double nodata = geometry().nodata_value;
  const RowRange rows{std::max(storage.rows().first, grids_.zone.rows().first),
                      std::min(storage.rows().last, grids_.zone.rows().last)};
  for_each_row(rows, storage.ncols(), [&](int r) {
    for (int c = 1; c <= storage.ncols(); ++c) {
      if (grids_.zone(r, c) != nodata) storage(r, c) = 0;
    }
  });
}

void unsatzonmodellklasse::BindColumnGrids() {
  SoilColumnGrids& g = column_grids_;
  grids_.bind_column_grids(*this, settings_, n_landuse_layers_, input_index_, groundwater_coupling != 0, g);
  loop_settings_.lake_switch = lakes_.lake_switch;
  loop_settings_.lakes_with_outlet = lakes_.with_outlet;
  // A layered snow pack of a switch other than 1 closes the macropores everywhere; switch 1
  // only under snow.
  loop_settings_.macropores = heat_.layered_snow.pack != LayeredSnowSwitch::kOnWithoutMacropores;
  const int L = n_landuse_layers_;

  SoilColumnLoopSettings& s = loop_settings_;
  s.method = settings_.method;
  s.sub_steps = GetSubSteps() > 0 ? GetSubSteps() : 1;
  s.dt_sub = TimeStep * 60 / s.sub_steps;
  s.min_dynamic_s = settings_.min_dynamic_step_s;
  s.tuning = {settings_.max_error, settings_.max_iterations};
  s.clay_ksat = settings_.ksat_clay;
  s.cellsize = geometry().cellsize;
  s.nodata = geometry().nodata_value;
  s.rank = rank();
  s.rows = strip();
  s.ncols = geometry().ncols;
  s.hru_run = settings().spin_up > 0 && !g.hru_master.empty();
  s.soils = *settings().soils;
  s.landuse = settings().landuse;
  if (settings().irrigation != nullptr) {
    const std::vector<IrrigationRecord>& records = *settings().irrigation;
    irrigation_origin_.assign(records.size(), 0);
    for (std::size_t k = 1; k < records.size(); ++k) irrigation_origin_[k] = records[k].origin;
    s.irrigation_origin = irrigation_origin_;
  }
  const SubbasinParameters& sp = settings_.subbasins;
  s.subbasins = {subbasins_.code_index, sp.flussdichte, sp.kelsqlat, sp.max_baseflow, sp.SR_Anteil};
  s.silting = g.silting.empty() ? 0 : grids_.silting_up_from_storage ? 2 : 1;
  s.silting_each_sub_step = s.silting == 2 && surface_routing_active_ != 0;
  s.baseflow_given = groundwater_coupling != 0;
  s.control_row = settings().spin_up > 0 ? 0 : settings_.control_row;
  s.control_col = settings_.control_col;
  char name[64];
  std::snprintf(name, sizeof name, "modell_%d.log", 0);
  s.solver_log_file = name;
  const bool pack = isHeatTransferActive() && heat_.pack_in_columns();
  workspace_ = std::make_unique<SoilColumnWorkspace>(n_layers_, L, pack ? heat_.n_snow : 0);
  BindColumnTracers();
  BindRiverGrids();
  BindHruCopy();
  column_grids_bound_ = true;
}

void unsatzonmodellklasse::RunStep(long long hour, long long day, long long month, long long year) {
  if (ModuleSwitch == 0) return;
  if (!column_grids_bound_) BindColumnGrids();
  date_ = {year, month, day, hour};
  const bool exchange = settings_.surface_water_interaction > 1;
  if (exchange) exchangeCellsBeforeStep();
  loop_settings_.spare_columns = cell_exchange_.spare_columns();
  loop_settings_.external_table = external_groundwater_.applied();
  loop_settings_.first_sub_step = first_sub_step_;
  first_sub_step_ = false;
  loop_settings_.sub_steps_after = std::max(GetSubSteps() - ++sub_steps_done_, 0);
  loop_settings_.dumps = outputs_.dumps_of_step(dump_options_, rank(), year, month, day, hour);
  loop_settings_.day = static_cast<int>(day);
  loop_settings_.month = static_cast<int>(month);
  loop_settings_.hour = static_cast<int>(hour);
  if (isHeatTransferActive()) PrepareHeatColumns(date_);
  const int fpe_state = FpeReportState;
  const SoilColumnGrids& step_grids = cell_exchange_.step_column_grids(column_grids_, log());
  SoilColumnLoopReport report = soil_column_loop(*this, loop_settings_, step_grids, *workspace_);
  ReportFPE(report.fpe, fpe_state);
  // The results go back to their holders before a failure is raised, so that the row
  // tables are whole again and every process has made the same collective calls.
  if (exchange) exchangeCellsAfterStep();
  // After every computed cell is back with its holder, so that glacier cells read the
  // temperatures of this sub-step whatever the thread or process that computed them.
  TakeGlacierCellTemperatures();
  finish_cell_dumps(log(), report, loop_settings_.dumps != nullptr);
  raise_column_failure(log(), report);
  if (loop_settings_.hru_run) copyHruMasterValues();

  // ETR2ETP: the share of the potential transpiration the land uses transpired.
  if (!grids_.etr2etp.grid.empty()) {
    const GridView ratio = grids_.etr2etp.view();
    const SoilColumnGrids& g = column_grids_;
    for (int r = strip().first; r <= strip().last; ++r) {
      for (int c = 1; c <= geometry().ncols; ++c) {
        if (!IsOwnCell(r, c)) continue;
        double real = 0, potential = 0;
        for (int l = 1; l <= n_landuse_layers_; ++l) {
          const auto k = static_cast<std::size_t>(l);
          if (!g.real_transpiration[k].empty()) real += g.real_transpiration[k](r, c);
          if (!g.pot_transpiration[k].empty()) potential += g.pot_transpiration[k](r, c);
        }
        const bool dry = !grids_.sbhigh.grid.empty() && grids_.sb1.view()(r, c) < grids_.sbhigh.view()(r, c);
        ratio(r, c) = dry && potential > 0 ? real / potential : 1.0;
      }
    }
  }

  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (IsOwnCell(r, c)) AddCellToZonesAndStatistics(r, c);
    }
  }
  AppendControlPointRecords();
}

int unsatzonmodellklasse::ZoneOfCell(int r, int c, bool soil_part) const {
  if (grids_.flow_times.empty() || (soil_part && surface_routing_active_ != 0)) return 1;
  return std::max(1, static_cast<int>(grids_.flow_times(r, c)));
}

// Under surface routing the soil is offered in every sub-step the whole surface storage
// that routing left, and what of it does not infiltrate comes back in the direct runoff,
// which routing takes up again. Counted as it stands, water that waits on the surface
// would be direct runoff once per sub-step. The zones count what the surface gained: the
// direct runoff less the storage offered. Stored water that infiltrates later reaches no
// river, so it is taken back from the direct runoff of the sub-step in which it
// infiltrates; a step's value may then be negative, when the soil takes more from the
// surface than it hands it. Over a run the sum is the water the routing received: what
// reached the rivers plus what the surface still holds.
double unsatzonmodellklasse::NewDirectRunoff(int r, int c) {
  const double direct = grids_.directflow.view()(r, c);
  const ConstGridView stored = column_grids_.silting;
  if (!loop_settings_.silting_each_sub_step || stored.empty()) return direct;
  return direct - stored(r, c);
}

void unsatzonmodellklasse::AddCellToZonesAndStatistics(int r, int c) {
  const SoilColumnGrids& g = column_grids_;
  const double glacier = g.glacier.empty() ? 0 : std::clamp(g.glacier(r, c), 0.0, 1.0);
  const double D = 1 - glacier;
  const double N = loop_settings_.sub_steps;
  const int s = zone_index_of(subbasins_.code_index, grids_.zone(r, c));
  if (s < 1) return;
  const double A = grids_.rel_cell_area.empty() ? 1 : grids_.rel_cell_area(r, c);
  const auto add = [&](Table t, double value, double weight) {
    StatisticsTable& st = outputs_.tables[static_cast<std::size_t>(t)];
    if (st.table) st.table->AddValue(r, c, s, value, weight);
  };
  double immobilised = 0;
  if (!grids_.glacier_old.empty() && !g.glacier.empty()) {
    const double before = grids_.glacier_old(r, c);
    const double now = g.glacier(r, c);
    if (before != now && before >= 0 && now >= 0) immobilised = (before - now) * grids_.sb2.view()(r, c);
  }
  // The irrigation pumped from groundwater, in mm per sub-step, is no base flow.
  const double irrigation = grids_.groundwater_irrigation.empty() ? 0 : grids_.groundwater_irrigation(r, c);
  if (glacier < 1) {
    const int z = ZoneOfCell(r, c, true);
    runoff_.add_to_zone(0, 0, s, z, D, NewDirectRunoff(r, c) * A * D * N, A * D);
    runoff_.add_to_zone(1, 0, s, z, D, grids_.interflow.view()(r, c) * A * D * N, A * D);
    tracers_.add_to_zones(runoff_, r, c, s, z, A * D, grids_.directflow.view()(r, c), grids_.interflow.view()(r, c));
    add(Table::Sb1, grids_.sb1.view()(r, c), D);
    add(Table::Sb2, grids_.sb2.view()(r, c), D);
    if (!grids_.glacier_old.empty()) add(Table::Immo, immobilised, D);
    add(Table::Root, grids_.root_grid.view()(r, c), D);
    add(Table::InfEx, N * grids_.infex.view()(r, c), D);
    add(Table::Gwn, N * grids_.recharge.view()(r, c), D);
    add(Table::Macro, N * grids_.macropore.view()(r, c), D);
    if (!grids_.substeps.grid.empty()) add(Table::Substeps, grids_.substeps.view()(r, c), D);
    add(Table::Infilt, N * grids_.total_infiltration.view()(r, c), D);
    add(Table::GwStand, grids_.groundwater_distance.view()(r, c), D);
    // With the groundwater model the base flow of the rivers is the cells' exfiltration;
    // the water handed to the aquifer is no runoff.
    const bool rivers = !grids_.river_exfiltration.grid.empty();
    const double base = rivers ? N * grids_.river_exfiltration.view()(r, c) : N * (DrawnBaseflow()(r, c) - irrigation);
    add(Table::Qb, base, D);
    if (rivers) {
      add(Table::GwIn, N * grids_.river_infiltration.view()(r, c), D);
      add(Table::GwEx, N * grids_.river_exfiltration.view()(r, c), D);
    }
    const double w = grids_.rel_cell_area.empty() ? D : grids_.rel_cell_area(r, c) * D;
    runoff_.add_base_flow(0, s, base * w, w);
    tracers_.add_to_base_flow(runoff_, r, c, s, base / N, w);
    if (settings_.ponding()) add(Table::Pond, grids_.ponding_storage.view()(r, c), D);
    if (!grids_.drainage_flow.grid.empty()) add(Table::QDrain, N * grids_.drainage_flow.view()(r, c), D);
    if (!grids_.thaw_depth.grid.empty()) add(Table::ThawDepth, grids_.thaw_depth.grid(r, c), 1);
  }
  if (glacier > 0) {
    const int z = ZoneOfCell(r, c, false);
    for (const int queue : {0, 1}) runoff_.add_to_zone(queue, 0, s, z, glacier, 0, A * glacier);
    for (const Table t :
         {Table::Sb1, Table::Sb2, Table::Root, Table::InfEx, Table::Gwn, Table::Macro, Table::Substeps, Table::Infilt,
          Table::GwStand, Table::Qb, Table::GwIn, Table::GwEx, Table::Pond, Table::QDrain}) {
      add(t, 0, glacier);
    }
    if (!grids_.glacier_old.empty()) add(Table::Immo, immobilised, glacier);
    const double w = grids_.rel_cell_area.empty() ? glacier : grids_.rel_cell_area(r, c) * glacier;
    runoff_.add_base_flow_weight(s, w);
  }
}

void unsatzonmodellklasse::AppendControlPointRecords() {
  const std::array<long long, 4> date{date_.year, date_.month, date_.day, date_.hour};
  if (outputs_.append_control_point_records(log(), grids_, DrawnBaseflow(), workspace_->control(), settings_, n_layers_,
                                            n_landuse_layers_, settings().spin_up > 0, geometry().nodata_value, date)) {
    AppendTracerPointRecords(date);
  }
}

void unsatzonmodellklasse::WriteOutPointSeries() {
  if (outputs_.write_out_point_series(log(), n_layers_)) WriteOutTracerPointSeries();
}

void unsatzonmodellklasse::FlushStatistics() {
  if (ModuleSwitch == 0) return;
  WriteOutPointSeries();
  outputs_.flush_tables();
  tracers_.flush_rows();
}

double unsatzonmodellklasse::own_cells_water_mm() const {
  double sum = 0;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      const SoilRecord& soil = SoilOf(r, c);
      for (int l = 1; l <= soil.layerCount; ++l) {
        sum += grids_.theta.stack(r, c, l) * soil.thickness[static_cast<std::size_t>(l)] * 1000;
      }
      if (settings_.ponding()) sum += grids_.ponding_storage.grid(r, c);
    }
  }
  return sum;
}

}  // namespace tolvo
