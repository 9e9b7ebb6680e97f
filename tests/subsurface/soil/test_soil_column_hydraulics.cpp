#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "subsurface/soil/column_fixture.h"

namespace tolvo::test {
namespace {

using HydraulicsTest = ColumnTest;

TEST_F(HydraulicsTest, DarcyFluxRunsDownTheHeadGradient) {
  // Head 1 m above head 0 m over a distance of 0.1 m at 1e-5 m/s: 1e-4 m/s downward.
  EXPECT_DOUBLE_EQ(darcy_flux(1e-5, 1, 0, 0.1, 0.1), -1e-4);
  EXPECT_DOUBLE_EQ(darcy_flux(1e-5, 0, 1, 0.1, 0.1), 1e-4);
  EXPECT_EQ(darcy_flux(0, 0, 1, 0.1, 0.1), 0);
}

TEST_F(HydraulicsTest, BoundaryConductivityCases) {
  const double ks = 1e-5;
  const double kr_half = soil_.RelativeConductivity(1, 0.25, 1.0);
  ASSERT_GT(kr_half, 0);
  ASSERT_LT(kr_half, 1);
  const double m = soil_.maxratio;
  struct Case {
    const char* name;
    double theta_j, theta_k;
    int G;
    double expected;
  };
  const double harmonic = 2 * (kr_half * ks) * ks / (kr_half * ks + ks);  // equal thicknesses
  const Case cases[] = {
      {"both relative conductivities 0, far above the water table", 0.078, 0.078, 8, 0},
      {"both relative conductivities 0, next to the water table", 0.078, 0.078, 3, 0},
      {"one 0: the ratio limit gives it the other's value / maxratio; larger taken", 0.078, 0.43, 8, ks},
      {"one 0 next to the water table: harmonic mean with the limited value", 0.078, 0.43, 3,
       2 * (ks / m) * ks / (ks / m + ks)},
      {"two layers above G: the larger conductivity", 0.25, 0.43, 5, ks},
      {"next to G: the thickness-weighted harmonic mean", 0.25, 0.43, 3, harmonic},
      {"below G: saturated conductivity", 0.25, 0.25, 1, ks},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fill(0.3);
    c_.theta0[2] = c_.theta_m[2] = k.theta_j;
    c_.theta0[3] = c_.theta_m[3] = k.theta_k;
    p_.G = k.G;
    EXPECT_NEAR(layer_boundary_conductivity(p_, c_, 2), k.expected, 1e-12 * ks);
  }
  // Clay layer next to the boundary: the clay conductivity times the relative conductivity
  // of the clay layer's content.
  Fill(0.3);
  p_.clay_layer = 3;
  p_.clay_ksat = 1e-9;
  c_.theta0[3] = c_.theta_m[3] = 0.43;
  EXPECT_NEAR(layer_boundary_conductivity(p_, c_, 2), soil_.RelativeConductivity(2, 0.43, 1.0) * 1e-9, 1e-21);
}

TEST_F(HydraulicsTest, InterflowCases) {
  p_.drainage_density = 0.01;
  p_.slope_factor = 0.5;
  struct Case {
    const char* name;
    double theta;
    double head_below_bottom;  // z[j] − H[j]
    double ks_below;
    int G;
    bool flows;
  };
  const Case cases[] = {
      {"wet layer over a slower layer above the water table", 0.42, 0.5, 1e-7, 8, true},
      {"suction at the bottom of 3.45 m or more", 0.42, 3.45, 1e-7, 8, false},
      {"no impeding layer (Ks[j] <= Ks[j+1])", 0.42, 0.5, 1e-5, 8, false},
      {"layer at the water table", 0.42, 0.5, 1e-7, 2, false},
      {"below field capacity: nothing drainable", 0.1, 0.5, 1e-7, 8, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fill(k.theta);
    p_.G = k.G;
    c_.Ks[3] = k.ks_below;
    c_.H[2] = c_.z[2] - k.head_below_bottom;
    layer_interflow(p_, c_, 2);
    if (k.flows) {
      const double drainable = (k.theta - soil_.ThetaForSuction(2, 3.45)) * c_.d[2] / p_.dt;
      const double expected = soil_.RelativeConductivity(2, k.theta, 1.0) * 1e-5 * 0.1 * 0.01 * 0.5;
      EXPECT_DOUBLE_EQ(c_.I[2], std::min(expected, drainable));
      EXPECT_GT(c_.I[2], 0);
    } else {
      EXPECT_EQ(c_.I[2], 0);
    }
  }
}

TEST_F(HydraulicsTest, FrozenGroundLimitsTheInputRate) {
  Fill(0.3);
  p_.thaw_depth = 0.05;  // inside layer 1
  p_.reduced_ksat = 1e-9;
  layer_hydraulic_properties(p_, c_, 0);
  column_fluxes(p_, c_, 1e-6);
  EXPECT_EQ(c_.q[0], -1e-9);
  for (int j = 1; j <= p_.n; ++j) EXPECT_EQ(c_.Ks[j], 1e-9);
}

// column_fluxes looks each position's relative conductivity and suction up once per
// iteration; its fluxes and interflow equal, to the last bit, those of the boundary kernels
// applied one boundary after the other. Wet and dry layers alternate, so that the flux limit
// bisects at several boundaries.
TEST_F(HydraulicsTest, ColumnFluxesEqualTheBoundaryKernelsInOrder) {
  struct Case {
    const char* name;
    int clay_layer;
    double liquid;  // liquid fraction of every layer's water
  };
  const std::vector<double> contents{0.3, 0.42, 0.1, 0.4, 0.12, 0.35, 0.2, 0.43, 0.43};
  for (const Case& k :
       {Case{"unfrozen", -9999, 1.0}, Case{"clay layer 4", 4, 1.0}, Case{"partly frozen", -9999, 0.6}}) {
    SCOPED_TRACE(k.name);
    const std::vector<double> liquid(static_cast<std::size_t>(p_.n) + 1, k.liquid);
    c_.liquid_fraction = k.liquid < 1 ? ConstColumnArray(std::span<const double>(liquid)) : ConstColumnArray();
    p_.ice_effectiveness = 1;
    p_.clay_layer = k.clay_layer;
    p_.clay_ksat = 1e-8;
    p_.G = 7;
    p_.W = c_.z[7] + 0.05;
    p_.drainage_density = 0.01;
    p_.slope_factor = 0.5;
    for (int j = 0; j <= p_.n; ++j) {
      c_.theta0[j] = c_.theta[j] = contents[static_cast<std::size_t>(j)];
      c_.theta_m[j] = c_.theta0[j] * 0.98;
      c_.q[j] = c_.I[j] = c_.R[j] = c_.X[j] = 0;
    }
    layer_hydraulic_properties(p_, c_, 0);
    ColumnScratch other(p_.n);
    const ColumnArrays o = other.arrays();
    for (const auto& [from, to] : {std::pair{c_.d, o.d},
                                   {c_.theta_s, o.theta_s},
                                   {c_.theta_r, o.theta_r},
                                   {c_.theta0, o.theta0},
                                   {c_.theta_m, o.theta_m},
                                   {c_.theta, o.theta},
                                   {c_.z, o.z},
                                   {c_.H, o.H},
                                   {c_.q, o.q},
                                   {c_.I, o.I},
                                   {c_.R, o.R},
                                   {c_.X, o.X}}) {
      std::copy(from.begin(), from.end(), to.begin());
    }
    const double r = 2e-6;
    column_fluxes(p_, c_, r);

    ColumnArrays b = o;
    b.liquid_fraction = c_.liquid_fraction;
    for (int j = 0; j <= p_.n; ++j) b.Ks[j] = soil_.ksat[static_cast<std::size_t>(j)];
    b.q[0] = -r;
    const PositionRange range = active_range(ColumnKernel::kFluxes, p_, b);
    for (int j = range.first; j <= range.last; ++j) {
      b.q[j] = darcy_flux(layer_boundary_conductivity(p_, b, j), b.H[j], b.H[j + 1], b.d[j], b.d[j + 1]);
      layer_interflow(p_, b, j);
    }
    int limited = 0;
    for (int j = range.first; j <= range.last; ++j) {
      const double unlimited = b.q[j];
      b.q[j] = limit_layer_flux(p_, b, j);
      if (b.q[j] != unlimited) ++limited;
    }
    EXPECT_GE(limited, 2);
    for (int j = 0; j <= p_.n; ++j) {
      EXPECT_EQ(c_.q[j], b.q[j]) << j;
      EXPECT_EQ(c_.I[j], b.I[j]) << j;
    }
  }
}

TEST_F(HydraulicsTest, HeadsFollowTheWaterTable) {
  Fill(0.3);
  p_.G = 4;
  p_.W = c_.z[4] + 0.05;  // inside layer 4
  for (int j = 5; j <= p_.n; ++j) c_.theta0[j] = c_.theta_m[j] = 0.43;
  layer_hydraulic_properties(p_, c_, 0);
  EXPECT_EQ(c_.H[4], p_.W);
  for (int j = 5; j <= 6; ++j) EXPECT_EQ(c_.H[j], p_.W) << j;
  const double suction = soil_.SuctionForTheta(2, 0.3);
  EXPECT_DOUBLE_EQ(c_.H[2], (c_.z[1] + c_.z[2]) / 2 - suction);
}

// Every layer of the heads' range gets its head, the last layer of the column too: zm − ψ(θ)
// for a layer above the water table (ψ of the start and the mean content, both θ here);
// from the table's layer G down the head is the table's, and with G = 0 (no soil layer
// holds the table) no layer takes another's head.
TEST_F(HydraulicsTest, EveryLayerGetsItsHeadAndG0KeepsTheLayersOwn) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    int G;
    double theta;
  };
  for (const Case& k : {Case{"table in the last layer", 8, 0.3}, Case{"table in the layer above the last", 7, 0.3},
                        Case{"no soil layer holds the table", 0, 0.3}}) {
    SCOPED_TRACE(k.name);
    Fill(k.theta);
    std::fill(c_.H.begin(), c_.H.end(), nan);
    c_.H[0] = c_.z[0];  // the surface position: no layer below may take its value
    p_.G = k.G;
    p_.W = k.G >= 1 ? c_.z[k.G] : c_.z[0];  // at the bottom of layer G
    layer_hydraulic_properties(p_, c_, 0);
    // The table at the bottom of G lies below the midpoint of every deeper layer's
    // neighbour above, so the layers below G are hydrostatic at W.
    const double suction = soil_.SuctionForTheta(1, k.theta);
    const int last = active_range(ColumnKernel::kHeads, p_, c_).last;
    EXPECT_EQ(last, k.G >= 1 ? p_.n : 3);
    for (int j = 1; j <= last; ++j) {
      const double own = (c_.z[j - 1] + c_.z[j]) / 2 - suction;
      EXPECT_DOUBLE_EQ(c_.H[j], k.G >= 1 && j >= k.G ? p_.W : own) << "layer " << j;
    }
  }
}

// The column drains freely at its bottom: a deficit of the last layer that its interflow
// and exfiltration cannot cover stops the bottom flux, it never brings water in from below.
// Interflow and exfiltration of 1e-5 m/s each for 600 s take 0.12 from a layer of 0.1 m
// at 0.08: after the update the layer holds θr, the bottom flux is not upward, and the
// column changes by exactly its boundary fluxes and lateral outflows.
TEST_F(HydraulicsTest, ADeficitOfTheLastLayerNeverDrawsWaterThroughTheBottom) {
  struct Case {
    const char* name;
    double top;  // q[n − 1]: upward flux out of the last layer [m/s]
  };
  for (const Case& k : {Case{"inflow from above stopped", 0}, Case{"the last layer also loses upward", 1e-6}}) {
    SCOPED_TRACE(k.name);
    Fill(0.08);
    std::fill(c_.q.begin(), c_.q.end(), 0.0);
    std::fill(c_.I.begin(), c_.I.end(), 0.0);
    std::fill(c_.X.begin(), c_.X.end(), 0.0);
    std::fill(c_.R.begin(), c_.R.end(), 0.0);
    const int n = p_.n;
    p_.G = n;
    p_.river_outflow = true;
    c_.q[n - 1] = k.top;
    c_.I[n] = c_.X[n] = 1e-5;
    RiverTotals river;
    const double before = Water();
    update_theta(p_, c_, 10, river);
    int count = 0;
    iteration_error(p_, c_, 1, count);
    EXPECT_LE(c_.q[n], 0);
    EXPECT_GE(c_.theta[n], c_.theta_r[n] - 1e-15);
    double lateral = 0;
    for (int j = 1; j <= n; ++j) lateral += c_.I[j] + c_.X[j] - c_.R[j];
    EXPECT_NEAR(Water(), before + (c_.q[n] - c_.q[0] - lateral) * p_.dt, 1e-15);
  }
}

TEST_F(HydraulicsTest, UpdateThetaWithinBoundsMakesOnePassAndNoChange) {
  Fill(0.3);
  for (int j = 0; j <= p_.n; ++j) c_.q[j] = -1e-7 * (j % 3);
  RiverTotals river;
  std::vector<double> q(c_.q.begin(), c_.q.end());
  EXPECT_EQ(update_theta(p_, c_, 10, river), 1);
  for (int j = 0; j <= p_.n; ++j) EXPECT_EQ(c_.q[j], q[static_cast<std::size_t>(j)]);
}

TEST_F(HydraulicsTest, UpdateThetaRemovesExcessAndDeficitThroughTheFluxes) {
  struct Case {
    const char* name;
    double theta;
    double inflow_top;  // downward flux into layer 3 [m/s]
  };
  const Case cases[] = {{"saturation excess pushed back upward", 0.42, 1e-4}, {"deficit", 0.08, -1e-4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fill(k.theta);
    std::fill(c_.q.begin(), c_.q.end(), 0.0);
    c_.q[2] = -k.inflow_top;
    RiverTotals river;
    const double before = Water();
    EXPECT_GT(update_theta(p_, c_, 10, river), 1);
    for (int j = 1; j <= p_.n; ++j) {
      EXPECT_LE(c_.theta_n[j], c_.theta_s[j] + 1e-15);
      EXPECT_GE(c_.theta_n[j], c_.theta_r[j] - 1e-15);
    }
    int count = 0;
    iteration_error(p_, c_, 1, count);
    // Closed column: whatever the corrections, no water is made or lost.
    EXPECT_NEAR(Water(), before + (c_.q[p_.n] - c_.q[0]) * p_.dt, 1e-15);
  }
}

TEST_F(HydraulicsTest, IterationErrorMeansAndLimits) {
  Fill(0.3);
  std::fill(c_.q.begin(), c_.q.end(), 0.0);
  int count = 0;
  // Iterations 1..3: the plain mean of the last two iterates.
  c_.theta[2] = 0.2;
  EXPECT_DOUBLE_EQ(iteration_error(p_, c_, 1, count), 0.1);
  EXPECT_DOUBLE_EQ(c_.theta_m[2], 0.25);
  EXPECT_EQ(count, 0);
  // Iteration 5: running mean over the iterations after the third, n = 2.
  c_.theta_m[2] = 0.2;
  c_.theta[2] = 0.3;
  c_.theta0[2] = 0.5;
  EXPECT_DOUBLE_EQ(iteration_error(p_, c_, 5, count), 0.2);
  EXPECT_DOUBLE_EQ(c_.theta_m[2], (2 * 0.2 + 0.5) / 3);
  EXPECT_EQ(count, 2);
  // A content pushed outside 0..1 is limited to it.
  c_.q[1] = 1;
  iteration_error(p_, c_, 2, count);
  EXPECT_EQ(c_.theta[1], 1);
  EXPECT_EQ(c_.theta[2], 0);
  // A NaN content gives a NaN error (the solver stops on it).
  c_.q[1] = std::nan("");
  EXPECT_TRUE(std::isnan(iteration_error(p_, c_, 2, count)));
}

TEST(HydraulicsRange, EmptyColumnGetsNoFluxAndErrorZero) {
  ColumnParameters p;
  p.n = 0;
  p.G = 0;
  std::vector<double> v(16, 0.0);
  ColumnArrays c{};
  c.R = c.X = std::span<double>(v).first(1);
  int count = 0;
  EXPECT_EQ(iteration_error(p, c, 1, count), 0);
  EXPECT_GT(active_range(ColumnKernel::kFluxes, p, c).first, active_range(ColumnKernel::kFluxes, p, c).last);
}

// The flux limit's bisection taken one halving at a time, every head looked up afresh: from
// the flux Q (cut to the saturation limit of the upper layer) it halves the change of flux and
// interflow 51 times, turning whenever the heads of the two predicted contents change between
// reversed and not, and stops once they stand within 1 mm without being reversed.
struct StepwiseLimit {
  double q = 0;
  double interflow = 0;
  bool reversed_throughout = false;  // every halving found the heads reversed
};

StepwiseLimit LimitStepByStep(const ColumnParameters& p, const ColumnArrays& c, int j) {
  const double dt = p.dt;
  const double dj = c.z[j - 1] - c.z[j];
  const double dk = c.z[j] - c.z[j + 1];
  const auto upper = [&](double Q, double I) { return c.theta0[j] + (Q - I - c.q[j - 1]) * dt / dj; };
  const auto lower = [&](double Q) { return c.theta0[j + 1] + (c.q[j + 1] - c.I[j + 1] - Q) * dt / dk; };
  double Q = c.q[j];
  if (upper(Q, c.I[j]) > c.theta_s[j] && Q > 0) {
    const double F = std::abs((c.theta_s[j] - c.theta0[j]) * dj / dt) / Q;
    Q = F < 1 ? F * Q : 0;
  }
  const double zm_j = (c.z[j - 1] + c.z[j]) / 2;
  const double zm_k = (c.z[j] + c.z[j + 1]) / 2;
  const auto reversed = [&](double Q_try, double I_try, double& gap) {
    const double h_upper = zm_j - p.soil->SuctionForTheta(j, upper(Q_try, I_try));
    const double h_lower = zm_k - p.soil->SuctionForTheta(j + 1, lower(Q_try));
    gap = std::abs(h_lower - h_upper);
    return (c.H[j + 1] < c.H[j] && h_lower > h_upper + 0.001) || (c.H[j + 1] > c.H[j] && h_lower < h_upper - 0.001);
  };
  double gap = 0;
  StepwiseLimit out{Q, c.I[j], false};
  if (!reversed(Q, c.I[j], gap)) return out;
  const double Q0 = Q;
  const double I0 = c.I[j];
  double I = I0;
  double step = 0.5;
  double direction = -1;
  bool previous = true;
  out.reversed_throughout = true;
  for (int n = 0; n < 51; ++n) {
    Q += step * direction * Q0;
    I += step * direction * I0;
    const bool now = reversed(Q, I, gap);
    out.reversed_throughout = out.reversed_throughout && now;
    if (now != previous) direction = -direction;
    if (!now && gap <= 0.001) break;
    previous = now;
    step *= 0.5;
  }
  out.q = Q;
  out.interflow = I;
  return out;
}

// Whatever the bisection does to reach its flux, the result is the one of the step-by-step
// bisection to the last bit: over many random column states, among them boundaries whose
// heads stay reversed down to a vanishing flux and boundaries whose heads meet.
TEST_F(HydraulicsTest, FluxLimitEqualsTheStepByStepBisection) {
  std::mt19937 random(20260);
  std::uniform_real_distribution<double> content(0.07, 0.45);
  std::uniform_real_distribution<double> flux(-3e-6, 3e-6);
  std::uniform_real_distribution<double> head(-1, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  int bisected = 0;
  int reversed_throughout = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    p_.dt = trial % 2 == 0 ? 600 : 3600;
    for (int j = 0; j <= p_.n; ++j) {
      c_.theta0[j] = content(random);
      c_.q[j] = flux(random);
      c_.I[j] = unit(random) < 0.5 ? 0.0 : 3e-6 * unit(random);
      c_.H[j] = c_.z[j] + head(random);
    }
    for (int j = 1; j < p_.n; ++j) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << ", boundary " << j);
      const StepwiseLimit expected = LimitStepByStep(p_, c_, j);
      const double I_before = c_.I[j];
      const double q = limit_layer_flux(p_, c_, j);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(q), std::bit_cast<std::uint64_t>(expected.q));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(c_.I[j]), std::bit_cast<std::uint64_t>(expected.interflow));
      c_.I[j] = I_before;
      if (expected.q != c_.q[j]) ++bisected;
      if (expected.reversed_throughout) ++reversed_throughout;
    }
  }
  EXPECT_GT(bisected, 1000);
  EXPECT_GT(reversed_throughout, 100);
}

