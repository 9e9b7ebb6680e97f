/*
 * Chooses, for a sub-model's place below the canopy and snow cover, the ordered grid names it may
 * take water from, and returns the model's index of the first one present.
 */
#include "framework/water_input.h"

#include <string_view>

namespace tolvo {

int require_water_input_grid(modelobject& model, WaterInputLevel level, bool canopy_first) {
  constexpr std::string_view kCanopy = "throughfall0";
  constexpr std::string_view kSnow = "snowcover_outflow";
  constexpr std::string_view kPrecipitation = "precipitation";
  switch (level) {
    case WaterInputLevel::kSnowCover: {
      // With the canopy after the snow, nothing lies above the snow model.
      if (!canopy_first) return model.RequireGrid(kPrecipitation);
      const std::string_view candidates[] = {kCanopy, kPrecipitation};
      return model.RequireFirstGrid(candidates);
    }
    case WaterInputLevel::kCanopy: {
      if (canopy_first) return model.RequireGrid(kPrecipitation);
      const std::string_view candidates[] = {kSnow, kPrecipitation};
      return model.RequireFirstGrid(candidates);
    }
    case WaterInputLevel::kGround: {
      const std::string_view snow_nearest[] = {kSnow, kCanopy, kPrecipitation};
      const std::string_view canopy_nearest[] = {kCanopy, kSnow, kPrecipitation};
      // canopy_first puts the snow cover lowest, so its outflow is nearest the ground.
      return model.RequireFirstGrid(canopy_first ? snow_nearest : canopy_nearest);
    }
  }
  return 0;
}

}  // namespace tolvo
