// The radioactive decay of the tracer example (basin_tracers.ctl) as an analytic case:
// chloride and radon start alike (5 mg/l in the soil water and the aquifers) and no water
// brings either, so both travel the same linear way and differ only by radon's decay. When
// every store and every flux decays radon by f = exp(-(dt / 1440) / (T½ · 1.442695041111))
// exactly once per step, every store holds f^N times its chloride after N steps, cell by
// cell and level by level, and the outlet's radon concentration is f^t times chloride's in
// step t.
//
// One path departs from this by design: the water left on the surface at the end of a step
// joins the next step's water input, which the soil takes in evenly over the step, so it
// decays from the moment the soil takes it in rather than from the step's start. It misses
// on average less than half a step's decay for each step it waited on the surface, and
// never decays more than once a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

constexpr int kDays = 6;
constexpr int kStepsPerDay = 24;  // the example's hourly step
constexpr double kHalfLifeDays = 3.8;

// Radon's decay over n hourly steps relative to chloride.
double Decay(double steps) { return std::exp(-steps / kStepsPerDay / (kHalfLifeDays * 1.442695041111)); }

// How far a store written in binary doubles may stand from f^N: the program's 1 / ln 2 of
// twelve digits, 1.442695041111, and the ln 2 of double precision that some sub-models
// decay by differ by 1.5e-10 of the decay's exponent, which is 1.1 after six days; the
// rest is round-off.
constexpr double kExact = 1e-9;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Radon over f^N times chloride of every cell and level of a store's pair of grids, where
// chloride is there.
std::vector<double> Ratios(const fs::path& out, const std::string& store, double f_n) {
  const test::Doubles chloride = test::ReadDoubles(out / ("chl" + store + ".asc"));
  const test::Doubles radon = test::ReadDoubles(out / ("rad" + store + ".asc"));
  EXPECT_EQ(chloride.values.size(), radon.values.size()) << store;
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(chloride.values.size(), radon.values.size()); ++i) {
    const double c = chloride.values[i];
    if (c == chloride.nodata || std::abs(c) < 1e-12) continue;
    ratios.push_back(radon.values[i] / c / f_n);
  }
  return ratios;
}

struct DecayCase {
  const char* name;
  bool aquifers;
};

class ExampleTracerDecay : public testing::TestWithParam<DecayCase> {};

TEST_P(ExampleTracerDecay, EveryStoreAndTheOutletDecayOncePerStep) {
  test::TempDir dir;
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin_tracers.ctl")), kDays, 1, 2020);
  control = Replaced(control, "soilini = 20 gwini = 10 statcode = 2001 gridcode = 0",
                     "soilini = 5 gwini = 5 statcode = 2001 gridcode = 3");
  control = Replaced(control, "soilini = 5 gwini = 5 statcode = 2001 gridcode = 0",
                     "soilini = 5 gwini = 5 statcode = 2001 gridcode = 3");
  control = Replaced(control, "concflux_tracer_1_input 0 readcode = 0 defaultValue = 2",
                     "concflux_tracer_1_input 0 readcode = 0 defaultValue = 0");
  control = Replaced(control, "WriteAsciiGrids = 1", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
  if (GetParam().aquifers) {
    // The aquifers start from their chloride grids, read with the heads: radon's.
    fs::copy_file(dir.file("rad1grou.asc"), dir.file("chl1grou.asc"), fs::copy_options::overwrite_existing);
    fs::copy_file(dir.file("rad2grou.asc"), dir.file("chl2grou.asc"), fs::copy_options::overwrite_existing);
  } else {
    control = Replaced(control, "[groundwater_flow]\n1     on", "[groundwater_flow]\n0     on");
  }
  test::WriteFile(dir.file("basin_tracers.ctl"), control);
  const test::ProgramRun run = test::RunProgram({"basin_tracers.ctl"}, dir.path(), 1);
  ASSERT_EQ(run.status, 0) << run.output;
  const fs::path out = dir.path() / "out";
  const int N = kDays * kStepsPerDay;

  // The surface water: never decayed more than once a step, and missing less than half a
  // step's decay for each step.
  const std::vector<double> surface = Ratios(out, "Silti", Decay(N));
  ASSERT_FALSE(surface.empty()) << "water stays on the surface of some cells";
  const double surface_most = *std::ranges::max_element(surface);
  for (const double q : surface) {
    EXPECT_GE(q, 1 - kExact);
    EXPECT_LE(q, 1 / Decay(N / 2.0));
  }

  // Every other store holds the water of its own cell, and mixes with the surface water's
  // only through what leaves the surface: f^N exactly where that water does not reach,
  // never more decay anywhere, and no less than the surface water itself. The stores are
  // binary doubles, so round-off is the tolerance.
  std::vector<std::string> stores{"unsat"};
  if (GetParam().aquifers) stores.insert(stores.end(), {"1grou", "2grou"});
  for (const std::string& store : stores) {
    SCOPED_TRACE(store);
    const std::vector<double> ratios = Ratios(out, store, Decay(N));
    ASSERT_FALSE(ratios.empty());
    const auto [least, most] = std::ranges::minmax_element(ratios);
    EXPECT_GE(*least, 1 - kExact);
    EXPECT_LE(*most, surface_most + kExact);
    // Without the aquifers the example's soil stores take in none of the surface water's
    // tracer: they hold f^N exactly.
    if (!GetParam().aquifers) {
      EXPECT_NEAR(*most, 1, kExact);
    }
  }

  // The outlet's concentrations in every step, to the six digits of the tables: each
  // printed value may be rounded by half a unit of its last digit.
  const std::vector<std::vector<std::string>> chloride = test::TableRows(out / "chlrouti.sta");
  const std::vector<std::vector<std::string>> radon = test::TableRows(out / "radrouti.sta");
  ASSERT_EQ(chloride.size(), static_cast<std::size_t>(N));
  ASSERT_EQ(radon.size(), chloride.size());
  int compared = 0;
  for (std::size_t t = 1; t <= chloride.size(); ++t) {
    for (std::size_t column = 4; column < chloride[t - 1].size(); ++column) {
      const std::string& c = chloride[t - 1][column];
      const std::string& r = radon[t - 1].at(column);
      if (std::stod(c) == 0) continue;
      SCOPED_TRACE(testing::Message() << "step " << t << ", column " << column << ": " << c << " and " << r);
      const double q = std::stod(r) / std::stod(c) / Decay(static_cast<double>(t));
      const double rounding = test::HalfUnit(c, 6) / std::stod(c) + test::HalfUnit(r, 6) / std::stod(r);
      EXPECT_GE(q, 1 - rounding - kExact);
      EXPECT_LE(q, (GetParam().aquifers ? surface_most : 1.0) + rounding + kExact);
      ++compared;
    }
  }
  EXPECT_GT(compared, N) << "the outlet carries both tracers";
}

INSTANTIATE_TEST_SUITE_P(ExampleBasinRadon, ExampleTracerDecay,
                         testing::Values(DecayCase{"SoilColumnsAlone", false}, DecayCase{"WithTheAquifers", true}),
                         [](const testing::TestParamInfo<DecayCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tolvo
