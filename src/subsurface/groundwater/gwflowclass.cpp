/*
 * Sets up the groundwater flow model. The constructor runs Build only while the module switch is
 * nonzero. Build reads the section's settings, binds the table's input grids, sets the top layer's
 * thickness from the soil table, then allocates and registers every layer's head and work grids,
 * and creates the control point file. Grids the model makes go through NewGrid, so they store only
 * the columns in columns_; grids read from storage files are cut to the same cells by StoredPart.
 * Grids over halo rows are exchanged after filling, so their halo rows hold the neighbouring
 * processes' values.
 */
#include "subsurface/groundwater/gwflowclass.h"

#include <cmath>
#include <limits>
#include <utility>

#include "framework/error_code.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/halo_exchange.h"
#include "framework/parallel.h"
#include "framework/state_grid_check.h"
#include "tables/soil_table.h"

namespace tolvo {

gwflowclass::gwflowclass(DiagnosticsLog& log, StatisticsRegistry& /*registry*/, const ModelSettings& settings,
                         int sub_steps)
    : teilmodellklasse(log, "groundwater_flow", settings, sub_steps) {
  // A switch of 0 leaves the module unbuilt: no grid is bound or registered.
  if (ModuleSwitch == 0) return;
  // An ErrorCode is rethrown unchanged so its code reaches the caller. Any other exception is
  // passed to RaiseOtherException with the context text.
  try {
    Build();
  } catch (const ErrorCode&) {
    throw;
  } catch (...) {
    RaiseOtherException(log, "while building the groundwater flow model");
  }
}

gwflowclass::~gwflowclass() = default;

void gwflowclass::Build() {
  // Only a run of hydrologic response units (the spin-up switch) leaves the aquifers
  // without a raster; the list of units is there in every run.
  if (settings().spin_up != 0 && FindGrid("HydrologicResponseUnits", true) == 0) {
    // The early return leaves every grid and layer vector unset.
    SwitchOff(
        "the run computes hydrologic response units ([SpinUp] on) and the grid HydrologicResponseUnits "
        "is not given");
    return;
  }
  // Own rows plus one halo row on each side. columns_ is derived from these rows, so it has
  // entries up to halo_rows_.last.
  halo_rows_ = strip_with_halo();
  columns_ = ZoneNeighbourhoodColumns(halo_rows_);
  log() << "file "
        << "gwflow"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // The order matters. ReadSettings fills settings_ (layer count, method, read code), which every
  // later step reads. The thickness is written before RegisterLayerGrids computes transmissivities
  // and layer tops from it.
  ReadSettings();
  BindInputGrids();
  SetTopLayerThickness();
  RegisterLayerGrids();
  CreateControlPointFile();
  ReadLakeModel("[lake_model]");
}

Grid gwflowclass::NewGrid(RowRange rows) const {
  const GridGeometry& g = geometry();
  // Passes columns_ only when it is non-empty; otherwise the grid stores whole rows.
  return columns_.empty() ? Grid(rows.first, rows.last, g.ncols, g.nrows)
                          : Grid(rows.first, rows.last, g.ncols, g.nrows, columns_);
}

// Returns the read grid as it is when columns are not restricted, the grid is empty, or its rows
// reach beyond halo_rows_. Otherwise it copies only each row's stored columns into a new grid.
Grid gwflowclass::StoredPart(Grid read) const {
  const bool within = read.rows().first >= halo_rows_.first && read.rows().last <= halo_rows_.last;
  if (columns_.empty() || read.empty() || !within) return read;
  Grid kept = NewGrid(read.rows());
  const GridView to = kept.view();
  // std::as_const selects the const view, so the read grid is only read from.
  const ConstGridView from = std::as_const(read).view();
  for (int r = to.rows().first; r <= to.rows().last; ++r) {
    const ColumnRange stored = to.stored_columns(r);
    for (int c = stored.first; c <= stored.last; ++c) to(r, c) = from(r, c);
  }
  return kept;
}

void gwflowclass::ReadSettings() {
  ReadGroundwaterSection(*this, section(), settings_);
  if (settings_.pond_flag_given) {
    const int pond = FindGrid("ponding_storage", true);
    // Ponding enters the heads only when the flag is 1 and FindGrid finds the grid (index above
    // 0).
    pond_grid_used_ = settings_.use_pond_flag == 1 && pond > 0;
    if (pond_grid_used_) {
      pond_index_ = pond;
      ponding_ = (*grids())[pond].values;
    }
    if (settings_.use_pond_flag == 1) {
      log() << "INFO: in modul " << section() << ": Use-Pond-Flag is " << 1
            << (pond_grid_used_ ? "\n POND-Grid was found --> PONDs will be used in GW-Model"
                                : "\n POND-Grid was not found --> no PONDs will be used in GW-Model")
            << "[end-entry]";
    } else {
      log() << "INFO: in modul " << section() << ": Use-Pond-Flag is " << 0 << "; --> no PONDs will be used in GW-Model"
            << "[end-entry]";
    }
  } else {
    log() << "INFO: in modul " << section() << ": no POND-Grid will be used because Use-Pond-Flag is not present"
          << "[end-entry]";
  }
  CloseControlFile();
  // The control file is reopened before the optional tuning section is searched. Failing to open
  // it raises kControlFileOpenError.
  if (!OpenControlFile(control_file_name())) {
    log() << "FATAL: error opening " << control_file_name() << "[end-entry]";
    RaiseError(kControlFileOpenError);
  }
  // The tuning section is read only when FindSection returns 1.
  if (FindSection("[groundwater_tuning]", false) == 1) ReadGroundwaterTuning(*this, settings_);
  CloseControlFile();
  // This is copied after the tuning section, so it takes any value that section set in settings_.
  frozen_.frozen_scaling = settings_.frozen_depth_scaling;
}

void gwflowclass::BindInputGrids() {
  grid_table& table = *grids();
  // bind fails through RequireGrid when the grid is missing. bind_if_present yields an empty view
  // when FindGrid returns 0.
  const auto bind = [&](const std::string& identifier) { return table[RequireGrid(identifier)].values; };
  const auto bind_if_present = [&](const std::string& identifier) {
    const int index = FindGrid(identifier, true);
    return index > 0 ? table[index].values : GridView();
  };
  const int n_layers = settings_.n_layers;
  elevation_ = bind("[elevation_model]");
  bind("groundwater_recharge");
  distance_index_ = RequireGrid("groundwater_distance");
  distance_ = table[distance_index_].values;
  soil_types_ = bind("soil_types");
  baseflow_index_ = RequireGrid("baseflow");
  baseflow_ = table[baseflow_index_].values;

  domain_.zone = table.zone_grid().values;
  domain_.regions = bind_if_present("MPIRegions");
  domain_.cellsize = geometry().cellsize;
  domain_.nrows = geometry().nrows;
  domain_.ncols = geometry().ncols;
  domain_.rank = rank();
  // Zone borders are closed only under module switch 3.
  domain_.close_zone_borders = ModuleSwitch == 3;
  // Cell widths are bound only when the run has relative cell areas.
  if (!rel_cell_area().empty()) {
    domain_.dx = bind("CellSizeX");
    domain_.dy = bind("CellSizeY");
  }
  domain_.glacier = bind_if_present("GlacierizedCells");
  // The ice/firn grid is the fallback when no glacierized-cells grid exists.
  if (domain_.glacier.empty()) domain_.glacier = bind_if_present("ice_firn");

  // Entry 0 stays empty, so layer n is entry n.
  inputs_.assign(static_cast<std::size_t>(n_layers) + 1, LayerInputs());
  for (int n = 1; n <= n_layers; ++n) {
    LayerInputs& in = inputs_[static_cast<std::size_t>(n)];
    const std::string k = std::to_string(n);
    in.thickness = bind("aquifer_thickness_" + k);
    in.kx = bind("gw_k_x_" + k);
    in.ky = bind("gw_k_y_" + k);
    in.storage = bind("gw_storage_coeff_" + k);
    in.fixed_head = bind("gw_boundary_fix_h_" + k);
    in.fixed_flux = bind("gw_boundary_fix_q_" + k);
  }
  // Layers 1..N-1 get a kolmation grid; the bottom layer's stays an empty view.
  for (int n = 1; n < n_layers; ++n) {
    inputs_[static_cast<std::size_t>(n)].kolmation = bind("gw_kolmation_" + std::to_string(n));
  }

  // The permafrost thaw depth is taken when all three of its grids exist. Otherwise ThawDepthTMod
  // is taken, together with the frozen-soil grid. If neither applies, thaw_index_ stays 0 and
  // frozen_ gets no thaw depth.
  if (FindGrid("SnowFreeDaysGrid", true) > 0 && FindGrid("ThawCoeffPermaFrost", true) > 0 &&
      FindGrid("PermafrostThawDepth", true) > 0) {
    thaw_index_ = RequireGrid("PermafrostThawDepth");
  } else if (FindGrid("ThawDepthTMod", true) > 0) {
    thaw_index_ = RequireGrid("ThawDepthTMod");
    frozen_index_ = RequireGrid("frozenSoilInGroundwater");
    frozen_.frozen_depth = table[frozen_index_].values;
  }
  if (thaw_index_ > 0) frozen_.thaw_depth = table[thaw_index_].values;
  // The silting storage is used only when "DirectRunoffSiltingUp" is absent.
  if (FindGrid("DirectRunoffSiltingUp", true) == 0) silting_storage_ = bind_if_present("SurfStorSiltingUp");
}

// True for basin cells that this process owns.
bool gwflowclass::IsOwnZoneCell(int r, int c) const { return domain_.has_zone(r, c) && domain_.own(r, c); }

// In each own zone cell, layer 1's thickness becomes the sum of its soil type's layer thicknesses
// (entries 1..layerCount). For example, a type with layers of 0.3 and 0.7 gives 1.0. A nodata
// thickness or type, or a type outside the soil table, sets the cell to kNodata.
void gwflowclass::SetTopLayerThickness() {
  if (settings_.n_layers < 1) return;
  const GridView thickness = inputs_[1].thickness;
  const std::vector<SoilRecord>& soils = *settings().soils;
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnZoneCell(r, c)) continue;
      const double type = soil_types_(r, c);
      const bool known =
          thickness(r, c) > kNodata && type > kNodata && type >= 0 && static_cast<std::size_t>(type) < soils.size();
      if (!known) {
        thickness(r, c) = kNodata;
        continue;
      }
      const SoilRecord& soil = soils[static_cast<std::size_t>(type)];
      double total = 0;
      for (int l = 1; l <= soil.layerCount; ++l) total += soil.thickness[static_cast<std::size_t>(l)];
      thickness(r, c) = total;
    }
  }
  // Exchanged so that halo rows hold the neighbours' thicknesses as well.
  Exchange(thickness);
}

