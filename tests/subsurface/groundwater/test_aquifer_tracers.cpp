// The groundwater model's tracers as a whole (AquiferTracers): a sub-step's mixing split into
// an odd or even number of parts ends in the storage grids with the values of the mixing
// kernel applied part by part, the flux grid takes the top layer's, and cells outside the
// basin keep theirs; the decay touches only the decaying tracers' layer and active cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "framework/run_context.h"
#include "subsurface/groundwater/aquifer_tracers.h"
#include "subsurface/groundwater/two_layer_aquifer.h"

namespace tolvo {
namespace {

using test::TwoLayerAquifer;
constexpr int kRows = TwoLayerAquifer::kRows, kCols = TwoLayerAquifer::kCols;
constexpr RowRange kAll{1, kRows};
constexpr double kOutside = 7.5;  // the concentration of the cell outside the basin

// Start concentration of tracer t in layer n; the cell (3, 4) lies outside the basin.
double Start(int t, int n, int r, int c) {
  return r == 3 && c == 4 ? kOutside : 1.0 + 3 * t + (n == 1 ? r + 0.5 * c : 2.0 * c);
}

template <typename Value>
Grid Filled(Value value) {
  Grid g(1, kRows, kCols, kRows);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) g(r, c) = value(r, c);
  }
  return g;
}

// Two tracers in two layers, none of them decaying.
void MakeTracers(AquiferTracers& tracers) {
  tracers.Reset(2);
  for (int t = 1; t <= 2; ++t) {
    AquiferTracers::Tracer& tracer = tracers.tracer(t);
    tracer.layers.resize(3);
    for (int n = 1; n <= 2; ++n) {
      AquiferTracers::Layer& layer = tracer.layers[static_cast<std::size_t>(n)];
      layer.storage = Filled([t, n](int r, int c) { return Start(t, n, r, c); });
      layer.mixed = Filled([](int, int) { return kNodata; });
    }
    tracer.flux = Filled([](int, int) { return kNodata; });
  }
}

TEST(AquiferTracers, PartsOfASubStepEndInTheStorageGrids) {
  // The lower layer's storage coefficient sets how much of its water a cell sends out over
  // the hour, and so the number of parts: the cases take one, an odd and an even number.
  const double lower_storage[] = {1e-2, 3e-4, 2e-4, 1.2e-4};
  std::set<int> part_counts;
  for (const double s2 : lower_storage) {
    SCOPED_TRACE(s2);
    TwoLayerAquifer aquifer(5e-2, 0.1, s2, [](int r, int c) { return (r + c) % 2 == 0 ? -1.5e-6 : -2e-6; });
    aquifer.grids.front()(3, 4) = kNodata;
    const AquiferDomain& d = aquifer.domain;
    const std::vector<AquiferLayer>& layers = aquifer.layers;
    AquiferTracers tracers;
    MakeTracers(tracers);

    // By hand of the kernel: every part mixes every layer from the concentrations at the
    // part's start, with 1/parts of the sub-step's flows.
    const double share =
        std::max(LargestOutflowShare(d, layers, 1, 3600, kAll), LargestOutflowShare(d, layers, 2, 3600, kAll));
    const int parts = static_cast<int>(std::max(std::ceil(share), 1.0));
    part_counts.insert(parts);
    Grid* expected[2][3] = {};
    for (int t = 1; t <= 2; ++t) {
      for (int n = 1; n <= 2; ++n) {
        expected[t - 1][n] = &aquifer.make([t, n](int r, int c) { return Start(t, n, r, c); });
      }
    }
    for (int part = 1; part <= parts; ++part) {
      Grid* next[2][3] = {};
      for (int t = 0; t < 2; ++t) {
        const auto at = [&](int k) {
          return k >= 1 && k <= 2 ? ConstGridView(expected[t][k]->view()) : ConstGridView();
        };
        for (int n = 1; n <= 2; ++n) {
          next[t][n] = &aquifer.make([&](int r, int c) { return (*expected[t][n])(r, c); });
          MixTracerLayer(d, layers, n, 3600, {at(n - 1), at(n), at(n + 1)}, next[t][n]->view(), kAll, parts, part);
        }
      }
      for (int t = 0; t < 2; ++t) {
        for (int n = 1; n <= 2; ++n) expected[t][n] = next[t][n];
      }
    }

    tracers.Mix(RunContext{}, d, layers, 3600, kAll, kAll);
    for (int t = 1; t <= 2; ++t) {
      const ConstGridView flux = tracers.tracer(t).flux.view();
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          for (int n = 1; n <= 2; ++n) {
            ASSERT_EQ(tracers.concentration(t, n)(r, c), (*expected[t - 1][n])(r, c))
                << "tracer " << t << " layer " << n << " cell " << r << "," << c << " of " << parts << " parts";
          }
          ASSERT_EQ(flux(r, c), d.active(r, c) ? tracers.concentration(t, 1)(r, c) : kNodata);
        }
      }
      EXPECT_EQ(tracers.concentration(t, 2)(3, 4), kOutside);
      EXPECT_NE(tracers.concentration(t, 2)(2, 2), Start(t, 2, 2, 2)) << "the tracer moved";
    }
  }
  EXPECT_TRUE(part_counts.contains(1));
  EXPECT_TRUE(std::ranges::any_of(part_counts, [](int p) { return p > 1 && p % 2 == 1; }));
  EXPECT_TRUE(std::ranges::any_of(part_counts, [](int p) { return p % 2 == 0; }));
}

// The top layer decays only where no soil column holds its water (the soil's saturated
// water -1): a column decays it with its own layers.
TEST(AquiferTracers, DecayTakesOnlyTheDecayingTracersLayerOnActiveCellsWithoutSoilColumns) {
  TwoLayerAquifer aquifer(1e-2, 0.1, 0.1, [](int, int) { return 0.0; });
  aquifer.grids.front()(3, 4) = kNodata;
  AquiferTracers tracers;
  MakeTracers(tracers);
  tracers.tracer(2).decay = 0.5;
  const auto column = [](int, int c) { return c % 2 == 0; };
  const Grid& soil_water = aquifer.make([&](int r, int c) { return column(r, c) ? 0.1 * (r % 2) : -1.0; });
  tracers.Decay(aquifer.domain, 2, kAll);
  tracers.Decay(aquifer.domain, 1, kAll, soil_water.view());
  for (int t = 1; t <= 2; ++t) {
    for (int n = 1; n <= 2; ++n) {
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          const bool decays = t == 2 && aquifer.domain.active(r, c) && (n == 2 || !column(r, c));
          EXPECT_EQ(tracers.concentration(t, n)(r, c), Start(t, n, r, c) * (decays ? 0.5 : 1.0))
              << "tracer " << t << " layer " << n << " cell " << r << "," << c;
        }
      }
    }
  }
  EXPECT_TRUE(tracers.concentration(3, 1).empty()) << "no third tracer";
}

}  // namespace
}  // namespace tolvo
