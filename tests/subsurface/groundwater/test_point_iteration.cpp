// The point iteration of several layers in lockstep: every layer ends with the heads, the
// sweep count and the largest change it reaches when it is iterated alone, bit for bit,
// though the layers stop after different numbers of sweeps.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "framework/halo_exchange.h"
#include "framework/run_context.h"
#include "subsurface/groundwater/groundwater_kernels.h"
#include "subsurface/groundwater/point_iteration.h"
#include "subsurface/groundwater/small_layer.h"

namespace tolvo {
namespace {

constexpr int kRows = 6;
constexpr int kCols = 5;

// Two leaky layers: a well pumps the lower layer, which a fixed head in its corner feeds,
// and the upper layer drains towards its fixed head at the other corner. The lower layer
// conducts ten times better, so the two need different numbers of sweeps.
struct TwoLayers {
  TwoLayers() {
    for (Grid* g : {&upper.h, &upper.h_old, &upper.iterate}) g->fill(45);
    upper.fixed_head(1, 1) = 44;
    lower.top.fill(42);
    lower.kx.fill(1e-3);
    lower.ky.fill(1e-3);
    for (Grid* g : {&lower.h, &lower.h_old, &lower.iterate}) g->fill(41);
    lower.fixed_head(kRows, kCols) = 41.5;
    lower.fixed_flux(3, 3) = -2e-4;
    const AquiferDomain d = upper.domain();
    ComputeLayerLeakage(d, upper.layer(), lower.layer(), upper.rows());
    lower.leakage.fill(0);
    views[1] = upper.layer();
    views[2] = lower.layer();
    for (const int n : {1, 2}) ApplyFixedHeads(d, views[static_cast<std::size_t>(n)], upper.rows());
    for (const int n : {1, 2}) ComputeLayerTransmissivities(d, views[static_cast<std::size_t>(n)], {}, upper.rows());
  }
  test::SmallLayer upper{kRows, kCols};
  test::SmallLayer lower{kRows, kCols};
  std::array<AquiferLayer, 3> views{};
};

struct Case {
  std::string name;
  SorParameters p;
  PointIterationLimits limits;
};

TEST(PointIteration, LayersInLockstepStopWhereEachWouldStopAlone) {
  const std::vector<Case> cases = {
      {"fixed relaxation", {.dt_s = 3600, .alpha = 1, .relaxation = 1.5, .adaptive = false}, {1000, 1e-9}},
      {"adaptive relaxation, time-weighted",
       {.dt_s = 3600, .alpha = 0.7, .relaxation = 1, .adaptive = true},
       {1000, 1e-9}},
      // The iteration limit stops the slower layer before it converges.
      {"iteration limit", {.dt_s = 3600, .alpha = 1, .relaxation = 1.2, .adaptive = false}, {12, 1e-4}},
  };
  RunContext run;
  run.strip = {1, kRows};
  const HaloRowSplit rows = split_rows_at_halo(run, run.strip);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TwoLayers together;
    TwoLayers alone;
    HaloExchange halo;
    PointIteration lockstep(2, kRows);
    lockstep.Solve(run, together.upper.domain(), together.views, 1, 2, together.upper.storage.view(), k.p, k.limits,
                   rows, halo);
    PointIteration single(2, kRows);
    std::array<LayerIterations, 3> solo{};
    for (const int n : {1, 2}) {
      single.Solve(run, alone.upper.domain(), alone.views, n, n, alone.upper.storage.view(), k.p, k.limits, rows, halo);
      solo[static_cast<std::size_t>(n)] = single.layer(n);
    }
    EXPECT_NE(lockstep.layer(1).count, lockstep.layer(2).count);
    for (const int n : {1, 2}) {
      SCOPED_TRACE("layer " + std::to_string(n));
      const LayerIterations& got = lockstep.layer(n);
      const LayerIterations& expected = solo[static_cast<std::size_t>(n)];
      EXPECT_EQ(got.count, expected.count);
      EXPECT_EQ(got.err, expected.err);
      EXPECT_EQ(got.omega_sum, expected.omega_sum);
      EXPECT_EQ(got.omega_count, expected.omega_count);
      EXPECT_LE(got.count, k.limits.max_iterations);
      const AquiferLayer& a = together.views[static_cast<std::size_t>(n)];
      const AquiferLayer& b = alone.views[static_cast<std::size_t>(n)];
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          EXPECT_EQ(a.h(r, c), b.h(r, c)) << r << " " << c;
          EXPECT_EQ(a.iterate(r, c), b.iterate(r, c)) << r << " " << c;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvo
