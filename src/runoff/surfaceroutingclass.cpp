/*
 * Routes surface water over the raster as a sub-model: the constructor reads its control-file
 * section, makes and registers its grids and stacks, and binds the views used by the cell passes
 * and by the head solver. InitTracers then sets up the flow-time queues and the tracer grids. In
 * each model step, BeginStep shifts the queues, and every soil sub-step's RunStep loads the direct
 * runoff and loops over routing sub-steps: methods 1 to 5 through the cell passes, method 6
 * through head_, which calls back into ComputeFaceConductances, IterateHeads and
 * ComputeFluxesAndVelocities. HandOverStep then feeds the queues. EndStep concentrates the queues
 * into sub-basin runoff, fills the statistics and writes the grids.
 */
#include "runoff/surfaceroutingclass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "framework/collective.h"
#include "framework/fatal.h"
#include "framework/grid_file_format.h"
#include "framework/grid_table.h"
#include "framework/halo_exchange.h"
#include "framework/parallel.h"
#include "framework/stack_reader.h"
#include "framework/statistics_registry.h"
#include "framework/tracer_settings_record.h"
#include "framework/zone_index.h"
#include "runoff/surface_routing/routing_state.h"
#include "runoff/surface_routing/sub_time_step.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"

namespace tolvo {
namespace {

// The stacks hold levels 0..9; a velocity stack read from file must report exactly this many
// levels above level 0.
constexpr int kStackLevels = 9;  // levels 0..9
// Start Strickler coefficient of the x and y roughness grids on own cells.
constexpr double kStartRoughness = 10.0;
// Start critical shear stress [N/m2] of own cells when this model makes that grid.
constexpr double kStartCriticalShear = 0.9;
// Appears in the messages about a full grid table and nowhere else.
constexpr int kGridTableLength = 1000;
// The longest name of the storage content file that is kept.
constexpr std::size_t kStateLineLength = 1200;

}  // namespace

surfaceroutingclass::surfaceroutingclass(DiagnosticsLog& log, StatisticsRegistry& registry,
                                         const ModelSettings& settings, int sub_steps)
    : teilmodellklasse(log, "SurfaceRoutingModel", settings, sub_steps) {
  // The regions are taken before the switch is checked, so they are set even when the model is
  // off.
  if (settings.layout != nullptr) input_.regions = settings.layout->regions;
  // Switched off: nothing more is set up, and the later entry points return early on ModuleSwitch
  // 0.
  if (ModuleSwitch == 0) return;
  log << "file "
      << "surfrout"
      << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  if (settings.spin_up != 0) {
    // Hydrologic response units leave no raster to route over; the model steps aside
    // silently, as lakes and irrigation do in such a run.
    ModuleSwitch = 0;
    CloseControlFile();
    return;
  }
  // Both glacier grids have to be absent; FindGrid returning a positive value means the grid is
  // registered.
  require(FindGrid("GlacierizedCells", true) <= 0 && FindGrid("GlacierCodes", true) <= 0, log,
          kGlacierWithSurfaceRouting,
          "error: Surface routing module cannot be used when glacier model is active. Remove grids for "
          "glacier codes and glaciated cell fractions from the grid list");
  grid_table& table = *grids();
  input_.zone = table.zone_grid().values;
  input_.dem = table[2].values;
  // With multilayer land use at least one layer is read, even when the settings report none.
  if (settings.multilayer_landuse != nullptr) n_layers_ = std::max(settings.multilayer_landuse->layers(), 1);
  landuse_.table = settings.landuse;
  landuse_.vegetation = VegetationOfRecords(settings.landuse);
  for (int k = 1; k <= n_layers_; ++k) {
    landuse_.layers.push_back(table[RequireGrid("landuse" + std::to_string(k))].values);
    // The vegetation coverage grid of each layer must exist, although no view of it is kept here.
    RequireGrid("vegetation_coverage_degree" + std::to_string(k));
  }
  RequireGrid("soil_types");
  input_.storage = table[RequireGrid("SurfStorSiltingUp")].values;
  // When this grid exists, RunStep keeps the surface storage from one soil sub-step to the next
  // within a model step.
  storage_taken_between_steps_only_ = FindGrid("DirectRunoffSiltingUp", true) > 0;

  // The section is read and the sub-step bounds are fitted to the soil sub-step before the control
  // file closes.
  ReadSection();
  AdjustSubStepBounds();
  CloseControlFile();

  // The order matters: the grids need the section's stack names and read code, the statistics and
  // the balance need the sub-basins, and the pass views need the input grids, the own grids and
  // the sub-basin codes.
  RegisterOwnGrids();
  subbasins_ = RankSoilModelSubbasins();
  MakeStatistics(registry);
  TakeInputGrids();
  balance_.Init(subbasins_);
  // Scratch vectors are indexed by row number 1..nrows, hence nrows + 1 entries.
  row_minimum_.assign(static_cast<std::size_t>(geometry().nrows) + 1, kNoFlowTimeStep);
  row_status_.assign(static_cast<std::size_t>(geometry().nrows) + 1, VegetationFailure{});
  BindPassViews();
  // The first sub-step of a step is routed with the shortest sub time step.
  SubTimeStep = settings_.dt_min;
}

surfaceroutingclass::~surfaceroutingclass() = default;

void surfaceroutingclass::ReadSection() {
  SurfaceRoutingSettings& s = settings_;
  int method = 0;
  // Items are read in the order the section holds them.
  ReadItem(method, "method for flowpath-calculation ");
  // A method outside 1..6 is fatal.
  require(method >= 1 && method <= 6, log(), kInvalidSurfaceRoutingMethod,
          "\n-----------------error------------\ninvalid method (", method, ") read for ", name(), "\n");
  s.method = static_cast<SurfaceRoutingMethod>(method);
  // A statistic line holds a file name and a code whose integer prefix is taken; a missing token
  // or an over-long name is a control-file error. The rest of the line is skipped.
  const auto read_statistic = [&](SurfaceRoutingSettings::Statistic& target, const std::string& description) {
    const std::optional<std::string> file = control_file().ReadToken();
    const std::optional<std::string> code = file ? control_file().ReadToken() : std::nullopt;
    const std::optional<int> value = code ? ParseIntPrefix(*code) : std::nullopt;
    if (!value || file->size() > kMaxLineLength) ControlFileItemError(description, name());
    target = {*file, *value};
    control_file().SkipLine();
  };
  read_statistic(s.direct_runoff, "name of the statistics for direct runoff from surface routing (QDSR) ");
  read_statistic(s.interflow, "name of the statistics for interflow from surface routing (QISR) ");
  read_statistic(s.baseflow, "name of the statistics for baseflow from surface routing (QBSR) ");
  read_statistic(s.total_runoff, "name of the statistics for total runoff from surface routing (QGSR) ");
  ReadItem(s.velocity_stack, "name of the surface-routing-velocity-stack, ");
  ReadItem(s.velocity_write_code, "Writegrid for surface-routing-velocity-stack, ");
  ReadItem(s.flux_stack, "name of the surface-routing-fluxes-stack, ");
  ReadItem(s.flux_write_code, "Writegrid for surface-routing-fluxes-stack, ");
  ReadItem(s.wake_tolerance, "maximum iteration error for A_NL [m] in ");
  ReadItem(s.wake_steps, "maximum iteration steps for A_NL in ");
  ReadItem(s.velocity_tolerance, "maximum iteration error [m/s] for velocity in ");
  ReadItem(s.velocity_steps, "maximum iteration steps for velocity in ");
  ReadItem(s.dt_min, "minimum sub time step [s] in ");
  ReadItem(s.dt_max, "maximum sub time step [s] in ");
  ReadItem(s.crop_depth, "minimum flow depth to take into account the roughness of the crops [m] in ");
  ReadItem(s.concentration_factor, "Concentration factor [1/1] in ");
  ReadItem(s.storage_read_code, "read control parameter for storage grids for ");
  // The storage read code also goes to the base-class setting.
  StorageGridsReadCode = s.storage_read_code;
  // The surface-storage statistic is optional: a line that does not hold a name and a
  // code leaves it off.
  const std::optional<std::string> file = control_file().ReadToken();
  const std::optional<std::string> code = file ? control_file().ReadToken() : std::nullopt;
  const std::optional<int> value = code ? ParseIntPrefix(*code) : std::nullopt;
  // An over-long name leaves the statistic off as well.
  if (value && file->size() <= kMaxLineLength) s.surface_storage = {*file, *value};
}

void surfaceroutingclass::AdjustSubStepBounds() {
  const double t = SoilSubStepSeconds();
  // Both bounds are checked against the soil sub-step in seconds.
  CheckSubStepCount(log(), "[" + section() + "], minimum sub time step", t, settings_.dt_min);
  CheckSubStepCount(log(), "[" + section() + "], maximum sub time step", t, settings_.dt_max);
  // Each bound is replaced by an integer fraction of the soil sub-step. A changed maximum is
  // logged as INFO and a changed minimum as a WARNING.
  const double longest = IntegerFractionOf(t, settings_.dt_max);
  if (longest != settings_.dt_max) {
    log() << "INFO: longest allowed subtimestep changed from " << settings_.dt_max << " to " << longest
          << ". Must be integer fraction of time step in seconds."
          << "[end-entry]";
    settings_.dt_max = longest;
  }
  const double shortest = IntegerFractionOf(t, settings_.dt_min);
  if (shortest != settings_.dt_min) {
    log() << "WARNING: shortest allowed subtimestep changed from " << settings_.dt_min << " to " << shortest
          << ". Must be integer fraction of time step in seconds."
          << "[end-entry]";
    settings_.dt_min = shortest;
  }
}

// The sub-basin table is the soil model's as the settings hand it over; without it (the
// soil model off) the sub-basins are ranked here from the same zone grid it uses.
ZoneRanking surfaceroutingclass::RankSoilModelSubbasins() {
  ZoneRanking ranked = settings().subbasins != nullptr ? *settings().subbasins : RankZones();
  // The soil model's zone grid is required either way; SubbasinOf reads it.
  subbasin_codes_ = (*grids())[RequireGrid("zonegrid_soilmodel")].values;
  return ranked;
}

// The velocities towards the neighbours are where the next step's velocity iteration
// starts, so a continued run takes them from the velocity stack the earlier run left:
// without them it would start from 0.1 m/s and route the first steps differently.
template <typename IsValid>
void surfaceroutingclass::ReadVelocityState(IsValid&& valid, std::span<const ColumnRange> columns) {
  Stack stored;
  // Only the zone's neighbourhood columns are read.
  const int levels = ReadStack(grid_input(), settings_.velocity_stack, stored, {.columns = columns});
  // Any other level count is fatal.
  if (levels != kStackLevels) {
    fatal(log(), kStackLevelError, "the velocity stack ", settings_.velocity_stack, " of ", section(), " holds ",
          levels, " levels above level 0, it must hold ", kStackLevels);
  }
  const RowRange own = strip();
  StackView velocity = own_.velocity.view();
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      // Only cells of the basin and of this rank take the stored values; the rest keep their fill
      // values.
      if (!valid(r, c)) continue;
      const std::span<const double> from = stored.view().levels(r, c);
      std::copy(from.begin(), from.end(), velocity.levels(r, c).begin());
      // Level 0, the main direction, also goes into the 2-D grid.
      own_.velocity_main(r, c) = from[0];
    }
  }
  // The halo exchange gives neighbouring processes' cells their restored velocities before the
  // first sub-step.
  ExchangeStackHalo(context(), velocity);
  ExchangeHalo(context(), own_.velocity_main.view());
}

