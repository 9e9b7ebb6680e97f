/*
 * Runs the point iteration of several layers in lockstep. Each iteration sweeps every
 * still-running layer in two colour halves, and SorHalfSweep writes per-row results that Combine
 * merges into one result per layer. A max reduction across processes then agrees on each layer's
 * change. A layer drops out once its iteration count reaches the limit or its agreed change is no
 * larger than max_error.
 */
#include "subsurface/groundwater/point_iteration.h"

#include <algorithm>

namespace tolvo {

// Every vector has n_layers + 1 entries so that layer n is index n, and row_sweeps_ has entries
// 0..nrows. The reserves let Solve refill its lists without allocating.
PointIteration::PointIteration(int n_layers, int nrows)
    : row_sweeps_(static_cast<std::size_t>(n_layers) + 1,
                  std::vector<SweepResult>(static_cast<std::size_t>(nrows) + 1)),
      sweeps_(static_cast<std::size_t>(n_layers) + 1),
      results_(static_cast<std::size_t>(n_layers) + 1) {
  running_.reserve(static_cast<std::size_t>(n_layers));
  heads_.reserve(static_cast<std::size_t>(n_layers));
  changes_.reserve(static_cast<std::size_t>(n_layers));
}

void PointIteration::HalfSweep(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n,
                               ConstGridView storage_top, const SorParameters& p, int colour, RowRange rows) {
  if (rows.count() <= 0) return;
  // Layers below the top read the leakage grid of the layer above; the top layer gets an empty
  // view.
  const ConstGridView above = n > 1 ? ConstGridView(layers[static_cast<std::size_t>(n - 1)].leakage) : ConstGridView();
  SorHalfSweep(d, layers[static_cast<std::size_t>(n)], storage_top, above, p, colour, rows,
               row_sweeps_[static_cast<std::size_t>(n)]);
}

// Called after each colour, so the total holds the larger change of both halves and adds both
// halves' omega sums and counts.
void PointIteration::Combine(int n, RowRange rows) {
  SweepResult& total = sweeps_[static_cast<std::size_t>(n)];
  const std::vector<SweepResult>& per_row = row_sweeps_[static_cast<std::size_t>(n)];
  for (int r = rows.first; r <= rows.last; ++r) {
    const SweepResult& s = per_row[static_cast<std::size_t>(r)];
    total.max_change = std::max(total.max_change, s.max_change);
    total.omega_sum += s.omega_sum;
    total.omega_count += s.omega_count;
  }
}

void PointIteration::Solve(const RunContext& run, const AquiferDomain& d, std::span<const AquiferLayer> layers,
                           int first, int last, ConstGridView storage_top, const SorParameters& p,
                           const PointIterationLimits& limits, const HaloRowSplit& rows, HaloExchange& halo) {
  const RowRange all{rows.leading.first, rows.trailing.last};
  running_.clear();
  for (int n = first; n <= last; ++n) {
    running_.push_back(n);
    results_[static_cast<std::size_t>(n)] = LayerIterations();
  }
  while (!running_.empty()) {
    heads_.clear();
    for (const int n : running_) {
      ++results_[static_cast<std::size_t>(n)].count;
      sweeps_[static_cast<std::size_t>(n)] = SweepResult();
      heads_.push_back(layers[static_cast<std::size_t>(n)].h);
    }
    // The second half-sweep reads the heads the first gave the cells of the other colour,
    // and the next sweep those the second gave: each half travels to the neighbours.
    for (int colour = 0; colour <= 1; ++colour) {
      // Before the second colour, the first colour's halo heads must have arrived.
      if (colour == 1) halo.WaitHaloRequests();
      for (const int n : running_) {
        HalfSweep(d, layers, n, storage_top, p, colour, rows.leading);
        HalfSweep(d, layers, n, storage_top, p, colour, rows.trailing);
      }
      halo.PostHalos(run, heads_);
      for (const int n : running_) {
        HalfSweep(d, layers, n, storage_top, p, colour, rows.inner);
        Combine(n, all);
      }
    }
    changes_.clear();
    for (const int n : running_) changes_.push_back(sweeps_[static_cast<std::size_t>(n)].max_change);
    halo.PostMaxReduction(changes_);
    halo.WaitHaloRequests();
    const std::span<const double> agreed = halo.reduced_max();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < running_.size(); ++k) {
      const int n = running_[k];
      LayerIterations& result = results_[static_cast<std::size_t>(n)];
      const SweepResult& sweep = sweeps_[static_cast<std::size_t>(n)];
      // The agreed error is the same on every process, so all processes drop the same layers and
      // their collective calls stay matched.
      result.err = agreed[k];
      result.omega_sum = sweep.omega_sum;
      result.omega_count = sweep.omega_count;
      // The list is compacted in order, so survivors keep their relative positions. For example,
      // running {1,2,3} with layer 2 converged becomes {1,3}.
      if (result.count < limits.max_iterations && result.err > limits.max_error) running_[kept++] = n;
    }
    running_.resize(kept);
  }
}

}  // namespace tolvo
