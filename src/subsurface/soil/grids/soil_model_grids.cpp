// The soil model's grids: binding the grids it reads, registering the grids and stacks it
// owns (after reading the stored state of an earlier run into them), and the ponding
// capacity from m to mm.

#include "subsurface/soil/grids/soil_model_grids.h"

#include <algorithm>

#include "framework/error_code.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/stack_reader.h"
#include "framework/teilmodellklasse.h"
#include "subsurface/soil/soil_column_solver.h"
#include "tables/irrigation_table.h"

namespace tolvo {
namespace {

// Logged when the grid table has no free entry for a grid being registered.
constexpr std::string_view kNoFreeEntry = "no more free grids in memeory, (max. 1000)!";

// Logged by bind_inputs when no "flow_times" grid is found.
constexpr std::string_view kNoFlowTimesInfo =
    "INFO: \n------------------------------------------------------------------------\n\nWarning! There was no flow "
    "travel time grid for surface runoff read in\nAll surface runoof will be routed immediately to the outlet of "
    "the sub-basin\n(except the effects of a linear reservoir).\nA flow travel time grid may be created by Brolim, "
    "writing the\nflow travel times for each grid cell to the sub basins outlet in secounds\nwhich are reclassified "
    "into model time steps in Tolvo.\n\n------------------------------------------------------------------------\n";

// The prefix followed by the decimal number, e.g. Layer("landuse", 2) gives "landuse2".
std::string Layer(std::string_view prefix, int k) { return std::string(prefix) + std::to_string(k); }

}  // namespace

// Uses the index RequireGrid returns to take the grid's values from the model's grid table.
ConstGridView bind_grid(modelobject& model, std::string_view identifier) {
  return (*model.grids())[model.RequireGrid(identifier)].values;
}

// Only an index above 0 counts as found. Otherwise the view is empty, and callers test empty() to
// learn whether the grid exists.
ConstGridView bind_grid_if_present(modelobject& model, std::string_view identifier) {
  const int index = model.FindGrid(identifier, true);
  return index > 0 ? ConstGridView((*model.grids())[index].values) : ConstGridView();
}

// Several lookups here keep no view; only their RequireGrid or FindGrid calls are made.
void SoilModelGrids::bind_inputs(teilmodellklasse& model, const SoilSettings& soil, int n_landuse_layers) {
  const auto bind = [&](std::string_view identifier) { return bind_grid(model, identifier); };
  const auto bind_if_present = [&](std::string_view identifier) { return bind_grid_if_present(model, identifier); };
  grid_table& table = *model.grids();
  zone = table[model.RequireGrid("zonegrid_soilmodel")].values;
  // Elevation comes from table entry 2 directly, not from a lookup by identifier.
  elevation = table[2].values;
  rel_cell_area = bind_if_present("RelCellArea");
  // The vector is sized n_landuse_layers + 1 so that index k matches layer k; entry 0 stays empty.
  root_depth.assign(static_cast<std::size_t>(n_landuse_layers) + 1, ConstGridView());
  for (int k = 1; k <= n_landuse_layers; ++k) {
    const ConstGridView landuse = bind(Layer("landuse", k));
    if (k == 1) landuse1 = landuse;
    root_depth[static_cast<std::size_t>(k)] = bind(Layer("root_depth", k));
    for (const char* prefix : {"vegetation_coverage_degree", "leaf_area_index", "SurfaceCanopyResistance",
                               "SurfaceIntercepResistance", "RoughnessLength"}) {
      bind(Layer(prefix, k));
    }
  }
  // The transpiration grids are numbered from 0, unlike the land-use layers, which start at 1.
  for (int k = 0; k <= n_landuse_layers; ++k) {
    bind(Layer("pot_transpiration", k));
    bind(Layer("real_transpiration", k));
  }
  for (const char* id : {"SurfaceEvaporationResistance", "albedo", "potential_evaporation", "real_evaporation"}) {
    bind(id);
  }
  slope_angle = bind("slope_angle");
  soil_types = bind("soil_types");
  bind_if_present("gw_storage_coeff_1");
  gw_k_x = bind_if_present("gw_k_x_1");
  gw_k_y = bind_if_present("gw_k_y_1");
  // The drainage grids are bound only with tile drainage. register_all registers the drainage
  // outputs only when both are bound.
  if (soil.tile_drainage_on) {
    drainage_depth = bind("drainage_depth");
    drainage_distance = bind("drainage_distance");
  }
  if (soil.clay_layer_on) clay_depth = bind("clay_depth");
  bind_if_present("snowstorage_solid");
  flow_times = bind_if_present("flow_times");
  if (flow_times.empty()) model.log() << std::string(kNoFlowTimesInfo) << "[end-entry]";
  if (soil.heat_transfer()) {
    bind("temperature");
    bind_if_present("T_Lower_Boundary_Condition");
    lower_boundary_flux_given = !bind_if_present("HeatFlux_Lower_Boundary_Condition").empty();
    // The colmation grids are looked up only under heat transfer, and only when both groundwater
    // conductivities are present.
    if (!gw_k_x.empty() && !gw_k_y.empty()) {
      bind_if_present("gw_1_colmation_frozen");
      bind_if_present("gw_1_colmation_unfrozen");
      bind("gw_kolmation_1");
    }
  }
  if (model.settings().irrigation != nullptr) irrigation_codes = bind("irrigation_codes");
  // "DirectRunoffSiltingUp" takes precedence. When neither grid exists, silting_up_from_storage
  // keeps its earlier value, and bind_column_grids chooses by that value.
  if (!bind_if_present("DirectRunoffSiltingUp").empty()) {
    silting_up_from_storage = false;
  } else if (!bind_if_present("SurfStorSiltingUp").empty()) {
    silting_up_from_storage = true;
  }
}

void SoilModelGrids::prepare_ponding_capacity(modelobject& model, const SoilSettings& soil,
                                              const SoilSubbasinTable& subbasins) {
  if (!soil.ponding()) return;
  // Runs only with ponding enabled and must run once per grid, since each call multiplies the
  // values by 1000 again.
  max_ponding = (*model.grids())[model.RequireGrid("max_ponding_storage")].values;
  // The capacity is given in m and used in mm. Every process converts the rows it holds,
  // halo rows included, so that a neighbour's cell reads alike on both sides.
  const double nodata = model.geometry().nodata_value;
  // Rows held by both max_ponding and zone. If max_ponding holds rows 10..30 and zone 12..28, rows
  // 12..28 are converted.
  const RowRange rows{std::max(max_ponding.rows().first, zone.rows().first),
                      std::min(max_ponding.rows().last, zone.rows().last)};
  for (int r = rows.first; r <= rows.last; ++r) {
    const ColumnRange range = subbasins.column_ranges[static_cast<std::size_t>(r)];
    for (int c = range.first; c <= range.last; ++c) {
      // Cells outside the zone, or outside the row's sub-basin column range, are not scaled; e.g.
      // 0.05 m becomes 50 mm.
      if (zone(r, c) != nodata) max_ponding(r, c) *= 1000;
    }
  }
}

SoilOwnedGrid& SoilModelGrids::register_new(modelobject& model, SoilOwnedGrid& g, RowRange rows,
                                            const std::string& identifier, const OutputGridSetting& out) const {
  // A grid already filled, e.g. by read_start_state, keeps its values and rows. Only a new grid is
  // allocated and set to nodata.
  if (g.grid.empty()) {
    g.grid = new_grid(model, rows);
    g.grid.fill(model.geometry().nodata_value);
  }
  // Every call takes a fresh table entry, even for a grid allocated earlier.
  g.index =
      model.grids()->TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier}, model.log(), kNoFreeEntry);
  // The grid is registered over its own row range, not the requested one, so a grid read with halo
  // rows is registered with them.
  model.RegisterGrid(g.index, out.name, g.grid.view(), {}, 0, identifier, out.write_code, g.grid.rows().first,
                     g.grid.rows().last);
  // g is returned so that callers can read fields such as index directly.
  return g;
}

