#pragma once
// Shade cast by the terrain on the cells of a grid for one position of the sun.
//
// Straight lines are walked across the elevation model away from the sun, one cell of
// the dominant axis per step (a Bresenham line in the sun's azimuth). Each walk carries
// a shadow height that starts at the elevation of its first cell and sinks by
// tan(elevation) times the horizontal distance of a step; a cell below the shadow height
// is shaded (1), any other is lit (0) and lifts the shadow height to its own elevation.
// Row 1 is the northern row, column 1 the western column. Walks start on the edges that
// face the sun, so that every cell is reached; a later walk overwrites what an earlier
// one marked in the cells both visit.
//
// A walk depends on nothing but the cells it crosses, so the grid can be shaded band by
// band of rows along the walks' direction: a band walks the walks that start in it, then
// those handed over by the band on its sunward side, in the order they were walked there
// (which keeps the overwriting order of the whole grid), and hands on, to the bands
// beyond, every walk as it is about to step into their first row. The shadow heights
// travel unchanged, so each band's marks equal those of the whole grid bit for bit.

#include <span>
#include <vector>

#include "framework/matrix.h"

namespace tolvo {

struct ShadingSun {
  double azimuth = 0;    // radians, clockwise from north
  double elevation = 0;  // radians above the horizon
};

// +1 when the walks of this sun go southwards (sun in the north), else -1.
int ShadingRowDirection(ShadingSun sun);

// The terrain a band of rows is shaded over.
struct ShadingTerrain {
  ConstGridView elevation;  // metres; rows `walked` at least
  ConstGridView zone;       // rows `walked` at least; nodata outside the basin
  double nodata = 0;
  double cellsize = 0;  // metres
  int nrows = 0;        // rows and columns of the whole grid
  int ncols = 0;
};

// A walk standing on the last row before a band, about to step into it: its column,
// line error and shadow height (metres) there, its cell already visited.
struct WalkAtBandEdge {
  int column = 0;
  long long error = 0;
  double height = 0;
};

// The walks that step into row `row` from the sunward side, in the order they were
// walked: first those that started on the sun-facing column edge, then those that
// started on the sun-facing row.
struct WalksIntoBand {
  int row = 0;
  std::vector<WalkAtBandEdge> from_edge;
  std::vector<WalkAtBandEdge> from_sun_row;
  void clear() {
    from_edge.clear();
    from_sun_row.clear();
  }
};

// The walks of one sun position over the rows `walked` of a grid. It marks "shaded" (1)
// or "lit" (0) in `shadow` in the cells of the rows `marked` (within `walked`) whose zone
// value is not nodata; other cells keep their value. Each `leaving[i]` (empty on entry,
// ordered along the walks' direction) collects the walks about to step into its row.
// heights: work space of at least ncols + 1 values. Call the three walks in this order.
class BandShading {
 public:
  BandShading(const ShadingTerrain& terrain, ShadingSun sun, RowRange walked, GridView shadow, RowRange marked,
              std::span<double> heights, std::span<WalksIntoBand> leaving);

  // Walks from the sun-facing column edge that start in the rows `starts` (within
  // `walked`), the sun-facing row excepted.
  void WalkEdgeStarts(RowRange starts) const;
  // Walks handed over from the band on the sunward side.
  void WalkEntering(const WalksIntoBand& entering) const;
  // Walks from the sun-facing row, when `walked` holds it.
  void WalkSunRow() const;

 private:
  struct Line {
    int dr = 0;  // +1 southwards, -1 northwards
    int dc = 0;  // +1 eastwards, -1 westwards
    bool columns_dominate = false;
    long long error_start = 0;
    long long error_step = 0;
    long long error_reset = 0;
    double sink = 0;  // metres per step
  };

  bool Beyond(int r) const { return line_.dr > 0 ? r > walked_.last : r < walked_.first; }
  // The first of `leaving_` a walk standing on row r has not yet handed itself to.
  std::size_t NextHandOver(int r) const;
  void Walk(int r, int c, long long error, double height, bool from_sun_row) const;
  // The walk itself; without bands beyond (kHandsOver false) its steps test for none.
  template <bool kHandsOver>
  void WalkOn(int r, int c, long long error, double height, bool from_sun_row) const;
  // The walks from the sun-facing row when the rows dominate, side by side: standing on
  // row r with one error and column offset, walk j (first..last) at column j + offset with
  // the shadow height heights[j].
  void WalkSideBySide(int r, long long error, int first, int last) const;

  ShadingTerrain terrain_;
  Line line_;
  RowRange walked_;
  GridView shadow_;
  RowRange marked_;
  std::span<double> heights_;
  std::span<WalksIntoBand> leaving_;
  int sun_row_ = 0;
  int sun_col_ = 0;
};

// Marks "shaded" (1) or "lit" (0) in `shadow` for every cell of the rows `marked` whose
// zone value is not `nodata`; other cells keep their value. elevation and zone hold every
// row 1..nrows, shadow the rows `marked`; cellsize in the units of the elevations
// (metres). heights: work space of at least ncols + 1 values. The band is marked as it is
// when the whole grid is shaded at once, since the walks that reach it are walked from
// the edge all the same.
void ShadeTerrain(ConstGridView elevation, ConstGridView zone, double nodata, double cellsize, ShadingSun sun,
                  GridView shadow, std::span<double> heights, RowRange marked);

}  // namespace tolvo
