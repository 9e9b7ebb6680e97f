// The soil model's exchange of linked river cells between processes: the exchange list,
// the spare rows, packing and unpacking of cells, the two exchanges around a sub-step and
// the swap of the spare rows into the row tables.

#include <mpi.h>

#include <algorithm>
#include <string>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {
namespace {

// Error code passed to RaiseError when a run has both river links and tracers, a combination
// prepareMPIReinfiltration refuses.
constexpr int kTracersWithLinksError = 1150;
// Fill value written into the send buffers between the two trial exchanges of
// prepareMPIReinfiltration; the after-step exchange overwrites every slot it receives into.
constexpr double kSendSentinel = -987654321;
// Fill value for the receive buffers at the same point; the after-step exchange packs the spare
// cells over every slot before sending.
constexpr double kReceiveSentinel = 123456789;

// Builds the id of a per-layer grid by appending the layer number, e.g. Layer("landuse", 2) gives
// "landuse2".
std::string Layer(std::string_view prefix, int k) { return std::string(prefix) + std::to_string(k); }

// The grids whose values travel with a cell, in message order; the soil model's water
// input, the elevation model and the grid part of "q_down" are put in at their places.
constexpr const char* kGridsBeforeInput[] = {
    "albedo", "clay_depth", "baseflow", "drainage_distance", "drainage_level", "EnergyBalance", "ETR2ETP",
    "potential_evaporation", "real_evaporation", "FreezingDegreeDays", "frozenSoilInGroundwater", "flow_times",
    "gw_kolmation_1", "gw_1_colmation_frozen", "gw_1_colmation_unfrozen", "river_exfiltration",
    "river_infiltration", "groundwater_level", "groundwater_recharge", "groundwater_distance", "Theta_in_GWLEVEL",
    "HydrologicResponseUnits", "MasterHydrologicResponseUnits", "GlacierizedCells", "GlacierizedCellsOld",
    "infiltration_excess", "total_infiltration", "irrigation_amounts", "irrigation_codes", "kolmation",
    "lake_codes", "macropore_infiltration", "max_ponding_storage", "Max_Pumping", "MPIRegions"};
// Grids that follow the soil model's water input in the message and come before the elevation
// model.
constexpr const char* kGridsBeforeElevation[] = {
    "Percolation", "ponding_storage", "rain_fraction", "drainage_flow", "DirectRunoffSiltingUp",
    "SurfStorSiltingUp", "directflow", "interflow", "HeatFlux_Lower_Boundary_Condition", "melt_from_snowcover",
    "river_depth", "river_links", "river_width", "ROOTgrid", "SurfaceEvaporationResistance", "RelCellArea",
    "gw_storage_coeff_1", "infiltration_saturation", "SBHIGH_grid", "SB_1_grid", "SB_2_grid",
    "snowstorage_liquid", "slope_angle", "snowstorage_solid", "soil_types", "snow_storage_total",
    "number_of_substeps", "surftemp", "temperature", "tangens_beta", "DailyTemperature", "thawingDegreeDays",
    "ThawDepthTMod", "MeanThetaInRootZone", "T_Lower_Boundary_Condition", "AnnualTemperature",
    "Capillar_Uprise"};
// Grids that follow "aquifer_thickness_1" and the grid part of "q_down".
constexpr const char* kGridsAfterQDown[] = {"q_downext", "upperIndexSnow", "zonegrid_soilmodel",
                                            "pot_transpiration0", "real_transpiration0"};
// Base names of the grids kept once per landuse layer; CollectExchangeList adds them layer by
// layer, so all nine of layer 1 come before any of layer 2.
constexpr const char* kLanduseLayerGrids[] = {
    "landuse", "pot_transpiration", "real_transpiration", "vegetation_coverage_degree", "root_depth",
    "leaf_area_index", "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"};
// Stacks carried after every grid, each with all of its levels per cell.
constexpr const char* kExchangedStacks[] = {
    "theta", "hydraulic_heads", "geodetic_heads", "q_down", "Soil_Temperature_Stack", "theta_Snow",
    "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow", "Temperature_Stack_Snow",
    "SnowWaterEquivalentSolid", "SnowDensity", "SnowLayerThickness", "SnowWaterEquivalentLiquid"};

// The row table behind a view: the spare row stands in it during a sub-step. The table is
// the owning matrix's, which is never const.
template <typename View>
auto MutableRows(const View& v) {
  using Row = std::remove_const_t<std::remove_pointer_t<std::remove_pointer_t<decltype(v.row_table())>>>*;
  // Only the const of the pointer table is removed, so that one entry can be pointed at a spare
  // row and back; the row data is not touched here.
  return const_cast<Row*>(v.row_table());
}

// The view over the same rows widened by the spare row r (and by the spare columns).
template <typename T>
BasicGridView<T> WithSpareRow(BasicGridView<T> v, int r, int columns) {
  // An empty view is returned as it is, so an absent grid stays absent.
  if (v.empty()) return v;
  // Lowers the first row to r when r lies below it and widens the columns to at least the spare
  // ones; e.g. rows 10..20 with 50 columns, r = 9 and 80 spare columns give rows 9..20 with 80
  // columns.
  return {v.row_table(), {std::min(r, v.rows().first), v.rows().last}, std::max(v.ncols(), columns)};
}
template <typename T>
BasicStackView<T> WithSpareRow(BasicStackView<T> v, int r, int columns) {
  // Same widening for a stack, on its last column, keeping the level count.
  if (v.empty()) return v;
  return {v.row_table(), {std::min(r, v.rows().first), v.rows().last}, std::max(v.last_col(), columns),
          v.level_count()};
}

}  // namespace

