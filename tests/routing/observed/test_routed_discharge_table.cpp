// The unit of the routed-discharge table. Expected values by hand: q mm per step over an
// area of A km2 and a step of dt minutes is q / 1000 m · A · 10^6 m2 / (60 · dt s)
// = q · A · 16.667 / dt m3/s.
#include <gtest/gtest.h>

#include <string>

#include "routing/observed/routed_discharge_table.h"

namespace tolvo {
namespace {

TEST(RoutedDischargeTable, UnitCodesOfTheOutputInterval) {
  EXPECT_EQ(DischargeUnitOf(0), DischargeUnit::kMillimetres);
  EXPECT_EQ(DischargeUnitOf(1), DischargeUnit::kCubicMetresPerSecond);
  for (const int code : {-1, 2, 7}) EXPECT_EQ(DischargeUnitOf(code), DischargeUnit::kUnknown) << code;
}

TEST(RoutedDischargeTable, DischargeInCubicMetresPerSecondOverTheAreaTheOutletDrains) {
  // A basin of 120 km2; sub-basin 1 drains a quarter of it, sub-basin 2 half of it with a
  // scale factor of 2 (its routing mm are half-scale millimetres).
  const AreaShares shares{.relative_area = {120, 0.25, 0.5}, .scale = {1, 1, 2}};
  struct Case {
    int subbasin;
    double q_mm, dt_min, expected_m3s;
  };
  const Case cases[] = {
      {1, 6, 60, 6 * 30 * 16.6666667 / 60},  // 6 mm an hour over 30 km2: 50 m3/s
      {1, 6, 1440, 6 * 30 * 16.6666667 / 1440},
      {2, 6, 60, 6 * 60 * 16.6666667 / 60 / 2},  // 60 km2, halved by the scale: 50 m3/s
      {2, 0, 60, 0},
  };
  RoutedDischargeTable table;
  for (const Case& c : cases) {
    SCOPED_TRACE("sub-basin " + std::to_string(c.subbasin) + " dt " + std::to_string(c.dt_min));
    table.set_unit(DischargeUnit::kCubicMetresPerSecond);
    EXPECT_NEAR(table.InUnit(c.q_mm, shares, c.subbasin, c.dt_min), c.expected_m3s, 1e-12 * (1 + c.expected_m3s));
    // 50 m3/s for an hour over 30 km2 is 6 mm: the hand value of the first case.
    if (c.subbasin == 1 && c.dt_min == 60) {
      EXPECT_NEAR(table.InUnit(c.q_mm, shares, 1, 60), 50, 1e-6);
    }
    // Millimetres and an unknown unit pass the routed value on as it is.
    for (const DischargeUnit unit : {DischargeUnit::kMillimetres, DischargeUnit::kUnknown}) {
      table.set_unit(unit);
      EXPECT_EQ(table.InUnit(c.q_mm, shares, c.subbasin, c.dt_min), c.q_mm);
    }
  }
}

}  // namespace
}  // namespace tolvo
