// The cell passes of surface routing on a row of three cells of 10 m (100 m2): the direct
// runoff that becomes surface water, and the balance of every cell after a sub time step.
// Expected values by hand: a flux of q m3/s over dt s moves q · dt m3, that is
// q · dt · 1000 / 100 mm of a cell.
#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace tolvo
