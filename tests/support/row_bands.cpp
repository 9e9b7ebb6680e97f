#include "support/row_bands.h"

#include <mpi.h>

#include <algorithm>
#include <utility>

namespace tolvo::test {

int WorldRank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int WorldSize() {
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size;
}

std::string TextOfProcess0(std::string text) {
  int length = static_cast<int>(text.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD);
  text.resize(static_cast<std::size_t>(length));
  MPI_Bcast(text.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD);
  return text;
}

RowRange RowBand(int rank, int size, int nrows) {
  const int per = nrows / size;
  const int first = (size - 1 - rank) * per + 1;
  return {first, rank == 0 ? nrows : first + per - 1};
}

RowRange RowBandAmong(int rank, int bands, int nrows) {
  return rank < bands ? RowBand(rank, bands, nrows) : RowRange{};
}

int RowOwner(int r, int size, int nrows) {
  for (int q = 0; q < size; ++q) {
    if (RowBand(q, size, nrows).contains(r)) return q;
  }
  return -1;
}

RowRange HeldRowsOf(int rank, int size, int nrows) {
  return rank == 0 ? RowRange{1, nrows} : WithHaloRows(RowBand(rank, size, nrows), nrows);
}

namespace {

// The columns of row `row`'s domain cells that have a domain cell of row `facing` as a
// neighbour, as one range from the first to the last; every column without a domain.
ColumnRange FacingColumns(int row, int facing, int ncols, const std::function<bool(int, int)>& in_domain) {
  if (!in_domain) return {1, ncols};
  ColumnRange run;
  for (int c = 1; c <= ncols; ++c) {
    if (!in_domain(row, c)) continue;
    for (int n = std::max(c - 1, 1); n <= std::min(c + 1, ncols); ++n) {
      if (in_domain(facing, n)) {
        run = JoinColumns(run, {c, c});
        break;
      }
    }
  }
  return run;
}

}  // namespace

RowBandLayout::RowBandLayout(int rank, int world, int nrows, int ncols, int bands,
                             const std::function<bool(int, int)>& in_domain) {
  const int size = bands > 0 ? bands : world;
  const RowRange band = RowBandAmong(rank, size, nrows);
  // A process without a band holds the grid's rows in its layout grids, all of others.
  const RowRange held = rank < size ? HeldRowsOf(rank, size, nrows) : RowRange{1, nrows};
  // "MPIRegions" as the set-up leaves it: over the band and its halo rows on every process
  // of a shared grid, process 0 included, which finds the other rows' owners in its runs.
  const RowRange regions_rows = rank == 0 && size > 1 ? WithHaloRows(band, nrows) : held;
  regions_ = Grid(regions_rows.first, regions_rows.last, ncols, nrows);
  for (int r = regions_rows.first; r <= regions_rows.last; ++r) {
    for (int c = 1; c <= ncols; ++c) regions_(r, c) = RowOwner(r, size, nrows);
  }
  helper_ = Grid(held.first, held.last, ncols, nrows);  // zero-filled
  for (int r = held.first; r <= held.last; ++r) {
    // Process 0: (owner, length) of every row; the others: (first column, length) of
    // their own rows. One run a row.
    if (rank == 0) {
      helper_(r, 1) = RowOwner(r, size, nrows);
      helper_(r, 2) = ncols;
    } else if (band.contains(r)) {
      helper_(r, 1) = 1;
      helper_(r, 2) = ncols;
    }
  }
  const auto face = [&](int own_row, int halo_row) {
    const int peer = RowOwner(halo_row, size, nrows);
    const ColumnRange in = FacingColumns(halo_row, own_row, ncols, in_domain);
    const ColumnRange out = FacingColumns(own_row, halo_row, ncols, in_domain);
    if (!in.empty()) receive_.push_back({halo_row, in.first, in.last - in.first + 1, peer});
    if (!out.empty()) send_.push_back({own_row, out.first, out.last - out.first + 1, peer});
  };
  if (band.count() > 0 && band.last < nrows) face(band.last, band.last + 1);
  if (band.count() > 0 && band.first > 1) face(band.first, band.first - 1);
  layout_.own_rows = band;
  layout_.regions = std::as_const(regions_).view();
  layout_.strip_runs = StripRunsOfGrid(std::as_const(helper_).view(), rank == 0);
  layout_.receive_list = receive_;
  layout_.send_list = send_;
}

}  // namespace tolvo::test