Grid SoilModelGrids::new_grid(modelobject& model, RowRange rows) const {
  const GridGeometry& geometry = model.geometry();
  // Before register_all fills cell_columns, the grid gets empty column ranges. After that it
  // covers only the neighbourhood of the cells' columns in the given rows.
  const std::vector<ColumnRange> columns =
      cell_columns.empty() ? std::vector<ColumnRange>() : NeighbourhoodColumns(cell_columns, rows, geometry.ncols);
  return AllocateGrid(model.log(), rows.first, rows.last, geometry.ncols, geometry.nrows, columns);
}

Stack SoilModelGrids::new_stack(const modelobject& model, int levels) const {
  const RowRange own = model.strip();
  const GridGeometry& geometry = model.geometry();
  // Stacks always cover the process's own rows only. They are limited to stack_columns once
  // register_all has computed them.
  return stack_columns.empty() ? Stack(own.first, own.last, geometry.ncols, levels, geometry.nrows)
                               : Stack(own.first, own.last, geometry.ncols, levels, geometry.nrows, stack_columns);
}

SoilOwnedGrid& SoilModelGrids::register_stack(modelobject& model, SoilOwnedGrid& g, const std::string& identifier,
                                              const OutputGridSetting& out, int n_layers) const {
  // As with register_new, a stack read from the start state keeps its values.
  if (g.stack.empty()) {
    g.stack = new_stack(model, n_layers);
    g.stack.fill(model.geometry().nodata_value);
  }
  g.index =
      model.grids()->TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier}, model.log(), kNoFreeEntry);
  model.RegisterGrid(g.index, out.name, {}, g.stack.view(), n_layers, identifier, out.write_code, g.stack.rows().first,
                     g.stack.rows().last);
  return g;
}

