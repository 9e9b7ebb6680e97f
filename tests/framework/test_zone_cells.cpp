// The zone grid's cells as runs: what process 0 knows of the zone grid's rows beyond its
// own. Hand-made 4 x 6 grids; every cell read back through the runs must compare with
// nodata, with kNodata and with any code as the grid's value does, and a cell outside the
// zone proper must keep its value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/run_context.h"
#include "framework/zone_cells.h"

namespace tolvo {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

Grid MakeGrid(const double (&values)[4][6]) {
  Grid grid(1, 4, 6, 4);
  for (int r = 1; r <= 4; ++r) {
    for (int c = 1; c <= 6; ++c) grid(r, c) = values[r - 1][c - 1];
  }
  return grid;
}

TEST(ZoneCells, RunsAnswerForEveryCellAsTheGridDoes) {
  struct Case {
    const char* name;
    double nodata;
    double values[4][6];
  };
  const Case cases[] = {
      {"sub-basins of the usual nodata",
       kNodata,
       {{kNodata, 3, 3, 4, kNodata, kNodata},
        {2, 2, 3, kNodata, 4, 4},
        {kNodata, kNodata, kNodata, kNodata, kNodata, kNodata},
        {1, 1, 1, 1, 1, 1}}},
      {"values below nodata, not a number, and zone codes at or below kNodata under a lower nodata",
       -10000,
       {{-10001, -10001, -10002, -10000, -9999, -9999.5},
        {kNan, kNan, 5, -10000, -20000, 7},
        {-10000, -10000, -10000, -10000, -10000, -10000},
        {-9999, 6, -10001, kNan, -9998, -10000}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Grid grid = MakeGrid(k.values);
    const ZoneCells runs(grid.view(), k.nodata);
    ASSERT_EQ(runs.rows().first, 1);
    ASSERT_EQ(runs.rows().last, 4);
    // Only the runs: the lookup holds no grid rows.
    const ZoneLookup lookup({}, &runs, k.nodata);
    for (int r = 1; r <= 4; ++r) {
      for (int c = 1; c <= 6; ++c) {
        SCOPED_TRACE(testing::Message() << "cell " << r << "," << c);
        const double value = grid(r, c);
        const double read = lookup.value(r, c);
        EXPECT_EQ(lookup.valued(r, c), value != k.nodata);
        EXPECT_EQ(lookup.in_zone(r, c), value > k.nodata);
        EXPECT_EQ(read <= kNodata, value <= kNodata);
        EXPECT_EQ(read == k.nodata, value == k.nodata);
        if (value > k.nodata && value > kNodata) {
          EXPECT_EQ(read, ZoneCells::kZoneProper);
        } else if (std::isnan(value)) {
          EXPECT_TRUE(std::isnan(read));
        } else {
          EXPECT_EQ(read, value);
        }
      }
    }
  }
}

TEST(ZoneCells, TheGridAnswersForItsRowsAndTheRunsBeyondThem) {
  const Grid whole = MakeGrid({{kNodata, 3, 3, 4, kNodata, kNodata},
                               {2, 2, 3, kNodata, 4, 4},
                               {kNodata, 5, kNodata, kNodata, kNodata, 6},
                               {1, 1, 1, 1, 1, 1}});
  const ZoneCells runs(whole.view(), kNodata);
  // Rows 2 and 3 held as a grid, as a process holds its band and halo.
  Grid band(2, 3, 6, 4);
  for (int r = 2; r <= 3; ++r) {
    for (int c = 1; c <= 6; ++c) band(r, c) = whole(r, c);
  }
  const ZoneLookup lookup(band.view(), &runs, kNodata);
  EXPECT_EQ(lookup.rows().first, 1);
  EXPECT_EQ(lookup.rows().last, 4);
  EXPECT_EQ(lookup.value(2, 3), 3);  // the code, from the grid
  EXPECT_EQ(lookup.value(1, 3), ZoneCells::kZoneProper);
  EXPECT_EQ(lookup.value(1, 5), kNodata);
  // Without runs the rows beyond the grid lie outside the zone grid.
  const ZoneLookup band_only(band.view(), nullptr, kNodata);
  EXPECT_EQ(band_only.value(4, 1), kNodata);
  EXPECT_FALSE(band_only.in_zone(4, 1));
  EXPECT_TRUE(band_only.in_zone(3, 6));
}

}  // namespace
}  // namespace tolvo