// Registers a grid for the exchange and returns the doubles it adds per cell: 1, or 0 for an empty
// grid or one whose row table is already listed. With count 3 and 5 columns the spare row gets
// max(3, 5) + 1 = 6 values, columns 0..5, and spare cell j sits in column j + 1.
int unsatzonmodellklasse::allocateGridElementsInRow0(GridView grid, int count) {
  if (grid.empty()) return 0;
  RiverCellExchange& x = cell_exchange_;
  const auto same = [&](const SpareGridRow& s) { return s.grid.row_table() == grid.row_table(); };
  if (std::ranges::any_of(x.grids, same)) return 0;  // one grid under two names travels once
  // A holder packs the grid without a spare row of its own. Columns past the spare cells
  // hold nodata, so that the solver finds no zone there.
  const int columns = count > 0 ? std::max(count, grid.ncols()) + 1 : 0;
  // saved stays null until swapRow0In puts the spare row into the table.
  x.grids.push_back({grid, std::vector<double>(static_cast<std::size_t>(columns), geometry().nodata_value), nullptr});
  return 1;
}

// Stack counterpart: each column of the spare row holds stride = levels + 1 zero-filled values,
// and the stride is returned as the doubles per cell; e.g. 10 levels, count 3 and last column 5
// give 6 columns of 11, 66 values. An empty or duplicate stack returns 0.
int unsatzonmodellklasse::allocateStackElementsInRow0(StackView stack, int count, int levels) {
  if (stack.empty()) return 0;
  RiverCellExchange& x = cell_exchange_;
  const auto same = [&](const SpareStackRow& s) { return s.stack.row_table() == stack.row_table(); };
  if (std::ranges::any_of(x.stacks, same)) return 0;
  const int columns = count > 0 ? std::max(count, stack.last_col()) + 1 : 0;
  const int stride = levels + 1;
  x.stacks.push_back(
      {stack, std::vector<double>(static_cast<std::size_t>(columns) * static_cast<std::size_t>(stride), 0.0), nullptr,
       stride});
  return stride;
}

