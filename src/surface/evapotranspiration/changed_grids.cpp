/*
 * Keeps grids that the step changes in place from carrying that change into the next step. For
 * each tracked grid it holds a copy of its values before the change (original) and after it
 * (written). RestoreUnrenewed compares the grid with written to tell renewed cells from stale ones
 * and resets original. KeepWritten then records the changed values. The two calls run before and
 * after each step's change, over the same rows.
 */
#include "surface/evapotranspiration/changed_grids.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tolvo {

void ChangedGrids::Track(GridView grid, Grid original, Grid written) {
  // In the first step no cell matches, so each original simply takes the grid's current value.
  written.fill(std::numeric_limits<double>::quiet_NaN());
  grids_.push_back({grid, std::move(original), std::move(written)});
}

// One loop over the rows for all grids: a loop per grid would wake the threads once per grid.
void ChangedGrids::RestoreUnrenewed(RowRange rows, int ncols) {
  const int cells_per_row = ncols * static_cast<int>(grids_.size());
  for_each_row(rows, cells_per_row, [&](int r) {
    for (Changed& changed : grids_) {
      const ColumnRange stored = changed.written.view().stored_columns(r);
      // Only columns stored by the written grid for this row and lying in 1..ncols are visited.
      for (int c = std::max(stored.first, 1); c <= std::min(stored.last, ncols); ++c) {
        // Example: if written is 20 and the grid still holds 20, the cell was not renewed and goes
        // back to original, say 18. If the grid holds 15, the owner renewed it, so 15 stays and
        // becomes the original.
        if (changed.grid(r, c) == changed.written(r, c)) changed.grid(r, c) = changed.original(r, c);
        changed.original(r, c) = changed.grid(r, c);
      }
    }
  });
}

void ChangedGrids::KeepWritten(RowRange rows, int ncols) {
  const int cells_per_row = ncols * static_cast<int>(grids_.size());
  for_each_row(rows, cells_per_row, [&](int r) {
    for (Changed& changed : grids_) {
      const ColumnRange stored = changed.written.view().stored_columns(r);
      for (int c = std::max(stored.first, 1); c <= std::min(stored.last, ncols); ++c) {
        changed.written(r, c) = changed.grid(r, c);
      }
    }
  });
}

}  // namespace tolvo
