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
#include "subsurface/soil/unsatzonmodellklasse.h"
#include "tables/irrigation_table.h"

namespace tolvo {
namespace {

std::string Layer(std::string_view prefix, int k) { return std::string(prefix) + std::to_string(k); }

}  // namespace

void unsatzonmodellklasse::PrepareDrawnBaseflow() {
  if (groundwater_coupling == 0 || !grids_.drawn_baseflow.empty()) return;
  grids_.drawn_baseflow = Grid(strip().first, strip().last, geometry().ncols, geometry().nrows);
}

void unsatzonmodellklasse::PrepareGroundwaterIrrigation() {
  if (!grids_.groundwater_irrigation.empty() || grids_.irrigation_amounts.grid.empty() || settings().irrigation == nullptr) return;
  const std::vector<IrrigationRecord>& records = *settings().irrigation;
  if (std::none_of(records.begin() + 1, records.end(), [](const IrrigationRecord& e) { return e.origin == 1; })) return;
  grids_.groundwater_irrigation = Grid(strip().first, strip().last, geometry().ncols, geometry().nrows);
}

GridView unsatzonmodellklasse::DrawnBaseflow() {
  return grids_.drawn_baseflow.empty() ? grids_.baseflow.view() : grids_.drawn_baseflow.view();
}

void unsatzonmodellklasse::selectInfiltrationInput(bool interception_first) {
  if (ModuleSwitch == 0) return;
  interception_first_ = interception_first;
  if (input_index_ > 0) return;
  const std::string throughfall = Layer("throughfall", 0);
  input_index_ = interception_first ? RequireOneOf3Grids("snowcover_outflow", throughfall, "precipitation")
                                    : RequireOneOf3Grids(throughfall, "snowcover_outflow", "precipitation");
  if (isLayeredSnowActive() && input_index_ == FindGrid("snowcover_outflow", true)) {
    const ConstGridView outflow = (*grids())[input_index_].values;
    if (!outflow.empty()) {
      grids_.snow_outflow_kept = Grid(outflow.rows().first, outflow.rows().last, outflow.ncols(), geometry().nrows);
    }
  }
}

void unsatzonmodellklasse::keepSnowOutflow() {
  if (ModuleSwitch == 0 || grids_.snow_outflow_kept.empty()) return;
  const ConstGridView outflow = (*grids())[input_index_].values;
  const GridView kept = grids_.snow_outflow_kept.view();
  for_each_row(kept.rows(), [&](int r) { std::ranges::copy(outflow.row(r), kept.row(r).begin()); });
}

void unsatzonmodellklasse::prepareTimeStep(const ModelDate& d) {
  if (ModuleSwitch == 0) return;
  grids_.bind_at_first_step(*this);
  date_ = d;
  current_date() = d;
  const int interval = GetLogInterval();
  const long long shifted = static_cast<long long>(static_cast<double>(d.hour) + GetHourShift());
  if (interval == 1 || (interval > 0 && shifted % interval == 0)) {
    log() << std::setw(20) << section() << " " << d.day << "." << d.month << "." << d.year << " " << d.hour
          << ". h " << "(time of meteo data)" << option_tag_ << "[end-entry]";
  }
  if (isHeatTransferActive()) SetStartTemperatures();
  if (!grids_.snow_water_received.empty()) {
    const GridView received = grids_.snow_water_received.view();
    for_each_row(received.rows(), [&](int r) { std::ranges::fill(received.row(r), 0.0); });
  }
  runoff_.shift();
  for (const Table t : {Table::GwStand, Table::Gwn, Table::Macro, Table::Substeps, Table::Infilt, Table::Sb1,
                        Table::Sb2, Table::Immo, Table::Root, Table::InfEx, Table::Qd, Table::Qi, Table::Qb,
                        Table::GwIn, Table::GwEx, Table::Qg, Table::QDrain, Table::Pond}) {
    StatisticsTable& s = tables_[static_cast<std::size_t>(t)];
    if (s.table) s.table->BeginStep();
  }
  tracers_.begin_step();
  if (StatisticsTable& s = tables_[static_cast<std::size_t>(Table::ThawDepth)]; s.table) s.table->BeginStep();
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
  for_each_row(rows, [&](int r) {
    for (int c = 1; c <= storage.ncols(); ++c) {
      if (grids_.zone(r, c) != nodata) storage(r, c) = 0;
    }
  });
}

void unsatzonmodellklasse::BindColumnGrids() {
  grid_table& table = *grids();
  const auto mutable_if_present = [&](const std::string& id) {
    const int index = FindGrid(id, true);
    return index > 0 ? table[index].values : GridView();
  };
  SoilColumnGrids& g = column_grids_;
  g.zone = grids_.zone;
  g.regions = grids_.regions;
  g.soil_types = grids_.soil_types;
  g.glacier = BindIfPresent("GlacierizedCells");
  grids_.glacier_old = BindIfPresent("GlacierizedCellsOld");
  if (settings().spin_up > 0) g.hru_master = BindIfPresent("MasterHydrologicResponseUnits");
  if (input_index_ > 0) g.input = table[input_index_].values;
  if (!grids_.snow_outflow_kept.empty()) {
    g.snow_outflow = grids_.snow_outflow_kept.view();
  } else if (const int snow_outflow = FindGrid("snowcover_outflow", true); snow_outflow > 0) {
    g.snow_outflow = table[snow_outflow].values;
  }
  if (!grids_.snow_water_received.empty()) g.snow_water_received = grids_.snow_water_received.view();
  if (!grids_.silting_up_from_storage) {
    g.silting = BindIfPresent("DirectRunoffSiltingUp");
  } else {
    g.silting = BindIfPresent("SurfStorSiltingUp");
  }
  g.snow_solid = BindIfPresent("snowstorage_solid");
  g.tangens_beta = grids_.tangens_beta.view();
  g.clay_depth = grids_.clay_depth;
  g.drainage_level = grids_.drainage_level.grid.empty() ? ConstGridView() : ConstGridView(grids_.drainage_level.view());
  g.drainage_distance = grids_.drainage_distance;
  g.max_ponding = grids_.max_ponding;
  g.lake_codes = grids_.lake_codes;
  loop_settings_.lake_switch = lake_switch_;
  loop_settings_.lakes_with_outlet = lakes_with_outlet_;
  // A layered snow pack of a switch other than 1 closes the macropores everywhere; switch 1
  // only under snow.
  loop_settings_.macropores = !(isLayeredSnowActive() && layered_snow_.on != 1);
  g.irrigation_codes = grids_.irrigation_codes;
  g.pot_evaporation = BindIfPresent("potential_evaporation");
  const int L = n_landuse_layers_;
  g.landuse.assign(static_cast<std::size_t>(L) + 1, ConstGridView());
  g.vegetation_cover = g.landuse;
  g.root_depth = g.landuse;
  g.pot_transpiration = g.landuse;
  grids_.lai = grids_.vcf = grids_.rsc = grids_.rsi = grids_.z0 = g.landuse;
  g.real_transpiration.assign(static_cast<std::size_t>(L) + 1, GridView());
  for (int l = 0; l <= L; ++l) {
    const auto k = static_cast<std::size_t>(l);
    g.pot_transpiration[k] = BindIfPresent(Layer("pot_transpiration", l));
    g.real_transpiration[k] = mutable_if_present(Layer("real_transpiration", l));
    if (l == 0) continue;
    g.landuse[k] = BindIfPresent(Layer("landuse", l));
    g.vegetation_cover[k] = BindIfPresent(Layer("vegetation_coverage_degree", l));
    g.root_depth[k] = grids_.root_depth[k];
    grids_.lai[k] = BindIfPresent(Layer("leaf_area_index", l));
    grids_.vcf[k] = g.vegetation_cover[k];
    grids_.rsc[k] = BindIfPresent(Layer("SurfaceCanopyResistance", l));
    grids_.rsi[k] = BindIfPresent(Layer("SurfaceIntercepResistance", l));
    grids_.z0[k] = BindIfPresent(Layer("RoughnessLength", l));
  }
  grids_.albedo = BindIfPresent("albedo");
  grids_.surface_resistance = BindIfPresent("SurfaceEvaporationResistance");
  g.real_evaporation = mutable_if_present("real_evaporation");
  g.groundwater_level = grids_.groundwater_level.view();
  g.groundwater_distance = grids_.groundwater_distance.view();
  g.theta_in_level = grids_.theta_in_level.view();
  if (settings_.pond == 1) g.ponding = grids_.ponding_storage.view();
  g.baseflow = grids_.baseflow.view();
  PrepareDrawnBaseflow();
  g.baseflow_drawn = grids_.drawn_baseflow.empty() ? GridView() : grids_.drawn_baseflow.view();
  g.theta = grids_.theta.stack_view();
  g.hydraulic_heads = grids_.hydraulic_heads.stack_view();
  g.geodetic_heads = grids_.geodetic_heads.stack_view();
  g.q_down = grids_.q_down.stack_view();
  g.q_downext = grids_.q_downext.view();
  g.directflow = grids_.directflow.view();
  g.interflow = grids_.interflow.view();
  g.macropore = grids_.macropore.view();
  g.recharge = grids_.recharge.view();
  g.percolation = grids_.percolation.view();
  g.uprise = grids_.uprise.view();
  g.infiltration_excess = grids_.infex.view();
  g.total_infiltration = grids_.total_infiltration.view();
  if (!grids_.drainage_flow.grid.empty()) g.drainage_flow = grids_.drainage_flow.view();
  if (!grids_.irrigation_amounts.grid.empty()) g.irrigation_amounts = grids_.irrigation_amounts.view();
  PrepareGroundwaterIrrigation();
  if (!grids_.groundwater_irrigation.empty()) g.groundwater_irrigation = grids_.groundwater_irrigation.view();
  g.sb1 = grids_.sb1.view();
  g.sb2 = grids_.sb2.view();
  g.root = grids_.root_grid.view();
  g.mean_theta_root = grids_.mean_theta_root.view();
  if (!grids_.substeps.grid.empty()) g.substeps = grids_.substeps.view();
  g.storage_coefficient = mutable_if_present("gw_storage_coeff_1");
  g.zeroed_on_glacier.clear();
  for (OwnedGrid* o : {&grids_.drainage_flow, &grids_.infex, &grids_.total_infiltration, &grids_.directflow, &grids_.interflow, &grids_.ponding_storage,
                       &grids_.macropore, &grids_.recharge, &grids_.uprise, &grids_.percolation, &grids_.substeps}) {
    if (!o->grid.empty()) g.zeroed_on_glacier.push_back(o->view());
  }
  g.zeroed_on_glacier.push_back(DrawnBaseflow());
  if (!g.groundwater_irrigation.empty()) g.zeroed_on_glacier.push_back(g.groundwater_irrigation);
  if (!g.real_evaporation.empty()) g.zeroed_on_glacier.push_back(g.real_evaporation);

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
  const bool pack = isHeatTransferActive() && isLayeredSnowActive() && n_snow_ > 0 && snow_table_.size() > 1;
  workspace_ = std::make_unique<SoilColumnWorkspace>(n_layers_, L, pack ? n_snow_ : 0);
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
  loop_settings_.spare_columns = cell_exchange_.cell_count > 0 ? cell_exchange_.spare_columns : 0;
  loop_settings_.external_table = external_table_;
  dump_run_.options = dump_options_;
  dump_run_.counter = &dump_count_;
  dump_run_.rank = rank();
  dump_run_.year = year;
  dump_run_.month = month;
  dump_run_.day = day;
  dump_run_.hour = hour;
  loop_settings_.dumps = dump_options_.dump_mode ? &dump_run_ : nullptr;
  loop_settings_.day = static_cast<int>(day);
  loop_settings_.month = static_cast<int>(month);
  loop_settings_.hour = static_cast<int>(hour);
  if (isHeatTransferActive()) PrepareHeatColumns(date_);
  const int fpe_state = FpeReportState;
  SoilColumnLoopReport report = soil_column_loop(*this, loop_settings_, StepColumnGrids(), *workspace_);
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

void unsatzonmodellklasse::BroadcastRiverflowTable() {
  if (riverflow_table_.empty()) {
    // Without the groundwater model there is no river to draw on: the cells exfiltrate
    // nothing and re-infiltrate nothing, and nothing is exchanged.
    if (!warned_no_river_table_) {
      log() << "WARNING: the surface water interaction " << settings_.surface_water_interaction
            << " exchanges water with rivers only when the groundwater flow model runs; no river water is exchanged"
            << "[end-entry]";
      warned_no_river_table_ = true;
    }
    return;
  }
  riverflow_exchange_.Broadcast(riverflow_table_);
}

void unsatzonmodellklasse::ReduceRiverflowTable() {
  // Processes that took their turns handed every take on to process 0.
  if (!riverflow_table_.empty() && !riverflow_exchange_.takes_turns()) riverflow_exchange_.Reduce(riverflow_table_);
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
  const int code = static_cast<int>(grids_.zone(r, c));
  const int s = code >= 0 && code < static_cast<int>(subbasins_.code_index.size())
                    ? subbasins_.code_index[static_cast<std::size_t>(code)]
                    : 0;
  if (s < 1) return;
  const double A = grids_.rel_cell_area.empty() ? 1 : grids_.rel_cell_area(r, c);
  const auto add = [&](Table t, double value, double weight) {
    StatisticsTable& st = tables_[static_cast<std::size_t>(t)];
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
    if (settings_.pond == 1) add(Table::Pond, grids_.ponding_storage.view()(r, c), D);
    if (!grids_.drainage_flow.grid.empty()) add(Table::QDrain, N * grids_.drainage_flow.view()(r, c), D);
    if (!grids_.thaw_depth.grid.empty()) add(Table::ThawDepth, grids_.thaw_depth.grid(r, c), 1);
  }
  if (glacier > 0) {
    const int z = ZoneOfCell(r, c, false);
    for (const int queue : {0, 1}) runoff_.add_to_zone(queue, 0, s, z, glacier, 0, A * glacier);
    for (const Table t : {Table::Sb1, Table::Sb2, Table::Root, Table::InfEx, Table::Gwn, Table::Macro,
                          Table::Substeps, Table::Infilt, Table::GwStand, Table::Qb, Table::GwIn, Table::GwEx,
                          Table::Pond, Table::QDrain}) {
      add(t, 0, glacier);
    }
    if (!grids_.glacier_old.empty()) add(Table::Immo, immobilised, glacier);
    const double w = grids_.rel_cell_area.empty() ? glacier : grids_.rel_cell_area(r, c) * glacier;
    runoff_.add_base_flow_weight(s, w);
  }
}

void unsatzonmodellklasse::WritePointSeries(PointSeries& series, int first, int last) {
  if (series.empty()) return;
  IgnoreCtrlC();
  log() << "write " << series.file() << "[end-entry]";
  FilePtr file(std::fopen(series.file().c_str(), "a+"));
  if (!file) {
    log() << "FATAL: \nerror opening file " << series.file() << "[end-entry]";
    ArmCtrlCHandler();
    RaiseError(kPointFileAppendError);
  }
  for (long i = 1; i <= series.count(); ++i) {
    const std::array<long long, 4>& d = series.date(i);
    std::fprintf(file.get(), "%lld\t%lld\t%lld\t%lld", d[0], d[1], d[2], d[3]);
    const std::span<double> v = series.values(i);
    for (int k = first; k <= last && k < series.width(); ++k) std::fprintf(file.get(), "\t%g", v[static_cast<std::size_t>(k)]);
    std::fputc('\n', file.get());
  }
  if (std::fclose(file.release()) != 0) {
    log() << "FATAL: \nerror opening file " << series.file() << "[end-entry]";
    ArmCtrlCHandler();
    RaiseError(kPointFileAppendError);
  }
  log() << "(" << series.count() * 8 * (static_cast<long long>(n_layers_) + 4) << " of " << 2097152
        << " buffer-bytes)" << "[end-entry]";
  series.clear();
  ArmCtrlCHandler();
}

void unsatzonmodellklasse::AppendControlPointRecords() {
  if (point_series_.empty() || settings().spin_up > 0) return;
  const int r = settings_.control_row;
  const int c = settings_.control_col;
  const int n = n_layers_;
  const double nodata = geometry().nodata_value;
  // Series in the order the constructor made them: hhyd, Otherdata, Theta, Qbottom,
  // etr-detail, interflow.
  PointSeries& hhyd = point_series_[0];
  PointSeries& other = point_series_[1];
  PointSeries& theta = point_series_[2];
  PointSeries& qbottom = point_series_[3];
  PointSeries& etr = point_series_[4];
  PointSeries& interflow = point_series_[5];
  const std::array<long long, 4> date{date_.year, date_.month, date_.day, date_.hour};
  const auto stack_record = [&](PointSeries& series, StackView stack) {
    const std::span<double> v = series.append(date);
    for (int l = 1; l <= n; ++l) v[static_cast<std::size_t>(l)] = stack(r, c, l);
  };
  stack_record(qbottom, grids_.q_down.stack_view());
  stack_record(theta, grids_.theta.stack_view());
  stack_record(hhyd, grids_.hydraulic_heads.stack_view());
  // The soil temperatures follow with heat transfer (the seventh series).
  PointSeries* temperature = point_series_.size() > 6 && settings_.heat.method > 0 ? &point_series_[6] : nullptr;
  if (temperature != nullptr) stack_record(*temperature, grids_.soil_temperature.stack_view());
  const ControlCellRecord& cell = workspace_->control();
  if (cell.filled) {
    const std::span<double> e = etr.append(date);
    for (std::size_t l = 0; l < cell.et.size() && l < e.size(); ++l) e[l] = cell.et[l];
    const std::span<double> q = interflow.append(date);
    for (std::size_t l = 1; l < cell.interflow.size() && l < q.size(); ++l) q[l] = cell.interflow[l];
    const std::span<double> o = other.append(date);
    const auto at = [&](ConstGridView v) { return v.empty() ? nodata : v(r, c); };
    const double values[] = {at(grids_.directflow.view()), at(grids_.interflow.view()), at(DrawnBaseflow()),
                             cell.surface_infiltration, at(grids_.river_infiltration.view()),
                             at(grids_.river_exfiltration.view()), at(grids_.recharge.view()), at(grids_.uprise.view()),
                             at(grids_.percolation.view()), at(grids_.macropore.view()),
                             grids_.drainage_flow.grid.empty() ? nodata : grids_.drainage_flow.view()(r, c),
                             settings_.pond == 1 ? grids_.ponding_storage.view()(r, c) : nodata, at(grids_.infex.view()),
                             at(grids_.groundwater_distance.view()), at(grids_.groundwater_level.view()), at(grids_.root_grid.view()),
                             at(grids_.albedo), at(grids_.surface_resistance)};
    std::size_t k = 1;
    for (const double v : values) o[k++] = v;
    for (int l = 1; l <= n_landuse_layers_; ++l) {
      const auto i = static_cast<std::size_t>(l);
      for (const ConstGridView v : {grids_.lai[i], grids_.vcf[i], grids_.rsc[i], grids_.rsi[i], grids_.root_depth[i], grids_.z0[i]}) o[k++] = at(v);
    }
  }
  for (PointSeries* series : {&qbottom, &theta, &hhyd, temperature}) {
    if (series != nullptr && series->count() >= series->capacity()) WritePointSeries(*series, 1, n);
  }
  if (other.count() >= other.capacity()) WritePointSeries(other, 1, other.width() - 1);
  if (etr.count() >= etr.capacity()) WritePointSeries(etr, 0, n);
  if (interflow.count() >= interflow.capacity()) WritePointSeries(interflow, 1, n);
  AppendTracerPointRecords(date);
}

void unsatzonmodellklasse::WriteOutPointSeries() {
  if (point_series_.size() < 6) return;
  const int n = n_layers_;
  // Series in the constructor's order: hhyd, Otherdata, Theta, Qbottom, etr-detail,
  // interflow; written Qbottom, Theta, hhyd, Otherdata, etr-detail, interflow.
  WritePointSeries(point_series_[3], 1, n);
  WritePointSeries(point_series_[2], 1, n);
  WritePointSeries(point_series_[0], 1, n);
  WritePointSeries(point_series_[1], 1, point_series_[1].width() - 1);
  WritePointSeries(point_series_[4], 0, n);
  WritePointSeries(point_series_[5], 1, n);
  for (std::size_t k = 6; k < point_series_.size(); ++k) WritePointSeries(point_series_[k], 1, n);
  WriteOutTracerPointSeries();
}

void unsatzonmodellklasse::FlushStatistics() {
  if (ModuleSwitch == 0) return;
  WriteOutPointSeries();
  for (const Table t : {Table::Qd, Table::Qi, Table::Qb, Table::GwIn, Table::GwEx, Table::Qg, Table::Sb1, Table::Sb2, Table::Immo, Table::Root,
                        Table::GwStand, Table::Gwn, Table::Infilt, Table::Macro, Table::Substeps, Table::InfEx,
                        Table::Pond, Table::QDrain, Table::ThawDepth}) {
    StatisticsTable& st = tables_[static_cast<std::size_t>(t)];
    if (st.table) st.table->FlushRows();
  }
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
      if (settings_.pond == 1) sum += grids_.ponding_storage.grid(r, c);
    }
  }
  return sum;
}

}  // namespace tolvo
