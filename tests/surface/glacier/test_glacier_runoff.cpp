#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "surface/glacier/glacier_runoff.h"

namespace tolvo {
namespace {

// One sub-basin of two cells: a quarter of its area is glacier (half of the first cell).
// Hand calculation with a linear storage of recession constant k = 1/ln 2 steps, so that
// exp(-1/k) = 1/2: Q_new = Q/2 + q/2, q the mean melt over the glacier area.
TEST(GlacierRunoff, MeltOfTheGlacierShareLeavesThroughTheLinearStorages) {
  IceFirnSettings ice;
  ice.kice_els = ice.kfirn_els = ice.ksnow_els = 1 / std::log(2.0);
  GlacierRunoff runoff;
  runoff.SetUp(ice, 1, ConstGridView());
  const std::vector<GlacierSubbasinRecord> subbasins = {
      {}, {.hasGlacier = true, .glacierArea = 0.5, .nonGlacierArea = 1.5}};
  std::vector<double> water = {-1, -1};
  const struct {
    double ice_melt;  // mm on the glacier half of the first cell
    double storage;   // Qice after the step: mm per step over the glacier area
    double water;     // mm per step over the sub-basin
  } steps[] = {
      {8, 4, 1},     // q = 8 * 0.5 / 2 cells / 0.25 = 8; Q = 8 / 2; water = 0.25 * 4
      {0, 2, 0.5},   // no melt: the storage halves
      {4, 3, 0.75},  // q = 4; Q = 2 / 2 + 4 / 2
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.ice_melt);
    runoff.AddMelt(1, 1, 1, 0.5, step.ice_melt, 0, 0);
    runoff.AddMelt(1, 1, 1, 0.5, 0, 0, 0);
    runoff.AddMelt(1, 2, 1, 1, 0, 0, 0);
    runoff.Step(true, ice, subbasins, nullptr, water);
    EXPECT_DOUBLE_EQ(runoff.Qice_slr()[1], step.storage);
    EXPECT_DOUBLE_EQ(runoff.Qfirn_slr()[1], 0);
    EXPECT_DOUBLE_EQ(runoff.Qsnow_slr()[1], 0);
    EXPECT_DOUBLE_EQ(water[1], step.water);
    EXPECT_EQ(water[0], -1);  // outside every sub-basin: left alone
  }
}

// The storages start at the section's outflows; entry 0 (outside) holds none.
TEST(GlacierRunoff, StoragesStartAtTheSectionsOutflows) {
  IceFirnSettings ice;
  ice.Qice_initial = 1.5;
  ice.Qfirn_initial = 2.5;
  ice.Qsnow_initial = 3.5;
  GlacierRunoff runoff;
  runoff.SetUp(ice, 2, ConstGridView());
  EXPECT_EQ(runoff.Qice_slr().size(), 3u);
  for (std::size_t j : {1u, 2u}) {
    EXPECT_EQ(runoff.Qice_slr()[j], 1.5);
    EXPECT_EQ(runoff.Qfirn_slr()[j], 2.5);
    EXPECT_EQ(runoff.Qsnow_slr()[j], 3.5);
  }
  EXPECT_EQ(runoff.Qice_slr()[0], 0);
}

}  // namespace
}  // namespace tolvo