void SoilModelGrids::read_start_state(modelobject& model, const SoilSettings& soil, int n_layers) {
  const int code = soil.storage_read_code;
  // Codes 1 and 3 read the whole state. Code 2 reads only the groundwater distance and the ponding
  // storage. Any other code reads nothing.
  const bool all_state = code == 1 || code == 3;
  if (!all_state && code != 2) return;
  // The groundwater distance and the ponding storage are read with their halo rows; the rest cover
  // the own rows only.
  const GridReadOptions with_halo{.fill_mode = kFillFromNeighbours, .allocate = true, .halo_rows = true};
  const GridReadOptions own{.fill_mode = kFillFromNeighbours, .allocate = true};
  const auto read_grid = [&](SoilOwnedGrid& g, SoilOutput o, const GridReadOptions& options) {
    ReadGrid(model.grid_input(), soil.output(o).name, g.grid, options);
  };
  if (all_state) {
    const auto read_stack = [&](SoilOwnedGrid& g, const std::string& name) {
      // Stacks are read with stack_columns, so those must already be computed; register_all sets
      // them before this call.
      const int levels = ReadStack(model.grid_input(), name, g.stack, {.columns = stack_columns});
      // A stack whose level count differs from the model's layer count stops the run with
      // kStackLevelError.
      if (levels != n_layers) {
        model.log() << "FATAL: wrong number of levels in stack " << name << " (there are " << levels
                    << " level, it must be " << n_layers << "[end-entry]";
        RaiseError(kStackLevelError);
      }
    };
    read_stack(theta, soil.output(SoilOutput::Theta).name);
    read_stack(geodetic_heads, soil.output(SoilOutput::GeodeticHeads).name);
    read_stack(hydraulic_heads, soil.output(SoilOutput::HydraulicHeads).name);
    if (soil.heat_transfer()) read_stack(soil_temperature, soil.heat.temperature_stack.name);
  }
  read_grid(groundwater_distance, SoilOutput::GwStand, with_halo);
  if (all_state) {
    read_grid(groundwater_level, SoilOutput::GwLevel, own);
    read_grid(theta_in_level, SoilOutput::GwTheta, own);
    read_grid(baseflow, SoilOutput::DeltaGw, own);
  }
  if (soil.ponding()) read_grid(ponding_storage, SoilOutput::Pond, with_halo);
}

