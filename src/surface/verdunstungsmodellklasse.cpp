// Set-up of the evapotranspiration model: the grids it reads, the grids and statistics it
// publishes, the hand-overs of the other sub-models, the lake settings and the release.

#include "surface/verdunstungsmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "framework/state_grid_check.h"
#include "framework/statistics_registry.h"
#include "surface/layer_file_name.h"
#include "tables/multilayer_landuse.h"

namespace tolvo {

// With the module switched off the constructor returns before binding or allocating anything.
// Otherwise the order matters: FindInputs sets settings_.method, which BindGrids and
// RegisterOwnGrids read, and the control file is closed before any grid is bound.
verdunstungsmodellklasse::verdunstungsmodellklasse(DiagnosticsLog& log, StatisticsRegistry& registry,
                                                   const ModelSettings& settings)
    : teilmodellklasse(log, "evapotranspiration", settings, 1) {
  if (ModuleSwitch == 0) return;
  log << "file "
      << "etpetr"
      << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // MPIRegions is optional; without it regions_ stays empty and OwnCell takes every zoned cell as
  // this process's own.
  const int regions = FindGrid("MPIRegions", false);
  if (regions > 0) regions_ = (*grids())[regions].values;
  n_layers_ = settings.multilayer_landuse != nullptr ? settings.multilayer_landuse->layers() : 1;
  // Slot 0 is the total layer, which gets only output grids in RegisterOwnGrids; slots
  // 1..n_layers_ hold the land-use layers that BindGrids fills.
  layers_.resize(static_cast<std::size_t>(n_layers_) + 1);

  ReadSection();
  CheckSettings();
  CloseControlFile();
  FindInputs();
  BindGrids();
  RegisterOwnGrids(registry);
  // One sample per started hour of the step and one more: enough for the daylight of
  // any step, also of steps longer than a day.
  cos_zenith_.assign(static_cast<std::size_t>(std::ceil(TimeStep / 60)) + 2, 0.0);
}

verdunstungsmodellklasse::~verdunstungsmodellklasse() = default;

void verdunstungsmodellklasse::FindInputs() {
  const int method = settings_.method_number;
  find_optional_meteo_inputs(*this, method, meteo_);
  // From here on the method is one of the four.
  settings_.method = static_cast<EvapotranspirationMethod>(method);
  ModuleMethod = method;
}

// Grids are looked up by identifier. Each layer k needs "landuse"+k. Penman-Monteith also needs
// six vegetation grids per layer, plus soil resistance and albedo. Wendling needs albedo as well.
void verdunstungsmodellklasse::BindGrids() {
  grid_table& table = *grids();
  const auto require = [&](const std::string& identifier) { return table[RequireGrid(identifier)].values; };
  const EvapotranspirationMethod method = settings_.method;
  const bool penman = method == EvapotranspirationMethod::kPenmanMonteith;
  bind_required_meteo_inputs(*this, method, meteo_);
  elevation_ = require("[elevation_model]");
  // The unnumbered land-use grid is bound only with several layers.
  if (n_layers_ > 1) landuse0_ = require("landuse");
  for (int k = 1; k <= n_layers_; ++k) {
    Layer& layer = layers_[static_cast<std::size_t>(k)];
    const std::string n = std::to_string(k);
    layer.landuse = require("landuse" + n);
    if (!penman) continue;
    layer.lai = require("leaf_area_index" + n);
    layer.root_depth = require("root_depth" + n);
    layer.vcf = require("vegetation_coverage_degree" + n);
    layer.rsc = require("SurfaceCanopyResistance" + n);
    layer.ri = require("SurfaceIntercepResistance" + n);
    layer.z0 = require("RoughnessLength" + n);
  }
  if (penman) soil_resistance_ = require("SurfaceEvaporationResistance");
  if (penman || method == EvapotranspirationMethod::kWendling) albedo_ = require("albedo");
  bind_night_temperature(*this, method, TimeStep, meteo_);
  const int glacier = FindGrid("GlacierizedCells", false);
  // GlacierizedCells is preferred over ice_firn; with neither, glacier_ stays empty.
  const int ice_firn = glacier > 0 ? glacier : FindGrid("ice_firn", false);
  if (ice_firn > 0) glacier_ = table[ice_firn].values;
  // The HRU grids are bound only in a spin-up with hydrologic response units.
  if (settings().spin_up != 0 && settings().hrus != nullptr) {
    hru_units_ = require("HydrologicResponseUnits");
    hru_masters_ = require("MasterHydrologicResponseUnits");
  }
  // For Penman-Monteith steps over 720 minutes, the temperature and night temperature are tracked
  // as changed grids, in the same way as the radiation in SetCorrectedRadiation.
  if (penman && TimeStep > 720) {
    TrackChangedGrid(meteo_.temperature);
    TrackChangedGrid(meteo_.night_temperature);
  }
}

void verdunstungsmodellklasse::RegisterOwnGrids(StatisticsRegistry& registry) {
  grid_table& table = *grids();
  EvapotranspirationSettings& s = settings_;
  const std::string label = kMethodLabels[settings_.method_number];
  int i = table.TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier, .first = 1, .last = 1000}, log(),
                                "no free grid left" + std::to_string(kLastGridIndex + 1));
  const auto check = [&](int index, const std::string& message) {
    if (index <= kLastGridIndex) return;
    log() << "FATAL: " << message << "[end-entry]";
    RaiseError(kGridEntryError);
  };
  const std::string limit = std::to_string(kLastGridIndex + 1);
  // Copies, so that per-layer file names can be set without changing the settings.
  EvapotranspirationOutput pot = s.pot_transpiration;
  EvapotranspirationOutput real = s.real_transpiration;
  EvapotranspirationOutput interception = s.interception;
  for (int k = 0; k <= n_layers_; ++k) {
    Layer& layer = layers_[static_cast<std::size_t>(k)];
    const std::string n = std::to_string(k);
    if (k > 0) {
      for (EvapotranspirationOutput* o : {&pot, &real, &interception}) {
        // Each layer's names are derived from the settings' base names, not from the previous
        // layer's, so layer k's file depends only on the base name and k. Layer 0 keeps the base
        // names.
        const EvapotranspirationOutput& base = o == &pot    ? s.pot_transpiration
                                               : o == &real ? s.real_transpiration
                                                            : s.interception;
        o->grid_file = LayerFileName(base.grid_file, k);
        o->statistic_file = LayerFileName(base.statistic_file, k);
      }
    }
    check(i, "no free grid left" + limit);
    RegisterOwnGrid(layer.pot_transpiration, i, pot.grid_file, pot.write_code, "pot_transpiration" + n);
    MakeStatistic(layer.pot_transpiration, pot.statistic_file, pot.statistic_code, 5, "pot_transpiration" + n + label,
                  name(), registry);
    check(i + 1, "no free grid left of " + limit + "!\n");
    RegisterOwnGrid(layer.real_transpiration, i + 1, real.grid_file, real.write_code, "real_transpiration" + n);
    // Layer 0's real transpiration statistic carries the caption of the total evapotranspiration.
    MakeStatistic(
        layer.real_transpiration, real.statistic_file, real.statistic_code, 5,
        k == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_" : "real_transpiration" + n, name(),
        registry);
    check(i + 2, "no free ghrid left of " + limit + "!\n");
    RegisterOwnGrid(layer.interception, i + 2, interception.grid_file, interception.write_code,
                    "potential_InterceptionEvap" + n);
    MakeStatistic(layer.interception, interception.statistic_file, interception.statistic_code, 5,
                  "potential_InterceptionEvap" + n, name(), registry);
    i += 3;
  }
  RegisterOwnGrid(potential_evaporation_, i, s.potential_evaporation.grid_file, s.potential_evaporation.write_code,
                  "potential_evaporation");
  RegisterOwnGrid(real_evaporation_, i + 1, s.real_evaporation.grid_file, s.real_evaporation.write_code,
                  "real_evaporation");
  RegisterOwnGrid(snow_evaporation_, i + 2, s.snow_evaporation.grid_file, s.snow_evaporation.write_code,
                  "snow_evaporation");
  RegisterOwnGrid(corrected_radiation_, i + 3, s.corrected_radiation.grid_file, 0, "AspectCorrectedGlobalRadiation");
  RegisterOwnGrid(cloudiness_, i + 4, s.cloudiness.grid_file, 0, "cloudiness");
  // The day's sunshine is state that a continued run needs: a standard grid "SSDTemp" holds
  // it in place of the own grid (its default value the start, its file a stored day).
  if (const int standard = FindGrid("SSDTemp", false); standard > 0) {
    sunshine_of_day_view_ = table[standard].values;
    // A read code of 1 or more means the values come from a stored file, so they are
    // range-checked.
    resume_sunshine_of_day_ = table[standard].readcode >= 1;
    if (resume_sunshine_of_day_) {
      // By night the grid holds the day's mean (0..1), by day the sum of its daylight steps
      // so far: at most 1 for each step of a day.
      const double steps_of_day = std::max(1.0, std::ceil(1440 / TimeStep));
      RequireStateValuesWithin(
          log(), table[standard], strip(), geometry().ncols, [this](int r, int c) { return OwnCell(r, c); }, 0,
          steps_of_day,
          "the relative sunshine of the day, summed over its daylight steps, lies between 0 and 1 per "
          "step of a day");
    }
  } else {
    // The own grid starts at 0.5 in every own cell, the start value RegisterOwnGrid gives SSDTemp.
    RegisterOwnGrid(sunshine_of_day_, i + 5, "SSDTemp", 0, "SSDTemp");
    sunshine_of_day_view_ = sunshine_of_day_.values.view();
  }
  MakeStatistic(potential_evaporation_, s.potential_evaporation.statistic_file, s.potential_evaporation.statistic_code,
                5, "potential_evaporation", "", registry);
  MakeStatistic(real_evaporation_, s.real_evaporation.statistic_file, s.real_evaporation.statistic_code, 5,
                "real_evaporation", "", registry);
  MakeStatistic(snow_evaporation_, s.snow_evaporation.statistic_file, s.snow_evaporation.statistic_code, 5,
                "snow_evaporation", "", registry);
  // Radiation and cloudiness statistics use precision 2; all the others use 5.
  MakeStatistic(corrected_radiation_, s.corrected_radiation.statistic_file, s.corrected_radiation.statistic_code, 2,
                "Global_Radiation_corrected_by_Exposition_", name(), registry);
  MakeStatistic(cloudiness_, s.cloudiness.statistic_file, s.cloudiness.statistic_code, 2, "cloudiness", name(),
                registry);
}

