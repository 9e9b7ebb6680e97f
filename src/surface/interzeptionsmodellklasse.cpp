/*
 * Runs the canopy interception of every cell and vegetation layer. The constructor reads the
 * section, binds the input grids and registers, for each layer 0..n, a storage, evaporation and
 * throughfall grid, each with a zonal statistic. RunStep visits each own cell through Cell, which
 * passes the input down the layers with LayerBalance; only a single layer also moves tracers,
 * through MixTracers, TracerOverflow and TracerOutflowConcentration, in that order. The glacier
 * share is read every step, and glacier_seen_ keeps the share the storages were last held beside,
 * so that KeepInterceptionOverGlacierArea can rescale them after the glacier year's end.
 */
#include "surface/interzeptionsmodellklasse.h"

#include <algorithm>
#include <utility>

#include "framework/error_code.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "framework/statistics_registry.h"
#include "framework/tracer_settings_record.h"
#include "framework/water_input.h"
#include "framework/zone_index.h"
#include "surface/interception_glacier_area.h"
#include "surface/layer_file_name.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"

namespace tolvo {

interzeptionsmodellklasse::interzeptionsmodellklasse(DiagnosticsLog& log, StatisticsRegistry& registry,
                                                     const ModelSettings& settings)
    : teilmodellklasse(log, "interception_model", settings, 1) {
  // With the module off nothing is read or bound, and the other public methods return at once on
  // the same switch.
  if (ModuleSwitch == 0) return;
  log << "file "
      << "interzep"
      << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // Without multi-layer land use there is one vegetation layer, so layers_ holds the totals (0)
  // and layer 1.
  n_layers_ = settings.multilayer_landuse != nullptr ? settings.multilayer_landuse->layers() : 1;
  ReadSection();
  CloseControlFile();
  zone_grid_ = grids()->zone_grid().values;
  elevation_ = (*grids())[2].values;
  BindInputs();
  RegisterLayerGrids(registry);
  ModuleMethod = settings_.method;
}

interzeptionsmodellklasse::~interzeptionsmodellklasse() = default;

void interzeptionsmodellklasse::ReadSection() {
  InterceptionSettings& s = settings_;
  ReadItem(s.method, " method for ");
  ReadItem(s.throughfall_file, "name outflow grid for ");
  ReadItem(s.throughfall_write, "write code outflow grid for ");
  ReadItemPair(s.throughfall_statistic, s.throughfall_code, "name outflow statistics file for ");
  ReadItem(s.evaporation_file, "name potential interception evaporation grid for ");
  ReadItem(s.evaporation_write, "write code potential interception evaporation grid for ");
  ReadItemPair(s.evaporation_statistic, s.evaporation_code, "name potential interception statistics file for ");
  ReadItem(s.storage_file, "name interception storage grid for ");
  ReadItem(s.storage_write, "write code interception storage grid for ");
  ReadItemPair(s.storage_statistic, s.storage_code, "name interception storage statistics file for ");
  ReadItem(s.h_max, "parameter interception storage maximum water layer thickness for ");
  ReadItem(s.read_grids, "readgrid parameter for ");
  // The canopy's tracer storages start from their files with its water storage.
  StorageGridsReadCode = s.read_grids;
}

void interzeptionsmodellklasse::BindInputs() {
  grid_table& table = *grids();
  // Slot 0 holds the cell totals. It gets no land use, LAI or cover grid, so Capacity and
  // LayerBalance must only be called with k of 1 or more.
  layers_.resize(static_cast<std::size_t>(n_layers_) + 1);
  for (int k = 0; k <= n_layers_; ++k) {
    Layer& layer = layers_[static_cast<std::size_t>(k)];
    const std::string n = std::to_string(k);
    if (k > 0) {
      layer.landuse = table[RequireGrid("landuse" + n)].values;
      layer.lai = table[RequireGrid("leaf_area_index" + n)].values;
      layer.vcf = table[RequireGrid("vegetation_coverage_degree" + n)].values;
    }
    layer.pot_transpiration = table[RequireGrid("pot_transpiration" + n)].values;
    layer.potential_interception = table[RequireGrid("potential_InterceptionEvap" + n)].values;
  }
  // Methods 1 and 2 hold the water the snow cover lets through; the others take the
  // precipitation.
  const bool below_snow = settings_.method == 1 || settings_.method == 2;
  const int input = require_water_input_grid(*this, WaterInputLevel::kCanopy, !below_snow);
  water_input_ = table[input].values;
  // GlacierizedCells is preferred and ice_firn is the fallback. Without either, glacier_ stays
  // empty, every cell has share 0 and glacier_seen_ is never filled.
  int glacier = FindGrid("GlacierizedCells", false);
  if (glacier == 0) glacier = FindGrid("ice_firn", false);
  if (glacier > 0) glacier_ = table[glacier].values;
  // An empty regions_ makes every zone cell an own cell in OwnCell.
  if (const int regions = FindGrid("MPIRegions", false); regions > 0) regions_ = table[regions].values;
}

void interzeptionsmodellklasse::RegisterOwnGrid(OwnGrid& grid, const std::string& file, int write_code,
                                                const std::string& identifier, bool read) {
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  // Only a read grid takes values from a file, with gaps filled from neighbouring cells; otherwise
  // the grid starts at 0 in zone cells and nodata elsewhere.
  if (read) {
    ReadGrid(grid_input(), file, grid.values,
             {.fill_mode = kFillFromNeighbours, .allocate = true, .log = true, .strict_fill = true});
  } else {
    // The canopy's water of the zone's cells: a row stores their columns and those beside them.
    const std::span<const ColumnRange> zone_columns = settings().zones.column_ranges;
    const std::vector<ColumnRange> columns =
        zone_columns.empty() ? std::vector<ColumnRange>() : NeighbourhoodColumns(zone_columns, rows, g.ncols);
    grid.values = AllocateGrid(log(), rows.first, rows.last, g.ncols, g.nrows, columns);
    for (int r = rows.first; r <= rows.last; ++r) {
      const ColumnRange stored = grid.values.view().stored_columns(r);
      // The stored columns can reach beyond the grid, so the loop is held to columns 1..ncols.
      for (int c = std::max(stored.first, 1); c <= std::min(stored.last, g.ncols); ++c) {
        grid.values(r, c) = zone_grid_(r, c) != g.nodata_value ? 0 : g.nodata_value;
      }
    }
  }
  // Each registered grid takes one free entry of the grid table; the message names the table's
  // limit.
  grid.index = grids()->TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
                                        "no free grid left" + std::to_string(kLastGridIndex + 1));
  const RowRange held = grid.values.rows();
  RegisterGrid(grid.index, file, grid.values.view(), {}, 0, identifier, write_code, held.first, held.last);
}

