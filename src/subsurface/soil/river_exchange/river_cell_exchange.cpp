// The soil model's exchange of linked river cells between processes: the exchange list,
// the spare rows, packing and unpacking of cells, the two exchanges around a sub-step and
// the swap of the spare rows into the row tables.

#include "subsurface/soil/river_exchange/river_cell_exchange.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {
namespace {

// Error code passed to fatal when river links and tracers meet in set_up.
constexpr int kTracersWithLinksError = 1150;
// Fill values that mark_buffers writes into every send buffer and every receive buffer.
constexpr double kSendSentinel = -987654321;
constexpr double kReceiveSentinel = 123456789;

// Joins a prefix and a layer number, e.g. Layer("landuse", 2) gives "landuse2".
std::string Layer(std::string_view prefix, int k) { return std::string(prefix) + std::to_string(k); }

// The grids whose values travel with a cell, in message order; the soil model's water
// input, the elevation model and the grid part of "q_down" are put in at their places.
constexpr const char* kGridsBeforeInput[] = {"albedo",
                                             "clay_depth",
                                             "baseflow",
                                             "drainage_distance",
                                             "drainage_level",
                                             "EnergyBalance",
                                             "ETR2ETP",
                                             "potential_evaporation",
                                             "real_evaporation",
                                             "FreezingDegreeDays",
                                             "frozenSoilInGroundwater",
                                             "flow_times",
                                             "gw_kolmation_1",
                                             "gw_1_colmation_frozen",
                                             "gw_1_colmation_unfrozen",
                                             "river_exfiltration",
                                             "river_infiltration",
                                             "groundwater_level",
                                             "groundwater_recharge",
                                             "groundwater_distance",
                                             "Theta_in_GWLEVEL",
                                             "HydrologicResponseUnits",
                                             "MasterHydrologicResponseUnits",
                                             "GlacierizedCells",
                                             "GlacierizedCellsOld",
                                             "infiltration_excess",
                                             "total_infiltration",
                                             "irrigation_amounts",
                                             "irrigation_codes",
                                             "kolmation",
                                             "lake_codes",
                                             "macropore_infiltration",
                                             "max_ponding_storage",
                                             "Max_Pumping",
                                             "MPIRegions"};
// Grids between the water input and the elevation model; "aquifer_thickness_1" and "q_down" follow
// the elevation.
constexpr const char* kGridsBeforeElevation[] = {"Percolation",
                                                 "ponding_storage",
                                                 "rain_fraction",
                                                 "drainage_flow",
                                                 "DirectRunoffSiltingUp",
                                                 "SurfStorSiltingUp",
                                                 "directflow",
                                                 "interflow",
                                                 "HeatFlux_Lower_Boundary_Condition",
                                                 "melt_from_snowcover",
                                                 "river_depth",
                                                 "river_links",
                                                 "river_width",
                                                 "ROOTgrid",
                                                 "SurfaceEvaporationResistance",
                                                 "RelCellArea",
                                                 "gw_storage_coeff_1",
                                                 "infiltration_saturation",
                                                 "SBHIGH_grid",
                                                 "SB_1_grid",
                                                 "SB_2_grid",
                                                 "snowstorage_liquid",
                                                 "slope_angle",
                                                 "snowstorage_solid",
                                                 "soil_types",
                                                 "snow_storage_total",
                                                 "number_of_substeps",
                                                 "surftemp",
                                                 "temperature",
                                                 "tangens_beta",
                                                 "DailyTemperature",
                                                 "thawingDegreeDays",
                                                 "ThawDepthTMod",
                                                 "MeanThetaInRootZone",
                                                 "T_Lower_Boundary_Condition",
                                                 "AnnualTemperature",
                                                 "Capillar_Uprise"};
// Grids after "q_down" and before the per-layer land-use grids.
constexpr const char* kGridsAfterQDown[] = {"q_downext", "upperIndexSnow", "zonegrid_soilmodel", "pot_transpiration0",
                                            "real_transpiration0"};
// Bases of the grids repeated for each land-use layer; all nine of layer 1 come before those of
// layer 2.
constexpr const char* kLanduseLayerGrids[] = {
    "landuse",        "pot_transpiration", "real_transpiration",      "vegetation_coverage_degree",
    "root_depth",     "leaf_area_index",   "SurfaceCanopyResistance", "SurfaceIntercepResistance",
    "RoughnessLength"};
// Stacks travel after every grid, in this order, each with all its levels per cell.
constexpr const char* kExchangedStacks[] = {"theta",
                                            "hydraulic_heads",
                                            "geodetic_heads",
                                            "q_down",
                                            "Soil_Temperature_Stack",
                                            "theta_Snow",
                                            "hydraulic_heads_Snow",
                                            "geodetic_height_Snow",
                                            "q_down_Snow",
                                            "Temperature_Stack_Snow",
                                            "SnowWaterEquivalentSolid",
                                            "SnowDensity",
                                            "SnowLayerThickness",
                                            "SnowWaterEquivalentLiquid"};

// The entry of row r in the row table behind a view: the spare row stands in it during a
// sub-step. The table is the owning matrix's, which is never const; it has an entry for
// the row before the matrix's first row, the spare row of a matrix of the own rows.
double*& RowEntry(GridView v, int r) {
  // A row below the first entry would index before the table; the assert checks this only when
  // asserts are enabled.
  assert(r >= v.first_entry());
  // Subtracting first_entry maps row r onto its slot; writing through the returned reference
  // replaces the row pointer itself, which swap_in and swap_out rely on.
  return const_cast<double**>(v.row_table())[r - v.first_entry()];
}
StackRow& RowEntry(StackView v, int r) {
  assert(r >= v.first_entry());
  return const_cast<StackRow*>(v.row_table())[r - v.first_entry()];
}

// The view over the same rows widened by the spare row r (and by the spare columns).
template <typename T>
BasicGridView<T> WithSpareRow(BasicGridView<T> v, int r, int columns) {
  // An empty view stays empty, so a grid absent from the run is left alone.
  if (v.empty()) return v;
  // Rows widen down to r when r lies before the first row, and columns grow to at least `columns`;
  // e.g. rows 5..20 with 100 columns, spare row 4 and 120 spare columns give rows 4..20 and 120
  // columns.
  return {v.row_table(), {std::min(r, v.rows().first), v.rows().last}, std::max(v.ncols(), columns), nullptr,
          v.first_entry()};
}
template <typename T>
BasicStackView<T> WithSpareRow(BasicStackView<T> v, int r, int columns) {
  if (v.empty()) return v;
  return {v.row_table(), {std::min(r, v.rows().first), v.rows().last}, std::max(v.last_col(), columns),
          v.level_count(), v.first_entry()};
}

}  // namespace