// Allocates the grid over this process's row strip. Own cells get the start value (0.5 for
// SSDTemp, else 0) and all other cells nodata. A row's columns come from the zone table's column
// ranges, or span 1..ncols when there are none. The filled grid is then registered under the given
// index.
void verdunstungsmodellklasse::RegisterOwnGrid(OwnGrid& grid, int index, const std::string& file, int write_code,
                                               const std::string& identifier) {
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  const ZoneTableView& zones = settings().zones;
  const double initial = identifier == "SSDTemp" ? 0.5 : 0.0;
  grid.values = AllocateGrid(log(), rows.first, rows.last, g.ncols, g.nrows, ReachedColumns(rows));
  for (int r = rows.first; r <= rows.last; ++r) {
    const ColumnRange columns =
        zones.column_ranges.empty() ? ColumnRange{1, g.ncols} : zones.column_ranges[static_cast<std::size_t>(r)];
    for (int c = columns.first; c <= columns.last; ++c) {
      grid.values(r, c) = OwnCell(r, c) ? initial : g.nodata_value;
    }
  }
  grid.index = index;
  RegisterGrid(index, file, grid.values.view(), {}, 0, identifier, write_code, rows.first, rows.last);
}

// RelCellArea, when present, weights the zonal sums. The grid keeps its own copy of the zones,
// which is cleared before the statistic that reads it is built. The header is written at once.
void verdunstungsmodellklasse::MakeStatistic(OwnGrid& grid, std::string& file, int code, int precision,
                                             const std::string& caption, const std::string& submodel,
                                             StatisticsRegistry& registry) {
  const ZoneTableView& zones = settings().zones;
  const GridGeometry& g = geometry();
  const int relcell = FindGrid("RelCellArea", false);
  const ConstGridView weights = relcell > 0 ? ConstGridView((*grids())[relcell].values) : ConstGridView();
  grid.zones.assign(zones.zones.begin(), zones.zones.end());
  ClearZoneSums(grid.zones, zones.zone_count);
  grid.statistic = std::make_unique<zonalstatistic>(log(), weights, g.nrows, g.ncols, grid.zones, zones.zone_count,
                                                    code, precision, file, output_directory(), settings().output_list);
  grid.statistic->WriteHeader(caption, submodel, registry, StatisticsRegistry::kCapacity);
}

