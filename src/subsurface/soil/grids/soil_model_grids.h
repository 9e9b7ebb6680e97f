#pragma once
// The soil model's grids: the grids it takes from the grid table (views it binds), the
// grids and stacks it registers there (which it owns), and the column's own grids, with
// the operations that bind and register them.
//
// Reads: "zonegrid_soilmodel", the elevation model (entry 2), "soil_types", "slope_angle",
// "RelCellArea", "landuse<k>" and "root_depth<k>" of every land-use layer, "flow_times",
// the drain-tube and clay grids, "gw_k_x_1" and "gw_k_y_1", "irrigation_codes", the
// glacier grids, "MPIRegions" and the groundwater model's "gw_head_1" (both bound again at
// the first step, as they may be registered after the soil model), the land-use
// parameters the control cell records, the river grids and the response units.
// Writes: "max_ponding_storage" once, from m to mm in the cells of the sub-basins; every
// registered grid and stack: the state of the soil columns (water content, hydraulic and
// geodetic heads, water table, soil temperatures), the fluxes of the last sub-step, the
// layered snow pack's stacks, and the base flow drawn, the groundwater irrigation, the
// kept snow outflow and the water received under the snow pack.
//
// A registered grid holds the rows its registration names (the process's own rows, or own
// rows with halo rows); a registered stack holds the own rows
// with the levels of the deepest soil. Values outside the sub-basins are nodata.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/matrix.h"
#include "framework/zone_ranking.h"
#include "subsurface/soil/soil_settings.h"

namespace tolvo {

class modelobject;
class teilmodellklasse;
struct SoilColumnGrids;

// A grid or stack the soil model registers, with its entry in the grid table (0: none).
struct SoilOwnedGrid {
  Grid grid;
  Stack stack;
  int index = 0;
  GridView view() { return grid.view(); }
  StackView stack_view() { return stack.view(); }
};

// The values of the grid-table entry with the identifier; a missing grid fails with 33.
ConstGridView bind_grid(modelobject& model, std::string_view identifier);
// The same, or an empty view when the grid is missing.
ConstGridView bind_grid_if_present(modelobject& model, std::string_view identifier);

struct SoilModelGrids {
  // Bound input grids.
  ConstGridView regions;  // "MPIRegions", or none
  ConstGridView zone;     // "zonegrid_soilmodel"
  ConstGridView elevation;
  ConstGridView soil_types;
  ConstGridView slope_angle;
  ConstGridView rel_cell_area;
  std::vector<ConstGridView> root_depth;  // per land-use layer 1..nLU
  ConstGridView landuse1;
  ConstGridView flow_times;
  ConstGridView drainage_depth;
  ConstGridView drainage_distance;
  ConstGridView clay_depth;
  ConstGridView gw_k_x;
  ConstGridView gw_k_y;
  ConstGridView irrigation_codes;
  ConstGridView glacier;
  GridView max_ponding;  // [mm] after the set-up
  ConstGridView lake_codes;
  int etr2etp_index = 0;  // negative when found instead of registered
  // The silting-up model hands its surface water on in "SurfStorSiltingUp" (true) or
  // "DirectRunoffSiltingUp" (false).
  bool silting_up_from_storage = false;
  // "HeatFlux_Lower_Boundary_Condition" is given.
  bool lower_boundary_flux_given = false;
  // "MPIRegions" and "gw_head_1" were bound again at the first step.
  bool first_step_bound = false;
  ConstGridView gw_head_1;  // head of the groundwater model's top layer, or none

  // Registered grids and stacks.
  SoilOwnedGrid groundwater_distance, ponding_storage, geodetic_heads, theta, hydraulic_heads, lower_boundary,
      soil_temperature, baseflow, groundwater_level, theta_in_level, q_down, q_downext, sb1, mean_theta_root,
      irrigation_amounts, max_pumping, sblow, sbhigh, etr2etp, gw_table_extern, balance, tangens_beta, sb2, macropore,
      substeps, root_grid, recharge, uprise, percolation, directflow, interflow, infex, total_infiltration, saturation,
      frozen_in_groundwater, thaw_depth, drainage_flow, drainage_level;
  // The layered snow pack's stacks and grid.
  SoilOwnedGrid theta_snow, geodetic_snow, hydraulic_snow, solid_snow, liquid_snow, thickness_snow, density_snow,
      upper_index_snow, temperature_snow, q_down_snow;

  // The views the column loop and the control cell read.
  ConstGridView glacier_old;
  ConstGridView albedo, surface_resistance;
  std::vector<ConstGridView> lai, vcf, rsc, rsi, z0;  // per land-use layer 1..nLU
  // The rivers the cells exchange water with (with the groundwater model), and the two
  // grids of the water exchanged in a sub-step.
  ConstGridView river_depth, river_width, river_links, kolmation;
  SoilOwnedGrid river_infiltration, river_exfiltration;
  // Hydrologic response units: the unit grid, and the grids and stacks a non-master cell
  // takes from its master.
  ConstGridView hru_units;
  std::vector<GridView> hru_grids;
  std::vector<StackView> hru_stacks;
  // The groundwater model's top layer, for the tracers.
  ConstGridView aquifer_thickness, gw_storage_coeff;

