/*
 * Sets up the snow module of the grid model. The constructor reads the snow settings, binds the
 * input grids, and finds or creates the snow state grids and the zonal statistics tables. It also
 * sets up glaciers, slides and permafrost when their grids or traits are present. Grids the module
 * allocates are moved into owned_, and their table entries are kept in registered_; DeleteModule
 * frees both. The constructor's order matters: NewGrid needs storage_rows_ and stored_columns_,
 * MaxDeposition needs the slope bound by BindInputs, and MakeGlacierGrids needs the method read by
 * SetUpGlaciers.
 */
#include "surface/schneemodellklasse.h"

#include <algorithm>
#include <string>
#include <utility>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "framework/stack_reader.h"
#include "framework/statistics_registry.h"
#include "framework/zone_cells.h"
#include "tables/multilayer_landuse.h"

namespace tolvo {

schneemodellklasse::schneemodellklasse(DiagnosticsLog& log, StatisticsRegistry& registry, const ModelSettings& settings)
    : teilmodellklasse(log, "snow_model", settings, 1) {
  // With the switch at 0 nothing is read or allocated. FlushStatistics and DeleteModule check the
  // same switch.
  if (ModuleSwitch == 0) return;
  log << "file "
      << "snowmod"
      << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // Grid table index 2 is taken as the elevation, which later orders the slides and sets the
  // initial firn.
  grid_table& table = *grids();
  elevation_ = table[2].values;
  zone_grid_ = table.zone_grid().values;
  subbasins_ = RankZones();
  subbasin_grid_ = Find("zonegrid_soilmodel");
  regions_ = Find("MPIRegions");
  // Without a multilayer land-use table there is a single land-use layer.
  landuse_layers_ = settings.multilayer_landuse != nullptr ? settings.multilayer_landuse->layers() : 1;

  // The control file is open at this point and is closed right after. SetUpGlaciers and
  // SetUpPermafrost reopen it for their own sections.
  settings_ = ReadSnowModelSection(*this);
  // The snow's tracer storages start from their files with its other state grids.
  StorageGridsReadCode = settings_.storage_read_code;
  CloseControlFile();
  // Both members must be set before any NewGrid call, because NewGrid chooses the column-limited
  // layout from them.
  storage_rows_ = strip();
  stored_columns_ = ZoneNeighbourhoodColumns(storage_rows_);
  MakeSnowStatistics(registry);

  inputs_.albedo = (*grids())[RequireGrid("albedo")].values;
  if (const int e = FindGrid("snow_evaporation", true); e > 0) inputs_.snow_evaporation = (*grids())[e].values;
  // Index 0 is left as an empty view so that land-use layer k sits at index k, for k = 1..layers.
  inputs_.landuse.assign(static_cast<std::size_t>(landuse_layers_) + 1, ConstGridView{});
  for (int k = 1; k <= landuse_layers_; ++k)
    inputs_.landuse[static_cast<std::size_t>(k)] = required_grid("landuse" + std::to_string(k));

  // Glaciers are set up when either grid is present. This reads ice_.method, which
  // MakeGlacierGrids relies on later.
  if (FindGrid("ice_firn", false) > 0 || FindGrid("GlacierizedCells", false) > 0) SetUpGlaciers(registry);
  BindInputs();
  NextEntry();
  // State grids come after BindInputs, and slide grids need inputs_.slope from it.
  MakeStateGrids();
  if (settings_.traits.energy_balance) {
    state_.energy_balance = UseOrCreate("EnergyBalance", {"EnergyBalance", 0}, storage_rows_, {}, 0);
  }
  if (settings_.traits.slides) MakeSlideGrids();
  // These four grids cover the strip and hold 0 wherever the zone grid has data, unless a grid of
  // that identifier already exists.
  state_.snow_fraction = UseOrCreate("snow_fraction", settings_.snow, strip(), zone_grid_, 0);
  state_.rain_fraction = UseOrCreate("rain_fraction", settings_.rain, strip(), zone_grid_, 0);
  state_.outflow = UseOrCreate("snowcover_outflow", settings_.outflow, strip(), zone_grid_, 0);
  state_.melt_only = UseOrCreate("melt_from_snowcover", settings_.melt_only, strip(), zone_grid_, 0);
  if (has_glaciers()) MakeGlacierGrids();
  if (has_glaciers()) SetUpGlacierList();
  if (FindGrid("ThawCoeffPermaFrost", false) > 0 && FindGrid("PermafrostThawDepth", false) > 0) {
    SetUpPermafrost(registry);
  }
  CheckSnowThresholds(*this, settings_);
  // The response-unit grids are required only during spin-up with response units.
  if (settings.spin_up != 0 && settings.hrus != nullptr) {
    hru_units_ = required_grid("HydrologicResponseUnits");
    hru_masters_ = required_grid("MasterHydrologicResponseUnits");
  }
  // DeleteModule writes the storage content only once initialised() is nonzero.
  SetInitialised(0);
}

void schneemodellklasse::ReopenControlFile() {
  // Fails with kControlFileOpenError when the control file cannot be opened.
  tolvo::require(OpenControlFile(control_file_name()), log(), kControlFileOpenError, "error opening ",
                 control_file_name());
}

// An absent grid yields an empty view, so optional inputs are tested with empty().
ConstGridView schneemodellklasse::Find(std::string_view identifier) {
  const int index = FindGrid(identifier, false);
  return index > 0 ? ConstGridView((*grids())[index].values) : ConstGridView();
}

// Same lookup as RequireWritable, but it returns a read-only view. Missing grids are handled by
// RequireGrid.
ConstGridView schneemodellklasse::required_grid(std::string_view identifier) {
  return (*grids())[RequireGrid(identifier)].values;
}

GridView schneemodellklasse::RequireWritable(std::string_view identifier) {
  return (*grids())[RequireGrid(identifier)].values;
}

void schneemodellklasse::BindInputs() {
  const SnowMethodTraits& t = settings_.traits;
  // Inputs the chosen method does not need stay as empty views.
  if (t.needs_vapour_pressure) inputs_.vapour_pressure = required_grid("vapor_pressure");
  if (t.needs_wind) inputs_.wind = required_grid("wind_speed");
  // Takes whichever of the three temperature grids RequireOneOf3Grids finds.
  inputs_.temperature = (*grids())[RequireOneOf3Grids("corr_temperature", "temperature", "temperature_14")].values;
  // Steps longer than 720 minutes need a separate night temperature. Shorter steps reuse the day
  // temperature.
  inputs_.temperature_night = TimeStep > 720 ? required_grid("temperature_night") : inputs_.temperature;
  if (t.slides) {
    for (int k = 1; k <= 4; ++k) {
      // Slide fractions 1..4 are stored at array positions 0..3.
      inputs_.slide_fraction[static_cast<std::size_t>(k - 1)] = required_grid("slidefraction" + std::to_string(k));
    }
    inputs_.slope = required_grid("slope_angle");
  }
  if (t.deposition) inputs_.deposition_index = required_grid("deposition_index");
  if (t.energy_balance) {
    inputs_.cloudiness = required_grid("cloudiness");
    inputs_.air_humidity = required_grid("air_humidity");
    inputs_.global_radiation = required_grid("AspectCorrectedGlobalRadiation");
    // Optional; an empty view when the grid is absent.
    inputs_.surface_temperature = Find("surfacetemperature");
  }
}

int schneemodellklasse::NextEntry() {
  // Takes one free table entry and returns its index. If none is left, the call fails with the
  // given message.
  return grids()->TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
                                  "no free grid left. Please contact the author to set the number of available grids "
                                  "to a larger number " +
                                      std::to_string(kLastGridIndex + 1));
}