void interzeptionsmodellklasse::MakeStatistic(OwnGrid& grid, const std::string& file, int code,
                                              const std::string& quantity, StatisticsRegistry& registry) {
  const ZoneTableView& zones = settings().zones;
  const GridGeometry& g = geometry();
  const int relcell = FindGrid("RelCellArea", false);
  // Without a RelCellArea grid the statistics get an empty weight view.
  const ConstGridView weights = relcell > 0 ? ConstGridView((*grids())[relcell].values) : ConstGridView();
  grid.zones.assign(zones.zones.begin(), zones.zones.end());
  ClearZoneSums(grid.zones, zones.zone_count);
  std::string name = file;
  grid.statistic = std::make_unique<zonalstatistic>(log(), weights, g.nrows, g.ncols, grid.zones, zones.zone_count,
                                                    code, 5, name, output_directory(), settings().output_list);
  grid.statistic->WriteHeader(quantity, "interception_model", registry, StatisticsRegistry::kCapacity);
}

void interzeptionsmodellklasse::RegisterLayerGrids(StatisticsRegistry& registry) {
  const InterceptionSettings& s = settings_;
  // Layer 0 uses the configured name as it stands; layers 1..n derive theirs with LayerFileName.
  const auto layer_name = [](const std::string& name, int k) { return k == 0 ? name : LayerFileName(name, k); };
  for (int k = 0; k <= n_layers_; ++k) {
    Layer& layer = layers_[static_cast<std::size_t>(k)];
    const std::string n = std::to_string(k);
    // Only the storage can start from files (readgrid parameter 1); evaporation and throughfall
    // always start at 0.
    RegisterOwnGrid(layer.storage, layer_name(s.storage_file, k), s.storage_write, "interception_storage" + n,
                    s.read_grids == 1);
    RegisterOwnGrid(layer.evaporation, layer_name(s.evaporation_file, k), s.evaporation_write,
                    "interception_evaporation" + n, false);
    RegisterOwnGrid(layer.throughfall, layer_name(s.throughfall_file, k), s.throughfall_write, "throughfall" + n,
                    false);
  }
  // The statistics are made in a second pass, once every layer's grids are registered.
  for (int k = 0; k <= n_layers_; ++k) {
    Layer& layer = layers_[static_cast<std::size_t>(k)];
    const std::string n = std::to_string(k) + "_";
    MakeStatistic(layer.evaporation, layer_name(s.evaporation_statistic, k), s.evaporation_code,
                  "interception_evaporation_in_mm_layer_" + n, registry);
    MakeStatistic(layer.storage, layer_name(s.storage_statistic, k), s.storage_code,
                  "interception_storage_in_mm_layer_" + n, registry);
    MakeStatistic(layer.throughfall, layer_name(s.throughfall_statistic, k), s.throughfall_code,
                  "throughfall_in_mm_layer_" + n, registry);
  }
}

