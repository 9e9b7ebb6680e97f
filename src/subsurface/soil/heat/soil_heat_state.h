#pragma once
// The soil model's heat and layered snow pack: the settings of "[LayeredSnowModel]" and
// the snow types of "[LayeredSnowProperties]", the number of snow layers, whether the
// start temperatures of the soil columns and of the pack are still to be set, the heat
// columns of the column loop, the temperature-only pre-spin-up and the glacier cells'
// temperatures.
//
// Grids (the soil model's, handed in): the start temperatures read "temperature" [°C],
// "T_Lower_Boundary_Condition" [°C] (0 without it), "geodetic_heads" and the pack's
// "SnowWaterEquivalentSolid", "SnowLayerThickness" and "geodetic_height_Snow"; they write
// "Soil_Temperature_Stack" and the pack's "Temperature_Stack_Snow" and "upperIndexSnow"
// of the process's rows (own cells their start values, the others nodata).

#include <functional>
#include <memory>

#include "framework/date.h"
#include "framework/matrix.h"
#include "subsurface/soil/heat/glacier_cell_temperatures.h"
#include "subsurface/soil/heat/layered_snow_settings.h"
#include "subsurface/soil/heat/pre_spin_up.h"
#include "subsurface/soil/soil_column_solver.h"
#include "subsurface/soil/soil_heat_column.h"
#include "tables/soil_table.h"

namespace tolvo {

// The grids of the start temperatures (the pack's are none without it).
struct StartTemperatureGrids {
  ConstGridView air{}, lower{};
  StackView soil{};
  ConstStackView soil_heights{};
  StackView snow{};
  GridView upper_index{};
  ConstStackView snow_solid{}, snow_thickness{}, snow_heights{};
  std::function<bool(int, int)> own_cell{};
  RowRange rows{};
  int ncols = 0;
  double nodata = 0;
};

// The soil columns' start profile: from the air temperature at the surface to the lower
// boundary's at the bottom, by the depth of each layer's middle; level 0 holds the lower
// boundary's. Levels 1.. of the other cells become nodata.
void set_soil_start_temperatures(const StartTemperatureGrids& g);
// The pack's start profile from the air and the soil's top temperature, and its highest
// layer holding snow; the other cells' levels and index become nodata.
void set_snow_start_temperatures(const StartTemperatureGrids& g);

struct SoilHeatState {
  LayeredSnowSettings layered_snow;
  SoilTable snow_table;  // "[LayeredSnowProperties]", entry 0 holds the count
  int n_snow = 0;        // layers of the pack
  // The start temperatures of the soil columns and of the snow pack are still to be set
  // (fresh stacks); the first step preparation sets them from that step's air temperature.
  bool soil_temperatures_pending = false;
  bool snow_temperatures_pending = false;
  std::unique_ptr<SoilHeatColumns> columns;
  PreSpinUpGrids pre_spin_up;
  GlacierCellTemperatures glacier;

  bool layered_snow_on() const { return layered_snow.pack != LayeredSnowSwitch::kOff; }
  // The pack rides on the columns: switched on, with snow layers and a snow type.
  bool pack_in_columns() const { return layered_snow_on() && n_snow > 0 && snow_table.size() > 1; }
  // The deepest pack of the snow types: the number of snow layers.
  void count_snow_layers();
  // The settings of the heat columns for the step of date d (model step [s]), with the
  // pack's snow type and constants when it rides on the columns.
  SoilHeatRunSettings run_settings(const HeatTransferSettings& heat, double model_dt_s, const ModelDate& d) const;
  // The column loop's part of the pack (nothing without it).
  void set_pack_loop_settings(SoilColumnLoopSettings& loop) const;
  // The heat columns for soils of up to `max_layers` layers, made once.
  SoilHeatColumns& heat_columns(int max_layers);
};

}  // namespace tolvo