// Uses the column-limited layout only when it is asked for, the basin columns are known, and the
// rows lie within the storage rows. Otherwise whole rows are allocated.
Grid schneemodellklasse::NewGrid(RowRange rows, GridStorage storage) const {
  const GridGeometry& g = geometry();
  const bool ranged = storage == GridStorage::kBasinColumns && !stored_columns_.empty() &&
                      rows.first >= storage_rows_.first && rows.last <= storage_rows_.last;
  return ranged ? AllocateGrid(log(), rows.first, rows.last, g.ncols, g.nrows, stored_columns_)
                : AllocateGrid(log(), rows.first, rows.last, g.ncols, g.nrows);
}

// Converts a read whole-row grid to the basin-column layout. An empty grid, a grid without known
// basin columns, or rows reaching beyond the storage rows is returned unchanged.
Grid schneemodellklasse::StoredPart(Grid read) const {
  if (read.empty() || stored_columns_.empty()) return read;
  const RowRange rows = read.rows();
  if (rows.first < storage_rows_.first || rows.last > storage_rows_.last) return read;
  Grid kept = NewGrid(rows);
  const GridView to = kept.view();
  const ConstGridView from = std::as_const(read).view();
  // Only the columns the new layout stores are copied; all other cells of the read grid are
  // dropped.
  for (int r = rows.first; r <= rows.last; ++r) {
    const ColumnRange stored = to.stored_columns(r);
    for (int c = stored.first; c <= stored.last; ++c) to(r, c) = from(r, c);
  }
  return kept;
}

