// Terrain shading shared by the processes of a run, each holding its band of rows of the
// elevation model and zone grid and process 0 reading the rows that no band holds from the
// files again: the shade of every band equals
// that of the whole grid shaded by one process, for walks that cross the bands of two and
// three other processes, bands that share a row, start on the same row or leave rows
// between them and at the margins that no band holds.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "framework/collective.h"
#include "framework/solar_geometry.h"
#include "meteo/joint_shading.h"
#include "meteo/terrain_shading.h"
#include "support/row_bands.h"

namespace tolvo {
namespace {

using test::WorldRank;
using test::WorldSize;

constexpr int kRows = 12;
constexpr int kCols = 7;
constexpr double kNodata = -9999;
constexpr double kCellsize = 100;
constexpr double kDeg = kSolarPi / 180;

// The basin fills rows 3-5 and 8-10 but for a few cells (none on row 10); rows 1-2, 6-7
// and 11-12 lie outside it. A ridge of 1000 m runs along row 10, a wall of 1000 m along row 1 outside
// the basin, and the gap rows hold high cells on their edge columns; the hills of the
// basin stay below 300 m.
bool Inside(int r, int c) { return ((r >= 3 && r <= 5) || (r >= 8 && r <= 10)) && (r == 10 || (r + 2 * c) % 9 != 0); }
double Elevation(int r, int c) {
  if (r == 1) return 1000;
  if (r == 10) return 1000;
  if ((r == 6 || r == 7) && (c == 1 || c == kCols)) return 800;
  if (!Inside(r, c) && r != 4 && r != 9) return 40.0 * c;
  return 200 + 100 * std::sin(0.8 * c + 0.3 * r) * std::cos(0.6 * r);
}

Grid TerrainGrid(RowRange rows, bool zone) {
  Grid grid(rows.first, rows.last, kCols, kRows);
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= kCols; ++c) grid(r, c) = zone ? (Inside(r, c) ? 1.0 : kNodata) : Elevation(r, c);
  }
  return grid;
}

// Bands of the processes, rank 0 first, per process count: from the south (process 0)
// to the north as the set-up deals them, sharing rows, with rows between them that no
// band holds, and two bands that start on one row.
const std::vector<std::vector<std::vector<RowRange>>> kBands = {
    {{{3, 10}}},
    {{{5, 10}, {3, 5}}, {{8, 10}, {3, 5}}},
    {{{8, 10}, {4, 5}, {3, 4}}, {{4, 10}, {4, 4}, {3, 4}}, {{9, 10}, {5, 9}, {3, 4}}},
};

TEST(JointTerrainShading, EveryBandIsShadedAsTheWholeGrid) {
  const int rank = WorldRank();
  const int size = WorldSize();
  ASSERT_LE(size, 3);
  const Grid whole_elevation = TerrainGrid({1, kRows}, false);
  const Grid whole_zone = TerrainGrid({1, kRows}, true);
  const ShadingSun suns[] = {{kSolarPi, 10 * kDeg},   {0, 10 * kDeg},           {35 * kDeg, 8 * kDeg},
                             {60 * kDeg, 6 * kDeg},   {120 * kDeg, 12 * kDeg},  {160 * kDeg, 5 * kDeg},
                             {210 * kDeg, 9 * kDeg},  {250 * kDeg, 7 * kDeg},   {300 * kDeg, 11 * kDeg},
                             {330 * kDeg, 6 * kDeg}};
  for (const std::vector<RowRange>& bands : kBands[static_cast<std::size_t>(size - 1)]) {
    const RowRange band = bands[static_cast<std::size_t>(rank)];
    SCOPED_TRACE("band " + std::to_string(band.first) + "-" + std::to_string(band.last));
    // Every process holds its band and halo rows; process 0 reads the others' margins and
    // gaps from the "files" (the whole grids, row by row).
    const RowRange held = WithHaloRows(band, kRows);
    const Grid elevation = TerrainGrid(held, false);
    const Grid zone = TerrainGrid(held, true);
    const auto file = [](const Grid& whole) -> TerrainRowSource {
      return [&whole](const TerrainRowVisitor& visit) {
        for (int r = 1; r <= kRows; ++r) visit(r, whole.view().row(r));
      };
    };
    JointTerrainShading joint(elevation.view(), zone.view(),
                              {.ncols = kCols, .nrows = kRows, .cellsize = kCellsize, .nodata_value = kNodata}, band,
                              rank, size, {.elevation = file(whole_elevation), .zone = file(whole_zone)});
    for (const ShadingSun sun : suns) {
      SCOPED_TRACE("sun at azimuth " + std::to_string(sun.azimuth / kDeg));
      Grid shadow(band.first, band.last, kCols, kRows);
      shadow.fill(0.5);
      joint.Shade(sun, shadow.view());
      Grid expected(1, kRows, kCols, kRows);
      expected.fill(0.5);
      std::vector<double> heights(kCols + 1);
      ShadeTerrain(whole_elevation.view(), whole_zone.view(), kNodata, kCellsize, sun, expected.view(), heights,
                   {1, kRows});
      int differing = 0;
      for (int r = band.first; r <= band.last; ++r) {
        for (int c = 1; c <= kCols; ++c) differing += shadow(r, c) != expected(r, c) ? 1 : 0;
      }
      std::array<int, 1> all{differing};
      all_reduce_sum(all);
      EXPECT_EQ(all[0], 0) << "cells of process " << rank << " differing: " << differing;
      // Straight south and north at 10°: the shadow sinks tan 10° x 100 m = 17.6 m per row,
      // so the ridge (sun in the south) and the wall (sun in the north) shade every basin
      // cell of rows 3 to 9, at least 859 m below them, while the ridge is lit.
      if (sun.elevation != 10 * kDeg) continue;
      for (int r = band.first; r <= band.last; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          const double mark = Inside(r, c) ? (r == 10 ? 0 : 1) : 0.5;
          EXPECT_EQ(shadow(r, c), mark) << "cell (" << r << ", " << c << ")";
        }
      }
    }
  }
}

// The rows each process walks: its band, widened over the rows that no band holds, so
// that together the bands hold every row; a process without a band walks none.
TEST(JointTerrainShading, WalkedRowsCoverTheRowsNoBandHolds) {
  const struct {
    std::vector<RowRange> bands;
    std::vector<RowRange> walked;
  } cases[] = {
      {{{3, 10}}, {{1, 12}}},
      {{{8, 10}, {3, 5}}, {{8, 12}, {1, 7}}},
      {{{8, 10}, {4, 5}, {3, 4}}, {{8, 12}, {4, 7}, {1, 4}}},
      {{{4, 10}, {1, 0}, {4, 4}}, {{1, 12}, {1, 0}, {4, 4}}},
  };
  for (const auto& c : cases) {
    const std::vector<RowRange> walked = WalkedRowsOfBands(c.bands, kRows);
    ASSERT_EQ(walked.size(), c.walked.size());
    for (std::size_t k = 0; k < walked.size(); ++k) {
      EXPECT_EQ(walked[k].first, c.walked[k].first) << "band " << k << " of case " << &c - cases;
      EXPECT_EQ(walked[k].last, c.walked[k].last) << "band " << k << " of case " << &c - cases;
    }
  }
}

}  // namespace
}  // namespace tolvo
