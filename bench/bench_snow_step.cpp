// The snow model's first half-step (accumulation and melt of every cell) on a 1000 × 1000
// grid, hourly: the degree-day method 1 and the energy-balance method 5, on 1, 2 and 4
// threads. Temperatures around the melting point, so that cells snow, melt and
// refreeze; the step allocates nothing.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_basin.h"
#include "surface/schneemodellklasse.h"

namespace {

using namespace tolvo;

// The grid is 1000 × 1000 cells, so each benchmark iteration runs the snow step over one million
// cells.
constexpr int kRows = 1000;
constexpr int kCols = 1000;

// Builds the control-section text the model settles from. The method number is spliced in as the
// fourth line. Each of the four grid names adds an .asc entry, a 0 and a .txt entry.
std::string Section(int method) {
  std::string text =
      "[snow_model]\n1\n60\n" + std::to_string(method) + "\n1\n0.5\n0\n0.1\n0.25\n3\n1.5\n0.3\n2.5\n1\n3\n0.45\n0.9\n";
  for (const char* g : {"rain", "snow", "days", "age"}) text += std::string(g) + ".asc\n0\n" + g + ".txt 0\n";
  text +=
      "albedo.txt 0\nout.asc\n0\nout.txt 0\nmelt.asc\n0\nmelt.txt 0\nsolid.asc\n0\nliquid.asc\n0\nstore.txt 0\n"
      "total.asc\n0\n0\n";
  // Only method 5 of the two used here takes this branch: methods above 4 read five more grid
  // outputs and seven trailing values.
  if (method > 4) {
    text +=
        "stemp.asc\n0\nstemp.txt 0\nsurf.asc\n0\nsurf.txt 0\ninput.asc\n0\ninput.txt 0\nmobile.asc\n0\n"
        "mobile.txt 0\ndepo.asc\n0\ndepo.txt 0\n55\n1\n30\n0.01\n1\n1\n1\n";
  }
  return text + "[end]\n";
}

class Basin {
 public:
  explicit Basin(int method) {
    // Zone 1 covers columns 1..500 and the loop sets columns 501..1000 to zone 2, giving two zones
    // of equal size.
    Grid& zone = basin_.Add("zone", 1);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = kCols / 2 + 1; c <= kCols; ++c) zone(r, c) = 2;
    }
    Grid& dem = basin_.Add("dem", 300);
    Grid& temperature = basin_.Add("temperature", 0);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        // Elevation cycles from 800 to 1299 along the diagonals; for example, r = 1, c = 1 gives
        // 802.
        dem(r, c) = 800 + (r + c) % 500;
        // This gives values from -3 to 2.99 across the melting point; for example, r = 1, c = 1
        // gives -3 + 0.01 × 10 = -2.9.
        temperature(r, c) = -3 + 0.01 * ((r * 7 + c * 3) % 600);
      }
    }
    basin_.Add("zonegrid_soilmodel", 1);
    for (const auto& [id, value] : std::vector<std::pair<std::string, double>>{{"landuse1", 1},
                                                                               {"albedo", 0.2},
                                                                               {"precipitation", 0.4},
                                                                               {"wind_speed", 2},
                                                                               {"cloudiness", 0.5},
                                                                               {"air_humidity", 0.7},
                                                                               {"AspectCorrectedGlobalRadiation", 250},
                                                                               {"snow_evaporation", 0}}) {
      basin_.Add(id, value);
    }
    // The site is written into the settled settings before the model is built, because the
    // constructor takes them.
    ModelSettings& settings = basin_.Settle("snow.ctl", Section(method));
    settings.site = {.latitude = 47.5, .longitude = 8.5, .reference_meridian = 15};
    model_ = std::make_unique<schneemodellklasse>(basin_.log(), basin_.registry(), settings);
    model_->SetWaterInput(false);
  }

  // Only the hour changes between calls; the date stays fixed.
  void Step(long long hour) { model_->SnowTimeStep({2020, 2, 10, hour}); }

 private:
  // basin_ is declared before model_, so model_ is destroyed first and never outlives the log and
  // registry it was given.
  bench::BenchBasin basin_{"bench_snow_step", kRows, kCols};
  std::unique_ptr<schneemodellklasse> model_;
};

void RunSteps(benchmark::State& state, int method) {
  const int threads = static_cast<int>(state.range(0));
  // The limit stays alive until RunSteps returns, which covers the basin setup and every timed
  // step.
  const bench::ThreadLimit limit(threads);
  // The basin is built outside the timed loop, so only the steps are measured.
  Basin basin(method);
  long long hour = 1;
  for (auto _ : state) {
    basin.Step(hour);
    // Cycles the hour through 1..24; after hour 24, 24 % 24 + 1 gives 1.
    hour = hour % 24 + 1;
  }
  // Computed in long long, giving 1,000,000 cells per iteration.
  bench::ReportCellRate(state, static_cast<long long>(kRows) * kCols);
  state.counters["threads"] = threads;
}

void BM_SnowStepDegreeDay(benchmark::State& state) { RunSteps(state, 1); }
BENCHMARK(BM_SnowStepDegreeDay)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void BM_SnowStepEnergyBalance(benchmark::State& state) { RunSteps(state, 5); }
BENCHMARK(BM_SnowStepEnergyBalance)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