// The values update_theta works on, per position 0..n, and the river totals.
struct UpdateState {
  std::vector<double> q, I, X, R, theta_n;
  RiverTotals river;
};

UpdateState SaveUpdateState(const ColumnArrays& c, int n, RiverTotals river) {
  UpdateState s;
  for (int j = 0; j <= n; ++j) {
    s.q.push_back(c.q[j]);
    s.I.push_back(c.I[j]);
    s.X.push_back(c.X[j]);
    s.R.push_back(c.R[j]);
    s.theta_n.push_back(c.theta_n[j]);
  }
  s.river = river;
  return s;
}

void RestoreUpdateState(const UpdateState& s, const ColumnArrays& c, int n) {
  for (int j = 0; j <= n; ++j) {
    const auto k = static_cast<std::size_t>(j);
    c.q[j] = s.q[k];
    c.I[j] = s.I[k];
    c.X[j] = s.X[k];
    c.R[j] = s.R[k];
    c.theta_n[j] = s.theta_n[k];
  }
}

void ExpectBitEqual(std::span<const double> a, std::span<const double> b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a[k]), std::bit_cast<std::uint64_t>(b[k])) << what << "[" << k << "]";
  }
}

// However few layers a pass checks again, the contents and corrections are those of as many
// full passes over the column, to the last bit: over random
// column states with saturation excess and deficit, interflow and river terms.
TEST_F(HydraulicsTest, UpdateThetaEqualsRepeatedFullPasses) {
  std::mt19937 random(6311);
  std::uniform_real_distribution<double> content(0.07, 0.45);
  std::uniform_real_distribution<double> flux(-2e-5, 2e-5);
  std::uniform_real_distribution<double> unit(0, 1);
  p_.river_inflow = true;
  p_.river_outflow = true;
  int several_passes = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    p_.dt = trial % 2 == 0 ? 600 : 3600;
    for (int j = 0; j <= p_.n; ++j) {
      c_.theta0[j] = content(random);
      c_.theta_n[j] = 0;
      c_.q[j] = flux(random);
      c_.I[j] = unit(random) < 0.5 ? 0.0 : 1e-5 * unit(random);
      c_.R[j] = unit(random) < 0.8 ? 0.0 : 5e-6 * unit(random);
      c_.X[j] = unit(random) < 0.8 ? 0.0 : 5e-6 * unit(random);
    }
    const UpdateState start = SaveUpdateState(c_, p_.n, {});
    RiverTotals river;
    const int passes = update_theta(p_, c_, 10, river);
    const UpdateState windowed = SaveUpdateState(c_, p_.n, river);
    RestoreUpdateState(start, c_, p_.n);
    // As many full passes; the last one changes nothing unless the passes ran out (a layer
    // whose deficit no outflow can cover counts as corrected in every pass).
    RiverTotals full_river;
    bool last_changed = false;
    for (int k = 0; k < passes; ++k) {
      const UpdateState before = SaveUpdateState(c_, p_.n, full_river);
      EXPECT_EQ(update_theta(p_, c_, 1, full_river), 1);
      const UpdateState after = SaveUpdateState(c_, p_.n, full_river);
      last_changed = after.q != before.q || after.I != before.I || after.X != before.X || after.R != before.R;
    }
    if (passes < 10) {
      EXPECT_FALSE(last_changed);
    }
    const UpdateState full = SaveUpdateState(c_, p_.n, full_river);
    ExpectBitEqual(windowed.q, full.q, "q");
    ExpectBitEqual(windowed.I, full.I, "I");
    ExpectBitEqual(windowed.X, full.X, "X");
    ExpectBitEqual(windowed.R, full.R, "R");
    ExpectBitEqual(windowed.theta_n, full.theta_n, "theta_n");
    EXPECT_EQ(std::bit_cast<std::uint64_t>(windowed.river.infiltration),
              std::bit_cast<std::uint64_t>(full.river.infiltration));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(windowed.river.exfiltration),
              std::bit_cast<std::uint64_t>(full.river.exfiltration));
    if (passes > 2) ++several_passes;
  }
  EXPECT_GT(several_passes, 300);
}