// Fills the grid and stack lists in a fixed order and sums the doubles each cell takes. Pack and
// unpack walk these lists on either side of a message, so the layout agrees only where both
// processes registered the same grids in the same order.
void unsatzonmodellklasse::CollectExchangeList() {
  RiverCellExchange& x = cell_exchange_;
  grid_table& table = *grids();
  const int count = x.cell_count;
  int values = 0;
  const auto grid = [&](std::string_view id) {
    // An index of 0 or less means the grid is absent; it is skipped and adds nothing per cell.
    const int index = FindGrid(id, true);
    if (index > 0) values += allocateGridElementsInRow0(table[index].values, count);
  };
  for (const char* id : kGridsBeforeInput) grid(id);
  // The water input travels only when the model has an input grid index above 0.
  if (input_index_ > 0) values += allocateGridElementsInRow0(table[input_index_].values, count);
  for (const char* id : kGridsBeforeElevation) grid(id);
  // This entry is taken without a FindGrid lookup; an empty view adds nothing.
  values += allocateGridElementsInRow0(table[2].values, count);
  grid("aquifer_thickness_1");
  grid("q_down");
  for (const char* id : kGridsAfterQDown) grid(id);
  // Layers run from 1 to n_landuse_layers_; with no layers none of these grids travel.
  for (int l = 1; l <= n_landuse_layers_; ++l) {
    for (const char* base : kLanduseLayerGrids) grid(Layer(base, l));
  }
  // A column under a layered snow pack reads the snow outflow: the soil's copy of it where
  // it keeps one, else the snow model's grid.
  if (!grids_.snow_outflow_kept.empty()) {
    // The soil's kept copy wins; the snow model's grid is then not looked up.
    values += allocateGridElementsInRow0(grids_.snow_outflow_kept.view(), count);
  } else if (isLayeredSnowActive()) {
    grid("snowcover_outflow");
  }
  if (!grids_.snow_water_received.empty()) values += allocateGridElementsInRow0(grids_.snow_water_received.view(), count);
  // Runs before the emptiness test below, which decides whether drawn_baseflow travels.
  PrepareDrawnBaseflow();
  if (!grids_.drawn_baseflow.empty()) values += allocateGridElementsInRow0(grids_.drawn_baseflow.view(), count);
  // Likewise runs before the test on groundwater_irrigation.
  PrepareGroundwaterIrrigation();
  if (!grids_.groundwater_irrigation.empty()) values += allocateGridElementsInRow0(grids_.groundwater_irrigation.view(), count);
  for (const char* id : kExchangedStacks) {
    const int index = FindGrid(id, true);
    if (index <= 0) continue;
    const StackView s = table[index].stack;
    // Each stack adds levels + 1 doubles per cell.
    values += allocateStackElementsInRow0(s, count, s.level_count());
  }
  // This process's own sum; prepareMPIReinfiltration then replaces it with process 0's value.
  x.cell_value_count = values;
}

// Calls visit for each cell of each link this process computes, numbering them across links; e.g.
// an own link of 2 cells, another process's link, then an own link of 1 cell give j = 0, 1 and
// then j = 2.
template <typename Visit>
void unsatzonmodellklasse::ForEachSpareCell(Visit&& visit) const {
  const RiverCellExchange& x = cell_exchange_;
  int j = 0;
  for (const RiverLink& link : *x.river_links) {
    if (link.ownerRank != rank()) continue;
    for (const RiverLinkCell& cell : link.cells) visit(cell, j++);
  }
}

// Sets up the exchange and returns the doubles per cell, or 0 when the module is off or the
// interaction is below 2. All processes have to call it together, since it passes barriers and a
// broadcast; it ends with one trial round of both exchanges.
int unsatzonmodellklasse::prepareMPIReinfiltration() {
  RiverCellExchange& x = cell_exchange_;
  // Returning here leaves lists null, so both exchanges fall back to the river flow table alone.
  if (ModuleSwitch == 0 || settings_.surface_water_interaction < 2) return 0;
  x.active = true;
  x.river_links = settings().river_links;
  x.lists = settings().link_cells;
  // Static empty objects keep both pointers non-null when the settings provide none.
  static const std::vector<RiverLink> kNoLinks;
  static const LinkCellLists kNoLists;
  if (x.river_links == nullptr) x.river_links = &kNoLinks;
  if (x.lists == nullptr) x.lists = &kNoLists;
  x.links = !x.river_links->empty();
  // The spare row sits directly below this process's first own row.
  x.spare_row = strip().first - 1;
  x.cell_count = 0;
  // Spare cells are the cells of all owned lists, the cells this process computes.
  for (const std::vector<RiverLinkCell>& list : x.lists->ownedLinkCells) {
    x.cell_count += static_cast<int>(list.size());
  }
  MPI_Barrier(MPI_COMM_WORLD);
  x.cell_value_count = 0;
  // Every process packs the cells it holds; only a computing process gets spare rows.
  CollectExchangeList();
  // The tracer count and the links are the same on every process, so every process stops
  // here together rather than leave the others waiting in the broadcast below.
  if (x.links && tracers_.count() > 0) {
    log() << "FATAL: prepareMPIReinfiltration() doesn't allow tracers yet" << "[end-entry]";
    RaiseError(kTracersWithLinksError);
  }
  // positions gets one slot per process because ForEachSpareCell callers index it, and
  // receive_buffers, by a cell's regionRank.
  if (x.cell_count > 0) {
    x.spare_columns = std::max(x.cell_count, geometry().ncols);
    x.receive_buffers.assign(x.lists->ownedLinkCells.size(), {});
    x.positions.assign(static_cast<std::size_t>(process_count()), 0);
  }
  // Every process uses process 0's count, so buffer sizes agree even where a local sum differs;
  // e.g. 90 grids and 14 stacks of 11 give 244 doubles per cell, and a list of 3 cells needs 732.
  MPI_Bcast(&x.cell_value_count, 1, MPI_INT, 0, MPI_COMM_WORLD);
  const auto values = [&](std::size_t cells) { return cells * static_cast<std::size_t>(x.cell_value_count); };
  // A receive buffer holds every value of its holder's cells; an empty list gives an empty buffer,
  // which the exchanges skip.
  for (std::size_t h = 0; h < x.receive_buffers.size(); ++h) {
    x.receive_buffers[h].assign(values(x.lists->ownedLinkCells[h].size()), 0.0);
  }
  // Send buffers are sized on every process, including ones without spare cells.
  x.send_buffers.assign(x.lists->heldLinkCells.size(), {});
  for (std::size_t s = 0; s < x.send_buffers.size(); ++s) {
    x.send_buffers[s].assign(values(x.lists->heldLinkCells[s].size()), 0.0);
  }
  // At most one request is made per buffer, so this reservation covers every exchange.
  x.requests.reserve(x.send_buffers.size() + x.receive_buffers.size());
  loop_settings_.links_built = x.links;
  MPI_Barrier(MPI_COMM_WORLD);
  // A trial round that leaves the row tables restored, since the after-step exchange swaps the
  // spare rows out again.
  exchangeCellsBeforeStep();
  for (std::vector<double>& b : x.send_buffers) std::ranges::fill(b, kSendSentinel);
  for (std::vector<double>& b : x.receive_buffers) std::ranges::fill(b, kReceiveSentinel);
  exchangeCellsAfterStep();
  return x.cell_value_count;
}

// Appends one cell's values at position and returns the position after them: one per grid, then
// stride per stack, e.g. 2 grids and one stack of stride 11 from 0 give 13. Row 0 means the spare
// row, where col is the spare index j and the value lies in column j + 1.
long unsatzonmodellklasse::packCellValues(int row, int col, std::span<double> buffer, long position) const {
  const RiverCellExchange& x = cell_exchange_;
  const bool spare = row == 0;
  for (const SpareGridRow& g : x.grids) {
    buffer[static_cast<std::size_t>(position++)] =
        spare ? g.values[static_cast<std::size_t>(col) + 1] : g.grid.row_table()[row][col];
  }
  for (const SpareStackRow& s : x.stacks) {
    const auto stride = static_cast<std::size_t>(s.stride);
    const double* cell = spare ? s.values.data() + (static_cast<std::size_t>(col) + 1) * stride
                               : s.stack.row_table()[row] + static_cast<std::size_t>(col) * stride;
    // A stack row keeps a cell's levels together at col × stride, so one copy takes them all.
    std::copy_n(cell, stride, buffer.begin() + position);
    position += s.stride;
  }
  return position;
}

