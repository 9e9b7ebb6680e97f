#include "routing/irrigation/row_order_zone_sums.h"

#include <algorithm>
#include <numeric>

#include "framework/collective.h"

namespace tolvo {

void RowOrderZoneSums::Reduce(const RunContext& run, std::span<double> sums) {
  std::span<const double> terms = terms_;
  if (run.process_count > 1) {
    const int own = static_cast<int>(terms_.size());
    counts_ = gather_on_process_zero(own);
    offsets_.assign(counts_.size(), 0);
    if (run.rank == 0) {
      std::exclusive_scan(counts_.begin(), counts_.end(), offsets_.begin(), 0);
      gathered_.resize(static_cast<std::size_t>(offsets_.back() + counts_.back()));
    }
    gather_on_process_zero(std::span<const double>(terms_), std::span<double>(gathered_), counts_, offsets_);
    terms = gathered_;
  }
  if (run.rank != 0) return;
  const std::size_t n_terms = terms.size() / 3;
  order_.resize(n_terms);
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  const auto cell = [&](std::size_t i) { return terms[3 * i]; };
  std::ranges::sort(order_, [&](std::size_t a, std::size_t b) { return cell(a) < cell(b); });
  std::ranges::fill(sums, 0.0);
  for (const std::size_t i : order_) {
    const auto zone = static_cast<std::size_t>(terms[3 * i + 1]);
    if (zone < sums.size()) sums[zone] += terms[3 * i + 2];
  }
}

}  // namespace tolvo