GridView schneemodellklasse::RegisterOwned(Grid grid, std::string_view file, std::string_view identifier,
                                           int write_code, RowRange rows) {
  // The table entry and the returned view both refer to the grid kept in owned_. DeleteModule
  // frees the entries in registered_ before clearing owned_.
  owned_.push_back(std::move(grid));
  const int index = NextEntry();
  RegisterGrid(index, file, owned_.back().view(), {}, 0, identifier, write_code, rows.first, rows.last);
  registered_.push_back(index);
  return owned_.back().view();
}

GridView schneemodellklasse::UseOrCreate(std::string_view identifier, const GridOutputName& name, RowRange rows,
                                         ConstGridView mask, double value, GridStorage storage) {
  // A cell is valued where the mask holds data.
  const double nodata = geometry().nodata_value;
  // A grid valued in every cell keeps every cell.
  return UseOrCreateWhere(
      identifier, name, rows, [mask, nodata](int r, int c) { return mask.empty() || mask(r, c) != nodata; }, value,
      mask.empty() ? GridStorage::kWholeRows : storage);
}

GridView schneemodellklasse::UseOrCreateOverZone(std::string_view identifier, const GridOutputName& name, RowRange rows,
                                                 double value) {
  // The zone lookup decides which cells get the initial value.
  const ZoneLookup zone = ZoneLookupOf(context());
  return UseOrCreateWhere(
      identifier, name, rows, [&zone](int r, int c) { return zone.valued(r, c); }, value);
}

GridView schneemodellklasse::UseOrCreateWhere(std::string_view identifier, const GridOutputName& name, RowRange rows,
                                              const std::function<bool(int, int)>& valued, double value,
                                              GridStorage storage) {
  // An existing grid of this identifier is returned as it stands; the value, mask and storage
  // arguments are then ignored.
  const int existing = FindGrid(identifier, false);
  if (existing > 0) return (*grids())[existing].values;
  const double nodata = geometry().nodata_value;
  Grid grid = NewGrid(rows, storage);
  const GridView cells = grid.view();
  for (int r = rows.first; r <= rows.last; ++r) {
    const ColumnRange stored = cells.stored_columns(r);
    // Column 0 is never written, even when the stored range starts below 1.
    for (int c = std::max(stored.first, 1); c <= stored.last; ++c) cells(r, c) = valued(r, c) ? value : nodata;
  }
  return RegisterOwned(std::move(grid), name.file, identifier, name.write_code, rows);
}

GridView schneemodellklasse::ReadAndRegister(std::string_view identifier, const GridOutputName& name,
                                             double default_value, bool holes_allowed, GridStorage storage) {
  Grid grid;
  // Holes are filled from neighbouring cells. The fill is strict when holes are not allowed, and
  // default_value is passed for holes.
  ReadGrid(grid_input(), name.file, grid,
           {.fill_mode = kFillFromNeighbours,
            .allocate = true,
            .log = true,
            .default_value = default_value,
            .strict_fill = !holes_allowed});
  // Registered over the rows the file supplied; StoredPart keeps those same rows.
  const RowRange rows = grid.rows();
  if (storage == GridStorage::kBasinColumns) grid = StoredPart(std::move(grid));
  return RegisterOwned(std::move(grid), name.file, identifier, name.write_code, rows);
}

void schneemodellklasse::MakeStateGrids() {
  // One state grid, with the settings that name its file and the member view that receives it.
  struct StateGrid {
    const char* identifier;
    const GridOutputName* name;
    GridView* target;
    double fill;  // value of holes when read
    bool holes_allowed;
    double initial;  // value of created zone cells; nodata in every cell when negative
  };
  const double nodata = geometry().nodata_value;
  // Five grids are always made. Energy balance adds two temperature grids whose holes are filled
  // with the melting point and which start as nodata.
  std::vector<StateGrid> list = {
      {"snowstorage_solid", &settings_.solid, &state_.solid, 0, false, 0},
      {"snowstorage_liquid", &settings_.liquid, &state_.liquid, 0, false, 0},
      {"snow_storage_total", &settings_.total, &state_.total, 0, false, 0},
      {"days_snow", &settings_.snow_days, &state_.days_snow, 0, false, 0},
      {"snow_age", &settings_.snow_age, &state_.snow_age, 0, false, 0},
  };
  if (settings_.traits.energy_balance) {
    list.push_back({"snowtemp", &settings_.snow_temperature, &state_.snow_temperature, kMeltingPointK, true, -1});
    list.push_back({"surftemp", &settings_.surface_temperature, &state_.surface_temperature, kMeltingPointK, true, -1});
  }
  for (const StateGrid& s : list) {
    // Sources in order of preference: an existing grid, then the file when storage_read_code is 1,
    // then an all-nodata grid for a negative initial value, and otherwise a zone grid holding the
    // initial value.
    const int existing = FindGrid(s.identifier, false);
    if (existing > 0) {
      *s.target = (*grids())[existing].values;
    } else if (settings_.storage_read_code == 1) {
      *s.target = ReadAndRegister(s.identifier, *s.name, s.fill, s.holes_allowed);
    } else if (s.initial < 0) {
      // Whole storage rows are filled with nodata, including zone cells.
      Grid grid = NewGrid(storage_rows_);
      grid.fill(nodata);
      *s.target = RegisterOwned(std::move(grid), s.name->file, s.identifier, s.name->write_code, storage_rows_);
    } else {
      *s.target = UseOrCreateOverZone(s.identifier, *s.name, storage_rows_, s.initial);
    }
  }
}

