#pragma once
// Water balance of a routing sub-step per sub-basin: the surface water at its start and
// end [m-cells], the inflow into the river cells [mm-cells], and what the surface lost
// [mm]. The sums are exact and reduced over all processes in one exchange, so that the
// river hand-over that shares the loss does not depend on how the rows are divided.
//
// Owns the records [sub-basin 0..N] (n: cells, sx: the sum, RelCellSum) of the storage at
// the start and end and of the river inflow, the storage loss, and under method 6 the
// water that stood on the river cells at the start of the sub-step [mm-cells]. Reads the
// head, terrain, river and flux grids of the passes (SurfaceGrids) and the cell sizes.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "framework/exact_sum.h"
#include "framework/matrix.h"
#include "framework/zone_ranking.h"
#include "framework/zone_record.h"
#include "runoff/surface_routing/surface_passes.h"

namespace tolvo {

// The own cells of the sums and how their water is measured.
struct BalanceCells {
  const SurfaceGrids* grids = nullptr;
  ConstGridView subbasin_index;  // sub-basin index (0: none) of every own cell
  ConstGridView rel_cell_area;   // "RelCellArea"; empty: square cells of cellsize
  ConstGridView cell_size_x;     // [m], with "RelCellArea"
  ConstGridView cell_size_y;
  ConstGridView river_start_water;  // method 6: [mm] on own river cells at the sub-step's start
  SurfaceCells cells;
  int ncols = 0;
  double nodata = 0;
  double cellsize = 0;       // [m]
  bool head_driven = false;  // method 6: the head is the water surface, not the depth
};

class SubStepBalance {
 public:
  enum Record { kStart = 0, kEnd = 1, kRiverInflow = 2 };

  // Records of every sub-basin of the ranking, empty.
  void Init(const ZoneRanking& subbasins);
  // Adds the own cells' water to record `which`: the depth [m] at the start or (clamped at
  // zero) the end, or the river cells' inflow over dt seconds [mm] and under method 6
  // their water at the start.
  void AddStorage(const BalanceCells& cells, Record which, bool clamp_at_zero);
  void AddRiverInflow(const BalanceCells& cells, double dt);
  // The sums of all processes in every record (collective), the same on each.
  void Reduce();
  // The loss of the surface water of every sub-basin [mm], not below zero.
  void ComputeLoss(int n_subbasins);
  // What each river cell of a sub-basin receives per mm of its inflow: the loss moved over
  // the cells' faces, shared in proportion to the inflow; the whole basin's when `pooled`.
  void ShareLossWithRivers(int n_subbasins, bool pooled, std::span<double> river_share) const;
  // Clears n and sx of sub-basins `first`..N of every record.
  void ClearSums(int first, int n_subbasins);

  std::span<const ZoneRecord> records(Record which) const { return records_[which]; }
  std::span<const double> loss() const { return loss_; }

 private:
  // Sums per record and sub-basin, in the group of record k and sub-basin s (k * (N + 1) + s).
  static constexpr std::size_t kSum = 0;       // the record's sum
  static constexpr std::size_t kCount = 1;     // its cell count n
  static constexpr std::size_t kRelCells = 2;  // its RelCellSum
  std::size_t Group(Record which, std::size_t s) const {
    return static_cast<std::size_t>(which) * records_[which].size() + s;
  }

  std::array<std::vector<ZoneRecord>, 3> records_;
  std::vector<double> loss_;
  // The sub-step's sums of the three records, exact, with the cell counts n and RelCellSum
  // of the same records (whole numbers, which travel with the sums), held for the
  // sub-basins of this process's cells; their totals over all processes.
  SparseExactSums sums_;
  std::vector<double> totals_;
  // Method 6: the water on the river cells of each sub-basin at the start of the sub-step
  // [mm-cells], exact, and its sum over all processes.
  SparseExactSums river_start_sums_;
  std::vector<double> river_start_mm_;
  std::vector<std::int64_t> scratch_;
};

}  // namespace tolvo
