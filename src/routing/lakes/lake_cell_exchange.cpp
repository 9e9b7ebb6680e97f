#include "routing/lakes/lake_cell_exchange.h"

#include <utility>
#include <vector>

#include "framework/collective.h"
#include "framework/grid_table.h"

namespace tolvo {

void LakeCellExchange::AddPondingAndTracers(const RunContext& run, const LakeCellGrids& grids) {
  grid_table& table = *run.grids;
  fields_.push_back({table[grids.ponding].values, {}, store_.values(LakeQuantity::kPonding)});
  for (int k = 1; k < static_cast<int>(grids.tracer_storage.size()) && k <= store_.tracer_count(); ++k) {
    fields_.push_back({{}, table[grids.tracer_storage[static_cast<std::size_t>(k)]].stack, store_.tracer_store(k)});
  }
}

void LakeCellExchange::Collect(const RunContext& run, const LakeCellSources& sources, const LakeCellGrids& grids) {
  const int n_tracers = grids.tracer_storage.empty() ? 0 : static_cast<int>(grids.tracer_storage.size()) - 1;
  store_.Collect(run, sources, n_tracers);
  fields_.clear();
  AddPondingAndTracers(run, grids);
  store_.Gather(run, fields_);
}

void LakeCellExchange::Bind(const RunContext& run, std::vector<int> lakes_with_outlet) {
  const std::span<const long long> counts = store_.cells_per_rank();
  cells_per_rank_.assign(counts.begin(), counts.end());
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
  fields_.clear();
  const auto gather = [&](int index, LakeQuantity q) {
    if (index > 0) fields_.push_back({table[index].values, {}, store_.values(q)});
  };
  AddPondingAndTracers(run, grids);
  gather(grids.transpiration, LakeQuantity::kTranspiration);
  gather(grids.interception, LakeQuantity::kInterception);
  gather(grids.q_downext, LakeQuantity::kQDownext);
  gather(grids.baseflow, LakeQuantity::kBaseflow);
  gather(grids.water_input, LakeQuantity::kWaterInput);
  // "PrecOnLakes" keeps the water input of process 0's own lake cells.
  if (run.rank == 0 && !prec_on_lakes.empty()) {
    const ConstGridView input = table[grids.water_input].values;
    store_.ForEachOwnCell([&](int r, int c) {
      if (prec_on_lakes.rows().contains(r)) prec_on_lakes(r, c) = input(r, c);
    });
  }
  // All quantities travel in one message per process.
  store_.Gather(run, fields_);
}

void LakeCellExchange::Scatter(const RunContext& run, const LakeCellGrids& grids) {
  // The lake's tracers go back with its water: the next gather collects the lake's tracer
  // from the cells, so cells that kept an old value would change its mass.
  fields_.clear();
  AddPondingAndTracers(run, grids);
  store_.Scatter(run, fields_);
}

}  // namespace tolvo
