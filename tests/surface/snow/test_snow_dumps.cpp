// The dump mode of the snow model: which layer of a cell's layered snow is inconsistent,
// and the name of the file the cell goes to. Expected values by hand from the layers set.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "framework/date.h"
#include "framework/matrix.h"
#include "surface/snow/layered_snow.h"
#include "surface/snow/snow_dumps.h"

namespace tolvo {
namespace {

// Four layers from the top (1) down; the search looks at layers 1 to 3 against the one
// below and stops at the first fault.
TEST(SnowDumps, TheFirstInconsistentLayerFromTheTopIsFound) {
  struct Case {
    const char* what;
    std::array<double, 4> solid, liquid;
    int solid_gap, liquid_alone;
  };
  const Case cases[] = {
      {"a full pack", {5, 5, 5, 5}, {1, 1, 1, 1}, 0, 0},
      {"an empty pack", {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0},
      {"solid above an empty layer", {5, 0, 5, 5}, {0, 0, 0, 0}, 1, 0},
      {"liquid without solid", {0, 5, 5, 5}, {1, 0, 0, 0}, 0, 1},
      {"a gap lower down", {0, 0, 5, 0}, {0, 0, 0, 0}, 3, 0},
      {"the first fault wins", {0, 5, 0, 5}, {1, 0, 0, 0}, 0, 1},
      {"liquid alone in the bottom layer is not looked at", {0, 0, 0, 0}, {0, 0, 0, 3}, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Stack solid(1, 1, 1, 4, 1), liquid(1, 1, 1, 4, 1);
    for (int l = 1; l <= 4; ++l) {
      solid(1, 1, l) = k.solid[static_cast<std::size_t>(l - 1)];
      liquid(1, 1, l) = k.liquid[static_cast<std::size_t>(l - 1)];
    }
    LayeredSnow snow;
    snow.solid = solid.view();
    snow.liquid = liquid.view();
    snow.n = 4;
    const SnowLayerFault fault = FindSnowLayerFault(snow, 1, 1);
    EXPECT_EQ(fault.solid_gap, k.solid_gap);
    EXPECT_EQ(fault.liquid_alone, k.liquid_alone);
    EXPECT_EQ(fault.any(), k.solid_gap != 0 || k.liquid_alone != 0);
  }
}

TEST(SnowDumps, FileName) {
  const ModelDate d{.year = 2001, .month = 1, .day = 5, .hour = 6};
  EXPECT_EQ(SnowDumpFileName(3, {.solid_gap = 2, .liquid_alone = 0}, 41, 17, d),
            "MPI_3_swes(2)_dump_row_41_col_17_2001010506.dmp");
  EXPECT_EQ(SnowDumpFileName(0, {.solid_gap = 0, .liquid_alone = 1}, 1, 2,
                             {.year = 1999, .month = 12, .day = 31, .hour = 23}),
            "MPI_0_swel(1)_dump_row_1_col_2_1999123123.dmp");
}

}  // namespace
}  // namespace tolvo