// The head is elevation plus distance. When the distance is within 1 mm of zero, ponding (or else
// positive silting storage) is added after converting mm to m. For example, 412.0 + (-0.0005) +
// 20/1000 = 412.0195.
double gwflowclass::TopLayerHead(int r, int c) const {
  const double distance = distance_(r, c);
  double h = elevation_(r, c) + distance;
  if (std::abs(distance) < 0.001) {
    if (pond_grid_used_) {
      h += ponding_(r, c) / 1000;
    } else if (!silting_storage_.empty() && silting_storage_(r, c) > 0) {
      h += silting_storage_(r, c) / 1000;
    }
  }
  return h;
}

void gwflowclass::RegisterLayerGrids() {
  const int n_layers = settings_.n_layers;
  layers_.resize(static_cast<std::size_t>(n_layers) + 1);
  work_.iterations.assign(static_cast<std::size_t>(n_layers) + 1, 0);
  work_.row_parts.assign(static_cast<std::size_t>(n_layers) + 1, 1);
  // With no layers, only the per-layer counters are sized.
  if (n_layers == 0) return;
  // Takes 11 entries per layer: first the two head grids of every layer, then nine per layer. For
  // N=2 and first=500, the heads take 500..503, layer 1's nine take 504..512 and layer 2's take
  // 513..521.
  const int first = grids()->TakeFreeEntries(11 * n_layers, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
                                             "no free grid (gridmaxanzahl must be larger than 1000)!\n");
  for (int n = 1; n <= n_layers; ++n) StartHeads(n, first + 2 * (n - 1));
  // Layers are filled in increasing order because layer n's top is computed from layer n-1's top
  // grid.
  for (int n = 1; n <= n_layers; ++n) {
    LayerGrids& g = layers_[static_cast<std::size_t>(n)];
    const int base = first + 2 * n_layers + 9 * (n - 1);
    g.h_prev_index = base;
    g.iterate_index = base + 1;
    g.tx_index = base + 2;
    g.ty_index = base + 3;
    g.qx_index = base + 4;
    g.qy_index = base + 5;
    g.balance_index = base + 6;
    g.leakage_index = base + 7;
    g.top_index = base + 8;
    FillLayerGrids(n);
  }
  // The views are taken only after all of the layer's grids exist. Entry 0 is an empty layer so
  // that the index matches the layer number.
  layer_views_.assign(1, AquiferLayer());
  for (int n = 1; n <= n_layers; ++n) layer_views_.push_back(Layer(n));
  const int nrows = geometry().nrows;
  const int ncols = geometry().ncols;
  work_.start_heads = NewGrid(halo_rows_);
  work_.point_iteration = std::make_unique<PointIteration>(n_layers, nrows);
  work_.halo_split = split_rows_at_halo(context(), strip());
  work_.row_max.assign(static_cast<std::size_t>(nrows) + 1, 0.0);
  work_.row_oscillations.assign(static_cast<std::size_t>(nrows) + 1, Oscillations());
  work_.row_solver = std::make_unique<RowSolverWorkspace>(row_thread_count(), ncols);
  hand_back_sum_ = NewGrid(strip());
  hand_back_sum_.fill(0.0);
  // A table-held deficit is checked to be at least 0 on the own zone cells. Without that grid, a
  // zero-filled own grid holds the deficit.
  if (const int kept = FindGrid("gw_hand_back_deficit", false); kept > 0) {
    deficit_ = (*grids())[kept].values;
    RequireStateValuesWithin(
        log(), (*grids())[kept], strip(), ncols, [this](int r, int c) { return IsOwnZoneCell(r, c); }, 0,
        std::numeric_limits<double>::max(), "a deficit is water the top layer owes, 0 m or more");
  } else {
    own_deficit_ = NewGrid(strip());
    own_deficit_.fill(0.0);
    deficit_ = own_deficit_.view();
  }
}