void SoilModelGrids::register_all(teilmodellklasse& model, const SoilSettings& soil, const SoilSubbasinTable& subbasins,
                                  int n_layers) {
  const RowRange own = model.strip();
  // A stack pays only for the cells the columns (and readers of their neighbours) reach,
  // on every process: what reads or writes a band (the writers, the gathers) takes its
  // domain cells only.
  const DomainLayout* layout = model.domain_layout();
  std::vector<ColumnRange>& cells = cell_columns;
  // Each row from 0 to nrows joins the sub-basins' column range with the domain layout's range,
  // when a layout exists.
  cells.assign(static_cast<std::size_t>(model.geometry().nrows) + 1, ColumnRange{});
  for (std::size_t r = 0; r < cells.size(); ++r) {
    for (const std::span<const ColumnRange> ranges :
         {std::span<const ColumnRange>(subbasins.column_ranges),
          layout != nullptr ? layout->column_ranges : std::span<const ColumnRange>()}) {
      if (r < ranges.size()) cells[r] = JoinColumns(cells[r], ranges[r]);
    }
  }
  // Stacks and their readers pay only for the neighbourhood of these columns on the own rows.
  stack_columns = NeighbourhoodColumns(cells, own, model.geometry().ncols);
  // Two row ranges are used: strip_with_halo for the heat-transfer grids, and WithHaloRows of the
  // own strip for the distance and ponding grids.
  const RowRange halo = model.strip_with_halo();
  const RowRange own_and_halo = WithHaloRows(own, model.geometry().nrows);
  const OutputGridSetting none{};
  const auto named = [](const std::string& id) { return OutputGridSetting{id, 0}; };
  const auto out = [&](SoilOutput o) -> const OutputGridSetting& { return soil.output(o); };
  const bool irrigation = model.settings().irrigation != nullptr;

  // Must come after stack_columns and before registration, so that register_new and register_stack
  // keep what was read instead of allocating over it.
  read_start_state(model, soil, n_layers);
  register_new(model, groundwater_distance, own_and_halo, "groundwater_distance", out(SoilOutput::GwStand));
  if (soil.ponding()) register_new(model, ponding_storage, own_and_halo, "ponding_storage", out(SoilOutput::Pond));
  register_stack(model, geodetic_heads, "geodetic_heads", out(SoilOutput::GeodeticHeads), n_layers);
  register_stack(model, theta, "theta", out(SoilOutput::Theta), n_layers);
  register_stack(model, hydraulic_heads, "hydraulic_heads", out(SoilOutput::HydraulicHeads), n_layers);
  if (soil.heat_transfer()) {
    // Registered here only when no grid of that identifier exists; FindGrid returning 0 is taken
    // as absent.
    if (model.FindGrid("T_Lower_Boundary_Condition", true) == 0) {
      register_new(model, lower_boundary, own, "T_Lower_Boundary_Condition", named("T_Lower_Boundary_Condition"));
    }
    register_stack(model, soil_temperature, "Soil_Temperature_Stack", soil.heat.temperature_stack, n_layers);
  }
  register_new(model, baseflow, own, "baseflow", out(SoilOutput::DeltaGw));
  register_new(model, groundwater_level, own, "groundwater_level", out(SoilOutput::GwLevel));
  register_new(model, theta_in_level, own, "Theta_in_GWLEVEL", out(SoilOutput::GwTheta));
  register_stack(model, q_down, "q_down", out(SoilOutput::QDown), n_layers);
  register_new(model, q_downext, own, "q_downext", named("q_downext"));
  register_new(model, sb1, own, "SB_1_grid", out(SoilOutput::Sb1));
  register_new(model, mean_theta_root, own, "MeanThetaInRootZone", named("MeanThetaInRootZone"));
  if (irrigation) {
    register_new(model, irrigation_amounts, own, "irrigation_amounts", out(SoilOutput::Irrigation));
    register_new(model, max_pumping, own, "Max_Pumping", named("Max_Pumping"));
    register_new(model, sblow, own, "SBLOW_grid", named("SBLOW_grid"));
    register_new(model, sbhigh, own, "SBHIGH_grid", named("SBHIGH_grid"));
    // A found grid is stored as its negated index and a grid registered here as its positive
    // index, so the sign tells the two apart. The one registered here has no output setting.
    if (const int found = model.FindGrid("ETR2ETP", true); found > 0) {
      etr2etp_index = -found;
    } else {
      etr2etp_index = register_new(model, etr2etp, own, "ETR2ETP", none).index;
    }
  }
  register_new(model, gw_table_extern, own, "GWTableExtern", named("GWTableExtern"));
  register_new(model, balance, own, "Balance", named("Balance"));
  register_new(model, tangens_beta, own, "tangens_beta", named("tangens_beta"));
  register_new(model, sb2, own, "SB_2_grid", out(SoilOutput::Sb2));
  register_new(model, macropore, own, "macropore_infiltration", out(SoilOutput::Macropore));
  // The substep count grid exists only for the DynamicStep method.
  if (soil.method == SoilMethod::DynamicStep) {
    register_new(model, substeps, own, "number_of_substeps", soil.substeps_grid);
  }
  register_new(model, root_grid, own, "ROOTgrid", out(SoilOutput::Root));
  register_new(model, recharge, own, "groundwater_recharge", out(SoilOutput::Gwn));
  register_new(model, uprise, own, "Capillar_Uprise", out(SoilOutput::Uprise));
  register_new(model, percolation, own, "Percolation", out(SoilOutput::Percolation));
  register_new(model, directflow, own, "directflow", out(SoilOutput::Qd));
  register_new(model, interflow, own, "interflow", out(SoilOutput::Qi));
  register_new(model, infex, own, "infiltration_excess", out(SoilOutput::InfEx));
  register_new(model, total_infiltration, own, "total_infiltration", named("total_infiltration"));
  register_new(model, saturation, own, "infiltration_saturation", out(SoilOutput::Saturation));
  if (soil.heat_transfer()) {
    if (!gw_k_x.empty() && !gw_k_y.empty()) {
      register_new(model, frozen_in_groundwater, halo, "frozenSoilInGroundwater", named("frozenSoilInGroundwater"));
    }
    register_new(model, thaw_depth, halo, "ThawDepthTMod", soil.heat.thaw_depth);
  }
  // Both drainage inputs are bound only with tile drainage, so these outputs exist only then.
  if (!drainage_depth.empty() && !drainage_distance.empty()) {
    register_new(model, drainage_flow, own, "drainage_flow", out(SoilOutput::QDrain));
    register_new(model, drainage_level, own, "drainage_level", named("drainage_level"));
  }
}

