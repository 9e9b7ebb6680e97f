#pragma once
// The settings of one dissolved substance (tracer), as the tracer settings of the control
// file define it and as every sub-model that carries tracers reads it.

#include <cmath>
#include <numbers>
#include <string>

namespace tolvo {

struct TracerSettingsRecord {
  std::string name;  // 3 characters, lower case, padded with "_"
  int radioactive = 0;
  int evaporating = 0;
  double min_conc = 0;
  double max_conc = 0;
  double half_time = 0;  // days; -9999 for a tracer that does not decay
  double gwini = 0;
  double soilini = 0;
  double decay_factor = 0;          // decay over one time step, set by the sub-models
  double substep_decay_factor = 0;  // decay over one routing sub-step, set by the routing
  std::string path;
  std::string statext;
  std::string gridext;
  int statcode = 0;
  int gridcode = 0;
};

inline constexpr int kMaxTracers = 9;

// The share of a decaying tracer left after dt_days [d] of a half-life of half_time days:
// exp(-dt ln 2 / half-life), with the program's 1/ln 2 of 1.442695041111; 0 for a decaying
// tracer without a positive half-life, 1 for one that does not decay.
inline double decay_over_days(const TracerSettingsRecord& tracer, double dt_days) {
  if (tracer.radioactive != 1) return 1;
  return tracer.half_time > 0 ? std::exp(-dt_days / (tracer.half_time * 1.442695041111)) : 0.0;
}

// The same over dt_min [min]. Each sub-model takes it for its own step (or sub-step), so
// that no sub-model decays by the step of another.
inline double decay_over_step(const TracerSettingsRecord& tracer, double dt_min) {
  return decay_over_days(tracer, dt_min / 60 / 24);
}

// The share left after dt_min [min] written as exp(-ln 2 · dt / half-life), the form the
// soil, groundwater and snow models decay by; it differs from the form above in the last
// digits, and their tracer outputs keep it. 1 without a positive half-life.
inline double decay_by_ln2(double half_time_days, double dt_min) {
  if (!(half_time_days > 0)) return 1;
  return std::exp(-std::numbers::ln2 * (dt_min / 60 / 24) / half_time_days);
}

}  // namespace tolvo
