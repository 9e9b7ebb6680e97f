// The single linear storage. Expected values: the exact solution of dS/dt = I − Q with
// S = k · Q under constant inflow, Q(t) = I + (Q(0) − I) · exp(−t / k) (Nash 1957; Chow,
// Maidment & Mays 1988, Applied Hydrology, ch. 8), and hand calculations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/linear_storage.h"

namespace tolvo {
namespace {

// Constant inflow over n steps reproduces the analytic solution at t = n · dt.
TEST(LinearStorage, ConstantInflowFollowsTheExactSolution) {
  struct Case {
    double dt, k, start, inflow;
    int steps;
  };
  const Case cases[] = {
      {60, 600, 0, 1, 10},    // a reservoir of k = 600 min filling from empty: 1 − e^−1 after 10 h
      {60, 120, 0, 1, 4},     // k = 2 h: 0.3935, 0.6321, 0.7769, 0.8647 after 1 to 4 h
      {1, 5, 10, 0, 30},      // a pulse receding without inflow, steps counted in steps
      {1, 0.25, 2.5, 7, 3},   // a short constant: nearly the inflow after one step
      {0.5, 40, 30, 12, 80},  // draining towards a lower inflow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("dt " + std::to_string(c.dt) + " k " + std::to_string(c.k));
    const double a = linear_storage_coefficient(c.dt, c.k);
    double q = c.start;
    for (int n = 1; n <= c.steps; ++n) {
      q = linear_storage_outflow(q, c.inflow, a);
      const double exact = c.inflow + (c.start - c.inflow) * std::exp(-n * c.dt / c.k);
      EXPECT_NEAR(q, exact, 1e-12 * (1 + std::fabs(exact))) << "step " << n;
    }
  }
  // The hand values of the second case, 1 − exp(−t / 120 min) for t = 60..240 min.
  const double a = linear_storage_coefficient(60, 120);
  double q = 0;
  for (const double expected : {0.3935, 0.6321, 0.7769, 0.8647}) {
    q = linear_storage_outflow(q, 1, a);
    EXPECT_NEAR(q, expected, 5e-5);
  }
  // One step with k = 1 step moves the outflow 1 − e^−1 = 0.632121 of the way to the inflow.
  EXPECT_NEAR(linear_storage_outflow(0, 1, linear_storage_coefficient(1, 1)), 0.632120558828558, 1e-15);
  EXPECT_NEAR(linear_storage_outflow(2, 1, linear_storage_coefficient(1, 1)), 2 - 0.632120558828558, 1e-15);
}

TEST(LinearStorage, AConstantThatIsNoPositiveNumberPassesTheInflowOn) {
  for (const double k : {0.0, -5.0, std::nan("")}) {
    SCOPED_TRACE(k);
    const double a = linear_storage_coefficient(60, k);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(linear_storage_outflow(0.3, 1.7, a), 1.7);
    EXPECT_EQ(linear_storage_content_per_outflow(a), 0);
  }
}

// The content a / (1 − a) · Q plus the inflow minus the outflow of each step is the content
// after it, for water and for tracer mass (content times concentration), to round-off over
// many steps of changing inflow; a pulse leaves the storage whole.
TEST(LinearStorage, WaterAndTracerBalancesCloseEveryStep) {
  const double a = linear_storage_coefficient(60, 300);
  const double per_outflow = linear_storage_content_per_outflow(a);
  EXPECT_NEAR(per_outflow, 1 / (std::exp(0.2) - 1), 1e-12);  // a / (1 − a) for a = e^−0.2
  double q = 0, conc = 0;
  double water_in = 0, water_out = 0, tracer_in = 0, tracer_out = 0;
  for (int n = 1; n <= 500; ++n) {
    const double inflow = n <= 100 ? 2 + std::sin(0.3 * n) : 0.0;
    const double inflow_conc = 5 + (n % 7);
    const double content_before = per_outflow * q;
    const double mass_before = content_before * conc;
    conc = linear_storage_concentration(q, conc, inflow, inflow_conc, a);
    q = linear_storage_outflow(q, inflow, a);
    EXPECT_NEAR(content_before + inflow - q, per_outflow * q, 1e-12 * (1 + per_outflow * q)) << "step " << n;
    EXPECT_NEAR(mass_before + inflow * inflow_conc - q * conc, per_outflow * q * conc,
                1e-11 * (1 + per_outflow * q * conc))
        << "step " << n;
    water_in += inflow;
    water_out += q;
    tracer_in += inflow * inflow_conc;
    tracer_out += q * conc;
  }
  const double left = per_outflow * q;
  EXPECT_NEAR(water_in, water_out + left, 1e-10 * water_in);
  EXPECT_NEAR(tracer_in, tracer_out + left * conc, 1e-10 * tracer_in);
}

TEST(LinearStorage, ConcentrationsMixByTheSharesOfTheNewOutflow) {
  // Equal parts of a = 0.5: (1 · 10 · 0.5 + 1 · 20 · 0.5) / 1.
  EXPECT_NEAR(linear_storage_concentration(1, 20, 1, 10, 0.5), 15, 1e-12);
  // Nothing flowing: no concentration.
  EXPECT_EQ(linear_storage_concentration(0, 20, 0, 10, 0.5), 0);
  // A storage that passes its inflow on carries the inflow's concentration.
  EXPECT_EQ(linear_storage_concentration(3, 20, 2, 10, 0), 10);
}

// Main channel and flood plain side by side: the sum of the two storages' outflows.
TEST(LinearStorage, SideBySideStoragesAddTheirOutflows) {
  const double a_flood = linear_storage_coefficient(1, 4), a_main = linear_storage_coefficient(1, 0.5);
  const double sum = side_by_side_linear_storages_outflow(a_flood, 0.2, 0.6, a_main, 1.8, 5.4);
  EXPECT_NEAR(sum, linear_storage_outflow(0.2, 0.6, a_flood) + linear_storage_outflow(1.8, 5.4, a_main), 1e-14);
  // Hand value: 0.2 e^−0.25 + 0.6 (1 − e^−0.25) + 1.8 e^−2 + 5.4 (1 − e^−2).
  EXPECT_NEAR(sum, 0.2 * 0.778800783 + 0.6 * 0.221199217 + 1.8 * 0.135335283 + 5.4 * 0.864664717, 1e-8);
}

}  // namespace
}  // namespace tolvo