// Reads the layout packCellValues writes and stores it into the spare row or the real row.
long unsatzonmodellklasse::unpackCellValues(int row, int col, std::span<const double> buffer, long position) {
  RiverCellExchange& x = cell_exchange_;
  const bool spare = row == 0;
  for (SpareGridRow& g : x.grids) {
    (spare ? g.values[static_cast<std::size_t>(col) + 1] : MutableRows(g.grid)[row][col]) =
        buffer[static_cast<std::size_t>(position++)];
  }
  for (SpareStackRow& s : x.stacks) {
    const auto stride = static_cast<std::size_t>(s.stride);
    double* cell = spare ? s.values.data() + (static_cast<std::size_t>(col) + 1) * stride
                         : MutableRows(s.stack)[row] + static_cast<std::size_t>(col) * stride;
    std::copy_n(buffer.begin() + position, stride, cell);
    position += s.stride;
  }
  return position;
}

// Packs the cells of one list back to back in list order.
long unsatzonmodellklasse::packCellList(std::span<const RiverLinkCell> cells, std::span<double> buffer,
                                        long position) const {
  for (const RiverLinkCell& cell : cells) position = packCellValues(cell.row, cell.col, buffer, position);
  return position;
}

// Holders pack their held cells from the real rows and send them; a computing process receives
// from each holder, unpacks into its spare rows and swaps those into the row tables.
void unsatzonmodellklasse::exchangeCellsBeforeStep() {
  RiverCellExchange& x = cell_exchange_;
  if (x.lists == nullptr) {  // no exchange set up: the river flow table alone
    BroadcastRiverflowTable();
    return;
  }
  const LinkCellLists& lists = *x.lists;
  // Packing finishes before any send, so each buffer is complete when MPI_Isend reads it.
  for (std::size_t s = 0; s < x.send_buffers.size(); ++s) packCellList(lists.heldLinkCells[s], x.send_buffers[s], 0);
  x.requests.clear();
  for (std::size_t s = 0; s < x.send_buffers.size(); ++s) {
    std::vector<double>& b = x.send_buffers[s];
    if (b.empty()) continue;
    x.requests.emplace_back();
    // The destination is read from the first cell only, so one held list is taken to have one
    // computing process.
    MPI_Isend(b.data(), static_cast<int>(b.size()), MPI_DOUBLE, lists.heldLinkCells[s].front().ownerRank, 0,
              MPI_COMM_WORLD, &x.requests.back());
  }
  for (std::size_t h = 0; h < x.receive_buffers.size(); ++h) {
    std::vector<double>& b = x.receive_buffers[h];
    if (b.empty()) continue;
    x.requests.emplace_back();
    // The source is likewise read from the first cell's regionRank.
    MPI_Irecv(b.data(), static_cast<int>(b.size()), MPI_DOUBLE, lists.ownedLinkCells[h].front().regionRank, 0,
              MPI_COMM_WORLD, &x.requests.back());
  }
  if (!x.requests.empty()) {
    // Buffers are read or reused only after every send and receive has completed.
    MPI_Waitall(static_cast<int>(x.requests.size()), x.requests.data(), MPI_STATUSES_IGNORE);
  }
  if (x.cell_count > 0) {
    std::ranges::fill(x.positions, 0);
    // Each holder's buffer is read sequentially in link order, so a holder's held list has to give
    // these cells in the order this walk meets them.
    ForEachSpareCell([&](const RiverLinkCell& cell, int j) {
      const auto h = static_cast<std::size_t>(cell.regionRank);
      x.positions[h] = unpackCellValues(0, j, x.receive_buffers[h], x.positions[h]);
    });
  }
  // The values are in place before the swap; after it the table entries at the spare row point at
  // them.
  swapRow0In();
  BroadcastRiverflowTable();
}

