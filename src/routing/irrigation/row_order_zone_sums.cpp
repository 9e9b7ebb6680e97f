#include "routing/irrigation/row_order_zone_sums.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "framework/collective.h"

namespace tolvo {

namespace {

// Beyond every cell of the grid.
constexpr double kNoCell = std::numeric_limits<double>::infinity();

}  // namespace

void RowOrderZoneSums::SortOwnTerms() {
  order_.resize(terms_.size() / 3);
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  std::ranges::sort(order_, [&](std::size_t a, std::size_t b) { return terms_[3 * a] < terms_[3 * b]; });
}

void RowOrderZoneSums::AddInOrder(std::span<const double> terms, std::span<const std::size_t> order,
                                  std::span<double> sums) {
  for (const std::size_t i : order) {
    const auto zone = static_cast<std::size_t>(terms[3 * i + 1]);
    if (zone < sums.size()) sums[zone] += terms[3 * i + 2];
  }
}

void RowOrderZoneSums::AddGathered(const RunContext& run, std::span<const double> mine, std::span<double> sums) {
  counts_ = gather_on_process_zero(static_cast<int>(mine.size()));
  offsets_.assign(counts_.size(), 0);
  if (run.rank == 0) {
    std::exclusive_scan(counts_.begin(), counts_.end(), offsets_.begin(), 0);
    gathered_.resize(static_cast<std::size_t>(offsets_.back() + counts_.back()));
  }
  gather_on_process_zero(mine, std::span<double>(gathered_), counts_, offsets_);
  if (run.rank != 0) return;
  block_order_.resize(gathered_.size() / 3);
  std::iota(block_order_.begin(), block_order_.end(), std::size_t{0});
  std::ranges::sort(block_order_, [&](std::size_t a, std::size_t c) { return gathered_[3 * a] < gathered_[3 * c]; });
  AddInOrder(gathered_, block_order_, sums);
}

void RowOrderZoneSums::Reduce(const RunContext& run, std::span<double> sums) {
  SortOwnTerms();
  if (run.rank == 0) std::ranges::fill(sums, 0.0);
  if (run.process_count <= 1) {
    AddInOrder(terms_, order_, sums);
    return;
  }
  // A few terms (the irrigation's demand of every step) travel at once.
  long long total[] = {static_cast<long long>(order_.size())};
  all_reduce_sum(std::span<long long>(total));
  if (total[0] <= terms_at_once_) {
    AddGathered(run, terms_, sums);
    return;
  }
  // Many terms travel in rounds over consecutive stretches of the row order. Each process
  // names the cell of the last of its next terms_at_once terms (none when fewer are left);
  // a round takes every term up to the first cell named, so that the process that named
  // it sends terms_at_once terms and no process more. Process 0 holds the terms of a round
  // (about terms_at_once where the processes' cells lie in bands, terms_at_once of each at
  // most), never those of a band or of the grid; within a round it puts them into row order.
  const auto per_round = static_cast<std::size_t>(std::max(terms_at_once_, 1LL));
  for (std::size_t next = 0;;) {  // the first own term (in row order) not yet sent
    const std::size_t last = next + per_round - 1;
    const double mine = last < order_.size() ? terms_[3 * order_[last]] : kNoCell;
    const double end = all_reduce_min(mine);
    block_.clear();
    for (; next < order_.size() && terms_[3 * order_[next]] <= end; ++next) {
      const auto at = terms_.begin() + static_cast<std::ptrdiff_t>(3 * order_[next]);
      block_.insert(block_.end(), at, at + 3);
    }
    AddGathered(run, block_, sums);
    if (end == kNoCell) return;
  }
}

}  // namespace tolvo
