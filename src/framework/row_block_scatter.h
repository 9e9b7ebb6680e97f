#pragma once
// A grid sent from process 0 to the processes that compute its cells while process 0 reads
// it, a block of rows at a time, so that process 0 never holds the rows of the others
// whole.
//
// The blocks are consecutive rows from row 1, kRowBlockCells cells each (at least one row),
// the last one shorter. Once process 0 has read the rows of a block, every other process
// that computes cells in them receives the values of its runs there (the runs of the
// domain layout, as ScatterGrid moves them: row by row, left to right) in one message; the
// others receive their blocks in the same order into their rows. Every cell ends as
// ScatterGrid would leave it, whatever the block size.
//
// A stack moves its cells alike, each cell with its levels (values_per_cell values together,
// the blocks counting values rather than cells).
//
// A grid read from a file moves by whole rows instead: each process names the rows it
// holds (its band, with the halo rows where it keeps them) and receives every cell of them,
// inside the domain or not, so that every process holds the file's values in every cell of
// its rows, as process 0 does and as one process alone does.
//
// A read that fails on process 0 releases every process still waiting for a block with
// an empty message; the caller then makes all processes learn the failure together. With
// one process, or before the set-up has decomposed the domain, nothing travels.

#include <functional>
#include <span>
#include <vector>

#include "framework/matrix.h"

namespace tolvo {

struct RunContext;
struct DomainLayout;

// Cells of a block of rows: 512 kB of values, few messages per process and grid.
inline constexpr long long kRowBlockCells = 65536;

class RowBlockScatter {
 public:
  RowBlockScatter(const RunContext& run, long long block_cells = kRowBlockCells, int values_per_cell = 1);
  // Whole rows of a grid: every process but 0 receives the rows `held` (its own; process 0's
  // are not used). Collective: process 0 learns which rows each process holds.
  RowBlockScatter(const RunContext& run, RowRange held, long long block_cells = kRowBlockCells);

  int rows_per_block() const { return rows_per_block_; }
  // The rows of the block that holds row r.
  RowRange BlockOf(int r) const;

  // Process 0, when it has read the rows of `block`: sends every other process its runs in
  // them (its rows of them, by whole rows). `row(r)` gives row r (columns 0..ncols, column
  // c at c * values_per_cell) for every row of the block.
  void Send(RowRange block, const std::function<std::span<const double>(int)>& row);
  // Process 0, after a failure: an empty message to every process still waiting for one.
  void Release();
  // Every other process: receives its runs block by block into `grid`, whose rows must
  // include its band (by whole rows: its rows, of which a grid storing column ranges keeps
  // the stored cells); false when process 0 released it before the last block.
  bool Receive(GridView grid);
  // The same into the storage of each run's first cell, `first_cell(r, c)`, the run's cells
  // (values_per_cell values each) following it. Not by whole rows.
  bool Receive(const std::function<double*(int, int)>& first_cell);

 private:
  // Cells of each process in the rows, in the kept list (process 0).
  void CountCells(RowRange rows);
  // The rows of `block` that process q receives by whole rows.
  RowRange RowsFor(std::size_t q, RowRange block) const;
  void SendRows(RowRange block, const std::function<std::span<const double>(int)>& row);
  bool ReceiveRows(GridView grid);

  const RunContext& run_;
  const DomainLayout* layout_ = nullptr;  // none: nothing travels
  int rows_per_block_ = 1;
  int values_per_cell_ = 1;
  std::vector<std::size_t> cells_;      // per process, its values in the rows counted last
  std::vector<int> last_row_;           // process 0: per process, the last row of its runs
  std::vector<int> sent_through_;       // process 0: per process, the last row sent to it
  std::vector<std::size_t> positions_;  // process 0: per process, its next place in the message
  bool whole_rows_ = false;
  std::vector<RowRange> held_;  // by whole rows: process 0, the rows each process receives;
                                // the others, their own (entry 0)
  std::vector<double> message_;
};

}  // namespace tolvo