// Reverse of the before-step exchange: computed spare cells go back to their holders, which unpack
// them into their real rows, and the spare rows leave the row tables.
void unsatzonmodellklasse::exchangeCellsAfterStep() {
  RiverCellExchange& x = cell_exchange_;
  if (x.lists == nullptr) {
    ReduceRiverflowTable();
    return;
  }
  const LinkCellLists& lists = *x.lists;
  if (x.cell_count > 0) {
    std::ranges::fill(x.positions, 0);
    ForEachSpareCell([&](const RiverLinkCell& cell, int j) {
      const auto h = static_cast<std::size_t>(cell.regionRank);
      // While swapped, the spare row's table entry points at g.values, so reading row 0 here picks
      // up what the solver wrote; the receive buffers are reused for sending.
      x.positions[h] = packCellValues(0, j, x.receive_buffers[h], x.positions[h]);
    });
  }
  x.requests.clear();
  for (std::size_t h = 0; h < x.receive_buffers.size(); ++h) {
    std::vector<double>& b = x.receive_buffers[h];
    if (b.empty()) continue;
    x.requests.emplace_back();
    MPI_Isend(b.data(), static_cast<int>(b.size()), MPI_DOUBLE, lists.ownedLinkCells[h].front().regionRank, 0,
              MPI_COMM_WORLD, &x.requests.back());
  }
  for (std::size_t s = 0; s < x.send_buffers.size(); ++s) {
    std::vector<double>& b = x.send_buffers[s];
    if (b.empty()) continue;
    x.requests.emplace_back();
    // The held cells' results arrive in the send buffers, reused for receiving.
    MPI_Irecv(b.data(), static_cast<int>(b.size()), MPI_DOUBLE, lists.heldLinkCells[s].front().ownerRank, 0,
              MPI_COMM_WORLD, &x.requests.back());
  }
  if (!x.requests.empty()) {
    MPI_Waitall(static_cast<int>(x.requests.size()), x.requests.data(), MPI_STATUSES_IGNORE);
  }
  for (std::size_t s = 0; s < x.send_buffers.size(); ++s) {
    // Each list is read from its start, in the order it was packed before the step.
    long position = 0;
    for (const RiverLinkCell& cell : lists.heldLinkCells[s]) {
      position = unpackCellValues(cell.row, cell.col, x.send_buffers[s], position);
    }
  }
  swapRow0Out();
  ReduceRiverflowTable();
}

void unsatzonmodellklasse::swapRow0In() {
  RiverCellExchange& x = cell_exchange_;
  // Does nothing without spare cells or when already swapped; the second guard keeps saved from
  // being overwritten with the spare row's own pointer.
  if (x.cell_count == 0 || x.swapped) return;
  const int r = x.spare_row;
  for (SpareGridRow& g : x.grids) {
    double** rows = MutableRows(g.grid);
    // The replaced entry is kept so swapRow0Out can put it back.
    g.saved = rows[r];
    rows[r] = g.values.data();
  }
  for (SpareStackRow& s : x.stacks) {
    double** rows = MutableRows(s.stack);
    s.saved = rows[r];
    rows[r] = s.values.data();
  }
  x.swapped = true;
}

void unsatzonmodellklasse::swapRow0Out() {
  RiverCellExchange& x = cell_exchange_;
  // Without a prior swap saved may be null, so nothing is restored.
  if (!x.swapped) return;
  const int r = x.spare_row;
  for (SpareGridRow& g : x.grids) MutableRows(g.grid)[r] = g.saved;
  for (SpareStackRow& s : x.stacks) MutableRows(s.stack)[r] = s.saved;
  x.swapped = false;
}

// Widens a view to the spare row when its row table is in the exchange list and reports whether it
// is; an empty view counts as carried and stays empty.
template <typename View>
bool unsatzonmodellklasse::WidenToSpareRow(View& v) const {
  const RiverCellExchange& x = cell_exchange_;
  if (v.empty()) return true;
  const auto* rows = static_cast<const void*>(v.row_table());
  const bool carried =
      std::ranges::any_of(x.grids, [&](const SpareGridRow& s) { return s.grid.row_table() == rows; }) ||
      std::ranges::any_of(x.stacks, [&](const SpareStackRow& s) { return s.stack.row_table() == rows; });
  if (carried) v = WithSpareRow(v, x.spare_row, x.spare_columns);
  return carried;
}

