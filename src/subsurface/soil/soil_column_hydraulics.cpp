#include "subsurface/soil/soil_column_hydraulics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "subsurface/soil/soil_river_exchange.h"

namespace tolvo {

namespace {

// Head difference [m] below which two predicted heads count as equal.
constexpr double kHeadTolerance = 0.001;
// Halving steps of the flux limit's bisection: the last one moves the flux by 2^-51 of its
// start.
constexpr int kBisectionSteps = 51;
constexpr double kLastHalving = 0x1p-51;
// Steps of the bisection after which a run of reversed heads is followed to its end at once.
constexpr int kStepsBeforeShortcut = 4;

int range_end(int k0, const ColumnParameters& p, const ColumnArrays& c) {
  int k = std::max(k0, p.L);
  while (k < p.n && (c.R[k + 1] > 0 || c.X[k + 1] > 0)) ++k;
  return k;
}

double relative_conductivity(const ColumnParameters& p, const ColumnArrays& c, int j, double theta) {
  return layer_of(p, j).relative_conductivity(theta, ice_factor(p, c, j));
}

double suction(const ColumnParameters& p, int j, double theta) { return layer_of(p, j).suction(theta); }

// The same, with the search starting in the position's bracket of its last look-up (the
// contents one position takes from one iteration to the next lie close together).
double suction_near(const ColumnParameters& p, const ColumnArrays& c, int j, double theta) {
  if (c.suction_bracket.empty()) return suction(p, j, theta);
  return layer_of(p, j).suction(theta, c.suction_bracket[j]);
}

double mean_content(const ColumnArrays& c, int j) { return (c.theta0[j] + c.theta_m[j]) / 2; }

// The value a look-up gave position j for content x last time, when x is that content
// (equal in value and sign; a NaN key is no content), else look_up(x), remembered.
template <class LookUp>
double remembered(const ColumnArray& keys, const ColumnArray& values, int j, double x, const LookUp& look_up) {
  if (!(x == keys[j] && std::signbit(x) == std::signbit(keys[j]))) {
    keys[j] = x;
    values[j] = look_up(x);
  }
  return values[j];
}

// The relative conductivity of position j at the iteration's mean content: a layer whose
// mean content has settled keeps its value, and a new content's search starts in the
// bracket of the last one.
double mean_relative_conductivity(const ColumnParameters& p, const ColumnArrays& c, int j) {
  if (c.kr_theta.empty() || c.conductivity_bracket.empty()) {
    return relative_conductivity(p, c, j, mean_content(c, j));
  }
  const double theta = mean_content(c, j);
  const double f = ice_factor(p, c, j);
  return remembered(c.kr_theta, c.kr, j, theta < f ? theta : f,
                    [&](double x) { return layer_of(p, j).relative_conductivity(x, x, c.conductivity_bracket[j]); });
}

// The boundary conductivity with mean_kr(position) giving the relative conductivity of a
// position at its mean content.
template <class MeanKr>
double boundary_conductivity(const ColumnParameters& p, const ColumnArrays& c, int j, const MeanKr& mean_kr) {
  if (p.clay_layer == j || p.clay_layer == j + 1) {
    const double mean_clay = mean_content(c, p.clay_layer == j ? j : j + 1);
    return relative_conductivity(p, c, j, mean_clay) * p.clay_ksat;
  }
  if (j > p.G) return c.Ks[j];
  double kr_j = mean_kr(j);
  double kr_k = mean_kr(j + 1);
  // Between two snow positions the snow type's ratio holds, between the pack and the soil
  // the larger of the two.
  const double m = j >= 1 || !has_pack(p) ? p.maxratio
                   : j == 0               ? std::max(p.maxratio, p.snow_maxratio)
                                          : p.snow_maxratio;
  if (kr_j > m * kr_k) {
    kr_k = kr_j / m;
  } else if (kr_k > m * kr_j) {
    kr_j = kr_k / m;
  }
  if (kr_j == 0) {
    kr_j = kr_k;
  } else if (kr_k == 0) {
    kr_k = kr_j;
  }
  const double k_j = kr_j * c.Ks[j];
  const double k_k = kr_k * c.Ks[j + 1];
  if (p.G - 1 > j) return std::max(k_j, k_k);
  if (k_j == 0 && k_k == 0) return 0;
  return (c.d[j] + c.d[j + 1]) * k_j * k_k / (k_j * c.d[j + 1] + k_k * c.d[j]);
}

}  // namespace

ColumnSoil column_soil_of(const SoilRecord& record) {
  ColumnSoil soil;
  soil.maxratio = record.maxratio;
  soil.layers.resize(static_cast<std::size_t>(record.layerCount) + 1);
  for (int l = 0; l <= record.layerCount; ++l) {
    LayerHydraulics& h = soil.layers[static_cast<std::size_t>(l)];
    std::ranges::copy(record.retentionTable[l], h.retention.begin());
    std::ranges::copy(record.suctionSteps[l], h.suction_steps.begin());
    std::ranges::copy(record.thetaTable[l], h.theta.begin());
    std::ranges::copy(record.conductivityTable[l], h.conductivity.begin());
    h.ksat = record.ksat[static_cast<std::size_t>(l)];
    h.field_capacity = record.FieldCapacity(l);
  }
  return soil;
}

double layer_boundary_conductivity(const ColumnParameters& p, const ColumnArrays& c, int j) {
  return boundary_conductivity(p, c, j, [&](int k) { return relative_conductivity(p, c, k, mean_content(c, k)); });
}

double layer_interflow(const ColumnParameters& p, const ColumnArrays& c, int j) {
  c.I[j] = 0;
  if (j >= p.G || c.z[j] - c.H[j] >= kFieldCapacitySuction) return 0;
  const bool drains = p.drainage_level >= 0 && j == p.drainage_level;
  // Lateral outflow leaves only a layer above a less conductive one, or through drains.
  if (!(c.Ks[j] > c.Ks[j + 1]) && !drains) return 0;
  const double drainable = std::max(0.0, (c.theta_m[j] - layer_of(p, j).field_capacity) * c.d[j] / p.dt);
  const double k = relative_conductivity(p, c, j, c.theta_m[j]) * c.Ks[j];
  if (c.Ks[j] > c.Ks[j + 1]) {
    // The snow layers drain along the pack without the slope factor of the soil.
    const bool snow = j <= 0 && has_pack(p);
    c.I[j] = k * c.d[j] * (snow ? p.snow_drainage_density : p.drainage_density * p.slope_factor);
  }
  double drain = 0;
  if (drains) {
    const double ld = p.drain_distance;
    drain = std::min(drainable, 2 * k * c.d[j] / ld * p.cellsize / ld);
    c.I[j] += drain;
  }
  c.I[j] = std::min(c.I[j], drainable);
  return drain;
}

namespace {

struct Prediction {
  double upper;
  double lower;
};

Prediction predicted_contents(const ColumnArrays& c, int j, double Q, double dt, double dj, double dk) {
  return {c.theta0[j] + (Q - c.I[j] - c.q[j - 1]) * dt / dj, c.theta0[j + 1] + (c.q[j + 1] - c.I[j + 1] - Q) * dt / dk};
}

bool heads_reversed(const ColumnArrays& c, int j, double h_upper, double h_lower) {
  return (c.H[j + 1] < c.H[j] && h_lower > h_upper + kHeadTolerance) ||
         (c.H[j + 1] > c.H[j] && h_lower < h_upper - kHeadTolerance);
}

// Whether the heads are reversed with `margin` [m] to spare beyond the tolerance.
bool heads_reversed_beyond(const ColumnArrays& c, int j, const Prediction& h, double margin) {
  return (c.H[j + 1] < c.H[j] && h.lower > h.upper + kHeadTolerance + margin) ||
         (c.H[j + 1] > c.H[j] && h.lower < h.upper - kHeadTolerance - margin);
}

// Bound of the rounding of the halving path relative to the size of its terms: 51 sums of
// the flux and the interflow and the few operations of a prediction, each off by at most
// half a unit in the last place (2^-53), bounded generously by 2^-40.
constexpr double kPathRoundingFactor = 0x1p-40;
// The same for a head: the interpolated suction and its difference from the layer's height.
constexpr double kHeadRoundingFactor = 0x1p-40;

// The retention row's bracket (1..29) of content x; the flat ends count as the brackets next
// to them.
int retention_bracket(std::span<const double> retention, double x) {
  if (!(x < retention[1])) return 1;
  if (!(x > retention[kSuctionStepCount])) return kSuctionStepCount - 1;
  return detail::FallingBracket(retention, x);
}

// How far [m] rounding can move a head computed from an ice-weighted predicted content
// (ice factor f, contents x1 and x2 at the ends of the halving path, `rate_scale` the size of
// the flux terms turned into a content) off the monotone curve between its ends: the content's
// rounding times the steepest suction slope of the brackets between the ends and one beyond.
double head_rounding_margin(const LayerHydraulics& h, double f, double x1, double x2, double rate_scale) {
  const std::span<const double> retention = h.retention;
  const std::span<const double> steps = h.suction_steps;
  const int b1 = retention_bracket(retention, f * x1);
  const int b2 = retention_bracket(retention, f * x2);
  const int first = std::max(1, std::min(b1, b2) - 1);
  const int last = std::min(kSuctionStepCount - 1, std::max(b1, b2) + 1);
  double slope = 0;
  for (int b = first; b <= last; ++b) {
    const double drop = retention[b] - retention[b + 1];
    if (!(drop > 0)) return std::numeric_limits<double>::infinity();
    slope = std::max(slope, (steps[b + 1] - steps[b]) / drop);
  }
  const double content_rounding = kPathRoundingFactor * (rate_scale + std::abs(x1) + std::abs(x2) + 1);
  return slope * f * content_rounding;
}

// Pushes a saturation excess E [m/s] back through the boundary that brings water in.
void remove_excess(const ColumnParameters& p, const ColumnArrays& c, int j, double E, double& T, double& B,
                   RiverTotals& river) {
  const bool from_river = p.river_inflow && c.R[j] > 0;
  if (T <= 0 && B <= 0) {
    T += E;
    if (T > 0 && from_river) {
      if (c.R[j] < T) {
        T -= c.R[j];
        river.infiltration -= c.R[j];
        c.R[j] = 0;
      } else {
        c.R[j] -= T;
        river.infiltration -= T;
        T = 0;
      }
    }
  } else if (T <= 0) {
    T += E;
    if (T > 0) {
      B -= T;
      T = 0;
    }
    if (B < 0 && from_river) {
      c.R[j] += B;
      river.infiltration += B;
      B = 0;
    }
  } else if (B >= 0) {
    B -= E;
    if (B < 0 && from_river) {
      c.R[j] += B;
      river.infiltration += B;
      B = 0;
    }
  } else if (from_river) {
    if (c.R[j] < E) {
      river.infiltration -= c.R[j];
      c.R[j] = 0;
    } else {
      c.R[j] -= E;
      river.infiltration -= E;
    }
  }
}

// An inflow B > 0 from below that a deficit created is taken from the interflow first,
// then from the exfiltration; without either it is set to 0 or kept.
void take_from_outflows(const ColumnParameters& p, const ColumnArrays& c, int j, double& B, bool zero_when_none,
                        RiverTotals& river) {
  if (c.I[j] > 0) {
    if (c.I[j] < B) {
      B -= c.I[j];
      c.I[j] = 0;
    } else {
      c.I[j] -= B;
      B = 0;
    }
  } else if (p.river_outflow && c.X[j] > 0) {
    if (c.X[j] < B) {
      B -= c.X[j];
      river.exfiltration -= c.X[j];
      c.X[j] = 0;
    } else {
      c.X[j] -= B;
      river.exfiltration -= B;
      B = 0;
    }
  } else if (zero_when_none) {
    B = 0;
  }
}

// Takes a deficit D [m/s] from the outflows of layer j.
void remove_deficit(const ColumnParameters& p, const ColumnArrays& c, int j, double D, double& T, double& B,
                    RiverTotals& river) {
  const bool to_river = p.river_outflow && c.X[j] > 0;
  if (T <= 0 && B <= 0) {
    B += D;
    if (B > 0) take_from_outflows(p, c, j, B, true, river);
  } else if (T <= 0) {
    if (c.I[j] > 0) {
      c.I[j] = std::max(0.0, c.I[j] - D);
    } else if (to_river) {
      if (c.X[j] < D) {
        river.exfiltration -= c.X[j];
        c.X[j] = 0;
      } else {
        c.X[j] -= D;
        river.exfiltration -= D;
      }
    }
  } else if (B <= 0) {
    T -= D;
    if (T < 0) {
      B -= T;
      T = 0;
      if (B > 0) take_from_outflows(p, c, j, B, false, river);
    }
  } else {
    T -= D;
    if (T < 0) {
      if (c.I[j] > 0) {
        T += c.I[j];
        if (T < 0) {
          c.I[j] = 0;
        } else {
          c.I[j] = T;
          T = 0;
        }
      } else if (to_river) {
        const double missing = -T;
        T += c.X[j];
        if (T > 0) {
          c.X[j] = T;
          river.exfiltration -= missing;
          T = 0;
        } else {
          river.exfiltration -= c.X[j];
          c.X[j] = 0;
        }
      }
    }
  }
}

// The end of a bisection path at `value` that goes on by `step` · direction · start and by
// every halving of that step down to 2^-51 of start. Going down from value = 2 · step · start
// every sum is exact while the values stay normal (each halves the last), so the path ends at
// start · 2^-51 to the bit; a path of zeros stays at +0. Any other path is summed step by step.
double halving_path_end(double value, double start, double step, double direction) {
  const bool exact_halvings = direction < 0 && step >= kLastHalving && std::isfinite(start) &&
                              std::abs(start) * kLastHalving >= std::numeric_limits<double>::min() &&
                              value == start * (2 * step);
  if (exact_halvings) return start * kLastHalving;
  if (start == 0 && value == 0 && !std::signbit(value)) return value;
  for (double s = step; s >= kLastHalving; s *= 0.5) value += s * direction * start;
  return value;
}

// The flux limit with suction_of(position, content, lower) giving the suction of a position
// as the upper (lower false) or the lower layer of the boundary.
template <class Suction>
double limit_flux(const ColumnParameters& p, const ColumnArrays& c, int j, const Suction& suction_of) {
  const double dt = p.dt;
  const double dj = c.z[j - 1] - c.z[j];
  const double dk = c.z[j] - c.z[j + 1];
  double Q = c.q[j];
  Prediction pred = predicted_contents(c, j, Q, dt, dj, dk);
  if (pred.upper > c.theta_s[j] && Q > 0) {
    const double F = std::abs((c.theta_s[j] - c.theta0[j]) * dj / dt) / Q;
    Q = F < 1 ? F * Q : 0;
    pred = predicted_contents(c, j, Q, dt, dj, dk);
  }
  const double zm_j = (c.z[j - 1] + c.z[j]) / 2;
  const double zm_k = (c.z[j] + c.z[j + 1]) / 2;
  const double f_j = ice_factor(p, c, j);
  const double f_k = ice_factor(p, c, j + 1);
  const auto heads = [&](const Prediction& x) {
    return Prediction{zm_j - suction_of(j, f_j * x.upper, false), zm_k - suction_of(j + 1, f_k * x.lower, true)};
  };
  Prediction h = heads(pred);
  if (!heads_reversed(c, j, h.upper, h.lower)) return Q;
  // The contents the bisection tries lie close together: each layer's search for the
  // suction starts in the bracket of its last content.
  const LayerHydraulics& upper = layer_of(p, j);
  const LayerHydraulics& lower = layer_of(p, j + 1);
  int bracket_upper = c.suction_bracket.empty() ? 1 : c.suction_bracket[j];
  int bracket_lower = c.suction_bracket.empty() ? 1 : c.suction_bracket[j + 1];
  const auto bisection_heads = [&](const Prediction& x) {
    return Prediction{zm_j - upper.suction(f_j * x.upper, bracket_upper),
                      zm_k - lower.suction(f_k * x.lower, bracket_lower)};
  };
  // The predicted contents of flux Q and interflow I, with the terms that stay fixed in the
  // bisection taken out of it (in the same order of operations as predicted_contents).
  const double theta0_j = c.theta0[j];
  const double theta0_k = c.theta0[j + 1];
  const double q_above = c.q[j - 1];
  const double net_below = c.q[j + 1] - c.I[j + 1];
  const auto predict = [&](double flux, double interflow) {
    return Prediction{theta0_j + (flux - interflow - q_above) * dt / dj, theta0_k + (net_below - flux) * dt / dk};
  };
  const double I0 = c.I[j];
  const double Q0 = Q;
  double I = I0;
  double step = 0.5;
  double direction = -1;
  bool previous_reversed = true;
  bool all_reversed = true;
  // Heads that stay reversed at every halving take the flux down the whole way, 51 halving
  // steps to 2^-51 of its start. Along that path the predicted contents move linearly; when
  // the flux and the flux less the interflow have one sign, the upper content moves against
  // the lower one and the head difference monotonically, so heads reversed beyond rounding
  // at the path's current point and at its end are reversed at every step between: the end
  // of the path is then the result, reached by the same sums, without a look-up per step.
  // It is tried once, after a few steps that were all reversed (the bisections that settle
  // mostly turn before).
  const bool monotone_path = (Q0 >= 0 && Q0 - I0 >= 0) || (Q0 <= 0 && Q0 - I0 <= 0);
  const auto reversed_to_the_end = [&](const Prediction& x, const Prediction& h_now) {
    const double Q_end = halving_path_end(Q, Q0, step, direction);
    const double I_end = halving_path_end(I, I0, step, direction);
    const Prediction end = predict(Q_end, I_end);
    const Prediction h_end = bisection_heads(end);
    const double margin =
        head_rounding_margin(upper, f_j, x.upper, end.upper,
                             (std::abs(Q0) + std::abs(I0) + std::abs(q_above)) * dt / dj) +
        head_rounding_margin(lower, f_k, x.lower, end.lower, (std::abs(Q0) + std::abs(net_below)) * dt / dk) +
        kHeadRoundingFactor * (std::abs(zm_j) + std::abs(zm_k) + 2 * kSuctionSteps[kSuctionStepCount]);
    // Twice the bound: once for the ends, once for the steps between them.
    if (!heads_reversed_beyond(c, j, h_now, 2 * margin) || !heads_reversed_beyond(c, j, h_end, 2 * margin)) {
      return false;
    }
    Q = Q_end;
    I = I_end;
    return true;
  };
  for (int n = 0; n < kBisectionSteps; ++n) {
    Q += step * direction * Q0;
    I += step * direction * I0;
    const Prediction x = predict(Q, I);
    h = bisection_heads(x);
    const bool reversed = heads_reversed(c, j, h.upper, h.lower);
    if (reversed) {
      if (!previous_reversed) direction = -direction;
    } else {
      if (std::abs(h.lower - h.upper) <= kHeadTolerance) break;
      if (previous_reversed) direction = -direction;
    }
    all_reversed = all_reversed && reversed;
    previous_reversed = reversed;
    step *= 0.5;
    if (n + 1 == kStepsBeforeShortcut && all_reversed && monotone_path && reversed_to_the_end(x, h)) break;
  }
  c.I[j] = I;
  return Q;
}

}  // namespace

PositionRange active_range(ColumnKernel kernel, const ColumnParameters& p, const ColumnArrays& c) {
  switch (kernel) {
    case ColumnKernel::kHeads: return {p.first, std::min(range_end(p.G, p, c) + 2, p.n)};
    case ColumnKernel::kFluxes: return {p.first, std::min(range_end(p.G + 1, p, c), p.n - 1)};
    case ColumnKernel::kUpdate: return {p.first, std::min(range_end(p.G + 3, p, c) + 2, p.n)};
    case ColumnKernel::kError: return {p.first, std::min(range_end(p.G, p, c) + 2, p.n)};
  }
  return {p.first, p.first - 1};
}

double layer_hydraulic_properties(const ColumnParameters& p, const ColumnArrays& c, int iteration) {
  const PositionRange range = active_range(ColumnKernel::kHeads, p, c);
  double mean_suction = 0;
  for (int j = range.first; j <= range.last; ++j) {
    const double f = ice_factor(p, c, j);
    if (iteration == 0) c.psi0[j] = suction_near(p, c, j, f * c.theta0[j]);
    const double x = f * c.theta_m[j];
    const double psi_m = c.psi_m_theta.empty() ? suction_near(p, c, j, x)
                                               : remembered(c.psi_m_theta, c.psi_m, j, x,
                                                            [&](double y) { return suction_near(p, c, j, y); });
    mean_suction = (psi_m + c.psi0[j]) / 2;
    const double zm = (c.z[j - 1] + c.z[j]) / 2;
    c.H[j] = zm - mean_suction;
    if (j == p.G && c.z[j - 1] >= p.W && p.W >= c.z[j]) c.H[j] = p.W;
    // Hydrostatic below the water-table layer; with G = 0 no soil layer holds the table
    // and every layer keeps its own head.
    if (j > p.G && p.G >= 1 && c.H[p.G] > zm) c.H[j] = c.H[p.G];
  }
  return mean_suction;
}

double column_fluxes(const ColumnParameters& p, const ColumnArrays& c, double r) {
  for (int j = 0; j <= p.n; ++j) c.Ks[j] = p.layers[static_cast<std::size_t>(j)].ksat;
  if (has_pack(p)) {
    // Positions −S..0 take the snow type's horizons 0..S: position 0 the lowest snow layer's.
    for (int j = -p.n_snow; j <= 0; ++j) c.Ks[j] = p.snow_layers[static_cast<std::size_t>(p.n_snow + j)].ksat;
  }
  if (p.thaw_depth >= 0) {
    double depth = 0;
    for (int j = 1; j <= p.n; ++j) {
      depth += c.d[j];
      if (depth > p.thaw_depth) c.Ks[j] = p.reduced_ksat;
    }
    if (c.d[1] > p.thaw_depth && r > p.reduced_ksat) r = p.reduced_ksat;
  }
  const int top = p.first - 1;
  c.q[top] = -r;
  if (p.river != nullptr) {
    exchange_with_river(p, c);
    c.q[top] = -r;
  }
  const PositionRange range = active_range(ColumnKernel::kFluxes, p, c);
  const bool pack = has_pack(p);
  if (range.first <= range.last) {
    for (int j = range.first; j <= range.last + 1; ++j) {
      c.kr[j] = mean_relative_conductivity(p, c, j);
    }
  }
  const auto mean_kr = [&](int k) { return c.kr[k]; };
  double drain = 0;
  for (int j = range.first; j <= range.last; ++j) {
    c.q[j] = darcy_flux(boundary_conductivity(p, c, j, mean_kr), c.H[j], c.H[j + 1], c.d[j], c.d[j + 1]);
    // No water rises from the soil into the snow pack.
    if (j == 0 && pack && c.q[j] > 0) c.q[j] = 0;
    const double layer_drain = layer_interflow(p, c, j);
    if (j == p.drainage_level) drain = layer_drain;
  }
  // A content equal in value and sign to the last one asked for has its suction already.
  const auto remembered_suction = [&](int k, double theta, bool lower) {
    const auto look_up = [&](double x) { return suction_near(p, c, k, x); };
    if (c.psi_theta.empty() || c.psi_lower_theta.empty()) return look_up(theta);
    return lower ? remembered(c.psi_lower_theta, c.psi_lower, k, theta, look_up)
                 : remembered(c.psi_theta, c.psi, k, theta, look_up);
  };
  for (int j = range.first; j <= range.last; ++j) {
    if (j != 0 || !pack) c.q[j] = limit_flux(p, c, j, remembered_suction);
  }
  return drain;
}

double limit_layer_flux(const ColumnParameters& p, const ColumnArrays& c, int j) {
  return limit_flux(p, c, j, [&](int k, double theta, bool) { return suction(p, k, theta); });
}

int update_theta(const ColumnParameters& p, const ColumnArrays& c, int max_passes, RiverTotals& river) {
  const PositionRange range = active_range(ColumnKernel::kUpdate, p, c);
  const double dt = p.dt;
  int passes = 0;
  bool changed = true;
  // A layer's new content depends only on its own terms and the fluxes through its top and
  // bottom, so a pass checks again only the layers a correction touched after their last
  // check: those corrected in the last pass and the layers just below them (the window),
  // and the layer just above one corrected in this pass (its bottom flux moved). Any other
  // layer would give the same content and again need no correction.
  int window_first = range.first;
  int window_last = range.last;
  while (changed && passes < max_passes) {
    changed = false;
    ++passes;
    int corrected_first = range.last + 1;
    int corrected_last = range.first - 1;
    for (int j = range.last; j >= range.first; --j) {
      if ((j < window_first || j > window_last) && corrected_first != j + 1) continue;
      double T = c.q[j - 1];
      double B = c.q[j];
      c.theta_n[j] = c.theta0[j] + (B - T - c.I[j] - c.X[j] + c.R[j]) * dt / c.d[j];
      bool corrected = false;
      if (c.theta_n[j] > c.theta_s[j]) {
        remove_excess(p, c, j, (c.theta_n[j] - c.theta_s[j]) * c.d[j] / dt, T, B, river);
        corrected = true;
      } else if (c.theta_n[j] < c.theta_r[j]) {
        const double theta_min =
            c.liquid_fraction.empty()
                ? c.theta_r[j]
                : c.theta_r[j] + (c.theta0[j] - c.theta_r[j]) * (1 - c.liquid_fraction[j]) * ice_effectiveness_of(p, j);
        double D = -B;
        if (c.theta0[j] > theta_min) {
          D = (theta_min - c.theta_n[j]) * c.d[j] / dt;
        } else if (c.theta0[j] > c.theta_n[j]) {
          D = (c.theta0[j] - c.theta_n[j]) * c.d[j] / dt;
        }
        remove_deficit(p, c, j, D, T, B, river);
        corrected = true;
      }
      if (corrected) {
        // The column drains freely at its bottom: a deficit of the last layer that its
        // outflows cannot cover stops the flux there but never draws water in from below.
        if (j == p.n && B > 0) B = 0;
        c.q[j - 1] = T;
        c.q[j] = B;
        if (c.I[j] < 0) c.I[j] = 0;
        changed = true;
        corrected_first = j;
        corrected_last = std::max(corrected_last, j);
      }
    }
    window_first = corrected_first;
    window_last = corrected_last + 1;
  }
  return passes;
}

double iteration_error(const ColumnParameters& p, const ColumnArrays& c, int i, int& count) {
  if (i > 3) count = i - 3;
  const PositionRange range = active_range(ColumnKernel::kError, p, c);
  double largest = 0;
  for (int j = range.first; j <= range.last; ++j) {
    const double previous = c.theta[j];
    if (i <= 3) c.theta_m[j] = previous;
    const double next =
        std::clamp(c.theta0[j] + (c.q[j] - c.q[j - 1] - c.I[j] - c.X[j] + c.R[j]) * p.dt / c.d[j], 0.0, 1.0);
    c.theta[j] = next;
    const double change = std::abs(previous - next);
    if (!std::isnan(largest) && !(change <= largest)) largest = change;  // a NaN content makes the error NaN
    if (i <= 3) {
      c.theta_m[j] = (previous + next) / 2;
    } else {
      const double n = i - 3;
      c.theta_m[j] = (n * c.theta_m[j] + next) / (n + 1);
    }
  }
  return largest;
}

}  // namespace tolvo
