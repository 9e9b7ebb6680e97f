/*
 * Rescales canopy amounts held per area beside the glacier when a cell's glacier share changes;
 * Beside gives that part, 1 - f with f clamped to 0..1.
 */
#include "surface/interception_glacier_area.h"

#include <algorithm>

namespace tolvo {
namespace {

double Beside(double f) { return 1 - std::clamp(f, 0.0, 1.0); }

}  // namespace

void KeepInterceptionOverGlacierArea(double& stored_mm, double f_old, double f_new) {
  if (f_old == f_new) return;
  // Example: 1.5 mm with the share going from 0.2 to 0.5 becomes 1.5 · 0.8 / 0.5 = 2.4 mm.
  stored_mm *= f_new >= kFullyGlacierised ? Beside(f_old) : Beside(f_old) / Beside(f_new);
}

void RescaleOverGlacierArea(double& per_area, double f_old, double f_new) {
  if (f_old == f_new || f_new >= kFullyGlacierised) return;
  per_area *= Beside(f_old) / Beside(f_new);
}

}  // namespace tolvo
