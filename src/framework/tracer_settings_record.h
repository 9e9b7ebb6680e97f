#pragma once
// The settings of one dissolved substance (tracer), as the tracer settings of the control
// file define it and as every sub-model that carries tracers reads it.

#include <cmath>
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

// The share of a decaying tracer left after dt_min [min] of a half-life of half_time days:
// exp(-dt ln 2 / half-life); 0 for a decaying tracer without a positive half-life, 1 for
// one that does not decay. Each sub-model takes it for its own step, so that no sub-model
// decays by the step of another.
inline double DecayOverStep(const TracerSettingsRecord& tracer, double dt_min) {
  if (tracer.radioactive != 1) return 1;
  return tracer.half_time > 0 ? std::exp(-(dt_min / 60 / 24) / (tracer.half_time * 1.442695041111)) : 0.0;
}

}  // namespace tolvo