void surfaceroutingclass::RegisterOwnGrids() {
  grid_table& table = *grids();
  const GridGeometry& g = geometry();
  const RowRange own = strip();
  const RowRange halo = strip_with_halo();
  const int ncols = g.ncols;
  const int nrows = g.nrows;
  const double nodata = g.nodata_value;
  // A cell is valid when the zone grid holds its row and has data there, and its region is this
  // rank (or there are no regions).
  const auto valid = [&](int r, int c) {
    return input_.zone.rows().contains(r) && input_.zone(r, c) != nodata &&
           (input_.regions.empty() || (input_.regions.rows().contains(r) && input_.regions(r, c) == rank()));
  };
  // A result of 0 means no grid of that name is registered, so this model makes and owns it.
  const bool own_curvature = FindGrid("Plancurvature", true) == 0;
  const bool own_q_in = FindGrid("SurfaceRoutingQIn", true) == 0;
  const bool own_q_out = FindGrid("SurfaceRoutingQOut", true) == 0;
  const bool own_shear = FindGrid("CriticalShearStress", true) == 0;
  // Eight grids are always made: velocity, fluxes, weights, head, old head, the two roughness
  // grids and the Manning grid; each optional grid adds one.
  const int n_own = 8 + own_curvature + own_q_in + own_q_out + own_shear;
  // The entries are taken as one consecutive block; register_grid hands them out in turn from
  // `next`.
  int next = table.TakeFreeEntries(
      n_own, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
      "no free grid anymore, allowed number of grids is " + std::to_string(kGridTableLength) + "!");
  const auto register_grid = [&](Grid& grid, StackView stack, int levels, const std::string& file,
                                 const std::string& id, int code, RowRange rows) {
    const int index = next++;
    RegisterGrid(index, file, grid.view(), stack, levels, id, code, rows.first, rows.last);
    // The indices are kept so that FinishModel can free every entry.
    own_.indices.push_back(index);
    return index;
  };

  // The grids and stacks store the cells of the zone's columns and those around them: the
  // passes read a cell's neighbours (across a corner too, and in the halo rows), and
  // nothing else.
  const std::span<const ColumnRange> zone_columns = settings().zones.column_ranges;
  // Grids are allocated only over the columns around the zone's columns; without zone column
  // ranges the list is empty.
  columns_ = zone_columns.empty() ? std::vector<ColumnRange>() : NeighbourhoodColumns(zone_columns, halo, ncols);
  const auto new_stack = [&](RowRange rows) {
    return AllocateStack(log(), rows.first, rows.last, ncols, kStackLevels, nrows, columns_);
  };

  // Velocities and fluxes cover the halo rows because the passes read neighbours across process
  // borders; the weights are read only at their own cell and cover own rows.
  own_.velocity = new_stack(halo);
  own_.velocity_main = NewGrid(halo);
  // Own cells start at 0; every other cell holds nodata.
  FillCells(own_.velocity.view(), valid, 0, nodata);
  FillCells(own_.velocity_main.view(), ncols, valid, 0, nodata);
  // With read code 1 a continued run restores the velocities, after the fill, so invalid cells
  // stay nodata.
  if (settings_.storage_read_code == 1) ReadVelocityState(valid, columns_);
  own_.velocity_index = register_grid(own_.velocity_main, own_.velocity.view(), kStackLevels, settings_.velocity_stack,
                                      "SurfaceRoutingVelocity", settings_.velocity_write_code, halo);

  own_.fluxes = new_stack(halo);
  own_.flux_main = NewGrid(halo);
  FillCells(own_.fluxes.view(), valid, 0, nodata);
  FillCells(own_.flux_main.view(), ncols, valid, 0, nodata);
  own_.flux_index = register_grid(own_.flux_main, own_.fluxes.view(), kStackLevels, settings_.flux_stack,
                                  "SurfaceRoutingFluxes", settings_.flux_write_code, halo);
  // The flux halo is exchanged so that the first sub-step reads defined neighbour fluxes.
  ExchangeStackHalo(context(), own_.fluxes.view());
  // The grid of the main direction shares its entry with the stack: it is written under
  // the stack's name with ".main" appended, so that neither file overwrites the other.
  for (const int index : {own_.velocity_index, own_.flux_index}) {
    grid_entry& entry = (*grids())[index];
    if (entry.outname_owned == 1 && entry.file_name && !entry.file_name->empty()) {
      entry.outname = *entry.file_name + ".main";
    }
  }

  own_.weights = new_stack(own);
  own_.weights_main = NewGrid(own);
  FillCells(own_.weights.view(), valid, 0, nodata);
  register_grid(own_.weights_main, own_.weights.view(), kStackLevels, "", "SurfaceRoutingWeights", 0, own);

  // Makes a halo-row grid with own cells at own_value and the rest at other, registers it and
  // exchanges its halo.
  const auto halo_grid = [&](Grid& grid, const char* id, double own_value, double other) {
    grid = NewGrid(halo);
    FillCells(grid.view(), ncols, valid, own_value, other);
    const int index = register_grid(grid, {}, 0, "", id, 0, halo);
    ExchangeHalo(context(), grid.view());
    return index;
  };
  own_.head_index = halo_grid(own_.head, "SurfaceRoutingHead", 0, nodata);
  own_.head_old_index = halo_grid(own_.head_old, "SurfaceRoutingHeadOld", 0, nodata);
  halo_grid(own_.roughness_x, "SurfaceRoutingRoughnessX", kStartRoughness, 0);
  halo_grid(own_.roughness_y, "SurfaceRoutingRoughnessY", kStartRoughness, 0);

  own_.manning = NewGrid(halo);
  // The Manning grid covers the halo rows too. Cells not of this rank get 0 until the exchange
  // below brings their values; own cells get their record's k_St, or Strickler 10 without a
  // record.
  for (int r = halo.first; r <= halo.last; ++r) {
    const ColumnRange stored = own_.manning.view().stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, ncols); ++c) {
      int layer = 0;
      const LanduseRecord* record = valid(r, c) ? CellLanduseRecord(landuse_, r, c, layer) : nullptr;
      own_.manning(r, c) = !valid(r, c) ? 0 : record != nullptr ? record->GetSRKST() : CellVegetation{}.k_st;
    }
  }
  register_grid(own_.manning, {}, 0, "", "SurfaceRoutingManningCoeff", 0, halo);
  ExchangeHalo(context(), own_.manning.view());

  // The curvature passes need only the zone and regions here, and parameters without method or
  // time steps.
  SurfaceGrids cells_view;
  cells_view.zone = input_.zone;
  cells_view.regions = input_.regions;
  SurfaceParameters p;
  p.nrows = nrows;
  p.ncols = ncols;
  p.cellsize = g.cellsize;
  p.nodata = nodata;
  if (own_curvature) {
    own_.curvature = NewGrid(halo);
    own_.curvature_index = register_grid(own_.curvature, {}, 0, "", "Plancurvature", 0, halo);
    // Curvature is computed on own rows, the halo is exchanged, gaps are filled from neighbours
    // across process borders, and the filled values are exchanged again.
    PlanCurvature(own_.curvature.view(), input_.dem, p, {own, rank()});
    ExchangeHalo(context(), own_.curvature.view());
    std::vector<std::pair<int, double>> fills;
    FillCurvatureGaps(own_.curvature.view(), input_.dem, cells_view, p, {own, rank()}, fills);
    ExchangeHalo(context(), own_.curvature.view());
  } else {
    // A negative index marks a grid owned by another model; BindPassViews reads it from the table.
    own_.curvature_index = -FindGrid("Plancurvature", true);
  }
  // A grid not made here gets the negated table index of the existing one.
  const auto own_grid = [&](bool make, Grid& grid, const char* id, double start, int& index) {
    if (!make) {
      index = -FindGrid(id, true);
      return;
    }
    grid = NewGrid(own);
    FillCells(grid.view(), ncols, valid, start, nodata);
    index = register_grid(grid, {}, 0, "", id, 0, own);
  };
  own_grid(own_q_in, own_.q_in, "SurfaceRoutingQIn", 0, own_.q_in_index);
  own_grid(own_q_out, own_.q_out, "SurfaceRoutingQOut", 0, own_.q_out_index);
  own_grid(own_shear, own_.critical_shear, "CriticalShearStress", kStartCriticalShear, own_.critical_shear_index);
}

