/*
 * Drives the model's set-up as a staged sequence. Each InitializeStep call runs one stage and
 * advances stage_, and returns true only at the final step, which closes the control file and
 * fills settings_. Stage 0 replaces the control file's symbols, stages 1 to 5 read settings and
 * tables, and stages 6 and 7 deal the zone cells to the MPI processes and read each process's own
 * rows. Later stages check codes, derive grids and read the coupling section. SetupState owns
 * everything built, and settings_ hands out pointers into it and into this object. The remaining
 * methods forward per-step work to the objects SetupState and coupling_ hold.
 */
#include "setup/defaultini.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/grid_writer.h"
#include "framework/statistics_registry.h"
#include "framework/zone_ranking.h"
#include "setup/control_file_symbols.h"
#include "setup/coupling_settings.h"
#include "setup/derived_grids.h"
#include "setup/domain_decomposition.h"
#include "setup/external_exchange.h"
#include "setup/grid_list_statistics.h"
#include "setup/grid_lists.h"
#include "setup/landuse_layer_grids.h"
#include "setup/own_rows.h"
#include "setup/region_grid.h"
#include "setup/zone_grid_header.h"
#include "tables/code_grids.h"
#include "tables/irrigation_table.h"
#include "tables/landuse_parameter_grids.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_table.h"