// The push order here is the message order, since pack and unpack walk grids and stacks in the
// order add_grid and add_stack keep them; every process must therefore build this list the same
// way.
ExchangedGrids exchanged_grids(const ExchangeListSources& s) {
  ExchangedGrids list;
  const auto grid = [&](std::string_view id) { list.grids.push_back(s.grid(id)); };
  for (const char* id : kGridsBeforeInput) grid(id);
  // The water input goes between the two named lists and the elevation after the second; empty
  // views are dropped later by add_grid.
  list.grids.push_back(s.water_input);
  for (const char* id : kGridsBeforeElevation) grid(id);
  list.grids.push_back(s.elevation);
  grid("aquifer_thickness_1");
  grid("q_down");
  for (const char* id : kGridsAfterQDown) grid(id);
  // With landuse_layers 2 this adds "landuse1" through "RoughnessLength1", then the same nine with
  // suffix 2.
  for (int l = 1; l <= s.landuse_layers; ++l) {
    for (const char* base : kLanduseLayerGrids) grid(Layer(base, l));
  }
  // A column under a layered snow pack reads the snow outflow: the soil's copy of it where
  // it keeps one, else the snow model's grid.
  if (!s.snow_outflow_kept.empty()) {
    // A kept copy wins; without one the snow model's grid is added only for a layered pack, and
    // with neither nothing is added.
    list.grids.push_back(s.snow_outflow_kept);
  } else if (s.layered_snow) {
    grid("snowcover_outflow");
  }
  // These four views are pushed whatever they hold; add_grid skips any that are empty.
  list.grids.push_back(s.snow_water_received);
  list.grids.push_back(s.drawn_baseflow);
  list.grids.push_back(s.undrawn_hand_back);
  list.grids.push_back(s.groundwater_irrigation);
  // Stacks come after all grids, so in each cell's message their values follow every grid value.
  for (const char* id : kExchangedStacks) list.stacks.push_back(s.stack(id));
  return list;
}