void gwflowclass::StartHeads(int n, int index) {
  LayerGrids& g = layers_[static_cast<std::size_t>(n)];
  const AquiferLayerOutputs& out = settings_.layers[static_cast<std::size_t>(n)];
  const std::string k = std::to_string(n);
  const int ncols = geometry().ncols;
  g.h_index = index;
  g.h_old_index = index + 1;
  // With read code 1, heads and old heads come from storage files and are cut to the stored cells.
  // Otherwise every layer starts at the top layer's head in its own zone cells, with nodata
  // elsewhere, and the old heads copy those values.
  if (settings_.grid_read_code == 1) {
    const GridReadOptions options{
        .fill_mode = kFillFromNeighbours, .allocate = true, .log = true, .strict_fill = true, .halo_rows = true};
    ReadGrid(grid_input(), out.heads.name, g.h, options);
    g.h = StoredPart(std::move(g.h));
    ReadGrid(grid_input(), out.old_heads_name, g.h_old, options);
    g.h_old = StoredPart(std::move(g.h_old));
  } else {
    g.h = NewGrid(halo_rows_);
    g.h.fill(kNodata);
    for (int r = strip().first; r <= strip().last; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        if (IsOwnZoneCell(r, c)) g.h(r, c) = TopLayerHead(r, c);
      }
    }
    // The exchange fills the halo rows with the neighbours' heads; the old heads need their own
    // exchange because only own cells are copied.
    Exchange(g.h.view());
    g.h_old = NewGrid(halo_rows_);
    g.h_old.fill(kNodata);
    for (int r = strip().first; r <= strip().last; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        if (IsOwnZoneCell(r, c)) g.h_old(r, c) = g.h(r, c);
      }
    }
    Exchange(g.h_old.view());
  }
  RegisterGrid(g.h_index, out.heads.name, g.h.view(), {}, 0, "gw_head_" + k, out.heads.write_code, g.h.rows().first,
               g.h.rows().last);
  RegisterGrid(g.h_old_index, out.old_heads_name, g.h_old.view(), {}, 0, "gw_head_old_" + k, out.heads.write_code,
               g.h_old.rows().first, g.h_old.rows().last);
}