void schneemodellklasse::MakeSlideGrids() {
  // An existing max_deposition grid is used. Otherwise the grid is computed and kept in
  // own_max_deposition_, not in the grid table.
  if (const int existing = FindGrid("max_deposition", false); existing > 0) {
    state_.max_deposition = (*grids())[existing].values;
  } else {
    own_max_deposition_ = MaxDeposition(strip());
    state_.max_deposition = own_max_deposition_.view();
  }
  // Every process takes its own cells in the order of the slides, the highest first.
  const RowRange rows = strip();
  // Collects the cells this process owns in its strip, before sorting.
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (OwnCell(r, c)) slide_order_.push_back({r, c});
    }
  }
  SortForSlides(slide_order_, elevation_);
  // Columns are taken over the strip including its halo rows, while the storage columns cover the
  // strip alone.
  slide_columns_ = ZoneNeighbourhoodColumns(context().strip_with_halo());
  state_.input_mass = UseOrCreateOverZone("input_mass", settings_.input_mass, storage_rows_, 0);
  state_.mobile_mass = UseOrCreateOverZone("mobile_mass", settings_.mobile_mass, storage_rows_, 0);
  state_.deposition = UseOrCreateOverZone("deposition", settings_.deposition, storage_rows_, 0);
}

Grid schneemodellklasse::MaxDeposition(RowRange rows) const {
  // The largest snow depth a cell takes up by deposition falls linearly with the slope
  // to none at maxDepositionSlope.
  const GridGeometry& g = geometry();
  const double nodata = g.nodata_value;
  Grid grid = NewGrid(rows);
  const GridView deposition = grid.view();
  const double limit = settings_.maxDepositionSlope;
  for (int r = rows.first; r <= rows.last; ++r) {
    const ColumnRange stored = deposition.stored_columns(r);
    // Columns are clipped to 1..ncols.
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, g.ncols); ++c) {
      if (zone_grid_(r, c) == nodata) {
        deposition(r, c) = nodata;
        continue;
      }
      const double s = inputs_.slope(r, c);
      // For example, limit 40, factor 2 and slope 10 give 2·(1 − 10/40) = 1.5. A slope of 40 or
      // more, or a limit ≤ 0, gives 0.
      deposition(r, c) = s >= limit || limit <= 0 ? 0 : std::max(0.0, settings_.maxDepositionFactor * (1 - s / limit));
    }
  }
  return grid;
}

void schneemodellklasse::MakeStatistic(StatisticsRegistry& registry, SnowTable t, const StatisticName& name,
                                       const char* quantity, int precision, bool by_subbasin) {
  // One table per SnowTable kind, held in statistics_.
  SnowStatistics::Table& s = statistics_[t];
  const GridGeometry& g = geometry();
  const int relcell = FindGrid("RelCellArea", false);
  // RelCellArea weights the cells when present; otherwise an empty view is passed.
  const ConstGridView weights = relcell > 0 ? ConstGridView((*grids())[relcell].values) : ConstGridView();
  int n = 0;
  // Subbasin tables use the ranked subbasin zones; the others use the zones from the settings.
  if (by_subbasin) {
    s.zones = subbasins_.zones;
    n = subbasins_.zone_count;
  } else {
    s.zones.assign(settings().zones.zones.begin(), settings().zones.zones.end());
    n = settings().zones.zone_count;
  }
  // Zone sums are cleared before the table is built on them.
  ClearZoneSums(s.zones, n);
  s.file = name.file;
  s.table = std::make_unique<zonalstatistic>(log(), weights, g.nrows, g.ncols, s.zones, n, name.code, precision, s.file,
                                             output_directory(), settings().output_list);
  // The header is written once, at set-up.
  s.table->WriteHeader(quantity, this->name(), registry, StatisticsRegistry::kCapacity);
}

