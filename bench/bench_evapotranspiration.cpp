// One step of the potential evapotranspiration on a 1000 × 1000 grid on 1, 2 and 4 threads:
// Penman-Monteith with one and with two vegetation layers (hourly step at midday, global
// radiation and vapour pressure given), and Hamon (daily step).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench_basin.h"
#include "surface/verdunstungsmodellklasse.h"
#include "tables/multilayer_landuse.h"

namespace {

using namespace tolvo;

// Each step covers 1000 x 1000 = 1,000,000 cells, the count given to ReportCellRate; the zone grid
// splits the columns at 500.
constexpr int kRows = 1000;
constexpr int kCols = 1000;

// After the header come a fixed 1, the step length in minutes (60 or 1440 here) and the method
// number the benchmark passes; the rest is the same fixed text for every case.
std::string Section(int method, int step_min) {
  return "[evapotranspiration]\n1\n" + std::to_string(step_min) + "\n" + std::to_string(method) +
         "\n1 1 1 1 1 1 1 1 1 1 1 1\n0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.5 fk\n"
         "etp.asc\n0\netp.txt 0\netr.asc\n0\netr.txt 0\nevap.asc\n0\nevap.txt 0\nevar.asc\n0\nevar.txt 0\n"
         "snowevap.asc\n0\nsnowevap.txt 0\neip.asc\n0\neip.txt 0\nrgex.txt 0\n0.23 0.52 0.25 0\n"
         "0.072 -0.808 1.749 -0.239\n0.7 0.1\n10000\n5 5 5 5 5 5 5 5 5 5 5 5\n0.65 0.1\n\n[end]\n";
}

// A square basin of two zones with every input of the methods, as constant grids with
// a little variation between cells.
class Basin {
 public:
  // All grids must be added before Settle, and the model built after it, because the model's
  // constructor reads the settings Settle fills, the grid table among them.
  Basin(int method, int layers, int step_min) {
    Grid& zone = basin_.Add("zone", 1);
    for (int r = 1; r <= kRows; ++r) {
      // Columns 501 to 1000 get zone code 2 and the rest keep the fill value 1, giving the two
      // sub-basins that BenchBasin's settings declare.
      for (int c = kCols / 2 + 1; c <= kCols; ++c) zone(r, c) = 2;
    }
    Grid& dem = basin_.Add("[elevation_model]", 300);
    for (int r = 1; r <= kRows; ++r) {
      // The fill value 300 is overwritten everywhere: 200 + (r + c) % 500 ranges over 200..699,
      // e.g. r = 1, c = 1 gives 202 and r + c = 500 gives 200.
      for (int c = 1; c <= kCols; ++c) dem(r, c) = 200 + (r + c) % 500;
    }
    const std::map<std::string, double> singles{{"SurfaceEvaporationResistance", 100},
                                                {"albedo", 0.2},
                                                {"temperature", 18},
                                                {"wind_speed", 2.5},
                                                {"global_radiation", 600},
                                                {"vapor_pressure", 12},
                                                {"landuse", 1}};
    for (const auto& [id, value] : singles) basin_.Add(id, value);
    for (int k = 1; k <= layers; ++k) {
      const std::string n = std::to_string(k);
      for (const auto& [id, value] : std::map<std::string, double>{{"landuse", 1},
                                                                   {"leaf_area_index", 4.0 / k},
                                                                   {"root_depth", 0.5},
                                                                   {"vegetation_coverage_degree", 0.8},
                                                                   {"SurfaceCanopyResistance", 70},
                                                                   {"SurfaceIntercepResistance", 5},
                                                                   {"RoughnessLength", 0.5 / k}}) {
        // Each id gets the layer number appended, e.g. layer 2 adds leaf_area_index2 = 2 and
        // RoughnessLength2 = 0.25, while layer 1 gets 4 and 0.5.
        basin_.Add(id + n, value);
      }
    }
    ModelSettings& settings = basin_.Settle("evapo.ctl", Section(method, step_min));
    // Only the two-layer case parses a multilayer land-use entry and hands the table to the
    // settings; with one layer that pointer stays as Settle left it.
    if (layers > 1) {
      multilayer_[1].ParseBlock(basin_.log(),
                                "1 forest_grass { Landuse_Layers = 1, 1; k_extinct = 0.5; LAI_scale = 10; }");
      settings.multilayer_landuse = &multilayer_;
    }
    settings.site = {.latitude = 47.5, .longitude = 8.5, .reference_meridian = 15};
    model_ = std::make_unique<verdunstungsmodellklasse>(basin_.log(), basin_.registry(), settings);
  }

  // Every timed step uses the same date and hour: 13 for the hourly Penman-Monteith cases and 24
  // for the daily Hamon case.
  void Step(long long hour) { model_->PotentialEvapotranspiration({2020, 6, 21, hour}); }

 private:
  // Declared first, so it is destroyed last: the model, then the land-use table, go before the
  // grids, log and scratch folder they were built on.
  bench::BenchBasin basin_{"bench_evapotranspiration", kRows, kCols};
  MultilayerLanduseTable multilayer_{1};
  std::unique_ptr<verdunstungsmodellklasse> model_;
};

// The ThreadLimit outlives the Basin, so the thread count also holds while the model is built;
// building the basin comes before the timed loop and is not measured.
void RunSteps(benchmark::State& state, int method, int layers, int step_min, long long hour) {
  const bench::ThreadLimit limit(static_cast<int>(state.range(0)));
  Basin basin(method, layers, step_min);
  for (auto _ : state) basin.Step(hour);
  bench::ReportCellRate(state, static_cast<long long>(kRows) * kCols);
}

void BM_PenmanMonteithOneLayer(benchmark::State& state) { RunSteps(state, 1, 1, 60, 13); }
// UseRealTime makes the timing and the cells/s rate follow wall-clock time, which is what falls as
// threads are added.
BENCHMARK(BM_PenmanMonteithOneLayer)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PenmanMonteithTwoLayers(benchmark::State& state) { RunSteps(state, 1, 2, 60, 13); }
BENCHMARK(BM_PenmanMonteithTwoLayers)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Hamon(benchmark::State& state) { RunSteps(state, 2, 1, 1440, 24); }
BENCHMARK(BM_Hamon)->Arg(1)->Arg(2)->Arg(4)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