void gwflowclass::FillLayerGrids(int n) {
  LayerGrids& g = layers_[static_cast<std::size_t>(n)];
  const LayerInputs& in = inputs_[static_cast<std::size_t>(n)];
  const AquiferLayerOutputs& out = settings_.layers[static_cast<std::size_t>(n)];
  const std::string k = std::to_string(n);
  const int ncols = geometry().ncols;
  const RowRange own = strip();
  // Allocates a grid over `rows` (nodata), fills its own zone cells and registers it.
  const auto make = [&](Grid& grid, int index, RowRange rows, const std::string& identifier, const std::string& file,
                        int write_code, bool halo, auto value) {
    grid = NewGrid(rows);
    grid.fill(kNodata);
    RegisterGrid(index, file, grid.view(), {}, 0, identifier, write_code, rows.first, rows.last);
    for (int r = own.first; r <= own.last; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        if (IsOwnZoneCell(r, c)) grid(r, c) = value(r, c);
      }
    }
    if (halo) Exchange(grid.view());
  };
  const auto head = [&](int r, int c) { return g.h(r, c); };
  const auto zero = [](int, int) { return 0.0; };
  const std::string prev_id = "gw_head_old_old_" + k;
  // Both the previous-sub-step head and the iterate start from the layer's current head and
  // register under the same identifier. The iterate covers own rows only and is not exchanged.
  make(g.h_prev, g.h_prev_index, halo_rows_, prev_id, prev_id, 0, true, head);
  make(g.iterate, g.iterate_index, own, prev_id, prev_id, 0, false, head);
  // Transmissivity is (thickness + distance) × k. For example, (20 + (-2)) × 1e-4 = 1.8e-3.
  make(g.tx, g.tx_index, halo_rows_, "gw_transmissivity_x_" + k, "gw_transmissivity_x_" + k, 0, true,
       [&](int r, int c) { return (in.thickness(r, c) + distance_(r, c)) * in.kx(r, c); });
  make(g.ty, g.ty_index, halo_rows_, "gw_transmissivity_y_" + k, "gw_transmissivity_y_" + k, 0, true,
       [&](int r, int c) { return (in.thickness(r, c) + distance_(r, c)) * in.ky(r, c); });
  // Flows, balance and leakage start at zero.
  make(g.qx, g.qx_index, halo_rows_, "gw_flow_x_" + k, out.flow_x.name, out.flow_x.write_code, true, zero);
  make(g.qy, g.qy_index, halo_rows_, "gw_flow_y_" + k, out.flow_y.name, out.flow_y.write_code, true, zero);
  make(g.balance, g.balance_index, own, "gw_balance" + k, out.balance.name, out.balance.write_code, false, zero);
  make(g.leakage, g.leakage_index, own, "gw_leakage_" + k, "gw_leakage_" + k, 0, false, zero);
  // Layer 1's top is the elevation. A deeper layer's top is the top of the layer above minus that
  // layer's thickness, so elevation 400 with a layer-1 thickness of 15 puts layer 2's top at 385.
  const auto top = [&](int r, int c) {
    if (n == 1) return elevation_(r, c);
    const LayerGrids& above = layers_[static_cast<std::size_t>(n - 1)];
    return above.top(r, c) - inputs_[static_cast<std::size_t>(n - 1)].thickness(r, c);
  };
  make(g.top, g.top_index, halo_rows_, "aquifer_upper_limit" + k, "aquifer_upper_limit" + k, 0, true, top);
}