Grid surfaceroutingclass::NewGrid(RowRange rows) {
  // Relies on columns_, so it is valid only after RegisterOwnGrids has set it.
  return AllocateGrid(log(), rows.first, rows.last, geometry().ncols, geometry().nrows, columns_);
}

void surfaceroutingclass::MakeStatistics(StatisticsRegistry& registry) {
  // The table order is direct runoff, interflow, baseflow, total runoff and surface storage.
  const std::array<StatisticFile, SurfaceRoutingStatistics::kTables> files = {
      settings_.direct_runoff, settings_.interflow, settings_.baseflow, settings_.total_runoff,
      settings_.surface_storage};
  const int relcell = FindGrid("RelCellArea", false);
  StatisticsPlace place;
  // With a relative cell area grid, the statistics weight the cells by it.
  place.weights = relcell > 0 ? ConstGridView((*grids())[relcell].values) : ConstGridView();
  place.nrows = geometry().nrows;
  place.ncols = geometry().ncols;
  place.output_directory = output_directory();
  place.output_list = settings().output_list;
  place.section = section();
  statistics_.Make(log(), subbasins_, files, place, registry);
}

void surfaceroutingclass::TakeInputGrids() {
  grid_table& table = *grids();
  input_.directflow = table[RequireGrid("directflow")].values;
  input_.interflow = table[RequireGrid("interflow")].values;
  input_.river_depth = table[RequireGrid("river_depth")].values;
  input_.river_width = table[RequireGrid("river_width")].values;
  // The river links grid is required, although no view of it is kept here.
  RequireGrid("river_links");
  if (const int index = FindGrid("flow_times", true); index > 0) input_.flow_times = table[index].values;
  // With relative cell areas, the cell sizes in x and y become required as well.
  if (const int index = FindGrid("RelCellArea", true); index > 0) {
    input_.rel_cell_area = table[index].values;
    input_.cell_size_x = table[RequireGrid("CellSizeX")].values;
    input_.cell_size_y = table[RequireGrid("CellSizeY")].values;
  }
}