  // The column's own grids.
  Grid snow_outflow_kept;  // "snowcover_outflow" as the snow model left it (empty when not needed)
  // With the groundwater model "baseflow" is that model's hand-back rate [m/s], which the
  // soil only reads; what the columns drew of it [mm per sub-step] is kept here.
  Grid drawn_baseflow;
  // With the groundwater model: the part of its hand-back each column could not give in the
  // last sub-step [mm], which the aquifer keeps as its own loss.
  Grid undrawn_hand_back;
  // Where an irrigation type draws on groundwater: the irrigation each column pumped from
  // its saturated zone in the last sub-step [mm], which its base flow drawn holds.
  Grid groundwater_irrigation;
  // Under the layered snow pack: the water input that entered each column from above over
  // the current model step [mm] (empty without the pack).
  Grid snow_water_received;

  // Binds the input grids of the set-up for n_landuse_layers land-use layers; without
  // "flow_times" an INFO entry says that the runoff reaches the outlet at once.
  void bind_inputs(teilmodellklasse& model, const SoilSettings& soil, int n_landuse_layers);
  // With ponding: binds "max_ponding_storage" and converts it from m to mm in the cells of
  // the sub-basins over the rows this process holds (its own rows and halo rows).
  void prepare_ponding_capacity(modelobject& model, const SoilSettings& soil, const SoilSubbasinTable& subbasins);
  // Reads the stored state the storage read code asks for (1 and 3: the whole state, 2:
  // the water table), then registers the model's grids and stacks in their fixed order
  // (n_layers levels per stack).
  // The stacks store only the cells of the sub-basins' columns (`subbasins`) and of the
  // domain's, and their neighbours.
  void register_all(teilmodellklasse& model, const SoilSettings& soil, const SoilSubbasinTable& subbasins,
                    int n_layers);
  // The column loop's views of the grids (made at the first sub-step): the inputs, the
  // column state and the sub-step's fluxes, the land-use parameters per layer and the grids
  // zeroed on fully glacierized cells; input_index is the grid-table entry of the water
  // input (0: none yet).
  void bind_column_grids(teilmodellklasse& model, const SoilSettings& soil, int n_landuse_layers, int input_index,
                         bool groundwater_coupled, SoilColumnGrids& g);
  // With the groundwater model: the grid of the base flow the columns draw, made once.
  void prepare_drawn_baseflow(modelobject& model, bool groundwater_coupled);
  // Where an irrigation type draws on groundwater: the grid of the irrigation pumped,
  // made once.
  void prepare_groundwater_irrigation(teilmodellklasse& model);
  // The base flow the columns drew in the last sub-step [mm]: "baseflow", or the soil's
  // own grid where the groundwater model writes "baseflow".
  GridView drawn_baseflow_view();
  // Binds "MPIRegions" and "gw_head_1" again, once: the decomposition and the
  // groundwater model may register them after the soil model was built.
  void bind_at_first_step(modelobject& model);

  // Registers g (allocated over `rows` and filled with nodata when empty) at a free entry.
  // A grid made here stores in each row the columns the soil's cells and their neighbours
  // reach (whole rows before the columns are known).
  SoilOwnedGrid& register_new(modelobject& model, SoilOwnedGrid& g, RowRange rows, const std::string& identifier,
                              const OutputGridSetting& out) const;
  // A stack over the own rows with `levels` levels, storing stack_columns where that is
  // not empty, every value 0.
  Stack new_stack(const modelobject& model, int levels) const;
  // A grid over `rows` storing in each row the columns the soil's cells and their
  // neighbours reach (whole rows before those are known), every value 0.
  Grid new_grid(modelobject& model, RowRange rows) const;
  // Registers the stack of g (allocated over the own rows with n_layers levels, storing
  // stack_columns where that is not empty, and filled with nodata when empty) at a free entry.
  SoilOwnedGrid& register_stack(modelobject& model, SoilOwnedGrid& g, const std::string& identifier,
                                const OutputGridSetting& out, int n_layers) const;
  // The columns each own row of the stacks keeps (empty: whole rows), for a stack read from
  // a file.
  std::span<const ColumnRange> columns() const { return stack_columns; }

 private:
  std::vector<ColumnRange> cell_columns;   // per row: the columns of the soil's cells; empty: unknown
  std::vector<ColumnRange> stack_columns;  // per row; empty: the stacks store whole rows

  void read_start_state(modelobject& model, const SoilSettings& soil, int n_layers);
};

}  // namespace tolvo