// Row-major offset within the own strip, with columns counted from 1. For example, with the strip
// starting at row 5 and 10 columns, cell (6, 3) maps to 1 · 10 + 2 = 12; this matches the order in
// which RunStep fills glacier_seen_.
std::size_t interzeptionsmodellklasse::CellIndex(int r, int c) const {
  return static_cast<std::size_t>(r - strip().first) * static_cast<std::size_t>(geometry().ncols) +
         static_cast<std::size_t>(c - 1);
}

// An own cell lies in a zone and, where a region grid exists, in this process's region.
bool interzeptionsmodellklasse::OwnCell(int r, int c) const {
  return zone_grid_(r, c) != geometry().nodata_value && (regions_.empty() || regions_(r, c) == rank());
}

// The land-use table's capacity per LAI is used when the code lies in 1..size and that capacity is
// not negative; otherwise h_max is used. For example, LAI 4 with h_max 0.2 gives 0.8 mm. The code
// is truncated to an integer for the lookup.
double interzeptionsmodellklasse::Capacity(int k, int r, int c) const {
  const Layer& layer = layers_[static_cast<std::size_t>(k)];
  const double lai = layer.lai(r, c);
  const LanduseTable* table = settings().landuse;
  const double code = layer.landuse(r, c);
  if (table != nullptr && code >= 1 && code <= table->size()) {
    const double cap = (*table)[static_cast<int>(code)].GetIntercepCap();
    if (cap >= 0) return cap * lai;
  }
  return lai * settings_.h_max;
}

// Example: cover 0.6, input 10, storage 1 and capacity 3 give a throughfall of 4 and a storage of
// 7, which overflows by 4, leaving a throughfall of 8 and a storage of 3.
double interzeptionsmodellklasse::LayerBalance(int k, int r, int c, LayerWater& w) const {
  const Layer& layer = layers_[static_cast<std::size_t>(k)];
  const double vcf = layer.vcf(r, c);
  const double capacity = Capacity(k, r, c);
  w.throughfall = (1 - vcf) * w.input;
  w.storage += vcf * w.input;
  if (w.storage > capacity) {
    w.throughfall += w.storage - capacity;
    w.storage = capacity;
  }
  double lowered = 0;
  switch (settings_.method) {
    case 1:
    case 11: {
      // Methods 1 and 11 evaporate at most the potential transpiration and take the whole
      // evaporation from it.
      w.evaporation = std::min(w.storage, layer.pot_transpiration(r, c));
      layer.pot_transpiration(r, c) -= w.evaporation;
      lowered = w.evaporation;
      break;
    }
    case 2:
    case 12: {
      // Methods 2 and 12 evaporate at the potential interception rate, but lower the transpiration
      // at most to 0.
      w.evaporation = std::min(w.storage, layer.potential_interception(r, c));
      lowered = std::min(layer.pot_transpiration(r, c), w.evaporation);
      layer.pot_transpiration(r, c) -= lowered;
      break;
    }
    // Other methods only fill and overflow the layer, and report no lowering.
    default: return 0;  // no interception evaporation
  }
  w.storage -= w.evaporation;
  return lowered;
}