// The look-ups the Picard iteration remembers from one iteration to the next (relative
// conductivities, suctions of the mean contents and of the flux limit's first predicted
// contents) give the iteration the results of fresh look-ups to the last bit, also when the
// contents and the liquid fractions of the columns change between the runs that share them.
TEST_F(HydraulicsTest, RememberedLookUpsEqualFreshOnes) {
  std::mt19937 random(1963);
  std::uniform_real_distribution<double> content(0.08, 0.43);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> liquid(static_cast<std::size_t>(p_.n) + 1, 1.0);
  ColumnArrays fresh = c_;
  fresh.kr_theta = fresh.psi_m_theta = fresh.psi_theta = fresh.psi_lower_theta = ColumnArray();
  fresh.conductivity_bracket = BasicColumnArray<int>();
  ASSERT_FALSE(c_.kr_theta.empty() || c_.psi_m_theta.empty() || c_.psi_theta.empty() || c_.psi_lower_theta.empty());
  const auto run = [&](const ColumnArrays& c, double r) {
    RiverTotals river;
    const RichardsOutcome outcome = richards_iteration(SoilColumnKernels{}, {}, p_, c, r, river);
    std::vector<double> v{static_cast<double>(outcome.iterations), outcome.error, outcome.drain, outcome.properties};
    for (const ColumnArray& a : {c.q, c.I, c.H, c.theta, c.theta_m, c.kr}) v.insert(v.end(), a.begin(), a.end());
    return v;
  };
  long long iterations = 0;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const bool frozen = trial % 3 == 0;
    p_.ice_effectiveness = frozen ? 1 : 0;
    c_.liquid_fraction = fresh.liquid_fraction =
        frozen ? ConstColumnArray(std::span<const double>(liquid)) : ConstColumnArray();
    p_.G = 3 + trial % (p_.n - 2);
    p_.W = c_.z[p_.G] + 0.05;
    p_.dt = trial % 2 == 0 ? 600 : 3600;
    const double r = unit(random) < 0.5 ? 0.0 : 2e-6 * unit(random);
    std::vector<double> start;
    for (int j = 0; j <= p_.n; ++j) start.push_back(content(random));
    const auto set_start = [&] {
      for (int j = 0; j <= p_.n; ++j) {
        c_.theta0[j] = c_.theta[j] = c_.theta_m[j] = start[static_cast<std::size_t>(j)];
        c_.q[j] = c_.I[j] = c_.R[j] = c_.X[j] = 0;
      }
    };
    // A first run leaves its look-ups behind; the second starts from the same contents, in
    // frozen columns at other liquid fractions (ice factors below the contents among them).
    for (double& f : liquid) f = frozen ? 0.1 + 0.9 * unit(random) : 1.0;
    set_start();
    run(c_, r);
    for (double& f : liquid) f = frozen ? 0.1 + 0.9 * unit(random) : 1.0;
    set_start();
    const std::vector<double> remembered = run(c_, r);
    set_start();
    const std::vector<double> looked_up = run(fresh, r);
    ExpectBitEqual(remembered, looked_up, "iteration");
    iterations += static_cast<long long>(remembered[0]);
  }
  EXPECT_GT(iterations, 1500);
}