void surfaceroutingclass::BindPassViews() {
  grid_table& table = *grids();
  const GridGeometry& g = geometry();
  // A positive index is this model's own grid; a negative one addresses the table entry of another
  // model's grid.
  const auto values_of = [&](int index, Grid& own) { return index > 0 ? own.view() : table[-index].values; };
  SurfaceGrids& v = pass_grids_;
  v.zone = input_.zone;
  v.regions = input_.regions;
  v.dem = input_.dem;
  v.river_depth = input_.river_depth;
  v.river_width = input_.river_width;
  v.curvature = values_of(own_.curvature_index, own_.curvature);
  v.critical_shear = values_of(own_.critical_shear_index, own_.critical_shear);
  v.head = own_.head.view();
  v.head_old = own_.head_old.view();
  v.storage = input_.storage;
  v.directflow = input_.directflow;
  v.q_in = values_of(own_.q_in_index, own_.q_in);
  v.q_out = values_of(own_.q_out_index, own_.q_out);
  v.weights = own_.weights.view();
  v.velocity = own_.velocity.view();
  v.main_direction = own_.velocity_main.view();
  v.fluxes = own_.fluxes.view();
  v.main_flux = own_.flux_main.view();

  SurfaceParameters& p = pass_parameters_;
  p.method = settings_.method;
  p.nrows = g.nrows;
  p.ncols = g.ncols;
  p.cellsize = g.cellsize;
  p.nodata = g.nodata_value;
  p.dt_min = settings_.dt_min;
  p.dt_max = settings_.dt_max;
  p.wake_tolerance = settings_.wake_tolerance;
  p.wake_steps = settings_.wake_steps;
  p.velocity_tolerance = settings_.velocity_tolerance;
  p.velocity_steps = settings_.velocity_steps;
  p.crop_depth = settings_.crop_depth;
  p.concentration_factor = settings_.concentration_factor;

  // Residue cover and stem diameter are needed on own rows only, since VegetationAt reads just the
  // cell itself.
  own_.residue_cover = NewGrid(strip());
  own_.stem_diameter = NewGrid(strip());
  landuse_.residue_cover = own_.residue_cover.view();
  landuse_.stem_diameter = own_.stem_diameter.view();

  HeadGrids h;
  h.zone = input_.zone;
  h.regions = input_.regions;
  h.dem = input_.dem;
  h.river_depth = input_.river_depth;
  h.river_width = input_.river_width;
  h.manning = own_.manning.view();
  h.cell_size_x = input_.cell_size_x;
  h.cell_size_y = input_.cell_size_y;
  h.head = own_.head.view();
  h.head_old = own_.head_old.view();
  h.roughness_x = own_.roughness_x.view();
  h.roughness_y = own_.roughness_y.view();
  h.fluxes = own_.fluxes.view();
  h.main_flux = own_.flux_main.view();
  h.velocity = own_.velocity.view();
  h.main_velocity = own_.velocity_main.view();
  // Sub-basins count as closed when ModuleSwitch is 3.
  head_.Bind(h,
             {.nrows = g.nrows,
              .ncols = g.ncols,
              .cellsize = g.cellsize,
              .nodata = g.nodata_value,
              .rank = rank(),
              .closed_subbasins = ModuleSwitch == 3},
             strip(), subbasins_.zone_count, columns_);
  // Each own cell's sub-basin index is computed once; 0 stands for no sub-basin code.
  subbasin_index_ = NewGrid(strip());
  for (int r = strip().first; r <= strip().last; ++r) {
    const ColumnRange stored = subbasin_index_.view().stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, g.ncols); ++c) {
      subbasin_index_(r, c) = SubbasinOf(r, c);
    }
  }
}

void surfaceroutingclass::InitFlowTimeZones() {
  ZoneFeedCells feed;
  feed.grids = &pass_grids_;
  feed.subbasin_index = subbasin_index_.view();
  feed.flow_times = input_.flow_times;
  feed.rel_cell_area = input_.rel_cell_area;
  feed.cells = {strip(), rank()};
  feed.ncols = geometry().ncols;
  feed.nodata = geometry().nodata_value;
  feed.sub_steps = SubSteps;
  // The flow-time file name serves the queues' messages; without the grid it is empty, and without
  // a stored file name it is "flow_times".
  const std::string flow_time_file = input_.flow_times.empty()
                                         ? std::string()
                                         : (*grids())[FindGrid("flow_times", true)].file_name.value_or("flow_times");
  queues_.Init(log(), subbasins_, feed, TracerCount, flow_time_file);
}

