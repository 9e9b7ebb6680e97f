#include "surface/glacier/glacier_change_cells.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <queue>
#include <utility>

#include "framework/collective.h"

namespace tolvo {

namespace {

using Value = GlacierCellValue;
constexpr std::size_t kValues = static_cast<std::size_t>(Value::kCount);
// What the owner takes back of a cell: fraction, code, old code, mass balance, firn total
// and whether the firn was set.
constexpr Value kWritten[] = {Value::kFraction, Value::kCodes, Value::kCodesOld, Value::kMassBalance,
                              Value::kFirnTotal};
constexpr std::size_t kBackLength = std::size(kWritten) + 1;

// Runs f(r, c) over the cells this process computes, in row order: its rows, within them
// the cells of a sub-basin that the region grid gives it.
template <typename F>
void ForEachOwnCell(const RunContext& run, const GlacierChangeSources& s, F&& f) {
  const double nodata = run.geometry.nodata_value;
  for (int r = run.strip.first; r <= run.strip.last; ++r) {
    for (int c = 1; c <= run.geometry.ncols; ++c) {
      if (s.subbasin(r, c) == nodata) continue;
      if (!s.regions.empty() && static_cast<int>(s.regions(r, c)) != run.rank) continue;
      f(r, c);
    }
  }
}

// The values of the gathered quantities of an own cell, in the order of GlacierCellValue.
void AppendValues(const GlacierChangeSources& s, int r, int c, std::vector<double>& to) {
  to.insert(to.end(), {s.fraction(r, c), s.codes(r, c), s.fraction_old(r, c), s.codes_old(r, c), s.mass_balance(r, c),
                       s.old_mass_balance(r, c), s.firn_total.empty() ? 0.0 : s.firn_total(r, c), s.elevation(r, c),
                       s.subbasin(r, c)});
}

// The owner's cell takes back what the change wrote (`back` in the order of kWritten, then
// the firn flag).
void TakeBack(const GlacierChangeSources& s, int r, int c, std::span<const double> back) {
  s.fraction(r, c) = back[0];
  s.codes(r, c) = back[1];
  s.codes_old(r, c) = back[2];
  s.mass_balance(r, c) = back[3];
  if (!s.firn_total.empty()) s.firn_total(r, c) = back[4];
  if (back[5] == 0 || s.firn.empty() || !s.firn.holds(r, c)) return;
  const double total = back[4];
  const int levels = s.firn.level_count();
  s.firn(r, c, 0) = total;
  for (int l = 1; l <= levels; ++l) s.firn(r, c, l) = total / levels;
}

// Every process's ints one after the other in rank order on process 0 (elsewhere empty);
// `counts` gets the number each process gave (process 0).
std::vector<int> GatherInts(const RunContext& run, std::span<const int> mine, std::vector<int>& counts) {
  if (run.process_count == 1) {
    counts.assign(1, static_cast<int>(mine.size()));
    return {mine.begin(), mine.end()};
  }
  counts = gather_on_process_zero(static_cast<int>(mine.size()));
  std::vector<int> displs(counts.size(), 0);
  for (std::size_t q = 1; q < counts.size(); ++q) displs[q] = displs[q - 1] + counts[q - 1];
  std::vector<int> all(run.rank == 0 && !counts.empty() ? static_cast<std::size_t>(displs.back() + counts.back()) : 0);
  gather_on_process_zero(mine, all, counts, displs);
  return all;
}

}  // namespace

std::vector<RowColumns> CellsWithinReach(std::span<const RowColumns> runs, int reach, int nrows, int ncols) {
  std::vector<RowColumns> sources;
  for (const RowColumns& run : runs) {
    if (!run.columns.empty() && run.r >= 1 && run.r <= nrows) sources.push_back(run);
  }
  std::vector<RowColumns> within;
  if (sources.empty() || reach < 0) return within;
  std::ranges::sort(sources, [](const RowColumns& a, const RowColumns& b) {
    return a.r != b.r ? a.r < b.r : a.columns.first < b.columns.first;
  });
  // The runs of row s are sources[begin[s] .. begin[s + 1]).
  std::vector<std::size_t> begin(static_cast<std::size_t>(nrows) + 2, 0);
  for (const RowColumns& run : sources) ++begin[static_cast<std::size_t>(run.r) + 1];
  for (std::size_t s = 1; s < begin.size(); ++s) begin[s] += begin[s - 1];
  std::vector<ColumnRange> row;
  const int first_row = std::max(1, sources.front().r - reach);
  const int last_row = std::min(nrows, sources.back().r + reach);
  for (int t = first_row; t <= last_row; ++t) {
    row.clear();
    for (int s = std::max(1, t - reach); s <= std::min(nrows, t + reach); ++s) {
      const int widen = reach - std::abs(t - s);
      for (std::size_t k = begin[static_cast<std::size_t>(s)]; k < begin[static_cast<std::size_t>(s) + 1]; ++k) {
        const ColumnRange& columns = sources[k].columns;
        row.push_back({std::max(1, columns.first - widen), std::min(ncols, columns.last + widen)});
      }
    }
    std::ranges::sort(row, [](const ColumnRange& a, const ColumnRange& b) { return a.first < b.first; });
    const std::size_t row_start = within.size();
    for (const ColumnRange& columns : row) {
      if (columns.empty()) continue;
      if (within.size() > row_start && columns.first <= within.back().columns.last + 1) {
        within.back().columns.last = std::max(within.back().columns.last, columns.last);
      } else {
        within.push_back({t, columns});
      }
    }
  }
  return within;
}

std::size_t GlacierChangeCells::Find(int r, int c) const {
  if (r < 1 || static_cast<std::size_t>(r) + 1 >= row_begin_.size()) return kAbsent;
  const auto first = columns_.begin() + static_cast<std::ptrdiff_t>(row_begin_[static_cast<std::size_t>(r)]);
  const auto last = columns_.begin() + static_cast<std::ptrdiff_t>(row_begin_[static_cast<std::size_t>(r) + 1]);
  const auto at = std::lower_bound(first, last, c);
  return at != last && *at == c ? static_cast<std::size_t>(at - columns_.begin()) : kAbsent;
}

void GlacierChangeCells::Collect(const RunContext& run, const GlacierChangeSources& sources, bool zero_is_a_glacier,
                                 int reach) {
  const int size = run.process_count;
  const bool root = run.rank == 0;
  geometry_ = run.geometry;
  has_firn_total_ = !sources.firn_total.empty();
  if (size > 1) zero_is_a_glacier = broadcast_from_process_zero(zero_is_a_glacier ? 1 : 0) != 0;

  // 1. The runs of own cells that carry a glacier code (row, first and last column) go to
  // process 0, which widens them by the reach and gives the result to every process.
  std::vector<int> runs;
  ForEachOwnCell(run, sources, [&](int r, int c) {
    if (!CarriesGlacierCode(sources.codes(r, c), zero_is_a_glacier)) return;
    const std::size_t n = runs.size();
    if (n > 0 && runs[n - 3] == r && runs[n - 1] == c - 1) {
      runs[n - 1] = c;
    } else {
      runs.insert(runs.end(), {r, c, c});
    }
  });
  std::vector<int> counts;
  std::vector<int> reached;
  {
    const std::vector<int> all_runs = GatherInts(run, runs, counts);
    if (root) {
      std::vector<RowColumns> coded;
      coded.reserve(all_runs.size() / 3);
      for (std::size_t k = 0; k + 2 < all_runs.size(); k += 3)
        coded.push_back({all_runs[k], {all_runs[k + 1], all_runs[k + 2]}});
      for (const RowColumns& w : CellsWithinReach(coded, reach, geometry_.nrows, geometry_.ncols))
        reached.insert(reached.end(), {w.r, w.columns.first, w.columns.last});
    }
  }
  if (size > 1) {
    reached.resize(static_cast<std::size_t>(broadcast_from_process_zero(static_cast<int>(reached.size()))));
    broadcast_from_process_zero(std::span<int>(reached));
  }

  // 2. Every process lists its own cells of the store, in row order.
  own_.clear();
  std::size_t w = 0;
  ForEachOwnCell(run, sources, [&](int r, int c) {
    while (w + 2 < reached.size() && (reached[w] < r || (reached[w] == r && reached[w + 2] < c))) w += 3;
    const bool within = w + 2 < reached.size() && reached[w] == r && reached[w + 1] <= c;
    if (within || CarriesGlacierCode(sources.codes_old(r, c), zero_is_a_glacier) || sources.fraction_old(r, c) > 0)
      own_.emplace_back(r, c);
  });
  reached = {};

  // 3. Process 0 learns the places of every process's cells and lays them out in row order:
  // each process's cells come in row order, so merging the processes' lists is enough.
  {
    std::vector<int> places;
    places.reserve(own_.size() * 2);
    for (const auto& [r, c] : own_) places.insert(places.end(), {r, c});
    const std::vector<int> all = GatherInts(run, places, counts);
    if (root) {
      cells_of_rank_.assign(static_cast<std::size_t>(size), 0);
      first_of_rank_.assign(static_cast<std::size_t>(size), 0);
      std::size_t n = 0;
      for (int q = 0; q < size; ++q) {
        first_of_rank_[static_cast<std::size_t>(q)] = n;
        cells_of_rank_[static_cast<std::size_t>(q)] = static_cast<std::size_t>(counts[static_cast<std::size_t>(q)]) / 2;
        n += cells_of_rank_[static_cast<std::size_t>(q)];
      }
      assert(n <= std::numeric_limits<std::uint32_t>::max());
      const auto key = [&](std::size_t k) {
        return static_cast<long long>(all[2 * k]) * (geometry_.ncols + 1LL) + all[2 * k + 1];
      };
      // (key, process) of the next cell of every process that has one left.
      using Head = std::pair<long long, int>;
      std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
      std::vector<std::size_t> next(first_of_rank_);
      for (int q = 0; q < size; ++q) {
        if (cells_of_rank_[static_cast<std::size_t>(q)] > 0) heads.emplace(key(next[static_cast<std::size_t>(q)]), q);
      }
      columns_.resize(n);
      place_.resize(n);
      row_begin_.assign(static_cast<std::size_t>(geometry_.nrows) + 2, 0);
      for (std::size_t i = 0; i < n; ++i) {
        const auto q = static_cast<std::size_t>(heads.top().second);
        heads.pop();
        const std::size_t k = next[q]++;
        place_[k] = static_cast<std::uint32_t>(i);
        columns_[i] = all[2 * k + 1];
        ++row_begin_[static_cast<std::size_t>(all[2 * k]) + 1];
        if (next[q] < first_of_rank_[q] + cells_of_rank_[q]) heads.emplace(key(next[q]), static_cast<int>(q));
      }
      for (std::size_t r = 1; r < row_begin_.size(); ++r) row_begin_[r] += row_begin_[r - 1];
      for (std::vector<double>& v : values_) v.assign(n, 0.0);
      firn_set_.assign(n, 0);
    }
  }

  // 4. The values: process 0 takes its own, then each other process's message in turn.
  std::vector<double> message;
  if (!root) {
    message.reserve(own_.size() * kValues);
    for (const auto& [r, c] : own_) AppendValues(sources, r, c, message);
    const SentValues send[] = {{message, 0}};
    exchange_with_peers(send, {});
    return;
  }
  for (int q = 0; q < size; ++q) {
    const std::size_t first = first_of_rank_[static_cast<std::size_t>(q)];
    const std::size_t n_q = cells_of_rank_[static_cast<std::size_t>(q)];
    message.clear();
    if (q == 0) {
      message.reserve(n_q * kValues);
      for (const auto& [r, c] : own_) AppendValues(sources, r, c, message);
    } else {
      message.resize(n_q * kValues);
      const ReceivedValues receive[] = {{message, q}};
      exchange_with_peers({}, receive);
    }
    for (std::size_t j = 0; j < n_q; ++j) {
      const std::size_t i = place_[first + j];
      for (std::size_t v = 0; v < kValues; ++v) values_[v][i] = message[j * kValues + v];
    }
  }
}

void GlacierChangeCells::HandBack(const RunContext& run, const GlacierChangeSources& sources) const {
  const int size = run.process_count;
  std::vector<double> message;
  const auto take_back = [&] {
    for (std::size_t j = 0; j < own_.size(); ++j) {
      TakeBack(sources, own_[j].first, own_[j].second, std::span<const double>(message).subspan(j * kBackLength));
    }
  };
  if (run.rank != 0) {
    message.resize(own_.size() * kBackLength);
    const ReceivedValues receive[] = {{message, 0}};
    exchange_with_peers({}, receive);
    take_back();
    return;
  }
  // Process 0's own cells last, so that one message at a time is held.
  for (int step = 1; step <= size; ++step) {
    const int q = step % size;
    const std::size_t first = first_of_rank_[static_cast<std::size_t>(q)];
    const std::size_t n_q = cells_of_rank_[static_cast<std::size_t>(q)];
    message.clear();
    message.reserve(n_q * kBackLength);
    for (std::size_t j = 0; j < n_q; ++j) {
      const std::size_t i = place_[first + j];
      for (const Value v : kWritten) message.push_back(values_[static_cast<std::size_t>(v)][i]);
      message.push_back(firn_set_[i] != 0 ? 1.0 : 0.0);
    }
    if (q == 0) {
      take_back();
    } else {
      const SentValues send[] = {{message, q}};
      exchange_with_peers(send, {});
    }
  }
}

}  // namespace tolvo
