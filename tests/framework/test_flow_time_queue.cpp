// The queue of flow-time zones that the soil model and surface routing share.

#include <gtest/gtest.h>

#include <vector>

#include "framework/flow_time_queue.h"

namespace tolvo {
namespace {

// A step moves the sums of every zone one zone towards the outlet and empties the last;
// the zone numbers and shares stay, and so does the unused zone 0. Zone 1's runoff is its
// value sum over its weight: 6 / 4 = 1.5 mm after the shift.
TEST(FlowTimeQueue, AStepMovesTheSumsOneZoneTowardsTheOutlet) {
  std::vector<ZoneRecord> q = {{9, 9, 0, 0, 9}, {1, 2, 1, 0.5, 3}, {4, 6, 2, 0.3, 4}, {7, 8, 3, 0.2, 5}};
  ShiftFlowTimeQueue(q);
  const std::vector<ZoneRecord> expected = {{9, 9, 0, 0, 9}, {4, 6, 1, 0.5, 4}, {7, 8, 2, 0.3, 5}, {0, 0, 3, 0.2, 0}};
  for (std::size_t z = 0; z < q.size(); ++z) {
    SCOPED_TRACE(z);
    EXPECT_EQ(q[z].n, expected[z].n);
    EXPECT_EQ(q[z].sx, expected[z].sx);
    EXPECT_EQ(q[z].zonenwert, expected[z].zonenwert);
    EXPECT_EQ(q[z].rel, expected[z].rel);
    EXPECT_EQ(q[z].RelCellSum, expected[z].RelCellSum);
  }
  EXPECT_EQ(ZoneRunoff(q[1]), 1.5);
  EXPECT_EQ(ZoneRunoff(q[3]), 0) << "a zone no cell weight reached";

  // A sub-basin of one zone is emptied; a queue without zones stays as it is.
  std::vector<ZoneRecord> one = {{}, {1, 2, 1, 1, 3}};
  ShiftFlowTimeQueue(one);
  EXPECT_EQ(one[1].sx, 0);
  EXPECT_EQ(one[1].rel, 1);
  std::vector<ZoneRecord> none = {{1, 2, 3, 4, 5}};
  ShiftFlowTimeQueue(none);
  EXPECT_EQ(none[0].RelCellSum, 5);
}

}  // namespace
}  // namespace tolvo
