/*
 * Advances one soil column, with any snow layers, by one heat sub-step. It fills liquid fractions
 * and their slopes from the soil and snow records. It then fills conductivities, either whole or
 * only over runs of positions whose inputs changed since the recorded pass, followed by the latent
 * term and heat capacities. Then it runs either the explicit scheme, through the work copy Tn, or
 * the implicit solve, whose solution x becomes T.
 */
#include "subsurface/soil/soil_heat_step.h"

#include "tables/soil_table.h"

namespace tolvo {

void ConductivityInputs::record(int a, int N, ConstPositionArray theta, ConstPositionArray fL) {
  // N − a positions need a slot each: a = −2, N = 10 needs 12.
  if (static_cast<std::size_t>(N - a) > theta_.size()) {
    valid_ = false;  // a column longer than the record holds: computed whole every time
    return;
  }
  for (int p = a + 1; p <= N; ++p) {
    const auto k = static_cast<std::size_t>(p - a - 1);
    theta_[k] = theta[p];
    fL_[k] = fL[p];
  }
  a_ = a;
  N_ = N;
  valid_ = true;
}

void column_heat_sub_step(const SoilHeatKernels& k, const HeatStepParameters& p, const HeatColumnCell& cell,
                          const HeatColumnArrays& c, double dt_s) {
  const int S = cell.n_snow;
  const int a = cell.a;
  const int N = cell.N;
  // Index 0 of the arrays is position −S: soil layer i sits at index S + i, snow layer i
  // at index i.
  cell.soil->LiquidFractions(S, c.fL.values, c.dfL.values, c.T.values, c.theta.values);
  if (cell.snow != nullptr && S > 0)
    cell.snow->LiquidFractions(0, c.fL.values, c.dfL.values, c.T.values, c.theta.values);
  ConductivityInputs* const inputs = c.conductivity_inputs;
  if (inputs != nullptr && inputs->recorded(a, N)) {
    // Positions first..last alone: the kernel's first computed position is first, and no
    // position above it is marked missing (top > first − 1).
    inputs->for_each_changed_run(c.theta, c.fL, [&](int first, int last) {
      k.thermalConductivity(first - 1, first, last, c.lambda, c.horizons, -S, c.fL, c.theta, p.lam_water, p.lam_ice);
    });
  } else {
    // A whole pass: top = 1 − S marks positions a down to the topmost snow layer missing, then the
    // inputs are recorded so the next sub-step can skip unchanged positions.
    k.thermalConductivity(a, 1 - S, N, c.lambda, c.horizons, -S, c.fL, c.theta, p.lam_water, p.lam_ice);
    if (inputs != nullptr) inputs->record(a, N, c.theta, c.fL);
  }
  // This comes before HeatCapacities, which is then handed dfL already turned into the apparent
  // heat capacity.
  k.latentHeatTerm(a, N, c.theta, c.theta_r, c.dfL, p.latent_heat, p.rho_water);
  cell.soil->HeatCapacities(S, c.T.values, c.Cv.values, c.fL.values, c.dfL.values, c.theta.values, p.rho_water,
                            p.c_water, p.c_ice0, p.c_ice20);
  if (cell.snow != nullptr && S > 0) {
    cell.snow->HeatCapacities(0, c.T.values, c.Cv.values, c.fL.values, c.dfL.values, c.theta.values, p.rho_water,
                              p.c_water, p.c_ice0, p.c_ice20);
  }
  switch (p.method) {
    case HeatMethod::kExplicit: {
      k.heatFluxes(a, N, c.F, c.lambda, c.dz, c.T, cell.T_lower, cell.T_air, cell.nf, cell.Ts);
      // The sub-step is truncated to whole seconds: 90.7 s counts as 90.
      k.temperatureChange(a, N, c.dT, c.F, c.dz, c.Cv, static_cast<int>(dt_s));
      // Tn starts as the start temperature so ΔT is added to it, while T stays the limiter's
      // reference until the copy back.
      for (int j = a + 1; j <= N; ++j) c.Tn[j] = c.T[j];
      k.updateTemperatures(a, N, c.Tn, c.T, c.dT, c.F, cell.T_lower, cell.T_air, cell.Ts, true);
      for (int j = a + 1; j <= N; ++j) c.T[j] = c.Tn[j];
      return;
    }
    case HeatMethod::kConduction:
    case HeatMethod::kConductionAdvection: {
      // With the flux boundary, T_lower is derived from position N's start temperature, thickness
      // and conductivity.
      const ImplicitHeatInput in{
          .lambda = c.lambda,
          .Cv = c.Cv,
          .dz = c.dz,
          .T = c.T,
          .q = c.q,
          .mI = c.mI,
          .dt = dt_s,
          .nf = cell.nf,
          .Ts = cell.Ts,
          .T_lower = lower_boundary_temperature(cell.flux_boundary, cell.T_lower, cell.H, c.dz[N], c.lambda[N], c.T[N]),
          .Tm = cell.Tm,
          .advection = p.method == HeatMethod::kConductionAdvection};
      k.solveHeatImplicit(a, N, in, {c.s, c.b, c.u, c.r, c.x, c.implicit_system});
      // Only computed positions are written back; those at or above a keep their temperatures.
      for (int j = a + 1; j <= N; ++j) c.T[j] = c.x[j];
      return;
    }
  }
}

}  // namespace tolvo