AquiferLayer gwflowclass::Layer(int n) {
  LayerGrids& g = layers_[static_cast<std::size_t>(n)];
  const LayerInputs& in = inputs_[static_cast<std::size_t>(n)];
  // The split-row head views start empty. Drained storage is layer 1's storage coefficient, given
  // only to deeper layers under the point iteration.
  return {.h = g.h.view(),
          .h_old = g.h_old.view(),
          .h_prev = g.h_prev.view(),
          .iterate = g.iterate.view(),
          .tx = g.tx.view(),
          .ty = g.ty.view(),
          .qx = g.qx.view(),
          .qy = g.qy.view(),
          .balance = g.balance.view(),
          .leakage = g.leakage.view(),
          .top = g.top.view(),
          .thickness = in.thickness,
          .kx = in.kx,
          .ky = in.ky,
          .storage = in.storage,
          .fixed_head = in.fixed_head,
          .fixed_flux = in.fixed_flux,
          .kolmation = in.kolmation,
          .ns_heads = {},
          .ew_heads = {},
          .mixing_water = {},
          .drained_storage =
              n > 1 && settings_.method == HeadSolver::kPointIteration ? inputs_[1].storage : ConstGridView()};
}

void gwflowclass::CreateControlPointFile() {
  const int row = settings_.control_row;
  const int col = settings_.control_col;
  // Only the process whose own strip holds the control row, and whose MPI region matches its rank
  // (or that has no region grid), writes the file. A row or column below 1 means no control point.
  const bool holds_cell = row >= 1 && col >= 1 && strip().contains(row) &&
                          (domain_.regions.empty() || static_cast<int>(domain_.regions(row, col)) == rank());
  if (holds_cell) control_point_.create(log(), settings_.control_file, row, col, settings_.n_layers);
}

void gwflowclass::Exchange(GridView grid) const { ExchangeHalo(context(), grid); }

}  // namespace tolvo
