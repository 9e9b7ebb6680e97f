/*
 * Computes the linear storage's recession factor and its outflow concentration. A k that is not
 * positive, NaN included, gives factor 0, so the outflow equals the inflow; the concentration is
 * the mixed tracer mass divided by that outflow.
 */
#include "runoff/surface_routing/runoff_concentration.h"

#include <cmath>

namespace tolvo {

double RecessionFactor(double dt_min, double k_min) {
  if (!(k_min > 0)) return 0;
  return std::exp(-dt_min / k_min);
}

double LinearStorageConcentration(double inflow, double inflow_conc, double previous, double previous_conc,
                                  double a) {
  const double outflow = LinearStorageOutflow(inflow, previous, a);
  if (!(outflow > 0)) return 0;
  return (inflow * inflow_conc * (1 - a) + previous * previous_conc * a) / outflow;
}

}  // namespace tolvo