void interzeptionsmodellklasse::Cell(int r, int c, int zone) {
  const double nodata = geometry().nodata_value;
  Layer& total = layers_[0];
  // A negative share counts as 0. The weight w, the part beside the glacier, weights the
  // statistics of the unglacierised part.
  const double f = glacier_.empty() ? 0.0 : std::max(0.0, glacier_(r, c));
  const double w = 1 - std::min(f, 1.0);
  const double P = water_input_(r, c);
  // A cell the glacier covers entirely holds no water on leaves: what its storage still has,
  // left by the glacier's year end in mm over the cell, falls through once.
  double released = 0;
  // The released water is added to the total throughfall further down, after the layer balance.
  if (f >= kFullyGlacierised) {
    for (int k = 1; k <= n_layers_; ++k) {
      released += std::exchange(layers_[static_cast<std::size_t>(k)].storage.values(r, c), 0.0);
    }
    total.storage.values(r, c) = 0;
  }
  // Cells with any part beside the glacier run the layer balance; a cell whose share is exactly 1
  // skips it.
  if (f < 1) {
    if (n_layers_ == 1) {
      Layer& layer = layers_[1];
      LayerWater water{.input = P,
                       .storage = layer.storage.values(r, c),
                       .throughfall = 0,
                       .evaporation = layer.evaporation.values(r, c)};
      // Tracers move with the water: mixing before the overflow, overflow, outflow.
      const double vcf = layer.vcf(r, c);
      const double capacity = Capacity(1, r, c);
      const double before = water.storage;
      // Tracers mix before LayerBalance, so they see the storage before the covered input arrives,
      // and the uncovered part as throughfall.
      MixTracers(r, c, before, vcf * P, (1 - vcf) * P);
      const double filled = before + vcf * P;
      // The overflow test repeats that of LayerBalance on the storage before evaporation, so the
      // tracer's share leaves with the same excess water.
      if (filled > capacity) TracerOverflow(r, c, filled, filled - capacity, (1 - vcf) * P);
      LayerBalance(1, r, c, water);
      // Turns the masses of non-evaporating tracers in the throughfall into concentrations.
      TracerOutflowConcentration(r, c, water.throughfall);
      AddTracerStatistics(r, c, zone, water.storage);
      layer.storage.values(r, c) = water.storage;
      layer.evaporation.values(r, c) = water.evaporation;
      layer.throughfall.values(r, c) = water.throughfall;
      total.evaporation.values(r, c) = water.evaporation;
      // The single layer's potential transpiration, already lowered by LayerBalance, becomes the
      // cell total.
      total.pot_transpiration(r, c) = layer.pot_transpiration(r, c);
      total.storage.values(r, c) = water.storage;
      total.throughfall.values(r, c) = water.throughfall;
      layer.evaporation.statistic->AddValue(r, c, zone, water.evaporation, w);
      layer.storage.statistic->AddValue(r, c, zone, water.storage, w);
      layer.throughfall.statistic->AddValue(r, c, zone, water.throughfall, w);
    } else {
      // Each layer's throughfall is the input of the layer below it. E0 and S0 sum over the
      // layers, while TF0 ends as the bottom layer's throughfall, the water reaching the ground.
      double E0 = 0, S0 = 0, TF0 = 0;
      double input = P;
      for (int k = 1; k <= n_layers_; ++k) {
        Layer& layer = layers_[static_cast<std::size_t>(k)];
        LayerWater water{.input = input,
                         .storage = layer.storage.values(r, c),
                         .throughfall = 0,
                         .evaporation = layer.evaporation.values(r, c)};
        // The negated test also catches a NaN land-use code.
        if (!(layer.landuse(r, c) > nodata)) {
          // A layer without vegetation passes its input (and any water it still held) on.
          water = {.input = input, .storage = 0, .throughfall = input + std::max(0.0, water.storage), .evaporation = 0};
        } else {
          // LayerBalance lowers the layer's own potential transpiration; the total is lowered here
          // by the same amount.
          total.pot_transpiration(r, c) -= LayerBalance(k, r, c, water);
        }
        layer.storage.values(r, c) = water.storage;
        layer.evaporation.values(r, c) = water.evaporation;
        layer.throughfall.values(r, c) = water.throughfall;
        E0 += water.evaporation;
        S0 += water.storage;
        TF0 = water.throughfall;
        input = water.throughfall;
        layer.evaporation.statistic->AddValue(r, c, zone, water.evaporation, w);
        layer.storage.statistic->AddValue(r, c, zone, water.storage, w);
        layer.throughfall.statistic->AddValue(r, c, zone, water.throughfall, w);
      }
      total.evaporation.values(r, c) = E0;
      total.storage.values(r, c) = S0;
      total.throughfall.values(r, c) = TF0;
    }
    // The totals of the unglacierised part enter the statistics with the same weight w as the
    // layers.
    total.evaporation.statistic->AddValue(r, c, zone, total.evaporation.values(r, c), w);
    total.storage.statistic->AddValue(r, c, zone, total.storage.values(r, c), w);
    total.throughfall.statistic->AddValue(r, c, zone, total.throughfall.values(r, c), w);
  }
  if (f > 0) {
    // A fully glacierised cell keeps nothing in any grid. Methods 1 and 2 then pass on only the
    // released water; methods above 10 also pass the whole input.
    if (f >= kFullyGlacierised) {
      for (Layer& layer : layers_) {
        layer.evaporation.values(r, c) = layer.storage.values(r, c) = layer.throughfall.values(r, c) = 0;
      }
      // Before the snow, the glacier's snow model takes the cell's whole input.
      if (settings_.method > 10) total.throughfall.values(r, c) = P;
    }
    total.throughfall.values(r, c) += released;
    // The glacierised part adds zeros with weight g, except for the total throughfall, whose value
    // released / g weighted by g restores the released mm. For example, 0.6 mm released at g = 1
    // adds 0.6.
    const double g = std::min(f, 1.0);
    for (Layer& layer : layers_) {
      for (OwnGrid* grid : {&layer.evaporation, &layer.storage, &layer.throughfall}) {
        grid->statistic->AddValue(r, c, zone, grid == &total.throughfall ? released / g : 0, g);
      }
    }
    // The tracer statistics get a second entry for the glacierised part, weighted for evaporating
    // tracers by the cell's total storage.
    AddTracerStatistics(r, c, zone, total.storage.values(r, c));
  }
}