// A cell is this process's own when the zone grid has data there and, if a regions grid exists,
// its region equals this process's rank.
bool verdunstungsmodellklasse::OwnCell(int r, int c) const {
  const ConstGridView zone = (*grids()).zone_grid().values;
  return zone(r, c) != geometry().nodata_value && (regions_.empty() || regions_(r, c) == rank());
}

// The pointers point into layers_ and the members, so they stay valid only until layers_ is
// resized or cleared. Both FlushStatistics and DeleteModule walk this list.
std::vector<verdunstungsmodellklasse::OwnGrid*> verdunstungsmodellklasse::AllOwnGrids() {
  std::vector<OwnGrid*> all;
  for (Layer& layer : layers_) {
    all.push_back(&layer.pot_transpiration);
    all.push_back(&layer.interception);
    all.push_back(&layer.real_transpiration);
  }
  for (OwnGrid* g : {&corrected_radiation_, &cloudiness_, &real_evaporation_, &potential_evaporation_,
                     &snow_evaporation_, &sunshine_of_day_}) {
    all.push_back(g);
  }
  return all;
}

// Registers the grid with two new grids of the strip's extent in changed_grids_.
void verdunstungsmodellklasse::TrackChangedGrid(GridView grid) {
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  const std::vector<ColumnRange> columns = ReachedColumns(rows);
  changed_grids_.Track(grid, AllocateGrid(log(), rows.first, rows.last, g.ncols, g.nrows, columns),
                       AllocateGrid(log(), rows.first, rows.last, g.ncols, g.nrows, columns));
}

