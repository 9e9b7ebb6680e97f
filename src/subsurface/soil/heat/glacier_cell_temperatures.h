#pragma once
// Soil temperatures of fully glacierized cells. The column solver does not compute a cell
// under a whole glacier; its soil takes the temperature profile of the nearest cell that
// it does compute, corrected by the lapse rate for the difference of the two surfaces.
//
// The nearest cell is found by a ring search: rings of growing radius around the cell,
// each scanned clockwise from the cell straight above. The search runs over the whole
// basin, whatever process computes a cell, so that the result does not depend on the
// number of processes. Every process holds that basin as runs of equal cells along each
// row, gathered from the rows the processes compute: its size follows the basin's outline
// and its glaciers, not the grid.
//
// Owns the basin map of the search. Reads "zonegrid_soilmodel", the glacierized share of
// the cells, the response units' masters and "geodetic_heads"; writes the glacier cells'
// levels of "Soil_Temperature_Stack".

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "framework/matrix.h"

namespace tolvo {

// What a cell is to the search: outside the basin, in the basin but lending no
// temperatures (glacierized, or not computed), or a cell whose temperatures are lent.
enum class RingCell : signed char { kOutside = 0, kBasin = 1, kDonor = 2 };

struct GridCell {
  int row = 0;
  int col = 0;
  friend bool operator==(const GridCell&, const GridCell&) = default;
};

// The map held whole, one entry a cell: the cells of a grid of nrows × ncols, row by row
// from row 1, column 1.
struct RingMap {
  std::span<const RingCell> cells;
  int nrows = 0;
  int ncols = 0;
  RingCell at(int r, int c) const {
    return cells[static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols) + static_cast<std::size_t>(c - 1)];
  }
};

// The marks of the search's basin map: the rank of the process that computes a cell whose
// temperatures are lent (0 or more), or one of these.
inline constexpr int kLendsNothing = -2;  // in the basin: glacierized, or not computed
inline constexpr int kOutsideBasin = -1;
inline constexpr int kComputedElsewhere = -3;  // a process's mark of a basin cell it does not compute

// A stretch of one row whose cells share a mark: from column `col` up to the column before
// the next run of the row, or to the row's end.
struct MarkRun {
  int col = 1;
  int mark = kOutsideBasin;
  friend bool operator==(const MarkRun&, const MarkRun&) = default;
};

// The basin map as runs of marks, held in the size of the basin's outline and glaciers
// rather than of the grid. Row r's runs are runs[row_starts[r - 1]] up to, not including,
// runs[row_starts[r]]: the first starts at column 1, the columns rise and two runs in a
// row never share a mark.
struct RunMap {
  std::span<const MarkRun> runs;
  std::span<const std::size_t> row_starts;  // nrows + 1 entries, the first 0
  int nrows = 0;
  int ncols = 0;
  std::span<const MarkRun> row(int r) const {
    return runs.subspan(row_starts[static_cast<std::size_t>(r - 1)],
                        row_starts[static_cast<std::size_t>(r)] - row_starts[static_cast<std::size_t>(r - 1)]);
  }
  // The mark of cell (r, c): a binary search in its row.
  int mark(int r, int c) const;
};

// The runs of a map, owned.
struct MarkRuns {
  std::vector<MarkRun> runs;
  std::vector<std::size_t> row_starts;
  RunMap view(int nrows, int ncols) const { return {runs, row_starts, nrows, ncols}; }
};

// The first donor of the rings r = 1, 2, ... around (row, col): each ring starts at the
// cell r rows above, runs right along the upper row, down the right column, left along
// the lower row, up the left column and right again along the upper row to its start.
// Cells outside the grid are skipped. The search ends without a donor at the first ring
// that holds no cell of the basin. Both maps give the same donor for the same basin.
std::optional<GridCell> find_temperature_donor(const RingMap& map, int row, int col);
std::optional<GridCell> find_temperature_donor(const RunMap& map, int row, int col);

// Appends the runs of marks of row r, columns 1..ncols, to `runs` as (row, column, mark)
// triples; mark_of(c) is the mark of column c.
template <typename MarkOf>
void append_mark_runs(int r, int ncols, MarkOf&& mark_of, std::vector<int>& runs) {
  int last = 0;
  for (int c = 1; c <= ncols; ++c) {
    const int mark = mark_of(c);
    if (c == 1 || mark != last) runs.insert(runs.end(), {r, c, mark});
    last = mark;
  }
}

// Merges the runs of marks the processes made of their rows, given one after the other
// as (row, column, mark) triples; the runs one process gives of a row start at column 1
// and cover it. A cell takes the largest mark any process gave it; a cell no process
// knows (a mark below kLendsNothing, or a row nobody gave) is outside the basin.
MarkRuns merge_mark_runs(std::span<const int> row_runs, int nrows);

// The basin map of the search, kept between sub-steps: this process's marks of its rows
// as (row, column, mark) runs, room for the next sub-step's, and the merged map of every
// process's marks.
struct GlacierDonorMap {
  std::vector<int> own_runs, fresh_runs;
  MarkRuns map;
  bool merged = false;  // the map holds the marks of every process
};

// Soil temperature lapse rate [K/m] that corrects a lent profile for the height difference.
inline constexpr double kGlacierLapseRate = 0.7 / 100;

// The grids of the glacier cells' temperatures and where the process stands.
struct GlacierCellGrids {
  ConstGridView zone{};        // "zonegrid_soilmodel": nodata outside the basin
  ConstGridView glacier{};     // glacierized share of the cell; 1 or more: fully glacierized
  ConstGridView hru_master{};  // a cell whose master is nodata is not computed (with hru_run)
  bool hru_run = false;
  StackView temperature{};                   // "Soil_Temperature_Stack" [°C], levels 0..L
  ConstStackView geodetic_heads{};           // level 1: height of the first layer [m]
  std::function<bool(int, int)> own_cell{};  // the cells this process computes
  RowRange rows{};
  int nrows = 0, ncols = 0;
  double nodata = 0;
  int rank = 0, process_count = 1;
};

// Collective, after the column loop of every sub-step: the fully glacierized cells this
// process computes take the profile of their donor, whatever process computes it; a cell
// without a donor keeps its temperatures. The map is merged again only when some
// process's cells changed (a glacier grew or shrank).
class GlacierCellTemperatures {
 public:
  void take(const GlacierCellGrids& g);

 private:
  GlacierDonorMap donors_;
};

}  // namespace tolvo