TEST_F(HydraulicsTest, ActiveRangesStopBelowTheWaterTable) {
  Fill(0.3);
  p_.G = 3;
  p_.L = 1;
  struct Case {
    ColumnKernel kernel;
    int last;
  };
  for (const Case& k : {Case{ColumnKernel::kHeads, 5}, Case{ColumnKernel::kFluxes, 4}, Case{ColumnKernel::kUpdate, 8},
                        Case{ColumnKernel::kError, 5}}) {
    EXPECT_EQ(active_range(k.kernel, p_, c_).last, k.last);
  }
  // Near the bottom the heads reach the last layer, whose head the fluxes of the layer
  // above it read.
  p_.G = 7;
  EXPECT_EQ(active_range(ColumnKernel::kHeads, p_, c_).last, 8);
  EXPECT_EQ(active_range(ColumnKernel::kFluxes, p_, c_).last, 7);
  p_.G = 3;
  c_.X[5] = c_.X[6] = 1e-9;  // exchange with a river in the layers below reaches further down
  EXPECT_EQ(active_range(ColumnKernel::kFluxes, p_, c_).last, 6);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

// Three snow layers of 0.1 m (snow type: ksat 1e-4 m/s, θs 0.9, θr 0.01, α 10 1/m, n 2)
// on six loam layers, all snow layers holding snow, through one Richards iteration.
class SnowColumnTest : public LogFixture {
 protected:
  static constexpr int kN = 6;
  static constexpr int kS = 3;
  SnowColumnTest() : soil_(MakeLoam(log_, kN)), snow_(1), scratch_(kN, 1, kS) {
    snow_.ParseBlock(log_,
                     "1 snow { method = MultipleHorizons; layers = 3; ksat = 1e-4; theta_sat = 0.9; "
                     "theta_res = 0.01; alpha = 10; Par_n = 2; thickness = 0.1; }\n");
    soil_hydraulics_ = column_soil_of(soil_);
    snow_hydraulics_ = column_soil_of(snow_);
    c_ = scratch_.arrays();
    p_ = {.soil = &soil_,
          .layers = soil_hydraulics_.layers,
          .maxratio = soil_hydraulics_.maxratio,
          .n = kN,
          .G = kN,
          .dt = 600,
          .snow_layers = snow_hydraulics_.layers,
          .snow_maxratio = snow_hydraulics_.maxratio,
          .n_snow = kS,
          .first = 1 - kS,
          .snow_drainage_density = 10};
    c_.z[0] = 100;
    for (int j = -kS; j <= kN; ++j) {
      const bool snow = j <= 0;
      const SoilRecord& r = snow ? snow_ : soil_;
      const auto h = static_cast<std::size_t>(snow ? j + kS : j);
      c_.d[j] = r.thickness[h];
      c_.theta_s[j] = r.theta_sat[h];
      c_.theta_r[j] = r.theta_res[h];
      if (j > 0) c_.z[j] = c_.z[j - 1] - c_.d[j];
    }
    for (int j = 0; j > -kS; --j) c_.z[j - 1] = c_.z[j] + c_.d[j];
    p_.W = c_.z[kN];
  }
  // Water change [m] of positions first..last over the iteration.
  double Change(int first, int last) const {
    double w = 0;
    for (int j = first; j <= last; ++j) w += (c_.theta[j] - c_.theta0[j]) * c_.d[j];
    return w;
  }
  double Interflow(int first, int last) const {
    double i = 0;
    for (int j = first; j <= last; ++j) i += c_.I[j];
    return i;
  }

  SoilRecord soil_;
  SoilRecord snow_;
  ColumnSoil soil_hydraulics_, snow_hydraulics_;  // the kernels' copies
  ColumnScratch scratch_;
  ColumnArrays c_;
  ColumnParameters p_;
};

// The pack's water flows through the Richards iteration with the soil's: the input enters
// the top of the pack, the pack and the soil each change by their boundary fluxes and
// interflow, and they exchange water only through the flux at position 0, which never
// carries water up from the soil into the pack.
TEST_F(SnowColumnTest, PackWaterReachesTheSoilOnlyThroughPositionZero) {
  struct Case {
    const char* what;
    double snow_theta, soil_theta;
    double snow_liquid;  // liquid fraction of the snow's water (ice weighs fully)
    bool drains;         // the pack gives water to the soil
  };
  p_.snow_ice_effectiveness = 1;
  for (const Case& k :
       {Case{"wet snow over dry soil", 0.4, 0.12, 1, true}, Case{"dry snow over wet soil", 0.02, 0.42, 1, false},
        Case{"frozen snow over dry soil", 0.4, 0.12, 0, false}}) {
    SCOPED_TRACE(k.what);
    std::vector<double> liquid(kS + kN + 1, 1.0);
    std::fill_n(liquid.begin(), kS + 1, k.snow_liquid);
    c_.liquid_fraction = ConstColumnArray(std::span<const double>(liquid), -kS);
    for (int j = -kS; j <= kN; ++j) {
      const double theta = j <= 0 ? k.snow_theta : k.soil_theta;
      c_.theta0[j] = c_.theta_m[j] = c_.theta_n[j] = c_.theta[j] = theta;
      c_.q[j] = c_.I[j] = c_.R[j] = c_.X[j] = 0;
    }
    const double r = 2e-7;
    RiverTotals river;
    const RichardsOutcome run = richards_iteration(SoilColumnKernels{}, {}, p_, c_, r, river);
    EXPECT_GT(run.iterations, 0);
    const double dt = p_.dt;
    EXPECT_NEAR(Change(1 - kS, 0), (c_.q[0] - c_.q[-kS] - Interflow(1 - kS, 0)) * dt, 1e-15);
    EXPECT_NEAR(Change(1, kN), (c_.q[kN] - c_.q[0] - Interflow(1, kN)) * dt, 1e-15);
    EXPECT_DOUBLE_EQ(c_.q[-kS], -r) << "the input enters the top of the pack";
    EXPECT_LE(c_.q[0], 0);
    if (k.drains) {
      EXPECT_LT(c_.q[0], 0);
      EXPECT_GT(c_.I[0], 0) << "the lowest snow layer drains along the pack over the slower soil";
    } else {
      EXPECT_EQ(c_.q[0], 0);
    }
    EXPECT_EQ(Interflow(1 - kS, -1), 0) << "snow layers over equally conducting snow have no interflow";
  }
}

// The dynamic time step follows the fastest layer from the top of the pack: 0.1 m of snow
// at 1e-4 m/s take 1000 s, the loam's layers 10000 s.
TEST_F(SnowColumnTest, DynamicStepStartsAtTheTopOfThePack) {
  for (int j = -kS; j <= kN; ++j) c_.theta[j] = 0.3;
  EXPECT_DOUBLE_EQ(dynamic_step_limit(p_, c_, kN, true, 3600), 1000);
  p_.first = 1;
  EXPECT_DOUBLE_EQ(dynamic_step_limit(p_, c_, kN, true, 20000), 10000);
}

}  // namespace
}  // namespace tolvo::test