void schneemodellklasse::MakeSnowStatistics(StatisticsRegistry& registry) {
  const SnowSettings& s = settings_;
  // Eight tables are always made, two more with energy balance and three more with slides.
  MakeStatistic(registry, SnowTable::kOutflow, s.outflow_statistic, "snow_melt_(effective_outflow_from_snow_cover)___",
                4, false);
  MakeStatistic(registry, SnowTable::kMeltOnly, s.melt_only_statistic,
                "snow_melt_only(effective_outflow_from_snow_cover)___", 4, false);
  MakeStatistic(registry, SnowTable::kStorage, s.storage_statistic, "snow_storage_in_mm___", 3, false);
  MakeStatistic(registry, SnowTable::kSnowDays, s.snow_days_statistic, "snow_days____", 3, false);
  MakeStatistic(registry, SnowTable::kSnowAge, s.snow_age_statistic, "snow_age____", 3, false);
  MakeStatistic(registry, SnowTable::kSnowfall, s.snow_statistic, "p_snow____", 3, false);
  MakeStatistic(registry, SnowTable::kRain, s.rain_statistic, "p_rain____", 3, false);
  MakeStatistic(registry, SnowTable::kAlbedo, s.albedo_statistic, "albedo____", 3, false);
  if (s.traits.energy_balance) {
    MakeStatistic(registry, SnowTable::kSnowTemperature, s.snow_temperature_statistic, "snowtemp____", 3, false);
    MakeStatistic(registry, SnowTable::kSurfaceTemperature, s.surface_temperature_statistic, "surftemp____", 3, false);
  }
  if (s.traits.slides) {
    MakeStatistic(registry, SnowTable::kInputMass, s.input_mass_statistic, "input_mass____", 3, false);
    MakeStatistic(registry, SnowTable::kMobileMass, s.mobile_mass_statistic, "mobile_mass____", 3, false);
    MakeStatistic(registry, SnowTable::kDeposition, s.deposition_statistic, "deposition____", 3, false);
  }
}

void schneemodellklasse::SetUpGlaciers(StatisticsRegistry& registry) {
  // The constructor closed the control file, so it is reopened here and closed again after the
  // ice_firn section is read.
  ReopenControlFile();
  FindSection("[ice_firn]", true);
  ice_.method = ReadGlacierMethod(*this);
  glaciers_.debris = Find("debris_on_glaciers");
  // The dynamic method needs a glacier fraction grid and a code grid, checked together. Otherwise
  // ice_firn alone serves as the fraction.
  if (is_dynamic(ice_.method)) {
    glaciers_.fraction = required_grid("GlacierizedCells");
    glaciers_.codes = required_grid("GlacierCodes");
    CheckDynamicGlacierGrids();
  } else {
    glaciers_.fraction = required_grid("ice_firn");
  }
  ReadIceFirnSection(*this, ice_);
  CloseControlFile();

  const int relcell = FindGrid("RelCellArea", false);
  glacier_runoff_.SetUp(ice_, subbasins_.zone_count,
                        relcell > 0 ? ConstGridView((*grids())[relcell].values) : ConstGridView());
  // Melt tables are kept per subbasin; storage without glaciers is kept per model zone.
  MakeStatistic(registry, SnowTable::kFirnMelt, ice_.firn_statistic, "glacier_melt_from_firn_areas__", 5, true);
  MakeStatistic(registry, SnowTable::kIceMelt, ice_.ice_statistic, "glacier_melt_from_ice_areas__", 5, true);
  MakeStatistic(registry, SnowTable::kSnowOnIceMelt, ice_.snow_on_ice_statistic, "snow_melt_from_ice_areas__", 5, true);
  MakeStatistic(registry, SnowTable::kGlacierMelt, ice_.total_statistic, "glacier_melt_total(firn+ice)__", 5, true);
  MakeStatistic(registry, SnowTable::kStorageWithoutGlaciers, ice_.snow_without_glaciers_statistic,
                "snow_storage_in_mm_WITHOUT_GLACIERS_", 3, false);
  if (melts_with_radiation(ice_.method)) {
    // Radiation melt takes global_radiation, or Ieff_max when that is absent.
    glaciers_.radiation = (*grids())[RequireOneOf3Grids("global_radiation", "Ieff_max", "Ieff_max")].values;
  }
  // Must follow the choice of the fraction grid above.
  glacier_subbasins_ = CountGlacierSubbasins(context(), subbasin_grid_, glaciers_.fraction, subbasins_);
  if (is_dynamic(ice_.method)) {
    MakeStatistic(registry, SnowTable::kFirnWater, ice_.firn_water_statistic, "WE_in_firn_[mm_per_subbasin]", 4, true);
    MakeStatistic(registry, SnowTable::kMassBalance, ice_.mass_balance_statistic,
                  "glacier_mass_balance_[mm_per_subbasin]", 5, true);
    MakeStatistic(registry, SnowTable::kGlacierPartBalance, ice_.glacier_part_balance_statistic,
                  "glacier_mass_balance_[mm_GlacierPartOfSubbasin]", 5, true);
  }
}

