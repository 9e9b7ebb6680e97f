#pragma once
// The grids of the snow model, bound once at set-up from the grid table (the table owns
// every entry; these are views). Three groups:
//   SnowInputGrids  what the step reads from the meteorology, the land use, the terrain
//                   and the other sub-models (the albedo and the snow evaporation it also
//                   writes back, the permafrost thaw and the root depth it limits);
//   SnowStateGrids  the snow pack and the step's results, in mm of water equivalent
//                   unless named otherwise (days, K, W/m2, order indices);
//   GlacierGrids    the glacier fraction and codes, the firn stack and the separate snow
//                   store on glaciers of the dynamic glacier methods, and the melt of
//                   firn and ice (mm per step).
// An empty view is a grid the configured methods do not use.

#include <array>
#include <vector>

#include "framework/matrix.h"
#include "framework/solar_geometry.h"

namespace tolvo {

struct SnowInputGrids {
  GridView albedo, snow_evaporation;  // -, mm per step
  ConstGridView temperature, temperature_night, wind, vapour_pressure;
  std::vector<ConstGridView> landuse;  // land-use code per layer 1..n
  std::array<ConstGridView, 4> slide_fraction{};
  ConstGridView slope, deposition_index, cloudiness, air_humidity, global_radiation, surface_temperature;
  ConstGridView thaw_coefficient;   // m per sqrt(day)
  GridView thaw_depth, root_depth;  // m, changed by the thaw of the step
  // Hand-overs of the other sub-models.
  ConstGridView corrected_radiation;  // radiation correction factor of the slope
  GridView water_input;               // throughfall or precipitation, mm per step
  ConstGridView lake_codes, ponding;
  ConstGridView layered_received;  // the water the soil took from the snow cover (or none)
};

struct SnowStateGrids {
  GridView solid, liquid, total, days_snow, snow_age, snow_temperature, surface_temperature, energy_balance;
  // Snow slides: the largest deposition (mm) and what a pass released, carried and deposited.
  ConstGridView max_deposition;
  GridView input_mass, mobile_mass, deposition;
  GridView snow_fraction, rain_fraction, outflow, melt_only;
  GridView snow_free_days, snow_cover_days;  // permafrost, days
};

struct GlacierGrids {
  ConstGridView debris, radiation, codes, fraction;
  GridView firn_melt, ice_melt, firn_total, mass_balance, old_mass_balance;
  GridView solid_on_glacier, liquid_on_glacier, total_on_glacier, surface_temperature_on_glacier,
      snow_temperature_on_glacier, energy_balance_on_glacier;
  GridView fraction_old, codes_old, melt_on_glacier, evaporation_on_glacier;
  Stack firn_stack;       // firn water equivalent per level, mm; level 0 holds the sum
  StackView firn_levels;  // of firn_stack, for the glacier cells of the step
};

// The seasonal factors and the day/night split of the step's date.
struct SnowStepFactors {
  double rmf = 0, asnow = 0, aice = 0;
  DayNightSplit split{};
};

}  // namespace tolvo