void surfaceroutingclass::InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers,
                                      StatisticsRegistry& registry, int capacity) {
  if (ModuleSwitch == 0) return;
  teilmodellklasse::InitTracers(n_tracers, tracers, registry, capacity);
  const int n_sub = subbasins_.zone_count;
  InitFlowTimeZones();
  grid_table& table = *grids();
  // All hand-over state is reset, so a repeated call starts from nothing.
  tracer_grids_ = {};
  handover_.conc_qd.clear();
  handover_.conc_qi.clear();
  handover_.own.clear();
  handover_.index.clear();
  handover_.made_here.clear();
  // This stays true only while every tracer finds a silting-up hand-over grid.
  handover_.from_silting_up = true;
  if (TracerCount > 0) {
    int free_entry = 0;
    for (int t = 1; t <= TracerCount; ++t) {
      const std::string id = "_CONC_QD_" + std::to_string(t) + "_";
      // Each tracer's direct-runoff and interflow concentration grids must exist.
      handover_.conc_qd.push_back(table[RequireGrid(id)].values);
      handover_.conc_qi.push_back(table[RequireGrid("_CONC_QI_" + std::to_string(t) + "_")].values);
      const std::string handover = "concstor_tracer_" + std::to_string(t) + "_SiltingUpModel";
      GridView handover_view;
      // An existing silting-up grid is shared, not made.
      if (const int index = FindGrid(handover, true); index > 0) {
        handover_view = table[index].values;
        handover_.index.push_back(index);
        handover_.made_here.push_back(false);
      } else {
        // Entries are taken once, for this tracer and all later ones, and consumed one by one
        // through free_entry++.
        if (free_entry == 0) {
          free_entry = table.TakeFreeEntries(
              TracerCount - t + 1, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
              "no free grid anymore, allowed number of grids is " + std::to_string(kGridTableLength) + "!");
        }
        handover_.from_silting_up = false;
        const RowRange halo = strip_with_halo();
        Grid& grid = handover_.own.emplace_back(NewGrid(halo));
        const GridGeometry& g = geometry();
        // Own cells start at 0 and the rest hold nodata.
        FillCells(
            grid.view(), g.ncols, [&](int r, int c) { return IsOwnCell(pass_grids_, g.nodata_value, rank(), r, c); }, 0,
            g.nodata_value);
        // The grid shares the file of this model's surface concentration, which holds the
        // surface water's concentration at the end of a step (see EndStep): a continued run
        // starts the water left on the surface with it.
        const TracerRecord& record = TracerRecords[static_cast<std::size_t>(t)];
        // With read code 1 the hand-over grid starts from the stored surface concentration, at the
        // cells that have data.
        if (StorageGridsReadCode == 1) CopyCellsWithData(std::as_const(record.storage).view(), grid.view(), g.nodata_value);
        const TracerSettingsRecord& s = tracers[static_cast<std::size_t>(t)];
        RegisterGrid(free_entry, record.grid_file, grid.view(), {}, 0, handover, s.gridcode, halo.first, halo.last);
        handover_.index.push_back(free_entry);
        handover_.made_here.push_back(true);
        own_.indices.push_back(free_entry++);
        ExchangeHalo(context(), grid.view());
        handover_view = grid.view();
      }
      tracer_grids_.handover.push_back(handover_view);
    }
    // Indexed by tracer number; a tracer without radioactive decay keeps the factor 1.
    std::vector<double> step_decay(static_cast<std::size_t>(TracerCount) + 1, 1.0);
    for (int t = 1; t <= TracerCount; ++t) {
      TracerRecord& record = TracerRecords[static_cast<std::size_t>(t)];
      const TracerSettingsRecord& s = tracers[static_cast<std::size_t>(t)];
      if (s.radioactive == 1) step_decay[static_cast<std::size_t>(t)] = decay_over_step(s, TimeStep);
      tracer_grids_.storage_conc.push_back(record.storage.view());
      tracer_grids_.storage_conc_read.push_back(std::as_const(record.storage).view());
      tracer_grids_.inflow_mass.push_back(record.flux.view());
      tracer_grids_.runoff_conc.push_back(handover_.conc_qd[static_cast<std::size_t>(t) - 1]);
      // A non-evaporating tracer's runoff arrives as a load, an evaporating tracer's as a
      // concentration.
      tracer_grids_.runoff_is_load.push_back(s.evaporating == 1 ? 0 : 1);
    }
    queues_.SetStepDecay(std::move(step_decay));
  }
  // The runoff arrays are allocated even without tracers; the flag lets GetQg and FinishModel know
  // they exist.
  queues_.AllocateRunoff(TracerCount, n_sub);
  runoff_allocated_ = true;
}

void surfaceroutingclass::ReleaseTracers() {
  if (ModuleSwitch == 0) return;
  // The hand-over grids made here and their indices stay; only the views and concentration lists
  // are dropped.
  tracer_grids_ = {};
  handover_.conc_qd.clear();
  handover_.conc_qi.clear();
  queues_.ReleaseRunoff();
  runoff_allocated_ = false;
  teilmodellklasse::ReleaseTracers();
}

void surfaceroutingclass::SetBaseflowInput(std::span<const std::vector<double>> baseflow) {
  // Ignored while the model is off.
  if (ModuleSwitch != 0) QBb = baseflow;
}
void surfaceroutingclass::SetDirectRunoffRecession(std::span<const double> recession) {
  if (ModuleSwitch != 0) kelsqd = recession;
}
void surfaceroutingclass::SetInterflowRecession(std::span<const double> recession) {
  if (ModuleSwitch != 0) kelsqi = recession;
}

std::vector<std::vector<double>>* surfaceroutingclass::GetQg() {
  // Null when the model is off; fatal when the runoff is not allocated or is empty.
  if (ModuleSwitch == 0) return nullptr;
  require(runoff_allocated_, log(), kMissingSubbasinRunoff,
          "Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)");
  SubbasinRunoff& Qg = queues_.total_runoff();
  require(!Qg.empty() && !Qg[0].empty(), log(), kMissingSubbasinRunoff,
          "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)");
  return &Qg;
}

