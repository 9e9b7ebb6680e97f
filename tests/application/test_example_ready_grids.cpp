// The example's temperature read from ready grids, one grid file per hour, instead of
// interpolated from stations. Every process holds its own rows of each grid; process 0
// reads a grid file whole only to fill its holes and hand the rows out. Two holes lie in
// zone cells of the top row (the last process's rows under three processes) and the
// bottom row (process 0's): both are filled with the default value 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_basin.h"
#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 8;
constexpr int kCols = 10;
constexpr double kNodata = -9999;

// Grid `k` (0, 1, 2): k - 4 + r / 10 - c / 100 degrees C in row r, column c; grid 1 holds
// nodata in the zone cells (1, 3) and (8, 5).
double ReadyValue(int k, int r, int c) {
  if (k == 1 && ((r == 1 && c == 3) || (r == 8 && c == 5))) return kNodata;
  return k - 4 + r / 10.0 - c / 100.0;
}

std::string ReadyGridText(int k) {
  std::ostringstream text;
  text.precision(17);
  text << "ncols " << kCols << "\nnrows " << kRows << "\nxllcorner 3500000\nyllcorner 5300000\ncellsize 100\n"
       << "NODATA_value -9999\n";
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) text << (c > 1 ? " " : "") << ReadyValue(k, r, c);
    text << "\n";
  }
  return text.str();
}

// The hours of 1 January name grids 0, 1, 2, 0, ... in turn; hour 24 names none, so the
// grid of hour 23 (grid 1) is read again and is the one written at the run's end.
std::string GridListText() {
  std::string text = "air temperature grids\nYY MM DD HH 0\nYY MM DD HH 0\nYY MM DD HH 0\nYY MM DD HH grid\n";
  for (int hour = 1; hour <= 24; ++hour) {
    const std::string name = hour == 24 ? "-9999" : "ready_" + std::to_string((hour - 1) % 3) + ".asc";
    text += "2020 1 1 " + std::to_string(hour) + " " + name + "\n";
  }
  return text;
}

void RunWithReadyTemperature(const test::TempDir& dir, int processes) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  for (int k = 0; k < 3; ++k) test::WriteFile(dir.file("ready_" + std::to_string(k) + ".asc"), ReadyGridText(k));
  test::WriteFile(dir.file("ready_grids.txt"), GridListText());
  std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 1, 1, 2020);
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"11   interpolation method: inverse distances and elevation regression\ntemperature.txt   station data file\n"
       "1000 2000 100 0 50   lower and upper inversion height (m), tolerance, overlap, cluster range (m)\n"
       "temperature.asc   result grid\n80   write code of the result grid\n",
       "9   interpolation method: ready grids\nready_grids.txt   grid list\n100 0 400 1 0   gif mapping\n"
       "temperature.asc   result grid\n3   write code of the result grid\n"}};
  for (const auto& [from, to] : edits) {
    const std::size_t at = control.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    control.replace(at, from.size(), to);
  }
  test::WriteFile(dir.file("basin.ctl"), control);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("reached end of simulation sucessfully"), std::string::npos) << run.output;
}

// The values of an ASCII grid file after its six header lines, row by row.
std::vector<double> GridValues(const std::string& path) {
  std::istringstream file(test::ReadFile(path));
  std::string line;
  for (int i = 0; i < 6; ++i) std::getline(file, line);
  std::vector<double> values;
  for (double v = 0; file >> v;) values.push_back(v);
  return values;
}

TEST(ExampleBasinReadyGrids, EveryProcessHoldsItsRowsOfEachGridAndTheFilesEqualThoseOfOneProcess) {
  test::TempDir one;
  RunWithReadyTemperature(one, 1);
  test::TempDir three;
  RunWithReadyTemperature(three, 3);
  if (HasFailure()) return;
  const std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  EXPECT_EQ(test::FirstOutputDifference(one.path(), three.path(), excluded, 0), "");

  // The grid written at the end is grid 1 in the zone cells, its holes filled with 0.
  const std::vector<double> zones = GridValues((test::ExampleBasinSource() / "zones.asc").string());
  const std::vector<double> written = GridValues(three.file("out/temperature.asc"));
  ASSERT_EQ(zones.size(), static_cast<std::size_t>(kRows * kCols));
  ASSERT_EQ(written.size(), zones.size());
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const std::size_t i = static_cast<std::size_t>((r - 1) * kCols + c - 1);
      if (zones[i] == kNodata) continue;
      const double expected = ReadyValue(1, r, c) == kNodata ? 0.0 : ReadyValue(1, r, c);
      EXPECT_NEAR(written[i], expected, 1e-9) << "row " << r << ", column " << c;
    }
  }
}

}  // namespace
}  // namespace tolvo
