#pragma once
// Terrain shading of a run whose processes each hold a band of rows of the elevation
// model and the zone grid.
//
// The walks of the shading (meteo/terrain_shading.h) cross the grid from its sun-facing
// edge, so a band's shade depends on every row between it and that edge. No process
// holds those rows: the bands are shaded one after another along the walks' direction
// instead, each process walking the walks that start in its rows, then those its
// sunward neighbour hands it, and handing on every walk that steps into the rows of the
// next band, with its shadow height unchanged. The shade of every cell is therefore that
// of the whole grid shaded at once, whatever the number of processes.
//
// A process walks its band widened over the rows that no band holds (rows without a
// cell of the basin, at the grid's margins or between parts of the basin), so that
// every row is walked by some process: the walks that start there carry the elevation of
// their start cell into the basin. It takes those rows once, at set-up, from process 0,
// which reads the rows it does not hold from the grid files again.

#include <functional>
#include <span>
#include <vector>

#include "framework/matrix.h"
#include "framework/run_context.h"
#include "meteo/terrain_shading.h"

namespace tolvo {

// The rows each process walks, from the rows it computes per rank (count() <= 0: none):
// its band, widened over the rows between or beyond the bands that no band holds (they go
// with the band reaching furthest before them, the rows before the first band with that
// band), so that together they hold every row 1..nrows; none for a process without a band.
std::vector<RowRange> WalkedRowsOfBands(std::span<const RowRange> bands, int nrows);

// Process 0: hands every row of a grid file (row, columns 0..ncols) to the visitor in row
// order, as the file is read again.
using TerrainRowVisitor = std::function<void(int, std::span<const double>)>;
using TerrainRowSource = std::function<void(const TerrainRowVisitor&)>;

// Where process 0 finds the rows of the elevation model and the zone grid that it does not
// hold and another process walks.
struct TerrainFileRows {
  TerrainRowSource elevation;
  TerrainRowSource zone;
};

class JointTerrainShading {
 public:
  // Collective. elevation, zone: the grids as this process holds them (at least its band);
  // band: the rows it computes; files: on process 0, the rows of both files (read only for
  // walked rows that process 0 does not hold).
  JointTerrainShading(ConstGridView elevation, ConstGridView zone, const GridGeometry& geometry, RowRange band,
                      int rank, int process_count, const TerrainFileRows& files = {});

  // Collective: marks shaded (1) or lit (0) in the zone cells of the band in `shadow`
  // (which holds the band) for the sun's position.
  void Shade(ShadingSun sun, GridView shadow);

  RowRange walked_rows() const { return walked_; }

 private:
  // Who hands walks to whom, for walks going southwards (index 0) or northwards (1).
  struct Plan {
    int provider = -1;        // the rank handing walks into this band; -1 none
    int entry_row = 0;        // the band's first row along the walks
    std::vector<int> ranks;   // the ranks this process hands walks to, ordered along the walks
    std::vector<int> rows;    // the first row of each of their bands along the walks
  };

  void TakeMissingRows(ConstGridView elevation, ConstGridView zone, std::span<const RowRange> walked,
                       std::span<const RowRange> held, const TerrainFileRows& files);
  void ReceiveEntering(const Plan& plan);
  void HandOn(const Plan& plan);

  GridGeometry geometry_;
  RowRange band_;
  RowRange walked_;
  int rank_ = 0;
  Plan plans_[2];
  // Row tables of the walked rows: own rows of the grids, and copies of the rows taken
  // from process 0.
  std::vector<const double*> elevation_rows_;
  std::vector<const double*> zone_rows_;
  std::vector<Grid> taken_rows_;
  std::vector<double> heights_;
  // Kept between sub-steps, so that a step allocates nothing once they have grown.
  WalksIntoBand entering_;
  std::vector<WalksIntoBand> leaving_;
  std::vector<double> headers_;
  std::vector<std::vector<double>> messages_;
};

}  // namespace tolvo
