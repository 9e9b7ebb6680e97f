#pragma once
// One heat sub-step of a soil column with its snow layers: liquid fractions and apparent
// heat capacities from the freezing tables of the soil (and snow) table, conductivities,
// then the explicit or the implicit scheme of soil_heat_kernels.h. The column's arrays run
// over positions −S..N (S snow layers, 0 without snow); the temperatures of positions
// a + 1..N advance, a being the position above the first active one.

#include <span>
#include <vector>

#include "subsurface/soil/soil_heat_kernels.h"

namespace tolvo {

class SoilRecord;

// The constants of "[heat_transfer]" a heat sub-step needs.
struct HeatStepParameters {
  HeatMethod method = HeatMethod::kConduction;
  double lam_water = 0.5562;    // W/(m·K)
  double lam_ice = 2.33;        // W/(m·K)
  double latent_heat = 334000;  // J/kg
  double rho_water = 1000;      // kg/m³
  double c_water = 4187;        // J/(kg·K)
  double c_ice0 = 2090;         // J/(kg·K)
  double c_ice20 = 1940;        // J/(kg·K)
};

// What the conductivities of a column were last computed from: the first computed position
// and the water contents and liquid fractions of the positions below it. A position's
// conductivity follows from its own water content and liquid fraction alone (and the cell's
// horizons), so while these are the same to the bit, as over the heat sub-steps of one water
// iteration in unfrozen ground or in the layers a water iteration left as they were, its
// conductivity stands and the powers of the mixing rule are not evaluated again.
class ConductivityInputs {
 public:
  ConductivityInputs() = default;
  // For columns of up to `positions` positions.
  explicit ConductivityInputs(std::size_t positions) : theta_(positions), fL_(positions) {}
  // The conductivities no longer follow from the recorded inputs (a new cell, or written by
  // another computation).
  void forget() { valid_ = false; }
  // Whether the conductivities of positions a + 1..N (and the missing value above them) were
  // computed from recorded inputs.
  bool recorded(int a, int N) const { return valid_ && a == a_ && N == N_; }
  // Records the inputs from which the caller computes the conductivities of positions
  // a + 1..N now (nothing is recorded for a column longer than the record holds).
  void record(int a, int N, ConstPositionArray theta, ConstPositionArray fL);
  // For every run first..last of positions of the recorded column whose water content or
  // liquid fraction differs to the bit from the recorded one: records the new inputs and
  // calls compute(first, last), which computes the conductivities of the run.
  template <class Compute>
  void for_each_changed_run(ConstPositionArray theta, ConstPositionArray fL, const Compute& compute);

 private:
  std::vector<double> theta_, fL_;  // index p − a − 1 for positions a + 1..N
  int a_ = 0;
  int N_ = 0;
  bool valid_ = false;
};

template <class Compute>
void ConductivityInputs::for_each_changed_run(ConstPositionArray theta, ConstPositionArray fL, const Compute& compute) {
  int first = a_ + 1;
  bool open = false;  // a run of changed positions begins at `first`
  for (int p = a_ + 1; p <= N_; ++p) {
    const auto k = static_cast<std::size_t>(p - a_ - 1);
    if (same_bits(theta[p], theta_[k]) && same_bits(fL[p], fL_[k])) {
      if (open) compute(first, p - 1);
      open = false;
      continue;
    }
    theta_[k] = theta[p];
    fL_[k] = fL[p];
    if (!open) first = p;
    open = true;
  }
  if (open) compute(first, N_);
}

// The column arrays, all over positions −S..N (first = −S).
struct HeatColumnArrays {
  PositionArray T;        // temperature at the start of the sub-step; the new one after it
  PositionArray Tn;       // work: new temperature of the explicit scheme
  PositionArray dT, F;    // work: change and face fluxes
  PositionArray fL, dfL;  // liquid fraction and its slope (then the apparent heat capacity)
  PositionArray lambda, Cv;
  PositionArray s, b, u, r, x;  // work of the implicit scheme
  ConstPositionArray theta, theta_r, dz;
  ConstPositionArray q, mI;                       // water flux and macropore inflow [m/s]
  std::span<const ConductivityHorizon> horizons;  // positions −S..N
  // The inputs the conductivities in `lambda` were computed from (none: computed every
  // sub-step).
  ConductivityInputs* conductivity_inputs = nullptr;
  // The implicit scheme's last system (none: built every sub-step).
  ImplicitHeatSystem* implicit_system = nullptr;
};

// The cell's column: its soil record (and the snow record with its S layers), the first
// computed position a + 1 and the boundary values of the sub-step.
struct HeatColumnCell {
  const SoilRecord* soil = nullptr;
  const SoilRecord* snow = nullptr;  // none without layered snow
  int n_snow = 0;
  int a = 0;
  int N = 0;
  double T_air = 0;
  double nf = 1;
  double Ts = 0;
  double T_lower = 0;
  double Tm = 0;  // temperature of macropore water
  // With the flux lower boundary the implicit scheme takes its boundary temperature from
  // the heat flux H [W/m², upward] instead of T_lower.
  bool flux_boundary = false;
  double H = 0;
};

// One heat sub-step of dt_s seconds (the explicit scheme counts whole seconds) with the
// kernels of `k`.
void column_heat_sub_step(const SoilHeatKernels& k, const HeatStepParameters& p, const HeatColumnCell& cell,
                          const HeatColumnArrays& c, double dt_s);

}  // namespace tolvo
