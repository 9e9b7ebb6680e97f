#pragma once
// Reading an input grid file into a matrix on every process of the run.
//
// Process 0 opens the file (tried 6 times in all, 200 ms apart), recognises its format,
// checks its geometry against the model grid and, where asked, fills its holes (domain
// cells without a value). The grid then reaches every process in the rows it computes:
// - binary grids without hole filling: every process reads its own rows of the file
//   directly through MPI file access;
// - other ASCII and binary grids: process 0 reads the file row by row and sends each block
//   of rows on as soon as it is read (framework/row_block_scatter.h), holding no more of
//   the grid than the rows it keeps and one block. With holes to fill it reads the file
//   twice: first to check every value and learn whether there is a hole at all (without
//   one every cell keeps its value), then to fill, holding the rows within reach of the
//   ring search besides;
// - GIF images and netCDF grids: process 0 reads the whole grid and then sends each
//   process its part.
// All of it is collective unless the read is local. A GIF image (and a netCDF grid of
// another raster) is placed on the model grid by the reading object's georeference and
// resampled (framework/gif_grid.h).
//
// Failures write their "FATAL: " entry and raise: 21 the file cannot be opened, 22 it
// cannot be recognised or read (a GIF image also when it is malformed or the object has no
// georeference to place it), 23 it cannot be closed, 24 its geometry differs from the
// model's, 25 a hole is too big to be filled from its neighbours, 5 the model log cannot
// be opened while holes are filled.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/grid_file_format.h"
#include "framework/matrix.h"

namespace tolvo {

// Tries to open a grid file, and the pause between tries.
inline constexpr int kGridOpenTries = 6;
inline constexpr int kGridRetryPauseMs = 200;
// Largest radius of the ring search that fills a hole from its neighbours.
inline constexpr int kRingSearchRadius = 10;

// How holes are filled (the "fill mode" of a read); other values read without filling.
inline constexpr int kNoFill = 0;
inline constexpr int kFillFromNeighbours = 1;  // ring search with strict fill, else default
inline constexpr int kFillWithDefault = 2;

struct GridReadOptions {
  int fill_mode = kNoFill;
  bool allocate = false;           // make the target (this process's rows) and set it to nodata
  bool log = false;                // write the progress entries
  double default_value = 0.0;      // value of holes not filled by the ring search
  bool strict_fill = false;        // fill mode 1: ring search, a hole too big is fatal
  bool whole_on_process0 = false;  // process 0 keeps every row
  bool local = false;              // only the calling process takes part
  bool halo_rows = false;          // one more row above and below the own rows
  // The columns that each row of an allocated target of the process's own rows stores,
  // indexed by row (NeighbourhoodColumns): the cells its computation reaches. Empty: whole
  // rows. A target of every row (process 0 keeping the grid whole) stores whole rows.
  std::span<const ColumnRange> columns = {};
};

// Reads the grid file `name` into `target` for the reading object `input`, whose header
// record receives the file's header. A target made with column ranges receives the values
// of the cells it stores only; every row of the file is still read and checked whole. `name` is relative to the
// reader's input directory unless it begins with "/" or "~"; a netCDF grid is named "file<variable>step". Unless local,
// every process calls it with the same arguments at the same point of its collective calls.
void ReadGrid(const GridInput& input, std::string_view name, Grid& target, const GridReadOptions& options);

// Process 0 alone: reads the grid file `name` as a local ReadGrid would, with its checks,
// entries and failures, but keeps none of it: it hands every row (columns 0..ncols) to
// `visit` in row order and forgets it. ASCII and binary grids are read one row at a time;
// GIF images and netCDF grids are read whole first. A value no grid may hold fails once
// every row has been visited, as in ReadGrid. Holes are not filled.
void VisitGridRows(const GridInput& input, std::string_view name, const GridReadOptions& options,
                   const std::function<void(int, std::span<const double>)>& visit);

// A value found by the ring search and the radius it was found at.
struct RingValue {
  double value;
  int radius;
};

// The ring search for the hole at (row, col) of a grid of rows 1..nrows and columns
// 1..ncols: for radius k = 1..10, rows row-k .. row+k from top to bottom, the m-th of
// them (m = 0 for the top row) scanned over the columns col-m .. col+m from left to
// right, cells outside the grid skipped. The window therefore widens downwards and is
// not symmetric about the hole. The first cell that is not `nodata` gives the value.
std::optional<RingValue> RingSearch(ConstGridView grid, int row, int col, int nrows, int ncols, double nodata);

}  // namespace tolvo
