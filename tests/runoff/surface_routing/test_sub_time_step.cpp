// The adaptive sub time step of surface routing. Expected values by hand: a soil sub-step
// of T = 3600 s cut by the Courant limit cellsize / velocity into whole fractions of T.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runoff/surface_routing/sub_time_step.h"

namespace tolvo {
namespace {

TEST(SubTimeStep, IntegerFractionOfTheSubStepNearestTheBound) {
  struct Case {
    double t, bound, expected;
  };
  const Case cases[] = {
      {3600, 900, 900},                             // 3600 / 900 = 4 parts of 900 s
      {3600, 1000, 1200},                           // int(3.6) = 3 parts of 1200 s: above the bound
      {3600, 7, 3600.0 / 514}, {3600, 3600, 3600},  // one part
      {3600, 5000, 3600},                           // a bound longer than T: T itself
      {3600, 0, 3600},                              // ratio infinite, does not fit an int: T
      {3600, -60, 3600},                            // ratio below 1: T
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bound " + std::to_string(c.bound));
    EXPECT_DOUBLE_EQ(IntegerFractionOf(c.t, c.bound), c.expected);
  }
}

TEST(SubTimeStep, CourantLimitGivesOneMorePartThanFitsAndStaysWithinTheSectionBounds) {
  struct Case {
    double courant, dt_min, dt_max, expected;
  };
  const Case cases[] = {
      {1000, 10, 3600, 900},     // int(3.6) + 1 = 4 parts of 900 s: below the limit
      {900, 10, 3600, 720},      // int(4) + 1 = 5 parts of 720 s
      {1000, 1000, 3600, 1000},  // 900 s raised to the shortest sub time step
      {1000, 10, 600, 600},      // 900 s lowered to the longest
      {1e-12, 10, 3600, 10},     // T / courant does not fit an int: the shortest
      {-5, 10, 3600, 10},        // no usable limit: the shortest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("courant " + std::to_string(c.courant));
    EXPECT_DOUBLE_EQ(CourantSubTimeStep(3600, c.courant, c.dt_min, c.dt_max), c.expected);
  }
}

TEST(SubTimeStep, RemainingSubStepsCoverTheRestOfTheStepInEqualParts) {
  struct Case {
    double first, bound, expected;
  };
  const Case cases[] = {
      {600, 1000, 1000},  // rest 3000 s: exactly 3 parts of 1000 s, the tolerance keeps it 3
      {600, 900, 750},    // rest 3000 s: ceil(3.33) = 4 parts of 750 s
      {3000, 900, 600},   // rest 600 s: one part
      {3600, 900, 900},   // nothing left: the bound
      {4000, 900, 900},   // overrun: the bound
      {600, 0, 0},        // no usable bound: the bound
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first) + " bound " + std::to_string(c.bound));
    EXPECT_DOUBLE_EQ(RemainingSubTimeStep(3600, c.first, c.bound), c.expected);
  }
  // The parts and the first sub-step add up to T.
  const double part = RemainingSubTimeStep(3600, 600, 900);
  EXPECT_DOUBLE_EQ(600 + 4 * part, 3600);
}

TEST(SubTimeStep, CountAndRefreshIndex) {
  EXPECT_EQ(SubStepCount(3600, 900), 5);   // int(4) + 1
  EXPECT_EQ(SubStepCount(3600, 1000), 4);  // int(3.6) + 1
  // 8 sub-steps of T = 3600 s with a longest sub time step of 1800 s: refresh every
  // 8 / (3600 / 1800) = 4 sub-steps.
  EXPECT_EQ(NextRefreshIndex(0, 8, 3600, 1800), 4);
  EXPECT_EQ(NextRefreshIndex(4, 8, 3600, 1800), 8);
  // 10 sub-steps, 3 longest sub time steps in T: every 3.33, truncated from the sum.
  EXPECT_EQ(NextRefreshIndex(3, 10, 3600, 1200), 6);
}

}  // namespace
}  // namespace tolvo
