// The soil model's heat and layered snow pack: start temperatures and the settings of the
// heat columns.

#include "subsurface/soil/heat/soil_heat_state.h"

#include <algorithm>

#include "framework/parallel.h"
#include "subsurface/soil/soil_heat_kernels.h"
#include "subsurface/soil/soil_start_state.h"

namespace tolvo {

// Each row of the process's strip is handled through for_each_row. Cells the soil stack does not
// hold are skipped. Own cells get a start profile. Every other held cell has levels 1.. set to
// nodata, and its level 0 is left as it was.
void set_soil_start_temperatures(const StartTemperatureGrids& g) {
  for_each_row(g.rows, g.ncols, [&](int r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!g.soil.holds(r, c)) continue;  // no cell of this process's reach
      const std::span<double> levels = g.soil.levels(r, c);
      if (g.own_cell(r, c)) {
        // Without a "T_Lower_Boundary_Condition" grid, the lower temperature passed in is 0 °C.
        InitialSoilTemperatures(g.soil_heights.levels(r, c), g.air(r, c), g.lower.empty() ? 0.0 : g.lower(r, c),
                                levels);
      } else {
        std::fill(levels.begin() + 1, levels.end(), g.nodata);
      }
    }
  });
}

// Other cells are overwritten only where the grid actually holds them, because the snow grids can
// cover fewer cells than the rows. For own cells, the pack profile reads the soil's top level
// g.soil(r, c, 1). That level must already hold its start value, so the soil start temperatures
// have to be set first.
void set_snow_start_temperatures(const StartTemperatureGrids& g) {
  for_each_row(g.rows, g.ncols, [&](int r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!g.own_cell(r, c)) {
        if (g.upper_index.holds(r, c)) g.upper_index(r, c) = g.nodata;
        if (g.snow.holds(r, c)) std::ranges::fill(g.snow.levels(r, c), g.nodata);
        continue;
      }
      const std::span<double> levels = g.snow.levels(r, c);
      // InitialSnowTemperatures fills the levels and returns the index of the highest layer
      // holding snow, which goes straight into "upperIndexSnow".
      g.upper_index(r, c) =
          InitialSnowTemperatures(g.snow_solid.levels(r, c), g.snow_thickness.levels(r, c), g.snow_heights.levels(r, c),
                                  g.air(r, c), g.soil(r, c, 1), g.nodata, levels);
    }
  });
}

// Entry 0 is skipped, and the layer count is the largest layerCount among the remaining entries. A
// table with only entry 0 leaves n_snow at 0, and that keeps the pack off the columns.
void SoilHeatState::count_snow_layers() {
  n_snow = 0;
  for (std::size_t j = 1; j < snow_table.size(); ++j) n_snow = std::max(n_snow, snow_table[j].layerCount);
}

SoilHeatRunSettings SoilHeatState::run_settings(const HeatTransferSettings& h, double model_dt_s,
                                                const ModelDate& d) const {
  SoilHeatRunSettings rs;
  rs.step = {.method = heat_method_of(h.method),
             .lam_water = h.lam_water,
             .lam_ice = h.lam_ice,
             .latent_heat = h.latent_heat,
             .rho_water = h.rho_water,
             .c_water = h.c_water,
             .c_ice0 = h.c_ice0,
             .c_ice20 = h.c_ice20};
  rs.factor = h.factor;
  rs.shortest_s = h.shortest_step;
  rs.longest_s = h.longest_step;
  rs.se_for_stat = h.se_for_stat;
  rs.nf_freezing = h.n_factor_freezing;
  rs.nf_thawing = h.n_factor_thawing;
  rs.model_dt_s = model_dt_s;
  rs.day = static_cast<int>(d.day);
  rs.month = static_cast<int>(d.month);
  rs.year = static_cast<int>(d.year);
  // The snow part is filled only when the pack rides on the columns; otherwise rs.snow_type keeps
  // its default.
  if (pack_in_columns()) {
    // The first snow type is entry 1. The pointer refers into snow_table, so the table must not be
    // resized while the settings are in use.
    rs.snow_type = &snow_table[1];
    rs.snow = {.holding_capacity = layered_snow.holding_capacity,
               .factor = h.factor,
               .c_ice0 = h.c_ice0,
               .c_water = h.c_water};
  }
  return rs;
}

void SoilHeatState::set_pack_loop_settings(SoilColumnLoopSettings& loop) const {
  if (!pack_in_columns()) return;
  loop.snow_type = &snow_table[1];
  loop.n_snow = n_snow;
  loop.snow_ice_effectiveness = layered_snow.se_effectiveness;
  loop.soil_ice_effectiveness = layered_snow.se_effectiveness_soil;
  loop.snow_drainage_density = layered_snow.drainage_density_snow;
}

// The columns are built on the first call only. Later calls ignore max_layers, and the pack's
// layer count is fixed at that first call, so count_snow_layers must run before it.
SoilHeatColumns& SoilHeatState::heat_columns(int max_layers) {
  if (!columns) columns = std::make_unique<SoilHeatColumns>(max_layers, pack_in_columns() ? n_snow : 0);
  return *columns;
}

}  // namespace tolvo