void schneemodellklasse::CheckDynamicGlacierGrids() {
  // Each process looks at the cells of its own rows (a row two processes share is looked
  // at twice); the first faulty cell in the grid's row order is reported, whichever process
  // met it, and process 0 writes the verdict that all processes stop with.
  const GridGeometry& g = geometry();
  const double nodata = g.nodata_value;
  const RowRange rows = strip();
  // The product nrows·ncols is one past the largest linear index, so after the min reduction any
  // smaller value marks a fault. For example, with ncols 100, cell (3,5) gives 204, which maps
  // back to row 204/100 + 1 = 3 and col 204%100 + 1 = 5.
  const double no_fault = static_cast<double>(g.nrows) * g.ncols;
  double first_fault = no_fault;  // (r - 1) * ncols + (c - 1) of the first cell without a code
  bool any_glacier = false;
  bool any_code = false;
  // Row scanning stops after the first fault; the break only leaves the column loop.
  for (int r = rows.first; r <= rows.last && first_fault == no_fault; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      const double f = glaciers_.fraction(r, c);
      // Nodata, zero, negative and NaN fractions do not count as glacier cells.
      if (f == nodata || !(f > 0)) continue;
      if (glaciers_.codes(r, c) == nodata) {
        first_fault = static_cast<double>(r - 1) * g.ncols + (c - 1);
        break;
      }
      // A glacier cell counts only when it has a code. The missing-code check is reported before
      // the no-glacier check.
      any_glacier = true;
    }
  }
  // Counts codes above 0 in subbasin cells. With no subbasin grid, any_code stays false on this
  // process.
  for (int r = rows.first; r <= rows.last && !any_code && !subbasin_grid_.empty(); ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (subbasin_grid_(r, c) != nodata && glaciers_.codes(r, c) > 0) any_code = true;
    }
  }
  // After these reductions every process holds the same values, so the verdict is the same for
  // all.
  first_fault = all_reduce_min(first_fault);
  any_glacier = any_process(any_glacier);
  any_code = any_process(any_code);
  decide_on_process_zero(rank(), [&] {
    if (first_fault < no_fault) {
      const auto cell = static_cast<long long>(first_fault);
      fatal(log(), kSnowSettingsError,
            "\n-----------Fatal Error:----------\nThere is a cell in the GlacierizedCells-grid having "
            "no valid value in \n",
            "GlacierCodes", " (must be an integer ID for each separate glacier) at row ", cell / g.ncols + 1,
            " and col ", cell % g.ncols + 1);
    }
    tolvo::require(any_glacier, log(), kSnowSettingsError,
                   "\n-----------Fatal Error:----------\nThere are no glacierized cells in GlacierizedCells-grid "
                   "(all nodata or equal to 0)!");
    if (!any_code) {
      const grid_entry& entry = (*grids())[FindGrid("GlacierCodes", false)];
      fatal(log(), kSnowSettingsError, "\n----------- Fatal Error: ----------\nThe ", "GlacierCodes", " grid (",
            entry.file_name.value_or(""), ")contains nodata values only. \n",
            "Dynamic glacier modelling will not be possible without \n", "distinct glacier codes for each glacier");
    }
  });
}

