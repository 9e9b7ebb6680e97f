// The zone index of a cell value: the value's code truncated toward zero, looked up in a
// ranking's code index (hand-made index of codes 2 -> 1, 4 -> 2, 5 -> 3).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "framework/zone_index.h"

namespace tolvo {
namespace {

TEST(ZoneIndex, AValueBelongsToTheZoneOfItsTruncatedCode) {
  const std::vector<int> code_index = {0, 0, 1, 0, 2, 3};
  struct Case {
    double value;
    int index;
  };
  const Case cases[] = {
      {2, 1},     {4, 2},     {5, 3},  // ranked codes
      {4.6, 2},   {5.9, 3},            // fractions count to the truncated code, the largest one too
      {3, 0},     {1, 0},     {0, 0},  // codes without a zone
      {-0.5, 0},  {-1, 0},    {6, 0},  // outside 0..largest code
      {-9999, 0}, {1e300, 0}, {-1e300, 0}, {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(zone_index_of(code_index, c.value), c.index);
  }
  // A code 0 that was ranked takes the values just below 0 as well, as the ranking does.
  const std::vector<int> with_zero = {1, 2};
  EXPECT_EQ(zone_index_of(with_zero, -0.5), 1);
  EXPECT_EQ(zone_index_of(with_zero, 1.5), 2);
  EXPECT_EQ(zone_index_of({}, 0), 0);
}

}  // namespace
}  // namespace tolvo
