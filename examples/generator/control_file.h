#pragma once
// The control file of a generated basin, made from the example's control file: the same
// sections and switches, with what depends on the size of the basin changed.
//  - the routing description: a chain of sub-basins, each with the example's channel
//    leading into the next, the outlet with the example's inflow, abstraction and
//    reservoir;
//  - the soil and silting-up models' parameters per sub-basin: the first sub-basin's values
//    for all;
//  - the soil model's control cell: a hillside cell half way down the valley;
//  - coordinates of the point output and search radii stretched like the grids;
//  - grids the example writes every step are not written (on a large basin they would
//    take most of the run time); statistics tables stay as they are;
//  - the model time: the given number of hourly steps from the example's start;
//  - optionally, the number of layers of every soil column;
//  - optionally, sub-models that the example leaves off (see ControlSettings).

#include <array>
#include <string>
#include <vector>

#include "basin_layout.h"

namespace basin_generator {

struct ControlSettings {
  int hours = 0;        // steps of one hour; 0 keeps the example's model time
  int soil_layers = 0;  // layers of every soil column; 0 keeps the example's
  bool keep_grid_writes = false;
  // Sub-models the example's control file leaves off, each switched on with its inputs:
  //  - snow_slides: the degree-day snow method with gravitational slides, a quarter of the
  //    mobile snow towards each of the four slide directions;
  //  - glaciers: the dynamic glaciers of the example's glacier variant (its [ice_firn]
  //    section, glacier_fraction.asc and glacier_codes.asc, each glacier within one
  //    sub-basin, see main.cpp); silting-up and surface
  //    routing, which cannot run with glaciers, are switched off;
  //  - spin_up: the spin-up settings with hydrologic response units classed by soil type
  //    and land use, one run through the model time;
  //  - ready_temperature: the temperature read from ready grids (grid list
  //    kReadyTemperatureList) instead of interpolated from the stations.
  bool snow_slides = false;
  bool glaciers = false;
  bool spin_up = false;
  bool ready_temperature = false;
  double stretch_x = 1;  // factor of the basin's extent over the example's, west to east
  double stretch_y = 1;  // south to north
  double x_origin = 0;   // lower left corner (m), fixed point of the stretch
  double y_origin = 0;
  double cellsize = 1;  // m
};

inline constexpr const char* kReadyTemperatureList = "ready_temperature.txt";

// The control file text for the basin; throws std::runtime_error naming what it could not
// find in the example's text. `glacier_text` is the control file of the example's glacier
// variant, used only with settings.glaciers.
std::string GeneratedControlFile(const std::string& example_text, const BasinLayout& basin,
                                 const ControlSettings& settings, const std::string& glacier_text = {});

// The dates (year, month, day, hour) of the steps of a control file's model time, hour 1
// to 24 as the model counts them.
std::vector<std::array<int, 4>> StepDates(const std::string& control_text);

}  // namespace basin_generator
