#include "subsurface/soil/heat/glacier_cell_temperatures.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <iterator>
#include <vector>

#include "framework/collective.h"

namespace tolvo {

namespace {

// What a ring held: whether any cell of the basin, and its first donor.
struct RingResult {
  bool basin = false;
  std::optional<GridCell> donor;
};

// Takes one cell of the ring into the result; true when it is the donor.
bool take_cell(RingCell cell, int r, int c, RingResult& result) {
  if (cell == RingCell::kOutside) return false;
  result.basin = true;
  if (cell != RingCell::kDonor) return false;
  result.donor = GridCell{r, c};
  return true;
}

RingCell ring_cell(int mark) {
  return mark >= 0 ? RingCell::kDonor : mark == kLendsNothing ? RingCell::kBasin : RingCell::kOutside;
}

// Scans columns first..last of row r (inside the grid), rightwards or leftwards, up to the
// first donor.
bool scan_row(const RingMap& map, int r, int first, int last, bool leftwards, RingResult& result) {
  for (int k = 0; k <= last - first; ++k) {
    const int c = leftwards ? last - k : first + k;
    if (take_cell(map.at(r, c), r, c, result)) return true;
  }
  return false;
}

// The same along the row's runs: a run of donors yields its cell nearest the start.
bool scan_row(const RunMap& map, int r, int first, int last, bool leftwards, RingResult& result) {
  if (first > last) return false;
  const std::span<const MarkRun> runs = map.row(r);
  const int start = leftwards ? last : first;
  auto i = static_cast<std::size_t>(
      std::upper_bound(runs.begin(), runs.end(), start, [](int c, const MarkRun& run) { return c < run.col; }) -
      runs.begin() - 1);
  while (true) {
    const MarkRun& run = runs[i];
    const int run_last = i + 1 < runs.size() ? runs[i + 1].col - 1 : map.ncols;
    const int nearest = leftwards ? std::min(last, run_last) : std::max(first, run.col);
    if (take_cell(ring_cell(run.mark), r, nearest, result)) return true;
    if (leftwards ? run.col <= first : run_last >= last) return false;
    i = leftwards ? i - 1 : i + 1;
  }
}

RingCell cell_at(const RingMap& map, int r, int c) { return map.at(r, c); }
RingCell cell_at(const RunMap& map, int r, int c) { return ring_cell(map.mark(r, c)); }

// Scans ring `radius` in its order up to the first donor, over the ring's cells inside
// the grid.
template <typename Map>
RingResult scan_ring(const Map& map, int row, int col, int radius) {
  RingResult result;
  const auto across = [&](int r, int first, int last, bool leftwards) {
    if (r < 1 || r > map.nrows) return false;
    return scan_row(map, r, std::max(first, 1), std::min(last, map.ncols), leftwards, result);
  };
  const auto along = [&](int c, int first, int last, bool upwards) {
    if (c < 1 || c > map.ncols) return false;
    first = std::max(first, 1);
    last = std::min(last, map.nrows);
    for (int k = 0; k <= last - first; ++k) {
      const int r = upwards ? last - k : first + k;
      if (take_cell(cell_at(map, r, c), r, c, result)) return true;
    }
    return false;
  };
  const int top = row - radius, bottom = row + radius, left = col - radius, right = col + radius;
  if (across(top, col, right, false) || along(right, top + 1, bottom, false) || across(bottom, left, right - 1, true) ||
      along(left, top, bottom - 1, true)) {
    return result;
  }
  across(top, left + 1, col - 1, false);
  return result;
}

template <typename Map>
std::optional<GridCell> find_donor(const Map& map, int row, int col) {
  const int largest = std::max(map.nrows, map.ncols);
  for (int radius = 1; radius <= largest; ++radius) {
    const RingResult ring = scan_ring(map, row, col, radius);
    if (ring.donor) return ring.donor;
    if (!ring.basin) return std::nullopt;
  }
  return std::nullopt;
}

// Room for merging rows, kept from row to row.
struct RowMergeRoom {
  std::vector<std::size_t> blocks, at;  // where each process's runs of the row start, a cursor in them
  std::vector<int> cols;
};

// Appends the merged runs of one row to `runs` (whose row starts at `row_start`): `given`
// holds the runs the processes gave of the row, each process's from column 1 on.
void merge_row(std::span<const MarkRun> given, std::size_t row_start, std::vector<MarkRun>& runs, RowMergeRoom& room) {
  const auto append = [&](int col, int mark) {
    const int m = mark >= 0 || mark == kLendsNothing ? mark : kOutsideBasin;
    if (runs.size() == row_start || runs.back().mark != m) runs.push_back({col, m});
  };
  std::vector<std::size_t>& blocks = room.blocks;
  blocks.clear();
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (given[i].col == 1) blocks.push_back(i);
  }
  assert(given.empty() || blocks.front() == 0);
  if (blocks.size() <= 1) {
    if (given.empty()) append(1, kOutsideBasin);
    for (const MarkRun& run : given) append(run.col, run.mark);
    return;
  }
  // Several processes gave the row: at every column where one of them starts a run, the
  // largest of their marks there.
  std::vector<int>& cols = room.cols;
  cols.clear();
  for (const MarkRun& run : given) cols.push_back(run.col);
  std::sort(cols.begin(), cols.end());
  cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
  room.at.assign(blocks.begin(), blocks.end());
  blocks.push_back(given.size());
  for (const int c : cols) {
    int mark = kComputedElsewhere;
    for (std::size_t b = 0; b < room.at.size(); ++b) {
      std::size_t& at = room.at[b];
      while (at + 1 < blocks[b + 1] && given[at + 1].col <= c) ++at;
      mark = std::max(mark, given[at].mark);
    }
    append(c, mark);
  }
}

}  // namespace