// Returns the column grids for a sub-step: the plain set without spare cells, else a widened copy
// built on the first call and reused afterwards.
const SoilColumnGrids& unsatzonmodellklasse::StepColumnGrids() {
  if (cell_exchange_.cell_count == 0) return column_grids_;
  if (spare_column_grids_bound_) return spare_column_grids_;
  // The solver reaches the spare row through the column grids; every one of them must be
  // a grid of the exchange list, or the spare row would read another process's halo.
  int missing = 0;
  // Counts each non-empty view whose row table is not exchanged.
  const auto widen = [&](auto& v) { missing += WidenToSpareRow(v) ? 0 : 1; };
  SoilColumnGrids g = column_grids_;
  for (auto* v : {&g.zone, &g.regions, &g.soil_types, &g.river_links, &g.river_depth, &g.river_width, &g.kolmation,
                  &g.glacier, &g.hru_master, &g.input, &g.silting, &g.snow_solid, &g.drainage_density,
                  &g.tangens_beta, &g.clay_depth, &g.drainage_level, &g.drainage_distance, &g.max_ponding, &g.lake_codes,
                  &g.irrigation_codes, &g.pot_evaporation}) {
    widen(*v);
  }
  for (auto* layers : {&g.landuse, &g.vegetation_cover, &g.root_depth, &g.pot_transpiration}) {
    for (ConstGridView& v : *layers) widen(v);
  }
  // Only a column under a layered snow pack reads the snow outflow, which then travels.
  WidenToSpareRow(g.snow_outflow);
  WidenToSpareRow(g.snow_water_received);
  for (GridView& v : g.real_transpiration) widen(v);
  for (GridView& v : g.zeroed_on_glacier) widen(v);
  for (auto* v : {&g.real_evaporation, &g.groundwater_level, &g.groundwater_distance, &g.theta_in_level, &g.ponding,
                  &g.baseflow, &g.baseflow_drawn, &g.directflow, &g.interflow, &g.macropore, &g.recharge, &g.percolation, &g.uprise,
                  &g.infiltration_excess, &g.total_infiltration, &g.drainage_flow, &g.irrigation_amounts, &g.groundwater_irrigation,
                  &g.river_infiltration, &g.river_exfiltration, &g.sb1, &g.sb2, &g.root, &g.mean_theta_root,
                  &g.substeps, &g.storage_coefficient}) {
    widen(*v);
  }
  for (auto* v : {&g.theta, &g.hydraulic_heads, &g.geodetic_heads, &g.q_down}) widen(*v);
  if (missing > 0) {
    log() << "FATAL: the exchange of linked river cells does not carry " << missing
          << " grid(s) of the soil column solver" << "[end-entry]";
    RaiseError(kGeneralError);
  }
  // Cached only once every check has passed.
  spare_column_grids_ = std::move(g);
  spare_column_grids_bound_ = true;
  return spare_column_grids_;
}

// Widens a caller's heat grid set in place with the same check; unlike StepColumnGrids nothing is
// cached, and nothing is done without spare cells.
void unsatzonmodellklasse::WidenHeatGridsToSpareRow(SoilHeatGrids& g) const {
  if (cell_exchange_.cell_count == 0) return;
  int missing = 0;
  const auto widen = [&](auto& v) { missing += WidenToSpareRow(v) ? 0 : 1; };
  for (auto* v : {&g.air, &g.lower_boundary, &g.heat_flux, &g.snow_solid, &g.landuse1}) widen(*v);
  widen(g.temperature);
  widen(g.thaw_depth);
  for (auto* v : {&g.frozen_in_groundwater, &g.colmation}) widen(*v);
  for (auto* v : {&g.groundwater_level, &g.colmation_frozen, &g.colmation_unfrozen}) widen(*v);
  LayeredSnowGrids& snow = g.snow;
  for (auto* v : {&snow.solid, &snow.liquid, &snow.density, &snow.thickness, &snow.theta, &snow.heads, &snow.heights,
                  &snow.q_down, &snow.temperature}) {
    widen(*v);
  }
  for (auto* v : {&snow.upper_index, &snow.storage_solid, &snow.storage_liquid, &snow.storage_total, &snow.melt,
                  &snow.energy_balance}) {
    widen(*v);
  }
  for (auto* v : {&snow.rain, &snow.surftemp}) widen(*v);
  if (missing > 0) {
    log() << "FATAL: the exchange of linked river cells does not carry " << missing
          << " grid(s) of the soil heat transfer" << "[end-entry]";
    RaiseError(kGeneralError);
  }
}

}  // namespace tolvo