void SoilModelGrids::bind_at_first_step(modelobject& model) {
  // The flag makes every later call return at once, so the grids are bound only on the first call.
  if (first_step_bound) return;
  regions = bind_grid_if_present(model, "MPIRegions");
  gw_head_1 = bind_grid_if_present(model, "gw_head_1");
  first_step_bound = true;
}

void SoilModelGrids::bind_column_grids(teilmodellklasse& model, const SoilSettings& soil, int n_landuse_layers,
                                       int input_index, bool groundwater_coupled, SoilColumnGrids& g) {
  const auto bind_if_present = [&](std::string_view identifier) { return bind_grid_if_present(model, identifier); };
  grid_table& table = *model.grids();
  const auto mutable_if_present = [&](const std::string& id) {
    const int index = model.FindGrid(id, true);
    return index > 0 ? table[index].values : GridView();
  };
  g.zone = zone;
  g.regions = regions;
  g.soil_types = soil_types;
  g.glacier = bind_if_present("GlacierizedCells");
  // glacier_old is kept in the member rather than passed through g.
  glacier_old = bind_if_present("GlacierizedCellsOld");
  if (model.settings().spin_up > 0) g.hru_master = bind_if_present("MasterHydrologicResponseUnits");
  if (input_index > 0) g.input = table[input_index].values;
  // A kept snow outflow grid takes precedence over the table's "snowcover_outflow". With neither,
  // g.snow_outflow is left as it was.
  if (!snow_outflow_kept.empty()) {
    g.snow_outflow = snow_outflow_kept.view();
  } else if (const int snow_outflow = model.FindGrid("snowcover_outflow", true); snow_outflow > 0) {
    g.snow_outflow = table[snow_outflow].values;
  }
  if (!snow_water_received.empty()) g.snow_water_received = snow_water_received.view();
  if (!silting_up_from_storage) {
    g.silting = bind_if_present("DirectRunoffSiltingUp");
  } else {
    g.silting = bind_if_present("SurfStorSiltingUp");
  }
  g.snow_solid = bind_if_present("snowstorage_solid");
  g.tangens_beta = tangens_beta.view();
  g.clay_depth = clay_depth;
  g.drainage_level = drainage_level.grid.empty() ? ConstGridView() : ConstGridView(drainage_level.view());
  g.drainage_distance = drainage_distance;
  g.max_ponding = max_ponding;
  g.lake_codes = lake_codes;
  g.irrigation_codes = irrigation_codes;
  g.pot_evaporation = bind_if_present("potential_evaporation");
  const int L = n_landuse_layers;
  // Each per-layer vector has L + 1 empty entries, so index l is layer l. The copies on the next
  // lines reuse this sizing.
  g.landuse.assign(static_cast<std::size_t>(L) + 1, ConstGridView());
  g.vegetation_cover = g.landuse;
  g.root_depth = g.landuse;
  g.pot_transpiration = g.landuse;
  lai = vcf = rsc = rsi = z0 = g.landuse;
  g.real_transpiration.assign(static_cast<std::size_t>(L) + 1, GridView());
  // Transpiration is bound for layers 0..L; the other land-use grids start at layer 1.
  for (int l = 0; l <= L; ++l) {
    const auto k = static_cast<std::size_t>(l);
    g.pot_transpiration[k] = bind_if_present(Layer("pot_transpiration", l));
    g.real_transpiration[k] = mutable_if_present(Layer("real_transpiration", l));
    if (l == 0) continue;
    g.landuse[k] = bind_if_present(Layer("landuse", l));
    g.vegetation_cover[k] = bind_if_present(Layer("vegetation_coverage_degree", l));
    g.root_depth[k] = root_depth[k];
    lai[k] = bind_if_present(Layer("leaf_area_index", l));
    // vcf shares the vegetation cover views bound just above.
    vcf[k] = g.vegetation_cover[k];
    rsc[k] = bind_if_present(Layer("SurfaceCanopyResistance", l));
    rsi[k] = bind_if_present(Layer("SurfaceIntercepResistance", l));
    z0[k] = bind_if_present(Layer("RoughnessLength", l));
  }
  albedo = bind_if_present("albedo");
  surface_resistance = bind_if_present("SurfaceEvaporationResistance");
  g.real_evaporation = mutable_if_present("real_evaporation");
  g.groundwater_level = groundwater_level.view();
  g.groundwater_distance = groundwater_distance.view();
  g.theta_in_level = theta_in_level.view();
  if (soil.ponding()) g.ponding = ponding_storage.view();
  g.baseflow = baseflow.view();
  // This must come before g.baseflow_drawn is set, since it allocates the drawn baseflow grids
  // that line reads.
  prepare_drawn_baseflow(model, groundwater_coupled);
  g.baseflow_drawn = drawn_baseflow.empty() ? GridView() : drawn_baseflow.view();
  g.undrawn_hand_back = undrawn_hand_back.empty() ? GridView() : undrawn_hand_back.view();
  g.theta = theta.stack_view();
  g.hydraulic_heads = hydraulic_heads.stack_view();
  g.geodetic_heads = geodetic_heads.stack_view();
  g.q_down = q_down.stack_view();
  g.q_downext = q_downext.view();
  g.directflow = directflow.view();
  g.interflow = interflow.view();
  g.macropore = macropore.view();
  g.recharge = recharge.view();
  g.percolation = percolation.view();
  g.uprise = uprise.view();
  g.infiltration_excess = infex.view();
  g.total_infiltration = total_infiltration.view();
  if (!drainage_flow.grid.empty()) g.drainage_flow = drainage_flow.view();
  if (!irrigation_amounts.grid.empty()) g.irrigation_amounts = irrigation_amounts.view();
  // This must come before g.groundwater_irrigation is set, since it may allocate that grid.
  prepare_groundwater_irrigation(model);
  if (!groundwater_irrigation.empty()) g.groundwater_irrigation = groundwater_irrigation.view();
  g.sb1 = sb1.view();
  g.sb2 = sb2.view();
  g.root = root_grid.view();
  g.mean_theta_root = mean_theta_root.view();
  if (!substeps.grid.empty()) g.substeps = substeps.view();
  g.storage_coefficient = mutable_if_present("gw_storage_coeff_1");
  // Cleared first so that repeated calls do not list a grid twice.
  g.zeroed_on_glacier.clear();
  // Only allocated owned grids are listed.
  for (SoilOwnedGrid* o : {&drainage_flow, &infex, &total_infiltration, &directflow, &interflow, &ponding_storage,
                           &macropore, &recharge, &uprise, &percolation, &substeps}) {
    if (!o->grid.empty()) g.zeroed_on_glacier.push_back(o->view());
  }
  // Without coupling, this is the baseflow grid itself, so baseflow is then zeroed on glaciers.
  g.zeroed_on_glacier.push_back(drawn_baseflow_view());
  if (!g.undrawn_hand_back.empty()) g.zeroed_on_glacier.push_back(g.undrawn_hand_back);
  if (!g.groundwater_irrigation.empty()) g.zeroed_on_glacier.push_back(g.groundwater_irrigation);
  if (!g.real_evaporation.empty()) g.zeroed_on_glacier.push_back(g.real_evaporation);
}

