#include "routing/irrigation/row_order_zone_sums.h"

#include <algorithm>
#include <numeric>

#include "framework/collective.h"

namespace tolvo {

namespace {

// The first cell of every process that has a term, in row order and each once, on every
// process: where the blocks of the reduction begin.
std::vector<double> BlockStarts(double own_first, int process_count) {
  const std::vector<int> ones(static_cast<std::size_t>(process_count), 1);
  std::vector<int> displs(ones.size());
  std::iota(displs.begin(), displs.end(), 0);
  std::vector<double> firsts(ones.size());
  const double mine[] = {own_first};
  gather_on_process_zero(mine, firsts, ones, displs);
  std::erase_if(firsts, [](double cell) { return cell < 0; });
  std::ranges::sort(firsts);
  const auto [last, end] = std::ranges::unique(firsts);
  firsts.erase(last, end);
  const int n_starts = broadcast_from_process_zero(static_cast<int>(firsts.size()));
  firsts.resize(static_cast<std::size_t>(n_starts));
  broadcast_from_process_zero(std::span<double>(firsts));
  return firsts;
}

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
  // Many terms travel block by block in row order, a block from one process's first cell
  // to the next one's, so that process 0 holds about one band's terms at a time rather
  // than those of the whole grid; within a block it puts them into row order.
  const std::vector<double> starts = BlockStarts(order_.empty() ? -1.0 : terms_[3 * order_.front()], run.process_count);
  std::size_t next = 0;  // the first own term (in row order) not yet sent
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const double end = b + 1 < starts.size() ? starts[b + 1] : -1.0;
    block_.clear();
    for (; next < order_.size() && (end < 0 || terms_[3 * order_[next]] < end); ++next) {
      const auto at = terms_.begin() + static_cast<std::ptrdiff_t>(3 * order_[next]);
      block_.insert(block_.end(), at, at + 3);
    }
    AddGathered(run, block_, sums);
  }
}

}  // namespace tolvo