void interzeptionsmodellklasse::InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers,
                                            StatisticsRegistry& registry, int capacity) {
  if (ModuleSwitch == 0) return;
  teilmodellklasse::InitTracers(n_tracers, tracers, registry, capacity);
  // Slot 0 stays unused so that tracers are indexed from 1.
  tracer_input_.assign(static_cast<std::size_t>(std::max(n_tracers, 0)) + 1, ConstGridView{});
  for (int t = 1; t <= n_tracers; ++t) {
    const std::string base = "concflux_tracer_" + std::to_string(t) + "_";
    // Before the snow (methods above 10) the canopy takes the tracer of the precipitation,
    // as it takes its water; after the snow, that of the snow cover's outflow.
    const int index = settings_.method > 10
                          ? RequireOneOf3Grids(base + "irrigation", base + "input", base + "input")
                          : RequireOneOf3Grids(base + "snow_model", base + "irrigation", base + "input");
    tracer_input_[static_cast<std::size_t>(t)] = (*grids())[index].values;
  }
}

// Radioactive decay acts on the stored value before the new water mixes in.
void interzeptionsmodellklasse::MixTracers(int r, int c, double storage_before, double vcf_input, double throughfall) {
  for (int t = 1; t <= TracerCount && t < static_cast<int>(TracerRecords.size()); ++t) {
    const TracerSettingsRecord& s = TracerSettings[static_cast<std::size_t>(t)];
    TracerRecord& tracer = TracerRecords[static_cast<std::size_t>(t)];
    double& stored = tracer.storage(r, c);
    double& out = tracer.flux(r, c);
    const double input = tracer_input_[static_cast<std::size_t>(t)](r, c);
    if (s.radioactive == 1) stored *= s.decay_factor;
    if (s.evaporating == 1) {
      // An evaporating tracer is held as a concentration. The covered input takes the input's
      // concentration, and the stored concentration mixes with it by the storage before and the
      // covered input.
      out = input;
      stored = WeightedMean(stored, input, storage_before, vcf_input);
    } else {
      // A non-evaporating tracer is held as a mass while the water moves.
      out = input * throughfall;
      // The flux of a non-evaporating tracer is the mass carried by the uncovered throughfall;
      // TracerOverflow and TracerOutflowConcentration complete it.
      stored += input * vcf_input;
    }
  }
}

