#include "surface/evapotranspiration/changed_grids.h"

#include <limits>
#include <utility>

namespace tolvo {

void ChangedGrids::Track(GridView grid, Grid original, Grid written) {
  written.fill(std::numeric_limits<double>::quiet_NaN());
  grids_.push_back({grid, std::move(original), std::move(written)});
}

void ChangedGrids::RestoreUnrenewed(RowRange rows, int ncols) {
  for (Changed& changed : grids_) {
    for_each_row(rows, ncols, [&](int r) {
      for (int c = 1; c <= ncols; ++c) {
        if (changed.grid(r, c) == changed.written(r, c)) changed.grid(r, c) = changed.original(r, c);
        changed.original(r, c) = changed.grid(r, c);
      }
    });
  }
}

void ChangedGrids::KeepWritten(RowRange rows, int ncols) {
  for (Changed& changed : grids_) {
    for_each_row(rows, ncols, [&](int r) {
      for (int c = 1; c <= ncols; ++c) changed.written(r, c) = changed.grid(r, c);
    });
  }
}

}  // namespace tolvo
