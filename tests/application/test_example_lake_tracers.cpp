// The lake of the tracer example keeps its chloride: the lake water lies on its cells as the
// soil model's surface store, and the tracer it holds travels with it between the soil
// model and the discharge routing from step to step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The data rows of a reservoir output file: date, then W, A, V, and the volume, depth and
// rate of Qin, Qout, Irrig, QGW, ETR, PREC, dV, Abstr, Err, then one concentration per tracer.
std::vector<std::vector<double>> ReservoirRows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    std::istringstream fields(line);
    std::vector<double> row;
    for (double v; fields >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// Chloride and radon lie in the lake alone (10 mg/l each in its 20000 m3), nowhere else:
// not in the precipitation, the snow, the soil or the aquifers. Over the first step the lake
// loses only what leaves it with water: the outflow, the abstraction and irrigation at the
// lake's concentration, and at most its 10 mg/l with the water that seeps to the
// groundwater; evaporation and rain change the concentration, not the mass. Both tracers
// leave and are diluted alike, so radon stands to chloride as its decay over the steps
// (half-life 3.8 days): once per step, on the lake's cells.
TEST(ExampleLakeTracers, TheLakeKeepsItsTracersFromStepToStepAndDecaysOnce) {
  test::TempDir dir;
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin_tracers.ctl")), 1, 1, 2020);
  control = Replaced(control, "defaultValue = 2  # chloride", "defaultValue = 0  # chloride");
  control = Replaced(control, "soilini = 20 gwini = 10", "soilini = 0 gwini = 0");
  control = Replaced(control, "3.0   C0 for snow model", "0   C0 for snow model");
  control = Replaced(control, "soilini = 5 gwini = 5", "soilini = 0 gwini = 0");
  control = Replaced(control, "V0 = 20000 C0 = 0 0", "V0 = 20000 C0 = 10 10");
  test::WriteFile(dir.file("basin_tracers.ctl"), control);
  const test::ProgramRun run = test::RunProgram({"basin_tracers.ctl"}, dir.path(), 1);
  ASSERT_EQ(run.status, 0) << run.output;

  const std::vector<std::vector<double>> rows = ReservoirRows(dir.file("out/reservoir_2.txt"));
  ASSERT_EQ(rows.size(), 24u);
  constexpr std::size_t kVolume = 6, kOut = 10, kIrrig = 13, kGroundwater = 16, kAbstr = 28, kChloride = 34,
                        kRadon = 35;
  ASSERT_GT(rows[0].size(), kRadon);
  const double start_mass = 20000 * 10.0;  // m3 x mg/l
  const std::vector<double>& first = rows[0];
  const double c = first[kChloride];
  const double mass = first[kVolume] * c;
  const double with_water = (first[kOut] + first[kIrrig] + first[kAbstr]) * c;
  const double seepage = std::max(0.0, -first[kGroundwater]) * 10.0;
  SCOPED_TRACE(testing::Message() << "chloride " << c << " mg/l in " << first[kVolume] << " m3");
  // The printed values hold six digits.
  EXPECT_LE(mass + with_water, start_mass * (1 + 1e-5));
  EXPECT_GE(mass + with_water + seepage, start_mass * (1 - 1e-5));
  // Later steps dilute the lake with water that brings no chloride, never raise it.
  const double step_decay = std::exp(-(1.0 / 24) / (3.8 * 1.442695041111));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "step " << k + 1);
    EXPECT_GT(rows[k][kChloride], 0);
    if (k > 0) {
      EXPECT_LE(rows[k][kChloride], rows[k - 1][kChloride] * (1 + 1e-5));
    }
    // Lake water that comes back from its cells' soil and the aquifer has held its radon
    // longer: over the day this lowers the ratio by less than 3e-4, where a second decay
    // a step would lower it by 0.0075 a step.
    EXPECT_NEAR(rows[k][kRadon] / rows[k][kChloride], std::pow(step_decay, static_cast<double>(k + 1)), 1e-3);
  }
}

}  // namespace
}  // namespace tolvo