std::optional<GridCell> find_temperature_donor(const RingMap& map, int row, int col) {
  return find_donor(map, row, col);
}

std::optional<GridCell> find_temperature_donor(const RunMap& map, int row, int col) {
  return find_donor(map, row, col);
}

int RunMap::mark(int r, int c) const {
  const std::span<const MarkRun> runs_of_row = row(r);
  const auto after = std::upper_bound(runs_of_row.begin(), runs_of_row.end(), c,
                                      [](int col, const MarkRun& run) { return col < run.col; });
  return std::prev(after)->mark;
}

MarkRuns merge_mark_runs(std::span<const int> row_runs, int nrows) {
  assert(row_runs.size() % 3 == 0);
  // The given runs by row, each row's in the order given.
  const auto rows = static_cast<std::size_t>(nrows);
  std::vector<std::size_t> starts(rows + 2, 0);
  for (std::size_t k = 0; k < row_runs.size(); k += 3) ++starts[static_cast<std::size_t>(row_runs[k]) + 1];
  for (std::size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
  std::vector<MarkRun> by_row(row_runs.size() / 3);
  {
    std::vector<std::size_t> next(starts);
    for (std::size_t k = 0; k < row_runs.size(); k += 3) {
      by_row[next[static_cast<std::size_t>(row_runs[k])]++] = {row_runs[k + 1], row_runs[k + 2]};
    }
  }
  MarkRuns merged;
  merged.row_starts.assign(rows + 1, 0);
  RowMergeRoom room;
  const std::span<const MarkRun> given = by_row;
  for (std::size_t r = 1; r <= rows; ++r) {
    merge_row(given.subspan(starts[r], starts[r + 1] - starts[r]), merged.runs.size(), merged.runs, room);
    merged.row_starts[r] = merged.runs.size();
  }
  return merged;
}

void GlacierCellTemperatures::take(const GlacierCellGrids& g) {
  const double nodata = g.nodata;
  const RowRange own = g.rows;
  const auto in_basin = [&](int r, int c) { return g.zone(r, c) != nodata; };
  const auto computed = [&](int r, int c) {
    return !(g.hru_run && !g.hru_master.empty() && g.hru_master(r, c) == nodata);
  };
  const auto glacierized = [&](int r, int c) { return std::clamp(g.glacier(r, c), 0.0, 1.0) >= 1; };

  // The glacier cells this process computes.
  std::vector<GridCell> cells;
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (g.own_cell(r, c) && computed(r, c) && glacierized(r, c)) cells.push_back({r, c});
    }
  }

  // The map of the basin, every cell marked by the process that computes it: its rank for
  // a donor, kLendsNothing for a basin cell that lends nothing; kOutsideBasin outside the
  // basin. Each process gives the runs of its rows (kComputedElsewhere where another
  // process computes), and the largest mark of all processes wins. The map is merged again
  // only when some process's marks changed (a glacier grew or shrank).
  GlacierDonorMap& cache = donors_;
  if (cache.map.row_starts.size() != static_cast<std::size_t>(g.nrows) + 1) cache.merged = false;
  std::vector<int>& fresh = cache.fresh_runs;
  fresh.clear();
  for (int r = own.first; r <= own.last; ++r) {
    const auto mark_of = [&](int c) {
      if (!in_basin(r, c)) return kOutsideBasin;
      if (!g.own_cell(r, c)) return kComputedElsewhere;
      return computed(r, c) && !glacierized(r, c) ? g.rank : kLendsNothing;
    };
    append_mark_runs(r, g.ncols, mark_of, fresh);
  }
  const int changed = !cache.merged || fresh != cache.own_runs ? 1 : 0;
  std::swap(cache.own_runs, fresh);
  std::array<int, 2> any{changed, cells.empty() ? 0 : 1};
  all_reduce_max(any);
  if (any[1] == 0) return;
  const auto n = static_cast<std::size_t>(g.process_count);
  if (any[0] != 0) {
    // Every process's runs to every process.
    const std::vector<int> mine(n, static_cast<int>(cache.own_runs.size()));
    const std::vector<int> counts = all_to_all(mine);
    std::vector<int> offsets(n, 0);
    for (std::size_t k = 1; k < n; ++k) offsets[k] = offsets[k - 1] + counts[k - 1];
    std::vector<int> all(static_cast<std::size_t>(offsets[n - 1] + counts[n - 1]));
    const std::vector<int> from_start(n, 0);
    all_to_all(cache.own_runs, mine, from_start, all, counts, offsets);
    cache.map = merge_mark_runs(all, g.nrows);
    cache.merged = true;
  }
  const RunMap run_map = cache.map.view(g.nrows, g.ncols);

  // The donors, asked of the processes that compute them (two ints each, by process).
  std::vector<std::optional<GridCell>> donors(cells.size());
  std::vector<int> holders(cells.size(), -1);
  std::vector<int> ask_counts(n, 0);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    donors[i] = find_temperature_donor(run_map, cells[i].row, cells[i].col);
    if (donors[i]) holders[i] = run_map.mark(donors[i]->row, donors[i]->col);
    if (holders[i] >= 0) ask_counts[static_cast<std::size_t>(holders[i])] += 2;
  }
  std::vector<int> ask_offsets(n, 0);
  for (std::size_t k = 1; k < n; ++k) ask_offsets[k] = ask_offsets[k - 1] + ask_counts[k - 1];
  std::vector<int> asks(static_cast<std::size_t>(ask_offsets[n - 1] + ask_counts[n - 1]));
  std::vector<int> slot(cells.size(), -1);  // the donor's place among the asks
  {
    std::vector<int> next(ask_offsets);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (holders[i] < 0) continue;
      int& at = next[static_cast<std::size_t>(holders[i])];
      slot[i] = at / 2;
      asks[static_cast<std::size_t>(at)] = donors[i]->row;
      asks[static_cast<std::size_t>(at) + 1] = donors[i]->col;
      at += 2;
    }
  }
  const std::vector<int> asked_counts = all_to_all(ask_counts);
  std::vector<int> asked_offsets(n, 0);
  for (std::size_t k = 1; k < n; ++k) asked_offsets[k] = asked_offsets[k - 1] + asked_counts[k - 1];
  std::vector<int> asked(static_cast<std::size_t>(asked_offsets[n - 1] + asked_counts[n - 1]));
  all_to_all(asks, ask_counts, ask_offsets, asked, asked_counts, asked_offsets);

  // The answers: the donor's temperature levels 0..L and the height of its first level.
  const StackView T = g.temperature;
  const ConstStackView z = g.geodetic_heads;
  const int levels = T.level_count();
  const int per_cell = levels + 2;
  std::vector<double> answers(asked.size() / 2 * static_cast<std::size_t>(per_cell));
  for (std::size_t a = 0; a < asked.size() / 2; ++a) {
    const int r = asked[2 * a], c = asked[2 * a + 1];
    const std::span<const double> profile = T.levels(r, c);
    double* out = answers.data() + a * static_cast<std::size_t>(per_cell);
    std::copy(profile.begin(), profile.end(), out);
    out[levels + 1] = z(r, c, 1);
  }
  const auto scaled = [&](std::vector<int> v) {
    for (int& x : v) x = x / 2 * per_cell;
    return v;
  };
  const std::vector<int> answer_counts = scaled(asked_counts), answer_offsets = scaled(asked_offsets);
  const std::vector<int> reply_counts = scaled(ask_counts), reply_offsets = scaled(ask_offsets);
  std::vector<double> replies(asks.size() / 2 * static_cast<std::size_t>(per_cell));
  all_to_all(answers, answer_counts, answer_offsets, replies, reply_counts, reply_offsets);

  // A cell without a donor keeps its temperatures.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (slot[i] < 0) continue;
    const double* in = replies.data() + static_cast<std::size_t>(slot[i]) * static_cast<std::size_t>(per_cell);
    const double shift = (in[levels + 1] - z(cells[i].row, cells[i].col, 1)) * kGlacierLapseRate;
    const std::span<double> profile = T.levels(cells[i].row, cells[i].col);
    for (int l = 0; l <= levels; ++l) profile[static_cast<std::size_t>(l)] = in[l] + shift;
  }
}

}  // namespace tolvo
