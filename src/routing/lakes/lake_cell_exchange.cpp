#include "routing/lakes/lake_cell_exchange.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/collective.h"
#include "framework/grid_distribution.h"
#include "framework/grid_table.h"

namespace tolvo {

template <typename F>
void LakeCellExchange::ForEachOwnLakeCell(const RunContext& run, ConstGridView mask, F&& f) {
  const DomainLayout* layout = run.domain_layout;
  const GridGeometry& g = run.geometry;
  const RowRange rows = layout != nullptr ? layout->own_rows : run.strip;
  for (int r = rows.first; r <= rows.last; ++r) {
    ColumnRange range{1, g.ncols};
    if (layout != nullptr && static_cast<std::size_t>(r) < layout->column_ranges.size()) {
      range = layout->column_ranges[static_cast<std::size_t>(r)];
    }
    for (int c = std::max(range.first, 1); c <= std::min(range.last, g.ncols); ++c) {
      const bool mine =
          layout == nullptr || layout->regions.empty() || static_cast<int>(layout->regions(r, c)) == run.rank;
      if (mine && mask(r, c) > g.nodata_value) f(r, c);
    }
  }
}

void LakeCellExchange::CopyStoresFromStacks(const RunContext& run, const LakeCellGrids& grids) {
  grid_table& table = *run.grids;
  const ConstGridView mask = table[grids.lake_codes].values;
  for (std::size_t k = 1; k < grids.tracer_storage.size() && k < grids.tracer_stores.size(); ++k) {
    const ConstStackView stack = table[grids.tracer_storage[k]].stack;
    const GridView store = grids.tracer_stores[k];
    ForEachOwnLakeCell(run, mask, [&](int r, int c) { store(r, c) = stack(r, c, 0); });
  }
}

void LakeCellExchange::CopyStoresToStacks(const RunContext& run, const LakeCellGrids& grids) {
  grid_table& table = *run.grids;
  const ConstGridView mask = table[grids.lake_codes].values;
  for (std::size_t k = 1; k < grids.tracer_storage.size() && k < grids.tracer_stores.size(); ++k) {
    const StackView stack = table[grids.tracer_storage[k]].stack;
    const ConstGridView store = grids.tracer_stores[k];
    ForEachOwnLakeCell(run, mask, [&](int r, int c) { stack(r, c, 0) = store(r, c); });
  }
}

void LakeCellExchange::Bind(const RunContext& run, const LakeCellGrids& grids, std::vector<int> lakes_with_outlet) {
  // The lake cells this process computes, walked as the exchange walks them.
  long long own = 0;
  ForEachOwnLakeCell(run, (*run.grids)[grids.lake_codes].values, [&](int, int) { ++own; });
  cells_per_rank_.assign(static_cast<std::size_t>(run.process_count), 0);
  cells_per_rank_[static_cast<std::size_t>(run.rank)] = own;
  if (run.process_count > 1) all_reduce_sum(std::span<long long>(cells_per_rank_));
  for (int i = 0; i < run.process_count; ++i) {
    run.log() << "DEBUG: lakeCellsPerMPIRank[" << i << "] " << cells_per_rank_[static_cast<std::size_t>(i)]
              << "[end-entry]";
  }
  // Every process learns which lakes a reservoir computes: the soil keeps their water on
  // the cells, while the cells of any other lake overflow.
  lakes_with_outlet_ = run.rank == 0 ? std::move(lakes_with_outlet) : std::vector<int>{};
  if (run.process_count > 1) {
    lakes_with_outlet_.resize(
        static_cast<std::size_t>(broadcast_from_process_zero(static_cast<int>(lakes_with_outlet_.size()))));
    broadcast_from_process_zero(std::span<int>(lakes_with_outlet_));
  }
  bound_ = true;
}

void LakeCellExchange::Gather(const RunContext& run, const LakeCellGrids& grids, GridView prec_on_lakes) {
  grid_table& table = *run.grids;
  const ConstGridView mask = table[grids.lake_codes].values;
  gathers_.clear();
  const auto gather = [&](int index, GridView target = {}) { gathers_.push_back({table[index].values, target}); };
  gather(grids.ponding);
  gather(grids.transpiration);
  if (grids.interception > 0) gather(grids.interception);
  if (grids.q_downext > 0) gather(grids.q_downext);
  if (grids.baseflow > 0) gather(grids.baseflow);
  // Process 0 keeps the water input of every lake cell apart, in "PrecOnLakes": its own
  // cells' from its rows of the input, the other processes' cells' from the gather.
  const ConstGridView input = table[grids.water_input].values;
  GridView lakes;
  if (run.rank == 0 && !prec_on_lakes.empty()) {
    lakes = prec_on_lakes;
    const double nodata = run.geometry.nodata_value;
    const RowRange held = input.rows();
    for (int r = std::max(1, held.first); r <= std::min(run.geometry.nrows, held.last); ++r) {
      for (int c = 1; c <= run.geometry.ncols; ++c) {
        if (mask(r, c) > nodata) lakes(r, c) = input(r, c);
      }
    }
  }
  gather(grids.water_input, lakes);
  CopyStoresFromStacks(run, grids);
  for (const GridView store : grids.tracer_stores.subspan(std::min<std::size_t>(1, grids.tracer_stores.size()))) {
    gathers_.push_back({store, {}});
  }
  // All grids travel in one message per process.
  GatherMaskedCells(run, gathers_, mask, cells_per_rank_);
}

void LakeCellExchange::Scatter(const RunContext& run, const LakeCellGrids& grids) const {
  grid_table& table = *run.grids;
  const ConstGridView mask = table[grids.lake_codes].values;
  ScatterMaskedCells(run, table[grids.ponding].values, mask, cells_per_rank_);
  // The lake's tracers go back with its water: the next gather collects the lake's tracer
  // from the cells, so cells that kept an old value would change its mass.
  for (const GridView store : grids.tracer_stores.subspan(std::min<std::size_t>(1, grids.tracer_stores.size()))) {
    ScatterMaskedCells(run, store, mask, cells_per_rank_);
  }
  CopyStoresToStacks(run, grids);
}

}  // namespace tolvo
