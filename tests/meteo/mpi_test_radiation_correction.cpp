// The radiation correction of a hilly basin under any number of processes: every
// process computes its band of rows, shading it together with the others; the shade,
// factors, radiation sums and corrected temperatures of every cell, on computed steps
// and on the steps in between, equal those of the whole basin computed by one process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/grid_distribution.h"
#include "radiation_fixture.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::HeldRowsOf;
using test::RowBand;
using test::WorldRank;
using test::WorldSize;

constexpr int kRows = 9;
constexpr int kCols = 6;

test::RadiationTerrain Hills() {
  test::RadiationTerrain terrain;
  terrain.nrows = kRows;
  terrain.ncols = kCols;
  terrain.cellsize = 50;
  terrain.inside = [](int r, int c) { return !(r == 1 && c == 1) && !(r == kRows && c == kCols); };
  terrain.dem = [](int r, int c) { return 500 + 120 * std::sin(0.9 * c) * std::cos(0.7 * r) + (c == 4 ? 80 : 0); };
  terrain.aspect = [](int r, int c) { return std::fmod(40.0 * r + 75.0 * c, 360.0); };
  terrain.slope = [](int r, int c) { return 5.0 * ((r + c) % 7); };
  return terrain;
}

const char* const kGrids[] = {"radiation_correction", "Ieff_max", "corr_temperature", "Shadow"};

// Response units of a spin-up: unit c is column c, with its master cell in the row given
// here, so that under two or three processes most masters lie on another process's rows.
constexpr int kMasterRow[kCols + 1] = {0, 5, 8, 2, 7, 3, 4};

std::vector<HruRecord> ColumnUnits() {
  std::vector<HruRecord> units(1);
  for (int c = 1; c <= kCols; ++c) {
    units.push_back({.id = c, .key = std::to_string(c), .master_row = kMasterRow[c], .master_col = c});
  }
  return units;
}

// The grids of every step, gathered on process 0 (the bands) or as computed (the whole
// basin), row by row; empty on the other processes.
std::vector<double> CorrectHills(DiagnosticsLog& log, const test::TempDir& dir, bool whole, bool units = false) {
  const int rank = WorldRank();
  const int size = WorldSize();
  const RowRange band = whole ? RowRange{1, kRows} : RowBand(rank, size, kRows);
  const RowRange held = whole ? RowRange{1, kRows} : HeldRowsOf(rank, size, kRows);
  test::RowBandLayout layout(rank, size, kRows, kCols);
  test::RadiationBasin basin(log, dir, Hills(), band, held, whole ? nullptr : &layout.layout());
  if (units) basin.EnableResponseUnits([](int, int c) { return static_cast<double>(c); }, ColumnUnits());
  EXPECT_EQ(basin.Build(1, 60, test::RadiationSettings(2, 3, 4, 1.5)), 0);
  std::vector<double> values;
  // From before sunrise to noon, computing every third step.
  for (int hour = 4; hour <= 13; ++hour) {
    basin.SetTemperature(8.0 + 0.7 * hour);
    basin.model().RunStep(hour, 21, 6, 2020);
    for (const char* id : kGrids) {
      const GridView grid = basin.Values(id);
      Grid gathered = whole ? Grid() : GatherGridCopy(basin.model().context(), grid);
      if (rank != 0) continue;
      const ConstGridView source = whole || size == 1 ? ConstGridView(grid) : gathered.view();
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) values.push_back(Hills().inside(r, c) ? source(r, c) : 0.0);
      }
    }
  }
  basin.model().DeleteModule();
  return values;
}

class RadiationCorrectionProcesses : public test::LogFixture {
 protected:
  test::TempDir whole_dir_;
};

TEST_F(RadiationCorrectionProcesses, BandsGiveTheValuesOfTheWholeBasin) {
  const std::vector<double> bands = CorrectHills(log_, dir_, false);
  const std::vector<double> whole = CorrectHills(log_, whole_dir_, true);
  if (WorldRank() != 0) return;
  ASSERT_EQ(bands.size(), whole.size());
  std::size_t differing = 0;
  for (std::size_t k = 0; k < whole.size(); ++k) differing += bands[k] != whole[k] ? 1 : 0;
  EXPECT_EQ(differing, 0u);
  // The morning sun cast some shade and some slope gained over the horizontal.
  double shade = 0;
  double largest_factor = 0;
  const std::size_t per_grid = static_cast<std::size_t>(kRows) * kCols;
  for (std::size_t k = 0; k < whole.size(); ++k) {
    const std::size_t grid = (k / per_grid) % 4;
    if (grid == 3) shade += whole[k];
    if (grid == 0) largest_factor = std::max(largest_factor, whole[k]);
  }
  EXPECT_GT(shade, 0);
  EXPECT_GT(largest_factor, 1);
}

// During a spin-up with response units every cell of a unit takes the factor, radiation sum
// and corrected temperature of its unit's master cell (the temperature is the same in every
// cell, so the copies are exact), wherever the master is computed: the bands give the
// values of the whole basin byte for byte.
TEST_F(RadiationCorrectionProcesses, ResponseUnitsTakeTheirMastersValuesUnderAnyProcessCount) {
  const std::vector<double> bands = CorrectHills(log_, dir_, false, true);
  const std::vector<double> whole = CorrectHills(log_, whole_dir_, true, true);
  if (WorldRank() != 0) return;
  ASSERT_EQ(bands.size(), whole.size());
  for (std::size_t k = 0; k < whole.size(); ++k) EXPECT_EQ(bands[k], whole[k]) << "value " << k;
  const std::size_t per_grid = static_cast<std::size_t>(kRows) * kCols;
  double largest_factor = 0;
  for (std::size_t at = 0; at < whole.size(); at += per_grid) {
    const std::size_t grid = (at / per_grid) % 4;
    if (std::string(kGrids[grid]) == "Shadow") continue;
    SCOPED_TRACE(kGrids[grid]);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!Hills().inside(r, c)) continue;
        const auto value = [&](int row) { return whole[at + static_cast<std::size_t>((row - 1) * kCols + c - 1)]; };
        EXPECT_EQ(value(r), value(kMasterRow[c])) << "cell (" << r << ", " << c << ")";
        if (grid == 0) largest_factor = std::max(largest_factor, value(r));
      }
    }
  }
  EXPECT_GT(largest_factor, 0) << "the morning sun reached the slopes";
}

}  // namespace
}  // namespace tolvo
