#pragma once
// Slope and aspect of a whole elevation model computed the plain way, for the tests to
// compare the computation by stretches and by bands with: every row is given its slope and
// aspect from the four neighbours (none on the border and next to a cell without
// elevation), then two passes run over all rows in order, each cell with an elevation and
// without a value taking the mean of its neighbours as they stand at that moment.

#include "framework/matrix.h"
#include "framework/run_context.h"
#include "setup/derived_grids.h"

namespace tolvo::test {

// The rows of a grid that holds every row, handed on as process 0's source of the
// elevation model hands them.
inline ElevationRowSource RowsOf(ConstGridView grid) {
  return [grid](const GridRowVisitor& visit) {
    for (int r = grid.rows().first; r <= grid.rows().last; ++r) visit(r, grid.row(r));
  };
}

struct WholeTerrain {
  Grid slope;
  Grid aspect;
  Grid slope_after_first_pass;
};

inline WholeTerrain WholeGridTerrain(ConstGridView z, const GridGeometry& g) {
  WholeTerrain t{Grid(1, g.nrows, g.ncols, g.nrows), Grid(1, g.nrows, g.ncols, g.nrows), {}};
  const double nodata = g.nodata_value;
  for (int r = 1; r <= g.nrows; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      const bool border = r == 1 || r == g.nrows || c == 1 || c == g.ncols;
      if (border || z(r - 1, c) == nodata || z(r + 1, c) == nodata || z(r, c - 1) == nodata ||
          z(r, c + 1) == nodata) {
        t.slope(r, c) = t.aspect(r, c) = nodata;
        continue;
      }
      const SlopeAspect terrain = TerrainSlopeAspect(z(r - 1, c), z(r + 1, c), z(r, c - 1), z(r, c + 1), g.cellsize);
      t.slope(r, c) = terrain.slope;
      t.aspect(r, c) = terrain.aspect;
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (int r = 1; r <= g.nrows; ++r) {
      for (int c = 1; c <= g.ncols; ++c) {
        if (z(r, c) == nodata) continue;
        if (t.aspect(r, c) == nodata) FillFromNeighbours(r, c, t.aspect.view(), g);
        if (t.slope(r, c) == nodata) FillFromNeighbours(r, c, t.slope.view(), g);
      }
    }
    if (pass == 0) {
      t.slope_after_first_pass = Grid(1, g.nrows, g.ncols, g.nrows);
      for (int r = 1; r <= g.nrows; ++r) {
        for (int c = 1; c <= g.ncols; ++c) t.slope_after_first_pass(r, c) = t.slope(r, c);
      }
    }
  }
  return t;
}

}  // namespace tolvo::test