void schneemodellklasse::MakeGlacierGrids() {
  // The glacier grids keep whole rows: the glacier year end gathers the cells its change
  // can reach, a margin around the glaciers that the basin's columns need not hold.
  constexpr GridStorage kWhole = GridStorage::kWholeRows;
  // Both methods get the two melt grids; the static method stops here.
  glaciers_.firn_melt = UseOrCreate("melt_from_firn", ice_.firn_melt, strip(), subbasin_grid_, 0, kWhole);
  glaciers_.ice_melt = UseOrCreate("melt_from_ice", ice_.ice_melt, strip(), subbasin_grid_, 0, kWhole);
  if (!is_dynamic(ice_.method)) return;
  const GridGeometry& g = geometry();
  const double nodata = g.nodata_value;
  const bool read = ice_.read_code == 1;
  const ConstGridView elevation = elevation_;
  const ConstGridView subbasins = subbasin_grid_;

  // Firn water equivalent per level; level 0 and the total grid hold the sum.
  Grid total = NewGrid(storage_rows_, kWhole);
  // Reads the stack, takes the level count from the file, and copies level 0 into the total grid.
  if (read) {
    ReadStack(grid_input(), ice_.firn_stack.file, glaciers_.firn_stack);
    ice_.firn_levels = glaciers_.firn_stack.levels();
    for (int r = storage_rows_.first; r <= storage_rows_.last; ++r) {
      for (int c = 1; c <= g.ncols; ++c) total(r, c) = glaciers_.firn_stack(r, c, 0);
    }
  } else {
    glaciers_.firn_stack = Stack(storage_rows_.first, storage_rows_.last, g.ncols, ice_.firn_levels, g.nrows);
    for (int r = storage_rows_.first; r <= storage_rows_.last; ++r) {
      for (int c = 1; c <= g.ncols; ++c) {
        const bool glacier = subbasins(r, c) != nodata && glaciers_.fraction(r, c) > 0;
        // Firn per level rises linearly above firn_base. For example, elevation 3200, base 3000
        // and 0.5 give 100 per level, so 3 levels give 300 at level 0. Cells below the base get 0.
        const double level =
            glacier ? std::max(0.0, (elevation(r, c) - ice_.firn_base) * ice_.deltafirnper100m) : nodata;
        for (int l = 1; l <= ice_.firn_levels; ++l) glaciers_.firn_stack(r, c, l) = level;
        total(r, c) = glaciers_.firn_stack(r, c, 0) = glacier ? level * ice_.firn_levels : nodata;
      }
    }
  }
  // The total grid is registered together with the stack as firn_WE_stack and is owned like the
  // other grids.
  owned_.push_back(std::move(total));
  const int firn_index = NextEntry();
  RegisterGrid(firn_index, ice_.firn_stack.file, owned_.back().view(), glaciers_.firn_stack.view(), ice_.firn_levels,
               "firn_WE_stack", ice_.firn_stack.write_code, storage_rows_.first, storage_rows_.last);
  registered_.push_back(firn_index);
  glaciers_.firn_total = owned_.back().view();
  glaciers_.firn_levels = glaciers_.firn_stack.view();

  const auto read_or_create = [&](const char* identifier, const GridOutputName& name) {
    return read ? ReadAndRegister(identifier, name, 0, false, kWhole)
                : UseOrCreate(identifier, name, storage_rows_, subbasins, 0, kWhole);
  };
  glaciers_.mass_balance = read_or_create("GlacierMassBalance", ice_.mass_balance);
  glaciers_.old_mass_balance = read_or_create("OldGlacierMassBalance", ice_.old_mass_balance);
  // After reading, each mass balance grid fills its nodata cells from the other, so both hold a
  // value wherever either one does.
  if (read) {
    const RowRange rows = glaciers_.mass_balance.rows();
    for (int r = rows.first; r <= rows.last; ++r) {
      for (int c = 1; c <= g.ncols; ++c) {
        double& a = glaciers_.mass_balance(r, c);
        double& b = glaciers_.old_mass_balance(r, c);
        if (a == nodata && b != nodata) a = b;
        if (b == nodata && a != nodata) b = a;
      }
    }
  }
  glaciers_.solid_on_glacier = read_or_create("SolidSnowStorage_onGlacier", ice_.solid_on_glacier);
  glaciers_.liquid_on_glacier = read_or_create("LiquidSnowStorage_onGlacier", ice_.liquid_on_glacier);
  glaciers_.total_on_glacier = read_or_create("TotalSnowStorage_onGlacier", ice_.total_on_glacier);
  if (settings_.traits.energy_balance) {
    const auto temperature = [&](const char* identifier, const GridOutputName& name) {
      // When not reading, the grids are created with 0 over subbasin cells. When reading, holes
      // take the melting point and the grid keeps whole rows.
      if (!read) return UseOrCreate(identifier, name, storage_rows_, subbasins, 0, kWhole);
      Grid grid;
      ReadGrid(grid_input(), name.file, grid, {.allocate = true, .log = true, .default_value = kMeltingPointK});
      const RowRange rows = grid.rows();
      return RegisterOwned(std::move(grid), name.file, identifier, name.write_code, rows);
    };
    glaciers_.surface_temperature_on_glacier = temperature("surftemp_onGlacier", ice_.surface_temperature_on_glacier);
    glaciers_.snow_temperature_on_glacier = temperature("snowtemp_onGlacier", ice_.snow_temperature_on_glacier);
    glaciers_.energy_balance_on_glacier =
        UseOrCreate("EnergyBalance_onGlacier", {"EnergyBalance_onGlacier", 0}, storage_rows_, subbasins, 0, kWhole);
  }
  // Snapshots over the storage rows, in whole rows with write code 0; the identifier doubles as
  // the file name.
  const auto copy = [&](ConstGridView from, const char* identifier) {
    Grid grid = NewGrid(storage_rows_, kWhole);
    for (int r = storage_rows_.first; r <= storage_rows_.last; ++r) {
      for (int c = 1; c <= g.ncols; ++c) grid(r, c) = from(r, c);
    }
    return RegisterOwned(std::move(grid), identifier, identifier, 0, storage_rows_);
  };
  // Runs before the snapshots are taken; it only changes the output settings of the two table
  // entries.
  WriteGlacierAreaWithItsState();
  glaciers_.fraction_old = copy(glaciers_.fraction, "GlacierizedCellsOld");
  glaciers_.codes_old = copy(glaciers_.codes, "GlacierCodesOld");
  glaciers_.melt_on_glacier =
      UseOrCreate("SnowMelt_onGlacier", ice_.melt_on_glacier, strip(), subbasin_grid_, 0, kWhole);
  glaciers_.evaporation_on_glacier =
      UseOrCreate("SnowEvaporation_onGlacier", ice_.evaporation_on_glacier, strip(), subbasin_grid_, 0, kWhole);
}

