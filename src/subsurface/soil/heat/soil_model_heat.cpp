// The soil model's heat part: the start temperatures of the soil columns and the snow
// pack, the heat columns' settings and grids of a sub-step, and the glacier cells'
// temperatures after the column loop (the component in soil_heat_state.h).

#include <string>

#include "framework/grid_table.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

// Runs at most once per pending flag, because each flag is cleared after its profiles are written.
// The soil goes first because the snow profile reads the soil's top-layer temperature.
void unsatzonmodellklasse::SetStartTemperatures() {
  // The pack's start temperatures are set only with layered snow on, still pending, and a snow
  // temperature stack present.
  const bool snow = isLayeredSnowActive() && heat_.snow_temperatures_pending && !grids_.temperature_snow.stack.empty();
  if (!heat_.soil_temperatures_pending && !snow) return;
  // The snow views stay empty here and are filled only when the pack is also to be set.
  StartTemperatureGrids g{.air = Bind("temperature"),
                          .lower = BindIfPresent("T_Lower_Boundary_Condition"),
                          .soil = grids_.soil_temperature.stack.view(),
                          .own_cell = [this](int r, int c) { return IsOwnCell(r, c); },
                          .rows = strip(),
                          .ncols = geometry().ncols,
                          .nodata = geometry().nodata_value};
  if (heat_.soil_temperatures_pending) {
    // The geodetic heights give each soil level's depth for the profile.
    g.soil_heights = grids_.geodetic_heads.stack.view();
    set_soil_start_temperatures(g);
    heat_.soil_temperatures_pending = false;
  }
  if (snow) {
    g.snow = grids_.temperature_snow.stack.view();
    g.upper_index = grids_.upper_index_snow.grid.view();
    g.snow_solid = grids_.solid_snow.stack.view();
    g.snow_thickness = grids_.thickness_snow.stack.view();
    g.snow_heights = grids_.geodetic_snow.stack.view();
    set_snow_start_temperatures(g);
    heat_.snow_temperatures_pending = false;
  }
}

// Builds the column settings and grids for a sub-step and then hands the columns to the column
// loop through loop_settings_. TimeStep × 60 is passed as the step in seconds.
void unsatzonmodellklasse::PrepareHeatColumns(const ModelDate& d) {
  SoilHeatColumns& columns = heat_.heat_columns(n_layers_);
  const SoilHeatRunSettings rs = heat_.run_settings(settings_.heat, TimeStep * 60, d);
  SoilHeatGrids g;
  g.air = Bind("temperature");
  g.lower_boundary = BindIfPresent("T_Lower_Boundary_Condition");
  // The heat flux grid is bound only when a flux lower boundary is given; otherwise g.heat_flux
  // stays empty.
  if (grids_.lower_boundary_flux_given) g.heat_flux = BindIfPresent("HeatFlux_Lower_Boundary_Condition");
  g.snow_solid = BindIfPresent("snowstorage_solid");
  g.landuse1 = grids_.landuse1;
  g.temperature = grids_.soil_temperature.stack.view();
  if (!grids_.thaw_depth.grid.empty()) g.thaw_depth = grids_.thaw_depth.grid.view();
  // The groundwater coupling grids are bound only when the frozen-in-groundwater grid exists.
  if (!grids_.frozen_in_groundwater.grid.empty()) {
    g.frozen_in_groundwater = grids_.frozen_in_groundwater.grid.view();
    g.groundwater_level = grids_.groundwater_level.grid.view();
    g.colmation_frozen = BindIfPresent("gw_1_colmation_frozen");
    g.colmation_unfrozen = BindIfPresent("gw_1_colmation_unfrozen");
    // FindGrid returns 0 when the grid is missing, so an index above 0 means it was found.
    const int index = FindGrid("gw_kolmation_1", true);
    if (index > 0) g.colmation = (*grids())[index].values;
  }
  if (heat_.pack_in_columns()) {
    // Looks up a writable grid of the table. A missing one yields an empty view, which the columns
    // receive as-is.
    const auto writable = [&](const char* identifier) {
      const int index = FindGrid(identifier, true);
      return index > 0 ? (*grids())[index].values : GridView();
    };
    g.snow = {.solid = grids_.solid_snow.stack.view(),
              .liquid = grids_.liquid_snow.stack.view(),
              .density = grids_.density_snow.stack.view(),
              .thickness = grids_.thickness_snow.stack.view(),
              .theta = grids_.theta_snow.stack.view(),
              .heads = grids_.hydraulic_snow.stack.view(),
              .heights = grids_.geodetic_snow.stack.view(),
              .q_down = grids_.q_down_snow.stack.view(),
              .temperature = grids_.temperature_snow.stack.view(),
              .upper_index = grids_.upper_index_snow.grid.view(),
              .rain = BindIfPresent("rain_fraction"),
              .storage_solid = writable("snowstorage_solid"),
              .storage_liquid = writable("snowstorage_liquid"),
              .storage_total = writable("snow_storage_total"),
              .melt = writable("melt_from_snowcover"),
              .energy_balance = writable("EnergyBalance"),
              .surftemp = BindIfPresent("surftemp")};
  }
  // The pack's loop settings are set before the columns are prepared, and set_pack_loop_settings
  // leaves them untouched without a pack.
  heat_.set_pack_loop_settings(loop_settings_);
  // Linked river cells computed in the spare row carry heat too.
  cell_exchange_.widen_heat_grids(g, log());
  columns.prepare(*this, rs, g, *settings().soils, settings().landuse);
  // The column loop reaches the heat columns through this pointer, so it is set only after
  // prepare.
  loop_settings_.heat = &columns;
}

// Does nothing without heat transfer, without a glacier grid or without a soil temperature stack.
// Otherwise it passes the zone, HRU, temperature and height grids together with the process's rows
// and rank, and hands the per-cell work to heat_.glacier.take.
void unsatzonmodellklasse::TakeGlacierCellTemperatures() {
  const SoilColumnGrids& g = column_grids_;
  if (!isHeatTransferActive() || g.glacier.empty() || grids_.soil_temperature.stack.empty()) return;
  heat_.glacier.take({.zone = grids_.zone,
                      .glacier = g.glacier,
                      .hru_master = g.hru_master,
                      .hru_run = loop_settings_.hru_run,
                      .temperature = grids_.soil_temperature.stack.view(),
                      .geodetic_heads = grids_.geodetic_heads.stack.view(),
                      .own_cell = [this](int r, int c) { return IsOwnCell(r, c); },
                      .rows = strip(),
                      .nrows = geometry().nrows,
                      .ncols = geometry().ncols,
                      .nodata = geometry().nodata_value,
                      .rank = rank(),
                      .process_count = process_count()});
}

}  // namespace tolvo
