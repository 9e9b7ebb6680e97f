// The water balance of a routing sub-step per sub-basin: storage sums at its start and
// end, the inflow into the river cells, the loss, and how the river cells share it.
// Expected values are hand calculations on a 2 x 3 patch of 10 m cells.

#include <gtest/gtest.h>

#include <vector>

#include "framework/matrix.h"
#include "framework/zone_ranking.h"
#include "runoff/surface_routing/sub_step_balance.h"

namespace tolvo {
namespace {

constexpr double kNoValue = -9999;
constexpr double kCellSize = 10;

// Sub-basin 1 in column 1 and 2, sub-basin 2 in column 3; the river cell of each
// sub-basin in row 2 (columns 2 and 3); column 3 of row 1 lies outside the basin.
struct Patch {
  Patch()
      : zone(1, 2, 3, 2),
        dem(1, 2, 3, 2),
        river_depth(1, 2, 3, 2),
        river_width(1, 2, 3, 2),
        head(1, 2, 3, 2),
        fluxes(1, 2, 3, 9, 2),
        subbasin(1, 2, 3, 2),
        river_start(1, 2, 3, 2) {
    for (int r = 1; r <= 2; ++r) {
      for (int c = 1; c <= 3; ++c) {
        const bool inside = !(r == 1 && c == 3);
        const bool river = r == 2 && c >= 2;
        zone(r, c) = inside ? (c < 3 ? 1 : 2) : kNoValue;
        subbasin(r, c) = inside ? (c < 3 ? 1 : 2) : 0;
        dem(r, c) = 100;
        river_depth(r, c) = river ? 1 : kNoValue;
        river_width(r, c) = river ? 2 : kNoValue;
      }
    }
    grids.zone = zone.view();
    grids.dem = dem.view();
    grids.river_depth = river_depth.view();
    grids.river_width = river_width.view();
    grids.head = head.view();
    grids.fluxes = fluxes.view();
    cells.grids = &grids;
    cells.subbasin_index = subbasin.view();
    cells.river_start_water = river_start.view();
    cells.cells = {{1, 2}, 0};
    cells.ncols = 3;
    cells.nodata = kNoValue;
    cells.cellsize = kCellSize;
    ranking.zone_count = 2;
    ranking.zones.resize(3);
  }

  Grid zone, dem, river_depth, river_width, head;
  Stack fluxes;
  Grid subbasin, river_start;
  SurfaceGrids grids;
  BalanceCells cells;
  ZoneRanking ranking;
};

TEST(SubStepBalance, SumsTheDepthsOfEachSubbasinAndClampsOnlyTheEnd) {
  Patch p;
  SubStepBalance balance;
  balance.Init(p.ranking);
  // Depths [m]: sub-basin 1 cells 0.01, 0.02, 0.03, -0.01; sub-basin 2 cell 0.05.
  p.head(1, 1) = 0.01;
  p.head(1, 2) = 0.02;
  p.head(2, 1) = 0.03;
  p.head(2, 2) = -0.01;
  p.head(2, 3) = 0.05;
  balance.AddStorage(p.cells, SubStepBalance::kStart, false);
  p.head(1, 1) = 0.005;  // sub-basin 1 at the end: 0.005 + 0.02 + 0.03 + max(-0.01, 0)
  balance.AddStorage(p.cells, SubStepBalance::kEnd, true);
  balance.Reduce();
  balance.ComputeLoss(2);
  const auto start = balance.records(SubStepBalance::kStart);
  const auto end = balance.records(SubStepBalance::kEnd);
  EXPECT_DOUBLE_EQ(start[1].sx, 0.05);
  EXPECT_EQ(start[1].n, 4);
  EXPECT_DOUBLE_EQ(start[2].sx, 0.05);
  EXPECT_EQ(start[2].n, 1);
  EXPECT_DOUBLE_EQ(end[1].sx, 0.055);
  // Sub-basin 1 gained 5 mm-cells: no loss; sub-basin 2 kept its water.
  EXPECT_EQ(balance.loss()[1], 0);
  EXPECT_EQ(balance.loss()[2], 0);

  // The next sub-step starts from cleared sums.
  balance.ClearSums(0, 2);
  EXPECT_EQ(balance.records(SubStepBalance::kStart)[1].sx, 0);
  EXPECT_EQ(balance.records(SubStepBalance::kStart)[1].n, 0);
}

TEST(SubStepBalance, RiverCellsShareTheLossByTheirInflowPooledOrPerSubbasin) {
  Patch p;
  SubStepBalance balance;
  balance.Init(p.ranking);
  // Start: sub-basin 1 holds 0.04 m-cells, sub-basin 2 0.02; end: 0.01 and 0.02.
  p.head(1, 1) = 0.04;
  p.head(2, 3) = 0.02;
  balance.AddStorage(p.cells, SubStepBalance::kStart, false);
  p.head(1, 1) = 0.01;
  balance.AddStorage(p.cells, SubStepBalance::kEnd, true);
  // Inflow into the river cells over 10 s: 0.02 m3/s and 0.01 m3/s over 100 m2,
  // 0.02 * 1000 * 10 / 100 = 2 mm and 1 mm.
  p.fluxes(2, 2, 0) = 0.02;
  p.fluxes(2, 3, 0) = 0.01;
  balance.AddRiverInflow(p.cells, 10);
  balance.Reduce();
  balance.ComputeLoss(2);
  EXPECT_DOUBLE_EQ(balance.records(SubStepBalance::kRiverInflow)[1].sx, 2);
  EXPECT_DOUBLE_EQ(balance.records(SubStepBalance::kRiverInflow)[2].sx, 1);
  EXPECT_DOUBLE_EQ(balance.loss()[1], 30);
  EXPECT_EQ(balance.loss()[2], 0);

  std::vector<double> share(3, 0.0);
  // Per sub-basin: 30 mm over 2 mm of inflow; sub-basin 2 lost nothing.
  balance.ShareLossWithRivers(2, false, share);
  EXPECT_DOUBLE_EQ(share[1], 15);
  EXPECT_EQ(share[2], 0);
  // Pooled: the basin's 30 mm over its 3 mm of inflow, for every river cell.
  balance.ShareLossWithRivers(2, true, share);
  EXPECT_DOUBLE_EQ(share[1], 10);
  EXPECT_DOUBLE_EQ(share[2], 10);
}

}  // namespace
}  // namespace tolvo
