#include "subsurface/soil/glacier_area_soil_water.h"

#include <algorithm>
#include <cstddef>

namespace tolvo {

double KeepSoilWaterOverGlacierArea(const SoilLayersOfCell& soil, double f_old, double f_new) {
  f_old = std::clamp(f_old, 0.0, 1.0);
  f_new = std::clamp(f_new, 0.0, 1.0);
  if (f_old == f_new) return 0;
  const double beside_old = 1 - f_old;
  const double beside_new = 1 - f_new;
  double short_m = 0;
  for (int k = 1; k <= soil.n_layers; ++k) {
    const auto i = static_cast<std::size_t>(k);
    double& theta = soil.theta[i];
    const double sat = soil.theta_sat[i];
    const double d = soil.thickness_m[i];
    if (f_new < f_old) {
      theta = (theta * beside_old + sat * (f_old - f_new)) / beside_new;
      continue;
    }
    // The water the newly covered soil lacks to saturation, over the cell (a soil above
    // saturation hands its excess to the soil beside the glacier instead).
    const double lacking = (sat - theta) * (f_new - f_old);
    const double floor = std::min(theta, soil.theta_res[i]);
    const double given = beside_new > 0 ? std::min(lacking, (theta - floor) * beside_new) : 0.0;
    if (beside_new > 0) theta -= given / beside_new;
    short_m += (lacking - given) * d;
  }
  return short_m * 1000;
}

}  // namespace tolvo
