// The soil model's heat part: the start temperatures of the soil columns.
#include <gtest/gtest.h>

#include "subsurface/soil/heat/soil_heat_state.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

constexpr double kNodata = -9999;

// Two layers of 1 m and 2 m below a surface at 100 m: their middles lie at 1/6 and 2/3 of
// the depth of 3 m, so with 12 °C in the air and the lower boundary's temperature below
// they start at 12 − (12 − T_lower)/6 and 12 − (12 − T_lower)·2/3 (by hand). Without a
// lower-boundary grid the boundary holds 0 °C. A cell that is not the process's own keeps
// only level 0.
TEST(SoilStartTemperatures, LinearFromTheAirToTheLowerBoundaryByLayerMiddles) {
  struct Case {
    const char* name;
    bool lower_given;
    double T_lower, T1, T2;
  };
  const std::vector<Case> cases = {
      {"lower boundary 6 °C", true, 6, 11, 8},
      {"no lower boundary: 0 °C", false, 0, 10, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Grid air = test::GridOf({{12, 12}});
    Grid lower = test::GridOf({{6, 6}});
    Stack heights(1, 1, 2, 2, 1), T(1, 1, 2, 2, 1);
    for (int c = 1; c <= 2; ++c) {
      heights(1, c, 0) = 100;
      heights(1, c, 1) = 99;
      heights(1, c, 2) = 97;
      for (int l = 0; l <= 2; ++l) T(1, c, l) = 55;
    }
    StartTemperatureGrids g{.air = air.view(),
                            .soil = T.view(),
                            .soil_heights = heights.view(),
                            .own_cell = [](int, int c) { return c == 1; },
                            .rows = {1, 1},
                            .ncols = 2,
                            .nodata = kNodata};
    if (k.lower_given) g.lower = lower.view();
    set_soil_start_temperatures(g);
    EXPECT_DOUBLE_EQ(T(1, 1, 0), k.T_lower);
    EXPECT_DOUBLE_EQ(T(1, 1, 1), k.T1);
    EXPECT_DOUBLE_EQ(T(1, 1, 2), k.T2);
    EXPECT_EQ(T(1, 2, 0), 55);
    EXPECT_EQ(T(1, 2, 1), kNodata);
    EXPECT_EQ(T(1, 2, 2), kNodata);
  }
}

}  // namespace
}  // namespace tolvo