void schneemodellklasse::WriteGlacierAreaWithItsState() {
  // The glacier year changes the glacier fraction and codes: they are state as much as the
  // firn. Where the firn's current values are written, the fraction and codes are written at
  // the end of the run too (unless their own write codes write them), under their own file
  // names, from which a continued run reads them back with the firn.
  if (ice_.firn_stack.write_code % 10 == 0) return;
  for (const char* identifier : {"GlacierizedCells", "GlacierCodes"}) {
    grid_entry& entry = (*grids())[RequireGrid(identifier)];
    // An entry with its own nonzero write setting is left alone. Otherwise it gets 3, and its
    // output name defaults to the input file name.
    if (entry.ones != 0) continue;
    entry.ones = 3;
    if (!entry.outname) entry.outname = entry.file_name;
  }
}

void schneemodellklasse::SetUpPermafrost(StatisticsRegistry& registry) {
  has_permafrost_ = true;
  // These two grids have no output name and start at 0 over the zone cells.
  state_.snow_free_days = UseOrCreate("SnowFreeDaysGrid", {}, strip(), zone_grid_, 0);
  state_.snow_cover_days = UseOrCreate("SnowCoverDaysGrid", {}, strip(), zone_grid_, 0);
  inputs_.thaw_coefficient = required_grid("ThawCoeffPermaFrost");
  // Thaw depth and root depth are taken as writable views.
  inputs_.thaw_depth = RequireWritable("PermafrostThawDepth");
  inputs_.root_depth = RequireWritable("root_depth1");
  // Reopened for the permafrost section, then closed after its statistic is made.
  ReopenControlFile();
  FindSection("[permafrost]", true);
  permafrost_ = ReadPermafrostSection(*this);
  MakeStatistic(registry, SnowTable::kThawDepth, permafrost_.thaw_depth_statistic, "thaw_depth_in_m_", 4, false);
  CloseControlFile();
}

void schneemodellklasse::FlushStatistics() {
  if (ModuleSwitch == 0) return;
  statistics_.FlushRows();
  // Tracer records start at index 1, and only records that have a statistic are flushed.
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    if (TracerRecords[t].statistic) TracerRecords[t].statistic->FlushRows();
  }
}

void schneemodellklasse::DeleteModule() {
  if (ModuleSwitch != 0) {
    // Storage is written only after initialisation, so a run that failed during set-up writes
    // nothing.
    if (initialised() != 0) {
      WriteStorageContent(storage_append_);
      WriteResponseUnitInputTakenOver();
    }
    storage_file_.clear();
    glacier_list_.Clear();
    statistics_.Release();
    // Table entries are freed before the grids they point into are released, and then the base
    // class cleans up.
    for (const int index : registered_) FreeGridEntry(index);
    registered_.clear();
    owned_.clear();
    glaciers_.firn_stack = Stack();
    glaciers_.firn_levels = StackView();
  }
  teilmodellklasse::DeleteModule();
}

}  // namespace tolvo