int surfaceroutingclass::SubbasinOf(int r, int c) const {
  // Cells without sub-basin codes, or in rows the code grid does not hold, belong to sub-basin 0.
  if (subbasin_codes_.empty() || !subbasin_codes_.rows().contains(r)) return 0;
  return zone_index_of(subbasins_.code_index, subbasin_codes_(r, c));
}

void surfaceroutingclass::BeginStep(const ModelDate& d) {
  // The base step runs even when this model is off.
  teilmodellklasse::RunStep(d.hour, d.day, d.month, d.year);
  if (ModuleSwitch == 0) return;
  // Resetting the counter means the first soil sub-step of a step never keeps the old storage.
  soil_sub_step_ = 0;
  statistics_.BeginStep();
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    if (TracerRecords[t].statistic) TracerRecords[t].statistic->BeginStep();
  }
  queues_.Shift();
}

void surfaceroutingclass::EndStep(const ModelDate& /*d*/) {
  if (ModuleSwitch == 0) return;
  // The date is the model's current date, not the parameter.
  const ModelDate& d = current_date();
  const int n_sub = subbasins_.zone_count;
  queues_.Concentrate(log(), rank(), n_sub, TimeStep, kelsqd, kelsqi, QBb);
  // Only process 0 adds the sub-basin runoff to the statistics; sub-basins without zones are
  // skipped.
  if (rank() == 0) {
    const FlowTimeQueueState& state = queues_.state();
    const SubbasinRunoff& qg = queues_.total_runoff();
    for (int s = 1; s <= n_sub; ++s) {
      const auto k = static_cast<std::size_t>(s);
      if (!queues_.HasZones(k)) continue;
      const double rel = subbasins_.zones[k].rel;
      statistics_.AddRunoff(s, rel, state.direct_outflow[0][k], state.interflow_outflow[0][k], BaseflowOf(QBb, 0, k),
                            qg[0][k]);
    }
  }
  StatisticsStepEnds& step_ends = statistics_.ListStepEnds();
  // The concentration of the total runoff: process 0 alone holds the storages, the
  // others add nothing to the sums of the table.
  queues_.MixTotalRunoffConcentrations(n_sub, QBb);
  const SubbasinRunoff& qg = queues_.total_runoff();
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    for (int s = 1; s <= n_sub; ++s) {
      const auto k = static_cast<std::size_t>(s);
      // Only process 0 adds the tracer values, but every process registers the step ends.
      if (rank() == 0 && TracerRecords[t].statistic) TracerRecords[t].statistic->AddValue(0, 0, s, qg[t][k], 1);
    }
    step_ends.Add(TracerRecords[t].statistic.get(), 1);
  }
  step_ends.EndSteps(d.year, d.month, d.day, d.hour);
  // The surface water's concentration at the end of the step is in the hand-over grids.
  // A grid made here takes the place of this model's own concentration grid, whose file it
  // shares and which the hand-over has emptied; the silting-up model's grid keeps its own
  // file and is written after the hand-over, which filled it.
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    // A silting-up hand-over grid is written together with the tracer's own concentration grid; a
    // grid made here replaces it.
    if (!handover_.made_here[t - 1]) WriteGridOutputs(TracerRecords[t].storage_index, true, false);
    WriteGridOutputs(handover_.index[t - 1], true, false);
  }
  WriteGridOutputs(own_.velocity_index, true, false);
  WriteStackOutputs(own_.velocity_index);
  WriteGridOutputs(own_.flux_index, true, false);
  WriteStackOutputs(own_.flux_index);
}

void surfaceroutingclass::FlushStatistics() {
  if (ModuleSwitch == 0) return;
  statistics_.FlushRows();
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    if (TracerRecords[t].statistic) TracerRecords[t].statistic->FlushRows();
  }
}

void surfaceroutingclass::FinishModel(bool append) {
  if (ModuleSwitch > 0) {
    // The storage content is written only when the runoff arrays exist.
    if (runoff_allocated_) WriteStorageContent(append);
    ReleaseTracers();
    statistics_.Release();
    // Frees every table entry this model took, including the tracer hand-over grids it made.
    for (const int index : own_.indices) FreeGridEntry(index);
    own_.indices.clear();
  }
  // The module is deleted even when it was off.
  DeleteModule();
}

double surfaceroutingclass::CourantTimeStep() {
  // The smallest step over this process's own cells; RunStep takes the minimum across processes.
  return tolvo::CourantTimeStep(pass_grids_, pass_parameters_, {strip(), rank()}, row_minimum_);
}

// The flow-path pass with the floating-point report of its cells, taken in row order.
void surfaceroutingclass::RouteFlowPathsReportingFpe(int i, int refresh) {
  // One record per loop thread, each cleared before the pass.
  fpe_threads_.resize(static_cast<std::size_t>(row_thread_count()));
  for (FpeThreadRecord& record : fpe_threads_) record.reset();
  // The report state from before the loop is handed to ReportFPE along with the merged records.
  const int state_at_start = FpeReportState;
  RouteFlowPaths(pass_grids_, pass_parameters_, landuse_, {strip(), rank()}, i, refresh, fpe_threads_);
  FpeLoopRecord loop;
  // The thread records are merged in thread order.
  for (const FpeThreadRecord& record : fpe_threads_) loop.add(record);
  ReportFPE(loop, state_at_start);
}

void surfaceroutingclass::ExchangeRoutingHalos() {
  // Exchanges the heads and old heads with the flux stack, which are what the passes read from
  // neighbours.
  ExchangeHalos(context(), {own_.head.view(), own_.head_old.view()}, {own_.fluxes.view()});
}

BalanceCells surfaceroutingclass::BalanceCellsOfStep() const {
  BalanceCells b;
  b.grids = &pass_grids_;
  b.subbasin_index = subbasin_index_.view();
  b.rel_cell_area = input_.rel_cell_area;
  b.cell_size_x = input_.cell_size_x;
  b.cell_size_y = input_.cell_size_y;
  // The river water at the start of the sub-step comes from the head solver.
  b.river_start_water = head_.river_start_water();
  b.cells = {strip(), rank()};
  b.ncols = geometry().ncols;
  b.nodata = geometry().nodata_value;
  b.cellsize = geometry().cellsize;
  b.head_driven = settings_.method == SurfaceRoutingMethod::kHeadDriven;
  return b;
}