// Returns the values per cell this grid adds to a message: 1, or 0 for an empty grid or one
// already listed.
int RiverCellExchange::add_grid(GridView grid) {
  if (grid.empty()) return 0;
  // Identity is the row table, so two views of one matrix count as one grid.
  const auto same = [&](const SpareGridRow& s) { return s.grid.row_table() == grid.row_table(); };
  if (std::ranges::any_of(grids_, same)) return 0;  // one grid under two names travels once
  // A holder packs the grid without a spare row of its own. Columns past the spare cells
  // hold nodata, so that the solver finds no zone there.
  const int count = cell_count_;
  // Spare cell j sits at entry j + 1; e.g. 3 owned cells and 100 grid columns give 101 entries, 0
  // through 100. A process owning no cells keeps an empty vector.
  const int columns = count > 0 ? std::max(count, grid.ncols()) + 1 : 0;
  // The saved entry starts null; swap_in fills it.
  grids_.push_back({grid, std::vector<double>(static_cast<std::size_t>(columns), layout_.nodata), nullptr});
  return 1;
}

// Returns the values per cell, level_count + 1 doubles, or 0 when the stack is empty or already
// listed.
int RiverCellExchange::add_stack(StackView stack) {
  if (stack.empty()) return 0;
  const auto same = [&](const SpareStackRow& s) { return s.stack.row_table() == stack.row_table(); };
  if (std::ranges::any_of(stacks_, same)) return 0;
  const int count = cell_count_;
  // E.g. 3 cells, last column 100 and 4 levels give 101 columns of stride 5: 505 doubles, zeroed.
  const int columns = count > 0 ? std::max(count, stack.last_col()) + 1 : 0;
  const int stride = stack.level_count() + 1;
  stacks_.push_back({stack,
                     std::vector<double>(static_cast<std::size_t>(columns) * static_cast<std::size_t>(stride), 0.0),
                     StackRow{}, stride});
  return stride;
}

// Numbers the cells of the links this process owns from 0, link by link in list order; this j is
// the index pack and unpack use with row 0.
template <typename Visit>
void RiverCellExchange::for_each_spare_cell(Visit&& visit) const {
  int j = 0;
  for (const RiverLink& link : *river_links_) {
    if (link.ownerRank != layout_.rank) continue;
    for (const RiverLinkCell& cell : link.cells) visit(cell, j++);
  }
}