void SoilModelGrids::prepare_drawn_baseflow(modelobject& model, bool groundwater_coupled) {
  // Allocated once, and only when coupled to groundwater; both grids cover the own rows.
  if (!groundwater_coupled || !drawn_baseflow.empty()) return;
  drawn_baseflow = new_grid(model, model.strip());
  undrawn_hand_back = new_grid(model, model.strip());
}

void SoilModelGrids::prepare_groundwater_irrigation(teilmodellklasse& model) {
  // Allocated once, only when irrigation amounts are registered and irrigation settings exist.
  if (!groundwater_irrigation.empty() || irrigation_amounts.grid.empty() || model.settings().irrigation == nullptr) {
    return;
  }
  const std::vector<IrrigationRecord>& records = *model.settings().irrigation;
  // Records are scanned from index 1, skipping entry 0. The grid is made only when some record has
  // origin 1.
  if (std::none_of(records.begin() + 1, records.end(), [](const IrrigationRecord& e) { return e.origin == 1; })) return;
  // The grid covers the own rows across the full width.
  groundwater_irrigation =
      Grid(model.strip().first, model.strip().last, model.geometry().ncols, model.geometry().nrows);
}

GridView SoilModelGrids::drawn_baseflow_view() {
  // Falls back to baseflow when no drawn baseflow grid exists.
  return drawn_baseflow.empty() ? baseflow.view() : drawn_baseflow.view();
}

}  // namespace tolvo
