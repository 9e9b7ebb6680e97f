#pragma once
// Runoff of a sub-basin at its outlet: the water of a cell reaches the outlet after its
// flow time, counted in whole model steps, and then passes the outlet's linear storage
// (framework/linear_storage.h). Units: flow times [s], steps [min].

#include <cmath>

namespace tolvo {

// Zone of a flow time t [s] for steps of dt_min: ceil(t / 60 / dt_min), at least 1; −1 for
// nodata, a negative or not a finite flow time.
inline double flow_time_in_steps(double t, double dt_min, double nodata) {
  if (!std::isfinite(t) || t == nodata || t < 0) return -1;
  return std::max(1.0, std::ceil(t / 60 / dt_min));
}

}  // namespace tolvo
