// The soil water of a cell whose glacier share changes: the column holds the soil beside the
// glacier, the soil under it counts as saturated; expected contents by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "subsurface/soil/glacier_area_soil_water.h"

namespace tolvo {
namespace {

struct GlacierAreaCase {
  const char* name;
  double f_old, f_new;
  std::vector<double> theta;     // layers 1..2 before
  std::vector<double> expected;  // after
  double short_mm;
};

// Two layers, 0.5 m and 1 m thick, saturated at 0.5 and 0.4, residual 0.05 and 0.1.
TEST(GlacierAreaSoilWater, KeepsTheCellsWaterWithTheSoilUnderTheGlacierSaturated) {
  const std::vector<double> sat = {0, 0.5, 0.4};
  const std::vector<double> res = {0, 0.05, 0.1};
  const std::vector<double> d = {0, 0.5, 1.0};
  const GlacierAreaCase cases[] = {
      // (0.3 * 0.5 + 0.5 * 0.25) / 0.75 and (0.2 * 0.5 + 0.4 * 0.25) / 0.75.
      {"shrinks", 0.5, 0.25, {0.3, 0.2}, {0.275 / 0.75, 0.2 / 0.75}, 0},
      // A cell the glacier covered entirely comes out saturated.
      {"vanishes from a full cell", 1, 0, {0.1, 0.1}, {0.5, 0.4}, 0},
      // The covered quarter lacks 0.2 and 0.2 of saturation: 0.05 over the cell, taken from
      // the half left beside the glacier: 0.3 - 0.1 and 0.2 - 0.1.
      {"grows", 0.25, 0.5, {0.3, 0.2}, {0.2, 0.1}, 0},
      // Layer 2 lacks 0.3 * 0.25 * 1 m and has nothing above residual; layer 1 gives its
      // own 0.05 * 0.25 * 0.5 m and layer 2's 0.075 m over the 0.75 * 0.5 m beside.
      {"grows over a dry layer", 0, 0.25, {0.45, 0.1}, {0.45 - (0.00625 + 0.075) / 0.375, 0.1}, 0},
      // Layer 1 gives 0.05 * 0.8 * 0.5 m of its 0.4 * 0.2 * 0.5 m above residual, then the
      // rest for layer 2, which can give only (0.15 - 0.1) * 0.2 * 1 m of the 0.25 * 0.8 * 1 m
      // it lacks: 0.2 - 0.01 - 0.02 m, 170 mm, short.
      {"grows over dry soil", 0, 0.8, {0.45, 0.15}, {0.05, 0.1}, 170},
      // Nothing is left beside the glacier: (0.2 * 0.5 m + 0.2 * 1 m) * 0.5 = 150 mm short.
      {"covers the whole cell", 0.5, 1, {0.3, 0.2}, {0.3, 0.2}, 150},
      // Nodata and shares beyond 0..1 count as 0 and 1.
      {"nodata to above 1", -9999, 1.2, {0.3, 0.2}, {0.3, 0.2}, (0.2 * 0.5 + 0.2 * 1) * 1000},
      {"unchanged", 0.4, 0.4, {0.3, 0.2}, {0.3, 0.2}, 0},
  };
  for (const GlacierAreaCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::vector<double> theta = {0.99, t.theta[0], t.theta[1]};
    const SoilLayersOfCell soil{.theta = theta, .theta_sat = sat, .theta_res = res, .thickness_m = d, .n_layers = 2};
    const auto water_mm = [&](double f) {
      f = std::clamp(f, 0.0, 1.0);
      double w = 0;
      for (int k = 1; k <= 2; ++k) w += d[k] * (theta[k] * (1 - f) + sat[k] * f) * 1000;
      return w;
    };
    const double before = water_mm(t.f_old);
    const double short_mm = KeepSoilWaterOverGlacierArea(soil, t.f_old, t.f_new);
    EXPECT_NEAR(theta[1], t.expected[0], 1e-12);
    EXPECT_NEAR(theta[2], t.expected[1], 1e-12);
    EXPECT_EQ(theta[0], 0.99) << "level 0 is no layer";
    EXPECT_NEAR(short_mm, t.short_mm, 1e-9);
    // What the cell holds after, and what it could not be given, is what it held before.
    EXPECT_NEAR(water_mm(t.f_new), before + short_mm, 1e-9);
  }
}

// The column beside the glacier keeps the cell's tracer mass: amounts per area of that
// part scale with it, concentrations with the layers' water over it.
TEST(GlacierAreaSoilWater, TheColumnBesideTheGlacierKeepsTheCellsTracer) {
  const std::vector<double> before = {0, 0.3, 0.2};
  const std::vector<double> after = {0, 0.275 / 0.75, 0.2 / 0.75};  // the shrinking case above
  std::vector<double> amounts = {2, 6, 9};
  KeepSoilTracerOverGlacierArea(amounts, false, before, after, 0.5, 0.25);
  EXPECT_NEAR(amounts[0], 2 * 0.5 / 0.75, 1e-12);
  EXPECT_NEAR(amounts[1], 6 * 0.5 / 0.75, 1e-12);
  EXPECT_NEAR(amounts[2], 9 * 0.5 / 0.75, 1e-12);
  std::vector<double> concentrations = {3, 10, 20};
  KeepSoilTracerOverGlacierArea(concentrations, true, before, after, 0.5, 0.25);
  EXPECT_EQ(concentrations[0], 3);
  // c θ (1 - f): 10 * 0.3 * 0.5 and 20 * 0.2 * 0.5 stay in the cell.
  EXPECT_NEAR(concentrations[1] * after[1] * 0.75, 1.5, 1e-12);
  EXPECT_NEAR(concentrations[2] * after[2] * 0.75, 2.0, 1e-12);
  // A cell covered entirely keeps its values.
  std::vector<double> covered = {2, 6, 9};
  KeepSoilTracerOverGlacierArea(covered, false, before, before, 0.5, 1);
  EXPECT_EQ(covered, (std::vector<double>{2, 6, 9}));
}

}  // namespace
}  // namespace tolvo