// Must run on every process together, as it waits at two barriers and broadcasts; it binds the
// layout, registers the grids and stacks, sizes the buffers and pairs each with its peer, and must
// precede before_step and after_step.
void RiverCellExchange::set_up(const RiverCellLayout& layout, const ExchangedGrids& list, bool carries_tracers,
                               DiagnosticsLog& log) {
  // Statics stand in for absent lists so the pointers below are never null.
  static const std::vector<RiverLink> kNoLinks;
  static const LinkCellLists kNoLists;
  layout_ = layout;
  river_links_ = layout.river_links != nullptr ? layout.river_links : &kNoLinks;
  lists_ = layout.lists != nullptr ? layout.lists : &kNoLists;
  // True when the shared link list has entries, even if this process owns none of them.
  links_ = !river_links_->empty();
  cell_count_ = 0;
  // Sums the cells this process computes for others; add_grid and add_stack size the spare vectors
  // from it, so it must be set first.
  for (const std::vector<RiverLinkCell>& cells : lists_->ownedLinkCells) {
    cell_count_ += static_cast<int>(cells.size());
  }
  wait_for_every_process();
  // Every process packs the cells it holds; only a computing process gets spare rows.
  int values = 0;
  // The sum of the per-cell counts is the length of one cell's message.
  for (const GridView& g : list.grids) values += add_grid(g);
  for (const StackView& s : list.stacks) values += add_stack(s);
  // The tracer count and the links are the same on every process, so every process stops
  // here together rather than leave the others waiting in the broadcast below.
  if (links_ && carries_tracers) {
    fatal(log, kTracersWithLinksError, "prepareMPIReinfiltration() doesn't allow tracers yet");
  }
  // Only a process owning cells gets receive buffers and per-rank positions; spare_columns_ is at
  // least the grid width, so widened views cover both the grid and the spare cells.
  if (cell_count_ > 0) {
    spare_columns_ = std::max(cell_count_, layout.ncols);
    receive_buffers_.assign(lists_->ownedLinkCells.size(), {});
    positions_.assign(static_cast<std::size_t>(layout.process_count), 0);
  }
  // Every process adopts process 0's count, so all messages use one per-cell length.
  cell_value_count_ = broadcast_from_process_zero(values);
  // E.g. 3 cells with 80 values each need 240 doubles.
  const auto doubles = [&](std::size_t cells) { return cells * static_cast<std::size_t>(cell_value_count_); };
  for (std::size_t h = 0; h < receive_buffers_.size(); ++h) {
    receive_buffers_[h].assign(doubles(lists_->ownedLinkCells[h].size()), 0.0);
  }
  // One send buffer per list of cells this process holds for another process.
  send_buffers_.assign(lists_->heldLinkCells.size(), {});
  for (std::size_t s = 0; s < send_buffers_.size(); ++s) {
    send_buffers_[s].assign(doubles(lists_->heldLinkCells[s].size()), 0.0);
  }
  // The buffers keep their places from here on; a list without cells sends nothing.
  to_computing_.clear();
  from_computing_.clear();
  // Each non-empty send buffer goes to the computing process before the step and takes the results
  // back in place after it; the peer is read from the list's first cell.
  for (std::size_t s = 0; s < send_buffers_.size(); ++s) {
    if (send_buffers_[s].empty()) continue;
    const int computing = lists_->heldLinkCells[s].front().ownerRank;
    to_computing_.push_back({send_buffers_[s], computing});
    from_computing_.push_back({send_buffers_[s], computing});
  }
  to_holders_.clear();
  from_holders_.clear();
  // The mirror for the computing side: each non-empty receive buffer is paired with the holder
  // named by its list's first cell.
  for (std::size_t h = 0; h < receive_buffers_.size(); ++h) {
    if (receive_buffers_[h].empty()) continue;
    const int holder = lists_->ownedLinkCells[h].front().regionRank;
    to_holders_.push_back({receive_buffers_[h], holder});
    from_holders_.push_back({receive_buffers_[h], holder});
  }
  wait_for_every_process();
}

// Overwrites every slot with the marker of its side, so a slot no pack or exchange writes
// afterwards still shows that marker.
void RiverCellExchange::mark_buffers() {
  for (std::vector<double>& b : send_buffers_) std::ranges::fill(b, kSendSentinel);
  for (std::vector<double>& b : receive_buffers_) std::ranges::fill(b, kReceiveSentinel);
}

// Row 0 selects spare cell col, read from the spare vectors at col + 1 (times the stride for
// stacks); any other row reads cell (row, col) of the grid itself. Writes all grids, then all
// stacks, from `position` and returns the position after them: two grids and one stack of stride 5
// from 0 return 7.
long RiverCellExchange::pack(int row, int col, std::span<double> buffer, long position) const {
  const bool spare = row == 0;
  for (const SpareGridRow& g : grids_) {
    buffer[static_cast<std::size_t>(position++)] =
        spare ? g.values[static_cast<std::size_t>(col) + 1] : RowEntry(g.grid, row)[col];
  }
  for (const SpareStackRow& s : stacks_) {
    const auto stride = static_cast<std::size_t>(s.stride);
    const double* cell = spare ? s.values.data() + (static_cast<std::size_t>(col) + 1) * stride
                               : s.stack.levels(row, col).data();
    std::copy_n(cell, stride, buffer.begin() + position);
    position += s.stride;
  }
  return position;
}

// The inverse of pack, in the same order, so a cell packed at position p unpacks from p.
long RiverCellExchange::unpack(int row, int col, std::span<const double> buffer, long position) {
  const bool spare = row == 0;
  for (SpareGridRow& g : grids_) {
    (spare ? g.values[static_cast<std::size_t>(col) + 1] : RowEntry(g.grid, row)[col]) =
        buffer[static_cast<std::size_t>(position++)];
  }
  for (SpareStackRow& s : stacks_) {
    const auto stride = static_cast<std::size_t>(s.stride);
    double* cell = spare ? s.values.data() + (static_cast<std::size_t>(col) + 1) * stride
                         : s.stack.levels(row, col).data();
    std::copy_n(buffer.begin() + position, stride, cell);
    position += s.stride;
  }
  return position;
}

