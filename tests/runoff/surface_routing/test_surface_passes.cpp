// The cell passes of surface routing on a row of three cells of 10 m (100 m2): the direct
// runoff that becomes surface water, and the balance of every cell after a sub time step.
// Expected values by hand: a flux of q m3/s over dt s moves q · dt m3, that is
// q · dt · 1000 / 100 mm of a cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/matrix.h"
#include "runoff/surface_routing/surface_block_fixture.h"
#include "runoff/surface_routing/surface_passes.h"

namespace tolvo {
namespace {

using test::Block;

constexpr SurfaceCells kRow{.rows = {1, 1}, .rank = 0};

TEST(SurfacePasses, DirectRunoffBecomesSurfaceWaterAndJoinsWhatIsKept) {
  struct Case {
    SurfaceRoutingMethod method;
    bool keep_storage;
    double expected_mm, expected_head_m;
  };
  // 3 mm of direct runoff on a cell that holds 2 mm at 100 m elevation.
  const Case cases[] = {
      {SurfaceRoutingMethod::kElevationSpread, false, 3, 0.003},
      {SurfaceRoutingMethod::kElevationSpread, true, 5, 0.005},
      {SurfaceRoutingMethod::kHeadDriven, true, 5, 100.005},  // the head is the water surface
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keep_storage);
    Block b(1, 3, k.method);
    b.SetDem({{100, 100, 100}});
    b.SetWater(1, 2, 2);
    b.g.directflow(1, 2) = 3;
    LoadDirectRunoff(b.g, b.p, kRow, SurfaceTracerGrids{}, k.keep_storage);
    EXPECT_DOUBLE_EQ(b.g.storage(1, 2), k.expected_mm);
    EXPECT_DOUBLE_EQ(b.g.head(1, 2), k.expected_head_m);
    EXPECT_EQ(b.g.directflow(1, 2), 0);
    if (k.method == SurfaceRoutingMethod::kHeadDriven) {
      EXPECT_EQ(b.g.head_old(1, 2), b.g.head(1, 2));
    }
  }
}

// Cell 1 (5 mm) sends 0.001 m3/s east, cell 2 (2 mm) 0.002 m3/s east into cell 3, a river
// cell; over 60 s: 0.6 mm from 1 to 2 and 1.2 mm from 2 to 3, which the river takes as
// direct runoff. Cells 1 and 2 keep 4.4 and 1.4 mm; the water of the row stays 7 mm.
TEST(SurfacePasses, CellBalancesCloseAndRiverCellsHandTheirWaterOn) {
  Block b(1, 3);
  b.SetDem({{102, 101, 100}});
  b.SetRiver(1, 3);
  b.SetWater(1, 1, 5);
  b.SetWater(1, 2, 2);
  constexpr int kEast = 3;
  b.SetFlux(1, 1, kEast, 0.001);
  b.SetFlux(1, 2, kEast, 0.002);
  SettleCellBalances(b.g, b.p, kRow, 60, SurfaceTracerGrids{});

  const double storage[] = {4.4, 1.4, 0};
  const double q_in[] = {0, 0.6, 1.2};
  const double q_out[] = {0.6, 1.2, 0};
  double water = 0;
  for (int c = 1; c <= 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(b.g.storage(1, c), storage[c - 1], 1e-12);
    EXPECT_NEAR(b.g.q_in(1, c), q_in[c - 1], 1e-12);
    EXPECT_NEAR(b.g.q_out(1, c), q_out[c - 1], 1e-12);
    EXPECT_NEAR(b.g.head(1, c), storage[c - 1] / 1000, 1e-15);
    water += b.g.storage(1, c) + b.g.directflow(1, c);
  }
  EXPECT_NEAR(b.g.directflow(1, 3), 1.2, 1e-12);
  EXPECT_NEAR(water, 7, 1e-12);
}

// Without the outflow limit before it, a cell whose fluxes would take more than it holds
// ends empty and its outflow is cut to its water: 0.01 m3/s for 60 s would be 6 mm of the
// 5 mm it holds.
TEST(SurfacePasses, TheBalanceEmptiesAnOverdrawnCellAndCutsItsOutflow) {
  Block b(1, 3);
  b.SetDem({{102, 101, 100}});
  b.SetWater(1, 1, 5);
  b.SetFlux(1, 1, 3, 0.01);
  SettleCellBalances(b.g, b.p, kRow, 60, SurfaceTracerGrids{});
  EXPECT_EQ(b.g.storage(1, 1), 0);
  EXPECT_NEAR(b.g.q_out(1, 1), 5, 1e-12);
}

// The plan curvature of z = 10 c + r^2 over cells of 10 m, by hand: (n + s) / 2 - z = 1,
// (w + e) / 2 - z = 0, the cross term 0, gx = 10 / 10 and gy = -2 r / 10, so the curvature
// is 2 / 100 * gx^2 / (gx^2 + gy^2) = 2 / (100 + 4 r^2) on every inner cell; the grid's
// edge cells have no 3 x 3 block and take the mean of their neighbours with a value. The
// basin is a band of two cells a row running diagonally through a 5 x 6 grid, and the
// curvature grid stores only the columns the basin's cells and their neighbours reach:
// every cell it stores gets its value, and no row's cells are overwritten by another's.
// A process computing rows 2 to 4 holds rows 1 and 5 as its halo, which have no value
// until an exchange brings one; being the grid's edge rows, they have none to bring, so
// its cells take the values of the whole grid's, and a zero its halo held from before
// counts for none of them.
TEST(SurfacePasses, PlanCurvatureOfAGridStoringTheBasinsColumnsAndItsGapsFilledFromThem) {
  constexpr int kRows = 5;
  constexpr int kCols = 6;
  constexpr double kNo = -9999;
  std::vector<ColumnRange> basin(kRows + 1);
  for (int r = 1; r <= kRows; ++r) basin[static_cast<std::size_t>(r)] = {r, r + 1};
  const std::vector<ColumnRange> stored = NeighbourhoodColumns(basin, {1, kRows}, kCols);
  Grid dem(0, kRows + 1, kCols, kRows + 1);
  for (int r = 0; r <= kRows + 1; ++r) {
    for (int c = 0; c <= kCols; ++c) dem(r, c) = 10.0 * c + r * r;
  }
  SurfaceParameters p;
  p.nrows = kRows;
  p.ncols = kCols;
  p.cellsize = 10;
  p.nodata = kNo;
  SurfaceGrids g;
  g.dem = dem.view();

  const auto inner = [](int r) { return 2 / (100.0 + 4 * r * r); };
  // The edge cells take the inner cells among their neighbours: those of row 2 on row 1,
  // of row 4 on row 5; on columns 1 and 6 (stored in rows 2 and 3, 3 and 4) those of the
  // rows around them but the edge rows'.
  const auto expected = [&](int r, int c) {
    if (r > 1 && r < kRows && c > 1 && c < kCols) return inner(r);
    if (r == 1 || r == kRows) return r == 1 ? inner(2) : inner(4);
    if (r == 2 || r == 4) return (inner(3) + inner(r)) / 2;
    return (inner(2) + inner(3) + inner(4)) / 3;
  };
  const RowRange cases[] = {{1, kRows}, {2, kRows - 1}};
  for (const RowRange band : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << band.first << " to " << band.last);
    Grid curvature(1, kRows, kCols, kRows, stored);
    const SurfaceCells cells{.rows = band, .rank = 0};
    PlanCurvature(curvature.view(), dem.view(), p, cells);
    std::vector<std::pair<int, double>> fills;
    FillCurvatureGaps(curvature.view(), dem.view(), g, p, cells, fills);
    for (int r = 1; r <= kRows; ++r) {
      const ColumnRange columns = curvature.view().stored_columns(r);
      for (int c = std::max(columns.first, 1); c <= columns.last; ++c) {
        SCOPED_TRACE(testing::Message() << "row " << r << ", column " << c);
        if (band.contains(r)) {
          EXPECT_NEAR(curvature(r, c), expected(r, c), 1e-15);
        } else {
          EXPECT_EQ(curvature(r, c), kNo);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvo
