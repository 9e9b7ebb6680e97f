// The start-state kernels of a soil column, on columns whose surface lies at 0 m so that
// the layer depths are exact.
#include <gtest/gtest.h>

#include <vector>

#include "subsurface/soil/soil_start_state.h"

namespace tolvo {
namespace {

// Layer bottoms of layers 0.1, 0.2, 0.3 and 0.4 m thick below a surface at 0 m.
const std::vector<double> kHeights = {0, -0.1, -0.3, -0.6, -1.0};

TEST(SoilStartState, NumberOfUnsaturatedLayers) {
  const struct {
    int layers;
    double divisor;
    int n;
  } from_divisor[] = {{5, 2, 3}, {5, 1, 5}, {5, 4, 2}, {5, 10, 1}, {5, 0.5, 5}, {5, 1e-9, 5}, {1, 1, 1}};
  for (const auto& c : from_divisor) {
    EXPECT_EQ(UnsaturatedLayersFromDivisor(c.layers, c.divisor), c.n) << c.layers << " / " << c.divisor;
  }
  const struct {
    double depth;
    int n;
  } from_depth[] = {{0.05, 0}, {0.1, 0}, {0.15, 1}, {0.3, 1}, {0.31, 2}, {0.9, 3}, {1.5, 4}};
  for (const auto& c : from_depth) EXPECT_EQ(UnsaturatedLayersAboveDepth(kHeights, c.depth), c.n) << c.depth;
}

TEST(SoilStartState, GroundwaterSurfaceClimbsThroughTheSaturatedLayersOnTheBottom) {
  const std::vector<double> sat = {0.4, 0.4, 0.4, 0.4, 0.4};
  const struct {
    const char* label;
    std::vector<double> theta;
    GroundwaterSurface expected;
  } cases[] = {
      {"layers 3 and 4 saturated", {0.4, 0.2, 0.3, 0.4, 0.4}, {3, 0.3, -0.3}},
      {"only the bottom layer saturated", {0.4, 0.2, 0.3, 0.35, 0.4}, {0, 0.2, -1.0}},
      {"every layer saturated", {0.4, 0.4, 0.4, 0.4, 0.4}, {1, 0.4, 0}},
      {"a saturated layer above an unsaturated one stays out", {0.4, 0.4, 0.2, 0.4, 0.4}, {3, 0.2, -0.3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const GroundwaterSurface s = FindGroundwaterSurface(c.theta, sat, kHeights);
    EXPECT_EQ(s.level, c.expected.level);
    EXPECT_DOUBLE_EQ(s.theta_above, c.expected.theta_above);
    EXPECT_DOUBLE_EQ(s.distance_m, c.expected.distance_m);
  }
}

TEST(SoilStartState, DrainLayerAndRootZoneWater) {
  const struct {
    double depth;
    int layer;
  } drains[] = {{0.005, 0}, {0.01, 0}, {0.05, 1}, {0.11, 1}, {0.12, 2}, {0.8, 4}, {3, 4}};
  for (const auto& c : drains) EXPECT_EQ(DrainageLayer(kHeights, c.depth), c.layer) << c.depth;

  const std::vector<double> theta = {0.4, 0.1, 0.2, 0.3, 0.4};
  // 0.1 x 0.1 + 0.2 x 0.2 + 0.05 x 0.3 for 0.35 m; the whole column for 2 m.
  EXPECT_DOUBLE_EQ(WaterInDepthRange(kHeights, theta, 0.35), 0.01 + 0.04 + 0.015);
  EXPECT_DOUBLE_EQ(WaterInDepthRange(kHeights, theta, 2), 0.01 + 0.04 + 0.09 + 0.16);
  EXPECT_DOUBLE_EQ(WaterInDepthRange(kHeights, theta, 0.05), 0.005);
}

// A straight line from the air temperature at the surface to the lower-boundary
// temperature at the column bottom, at the layer middles (by hand: depths 0.05, 0.2, 0.45
// and 0.8 m of a 1 m column, T = −10 + 15 · depth).
TEST(SoilStartState, SoilTemperaturesFromAirToLowerBoundary) {
  std::vector<double> T(5, 99);
  InitialSoilTemperatures(kHeights, -10, 5, T);
  const std::vector<double> expected = {5, -9.25, -7, -3.25, 2};
  for (std::size_t i = 0; i < T.size(); ++i) EXPECT_NEAR(T[i], expected[i], 1e-12) << i;
}

// Three snow layers above a soil surface at 100 m (bottoms of levels 0..3 at 100.6, 100.5,
// 100.3 and 100 m): the pack is the run of snow from the lowest layer up; its layers take
// a straight line in depth from the air to the top soil layer's temperature (by hand:
// pack depth 0.5 m, centres at 0.1 and 0.35 m), never above 0 °C.
TEST(SoilStartState, SnowLayersFromAirToSoil) {
  constexpr double kNodata = -9999;
  const std::vector<double> thickness = {0, 0.1, 0.2, 0.3};
  const std::vector<double> heights = {100.6, 100.5, 100.3, 100};
  const struct {
    const char* label;
    std::vector<double> solid;
    double air;
    int upper;
    std::vector<double> T;
  } cases[] = {
      {"snow in layers 2 and 3", {10, 0, 5, 5}, -10, 2, {kNodata, kNodata, -7.6, -1.6}},
      {"a warm air never gives snow above 0 °C", {10, 0, 5, 5}, 4, 2, {kNodata, kNodata, 0, 0}},
      {"no snow in the lowest layer: snow-free", {10, 5, 5, 0}, -10, 4, {kNodata, kNodata, kNodata, kNodata}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<double> T(4, 99);
    EXPECT_EQ(InitialSnowTemperatures(c.solid, thickness, heights, c.air, 2, kNodata, T), c.upper);
    for (std::size_t i = 0; i < T.size(); ++i) EXPECT_NEAR(T[i], c.T[i], 1e-12) << i;
  }
}

}  // namespace
}  // namespace tolvo
