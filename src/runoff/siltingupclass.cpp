/*
 * Sets up the silting-up module when its switch is on. It reads the section, compiles the formulas
 * of method 3 and binds the input grids. It then creates the two zonal statistics and the five
 * grids of its own in consecutive free entries of the grid table. ReadSection must come before
 * MakeOwnGrids, which uses the storage read code and the grid names it reads. Other methods bind
 * the water and tracer inputs, flush the statistics, and free every entry again in DeleteModule.
 * When response units are used, DeleteModule also reports the water input taken over from their
 * masters.
 */
#include "runoff/siltingupclass.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/statistics_registry.h"
#include "framework/tracer_settings_record.h"
#include "framework/water_input.h"
#include "tables/multilayer_landuse.h"

namespace tolvo {
namespace {

// One identifier per own grid, in the order of the grid file names and write codes read from the
// section.
constexpr std::array<const char*, kSiltingUpGridCount> kGridIdentifiers = {
    "SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage", "DirectRunoffSiltingUp"};

// The text that makes a formula the first of those giving the infiltration capacity.
constexpr std::string_view kCapacityMarker = "V=";

}  // namespace

siltingupclass::siltingupclass(DiagnosticsLog& log, StatisticsRegistry& registry, const ModelSettings& settings)
    : teilmodellklasse(log, "SiltingUpModel", settings, 1) {
  // A switched-off module creates nothing. The other methods test ModuleSwitch before touching
  // grids or statistics.
  if (ModuleSwitch == 0) return;
  log << "file "
      << "siltingup"
      << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  const int regions = FindGrid("MPIRegions", false);
  if (regions > 0) regions_ = (*grids())[regions].values;
  // Glacier grids in the grid list make the run fatal.
  if (FindGrid("GlacierizedCells", false) > 0 || FindGrid("GlacierCodes", false) > 0) {
    log << "FATAL: error: Silting-Up module cannot be used when glacier model is active. Remove grids for glacier "
           "codes and glaciated cell fractions from the grid list"
        << "[end-entry]";
    RaiseError(kSiltingUpWithGlaciers);
  }
  BindGrids();
  ReadSection();
  CloseControlFile();

  // capacity_first is the first formula containing "V=" as text. Formulas before it run before the
  // rain energy is known, and the rest run after Q is set. Example: "X=1", "Y=2", "Z=3", "W=0.5",
  // "V=Q*2" gives 4. Without a match it equals the formula count, so the second pass runs no
  // formula.
  for (const std::string& text : settings_.expressions) formulas_.programs.emplace_back(text);
  formulas_.capacity_first = settings_.expressions.size();
  for (std::size_t i = 0; i < settings_.expressions.size(); ++i) {
    if (settings_.expressions[i].find(kCapacityMarker) != std::string::npos) {
      formulas_.capacity_first = i;
      break;
    }
  }
  // Binds each program to the slots, so the programs must exist first.
  BindFormulas();

  MakeStatistics(registry);
  MakeOwnGrids();
  // One status per row of the strip; a negative row count gives none.
  row_status_.resize(static_cast<std::size_t>(std::max(strip().count(), 0)));
}

void siltingupclass::BindGrids() {
  grid_table& table = *grids();
  elevation_ = table[2].values;
  // Without a multi-layer land use there is one layer. Slot 0 of both vectors stays empty, because
  // layers count from 1.
  landuse_layers_ = settings().multilayer_landuse != nullptr ? settings().multilayer_landuse->layers() : 1;
  landuse_.assign(static_cast<std::size_t>(landuse_layers_) + 1, ConstGridView{});
  vegetation_cover_.assign(static_cast<std::size_t>(landuse_layers_) + 1, ConstGridView{});
  for (int n = 1; n <= landuse_layers_; ++n) {
    landuse_[static_cast<std::size_t>(n)] = table[RequireGrid("landuse" + std::to_string(n))].values;
    vegetation_cover_[static_cast<std::size_t>(n)] =
        table[RequireGrid("vegetation_coverage_degree" + std::to_string(n))].values;
  }
  soil_types_ = table[RequireGrid("soil_types")].values;
  // The response-unit grids are bound only during spin-up with a response-unit table and both
  // grids present. Otherwise both stay empty and the copy from masters is skipped.
  if (settings().spin_up != 0 && settings().hrus != nullptr) {
    const int masters = FindGrid("MasterHydrologicResponseUnits", true);
    const int units = FindGrid("HydrologicResponseUnits", true);
    if (masters > 0 && units > 0) {
      hru_masters_ = table[masters].values;
      hru_units_ = table[units].values;
    }
  }
  surface_storage_ = table[RequireGrid("SurfStorSiltingUp")].values;
}

void siltingupclass::MakeStatistics(StatisticsRegistry& registry) {
  const ZoneTableView& zones = settings().zones;
  const GridGeometry& g = geometry();
  const int relcell = FindGrid("RelCellArea", false);
  const ConstGridView weights = relcell > 0 ? ConstGridView((*grids())[relcell].values) : ConstGridView();
  // Each statistic gets its own copy of the zone records with the sums cleared. Cells are weighted
  // by RelCellArea when that grid exists.
  const auto make = [&](std::vector<ZoneRecord>& records, std::string& file, int code, const char* quantity) {
    records.assign(zones.zones.begin(), zones.zones.end());
    ClearZoneSums(records, zones.zone_count);
    auto statistic = std::make_unique<zonalstatistic>(log(), weights, g.nrows, g.ncols, records, zones.zone_count, code,
                                                      4, file, output_directory(), settings().output_list);
    statistic->WriteHeader(quantity, name(), registry, StatisticsRegistry::kCapacity);
    return statistic;
  };
  disposition_statistic_ = make(disposition_zones_, settings_.disposition_statistic,
                                settings_.disposition_statistic_code, "Silting_up_disposition_");
  runoff_statistic_ =
      make(runoff_zones_, settings_.runoff_statistic, settings_.runoff_statistic_code, "Direct_Discharge_Silting_Up");
}

void siltingupclass::MakeOwnGrids() {
  grid_table& table = *grids();
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  const ConstGridView zone = table.zone_grid().values;
  // Takes kSiltingUpGridCount consecutive free entries and returns the first one's index.
  const int first = table.TakeFreeEntries(
      kSiltingUpGridCount, {.taken_by = grid_table::TakenBy::kFileName}, log(),
      "no free grid left, allowed number of grids is (contact the author)" + std::to_string(kLastGridIndex + 1) + "!");
  // The grids store in each row the basin's columns and their neighbours: the step, the
  // statistics and the response units' copy reach the basin's cells only.
  const std::vector<ColumnRange> columns = ZoneNeighbourhoodColumns(rows);
  for (int k = 0; k < kSiltingUpGridCount; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    Grid& grid = grids_[i];
    // The state grids may continue a former run; the direct runoff always starts afresh.
    Grid read;
    // Only the state grids are read from file, and only with read code 1.
    if (StorageGridsReadCode == 1 && k != kDirectRunoffGrid) {
      ReadGrid(grid_input(), settings_.grid_files[i], read, {.allocate = true, .log = true});
    }
    // A read grid is kept as read when there are no neighbourhood columns or it does not span the
    // whole strip. Otherwise its values are copied into a grid allocated with those columns.
    const bool keep_read =
        !read.empty() && (columns.empty() || read.rows().first > rows.first || read.rows().last < rows.last);
    if (keep_read) {
      grid = std::move(read);
    } else {
      grid = AllocateGrid(log(), rows.first, rows.last, g.ncols, g.nrows, columns);
      const GridView cells = grid.view();
      const ConstGridView from = std::as_const(read).view();
      for (int r = rows.first; r <= rows.last; ++r) {
        const ColumnRange stored = cells.stored_columns(r);
        // Stored columns may begin before column 1; only columns from 1 on are filled.
        for (int c = std::max(stored.first, 1); c <= stored.last; ++c) {
          if (!read.empty()) {
            cells(r, c) = from(r, c);
          } else {
            // A new grid holds nodata outside the basin and 0 on its cells.
            cells(r, c) = zone(r, c) == g.nodata_value ? g.nodata_value : 0.0;
          }
        }
      }
    }
    // DeleteModule frees these entries, and the step writes outputs through them.
    grid_indices_[i] = first + k;
    RegisterGrid(first + k, settings_.grid_files[i], grid.view(), {}, 0, kGridIdentifiers[i], settings_.write_codes[i],
                 rows.first, rows.last);
  }
}

void siltingupclass::SelectWaterInput(bool interception_first) {
  if (ModuleSwitch == 0) return;
  interception_first_ = interception_first;
  // Only the first call binds the water input grid. Later calls just update interception_first_.
  if (!water_input_.empty()) return;
  const int index = require_water_input_grid(*this, WaterInputLevel::kGround, interception_first);
  water_input_ = (*grids())[index].values;
}

void siltingupclass::InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry,
                                 int capacity) {
  if (ModuleSwitch == 0) return;
  teilmodellklasse::InitTracers(n_tracers, tracers, registry, capacity);
  // Tracers count from 1, so slot 0 stays empty. Each tracer takes the first of four named input
  // grids found.
  tracer_input_.assign(static_cast<std::size_t>(std::max(n_tracers, 0)) + 1, GridView{});
  for (int t = 1; t <= n_tracers; ++t) {
    const std::string base = "concflux_tracer_" + std::to_string(t) + "_";
    const int index =
        RequireOneOf4Grids(base + "interception_model", base + "snow_model", base + "irrigation", base + "input");
    tracer_input_[static_cast<std::size_t>(t)] = (*grids())[index].values;
  }
}

