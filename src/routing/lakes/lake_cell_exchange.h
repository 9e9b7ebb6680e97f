#pragma once
// The lake cells between the processes. The soil model computes a lake's cells on the
// processes that own them, the discharge routing computes the lake itself on process 0:
// before the routing step process 0 gathers the lake cells' ponding, transpiration,
// interception evaporation, exchange with the groundwater, base flow, water input and
// the tracers of their surface store into its store of the lake cells
// (lake_cell_store.h); after it the owners get the lake's ponding and tracers back.
// Only the values of lake cells travel; no process holds a whole grid for the lakes.
//
// Owns the store, the number of lake cells of every process, the codes of the lakes a
// reservoir computes (known to every process: the soil model keeps their water on the
// cells) and whether the grids are bound. Reads and writes the grids of LakeCellGrids on
// the rows of each process; the grid "PrecOnLakes" (the rows of process 0) receives the
// water input of process 0's own lake cells.

#include <span>
#include <vector>

#include "framework/matrix.h"
#include "framework/run_context.h"
#include "routing/lakes/lake_cell_store.h"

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
  // an evaporating tracer's concentration, any other's amount) holds the lake's tracer.
  std::span<const int> tracer_storage;
};

class LakeCellExchange {
 public:
  // No lake cell on any of `n_processes` processes.
  void ClearCounts(int n_processes) { cells_per_rank_.assign(static_cast<std::size_t>(n_processes), 0); }
  // Collective: the store lists the lake cells of every process, with their terrain, largest
  // ponding depth and zone, and takes their ponding and tracer stores.
  void Collect(const RunContext& run, const LakeCellSources& sources, const LakeCellGrids& grids);
  // Collective: logs the lake cells every process computes (on every process) and gives
  // every process the lake codes (ascending) of `lakes_with_outlet`, as process 0 holds them.
  void Bind(const RunContext& run, std::vector<int> lakes_with_outlet);
  bool bound() const { return bound_; }
  // Collective: process 0 gathers the lake cells' values into the store; the water input of
  // its own lake cells also goes into `prec_on_lakes` (when given).
  void Gather(const RunContext& run, const LakeCellGrids& grids, GridView prec_on_lakes);
  // Collective: the owners of the lake cells receive their ponding and the tracers of
  // their surface store from process 0's store.
  void Scatter(const RunContext& run, const LakeCellGrids& grids);

  LakeCellStore& store() { return store_; }
  std::span<const long long> cells_per_rank() const { return cells_per_rank_; }
  std::span<const int> lakes_with_outlet() const { return lakes_with_outlet_; }

 private:
  // The ponding and the tracer stores, the quantities that go back to the cells.
  void AddPondingAndTracers(const RunContext& run, const LakeCellGrids& grids);

  LakeCellStore store_;
  std::vector<long long> cells_per_rank_;
  std::vector<int> lakes_with_outlet_;
  std::vector<LakeCellField> fields_;  // the fields of one transfer, kept from step to step
  bool bound_ = false;
};

}  // namespace tolvo