void interzeptionsmodellklasse::TracerOverflow(int r, int c, double storage, double excess, double throughfall) {
  for (int t = 1; t <= TracerCount && t < static_cast<int>(TracerRecords.size()); ++t) {
    const TracerSettingsRecord& s = TracerSettings[static_cast<std::size_t>(t)];
    TracerRecord& tracer = TracerRecords[static_cast<std::size_t>(t)];
    double& stored = tracer.storage(r, c);
    double& out = tracer.flux(r, c);
    if (s.evaporating == 1) {
      // The outflow concentration mixes that of the throughfall with that of the overflow by their
      // volumes, and without flow takes the stored concentration. For example, 4 mm at 20 and 4 mm
      // at 10 give 15. The stored concentration does not change.
      out = excess + throughfall > 0 ? (throughfall * out + excess * stored) / (excess + throughfall) : stored;
    } else {
      // The mass leaving is the stored mass in proportion to the excess, capped at excess ·
      // max_conc. For example, a storage of 6, an excess of 2 and a mass of 30 give 10, which a
      // max_conc of 3 caps at 6.
      const double share = storage > 0 ? excess / storage * stored : 0;
      const double moved = std::min(share, excess * s.max_conc);
      stored -= moved;
      out += moved;
    }
  }
}

void interzeptionsmodellklasse::TracerOutflowConcentration(int r, int c, double throughfall) {
  for (int t = 1; t <= TracerCount && t < static_cast<int>(TracerRecords.size()); ++t) {
    if (TracerSettings[static_cast<std::size_t>(t)].evaporating == 1) continue;
    double& out = TracerRecords[static_cast<std::size_t>(t)].flux(r, c);
    // Zero throughfall gives a concentration of 0.
    out = throughfall > 0 ? out / throughfall : 0;
  }
}

void interzeptionsmodellklasse::AddTracerStatistics(int r, int c, int zone, double storage) {
  for (int t = 1; t <= TracerCount && t < static_cast<int>(TracerRecords.size()); ++t) {
    TracerRecord& tracer = TracerRecords[static_cast<std::size_t>(t)];
    if (!tracer.statistic) continue;
    // Concentrations are weighted by the water they sit in; masses by 1.
    const double weight = TracerSettings[static_cast<std::size_t>(t)].evaporating == 1 ? storage : 1.0;
    tracer.statistic->AddValue(r, c, zone, tracer.storage(r, c), weight);
  }
}

