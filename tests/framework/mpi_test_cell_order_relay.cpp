// The relay of a state through the processes in the order of their cells, under 1, 2 and
// 3 processes: the highest rank starts, each process adds its part, rank 0 ends with the
// state of all of them. Expected values by hand: a running sum and a record of the order
// in which the ranks took their turns.
#include <gtest/gtest.h>

#include <vector>

#include "framework/cell_order_relay.h"
#include "support/row_bands.h"

namespace tolvo {
namespace {

using test::WorldRank;
using test::WorldSize;

TEST(CellOrderRelay, TheStateTravelsFromTheLastRankToRankZero) {
  // values[0]: the ranks' turns so far; values[1]: the sum of 10 * (rank + 1) over them;
  // values[2]: the ranks as digits in the order of their turns.
  std::vector<double> values{0, 0, 0};
  receive_from_earlier_cells(values);
  const int rank = WorldRank();
  const int n = WorldSize();
  // A process receives the turns of every higher rank and nothing from a lower one.
  EXPECT_EQ(values[0], n - 1 - rank);
  values[0] += 1;
  values[1] += 10.0 * (rank + 1);
  values[2] = values[2] * 10 + rank;
  send_to_later_cells(values);
  if (rank == 0) {
    // 3 processes: turns 2, 1, 0 give 210 and 30 + 20 + 10 = 60.
    const double expected_order[] = {0, 10, 210};
    EXPECT_EQ(values[0], n);
    EXPECT_EQ(values[1], 5.0 * n * (n + 1));
    if (n <= 3) {
      EXPECT_EQ(values[2], expected_order[n - 1]);
    }
  }
  // An empty state is neither sent nor awaited.
  receive_from_earlier_cells({});
  send_to_later_cells({});
}

}  // namespace
}  // namespace tolvo
