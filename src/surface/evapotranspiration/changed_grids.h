#pragma once
// Grids of other owners that the evapotranspiration changes in place for the rest of a
// step: the radiation grid replaced by the radiation corrected for slope and aspect, and
// with Penman-Monteith and steps above 12 hours the temperature and night-temperature
// grids shifted by the day and night parts of the daily amplitude. A grid that its owner
// renews every step (an interpolated input) starts each step from the owner's new values;
// one that nothing renews (a standard or periodic grid) would carry the change into the
// next step and take it again, so it starts each step again from its unchanged values.
//
// Owns, per tracked grid, its values before the step's change (original) and after it
// (written), over the process's rows. Reads and writes the tracked grids over those rows.

#include <vector>

#include "framework/matrix.h"
#include "framework/parallel.h"

namespace tolvo {

class ChangedGrids {
 public:
  // Tracks `grid`; `original` and `written` are grids over the same rows and columns. Where
  // they store a range of columns per row, only those cells are tracked: the step changes
  // the tracked grid in the basin's cells only.
  // Nothing has been written before the first step: `written` is filled with NaN, which
  // no value equals.
  void Track(GridView grid, Grid original, Grid written);

  // Before the step's change, over rows × the tracked columns: a value that still is the one
  // written last step was not renewed since and returns to its unchanged value; the values
  // then are the unchanged ones of this step.
  void RestoreUnrenewed(RowRange rows, int ncols);
  // After the step's change: remembers what was written.
  void KeepWritten(RowRange rows, int ncols);

  bool empty() const { return grids_.empty(); }
  void clear() { grids_.clear(); }

 private:
  struct Changed {
    GridView grid;
    Grid original;
    Grid written;
  };
  std::vector<Changed> grids_;
};

}  // namespace tolvo