void siltingupclass::ReleaseTracers() {
  if (ModuleSwitch != 0) teilmodellklasse::ReleaseTracers();
}

void siltingupclass::FlushStatistics() {
  if (ModuleSwitch == 0) return;
  disposition_statistic_->FlushRows();
  runoff_statistic_->FlushRows();
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    // A tracer may have no statistic.
    if (TracerRecords[t].statistic) TracerRecords[t].statistic->FlushRows();
  }
}

void siltingupclass::DeleteModule() {
  if (ModuleSwitch > 0) {
    // Counts the computed cells with an exact sum, the divisor for the input taken over from
    // response-unit masters.
    if (!hru_masters_.empty()) {
      const ConstGridView zone = (*grids()).zone_grid().values;
      ExactSum cells;
      for (int r = strip().first; r <= strip().last; ++r) {
        for (int c = 1; c <= geometry().ncols; ++c) {
          if (zone(r, c) != geometry().nodata_value && (regions_.empty() || regions_(r, c) == rank())) cells.Add(1.0);
        }
      }
      WriteInputTakenOver(log(), rank(), "surface water input", hru_input_taken_over_, cells);
    }
    for (std::unique_ptr<zonalstatistic>* statistic : {&disposition_statistic_, &runoff_statistic_}) {
      if (*statistic) (*statistic)->Release();
      statistic->reset();
    }
    disposition_zones_.clear();
    runoff_zones_.clear();
    for (std::size_t i = 0; i < grids_.size(); ++i) {
      // Index 0 marks an entry that was never taken.
      if (grid_indices_[i] > 0) FreeGridEntry(grid_indices_[i]);
      grid_indices_[i] = 0;
      grids_[i] = Grid();
    }
    formulas_ = {};
    workspaces_.clear();
  }
  // The base class is released even when the module is switched off.
  teilmodellklasse::DeleteModule();
}

}  // namespace tolvo
