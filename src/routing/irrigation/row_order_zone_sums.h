#pragma once
// Zone sums added in the grid's row order, whichever processes hold the cells.
//
// The irrigation's demand of a sub-basin is a floating-point sum over its cells, cell
// after cell in row order, and the routing withdraws exactly that sum; a sum rounded in
// another order (per process, or exactly) differs in its last bits and moves every result
// downstream. Each process lists the non-zero terms of its own cells; process 0 gathers
// the lists, puts them into row order and adds each zone's terms one after another, as
// one process walking the whole grid would. Zero terms stay out: adding zero (of either
// sign) to a sum that starts at +0 leaves it as it is. Only cells with a term travel: a
// few at once, many in rounds over consecutive stretches of cells, so that process 0 holds
// a bounded number of terms at a time, however large the grid or a band.

#include <span>
#include <vector>

#include "framework/run_context.h"

namespace tolvo {

class RowOrderZoneSums {
 public:
  // Up to this many terms over all processes (1.5 MB on process 0) travel at once; more
  // travel in rounds of at most this many terms per process. The sums are the same either
  // way; a round costs three collective calls.
  static constexpr long long kTermsAtOnce = 1 << 16;
  explicit RowOrderZoneSums(long long terms_at_once = kTermsAtOnce) : terms_at_once_(terms_at_once) {}

  // Starts a new list of terms.
  void Clear() { terms_.clear(); }
  // Adds `value` of cell (r, c) of a grid of `ncols` columns to zone `zone`; each cell
  // adds at most one term to a list.
  void Add(int r, int c, int ncols, int zone, double value) {
    if (value == 0) return;
    terms_.push_back((static_cast<double>(r) - 1) * ncols + (c - 1));
    terms_.push_back(zone);
    terms_.push_back(value);
  }
  // Collective: on process 0, `sums[z]` becomes the row-order sum of zone z's terms of
  // every process (zones without a term: 0); elsewhere `sums` stays as it is. The buffers
  // are kept for the next list.
  void Reduce(const RunContext& run, std::span<double> sums);

 private:
  void SortOwnTerms();
  // Adds the terms in `order` to their zones' sums.
  static void AddInOrder(std::span<const double> terms, std::span<const std::size_t> order, std::span<double> sums);
  // Collective: process 0 gathers every process's `mine`, puts the terms into row order and
  // adds them to `sums`.
  void AddGathered(const RunContext& run, std::span<const double> mine, std::span<double> sums);

  long long terms_at_once_;

  std::vector<double> terms_;       // per term: cell index in row order, zone, value
  std::vector<std::size_t> order_;  // the own terms in row order
  std::vector<double> block_;       // the own terms of a round, in row order
  std::vector<double> gathered_;    // process 0: the terms of a round of every process
  std::vector<std::size_t> block_order_;
  std::vector<int> counts_, offsets_;
};

}  // namespace tolvo
