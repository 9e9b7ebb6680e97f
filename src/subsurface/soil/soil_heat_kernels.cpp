/*
 * Heat-step kernels of a soil column over positions a+1..N, with position a the face above it:
 * conductivity from porosity, water and liquid fraction; the latent-heat term; explicit face
 * fluxes, temperature changes and a limiter; an implicit tridiagonal solve that can reuse its last
 * elimination; and the lower boundary, sub-step count, n-factor and surface temperature under
 * snow. Fluxes are negative where heat flows downward, so a layer warms when F[p] − F[p−1] is
 * positive.
 */
#include "subsurface/soil/soil_heat_kernels.h"

#include <algorithm>
#include <cmath>

#include "tables/soil_table.h"

namespace tolvo {

namespace {
// Marks a missing value; the kernels test presence with `> kMissing`.
constexpr double kMissing = -9999.0;
}  // namespace

// Keeps the two factors of the saturated geometric mean so they are not recomputed per position: n
// = 0.4, λdry = 0.25, λw = 0.57 give 0.25^0.6 ≈ 0.435 and 0.57^0.4 ≈ 0.799.
ConductivityHorizon make_conductivity_horizon(double theta_s, double lambda_dry, double lambda_water) {
  return {theta_s, lambda_dry, std::pow(lambda_dry, 1 - theta_s), std::pow(lambda_water, theta_s)};
}

// Positions a up to top get kMissing; each soil position reads horizon[p − horizon_first]. Solids
// plus water below 1e-5 gives the dry value. Pore air under 0.01 gives the saturated geometric
// mean of solids, water and ice. Otherwise the solids–water–ice mean is scaled by g, and an air
// term grows with the air-filled porosity. At fL ≥ 0.99 the ice factor is left out.
void thermal_conductivity(int a, int top, int N, PositionArray lambda, std::span<const ConductivityHorizon> horizon,
                          int horizon_first, ConstPositionArray fL, ConstPositionArray theta, double lambda_water,
                          double lambda_ice) {
  for (int p = a; p >= top; --p) lambda[p] = kMissing;
  for (int p = a + 1; p <= N; ++p) {
    const ConductivityHorizon& h = horizon[static_cast<std::size_t>(p - horizon_first)];
    const double n = h.theta_s;
    const double th = theta[p];
    const double f = fL[p];
    const double e = 1 - n;
    const double g = std::min(1.0, e + th);
    if (g < 1e-5) {
      lambda[p] = h.lambda_dry;
      continue;
    }
    if (n - th < 0.01) {
      lambda[p] = f < 0.99 ? h.saturated_dry_power * std::pow(lambda_water, f * th) * std::pow(lambda_ice, (1 - f) * th)
                           : h.saturated_dry_power * h.saturated_water_power;
      continue;
    }
    const double air = kAirConductivityTerm * (n - th);
    const double mix = g * std::pow(h.lambda_dry, e / g) * std::pow(lambda_water, f * th / g);
    lambda[p] = (f < 0.99 ? mix * std::pow(lambda_ice, (1 - f) * th / g) : mix) + air;
  }
}

// dfL enters as the derivative of the liquid fraction and leaves as L·ρw·(θ − θr)·dfL; where no
// water above the residual is present the term is 0.
void latent_heat_term(int a, int N, ConstPositionArray theta, ConstPositionArray theta_r, PositionArray dfL,
                      double latent_heat, double rho_water) {
  for (int p = a + 1; p <= N; ++p) {
    const double free_water = theta[p] - theta_r[p];
    dfL[p] = free_water > 0 ? latent_heat * rho_water * free_water * dfL[p] : 0.0;
  }
}

// Interior faces use the upper layer's λ[j] over the mean of the two thicknesses. The top and
// bottom faces span half a layer, hence the factor 2. The surface takes Ts when present, else
// nf·T_air.
void heat_fluxes(int a, int N, PositionArray F, ConstPositionArray lambda, ConstPositionArray dz, ConstPositionArray T,
                 double T_lower, double T_air, double nf, double Ts) {
  const int k = a + 1;
  const double surface = Ts > kMissing ? Ts : nf * T_air;
  F[a] = -2 * lambda[k] / dz[k] * (surface - T[k]);
  for (int j = k; j < N; ++j) F[j] = -lambda[j] * (T[j] - T[j + 1]) / ((dz[j] + dz[j + 1]) / 2);
  F[N] = -2 * lambda[N] / dz[N] * (T[N] - T_lower);
}

// dt = 3600 s, dz = 0.1 m, Cv = 2e6 J/(m³K) give a factor of 0.018, so a net 10 W/m² into the
// layer warms it by 0.18 K.
void temperature_change(int a, int N, PositionArray dT, ConstPositionArray F, ConstPositionArray dz,
                        ConstPositionArray Cv, int dt_seconds) {
  const double dt = dt_seconds;
  for (int p = a + 1; p <= N; ++p) dT[p] = dt / (dz[p] * Cv[p]) * (F[p] - F[p - 1]);
}

// T_new must already hold the old temperatures, since dT is added to it. The limiter keeps a layer
// from passing the neighbours it exchanges heat with: l below (T_lower at N), h above (Ts, or the
// plain T_air, at the top). Heat rising through both faces caps it at l. Heat leaving through both
// floors it at min(l, h). Heat passing downward caps it at h. Heat entering from both sides caps
// it at max(l, h).
void update_temperatures(int a, int N, PositionArray T_new, ConstPositionArray T, ConstPositionArray dT,
                         ConstPositionArray F, double T_lower, double T_air, double Ts, bool limiter) {
  for (int p = N; p >= a + 1; --p) {
    T_new[p] += dT[p];
    if (!limiter) continue;
    const double l = p == N ? T_lower : T[p + 1];
    const double h = p == a + 1 ? (Ts > kMissing ? Ts : T_air) : T[p - 1];
    const double Ft = F[p - 1];
    const double Fb = F[p];
    if (Ft >= 0 && Fb >= 0) {
      T_new[p] = std::min(T_new[p], l);
    } else if (Ft >= 0) {
      T_new[p] = std::max(T_new[p], std::min(l, h));
    } else if (Fb < 0) {
      T_new[p] = std::min(T_new[p], h);
    } else {
      T_new[p] = std::min(T_new[p], std::max(l, h));
    }
  }
}

// Method numbers up to 10 are explicit, 11 is conduction only, and any higher number adds
// advection.
HeatMethod heat_method_of(int number) {
  if (number <= 10) return HeatMethod::kExplicit;
  if (number == 11) return HeatMethod::kConduction;
  return HeatMethod::kConductionAdvection;
}

namespace {

// Whether values[first..last] equal kept[0..] to the bit; `kept` takes them.
bool same_and_kept(ConstPositionArray values, int first, int last, std::vector<double>& kept) {
  bool same = true;
  for (int p = first; p <= last; ++p) {
    double& k = kept[static_cast<std::size_t>(p - first)];
    // `same` is combined after the call so a mismatch never stops the copy into `kept`.
    same = same_bits(values[p], k) && same;
    k = values[p];
  }
  return same;
}

// Back substitution of the eliminated system: x[k..N].
void back_substitution(int k, int N, const ImplicitHeatWork& w) {
  // b and r already hold the forward-eliminated diagonal and right-hand side.
  w.x[N] = w.r[N] / w.b[N];
  for (int j = N - 1; j >= k; --j) w.x[j] = (w.r[j] - w.u[j] * w.x[j + 1]) / w.b[j];
}

}  // namespace

// q_ has one slot more because fluxes span faces k−1..N.
ImplicitHeatSystem::ImplicitHeatSystem(std::size_t positions)
    : W(positions),
      E(positions),
      macro(positions),
      f(positions),
      b(positions),
      u(positions),
      lambda_(positions),
      Cv_(positions),
      dz_(positions),
      q_(positions + 1),
      mI_(positions) {}

bool ImplicitHeatSystem::unchanged(int k, int N, const ImplicitHeatInput& in) {
  // An empty range or one longer than the record drops the record, so the next call rebuilds.
  if (N < k || static_cast<std::size_t>(N - k) + 1 > lambda_.size()) {
    valid_ = false;
    return false;
  }
  bool same = valid_ && k == k_ && N == N_ && same_bits(in.dt, dt_) && in.advection == advection_;
  // Every array is compared and recorded in full, so that the record is whole for the next
  // call even where an earlier array already differed.
  same = same_and_kept(in.lambda, k, N, lambda_) && same;
  same = same_and_kept(in.Cv, k, N, Cv_) && same;
  same = same_and_kept(in.dz, k, N, dz_) && same;
  if (in.advection) {
    same = same_and_kept(in.q, k - 1, N, q_) && same;
    same = same_and_kept(in.mI, k, N, mI_) && same;
  }
  k_ = k;
  N_ = N;
  dt_ = in.dt;
  advection_ = in.advection;
  valid_ = true;
  return same;
}

// Row j reads s·x[j−1] + b·x[j] + u·x[j+1] = r. When the kept system reports unchanged inputs,
// only r is rebuilt, because T, Ts, T_lower and Tm may still differ between calls.
void solve_heat_implicit(int a, int N, const ImplicitHeatInput& in, const ImplicitHeatWork& w) {
  const int k = a + 1;
  ImplicitHeatSystem* kept = w.system;
  if (kept != nullptr && kept->unchanged(k, N, in)) {
    // The same system: its right-hand side from the kept weights, swept with the kept
    // factors, in the order of operations of a full build.
    for (int j = k; j <= N; ++j) {
      const auto i = static_cast<std::size_t>(j - k);
      w.r[j] = in.T[j] + kept->W[i] * in.nf * in.Ts + kept->E[i] * in.T_lower + kept->macro[i] * in.Tm;
      w.b[j] = kept->b[i];
      w.u[j] = kept->u[i];
    }
    for (int j = k + 1; j <= N; ++j) w.r[j] -= kept->f[static_cast<std::size_t>(j - k)] * w.r[j - 1];
    back_substitution(k, N, w);
    return;
  }
  // A kept system whose holds() is false is neither used nor written.
  if (kept != nullptr && !kept->holds()) kept = nullptr;
  const double dt = in.dt;
  const auto& lambda = in.lambda;
  const auto& Cv = in.Cv;
  const auto& dz = in.dz;
  const auto& q = in.q;
  const auto& mI = in.mI;
  for (int j = k; j <= N; ++j) {
    // The ratio of water's to the layer's volumetric heat capacity over dt/dz turns a water flux
    // into a mixing weight.
    const double Kj = kWaterHeatCapacityVolumetric * dt / (dz[j] * Cv[j]);
    const double U = j > k ? 2 * dt * lambda[j - 1] / (dz[j] * (dz[j - 1] + dz[j]) * Cv[j]) : 0.0;
    const double D = j < N ? 2 * dt * lambda[j] / (dz[j] * (dz[j] + dz[j + 1]) * Cv[j]) : 0.0;
    // Conduction to the surface (row k) and to the lower boundary (row N), with the heat
    // of water entering through them at the surface temperature or from below at T_lower.
    double W = j == k ? 2 * dt * lambda[k] / (dz[k] * dz[k] * Cv[k]) : 0.0;
    double E = j == N ? 2 * dt * lambda[N] / (dz[N] * dz[N] * Cv[N]) : 0.0;
    double s = -U;
    double u = -D;
    double macro = 0;
    if (in.advection) {
      // Water entering from above (downward flux through the top face) or from below
      // (upward flux through the bottom face) mixes in the temperature it comes from.
      const double q_top = q[j - 1];
      const double q_bottom = q[j];
      if (q_top < 0) {
        if (j == k) {
          W -= Kj * q_top;
        } else {
          s += Kj * q_top;
        }
      }
      if (q_bottom > 0) {
        if (j == N) {
          E += Kj * q_bottom;
        } else {
          u -= Kj * q_bottom;
        }
      }
      // Macropore inflow mixes in at temperature Tm.
      macro = Kj * mI[j];
    }
    w.s[j] = j == k ? 0.0 : s;
    w.u[j] = j == N ? 0.0 : u;
    // Without advection this is 1 + U + D + W + E, so the diagonal outweighs the off-diagonals.
    w.b[j] = 1 - w.s[j] - w.u[j] + W + E + macro;
    w.r[j] = in.T[j] + W * in.nf * in.Ts + E * in.T_lower + macro * in.Tm;
    if (kept != nullptr) {
      const auto i = static_cast<std::size_t>(j - k);
      kept->W[i] = W;
      kept->E[i] = E;
      kept->macro[i] = macro;
    }
  }
  // Forward elimination, whose factors f the kept system records for reuse.
  for (int j = k + 1; j <= N; ++j) {
    const double f = w.s[j] / w.b[j - 1];
    w.b[j] -= f * w.u[j - 1];
    w.r[j] -= f * w.r[j - 1];
    if (kept != nullptr) kept->f[static_cast<std::size_t>(j - k)] = f;
  }
  if (kept != nullptr) {
    for (int j = k; j <= N; ++j) {
      const auto i = static_cast<std::size_t>(j - k);
      kept->b[i] = w.b[j];
      kept->u[i] = w.u[j];
    }
  }
  back_substitution(k, N, w);
}

double lower_boundary_temperature(bool flux_boundary, double T_given, double H, double dz_N, double lambda_N,
                                  double T_N) {
  // A flux boundary puts T_lower half a layer below T_N at the gradient H/λ: H = 0.06 W/m², dz = 1
  // m and λ = 1.5 give T_N + 0.02 K.
  return flux_boundary ? H * dz_N / (2 * lambda_N) + T_N : T_given;
}

// n grows while the first layer's change exceeds n quarters of the air–layer gap and steps stay
// above shortest_s, and always while steps exceed longest_s. T_air = 10, T_first = 2, dT = 5 and
// dt = 3600 s give n = 3, steps of 1200 s.
int heat_sub_step_count(double T_air, double T_first, double dT_first, double dt_s, double shortest_s,
                        double longest_s) {
  int n = 1;
  const double gap = std::fabs(T_air - T_first) * 0.25;
  const double change = std::fabs(dT_first);
  while ((gap * n < change && dt_s / n > shortest_s) || dt_s / n > longest_s) ++n;
  return n;
}

// A table value wins; otherwise the land use's freezing or thawing value, chosen by the sign of
// the air temperature; otherwise the defaults.
double n_factor(double table_value, double T_air, double landuse_freezing, double landuse_thawing,
                double default_freezing, double default_thawing) {
  if (table_value > kMissing) return table_value;
  const bool freezing = T_air < 0;
  const double landuse = freezing ? landuse_freezing : landuse_thawing;
  if (landuse >= kMissing) return landuse;
  return freezing ? default_freezing : default_thawing;
}

// With no energy balance and a snow surface below 273.16 K, Ts is that surface in °C, no colder
// than T_air − 13. A non-positive balance takes layer fa's temperature with nf = 1. A positive one
// conducts the balance over half of d from a base temperature Tm, clamped to 0..T_air + 13.
SurfaceBoundary surface_temperature_under_snow(const SnowSurfaceInput& in) {
  SurfaceBoundary out{in.T_air, in.nf, in.eb};
  const int fa = in.fa;
  if (in.eb == 0 && in.surftemp_K > kMissing && in.surftemp_K < 273.16) {
    out.Ts = std::max(in.surftemp_K - 273.16, in.T_air - 13);
    out.nf = in.n_factor_freezing;
    return out;
  }
  if (in.eb <= 0) {
    out.Ts = in.T[fa];
    out.nf = 1;
    return out;
  }
  const double W = in.dz[fa] * 1000 * in.theta[fa];
  const double Wl = W * in.fL[fa];
  const double Wi = W - Wl;
  double Tm = 0;
  double d = 0;
  // Below a second snow layer, Tm is the heat-capacity-weighted mean of layers fa and fa+1.
  // Otherwise the balance is capped by what layer fa's water and T[0] allow over the time step.
  if (in.top < -1) {
    const int s = fa + 1;
    const double W2 = in.dz[s] * 1000 * in.theta[s];
    const double Wl2 = W2 * in.fL[s];
    const double Wi2 = W2 - Wl2;
    Tm = ((Wi2 * in.c_ice0 + Wl2 * in.c_water) * in.T[s] + (in.c_ice0 * Wi + in.c_water * Wl) * in.T[fa]) /
         ((Wi + Wi2) * in.c_ice0 + (Wl + Wl2) * in.c_water);
    d = in.dz[fa] + in.dz[s];
  } else {
    const double cap = (Wl * 337500 - (Wi * 4187 + Wl * 2100) * in.T[0]) / (in.time_step_min * 60);
    if (cap < out.eb) out.eb = cap;
    Tm = in.T[0];
    d = in.dz[0];
  }
  out.Ts = std::min(std::max(Tm + d * out.eb / (2 * in.lambda[fa]), 0.0), in.T_air + 13);
  out.nf = in.n_factor_thawing;
  return out;
}

}  // namespace tolvo
