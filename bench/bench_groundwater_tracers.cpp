// The mixing of the groundwater tracers: one part of a sub-step's mixing of two tracers in
// two layers of side x side cells (the top layer flowing east and south, the lower one
// west, leakage of either sign between them), on one thread. A sub-step whose flows drain
// a cell many times over splits into up to 10000 such parts.
//
// BM_GroundwaterTracerMixLayerCalls mixes each tracer and layer with MixTracerLayer, which
// computes the cells' volumes on every call. BM_GroundwaterTracerMixPart mixes with the
// volumes the model computes once per sub-step (LayerMixing), all tracers of a row at once.
// Argument: side (10: about the example basin, 200: a larger one). Counter: cell updates
// (cell, layer and tracer) per second.
//
// On the 8-core development machine (CPU time, under load from other builds): MixTracerLayer
// as it was before LayerMixing (volumes on every call, a row loop per tracer and layer)
// 14 and 17 M/s at side 10 and 200; BM_GroundwaterTracerMixPart 216 and 87 M/s.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <deque>
#include <vector>

#include "framework/matrix.h"
#include "subsurface/groundwater/groundwater_kernels.h"
#include "subsurface/groundwater/groundwater_tracers.h"

namespace {

using namespace tolvo;

constexpr int kLayers = 2;
constexpr int kTracers = 2;
constexpr int kParts = 100;

struct TwoLayers {
  explicit TwoLayers(int side) : side(side) {
    const auto make = [&](auto value) -> Grid& {
      Grid& g = grids.emplace_back(1, side, side, side);
      for (int r = 1; r <= side; ++r) {
        for (int c = 1; c <= side; ++c) g(r, c) = value(r, c);
      }
      return g;
    };
    const Grid& zone = make([](int, int) { return 1.0; });
    domain = {.zone = zone.view(), .cellsize = 100, .nrows = side, .ncols = side};
    layers.resize(kLayers + 1);
    for (int n = 1; n <= kLayers; ++n) {
      AquiferLayer& l = layers[static_cast<std::size_t>(n)];
      Grid& h = make([n](int r, int c) { return n == 1 ? 60 - 0.01 * c - 0.006 * r : 40 + 0.008 * c; });
      l.h = h.view();
      l.h_old = h.view();
      l.tx = make([](int, int) { return 1e-2; }).view();
      l.ty = make([](int, int) { return 2e-2; }).view();
      l.qx = make([side](int, int c) { return c < side ? 0.0 : kNodata; }).view();
      l.qy = make([side](int r, int) { return r < side ? 0.0 : kNodata; }).view();
      l.top = make([n](int, int) { return n == 1 ? 80.0 : 45.0; }).view();
      l.thickness = make([n](int, int) { return n == 1 ? 30.0 : 20.0; }).view();
      l.storage = make([](int, int) { return 0.1; }).view();
      l.leakage = make([n](int r, int c) { return n == 1 ? ((r + c) % 2 == 0 ? 2e-6 : -1e-6) : 0.0; }).view();
    }
    for (int k = 0; k < kTracers * kLayers; ++k) {
      concentration.push_back(&make([k](int r, int c) { return 1.0 + k + 0.01 * r + 0.02 * c; }));
      mixed.push_back(&make([](int, int) { return 0.0; }));
    }
  }
  // The concentrations of tracer t (0-based) around layer n.
  TracerLayerConcentrations Around(int t, int n) const {
    const auto at = [&](int k) {
      return k >= 1 && k <= kLayers
                 ? ConstGridView(concentration[static_cast<std::size_t>(t * kLayers + k - 1)]->view())
                 : ConstGridView();
    };
    return {at(n - 1), at(n), at(n + 1)};
  }
  GridView Mixed(int t, int n) const { return mixed[static_cast<std::size_t>(t * kLayers + n - 1)]->view(); }
  int side;
  std::deque<Grid> grids;
  AquiferDomain domain;
  std::vector<AquiferLayer> layers;
  std::vector<Grid*> concentration, mixed;
};

void BM_GroundwaterTracerMixLayerCalls(benchmark::State& state) {
  omp_set_num_threads(1);
  const int side = static_cast<int>(state.range(0));
  const TwoLayers basin(side);
  int part = 1;
  for (auto _ : state) {
    for (int t = 0; t < kTracers; ++t) {
      for (int n = 1; n <= kLayers; ++n) {
        MixTracerLayer(basin.domain, basin.layers, n, 3600, basin.Around(t, n), basin.Mixed(t, n), {1, side}, kParts,
                       part);
      }
    }
    part = part % kParts + 1;
  }
  state.counters["cell_updates_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * side * side * kLayers * kTracers, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GroundwaterTracerMixLayerCalls)->Arg(10)->Arg(200)->ArgName("side")->Unit(benchmark::kMicrosecond);

void BM_GroundwaterTracerMixPart(benchmark::State& state) {
  omp_set_num_threads(1);
  const int side = static_cast<int>(state.range(0));
  const TwoLayers basin(side);
  std::vector<LayerMixing> mixing(kLayers + 1);
  std::vector<TracerLayerConcentrations> from;
  std::vector<GridView> into;
  for (int n = 1; n <= kLayers; ++n) {
    mixing[static_cast<std::size_t>(n)].Compute(basin.domain, basin.layers, n, 3600, {1, side});
    mixing[static_cast<std::size_t>(n)].Split(kParts);
    for (int t = 0; t < kTracers; ++t) {
      from.push_back(basin.Around(t, n));
      into.push_back(basin.Mixed(t, n));
    }
  }
  const std::span<const TracerLayerConcentrations> from_all = from;
  const std::span<const GridView> into_all = into;
  int part = 1;
  for (auto _ : state) {
    for (int r = 1; r <= side; ++r) {
      for (int n = 1; n <= kLayers; ++n) {
        const std::size_t first = static_cast<std::size_t>(n - 1) * kTracers;
        mixing[static_cast<std::size_t>(n)].MixRow(r, from_all.subspan(first, kTracers),
                                                   into_all.subspan(first, kTracers), part);
      }
    }
    part = part % kParts + 1;
  }
  state.counters["cell_updates_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * side * side * kLayers * kTracers, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GroundwaterTracerMixPart)->Arg(10)->Arg(200)->ArgName("side")->Unit(benchmark::kMicrosecond);

}  // namespace
