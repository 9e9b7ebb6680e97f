#pragma once
// The cells that the yearly area change of the dynamic glaciers can read or write, in one
// compact store on process 0 while the glacier year ends.
//
// The change (glacier_balance.h) reads and writes cells that carry a glacier code, cells
// that carried one (their old code) or held glacier before (their old fraction), and the
// cells a growing glacier takes in: a glacier grows by at most one ring of side neighbours
// per iteration of its balance, so every cell it can take lies within `reach` steps between
// side neighbours of a cell that carries a code; reading a neighbour's values goes one step
// further. The store keeps exactly these cells, so its size follows the glaciers, not the
// grid.
//
// Every process walks the cells it computes (its rows, within them the cells the region
// grid gives it, those of a sub-basin) in row order. Process 0 learns the runs of cells that
// carry a code, widens them by the reach and hands the widened runs to every process; each
// process then sends the places and values of its cells in the store, and process 0 lays
// them out in the order of the whole grid's rows and, within a row, of its columns. After
// the change the owners take back the values that the change writes.
//
// A cell the store does not keep reads as NaN in every quantity: a NaN fails every
// comparison, as the values of such a cell must (it carries no glacier code and is no
// neighbour of one the change may write). Units as the grids: fractions 0..1, balances
// and firn in mm water equivalent, the terrain in the elevation model's unit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "framework/matrix.h"
#include "framework/run_context.h"

namespace tolvo {

// The quantities of a stored cell.
enum class GlacierCellValue : std::size_t {
  kFraction,        // "GlacierizedCells"
  kCodes,           // "GlacierCodes"
  kFractionOld,     // "GlacierizedCellsOld"
  kCodesOld,        // "GlacierCodesOld"
  kMassBalance,     // "GlacierMassBalance"
  kOldMassBalance,  // "OldGlacierMassBalance"
  kFirnTotal,       // the grid of "firn_WE_stack" (0 where the run has none)
  kElevation,       // the terrain as it is now
  kSubbasin,        // "zonegrid_soilmodel"
  kCount
};

// The owners' grids over (at least) their own rows. The change writes fraction, codes, old
// codes, mass balance, firn total and the firn levels; it only reads the others.
struct GlacierChangeSources {
  GridView fraction, codes, fraction_old, codes_old, mass_balance, old_mass_balance;
  GridView firn_total;  // empty: no firn
  StackView firn;       // levels 0..L, level 0 the total; empty: none
  ConstGridView elevation, subbasin;
  ConstGridView regions;  // "MPIRegions"; empty: the process computes every cell of its rows
};

// Whether a code value names a glacier, or a new glacier cell (-1), to the change: the
// change takes the code's integer part, and 0 names a glacier only where the glacier list
// holds a glacier 0 (a code between 0 and 1 of the set-up).
inline bool CarriesGlacierCode(double code, bool zero_is_a_glacier) {
  return code >= -1 && (static_cast<int>(code) != 0 || zero_is_a_glacier);
}

// The columns first..last of row r.
struct RowColumns {
  int r = 0;
  ColumnRange columns;
};

// The cells within `reach` steps between side neighbours (|dr| + |dc| <= reach) of the cells
// of `runs`, inside rows 1..nrows and columns 1..ncols: per row, ranges in column order that
// neither overlap nor touch, the rows in order.
std::vector<RowColumns> CellsWithinReach(std::span<const RowColumns> runs, int reach, int nrows, int ncols);

class GlacierChangeCells {
 public:
  static constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();

  // Collective: process 0 gathers every cell within `reach` of a cell carrying a glacier
  // code, and every cell whose old code is one or whose old fraction is above 0, with its
  // values; the other processes keep the places of their own such cells. Only process 0's
  // `zero_is_a_glacier` counts.
  void Collect(const RunContext& run, const GlacierChangeSources& sources, bool zero_is_a_glacier, int reach);
  // Collective: the owners of the stored cells take back the values the change writes; a
  // cell whose firn the change set gets it in level 0 and spread evenly over its levels.
  void HandBack(const RunContext& run, const GlacierChangeSources& sources) const;

  // Process 0 (elsewhere the store is empty).
  std::size_t size() const { return columns_.size(); }
  const GridGeometry& geometry() const { return geometry_; }
  bool has_firn_total() const { return has_firn_total_; }
  std::span<double> values(GlacierCellValue q) { return values_[static_cast<std::size_t>(q)]; }
  std::span<const double> values(GlacierCellValue q) const { return values_[static_cast<std::size_t>(q)]; }
  // The place of cell (r, c) in the store, or kAbsent.
  std::size_t Find(int r, int c) const;
  // The value of cell (r, c), NaN where the store does not keep the cell.
  double At(GlacierCellValue q, int r, int c) const {
    const std::size_t i = Find(r, c);
    return i == kAbsent ? std::numeric_limits<double>::quiet_NaN() : values_[static_cast<std::size_t>(q)][i];
  }
  // The cell's firn was set anew: its levels follow its total when the owner takes it back.
  void MarkFirnSet(std::size_t i) { firn_set_[i] = 1; }
  // f(i, r, c) over the stored cells in the order of the whole grid.
  template <typename F>
  void ForEachCell(F&& f) const {
    for (int r = 1; r + 1 < static_cast<int>(row_begin_.size()); ++r) {
      for (std::size_t i = row_begin_[static_cast<std::size_t>(r)]; i < row_begin_[static_cast<std::size_t>(r) + 1];
           ++i)
        f(i, r, columns_[i]);
    }
  }

 private:
  GridGeometry geometry_;
  bool has_firn_total_ = false;
  // Every process: its own stored cells (row, column), walked in row order.
  std::vector<std::pair<int, int>> own_;
  // Process 0: the column of every stored cell, the first cell of every row (entries
  // 0..nrows + 1), the values, and the cells whose firn was set.
  std::vector<int> columns_;
  std::vector<std::size_t> row_begin_;
  std::array<std::vector<double>, static_cast<std::size_t>(GlacierCellValue::kCount)> values_;
  std::vector<char> firn_set_;
  // Process 0: the number of stored cells of every process and, for the j-th cell of
  // process q, the place of that cell in the store at first_of_rank_[q] + j.
  std::vector<std::size_t> cells_of_rank_;
  std::vector<std::size_t> first_of_rank_;
  std::vector<std::uint32_t> place_;
};

}  // namespace tolvo
