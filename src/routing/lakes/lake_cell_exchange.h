#pragma once
// The lake cells between the processes. The soil model computes a lake's cells on the
// processes that own them, the discharge routing computes the lake itself on process 0:
// before the routing step process 0 gathers the lake cells' ponding, transpiration,
// interception evaporation, exchange with the groundwater, base flow, water input and
// the tracers of their surface store; after it the owners get the lake's ponding and
// tracers back. The cells are walked row by row, within a row over its zone columns, so
// that both ends of the exchange take them in the same order.
//
// Owns the number of lake cells of every process, the codes of the lakes a reservoir
// computes (known to every process: the soil model keeps their water on the cells) and
// whether the grids are bound. Reads and writes the grids of LakeCellGrids; on process 0
// it writes the water input of every lake cell into "PrecOnLakes".

#include <span>
#include <vector>

#include "framework/grid_distribution.h"
#include "framework/matrix.h"
#include "framework/run_context.h"

namespace tolvo {

// The grid-table entries of the exchange; 0 for an optional grid that is absent.
struct LakeCellGrids {
  int lake_codes = 0;
  int ponding = 0;
  int transpiration = 0;
  int interception = 0;  // "interception_evaporation0", part of the transpiration
  int q_downext = 0;
  int baseflow = 0;
  int water_input = 0;
  // Per tracer 1..T: the soil model's tracer stacks, whose level 0 (the surface store:
  // an evaporating tracer's concentration, any other's amount) holds the lake's tracer,
  // and the grids in which the exchange carries that level (every row on process 0).
  std::span<const int> tracer_storage;
  std::span<const GridView> tracer_stores;
};

class LakeCellExchange {
 public:
  // No lake cell on any of `n_processes` processes.
  void ClearCounts(int n_processes) { cells_per_rank_.assign(static_cast<std::size_t>(n_processes), 0); }
  // Collective: counts the lake cells every process computes (logged on every process)
  // and gives every process the lake codes (ascending) of `lakes_with_outlet`, as process 0
  // holds them.
  void Bind(const RunContext& run, const LakeCellGrids& grids, std::vector<int> lakes_with_outlet);
  bool bound() const { return bound_; }
  // Collective: process 0 gathers the lake cells' values; there the water input of every
  // lake cell also goes into `prec_on_lakes` (when given).
  void Gather(const RunContext& run, const LakeCellGrids& grids, GridView prec_on_lakes);
  // Collective: the owners of the lake cells receive their ponding and the tracers of
  // their surface store from process 0.
  void Scatter(const RunContext& run, const LakeCellGrids& grids) const;
  // The surface store of the process's own lake cells into the exchange's tracer grids.
  static void CopyStoresFromStacks(const RunContext& run, const LakeCellGrids& grids);

  std::span<const long long> cells_per_rank() const { return cells_per_rank_; }
  std::span<const int> lakes_with_outlet() const { return lakes_with_outlet_; }

 private:
  // Runs f(r, c) over the lake cells this process computes.
  template <typename F>
  static void ForEachOwnLakeCell(const RunContext& run, ConstGridView mask, F&& f);
  static void CopyStoresToStacks(const RunContext& run, const LakeCellGrids& grids);

  std::vector<long long> cells_per_rank_;
  std::vector<int> lakes_with_outlet_;
  std::vector<MaskedGather> gathers_;  // the grids of one Gather, kept from step to step
  bool bound_ = false;
};

}  // namespace tolvo
