#pragma once
// Work that must meet the cells of the whole grid in row order, one process after the
// other. The decomposition deals the cells in row order to the processes from the highest
// rank down, so the cells of a process follow those of every higher rank: such work runs
// on the last rank first and ends on rank 0. Each process receives the state that the
// processes before it left, does its part, and hands the state on.

#include <span>

namespace tolvo {

// Point to point: `values` become what the process whose cells come just before this
// process's (rank + 1) sent; unchanged on the last rank.
void receive_from_earlier_cells(std::span<double> values);

// Point to point: hands `values` to the process whose cells follow (rank − 1); nothing on
// rank 0.
void send_to_later_cells(std::span<const double> values);

}  // namespace tolvo