std::vector<ColumnRange> verdunstungsmodellklasse::ReachedColumns(RowRange rows) const {
  const ZoneTableView& zones = settings().zones;
  // Without column ranges an empty list is returned; otherwise the columns are widened to the
  // rows' neighbourhood.
  if (zones.column_ranges.empty()) return {};
  return NeighbourhoodColumns(zones.column_ranges, rows, geometry().ncols);
}

// The returned switch tells the caller whether the model took the grid. The radiation is tracked
// only when both the correction and a radiation grid exist.
int verdunstungsmodellklasse::SetCorrectedRadiation(ConstGridView grid) {
  if (ModuleSwitch == 0) return ModuleSwitch;
  correction_ = grid;
  // The corrected radiation replaces the radiation grid's values for the rest of the step.
  if (!correction_.empty() && !meteo_.radiation.empty()) TrackChangedGrid(meteo_.radiation);
  return ModuleSwitch;
}

int verdunstungsmodellklasse::SetSnowStorageGrid(GridView grid) {
  if (ModuleSwitch != 0) snow_storage_ = grid;
  return ModuleSwitch;
}

void verdunstungsmodellklasse::ReadLakeModel(std::string_view section) {
  // Without lake_codes nothing is read and lake_ stays as it was.
  if (FindGrid("lake_codes", false) == 0) {
    log() << "INFO: no LAKE-grid was found in " << name() << "\n"
          << "Lake modelling is switched off for " << name() << ".\n"
          << "[end-entry]";
    return;
  }
  if (!OpenControlFile(control_file_name())) {
    log() << "FATAL: error opening " << control_file_name() << "[end-entry]";
    RaiseError(kControlFileOpenError);
  }
  const std::string text(section);
  FindSection(text, true);
  // The on flag is read even when a spin-up with HRUs then turns it off, so the section is always
  // checked for it.
  ReadItem(lake_.on, "flow control parameter for " + text);
  if (settings().spin_up != 0 && settings().hrus != nullptr) lake_.on = 0;
  if (lake_.on == 0) {
    CloseControlFile();
    return;
  }
  // Items are read in file order: initialization method, open-water albedo, open-water roughness.
  ReadItem(lake_.initialization_method, "initialization method for " + text);
  ReadItem(lake_.albedo, "Albedo_OpenWater for " + text);
  ReadItem(lake_.z0_m, "z0_OpenWater for " + text);
  grid_table& table = *grids();
  lake_codes_ = table[RequireGrid("lake_codes")].values;
  int ponding = FindGrid("ponding_storage", true);
  // ponding_storage is preferred over ponding_storage_top.
  if (ponding == 0) ponding = FindGrid("ponding_storage_top", true);
  if (ponding == 0) {
    log() << "FATAL: \n=======================================\n"
          << "!!!! ERROR !!!! \n\n"
          << "\nLAKE-grid was found, but no POND-Grid. For using lakes,"
          << "\nboth grids as well as the MAXPOND grid must be present."
          << "\n\n=======================================\n"
          << "[end-entry]";
    RaiseError(kControlFileOpenError);
  }
  ponding_ = table[ponding].values;
  if (lake_.initialization_method != 1 && lake_.initialization_method != 2) {
    log() << "FATAL: \n=======================================\n"
          << "!!!! ERROR !!!! \n\n "
          << "Error in initialization method for " << text << ".\n"
          << "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
          << "In either case, theta_soil will be set to saturated, if the cell is marked as lake and POND is > 0."
          << "\n\n=======================================\n"
          << "[end-entry]";
    RaiseError(kLakeInitializationMethod);
  }
  CloseControlFile();
}

void verdunstungsmodellklasse::FlushStatistics() {
  if (ModuleSwitch == 0) return;
  // Only grids that own a statistic have their pending rows flushed.
  for (OwnGrid* grid : AllOwnGrids()) {
    if (grid->statistic) grid->statistic->FlushRows();
  }
}

void verdunstungsmodellklasse::DeleteModule() {
  // Statistic grids are released while layers_ still exists, since AllOwnGrids returns pointers
  // into it; the base class is cleaned up in every case.
  if (ModuleSwitch > 0) {
    for (OwnGrid* grid : AllOwnGrids()) ReleaseStatisticGrid(*grid);
    layers_.clear();
    changed_grids_.clear();
    cos_zenith_.clear();
  }
  teilmodellklasse::DeleteModule();
}

}  // namespace tolvo
