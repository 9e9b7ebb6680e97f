#pragma once
// The soil model's lakes (its part of the lake section): the flow control switch, the
// start method and the lakes whose reservoirs the discharge routing computes. A lake cell
// holds open water above a saturated column: at the start of a run it is filled to
// saturation with the water table at the surface. A warm start resets a lake cell only
// while it still holds ponding water above the method's threshold.
//
// Reads "lake_codes" (a cell of code 0 or more is a lake cell) and "ponding_storage" [mm];
// the reset writes "theta", "groundwater_distance" and "groundwater_level" of the lake
// cells, and with method 2 "dem", "slope_angle", the drains' level and
// "irrigation_amounts" (the class's slice in soil_model_lakes.cpp).

#include <optional>
#include <vector>

namespace tolvo {

// Ponding [mm] above which a warm-started lake cell is reset, per start method.
inline constexpr double kLakeResetPondingMethod1 = 1.0;
inline constexpr double kLakeResetPondingMethod2 = 0.3;

// The start method of the lake section: 1 keeps the grids as they are; 2 also sinks the
// terrain of every lake cell by its largest ponding depth and flattens the cells it resets.
enum class LakeStartMethod : int { kKeepGrids = 1, kLowerTerrain = 2 };

// The start method numbered `method`; none for a number other than 1 and 2.
std::optional<LakeStartMethod> lake_start_method_of(int method);

// Whether a lake cell is reset: always on a cold start (read code 0), on a warm start
// (code above 0) only while it holds more ponding water than the threshold [mm]; a
// negative read code resets none.
bool resets_lake_cell(int read_code, double ponding_mm, double threshold_mm);

struct SoilLakes {
  int lake_switch = 0;  // flow control of the lake section; 0: lakes are not modelled
  LakeStartMethod start_method = LakeStartMethod::kKeepGrids;  // read only while lakes are on
  // The lake codes whose lakes the discharge routing computes, ascending: their cells keep
  // the lake's water; the cells of every other lake overflow.
  std::vector<int> with_outlet;
  void set_with_outlet(std::vector<int> codes);
};

}  // namespace tolvo
