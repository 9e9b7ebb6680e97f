// The glacier cells' temperatures on one process over a large basin: a 4000 × 4000 grid
// whose basin is a disc of radius 1900 cells, with five round glaciers of radius 40
// cells (about 25,000 glacier cells). Each glacier cell looks for its nearest computed
// cell ring by ring and takes its profile.
//
// BM_GlacierTemperaturesFirstCall: the first call, which builds the search's basin map
// from the marks of every cell; counters: held_B_per_cell, what the process holds more
// after the call than before it (resident memory), per cell of the grid, and
// peak_B_per_cell, the rise of its peak.
// BM_GlacierTemperaturesAgain: a later call, with the map kept (no glacier changed).
// BM_GlacierDonorSearch: the ring search alone, for every glacier cell.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "subsurface/soil/heat/glacier_cell_temperatures.h"

namespace {

using namespace tolvo;

constexpr int kSize = 4000;
constexpr double kNodata = -9999;

// The process's resident memory and its peak [bytes], from /proc/self/status.
struct Resident {
  double now = 0, peak = 0;
};
Resident resident() {
  Resident m;
  std::ifstream status("/proc/self/status");
  std::string key;
  double kb = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> kb) m.now = kb * 1024;
    if (key == "VmHWM:" && status >> kb) m.peak = kb * 1024;
  }
  return m;
}

struct LargeBasin {
  LargeBasin()
      : zone(1, kSize, kSize, kSize),
        glacier(1, kSize, kSize, kSize),
        temperature(1, kSize, kSize, 1, kSize),
        heads(1, kSize, kSize, 1, kSize) {
    glacier.fill(0);  // every page resident before the measurement
    const double centre = (kSize + 1) / 2.0;
    const std::array<std::array<double, 2>, 5> glaciers = {
        {{1000, 1000}, {1000, 3000}, {2000, 2000}, {3000, 1200}, {2900, 2700}}};
    for (int r = 1; r <= kSize; ++r) {
      for (int c = 1; c <= kSize; ++c) {
        zone(r, c) = std::hypot(r - centre, c - centre) <= 1900 ? 1 : kNodata;
        for (const auto& g : glaciers) {
          if (std::hypot(r - g[0], c - g[1]) <= 40) glacier(r, c) = 1;
        }
      }
    }
  }
  GlacierCellGrids grids() {
    return {.zone = zone.view(),
            .glacier = glacier.view(),
            .temperature = temperature.view(),
            .geodetic_heads = heads.view(),
            .own_cell = [this](int r, int c) { return zone(r, c) != kNodata; },
            .rows = {1, kSize},
            .nrows = kSize,
            .ncols = kSize,
            .nodata = kNodata};
  }
  Grid zone, glacier;
  Stack temperature, heads;
};

LargeBasin& basin() {
  static LargeBasin b;
  return b;
}

// The first call of a fresh object; the memory it holds is measured at the first one.
void BM_GlacierTemperaturesFirstCall(benchmark::State& state) {
  const GlacierCellGrids g = basin().grids();
  std::unique_ptr<GlacierCellTemperatures> kept;
  bool measured = false;
  for (auto _ : state) {
    state.PauseTiming();
    kept.reset();
    kept = std::make_unique<GlacierCellTemperatures>();
    const Resident before = resident();
    state.ResumeTiming();
    kept->take(g);
    if (!measured) {
      state.PauseTiming();
      const Resident after = resident();
      const double cells = static_cast<double>(kSize) * kSize;
      state.counters["held_B_per_cell"] = (after.now - before.now) / cells;
      state.counters["peak_B_per_cell"] = (after.peak - before.peak) / cells;
      measured = true;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_GlacierTemperaturesFirstCall)->Unit(benchmark::kMillisecond);

void BM_GlacierTemperaturesAgain(benchmark::State& state) {
  const GlacierCellGrids g = basin().grids();
  GlacierCellTemperatures kept;
  kept.take(g);
  for (auto _ : state) kept.take(g);
}
BENCHMARK(BM_GlacierTemperaturesAgain)->Unit(benchmark::kMillisecond);

// The ring search alone, for every glacier cell: over the map as runs (0) and over the
// whole map, one byte a cell (1).
void BM_GlacierDonorSearch(benchmark::State& state) {
  LargeBasin& b = basin();
  std::vector<int> given;
  std::vector<RingCell> whole;
  std::vector<GridCell> glaciers;
  for (int r = 1; r <= kSize; ++r) {
    const auto mark_of = [&](int c) {
      if (b.zone(r, c) == kNodata) return kOutsideBasin;
      return b.glacier(r, c) >= 1 ? kLendsNothing : 0;
    };
    append_mark_runs(r, kSize, mark_of, given);
    for (int c = 1; c <= kSize; ++c) {
      const int mark = mark_of(c);
      whole.push_back(mark == 0 ? RingCell::kDonor : mark == kLendsNothing ? RingCell::kBasin : RingCell::kOutside);
      if (mark == kLendsNothing) glaciers.push_back({r, c});
    }
  }
  const MarkRuns runs = merge_mark_runs(given, kSize);
  const RunMap run_map = runs.view(kSize, kSize);
  const RingMap ring_map{.cells = whole, .nrows = kSize, .ncols = kSize};
  const bool by_runs = state.range(0) == 0;
  for (auto _ : state) {
    for (const GridCell& cell : glaciers) {
      benchmark::DoNotOptimize(by_runs ? find_temperature_donor(run_map, cell.row, cell.col)
                                       : find_temperature_donor(ring_map, cell.row, cell.col));
    }
  }
  state.counters["glacier_cells"] = static_cast<double>(glaciers.size());
}
BENCHMARK(BM_GlacierDonorSearch)->ArgName("whole_map")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