// Before a sub-step each holder packs its held cells, list by list, into the matching send buffer;
// the exchange delivers them to the computing processes, which unpack them into their spare cells.
void RiverCellExchange::before_step() {
  const LinkCellLists& lists = *lists_;
  for (std::size_t s = 0; s < send_buffers_.size(); ++s) {
    long position = 0;
    for (const RiverLinkCell& cell : lists.heldLinkCells[s]) {
      position = pack(cell.row, cell.col, send_buffers_[s], position);
    }
  }
  // The holders' send buffers go out and the computing processes' receive buffers fill.
  exchange_with_peers(to_computing_, from_holders_);
  if (cell_count_ > 0) {
    std::ranges::fill(positions_, 0);
    // Spare cells are visited in link order and each reads the next values of its holder's buffer,
    // so a holder's list must follow that same order.
    for_each_spare_cell([&](const RiverLinkCell& cell, int j) {
      // Buffer and position are both picked by the holder's rank.
      const auto h = static_cast<std::size_t>(cell.regionRank);
      positions_[h] = unpack(0, j, receive_buffers_[h], positions_[h]);
    });
  }
  // The swap follows the unpacking, so the solver sees the new values through the spare row.
  swap_in();
}

// After the sub-step the flow runs back: spare cells pack into the receive buffers, these return
// to the holders, and each holder unpacks into its own cells.
void RiverCellExchange::after_step() {
  const LinkCellLists& lists = *lists_;
  if (cell_count_ > 0) {
    std::ranges::fill(positions_, 0);
    for_each_spare_cell([&](const RiverLinkCell& cell, int j) {
      const auto h = static_cast<std::size_t>(cell.regionRank);
      positions_[h] = pack(0, j, receive_buffers_[h], positions_[h]);
    });
  }
  // The directions reverse: what came from the holders goes back to them, and the send buffers
  // fill with the results.
  exchange_with_peers(to_holders_, from_computing_);
  for (std::size_t s = 0; s < send_buffers_.size(); ++s) {
    long position = 0;
    for (const RiverLinkCell& cell : lists.heldLinkCells[s]) {
      position = unpack(cell.row, cell.col, send_buffers_[s], position);
    }
  }
  // The row tables get their own rows back only now; pack with row 0 reads the spare vectors
  // directly and does not need the swap.
  swap_out();
}

// Does nothing without owned cells or when already swapped, so a second call cannot overwrite the
// saved rows.
void RiverCellExchange::swap_in() {
  if (cell_count_ == 0 || swapped_) return;
  const int r = layout_.spare_row;
  // Keeps the grid's own entry for the spare row and points it at the spare vector.
  for (SpareGridRow& g : grids_) g.saved = std::exchange(RowEntry(g.grid, r), g.values.data());
  for (SpareStackRow& s : stacks_) {
    // Columns follow from the vector size: 505 doubles at stride 5 give 101 columns, 0..100.
    const auto columns = static_cast<int>(s.values.size() / static_cast<std::size_t>(s.stride));
    s.saved = std::exchange(RowEntry(s.stack, r), StackRow{s.values.data(), {0, columns - 1}});
  }
  swapped_ = true;
}

// Restores the saved entries; skipped unless swap_in ran, so repeated calls are harmless.
void RiverCellExchange::swap_out() {
  if (!swapped_) return;
  const int r = layout_.spare_row;
  for (SpareGridRow& g : grids_) RowEntry(g.grid, r) = g.saved;
  for (SpareStackRow& s : stacks_) RowEntry(s.stack, r) = s.saved;
  swapped_ = false;
}

// True for an empty view, since nothing needs to travel, and for a view whose row table is
// carried; only a carried view is widened to the spare row and spare_columns_.
template <typename View>
bool RiverCellExchange::widen(View& v) const {
  if (v.empty()) return true;
  const auto* rows = static_cast<const void*>(v.row_table());
  const bool carried =
      std::ranges::any_of(grids_, [&](const SpareGridRow& s) { return s.grid.row_table() == rows; }) ||
      std::ranges::any_of(stacks_, [&](const SpareStackRow& s) { return s.stack.row_table() == rows; });
  if (carried) v = WithSpareRow(v, layout_.spare_row, spare_columns_);
  return carried;
}

