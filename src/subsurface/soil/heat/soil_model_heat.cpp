// The soil model's heat part: the start temperatures of the soil columns and the snow
// pack, the heat columns' settings and grids of a sub-step, and the glacier cells'
// temperatures after the column loop (the component in soil_heat_state.h).

#include <string>

#include "framework/grid_table.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

void unsatzonmodellklasse::SetStartTemperatures() {
  const bool snow = isLayeredSnowActive() && heat_.snow_temperatures_pending && !temperature_snow_.stack.empty();
  if (!heat_.soil_temperatures_pending && !snow) return;
  StartTemperatureGrids g{.air = Bind("temperature"),
                          .lower = BindIfPresent("T_Lower_Boundary_Condition"),
                          .soil = soil_temperature_.stack.view(),
                          .own_cell = [this](int r, int c) { return IsOwnCell(r, c); },
                          .rows = strip(),
                          .ncols = geometry().ncols,
                          .nodata = geometry().nodata_value};
  if (heat_.soil_temperatures_pending) {
    g.soil_heights = geodetic_heads_.stack.view();
    set_soil_start_temperatures(g);
    heat_.soil_temperatures_pending = false;
  }
  if (snow) {
    g.snow = temperature_snow_.stack.view();
    g.upper_index = upper_index_snow_.grid.view();
    g.snow_solid = solid_snow_.stack.view();
    g.snow_thickness = thickness_snow_.stack.view();
    g.snow_heights = geodetic_snow_.stack.view();
    set_snow_start_temperatures(g);
    heat_.snow_temperatures_pending = false;
  }
}

void unsatzonmodellklasse::PrepareHeatColumns(const ModelDate& d) {
  SoilHeatColumns& columns = heat_.heat_columns(n_layers_);
  const SoilHeatRunSettings rs = heat_.run_settings(settings_.heat, TimeStep * 60, d);
  SoilHeatGrids g;
  g.air = Bind("temperature");
  g.lower_boundary = BindIfPresent("T_Lower_Boundary_Condition");
  if (lower_boundary_flux_given_) g.heat_flux = BindIfPresent("HeatFlux_Lower_Boundary_Condition");
  g.snow_solid = BindIfPresent("snowstorage_solid");
  g.landuse1 = landuse1_;
  g.temperature = soil_temperature_.stack.view();
  if (!thaw_depth_.grid.empty()) g.thaw_depth = thaw_depth_.grid.view();
  if (!frozen_in_groundwater_.grid.empty()) {
    g.frozen_in_groundwater = frozen_in_groundwater_.grid.view();
    g.groundwater_level = groundwater_level_.grid.view();
    g.colmation_frozen = BindIfPresent("gw_1_colmation_frozen");
    g.colmation_unfrozen = BindIfPresent("gw_1_colmation_unfrozen");
    const int index = FindGrid("gw_kolmation_1", true);
    if (index > 0) g.colmation = (*grids())[index].values;
  }
  if (heat_.pack_in_columns()) {
    const auto writable = [&](const char* identifier) {
      const int index = FindGrid(identifier, true);
      return index > 0 ? (*grids())[index].values : GridView();
    };
    g.snow = {.solid = solid_snow_.stack.view(), .liquid = liquid_snow_.stack.view(),
              .density = density_snow_.stack.view(), .thickness = thickness_snow_.stack.view(),
              .theta = theta_snow_.stack.view(), .heads = hydraulic_snow_.stack.view(),
              .heights = geodetic_snow_.stack.view(), .q_down = q_down_snow_.stack.view(),
              .temperature = temperature_snow_.stack.view(), .upper_index = upper_index_snow_.grid.view(),
              .rain = BindIfPresent("rain_fraction"), .storage_solid = writable("snowstorage_solid"),
              .storage_liquid = writable("snowstorage_liquid"), .storage_total = writable("snow_storage_total"),
              .melt = writable("melt_from_snowcover"), .energy_balance = writable("EnergyBalance"),
              .surftemp = BindIfPresent("surftemp")};
  }
  heat_.set_pack_loop_settings(loop_settings_);
  // Linked river cells computed in the spare row carry heat too.
  cell_exchange_.widen_heat_grids(g, log());
  columns.prepare(*this, rs, g, *settings().soils, settings().landuse);
  loop_settings_.heat = &columns;
}

void unsatzonmodellklasse::TakeGlacierCellTemperatures() {
  const SoilColumnGrids& g = column_grids_;
  if (!isHeatTransferActive() || g.glacier.empty() || soil_temperature_.stack.empty()) return;
  heat_.glacier.take({.zone = zone_,
                      .glacier = g.glacier,
                      .hru_master = g.hru_master,
                      .hru_run = loop_settings_.hru_run,
                      .temperature = soil_temperature_.stack.view(),
                      .geodetic_heads = geodetic_heads_.stack.view(),
                      .own_cell = [this](int r, int c) { return IsOwnCell(r, c); },
                      .rows = strip(),
                      .nrows = geometry().nrows,
                      .ncols = geometry().ncols,
                      .nodata = geometry().nodata_value,
                      .rank = rank(),
                      .process_count = process_count()});
}

}  // namespace tolvo