void surfaceroutingclass::AgreeOnVegetation(const VegetationFailure& failure) {
  // Every process learns of a failure on any of them before the collective sub-steps.
  int mine = 0;
  // A failure is raised to obtain its error code; no failure leaves the code at 0.
  try {
    if (failure.failed) RaiseLanduseFailure(log(), failure.value);
  } catch (const ErrorCode& error) {
    mine = error.code;
  }
  // Every process must call this collective, failure or not.
  const int worst = agreed_error_code(mine);
  if (worst == 0) return;
  // The lowest rank that met the largest code names the failure on the others.
  const int worst_rank = -all_reduce_max(mine == worst ? -rank() : std::numeric_limits<int>::min());
  // Processes without a failure stop with a message naming the failing rank; the failing ones
  // raise their own code.
  if (mine == 0)
    fatal(log(), worst, "the land use of surface routing failed on process ", worst_rank, " with code ", worst);
  RaiseError(worst);
}

void surfaceroutingclass::RunStep(long long /*hour*/, long long /*day*/, long long /*month*/, long long /*year*/) {
  if (ModuleSwitch == 0) return;
  const int n_sub = subbasins_.zone_count;
  const SurfaceCells cells{strip(), rank()};
  // Clears the sums of entry 0.
  balance_.ClearSums(0, n_sub);
  const BalanceCells balance_cells = BalanceCellsOfStep();
  const ModelDate& date = current_date();
  // Vegetation is prepared and agreed on before any collective sub-step, so no process waits in an
  // exchange that another never reaches.
  const VegetationFailure failure =
      PrepareVegetation(pass_grids_, landuse_, cells, geometry().nodata_value, static_cast<int>(date.day),
                        static_cast<int>(date.month), static_cast<int>(date.year), row_status_);
  AgreeOnVegetation(failure);
  // Storage is kept only when the flag is set and this is not the step's first soil sub-step.
  LoadDirectRunoff(pass_grids_, pass_parameters_, cells, tracer_grids_,
                   storage_taken_between_steps_only_ && soil_sub_step_ > 0);
  ++soil_sub_step_;

  const double t = SoilSubStepSeconds();
  const double dt_min = settings_.dt_min;
  const bool head_driven = settings_.method == SurfaceRoutingMethod::kHeadDriven;
  SubTimeStep = dt_min;
  double elapsed = 0;
  int i = 0;
  int refresh = 0;
  int n = 0;
  double dt = dt_min;
  sub_steps_run_ = 0;
  head_.ResetSweepCount();
  // Half a shortest step of tolerance keeps rounding from adding a sub-step: with t 3600 s and
  // dt_min 60 s the loop goes on while less than 3570 s has elapsed.
  while (t - dt_min / 2 > elapsed) {
    // Only method 6 hands its river cells the storage its sub-basins lost in the sub-step;
    // methods 1 to 5 move each cell's own outflow, and need neither the sub-basin sums nor
    // their exchange between the processes.
    if (head_driven) {
      // Method 6 records each sub-basin's storage at the start, keeps the river start water, and
      // solves the heads over dt.
      balance_.AddStorage(balance_cells, SubStepBalance::kStart, false);
      head_.KeepRiverStartWater(pass_grids_, strip());
      head_.Route(context(), *this, dt, settings_.velocity_steps, settings_.velocity_tolerance);
    } else {
      // After the first sub-step the exchange that ended the previous one is still current.
      if (i == 0) ExchangeRoutingHalos();
      RouteFlowPathsReportingFpe(i, refresh);
      ExchangeRoutingHalos();
    }
    if (i == 0) {
      // After the first sub-step the Courant limit is agreed across processes as the minimum, and
      // the number of sub-steps follows from it.
      const double agreed = all_reduce_min(CourantTimeStep());
      SubTimeStep = CourantSubTimeStep(t, agreed, dt_min, settings_.dt_max);
      n = SubStepCount(t, SubTimeStep);
      // The first sub-step was routed with the shortest sub time step and counts as
      // that; the rest of the step is cut into the fewest equal sub-steps no longer than
      // the Courant-limited one, so that the call routes exactly T.
      if (head_driven) SubTimeStep = RemainingSubTimeStep(t, dt_min, SubTimeStep);
    }
    // When the refresh sub-step is reached, the next one is computed.
    if (refresh == i) refresh = NextRefreshIndex(refresh, n, t, settings_.dt_max);
    if (!head_driven) {
      // No cell may send more than it holds: the outflows are cut to the storage before
      // the neighbours take them in.
      LimitOutflows(pass_grids_, pass_parameters_, cells, SubTimeStep);
    }
    if (head_driven) {
      // Method 6 closes the balance: end storage, river inflow, a reduction across processes, the
      // loss, its share for the rivers, and the settling of the cells.
      balance_.AddStorage(balance_cells, SubStepBalance::kEnd, true);
      balance_.AddRiverInflow(balance_cells, dt);
      balance_.Reduce();
      balance_.ComputeLoss(n_sub);
      balance_.ShareLossWithRivers(n_sub, ModuleSwitch != 3, head_.river_share());
      head_.Settle(strip(), dt, input_.directflow, input_.storage, subbasin_index_.view());
    } else {
      // The neighbours' limited outflows and their surface concentrations travel together;
      // the storage sums in between read only the process's own cells.
      const StackView fluxes = own_.fluxes.view();
      ExchangeHalos(context(), tracer_grids_.storage_conc, std::span<const StackView>(&fluxes, 1));
      SettleCellBalances(pass_grids_, pass_parameters_, cells, SubTimeStep, tracer_grids_);
    }
    // This exchange also serves as the start exchange of the next sub-step.
    ExchangeRoutingHalos();
    // Method 6 counts the dt it routed with (dt_min first); methods 1 to 5 count SubTimeStep,
    // which the first sub-step's limit and balance already used.
    elapsed += head_driven ? dt : SubTimeStep;
    dt = SubTimeStep;
    // Clears the sums of entries 1..n_sub before the next sub-step.
    balance_.ClearSums(1, n_sub);
    ++i;
  }
  sub_steps_run_ = i;
  // After every sub-step, the soil sub-step's results go to the queues and hand-over grids.
  HandOverStep();
}

void surfaceroutingclass::ComputeFaceConductances() { head_.ComputeFaceConductances(strip()); }

double surfaceroutingclass::IterateHeads(int j, double dt) {
  // In dump mode the model itself is handed to the iteration as the receiver of its reports;
  // otherwise null is passed.
  return head_.IterateHeads(context(), j, dt, dump_options_.dump_mode ? this : nullptr);
}

void surfaceroutingclass::ComputeFluxesAndVelocities() { head_.ComputeFluxesAndVelocities(context()); }

