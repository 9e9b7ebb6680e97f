#pragma once
// The water that reaches a sub-model from above. Precipitation falls first on the canopy
// or on the snow cover, in the order the interception method sets, and what leaves the
// last of them reaches the ground. A sub-model takes the outflow of the nearest process
// above it that the run has ("throughfall0" of the canopy, "snowcover_outflow" of the snow
// cover), then that of the next, and "precipitation" when neither exists.

#include "framework/modelobject.h"

namespace tolvo {

// Where a sub-model takes its water.
enum class WaterInputLevel {
  kSnowCover,  // the snow model: below the canopy when the canopy comes first
  kCanopy,     // the interception model: below the snow cover when the snow comes first
  kGround,     // soil, lakes and erosion: below both
};

// Grid-table index of the water input of a sub-model at `level`; `canopy_first` tells
// whether precipitation meets the canopy before the snow cover. The candidate grids are
// tried nearest first; none present fails with 33 (modelobject::RequireFirstGrid).
int require_water_input_grid(modelobject& model, WaterInputLevel level, bool canopy_first);

}  // namespace tolvo
