#include "surface/interception_glacier_area.h"

#include <algorithm>

namespace tolvo {
namespace {

double Beside(double f) { return 1 - std::clamp(f, 0.0, 1.0); }

}  // namespace

double KeepInterceptionOverGlacierArea(double& stored_mm, double f_old, double f_new) {
  if (f_old == f_new) return 0;
  if (f_new >= kFullyGlacierised) {
    const double released = stored_mm * Beside(f_old);
    stored_mm = 0;
    return released;
  }
  stored_mm *= Beside(f_old) / Beside(f_new);
  return 0;
}

void RescaleOverGlacierArea(double& per_area, double f_old, double f_new) {
  if (f_old == f_new || f_new >= kFullyGlacierised) return;
  per_area *= Beside(f_old) / Beside(f_new);
}

}  // namespace tolvo