void interzeptionsmodellklasse::RunStep(long long hour, long long day, long long month, long long year) {
  if (ModuleSwitch == 0) return;
  // Each step's order: every statistic begins its step, the glacier shares are recorded on the
  // first step, the own cells are computed, the statistics end together, and the grids are
  // written.
  teilmodellklasse::RunStep(hour, day, month, year);
  for (Layer& layer : layers_) {
    for (OwnGrid* grid : {&layer.evaporation, &layer.storage, &layer.throughfall}) grid->statistic->BeginStep();
  }
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    if (TracerRecords[t].statistic) TracerRecords[t].statistic->BeginStep();
  }
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  // The snapshot is taken once, over every column of the own rows, in the row-then-column order
  // that CellIndex assumes.
  if (glacier_seen_.empty() && !glacier_.empty()) {
    glacier_seen_.reserve(static_cast<std::size_t>(std::max(0, rows.count())) * static_cast<std::size_t>(g.ncols));
    for (int r = rows.first; r <= rows.last; ++r) {
      for (int c = 1; c <= g.ncols; ++c) glacier_seen_.push_back(glacier_(r, c));
    }
  }
  const ZoneTableView& zones = settings().zones;
  for (int r = rows.first; r <= rows.last; ++r) {
    // Where zones restrict columns, each row has its own range, indexed by row number.
    const ColumnRange columns =
        zones.column_ranges.empty() ? ColumnRange{1, g.ncols} : zones.column_ranges[static_cast<std::size_t>(r)];
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnCell(r, c)) {
        // Cells that are not own get nodata evaporation and throughfall; their storage is left as
        // it is.
        for (Layer& layer : layers_) layer.evaporation.values(r, c) = layer.throughfall.values(r, c) = g.nodata_value;
        continue;
      }
      Cell(r, c, zone_index_of(zones.code_index, zone_grid_(r, c)));
    }
  }
  // Every statistic is queued, so that EndSteps closes them all with one exchange of sums.
  for (Layer& layer : layers_) {
    for (OwnGrid* grid : {&layer.evaporation, &layer.storage, &layer.throughfall})
      step_ends_.Add(grid->statistic.get(), 1);
  }
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) step_ends_.Add(TracerRecords[t].statistic.get(), 1);
  step_ends_.EndSteps(year, month, day, hour);
  for (Layer& layer : layers_) {
    for (OwnGrid* grid : {&layer.throughfall, &layer.evaporation, &layer.storage}) {
      WriteGridOutputs(grid->index, true, false);
    }
  }
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    TracerRecord& tracer = TracerRecords[t];
    if (tracer.storage_index > 0) WriteGridOutputs(tracer.storage_index, true, false);
  }
}

void interzeptionsmodellklasse::KeepInterceptionOverGlacierArea() {
  // Does nothing until RunStep has recorded glacier shares, that is, before the first step or
  // without a glacier grid.
  if (ModuleSwitch == 0 || glacier_seen_.empty()) return;
  const RowRange rows = strip();
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      const std::size_t i = CellIndex(r, c);
      const double f_new = glacier_(r, c);
      const double f_old = glacier_seen_[i];
      // The snapshot is updated for every cell, own or not, so the next comparison starts from the
      // current shares.
      glacier_seen_[i] = f_new;
      if (f_new == f_old || !OwnCell(r, c)) continue;
      // Layer 0, the sum of the layers, scales with them.
      for (Layer& layer : layers_) tolvo::KeepInterceptionOverGlacierArea(layer.storage.values(r, c), f_old, f_new);
      // A tracer held as a mass follows its water; a concentration stays as it is.
      for (int t = 1; t <= TracerCount && t < static_cast<int>(TracerRecords.size()); ++t) {
        // Concentrations of evaporating tracers keep their value; only masses are spread over the
        // new area.
        if (TracerSettings[static_cast<std::size_t>(t)].evaporating == 1) continue;
        RescaleOverGlacierArea(TracerRecords[static_cast<std::size_t>(t)].storage(r, c), f_old, f_new);
      }
    }
  }
}

void interzeptionsmodellklasse::FlushStatistics() {
  if (ModuleSwitch == 0) return;
  for (Layer& layer : layers_) {
    for (OwnGrid* grid : {&layer.evaporation, &layer.storage, &layer.throughfall}) {
      // Statistics that were never made are skipped.
      if (grid->statistic) grid->statistic->FlushRows();
    }
  }
  for (std::size_t t = 1; t < TracerRecords.size(); ++t) {
    if (TracerRecords[t].statistic) TracerRecords[t].statistic->FlushRows();
  }
}

void interzeptionsmodellklasse::DeleteModule() {
  // The statistic grids are released only when the module was on; the base class's cleanup runs
  // either way.
  if (ModuleSwitch != 0) {
    for (Layer& layer : layers_) {
      for (OwnGrid* grid : {&layer.evaporation, &layer.storage, &layer.throughfall}) ReleaseStatisticGrid(*grid);
    }
    layers_.clear();
  }
  teilmodellklasse::DeleteModule();
}

}  // namespace tolvo
