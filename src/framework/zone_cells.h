#pragma once
// The zone grid's cells as runs of columns, row by row: what process 0 keeps of the zone
// grid (grid-table entry 1) for the rows beyond its band and halo, which it holds no longer
// once the cells are dealt. The readers that look at every row there (the filling of holes
// and of defaults of the grids it reads whole, the cells of the grids it writes whole, the
// masks of the meteorological grids it resamples, the cell sizes and coordinates it makes
// row by row, the regions it ranks, the glaciers it changes) ask only whether a cell lies
// in the zone or which value a cell outside it holds, never for the code of a zone cell; a
// run answers that for a few numbers per row instead of a grid row.
//
// A cell of the zone proper holds a value above the grid's nodata and above kNodata; a run
// of them keeps no code and reads as kZoneProper, which compares like any such value.
// Every other cell keeps its value: a run of them holds one value (bit for bit, a value
// that is not a number too). Cells of the nodata value lie in no run.

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "framework/matrix.h"

namespace tolvo {

struct RunContext;

class ZoneCells {
 public:
  // What a cell of the zone proper reads as.
  static constexpr double kZoneProper = std::numeric_limits<double>::infinity();

  // Columns first..last of a row holding one value (kZoneProper for the zone proper).
  struct Run {
    int first = 0;
    int last = 0;
    double value = 0;
  };

  ZoneCells() = default;
  // The runs of every row `zone` holds, whose nodata value is `nodata`.
  ZoneCells(ConstGridView zone, double nodata);
  // No row yet: rows are added one after the other from `first_row` on, as a grid file
  // is read.
  ZoneCells(int first_row, double nodata);

  // Appends the runs of the next row (columns 0..ncols, column 0 unused).
  void AddRow(std::span<const double> values);
  // Releases what the adding held in reserve.
  void Finish() { runs_.shrink_to_fit(); }

  bool empty() const { return begins_.size() < 2; }
  RowRange rows() const { return {first_row_, first_row_ + static_cast<int>(begins_.size()) - 2}; }
  // The value of cell (r, c), r within rows(): kZoneProper for a cell of the zone proper.
  double value(int r, int c) const;
  // The runs of row r, r within rows(), left to right.
  std::span<const Run> row(int r) const;

 private:
  int first_row_ = 1;
  double nodata_ = 0;
  std::vector<std::size_t> begins_;  // per row its first run, and one past the last row's runs
  std::vector<Run> runs_;
};

// The zone value of a cell: from the zone grid where it holds the row, else from the runs
// (process 0, every row), else nodata.
class ZoneLookup {
 public:
  ZoneLookup(ConstGridView grid, const ZoneCells* runs, double nodata) : grid_(grid), runs_(runs), nodata_(nodata) {}

  // The value of cell (r, c); ZoneCells::kZoneProper for a cell of the zone proper known
  // from the runs only.
  double value(int r, int c) const {
    if (!grid_.empty() && grid_.rows().contains(r)) return grid_(r, c);
    if (runs_ != nullptr && !runs_->empty() && runs_->rows().contains(r)) return runs_->value(r, c);
    return nodata_;
  }
  // The cell's zone value is not nodata.
  bool valued(int r, int c) const { return value(r, c) != nodata_; }
  // The cell's zone value lies above nodata.
  bool in_zone(int r, int c) const { return value(r, c) > nodata_; }
  // The rows the grid or the runs hold (none when neither holds any).
  RowRange rows() const {
    const bool by_grid = !grid_.empty();
    const bool by_runs = runs_ != nullptr && !runs_->empty();
    if (by_grid && by_runs) {
      return {std::min(grid_.rows().first, runs_->rows().first), std::max(grid_.rows().last, runs_->rows().last)};
    }
    if (by_grid) return grid_.rows();
    return by_runs ? runs_->rows() : RowRange{1, 0};
  }
  bool empty() const { return grid_.empty() && (runs_ == nullptr || runs_->empty()); }

 private:
  ConstGridView grid_;
  const ZoneCells* runs_;
  double nodata_;
};

// The lookup of the run's zone grid and, where the run has them, process 0's runs.
ZoneLookup ZoneLookupOf(const RunContext& run);

}  // namespace tolvo
