#pragma once
// The one place that holds the OpenMP pragma for loops over a process's rows. The body
// gets the row index and declares its variables inside; it does no I/O, logging,
// allocation or throwing (record a per-row status and raise after the loop).
//
// A loop names the cells it touches in a row (the columns, times the levels for a loop over
// a stack's columns) and opens a team of threads only when every thread gets at least
// kMinCellsPerThread of them. Opening a team wakes the sleeping threads and waits for the
// slowest at the end; on a loaded machine that costs more than a small grid's whole loop,
// and a basin of a few hundred cells would spend its steps waking threads. The threads
// take the rows in chunks of about kCellsPerChunk cells, so that a thread works on
// neighbouring rows and neighbouring threads rarely write the same cache line. A loop of
// one thread runs without any parallel region, as thread 0.
// The rows are independent, so neither the team size nor the chunks change any result.
// A thread count the user set with OMP_NUM_THREADS is taken as asked for: every loop then
// opens a team of those threads as long as each gets a row (the tests set it, so that their
// small basins run every loop on several threads and their comparisons of thread counts see
// every loop).

#include <omp.h>

#include <algorithm>
#include <utility>

#include "framework/matrix.h"

namespace tolvo {

inline constexpr long long kMinCellsPerThread = 4096;
inline constexpr long long kCellsPerChunk = 1024;

// The number of threads a loop over rows may use: the bound of the thread numbers that
// for_each_row_by_thread hands to its body.
inline int row_thread_count() { return omp_get_max_threads(); }

// The cells every thread of a team gets at least: 1 when OMP_NUM_THREADS sets the thread
// count, else kMinCellsPerThread.
long long min_cells_per_thread();

// The number of threads a loop over `rows` touching `cells_per_row` cells in each runs on
// when each thread must get `min_cells` cells (1: the calling thread alone); never more
// than the rows.
inline int row_team_size(RowRange rows, int cells_per_row, long long min_cells) {
  const long long n_rows = std::max(rows.count(), 0);
  const long long by_cells = n_rows * std::max(cells_per_row, 0) / std::max(min_cells, 1LL);
  return static_cast<int>(std::clamp<long long>(std::min(by_cells, n_rows), 1, row_thread_count()));
}

inline int row_team_size(RowRange rows, int cells_per_row) {
  return row_team_size(rows, cells_per_row, min_cells_per_thread());
}

// The rows a thread takes at a time in a loop touching `cells_per_row` cells in each row.
inline int row_chunk(int cells_per_row) {
  return static_cast<int>(std::max<long long>(1, kCellsPerChunk / std::max(cells_per_row, 1)));
}

template <typename Body>
void for_each_row(RowRange rows, int cells_per_row, Body&& body) {
  const int team = row_team_size(rows, cells_per_row);
  if (team == 1) {
    for (int r = rows.first; r <= rows.last; ++r) body(r);
    return;
  }
  const int chunk = row_chunk(cells_per_row);
#pragma omp parallel for schedule(dynamic, chunk) num_threads(team)
  for (int r = rows.first; r <= rows.last; ++r) body(r);
}

// As for_each_row, with the number (0 .. row_thread_count() - 1) of the thread that runs
// the row, for bodies that add into per-thread sums.
template <typename Body>
void for_each_row_by_thread(RowRange rows, int cells_per_row, Body&& body) {
  const int team = row_team_size(rows, cells_per_row);
  if (team == 1) {
    for (int r = rows.first; r <= rows.last; ++r) body(r, 0);
    return;
  }
  const int chunk = row_chunk(cells_per_row);
#pragma omp parallel for schedule(dynamic, chunk) num_threads(team)
  for (int r = rows.first; r <= rows.last; ++r) body(r, omp_get_thread_num());
}

// The loops that do not name the cells of their rows: a row counts as kCellsOfUnnamedRow
// cells, a row of a few hundred columns.
inline constexpr int kCellsOfUnnamedRow = 256;

template <typename Body>
void for_each_row(RowRange rows, Body&& body) {
  for_each_row(rows, kCellsOfUnnamedRow, std::forward<Body>(body));
}

template <typename Body>
void for_each_row_by_thread(RowRange rows, Body&& body) {
  for_each_row_by_thread(rows, kCellsOfUnnamedRow, std::forward<Body>(body));
}

// As for_each_row, each thread taking one band of neighbouring rows. For sweeps that
// update cells in place and read the cells of the rows above and below: rows dealt out
// one by one put every row between rows of other threads, and the cache lines of a row
// one thread writes would be read by the threads of the rows beside it, row after row.
template <typename Body>
void for_each_row_band(RowRange rows, int cells_per_row, Body&& body) {
  const int team = row_team_size(rows, cells_per_row);
  if (team == 1) {
    for (int r = rows.first; r <= rows.last; ++r) body(r);
    return;
  }
#pragma omp parallel for schedule(static) num_threads(team)
  for (int r = rows.first; r <= rows.last; ++r) body(r);
}

}  // namespace tolvo
