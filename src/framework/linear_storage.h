#pragma once
// The single linear storage (linear reservoir): its content S is proportional to its
// outflow, S = k · Q, and continuity dS/dt = I − Q holds. With the inflow I held constant
// over a step of length Δt, the exact solution gives the outflow at the end of the step
//   Q_t = a · Q_{t−1} + (1 − a) · I,   a = exp(−Δt / k)
// (Nash 1957; Chow, Maidment & Mays 1988, Applied Hydrology, ch. 8). Δt and k are in one
// unit of time (minutes, hours or model steps); inflow and outflow in one unit of flow
// (mm per step, routing mm). Counted in the unit of the step, the storage holds
// a / (1 − a) · Q_t after the step, so that the content of the start plus the inflow
// minus the outflow is the content of the end. A tracer carried by the water leaves with
// the same weights: the concentration of Q_t mixes that of I (weight (1 − a) · I) and
// that of Q_{t−1} (weight a · Q_{t−1}).
//
// The sub-basin outlets of the soil model and of the surface routing, the glacier
// storages and the channel storages of the discharge routing all step their storages
// through these functions.

#include <cmath>

namespace tolvo {

// Storage coefficient a = exp(−dt / k) of a step of length dt for the recession constant
// k > 0 (same unit of time); 0, a storage that passes its inflow on within the step, for a
// constant that is not a positive number.
inline double linear_storage_coefficient(double dt, double k) {
  if (!(k > 0)) return 0;
  return std::exp(-dt / k);
}

// Outflow at the end of the step from the outflow at its start and the step's inflow.
inline double linear_storage_outflow(double previous, double inflow, double a) {
  return a * previous + (1 - a) * inflow;
}

// Concentration of the outflow at the end of the step: the concentrations of the inflow
// and of the previous outflow, weighted by their shares of the new outflow; 0 when that
// outflow is not positive.
inline double linear_storage_concentration(double previous, double previous_conc, double inflow, double inflow_conc,
                                           double a) {
  const double outflow = linear_storage_outflow(previous, inflow, a);
  if (!(outflow > 0)) return 0;
  return (inflow * inflow_conc * (1 - a) + previous * previous_conc * a) / outflow;
}

// Content of the storage per unit of its outflow, a / (1 − a), counted in steps; 0 for a
// storage that keeps nothing (a = 0) and for a ≥ 1, which would keep without end.
inline double linear_storage_content_per_outflow(double a) { return a < 1 ? a / (1 - a) : 0.0; }

// Outflow of two linear storages that share one reach side by side (the main channel and
// the flood plain of a channel), each from its own previous outflow and inflow. The four
// terms are added in the order written, the order the channel step has always used:
// summing the two storages' outflows first would round differently.
inline double side_by_side_linear_storages_outflow(double a_first, double previous_first, double inflow_first,
                                                   double a_second, double previous_second, double inflow_second) {
  return a_first * previous_first + (1 - a_first) * inflow_first + a_second * previous_second +
         (1 - a_second) * inflow_second;
}

}  // namespace tolvo
