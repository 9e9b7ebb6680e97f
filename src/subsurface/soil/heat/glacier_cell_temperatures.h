#pragma once
// Soil temperatures of fully glacierized cells. The column solver does not compute a cell
// under a whole glacier; its soil takes the temperature profile of the nearest cell that
// it does compute, corrected by the lapse rate for the difference of the two surfaces.
//
// The nearest cell is found by a ring search: rings of growing radius around the cell,
// each scanned clockwise from the cell straight above. The search runs over the whole
// basin, whatever process computes a cell, so that the result does not depend on the
// number of processes.
//
// Owns the basin map of the search. Reads "zonegrid_soilmodel", the glacierized share of
// the cells, the response units' masters and "geodetic_heads"; writes the glacier cells'
// levels of "Soil_Temperature_Stack".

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

// The cells of a grid of nrows × ncols, row by row from row 1, column 1.
struct RingMap {
  std::span<const RingCell> cells;
  int nrows = 0;
  int ncols = 0;
  RingCell at(int r, int c) const {
    return cells[static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols) + static_cast<std::size_t>(c - 1)];
  }
};

// The first donor of the rings r = 1, 2, ... around (row, col): each ring starts at the
// cell r rows above, runs right along the upper row, down the right column, left along
// the lower row, up the left column and right again along the upper row to its start.
// Cells outside the grid are skipped. The search ends without a donor at the first ring
// that holds no cell of the basin.
std::optional<GridCell> find_temperature_donor(const RingMap& map, int row, int col);

// The basin map of the search, kept between sub-steps: this process's marks of the cells
// it computes, the merged marks of all processes (the rank of a donor's process) and the map.
struct GlacierDonorMap {
  std::vector<int> marks, owners;
  std::vector<RingCell> map;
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