// Without owned cells the solver gets the given grids unchanged. Otherwise the widened copy is
// built on the first call and returned on every later one, whatever grids those calls pass.
const SoilColumnGrids& RiverCellExchange::step_column_grids(const SoilColumnGrids& grids, DiagnosticsLog& log) {
  if (cell_count_ == 0) return grids;
  if (spare_column_grids_bound_) return spare_column_grids_;
  // The solver reaches the spare row through the column grids; every one of them must be
  // a grid of the exchange list, or the spare row would read another process's halo.
  int missing = 0;
  // Counts each view that widen reports as not carried.
  const auto carry = [&](auto& v) { missing += widen(v) ? 0 : 1; };
  SoilColumnGrids g = grids;
  for (auto* v : {&g.zone,           &g.regions,           &g.soil_types,       &g.river_links,  &g.river_depth,
                  &g.river_width,    &g.kolmation,         &g.glacier,          &g.hru_master,   &g.input,
                  &g.silting,        &g.snow_solid,        &g.drainage_density, &g.tangens_beta, &g.clay_depth,
                  &g.drainage_level, &g.drainage_distance, &g.max_ponding,      &g.lake_codes,   &g.irrigation_codes,
                  &g.pot_evaporation}) {
    carry(*v);
  }
  for (auto* layers : {&g.landuse, &g.vegetation_cover, &g.root_depth, &g.pot_transpiration}) {
    for (ConstGridView& v : *layers) carry(v);
  }
  // Only a column under a layered snow pack reads the snow outflow, which then travels.
  widen(g.snow_outflow);
  widen(g.snow_water_received);
  for (GridView& v : g.real_transpiration) carry(v);
  for (GridView& v : g.zeroed_on_glacier) carry(v);
  for (auto* v : {&g.real_evaporation,
                  &g.groundwater_level,
                  &g.groundwater_distance,
                  &g.theta_in_level,
                  &g.ponding,
                  &g.baseflow,
                  &g.baseflow_drawn,
                  &g.undrawn_hand_back,
                  &g.directflow,
                  &g.interflow,
                  &g.macropore,
                  &g.recharge,
                  &g.percolation,
                  &g.uprise,
                  &g.infiltration_excess,
                  &g.total_infiltration,
                  &g.drainage_flow,
                  &g.irrigation_amounts,
                  &g.groundwater_irrigation,
                  &g.river_infiltration,
                  &g.river_exfiltration,
                  &g.sb1,
                  &g.sb2,
                  &g.root,
                  &g.mean_theta_root,
                  &g.substeps,
                  &g.storage_coefficient}) {
    carry(*v);
  }
  for (auto* v : {&g.theta, &g.hydraulic_heads, &g.geodetic_heads, &g.q_down}) carry(*v);
  // Stops with the number of column views the exchange does not carry.
  require(missing == 0, log, kGeneralError, "the exchange of linked river cells does not carry ", missing,
          " grid(s) of the soil column solver");
  spare_column_grids_ = std::move(g);
  spare_column_grids_bound_ = true;
  return spare_column_grids_;
}

// Widens the heat-transfer views in place on each call, with the same carried check as the column
// grids; without owned cells they stay as given.
void RiverCellExchange::widen_heat_grids(SoilHeatGrids& g, DiagnosticsLog& log) const {
  if (cell_count_ == 0) return;
  int missing = 0;
  const auto carry = [&](auto& v) { missing += widen(v) ? 0 : 1; };
  for (auto* v : {&g.air, &g.lower_boundary, &g.heat_flux, &g.snow_solid, &g.landuse1}) carry(*v);
  carry(g.temperature);
  carry(g.thaw_depth);
  for (auto* v : {&g.frozen_in_groundwater, &g.colmation}) carry(*v);
  for (auto* v : {&g.groundwater_level, &g.colmation_frozen, &g.colmation_unfrozen}) carry(*v);
  LayeredSnowGrids& snow = g.snow;
  for (auto* v : {&snow.solid, &snow.liquid, &snow.density, &snow.thickness, &snow.theta, &snow.heads, &snow.heights,
                  &snow.q_down, &snow.temperature}) {
    carry(*v);
  }
  for (auto* v : {&snow.upper_index, &snow.storage_solid, &snow.storage_liquid, &snow.storage_total, &snow.melt,
                  &snow.energy_balance}) {
    carry(*v);
  }
  for (auto* v : {&snow.rain, &snow.surftemp}) carry(*v);
  // Stops with the number of heat-transfer views the exchange does not carry.
  require(missing == 0, log, kGeneralError, "the exchange of linked river cells does not carry ", missing,
          " grid(s) of the soil heat transfer");
}

}  // namespace tolvo