bool surfaceroutingclass::OnNonFiniteHead(const HeadUpdate& u) {
  const DumpOptions& o = dump_options_;
  // A maximum of 0 means the number of dump files is unlimited.
  if (o.max_dump_files == 0 || DumpCount < o.max_dump_files) {
    std::cout << "NaN or Inf found for HEAD[" << u.r << "][" << u.c << "] (value: " << u.new_head << ") in rank "
              << rank() << std::endl;
    std::cout << "writing dump file..." << std::endl;
    const ModelDate& d = current_date();
    char name[160];
    // The file name holds the cell, the iteration and the date with the hour.
    std::snprintf(name, sizeof name, "surfrout_dump_row_%d_col_%d_iteration_%d_%lld%02lld%02lld%02lld.dmp", u.r, u.c,
                  u.iteration, d.year, d.month, d.day, d.hour);
    const std::array<double, 59> record = HeadDumpRecord(u);
    // When the file cannot be opened, no dump is written and the run goes on.
    if (std::FILE* file = std::fopen(name, "wb"); file != nullptr) {
      std::fwrite(record.data(), sizeof(double), record.size(), file);
      std::fclose(file);
    }
  }
  // The count grows even when no file was written.
  ++DumpCount;
  // Returning true asks the caller to abort.
  if (!o.close_after_dump) return false;
  log() << "FATAL: \n\n -------- command line option -closeAfterDump active! "
           "---------------------------------------------\n\n"
        << " a dumpfile has been written and Tolvo aborts now.\n"
        << "-------------------------------------------------------------\n\n"
        << "[end-entry]";
  return true;
}

void surfaceroutingclass::HandOverStep() {
  const GridGeometry& g = geometry();
  const int n_t = TracerCount;
  zonalstatistic& storage_statistic = statistics_.storage();
  // Visits the own cells of the strip.
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!IsOwnCell(pass_grids_, g.nodata_value, rank(), r, c)) continue;
      const auto s = static_cast<std::size_t>(SubbasinOf(r, c));
      const bool river = IsRiverCell(pass_grids_, r, c);
      const double w = input_.rel_cell_area.empty() ? 1.0 : input_.rel_cell_area(r, c);
      const double stored = input_.storage(r, c);
      const double direct = input_.directflow(r, c);
      const double inter = input_.interflow(r, c);
      for (int tr = 1; tr <= n_t; ++tr) {
        const auto k = static_cast<std::size_t>(tr) - 1;
        GridView conc = tracer_grids_.storage_conc[k];
        // The surface concentration moves to the hand-over grid and this model's grid is cleared.
        tracer_grids_.handover[k](r, c) = conc(r, c);
        conc(r, c) = 0;
        // On a river cell the runoff grid holds the tracer mass (c·mm) that SettleCellBalances
        // added; dividing by directflow gives the concentration, so 20 c·mm over 4 mm gives 5, and
        // no runoff gives 0.
        if (river) handover_.conc_qd[k](r, c) = direct > 0 ? handover_.conc_qd[k](r, c) / direct : 0;
      }
      storage_statistic.AddValue(r, c, static_cast<int>(s), stored, 1);
      const int slot = queues_.SlotOfCell(r, c);
      // Cells without a queue slot add to the storage statistic only.
      if (slot < 0) continue;
      // Per tracer and storage: n, sx and RelCellSum of the cell's zone (ZoneValue).
      double* v = queues_.SlotValues(slot);
      // Only river cells add direct runoff, weighted by the relative area: 4 sub-steps, 2 mm and w
      // 0.5 add 4.
      if (river) v[FlowTimeQueues::ZoneValue(0, 0, 1)] += SubSteps * direct * w;
      v[FlowTimeQueues::ZoneValue(0, 0, 0)] += 1;
      v[FlowTimeQueues::ZoneValue(0, 0, 2)] += w;
      // The queue's mean over the sub-steps times their number is the step's amount.
      v[FlowTimeQueues::ZoneValue(0, 1, 1)] += SubSteps * inter * w;
      v[FlowTimeQueues::ZoneValue(0, 1, 0)] += 1;
      v[FlowTimeQueues::ZoneValue(0, 1, 2)] += w;
      // A tracer's record mixes the concentrations by the water they came with, summed over
      // the sub-steps in numerator and weight alike: no sub-step factor. The river cell's
      // direct runoff carries the surface water's concentration whatever the kind of
      // tracer, so it is weighted by that water; the interflow comes as the soil model
      // hands it, a load for a non-evaporating tracer.
      for (int tr = 1; tr <= n_t; ++tr) {
        const auto k = static_cast<std::size_t>(tr);
        const bool evaporating = TracerSettings[k].evaporating == 1;
        // The concentrations are weighted by water: direct runoff by w * direct, and interflow by
        // w * inter for evaporating tracers, while a non-evaporating tracer's interflow is already
        // a load and is weighted by w alone.
        if (river) v[FlowTimeQueues::ZoneValue(tr, 0, 1)] += w * direct * handover_.conc_qd[k - 1](r, c);
        v[FlowTimeQueues::ZoneValue(tr, 0, 0)] += direct;
        v[FlowTimeQueues::ZoneValue(tr, 0, 2)] += w * direct;
        v[FlowTimeQueues::ZoneValue(tr, 1, 1)] += w * (evaporating ? inter : 1.0) * handover_.conc_qi[k - 1](r, c);
        v[FlowTimeQueues::ZoneValue(tr, 1, 0)] += inter;
        v[FlowTimeQueues::ZoneValue(tr, 1, 2)] += w * inter;
      }
    }
  }
  // Closes the queues' sub-step once every cell has added its values.
  queues_.EndSubStep();
}

void surfaceroutingclass::WriteStorageContent(bool append) {
  // Nothing is written without a file name or a direct-runoff state.
  if (ModuleSwitch == 0 || storage_file_.empty() || queues_.state().direct_runoff.empty()) return;
  WriteSurfaceRoutingState(log(), StorageContentWritePath(storage_file_), append, queues_.state(),
                           subbasins_.zone_count, TracerCount);
}

void surfaceroutingclass::ReadStorageContent(const std::string& name, int read_code) {
  if (ModuleSwitch == 0 || name.empty()) return;
  // The name is kept, cut to kStateLineLength characters, so that WriteStorageContent can write it
  // later.
  storage_file_ = name.substr(0, kStateLineLength);
  // Read codes 0, 2 and 4 keep the name without reading the file.
  if (read_code == 0 || read_code == 2 || read_code == 4) return;
  ReadSurfaceRoutingState(log(), PrefixPath(input_directory(), storage_file_), queues_.state(), subbasins_.zone_count,
                          TracerCount);
}

}  // namespace tolvo
