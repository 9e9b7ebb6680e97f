/*
 * Lists the lake cells each process computes and moves their values between the owners and process
 * 0. Collect runs first: every process walks its own lake cells into own_, all processes learn
 * every process's count, and process 0 receives six-value records per cell, sorts them into
 * row-then-column order and remembers in places_ where each process's j-th cell landed. Gather and
 * Scatter rely on that set-up; they send one message per process, laid out field by field, each
 * field holding the own cells in own_ order.
 */
#include "routing/lakes/lake_cell_store.h"

#include <algorithm>
#include <utility>

#include "framework/collective.h"
#include "framework/grid_distribution.h"

namespace tolvo {
namespace {

// What a process tells process 0 of each own lake cell at the set-up.
enum CellRecord : std::size_t { kRow, kColumn, kCode, kElevation, kMaxPonding, kZone, kRecordLength };

// Runs f(r, c) over the lake cells this process computes: its rows, each over its zone
// columns, the cells the decomposition gives it.
template <typename F>
void ForEachComputedLakeCell(const RunContext& run, ConstGridView lake_codes, F&& f) {
  // Without a domain layout the process takes the rows of run.strip, every column of each, and
  // every cell there as its own.
  const DomainLayout* layout = run.domain_layout;
  const GridGeometry& g = run.geometry;
  const RowRange rows = layout != nullptr ? layout->own_rows : run.strip;
  for (int r = rows.first; r <= rows.last; ++r) {
    ColumnRange range{1, g.ncols};
    // Rows past the end of column_ranges keep the full range 1..ncols.
    if (layout != nullptr && static_cast<std::size_t>(r) < layout->column_ranges.size()) {
      range = layout->column_ranges[static_cast<std::size_t>(r)];
    }
    // The range is clamped to 1..ncols, so a range reaching outside the grid visits no cell
    // outside it.
    for (int c = std::max(range.first, 1); c <= std::min(range.last, g.ncols); ++c) {
      // An empty region grid gives every cell of the range to this process; otherwise the cell's
      // region value must equal this rank.
      const bool mine =
          layout == nullptr || layout->regions.empty() || static_cast<int>(layout->regions(r, c)) == run.rank;
      if (mine && lake_codes(r, c) > g.nodata_value) f(r, c);
    }
  }
}

// An absent grid, or a row outside the view's rows, yields nodata instead of reading outside the
// view.
double ValueOr(ConstGridView grid, int r, int c, double nodata) {
  return grid.empty() || !grid.rows().contains(r) ? nodata : grid(r, c);
}

std::size_t Count(std::span<const long long> counts, int q) { return static_cast<std::size_t>(counts[q]); }

}  // namespace

void LakeCellStore::Collect(const RunContext& run, const LakeCellSources& sources, int n_tracers) {
  const int size = run.process_count;
  const double nodata = run.geometry.nodata_value;
  own_.clear();
  ForEachComputedLakeCell(run, sources.lake_codes, [&](int r, int c) { own_.emplace_back(r, c); });
  // Each process fills only its own entry, so the sum gives every process every count: with 4, 0
  // and 7 cells on three processes all hold [4, 0, 7].
  cells_per_rank_.assign(static_cast<std::size_t>(size), 0);
  cells_per_rank_[static_cast<std::size_t>(run.rank)] = static_cast<long long>(own_.size());
  if (size > 1) all_reduce_sum(std::span<long long>(cells_per_rank_));

  std::vector<double> mine;
  mine.reserve(own_.size() * kRecordLength);
  for (const auto& [r, c] : own_) {
    mine.insert(mine.end(), {static_cast<double>(r), static_cast<double>(c), sources.lake_codes(r, c),
                             ValueOr(sources.elevation, r, c, nodata), ValueOr(sources.max_ponding, r, c, nodata),
                             ValueOr(sources.zones, r, c, nodata)});
  }
  std::vector<std::vector<double>> records(static_cast<std::size_t>(size));
  if (run.rank == 0) {
    records[0] = std::move(mine);
    std::vector<ReceivedValues> receives;
    for (int q = 1; q < size; ++q) {
      // Process 0 sizes each receive from the summed counts, so the reduction must come first; 7
      // cells give a buffer of 42 doubles.
      records[static_cast<std::size_t>(q)].resize(Count(cells_per_rank_, q) * kRecordLength);
      receives.push_back({records[static_cast<std::size_t>(q)], q});
    }
    if (size > 1) exchange_with_peers({}, receives);
  } else if (size > 1) {
    const SentValues send[] = {{mine, 0}};
    exchange_with_peers(send, {});
  }

  // Process 0 lays the cells of all processes out in the order of the whole grid.
  struct Entry {
    int r, c, q;
    std::size_t j;
  };
  std::vector<Entry> entries;
  // Only process 0 fills entries; elsewhere n is 0 and the list's vectors stay empty.
  for (int q = 0; run.rank == 0 && q < size; ++q) {
    const std::vector<double>& from = records[static_cast<std::size_t>(q)];
    for (std::size_t j = 0; j * kRecordLength < from.size(); ++j) {
      entries.push_back({static_cast<int>(from[j * kRecordLength + kRow]),
                         static_cast<int>(from[j * kRecordLength + kColumn]), q, j});
    }
  }
  // Example: process 0 owns (1,4) and (4,2), process 1 owns (2,5) and (3,1); the sorted list is
  // (1,4), (2,5), (3,1), (4,2).
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) { return a.r != b.r ? a.r < b.r : a.c < b.c; });
  const std::size_t n = entries.size();
  cells_.resize(n);
  elevation_.resize(n);
  max_ponding_.resize(n);
  zones_.resize(n);
  places_.assign(run.rank == 0 ? static_cast<std::size_t>(size) : 0, {});
  for (int q = 0; run.rank == 0 && q < size; ++q)
    places_[static_cast<std::size_t>(q)].resize(Count(cells_per_rank_, q));
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    const double* record = records[static_cast<std::size_t>(e.q)].data() + e.j * kRecordLength;
    cells_[i] = {e.r, e.c, record[kCode]};
    elevation_[i] = record[kElevation];
    max_ponding_[i] = record[kMaxPonding];
    zones_[i] = record[kZone];
    // In that example places_[0] becomes {0, 3} and places_[1] becomes {1, 2}.
    places_[static_cast<std::size_t>(e.q)][e.j] = i;
  }
  n_tracers_ = std::max(n_tracers, 0);
  // TracerSlot(n_tracers_ + 1) is 6 + n_tracers_, one vector per quantity and tracer: with 2
  // tracers, slots 0..5 hold the quantities and 6 and 7 the tracers.
  values_.assign(TracerSlot(n_tracers_ + 1), std::vector<double>(n, 0.0));
  messages_.assign(static_cast<std::size_t>(size), {});
  collected_ = true;
}

