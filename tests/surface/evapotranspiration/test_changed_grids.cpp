// Grids of other owners changed in place for a step: a value its owner renewed is taken as
// it comes, one that nothing renewed starts again from its unchanged value (hand values).
#include <gtest/gtest.h>

#include "surface/evapotranspiration/changed_grids.h"

namespace tolvo {
namespace {

TEST(ChangedGrids, OnlyUnrenewedValuesReturnToTheirUnchangedValues) {
  Grid owned(1, 2, 2, 2);  // the other owner's grid, rows 1..2, columns 1..2
  owned.fill(10);
  ChangedGrids changed;
  changed.Track(owned.view(), Grid(1, 2, 2, 2), Grid(1, 2, 2, 2));
  const RowRange rows{1, 2};
  const auto step = [&] {
    changed.RestoreUnrenewed(rows, 2);
    for (int r = 1; r <= 2; ++r) {
      for (int c = 1; c <= 2; ++c) owned(r, c) += 5;  // the step's change
    }
    changed.KeepWritten(rows, 2);
  };
  step();
  EXPECT_EQ(owned(1, 1), 15);
  // The owner renews (1, 1) and (2, 2), with a value that differs from the one written.
  owned(1, 1) = 20;
  owned(2, 2) = 12;
  step();
  EXPECT_EQ(owned(1, 1), 25);  // renewed: 20 + 5
  EXPECT_EQ(owned(1, 2), 15);  // not renewed: 10 + 5, not 15 + 5
  EXPECT_EQ(owned(2, 1), 15);
  EXPECT_EQ(owned(2, 2), 17);
  // Over many steps without renewal the change is never taken twice.
  for (int k = 0; k < 5; ++k) step();
  EXPECT_EQ(owned(1, 1), 25);
  EXPECT_EQ(owned(1, 2), 15);
  changed.clear();
  EXPECT_TRUE(changed.empty());
}

}  // namespace
}  // namespace tolvo
