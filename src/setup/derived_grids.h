#pragma once
// Grids the set-up derives from the zone grid and the elevation model, for the sub-models
// to find by identifier:
// - "CellSizeX", "CellSizeY" (m) and "RelCellArea" (cell area / cellsize^2, the weight of
//   a cell in the statistics): cells may differ in size; missing ones follow from the
//   others, and all three are nodata outside the zone grid;
// - "CoordX", "CoordY" (m): the lower-left corner of every cell, following the cell sizes;
// - the domain maximum of the elevation model (m);
// - "slope_angle" and "slope_aspect" (degrees): slope from the elevation model by central
//   differences; aspect clockwise from north, the compass direction the slope faces
//   (90 east, 180 south, 270 west; flat cells 0).
// A grid of these names given in the grid lists is used as it is; a missing one is made,
// registered in the grid table and written once, named after the zone grid (cell sizes,
// coordinates) or the elevation model (slope, aspect) with the suffixes ".$csx", ".$csy",
// ".$rca", ".$cx", ".$cy", ".$sl" and ".$ex".
//
// Every operation is collective: all processes call it at the same set-up stage. Process
// 0 knows the zone cells of every row (as runs beyond its own rows and halo) and finds the
// maximum of the elevation model while it reads the model's rows. Given cell sizes and
// relative cell areas are held by every process, process 0 included, over its own rows
// and their halo rows; made ones over the same rows, in each row in the columns of the
// zone's cells and their neighbours (the cells the sub-models weigh and size). The
// coordinates are held by every process over its own rows only: they sum the cell sizes
// of other processes' cells, so process 0 makes them row by row from the sizes of each
// row, which the process holding the row works out, and hands every process its rows. Slope and aspect are held by
// every process, process 0 included, over its own rows and their halo rows only, in each row only in the columns of the
// zone's cells and their neighbours (the cells the sub-models read them in): process 0 reads the elevation model row by
// row and hands every process the rows around its own, from which it computes them, taking over from the process above
// the state of the row before its first. No process holds the elevation model whole. The grids are the same for any
// number of processes.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/matrix.h"

namespace tolvo {

class modelobject;
class ZoneCells;
struct GridGeometry;

// The file name of a derived grid: the source's file name up to the last "." of its base
// name (the whole name when there is none), followed by the suffix.
std::string DerivedGridFileName(std::string_view source_file, std::string_view suffix);

// Slope (degrees from horizontal) and aspect (degrees clockwise from north, the direction
// the slope faces) of a cell from the elevations (m) of its four neighbours north, south,
// west and east and the cell size (m), by central differences.
struct SlopeAspect {
  double slope = 0;
  double aspect = 0;
};
SlopeAspect TerrainSlopeAspect(double z_north, double z_south, double z_west, double z_east, double cellsize);

// Sets cell (r, c) to the mean of those of its eight neighbours that lie inside the grid
// and are not nodata; leaves it alone when there is none.
void FillFromNeighbours(int r, int c, GridView grid, const GridGeometry& geometry);

// Slope and aspect (degrees) over a stretch of rows. A cell whose four neighbours have an
// elevation gets its slope and aspect from them (TerrainSlopeAspect); the cells of the
// grid's border rows and columns and those next to a cell without elevation have none at
// first. Two passes over the rows in order then give every such cell with an elevation the
// mean of its neighbours (FillFromNeighbours); a cell filled earlier in a pass counts for
// the cells after it. A stretch therefore depends on every row above it: it starts from
// the state the row before it leaves, and hands on that of a row for the next stretch.
struct TerrainRowState {
  // Values of the row, columns 0..ncols, after the first and after the second pass.
  std::vector<double> slope_first;
  std::vector<double> aspect_first;
  std::vector<double> slope_second;
  std::vector<double> aspect_second;
};
struct TerrainRows {
  Grid slope;  // final over the stretch (rows beyond it are working rows)
  Grid aspect;
  TerrainRowState handed_on;  // of the row asked for (empty when none is)
};
// Computes rows `rows` of slope and aspect from the elevations `z` (m, holding rows
// rows.first - 1 .. rows.last + 3 as far as the grid has them, every column with its value)
// with cell size geometry.cellsize (m). `above` is the state of row rows.first - 1, needed
// unless the stretch starts at row 1. `hand_on_row` (rows.first - 1 .. rows.last, or 0 for
// none) is the row whose state is handed on.
TerrainRows ComputeTerrainRows(ConstGridView z, const GridGeometry& geometry, RowRange rows,
                               const TerrainRowState* above, int hand_on_row);

// The largest of `maximum` and the values (m) of row r of the elevation model (columns
// 0..ncols) between the first and the last zone cell of the row, cells outside the domain
// between them included; `zone` holds the zone grid's row r. Over every row from nodata on,
// it gives the model's maximum over the zone columns of every row.
double ZoneColumnsMaximum(const ZoneCells& zone, int r, std::span<const double> elevation_row, double maximum);

// Rows above the top band are computed on process 0 in stretches of this many rows.
inline constexpr int kStretchAboveBands = 64;

// Process 0: the state of row `last` as the rows of the elevation model pass by, row 1
// first, computed in stretches of `stretch_rows` rows (ComputeTerrainRows) so that no
// more than a stretch's rows and the four around it are held.
class TerrainAboveTheBands {
 public:
  TerrainAboveTheBands(const GridGeometry& geometry, int last, int stretch_rows = kStretchAboveBands);
  // Row r (columns 0..ncols) of the elevations (m); rows come in order from row 1 on.
  void AddRow(int r, std::span<const double> row);
  // The state of row `last`, once rows up to last + 3 (or the last row of the grid) have
  // been added.
  const TerrainRowState& state() const { return state_; }

