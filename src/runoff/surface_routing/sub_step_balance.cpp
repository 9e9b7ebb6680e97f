#include "runoff/surface_routing/sub_step_balance.h"

#include <algorithm>

namespace tolvo {

void SubStepBalance::Init(const ZoneRanking& subbasins) {
  const std::size_t n = static_cast<std::size_t>(subbasins.zone_count) + 1;
  for (std::vector<ZoneRecord>& records : records_) {
    records.assign(subbasins.zones.begin(), subbasins.zones.end());
    ClearZoneSums(records, subbasins.zone_count);
  }
  loss_.assign(n, 0.0);
  sums_ = SparseExactSums(3 * n, 3);
  totals_.assign(3 * n * 3, 0.0);
  river_start_sums_ = SparseExactSums(n, 1);
  river_start_mm_.assign(n, 0.0);
}

void SubStepBalance::AddStorage(const BalanceCells& b, Record which, bool clamp_at_zero) {
  const SurfaceGrids& g = *b.grids;
  std::vector<ZoneRecord>& records = records_[which];
  for (int r = b.cells.rows.first; r <= b.cells.rows.last; ++r) {
    for (int c = 1; c <= b.ncols; ++c) {
      if (!IsOwnCell(g, b.nodata, b.cells.rank, r, c)) continue;
      const auto s = static_cast<std::size_t>(b.subbasin_index(r, c));
      // Methods 1 to 5 hold the water depth in the head, method 6 the water surface.
      const double depth = b.head_driven ? g.head(r, c) - g.dem(r, c) : g.head(r, c);
      records[s].n += 1;
      sums_.Group(Group(which, s))[kSum].Add(clamp_at_zero ? std::max(depth, 0.0) : depth);
    }
  }
}

void SubStepBalance::AddRiverInflow(const BalanceCells& b, double dt) {
  const SurfaceGrids& g = *b.grids;
  std::vector<ZoneRecord>& records = records_[kRiverInflow];
  for (int r = b.cells.rows.first; r <= b.cells.rows.last; ++r) {
    for (int c = 1; c <= b.ncols; ++c) {
      if (!IsOwnCell(g, b.nodata, b.cells.rank, r, c) || !IsRiverCell(g, r, c)) continue;
      const auto s = static_cast<std::size_t>(b.subbasin_index(r, c));
      const double area = b.rel_cell_area.empty() ? b.cellsize * b.cellsize : b.cell_size_x(r, c) * b.cell_size_y(r, c);
      records[s].n += 1;
      sums_.Group(Group(kRiverInflow, s))[kSum].Add(g.fluxes(r, c, 0) * 1000 * dt / area);
      if (b.head_driven) river_start_sums_.Group(s)->Add(b.river_start_water(r, c));
    }
  }
}

// The sub-step's storage and inflow sums of every sub-basin, the same on every process,
// in one exchange: the sums exactly, and with them the counts, whose exact sum is the sum
// in any order.
void SubStepBalance::Reduce() {
  // The counts of a record travel only where this process has any (or made its sums).
  for (std::size_t k = 0; k < records_.size(); ++k) {
    const auto which = static_cast<Record>(k);
    for (std::size_t s = 0; s < records_[k].size(); ++s) {
      const ZoneRecord& record = records_[k][s];
      if (record.n == 0 && record.RelCellSum == 0) continue;
      ExactSum* sums = sums_.Group(Group(which, s));
      sums[kCount].Add(record.n);
      sums[kRelCells].Add(record.RelCellSum);
    }
  }
  SparseExactSums* const sums[] = {&sums_, &river_start_sums_};
  const std::span<double> totals[] = {totals_, river_start_mm_};
  AllReduceSparseExactSums(sums, totals, scratch_);
  sums_.Clear();
  river_start_sums_.Clear();
  for (std::size_t k = 0; k < records_.size(); ++k) {
    const auto which = static_cast<Record>(k);
    for (std::size_t s = 0; s < records_[k].size(); ++s) {
      ZoneRecord& record = records_[k][s];
      const double* total = &totals_[Group(which, s) * 3];
      record.n = total[kCount];
      record.RelCellSum = total[kRelCells];
      record.sx = total[kSum];
    }
  }
}

void SubStepBalance::ComputeLoss(int n_subbasins) {
  for (int s = 1; s <= n_subbasins; ++s) {
    const auto k = static_cast<std::size_t>(s);
    loss_[k] = std::max((records_[kStart][k].sx - records_[kEnd][k].sx) * 1000, 0.0);
  }
}

// The water that stood on a river cell at the start of the sub-step is the cell's own;
// the rest of the loss moved over the cells' faces and is shared by the river cells in
// proportion to their inflow. With closed sub-basins each sub-basin hands its loss to its
// own river cells. When water may cross sub-basin borders, a sub-basin's loss may have
// reached the river of another, or the surface of another that keeps it, so the
// sub-basins' own losses would create or lose water: the loss of the whole basin is then
// shared by the inflow of all river cells, so that a river cell nothing flowed into
// receives nothing.
void SubStepBalance::ShareLossWithRivers(int n_subbasins, bool pooled, std::span<double> river_share) const {
  const std::vector<ZoneRecord>& start = records_[kStart];
  const std::vector<ZoneRecord>& end = records_[kEnd];
  const std::vector<ZoneRecord>& inflow = records_[kRiverInflow];
  double basin_loss = 0, basin_inflow = 0, basin_start = 0;
  for (int s = 1; s <= n_subbasins; ++s) {
    const auto k = static_cast<std::size_t>(s);
    basin_loss += (start[k].sx - end[k].sx) * 1000;
    basin_inflow += inflow[k].sx;
    basin_start += river_start_mm_[k];
  }
  for (int s = 1; s <= n_subbasins; ++s) {
    const auto k = static_cast<std::size_t>(s);
    const double moved = pooled ? basin_loss - basin_start : loss_[k] - river_start_mm_[k];
    const double total_inflow = pooled ? basin_inflow : inflow[k].sx;
    river_share[k] = total_inflow > 0 ? std::max(moved, 0.0) / total_inflow : 0;
  }
}

void SubStepBalance::ClearSums(int first, int n_subbasins) {
  for (std::vector<ZoneRecord>& records : records_) {
    for (int s = first; s <= n_subbasins; ++s) {
      records[static_cast<std::size_t>(s)].n = 0;
      records[static_cast<std::size_t>(s)].sx = 0;
    }
  }
}

}  // namespace tolvo