void LakeCellStore::Gather(const RunContext& run, std::span<const LakeCellField> fields) {
  const int size = run.process_count;
  // A field with neither grid nor stack is left out on every process, so the message lengths agree
  // only when all processes pass the same fields in the same order.
  const auto travels = [](const LakeCellField& f) { return !f.grid.empty() || !f.stack.empty(); };
  if (run.rank != 0) {
    std::vector<double>& message = messages_[static_cast<std::size_t>(run.rank)];
    message.clear();
    for (const LakeCellField& field : fields) {
      if (!travels(field)) continue;
      for (const auto& [r, c] : own_) message.push_back(At(field, r, c));
    }
    const SentValues send[] = {{message, 0}};
    exchange_with_peers(send, {});
    return;
  }
  const std::size_t n_fields = static_cast<std::size_t>(std::ranges::count_if(fields, travels));
  std::vector<ReceivedValues> receives;
  for (int q = 1; q < size; ++q) {
    std::vector<double>& message = messages_[static_cast<std::size_t>(q)];
    // The expected length is the sender's cell count times the travelling fields: 7 cells and 3
    // fields give 21 values.
    message.resize(Count(cells_per_rank_, q) * n_fields);
    receives.push_back({message, q});
  }
  if (size > 1) exchange_with_peers({}, receives);
  for (int q = 0; q < size; ++q) {
    const std::vector<std::size_t>& places = places_[static_cast<std::size_t>(q)];
    std::size_t k = 0;
    for (const LakeCellField& field : fields) {
      if (!travels(field)) continue;
      // Process 0 reads its own cells straight from its grids; its cells travel in no message.
      if (q == 0) {
        for (std::size_t j = 0; j < own_.size(); ++j)
          field.values[places[j]] = At(field, own_[j].first, own_[j].second);
        continue;
      }
      const std::vector<double>& message = messages_[static_cast<std::size_t>(q)];
      // k walks the message in the order the sender wrote it: all cells of one field, then the
      // next field.
      for (std::size_t j = 0; j < places.size(); ++j) field.values[places[j]] = message[k++];
    }
  }
}

void LakeCellStore::Scatter(const RunContext& run, std::span<const LakeCellField> fields) {
  const int size = run.process_count;
  const auto travels = [](const LakeCellField& f) { return !f.grid.empty() || !f.stack.empty(); };
  if (run.rank != 0) {
    std::vector<double>& message = messages_[static_cast<std::size_t>(run.rank)];
    const std::size_t n_fields = static_cast<std::size_t>(std::ranges::count_if(fields, travels));
    // The receive is sized from the own cell count, which must match the length process 0 builds
    // from places_ for this process.
    message.resize(own_.size() * n_fields);
    const ReceivedValues receive[] = {{message, 0}};
    exchange_with_peers({}, receive);
    std::size_t k = 0;
    for (const LakeCellField& field : fields) {
      if (!travels(field)) continue;
      for (const auto& [r, c] : own_) At(field, r, c) = message[k++];
    }
    return;
  }
  std::vector<SentValues> sends;
  for (int q = 1; q < size; ++q) {
    std::vector<double>& message = messages_[static_cast<std::size_t>(q)];
    message.clear();
    for (const LakeCellField& field : fields) {
      if (!travels(field)) continue;
      // Walking places_[q] gives process q's cells in its own_ order, the order it reads them back
      // in.
      for (const std::size_t i : places_[static_cast<std::size_t>(q)]) message.push_back(field.values[i]);
    }
    sends.push_back({message, q});
  }
  if (size > 1) exchange_with_peers(sends, {});
  const std::vector<std::size_t>& places = places_[0];
  for (const LakeCellField& field : fields) {
    if (!travels(field)) continue;
    for (std::size_t j = 0; j < own_.size(); ++j) At(field, own_[j].first, own_[j].second) = field.values[places[j]];
  }
}

}  // namespace tolvo