 private:
  // Makes the rows of the stretch from first_ on, taking those it shares with `previous`.
  void StartStretch(ConstGridView previous);

  const GridGeometry& geometry_;
  int last_;
  int stretch_rows_;
  int first_ = 1;    // first row of the stretch under way
  RowRange window_;  // the elevation rows it computes from
  Grid rows_;        // and their values
  TerrainRowState state_;
};

// Process 0's source of the elevation model's rows: hands every row r = 1..nrows (columns
// 0..ncols, elevations in m) to the visitor in order; fails as the reading of the model
// fails.
using GridRowVisitor = std::function<void(int, std::span<const double>)>;
using ElevationRowSource = std::function<void(const GridRowVisitor&)>;

// The grids made here and where they stand in the grid table. The made grids are owned
// here and must outlive the grid table's use of them.
class DerivedGrids {
 public:
  // Stage 10, collective: "CellSizeX", "CellSizeY", "RelCellArea", made over the own rows
  // and their halo in the columns of the zone's cells and their neighbours from the given
  // ones, which every process holds over the same rows. Afterwards the reader's
  // relative-cell-area grid is set. Fails with 12 (grid table full) or, on every process
  // with the first faulty cell of the grid in row order, 66 (a given cell size of 0, or a
  // given "RelCellArea" that differs from the cell sizes).
  void MakeCellSizeGrids(modelobject& reader, int& grid_count);
  // Stage 11: "CoordX", "CoordY" over the process's own rows (process 0 included). Fails
  // with 12.
  void MakeCoordinateGrids(modelobject& reader, int& grid_count);
  // Stage 12, collective: the maximum of the elevation model as process 0 found it while it
  // read the model's rows (ZoneColumnsMaximum), to every process.
  void FindMaxElevation(double found_on_process0);
  double GetMaxElevation() const { return max_elevation_; }
  // Stage 18: "slope_angle" and "slope_aspect" unless both are given, over the own rows
  // and their halo rows in the columns of the zone's cells and their neighbours; nothing
  // without an elevation model. Process 0 takes the elevations from `elevation_rows` row
  // by row and hands every other process the rows it computes from. Fails with 12, or as
  // the source fails.
  void make_Slope_and_Aspect(modelobject& reader, int& grid_count, const ElevationRowSource& elevation_rows);

  // A grid of the set: its values, grid-table position and whether it came from the
  // grid lists.
  struct Member {
    Grid made;  // storage of a grid made here
    GridView values;
    int position = 0;
    bool given = false;
  };
  const Member& cell_size_x() const { return cell_size_x_; }
  const Member& cell_size_y() const { return cell_size_y_; }
  const Member& rel_cell_area() const { return rel_cell_area_; }
  const Member& coord_x() const { return coord_x_; }
  const Member& coord_y() const { return coord_y_; }
  const Member& slope_angle() const { return slope_angle_; }
  const Member& slope_aspect() const { return slope_aspect_; }
  int elevation_position() const { return elevation_position_; }

 private:
  Member cell_size_x_;
  Member cell_size_y_;
  Member rel_cell_area_;
  Member coord_x_;
  Member coord_y_;
  Member slope_angle_;
  Member slope_aspect_;
  int elevation_position_ = 0;
  double max_elevation_ = -9999.0;
};

}  // namespace tolvo