namespace tolvo {

// What the set-up builds and owns for the run.
struct SetupState {
  GridLists lists;
  GridListStatistics statistics;
  std::optional<MultilayerLanduseTable> multilayer;
  std::optional<LanduseTable> landuse;
  SoilTable soils;
  IrrigationSettings irrigation;
  // The zone grid over the process's own rows and halo, read in Stage7.
  Grid zone_grid;
  Grid elevation;
  // Process 0, from the reading of the elevation model: its maximum (m) over the zone
  // columns of every row (the grid's nodata value when none lies above it).
  double elevation_maximum = 0;
  Grid river_links;
  int river_links_index = 0;
  // Process 0, from the reading of the zone grid: whether ranking it by held rows gives
  // what ranking it whole gives.
  bool held_ranking_suffices = true;
  // Stage6 copies layout from decomposition and Stage7 adds the column ranges; set_domain_layout
  // keeps a pointer to this member.
  DomainDecomposition decomposition;
  DomainLayout layout;
  ZoneRanking zones;
  LanduseParameterGrids landuse_parameters;
  DerivedGrids derived;
  LanduseCodeLayers layer_grids;
  // Grid-table positions of the land-use code grids of layers 1..L (with one layer, the
  // land-use grid itself); their values are looked up anew each step, since a periodic
  // re-read may replace them.
  std::vector<int> layer_positions;
  std::vector<ConstGridView> layer_codes;
  // Regression regions and their weight grids (stage 20).
  RegionGrids regions;
  // Hydrologic response units of the spin-up; the list goes to every sub-model.
  HydrologicResponseUnits hrus;
};

namespace {

// Process 0: the rows of the elevation model read again from its file, one at a time and
// without a log entry. The header goes to a record of its own, so that the set-up's header
// record keeps that of the grid it read last.
ElevationRowSource ElevationModelRows(modelobject& reader) {
  // The callable holds the reader by reference and must not outlive it. Grid table position 2 is
  // the elevation model, the same position Stage6 reads.
  return [&reader](const GridRowVisitor& visit) {
    GridFileHeader header;
    const GridInput input = reader.grid_input();
    VisitGridRows({input.run, input.input_directory, input.reader_name, header, input.gif},
                  (*reader.grids())[2].file_name.value_or(""), {}, visit);
  };
}

void LogStep(DiagnosticsLog& log, const char* name) { log << name << "[end-entry]"; }
void LogOk(DiagnosticsLog& log) {
  log << "...ok"
      << "[end-entry]";
}

}  // namespace

// coupling_ starts as an exchange with empty settings and no zone grid, so the coupling getters
// work before stage 22 replaces it.
defaultini::defaultini(DiagnosticsLog& log, const std::string& control_file_name, StatisticsRegistry& registry,
                       int capacity, int mode, grid_table& grids)
    : modelobject(log, control_file_name),
      registry_(&registry),
      capacity_(capacity),
      mode_(mode),
      state_(std::make_unique<SetupState>()),
      coupling_(std::make_unique<ExternalExchange>(CouplingSettings{}, ConstGridView{})) {
  set_grid_table(&grids);
  log << "file "
      << "defltuzr"
      << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  set_name("defaults");
}

defaultini::~defaultini() = default;

// Runs one stage per call and returns false while stages remain. The default case, reached at
// stage 23, returns before the increment, so any later call repeats that final step.
bool defaultini::InitializeStep() {
  switch (stage_) {
    case 0: Stage0(); break;
    case 1:
      // From stage 1 on, every read goes through the compiled copy that Stage0 made.
      if (!OpenControlFile(compiled_name_)) {
        fatal(log(), kControlFileOpenError, "error opening ", compiled_name_);
      }
      state_->lists.ReadStandardGrids(*this);
      break;
    case 2:
      model_time_ = ReadModelTime(*this);
      start_date() = model_time_.start;
      // The end date is set here because stage 5 takes the year of end_date() for its month
      // lengths.
      SetEndDate(model_time_.end.year, model_time_.end.month, model_time_.end.day, model_time_.end.hour);
      break;
    case 3:
      state_->multilayer = ReadMultilayerLanduse(*this);
      state_->landuse = ReadLanduseTable(*this);
      break;
    case 4: state_->soils = ReadSoilTable(*this); break;
    case 5: {
      irrigation_flag_ = 0;
      // The irrigation table is read only when mode_ exceeds 1; otherwise irrigation_flag_ stays 0
      // and stage 15 is skipped.
      if (mode_ > 1) {
        std::array<int, 12> month_lengths{};
        // Gives the day counts of the twelve months of the end date's year to the irrigation
        // reader.
        for (int m = 1; m <= 12; ++m) month_lengths[static_cast<std::size_t>(m - 1)] = DaysInMonth(end_date().year, m);
        state_->irrigation = ReadIrrigationTable(*this, month_lengths);
        irrigation_flag_ = state_->irrigation.flag;
      }
      ReadRadiationCorrectionSwitch();
      // The control file is closed after stage 5; GetCouplingParameters, in stage 22, opens the
      // compiled copy again itself.
      CloseControlFile();
      break;
    }
    case 6: Stage6(); break;
    case 7: Stage7(); break;
    case 8: Stage8(); break;
    case 9: {
      const int relcell = FindGrid("RelCellArea", false);
      // Without a "RelCellArea" grid an empty view is set.
      set_rel_cell_area(relcell > 0 ? ConstGridView((*grids())[relcell].values) : ConstGridView());
      break;
    }
    // Register adds to the grid lists' count each grid that the call reports it made.
    case 10: Register([&](int& n) { state_->derived.MakeCellSizeGrids(*this, n); }); break;
    case 11: Register([&](int& n) { state_->derived.MakeCoordinateGrids(*this, n); }); break;
    case 12:
      // Hands over process 0's elevation maximum from Stage6, so the elevation file is not scanned
      // a third time.
      state_->derived.FindMaxElevation(state_->elevation_maximum);
      max_elevation_ = state_->derived.GetMaxElevation();
      break;
    case 13: Stage13(); break;
    case 14: Stage14(); break;
    case 15:
      if (irrigation_flag_ != 0) {
        LogStep(log(), "check_irrig_Codes");
        const int index = FindGrid("irrigation_codes", false);
        // The codes are checked only when the grid exists and an irrigation table was read.
        if (index > 0 && state_->irrigation.table) {
          const grid_entry& entry = (*grids())[index];
          check_irrig_Codes(*this, {entry.values, entry.file_name.value_or(""), entry.identifier.value_or("")},
                            state_->zone_grid.view(), *state_->irrigation.table);
        }
        LogOk(log());
      }
      break;
    case 16: {
      LogStep(log(), "check_SOIL_Codes...");
      const int index = FindGrid("soil_types", false);
      if (index > 0) {
        const grid_entry& entry = (*grids())[index];
        check_SOIL_Codes(*this, {entry.values, entry.file_name.value_or(""), entry.identifier.value_or("")},
                         state_->zone_grid.view(), state_->soils);
      }
      LogOk(log());
      break;
    }
    // Stages 17 and 21 do nothing.
    case 17: break;
    case 18:
      LogStep(log(), "make_Slope_and_Aspect...");
      Register([&](int& n) { state_->derived.make_Slope_and_Aspect(*this, n, ElevationModelRows(*this)); });
      LogOk(log());
      break;
    case 19:
      LogStep(log(), "check_ice_firn_grid...");
      check_ice_firn_grid(*this);
      LogOk(log());
      break;
    case 20:
      LogStep(log(), "MakeRegionWeightGrids...");
      state_->regions.MakeRegionWeightGrids(*this, [this] { state_->lists.CountRegisteredGrid(); });
      LogOk(log());
      break;
    case 21: break;
    case 22:
      LogStep(log(), "GetCouplingParameters...");
      // Replaces the empty exchange with one built from the section. The zone grid view goes both
      // to the accumulators of the settings and to the exchange itself.
      coupling_ = std::make_unique<ExternalExchange>(
          GetCouplingParameters(*this, compiled_name_, std::as_const(state_->zone_grid).view()),
          std::as_const(state_->zone_grid).view());
      LogOk(log());
      break;
    default:
      CloseControlFile();
      SetLogInterval(1);
      FinishSettings();
      return true;
  }
  ++stage_;
  return false;
}

void defaultini::Stage0() {
  // CompileControlFile writes the copy on process 0 only, and every process gets the copy's name
  // back.
  compiled_name_ = CompileControlFile(control_file_name(), log());
  // From here on the reader, like every other model object, reads the compiled copy.
  set_control_file_name(compiled_name_);
  // Output settings come from the compiled copy, so their symbols are already replaced.
  output_ = ReadOutputSettings(*this, compiled_name_);
  set_min_to_int_end(output_.min_to_int_end);
  set_output_formats(output_.formats);
  set_directories(output_.initial_state_directory, output_.output_directory);
}

void defaultini::ReadRadiationCorrectionSwitch() {
  FindSection("[radiation_correction]", true);
  const std::optional<std::string> token = control_file().ReadToken();
  // Only the first token after the section counts; a token that does not scan gives 0, and a
  // missing token leaves the switch unchanged.
  if (token) radiation_correction_switch_ = ParseIntPrefix(*token).value_or(0);
}

void defaultini::Stage6() {
  // Process 0 reads the zone grid's header; every process gets its geometry, or its error.
  const GridGeometry geometry = ReadZoneGridGeometry(*this);
  set_geometry(geometry);
  set_strip({1, geometry.nrows});

  grid_table& table = *grids();
  const bool river_links = FindGrid("river_links", true) > 0;
  if (river_links) state_->river_links_index = RequireGrid("river_links");
  // Process 0 reads the zone grid, the elevation model and the river links row by row,
  // keeping of them what the dealing of the cells and the set-up after it need: the zone
  // cells as runs, the domain maximum of the elevations and the link cells with their
  // elevations.
  DecompositionInput input;
  if (rank() == 0) {
    // With the whole_on_process0 and local options, process 0 reads each file row by row and hands
    // every row to the visitor.
    const auto options = [&](int index, bool strict) {
      return GridReadOptions{.allocate = true,
                             .log = true,
                             .default_value = table[index].defaultValue,
                             .strict_fill = strict,
                             .whole_on_process0 = true,
                             .local = true,
                             .halo_rows = true};
    };
    // Zone cells are kept as runs per row, so the whole zone grid is never held as a full grid on
    // process 0.
    input.zone = ZoneCells(1, geometry.nodata_value);
    HeldRankingCheck ranking_check(geometry.nodata_value);
    VisitGridRows(grid_input(), table[1].file_name.value_or(""), options(1, false),
                  [&](int, std::span<const double> row) {
                    input.zone.AddRow(row);
                    ranking_check.AddRow(row);
                  });
    input.zone.Finish();
    state_->held_ranking_suffices = ranking_check.held_ranking_suffices();
    // The maximum starts at nodata and stays there if no zone cell has an elevation.
    double maximum = geometry.nodata_value;
    VisitGridRows(
        grid_input(), table[2].file_name.value_or(""), options(2, true),
        [&](int r, std::span<const double> row) { maximum = ZoneColumnsMaximum(input.zone, r, row, maximum); });
    state_->elevation_maximum = maximum;
    if (river_links) {
      input.has_river_links = true;
      VisitGridRows(grid_input(), table[state_->river_links_index].file_name.value_or(""),
                    options(state_->river_links_index, true), [&](int r, std::span<const double> row) {
                      AddLinkCells(input.zone, geometry.nodata_value, r, row, input.link_cells);
                    });
      // The link cells known, their elevations are looked up in the elevation model again.
      if (!input.link_cells.empty()) {
        const ElevationRowSource elevation_rows = ElevationModelRows(*this);
        elevation_rows([&](int r, std::span<const double> row) { SetLinkCellElevations(input.link_cells, r, row); });
      }
    }
  }
  // Every process calls this; only process 0's input holds data.
  state_->decomposition = BuildMpiRegions(*this, input);
  RegisterDecompositionGrids(*this, state_->decomposition);
  for (int i = 0; i < 3; ++i) state_->lists.CountRegisteredGrid();
  // From here on every read uses the process's own rows.
  set_strip(state_->decomposition.own_rows);
  state_->layout = state_->decomposition.layout();
  // Process 0 keeps the cells of every row of the zone grid as runs when it holds no
  // longer every row of the grid.
  if (rank() == 0 && geometry.nrows > strip_with_halo().count()) state_->layout.zone_cells = std::move(input.zone);
  // The pointer stays valid because layout lives in state_ for the whole set-up.
  set_domain_layout(&state_->layout);
}

void defaultini::Stage7() {
  SetupState& s = *state_;
  grid_table& table = *grids();
  // Every process reads its own rows and halo of the zone grid, the elevation model and the
  // river links.
  const auto read_own_rows = [&](int index, Grid& target) {
    grid_entry& entry = table[index];
    const std::string file = entry.file_name.value_or("");
    // Each process reads its own rows plus the halo and registers the grid under its table
    // position with those row bounds.
    ReadGrid(grid_input(), file, target, {.allocate = true, .default_value = entry.defaultValue, .halo_rows = true});
    RegisterGrid(index, file, target.view(), {}, 0, entry.identifier.value_or(""), WriteCodeOf(entry),
                 target.rows().first, target.rows().last);
  };
  read_own_rows(1, s.zone_grid);
  const std::string zone_file = table.zone_grid().file_name.value_or("");
  // Process 0's finding is broadcast so that every process takes the same branch.
  if (broadcast_from_process_zero(s.held_ranking_suffices ? 1 : 0) != 0) {
    s.zones = RankHeldZoneGrid(*this, std::as_const(s.zone_grid).view(), zone_file, s.decomposition.own_rows);
  } else {
    // A zone grid with cells beyond the domain, or one the ranking refuses: process 0
    // ranks it whole.
    Grid whole;
    if (rank() == 0) {
      // Only process 0 reads the whole grid; every other process passes an empty view.
      ReadGrid(grid_input(), zone_file, whole, {.allocate = true, .whole_on_process0 = true, .local = true});
    }
    s.zones = RankZoneGrid(*this, std::as_const(whole).view(), zone_file, {}, s.decomposition.own_rows);
  }
  // The column ranges of the zone ranking become part of the layout that set_domain_layout points
  // to.
  s.layout.column_ranges = s.zones.column_ranges;
  // The file shows every row: every process writes the cells it computes.
  const OutputFormats& f = output_formats();
  const ConstGridView regions = std::as_const(s.decomposition.regions).view();
  // With several processes each one writes the cells it computes; with one process the grid is
  // written directly.
  if (process_count() > 1) {
    WriteGridFileOfProcesses(*this, "MPIRegions_0", regions, f, false);
  } else {
    WriteGridFile("MPIRegions_0", regions, f.ascii, f.doubles, f.netcdf);
  }

  // The elevation model and the river links are read only after the zone grid has been ranked.
  read_own_rows(2, s.elevation);
  if (s.river_links_index > 0) read_own_rows(s.river_links_index, s.river_links);
}

void defaultini::Stage8() {
  MPI_Barrier(MPI_COMM_WORLD);
  state_->lists.ReadStandardGridValues(*this);
  state_->lists.ReadVariableGrids(*this, compiled_name_);
}

void defaultini::Stage13() {
  // Without a land-use grid there are no layers, layer_positions stays empty, and Stage14 does
  // nothing.
  const int index = FindGrid("landuse", false);
  if (index <= 0) {
    landuse_layers_ = 0;
    return;
  }
  grid_entry& entry = (*grids())[index];
  check_landuse_Codes(*this, {entry.values, entry.file_name.value_or(""), entry.identifier.value_or("")},
                      state_->zone_grid.view(), *state_->landuse, state_->multilayer ? &*state_->multilayer : nullptr);
  SetupState& s = *state_;
  if (s.multilayer) {
    // The layer grids are made and counted, and each layer's table position is found by its name
    // "landuse1" to "landuseL".
    Register([&](int& n) { s.layer_grids.MakeLanduseLayerGrids(*this, *s.multilayer, n); });
    landuse_layers_ = s.layer_grids.layer_count();
    s.layer_positions.clear();
    for (int k = 1; k <= landuse_layers_; ++k) s.layer_positions.push_back(RequireGrid("landuse" + std::to_string(k)));
    const std::span<const GridView> layers = s.layer_grids.layers();
    // The renewal gets the land-use grid's position and the layer views from the second one on.
    s.lists.SetLanduseRenewal({.position = index,
                               .landuse = &*s.landuse,
                               .multilayer = &*s.multilayer,
                               .layers = std::vector<GridView>(layers.begin() + 1, layers.end())});
    return;
  }
  // With one layer the land-use grid is its own layer grid, found as "landuse1".
  entry.identifier = "landuse1";
  landuse_layers_ = 1;
  s.layer_positions = {index};
  s.lists.SetLanduseRenewal({.position = index, .landuse = &*s.landuse, .multilayer = nullptr, .layers = {}});
}

// The callback reports how many grids it made through its int& argument, and each one is counted
// once. For example, a count of 2 calls CountRegisteredGrid twice.
void defaultini::Register(const std::function<void(int&)>& make) {
  int made = 0;
  make(made);
  for (int i = 0; i < made; ++i) state_->lists.CountRegisteredGrid();
}

void defaultini::Stage14() {
  // Without land-use layers no parameter grids are made.
  if (state_->layer_positions.empty()) return;
  SetupState& s = *state_;
  s.landuse_parameters.generateMultiLayerParameterGrids(
      *this, *s.landuse, CurrentLayerCodes(),
      {s.zone_grid.view(), s.elevation.view(), s.decomposition.regions.view(), model_time_.start});
  LogOk(log());
  // Each parameter grid made is counted in the grid lists.
  for (int i = 0; i < s.landuse_parameters.created_grid_count(); ++i) s.lists.CountRegisteredGrid();
}

// The views are rebuilt from the grid table on every call, since a periodic re-read may replace
// the values. The returned span points into s.layer_codes and holds only until the next call.
std::span<const ConstGridView> defaultini::CurrentLayerCodes() {
  SetupState& s = *state_;
  s.layer_codes.resize(s.layer_positions.size());
  for (std::size_t k = 0; k < s.layer_positions.size(); ++k) {
    s.layer_codes[k] = (*grids())[s.layer_positions[k]].values;
  }
  return s.layer_codes;
}

void defaultini::FinishSettings() {
  const SetupState& s = *state_;
  // Every pointer stored below refers into state_ or into this object, so it holds only while this
  // object lives.
  settings_.compiled_control_file = compiled_name_;
  settings_.site = {output_.latitude, output_.longitude, output_.reference_meridian};
  settings_.min_to_int_end = output_.min_to_int_end;
  settings_.time_shift = output_.time_shift;
  settings_.log_interval = output_.log_interval_hours;
  settings_.geometry = geometry();
  settings_.strip = strip();
  settings_.output_list = output_.output_list;
  settings_.grids = grids();
  settings_.zones = {s.zones.zone_count, s.zones.largest_code, s.zones.zones, s.zones.code_index,
                     s.zones.column_ranges};
  settings_.start_date = model_time_.start;
  settings_.end_date = model_time_.end;
  settings_.landuse = s.landuse ? &*s.landuse : nullptr;
  settings_.multilayer_landuse = s.multilayer ? &*s.multilayer : nullptr;
  settings_.soils = &state_->soils;
  // The pointer is null when no irrigation table was read.
  settings_.irrigation = s.irrigation.table ? &*s.irrigation.table : nullptr;
  settings_.formats = output_formats();
  settings_.input_directory = input_directory();
  settings_.output_directory = output_directory();
  settings_.layout = &s.layout;
  settings_.regions = s.regions.view();
  settings_.hrus = &s.hrus.list();
  settings_.river_links = &s.decomposition.riverLinks;
  settings_.link_cells = &s.decomposition.link_cells;
}

void defaultini::InitGridStatistics() {
  // Uses the zone ranking and the output list, so it must run after the set-up stages.
  state_->statistics.InitGridStatistics(*this, state_->lists.grid_count(), state_->zones, *registry_, capacity_,
                                        output_.output_list);
}

SpinUpSettings defaultini::InitSpinUp() {
  const SpinUpSettings spin_up = state_->hrus.InitSpinUp(
      *this, [this] { state_->lists.CountRegisteredGrid(); },
      [this](int position, const GridRowVisitor& visit) { state_->lists.VisitRowsAsMade(*this, position, visit); });
  // Stores only the spin_up field, adding to the settings filled in by FinishSettings.
  settings_.spin_up = spin_up.spin_up;
  return spin_up;
}

int defaultini::grid_count() const { return state_->lists.grid_count(); }

// Reads from the compiled copy, like every reader after Stage0.
int defaultini::ReadSubsteps() { return tolvo::ReadSubsteps(*this, compiled_name_); }

// --- external coupling -----------------------------------------------------------------
bool defaultini::IsExternalCouplingOn() const { return coupling_->settings().on(); }
const std::string& defaultini::GetWaitFileName() const { return coupling_->settings().wait_file; }
const std::string& defaultini::GetInformFileName() const { return coupling_->settings().inform_file; }
const std::string& defaultini::GetInformFileText() const { return coupling_->settings().inform_text; }
long long defaultini::GetWaitInterval() const { return coupling_->settings().wait_interval_ms; }
// Turns the period back into its letter, the inverse of the parsing in coupling_settings.
char defaultini::GetExternalGridMode() const { return PeriodLetter(coupling_->settings().period); }
int defaultini::GetExternalTimeStep() const { return coupling_->settings().external_time_step_min; }
bool defaultini::HasExternalGroundwaterTable() const { return coupling_->settings().HasExternalGroundwaterTable(); }

void defaultini::ResolveCouplingNames(StatisticsRegistry& registry, int capacity) {
  coupling_->ResolveCouplingNames(*this, registry, capacity);
}

int defaultini::ReadExternalGrids(long long year, long long month, long long day, long long hour) {
  // The date goes to the exchange in the order year, month, day, hour.
  return coupling_->ReadExternalGrids(*this, {year, month, day, hour});
}

void defaultini::AccumulateExternalOutputs() { coupling_->AccumulateExternalOutputs(*this); }

void defaultini::WriteExternalStatistics(long long hour, long long day, long long month, long long year, bool day_end,
                                         bool month_end, bool year_end) {
  // The parameters arrive in the order hour, day, month, year and are regrouped into year, month,
  // day, hour plus the three period-end flags.
  coupling_->WriteExternalStatistics(*this, {year, month, day, hour}, {day_end, month_end, year_end});
}
// --- end of external coupling ----------------------------------------------------------

void defaultini::UpdatePeriodicGrids(const ModelDate& date, int step_minutes) {
  state_->lists.UpdatePeriodicGrids(*this, date, step_minutes);
}

void defaultini::UpdateLanduseParameters(const ModelDate& date, int step_minutes) {
  // Without a land-use table no parameters are updated.
  if (!state_->landuse) return;
  state_->landuse_parameters.UpdateLanduseParameters(
      *this, *state_->landuse, CurrentLayerCodes(), static_cast<int>(date.hour), static_cast<int>(date.day),
      static_cast<int>(date.month), static_cast<int>(date.year), step_minutes);
}

void defaultini::WriteStandardGrids(const ModelDate& date) { state_->lists.WriteStandardGrids(*this, date); }
void defaultini::WriteVariableGrids(const ModelDate& date) { state_->lists.WriteVariableGrids(*this, date); }
void defaultini::ResetGridStatistics() { state_->statistics.ResetGridStatistics(*this); }
void defaultini::AccumulateGridStatistics() { state_->statistics.AccumulateGridStatistics(*this); }
void defaultini::FinishGridStatistics(const ModelDate& date) { state_->statistics.FinishGridStatistics(*this, date); }
void defaultini::FlushGridStatistics() { state_->statistics.FlushGridStatistics(*this); }

void defaultini::DeleteModule() {
  // Writes the end fixpoint days and releases the grid statistics before the base class's
  // DeleteModule.
  state_->landuse_parameters.WriteEndFixpointDays(*this);
  state_->statistics.ReleaseGridStatistics(*this);
  // Swapping in an empty exchange releases the coupling's grids while keeping the getters usable.
  coupling_ = std::make_unique<ExternalExchange>(CouplingSettings{}, ConstGridView{});  // external coupling
  modelobject::DeleteModule();
}

}  // namespace tolvo
