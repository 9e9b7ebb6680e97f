#include "subsurface/soil/glacier_area_soil_water.h"

#include <algorithm>
#include <cstddef>

namespace tolvo {

namespace {

// Water a layer can give [m over the cell]: what it holds above its residual content over
// the part beside the glacier.
double Available(const SoilLayersOfCell& soil, std::size_t i, double beside) {
  const double theta = soil.theta[i];
  return (theta - std::min(theta, soil.theta_res[i])) * beside * soil.thickness_m[i];
}

}  // namespace

double KeepSoilWaterOverGlacierArea(const SoilLayersOfCell& soil, double f_old, double f_new) {
  f_old = std::clamp(f_old, 0.0, 1.0);
  f_new = std::clamp(f_new, 0.0, 1.0);
  if (f_old == f_new) return 0;
  const double beside_old = 1 - f_old;
  const double beside_new = 1 - f_new;
  const auto layers = [&](auto&& visit) {
    for (int k = 1; k <= soil.n_layers; ++k) visit(static_cast<std::size_t>(k));
  };
  if (f_new < f_old) {
    layers([&](std::size_t i) {
      soil.theta[i] = (soil.theta[i] * beside_old + soil.theta_sat[i] * (f_old - f_new)) / beside_new;
    });
    return 0;
  }
  if (!(beside_new > 0)) {
    double lacking = 0;
    layers([&](std::size_t i) { lacking += (soil.theta_sat[i] - soil.theta[i]) * beside_old * soil.thickness_m[i]; });
    return lacking * 1000;
  }
  // Each layer first saturates the covered soil of its own depth [m over the cell]; a soil
  // above saturation hands its excess to the soil beside the glacier instead.
  double short_m = 0;
  layers([&](std::size_t i) {
    const double d = soil.thickness_m[i];
    const double lacking = (soil.theta_sat[i] - soil.theta[i]) * (f_new - f_old) * d;
    const double given = std::min(lacking, Available(soil, i, beside_new));
    soil.theta[i] -= given / (beside_new * d);
    short_m += lacking - given;
  });
  // What a dry layer could not give comes from the rest of the column beside the glacier,
  // each layer in proportion to what it can give.
  double available = 0;
  layers([&](std::size_t i) { available += Available(soil, i, beside_new); });
  if (!(short_m > 0) || !(available > 0)) return short_m * 1000;
  const double taken = std::min(short_m, available);
  layers([&](std::size_t i) {
    soil.theta[i] -= taken * Available(soil, i, beside_new) / available / (beside_new * soil.thickness_m[i]);
  });
  return (short_m - taken) * 1000;
}

void KeepSoilTracerOverGlacierArea(std::span<double> values, bool evaporating, std::span<const double> theta_before,
                                   std::span<const double> theta_after, double f_old, double f_new) {
  const double beside_old = 1 - std::clamp(f_old, 0.0, 1.0);
  const double beside_new = 1 - std::clamp(f_new, 0.0, 1.0);
  if (beside_old == beside_new || !(beside_new > 0)) return;
  if (!evaporating) {
    for (double& v : values) v *= beside_old / beside_new;
    return;
  }
  for (std::size_t l = 1; l < values.size() && l < theta_before.size() && l < theta_after.size(); ++l) {
    const double water_after = theta_after[l] * beside_new;
    if (water_after > 0) values[l] *= theta_before[l] * beside_old / water_after;
  }
}

}  // namespace tolvo
