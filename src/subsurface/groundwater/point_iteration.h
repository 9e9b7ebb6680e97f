#pragma once
// The point iteration of the heads of a sub-step, over a run of aquifer layers at once.
//
// Within a sub-step the layers' head solutions do not depend on each other: each reads the
// transmissivities and the leakage computed at the start of the sub-step and its own heads,
// never the new heads of another layer. Their sweeps therefore run in lockstep, with one
// exchange of every unfinished layer's heads between the two half-sweeps and one after the
// sweep, which carries the agreement on their largest changes, whatever the number of
// layers. A layer stops after the sweep after which it would stop alone: when its largest
// change over every process is no more than the allowed error, or its sweeps reach the
// most allowed.
//
// Each exchange travels while the rows away from the halos are swept: the rows next to a
// halo are swept first, their exchange is posted, and the inner rows are swept before it
// is waited for. A half-sweep reads only cells of the other colour, so the order in which
// its rows are swept changes no head; the per-row results are combined in row order.
//
// Reads, per layer: h_old, tx and ty (with their halo rows), top, storage, the fixed heads
// and fluxes, its leakage from below and the leakage of the layer above it; the top
// layer's storage coefficient. Writes: h (own rows, halo rows by the exchanges), iterate,
// and h, h_old and h_prev at fixed heads.

#include <span>
#include <vector>

#include "framework/halo_exchange.h"
#include "framework/run_context.h"
#include "subsurface/groundwater/groundwater_kernels.h"

namespace tolvo {

struct PointIterationLimits {
  int max_iterations = 1;  // sweeps at most
  double max_error = 0;    // m: a layer whose largest change is no more than this stops
};

// What the iteration of one layer ended with.
struct LayerIterations {
  int count = 0;           // sweeps made
  double err = 0;          // m, largest change of the last sweep over every process
  double omega_sum = 0;    // relaxation factors of the adaptive relaxation in the last sweep (own rows)
  double omega_count = 0;  // cells that took them
};

class PointIteration {
 public:
  // Room for layers 1..n_layers of a grid of nrows rows.
  PointIteration(int n_layers, int nrows);

  // Sweeps layers first..last of `layers` (entry 0 unused) until each has stopped; the
  // halo rows of their heads hold the neighbours' final heads on return. Collective: every
  // process calls it with the same layers and limits. `rows` splits the process's rows at
  // its halos (split_rows_at_halo).
  void Solve(const RunContext& run, const AquiferDomain& d, std::span<const AquiferLayer> layers, int first, int last,
             ConstGridView storage_top, const SorParameters& p, const PointIterationLimits& limits,
             const HaloRowSplit& rows, HaloExchange& halo);

  const LayerIterations& layer(int n) const { return results_[static_cast<std::size_t>(n)]; }
  // Entries 1..n_layers (entry 0 unused).
  std::span<const LayerIterations> layers() const { return results_; }

 private:
  void HalfSweep(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n, ConstGridView storage_top,
                 const SorParameters& p, int colour, RowRange rows);
  // Adds the per-row results of layer n's last half-sweep over `rows` to its sweep total.
  void Combine(int n, RowRange rows);

  std::vector<std::vector<SweepResult>> row_sweeps_;  // per layer, indexed by row
  std::vector<SweepResult> sweeps_;                   // per layer, the current sweep
  std::vector<LayerIterations> results_;              // per layer
  std::vector<int> running_;                          // the layers still iterating
  std::vector<GridView> heads_;                       // their heads, one exchange
  std::vector<double> changes_;                       // their largest changes on this process
};

}  // namespace tolvo
