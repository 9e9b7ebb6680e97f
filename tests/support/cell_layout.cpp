#include "support/cell_layout.h"

#include <algorithm>
#include <utility>

#include "framework/halo_exchange.h"
#include "framework/run_context.h"

namespace tolvo::test {

CellLayout::CellLayout(int rank, int size, int nrows, int ncols, InDomain in_domain)
    : rank_(rank), size_(size), nrows_(nrows), ncols_(ncols), in_domain_(std::move(in_domain)) {
  owner_.assign(static_cast<std::size_t>(nrows + 1) * (ncols + 1), static_cast<int>(kNodata));
  column_ranges_.assign(static_cast<std::size_t>(nrows + 1), ColumnRange{});
  int cells = 0;
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) cells += in_domain_(r, c);
  }
  // Chunk k (k = 0 for the highest rank) holds cells / size cells, the first chunks one more.
  int dealt = 0;
  int k = 0;
  for (int r = 1; r <= nrows; ++r) {
    ColumnRange& range = column_ranges_[static_cast<std::size_t>(r)];
    for (int c = 1; c <= ncols; ++c) {
      if (!in_domain_(r, c)) continue;
      while (dealt >= ChunkEnd(k, cells)) ++k;
      owner_[Index(r, c)] = size - 1 - k;
      ++dealt;
      if (range.last < range.first) range.first = c;
      range.last = c;
    }
  }
  band_ = Band(rank);
  if (rank == 0) {
    held_ = {1, nrows};
  } else if (band_.last < band_.first) {
    held_ = {1, 1};  // a process without cells still holds a row
  } else {
    held_ = {std::max(1, band_.first - 1), std::min(nrows, band_.last + 1)};
  }
  // "MPIRegions" as the set-up leaves it: over the band and its halo rows on every process
  // of a shared grid, process 0 included, which finds the other rows' owners in its runs.
  const RowRange regions_rows =
      rank == 0 && size > 1 && band_.count() > 0 ? WithHaloRows(band_, nrows) : held_;
  regions_ = Grid(regions_rows.first, regions_rows.last, ncols, nrows);
  for (int r = regions_rows.first; r <= regions_rows.last; ++r) {
    for (int c = 1; c <= ncols; ++c) regions_(r, c) = Owner(r, c);
  }
  helper_ = Grid(held_.first, held_.last, ncols, nrows);
  helper_.fill(0);
  for (int r = held_.first; r <= held_.last; ++r) {
    if (rank == 0) {
      FillRootStripRow(r);
    } else if (band_.contains(r)) {
      FillOwnStripRow(r);
    }
  }
  layout_.own_rows = band_;
  layout_.regions = std::as_const(regions_).view();
  layout_.strip_runs = StripRunsOfGrid(std::as_const(helper_).view(), rank == 0);
  layout_.column_ranges = column_ranges_;
  BuildHaloLists();
}

// The halo lists as the set-up makes them: a process receives the cells of other processes
// that touch one of its cells (across an edge or a corner), per row in runs of one peer that
// span the gaps between that peer's cells, and sends what its peers ask of it, grouped by
// peer in ascending rank, each group in the order of that peer's receive list.
void CellLayout::BuildHaloLists() {
  receive_ = ReceiveListOf(rank_);
  for (int peer = 0; peer < size_; ++peer) {
    if (peer == rank_) continue;
    for (const StripRecord& asked : ReceiveListOf(peer)) {
      if (asked.peer_rank == rank_) send_.push_back({asked.row, asked.first_col, asked.cell_count, peer});
    }
  }
  layout_.receive_list = receive_;
  layout_.send_list = send_;
}

std::vector<StripRecord> CellLayout::ReceiveListOf(int rank) const {
  Grid halo(1, nrows_, ncols_, nrows_);
  halo.fill(kNodata);
  for (int r = 1; r <= nrows_; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      if (Owner(r, c) != rank) continue;
      for (int nr = std::max(r - 1, 1); nr <= std::min(r + 1, nrows_); ++nr) {
        for (int nc = std::max(c - 1, 1); nc <= std::min(c + 1, ncols_); ++nc) {
          const int neighbour = Owner(nr, nc);
          if (neighbour != rank && neighbour >= 0) halo(nr, nc) = neighbour;
        }
      }
    }
  }
  return BuildReceiveList(std::as_const(halo).view(), {1, nrows_});
}

int CellLayout::ChunkEnd(int k, int cells) const {
  const int base = cells / size_;
  const int extra = cells % size_;
  return (k + 1) * base + std::min(k + 1, extra);
}

RowRange CellLayout::Band(int rank) const {
  if (size_ == 1) return {1, nrows_};
  RowRange band{nrows_ + 1, 0};
  for (int r = 1; r <= nrows_; ++r) {
    for (int c = 1; c <= ncols_; ++c) {
      if (Owner(r, c) == rank) band = {std::min(band.first, r), std::max(band.last, r)};
    }
  }
  return band;
}

// Process 0: (owner, length) pairs from the first domain column on; the leading run outside
// the domain stands in column 0.
void CellLayout::FillRootStripRow(int r) {
  int first = 1;
  while (first <= ncols_ && !in_domain_(r, first)) ++first;
  if (first > ncols_) return;
  helper_(r, 0) = first - 1;
  int k = 0;
  for (int c = first; c <= ncols_;) {
    int end = c;
    while (end + 1 <= ncols_ && Owner(r, end + 1) == Owner(r, c)) ++end;
    ++k;
    helper_(r, 2 * k - 1) = Owner(r, c);
    helper_(r, 2 * k) = end - c + 1;
    c = end + 1;
  }
}

// Every other process: (first column, length) of its own runs.
void CellLayout::FillOwnStripRow(int r) {
  int k = 0;
  for (int c = 1; c <= ncols_; ++c) {
    if (Owner(r, c) != rank_ || (c > 1 && Owner(r, c - 1) == rank_)) continue;
    int end = c;
    while (end + 1 <= ncols_ && Owner(r, end + 1) == rank_) ++end;
    ++k;
    helper_(r, 2 * k - 1) = c;
    helper_(r, 2 * k) = end - c + 1;
  }
}

}  // namespace tolvo::test
