#pragma once
// The descriptions of the decomposition that the communication code walks, derived from
// "MPIRegions" once every process holds its rows of it (process 0 every row, for the moment):
// - the strip runs and the strip grid "MPIHelper": per row the runs of cells of one process
//   (the scatter and gather of grids walk the strip runs; process 0's strip grid holds the
//   same pairs over its band and halo rows). On process 0, every row holds pairs (owner, length) from
//   columns 1 and 2 on, the owner being a rank or nodata for cells outside the domain; a
//   leading run outside the domain is not a pair, its length stands in column 0. On any
//   other process, each row of its band holds pairs (first column, length) of its own
//   runs. The pairs end at the first length of 0.
// - the halo grid "MPIHalo": nodata, except at the cells of other processes that touch
//   (across an edge or a corner) a cell of this process, which hold their owner's rank.
// - the receive and send lists of the halo exchange (framework/halo_exchange.h, which
//   builds a receive list from the halo grid).

#include <span>
#include <vector>

#include "framework/grid_distribution.h"
#include "framework/halo_exchange.h"
#include "framework/matrix.h"

namespace tolvo {

struct RunContext;

// The strip runs of process `rank` over `rows` (process 0: every row; others: their band),
// as the transfers walk them. A row whose runs do not fit in a strip grid row fails with
// 120 after its FATAL entry when several processes share the grid; with one process
// (whose runs nobody walks) the row keeps the pairs that fit. Geometry and log come from
// the run.
StripRuns BuildStripRuns(const RunContext& run, int rank, int process_count, ConstGridView regions, RowRange rows);
// Process 0, dealing the cells row by row: appends the pairs of the next row of
// "MPIRegions" (columns 0..ncols), however many it takes; the row's cells outside the
// domain hold `nodata`.
void AppendRootStripRow(std::span<const double> regions_row, double nodata, StripRuns& runs);
// Process 0 of a shared grid, on the runs of every row: fails as BuildStripRuns does at
// the first row whose pairs a strip grid row cannot hold.
void CheckStripRoom(const RunContext& run, const StripRuns& runs);
// Writes the pairs of the runs into the rows of the strip grid (zeroed) that both hold; a
// run outside the domain shows the nodata value as its owner.
void FillStripGrid(const StripRuns& runs, GridView helper, double nodata);
// Both: fills the strip grid of process `rank` over `rows`, or fails as BuildStripRuns.
void BuildStripGrid(const RunContext& run, int rank, int process_count, ConstGridView regions, GridView helper,
                    RowRange rows);

// Marks in the halo grid (nodata on entry) the neighbours of the cells of process `rank`
// in `rows` that another process computes.
void BuildHaloGrid(const RunContext& run, int rank, ConstGridView regions, GridView halo, RowRange rows);

// Collective, every process: tells every peer which runs this process needs of it and
// learns which runs each peer needs, in two rounds of non-blocking messages (tag 0). The
// result is the send list: grouped by asking peer in ascending rank, each group in the
// order of that peer's receive list. Relies on the neighbourhood being symmetric.
std::vector<StripRecord> HaloHandshake(std::span<const StripRecord> receive_list, int rank, int process_count);

}  // namespace tolvo
