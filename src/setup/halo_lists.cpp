/*
 * Derives from the grid "MPIRegions" what the communication code walks: the runs of cells of one
 * process in each row, those runs packed into the strip grid, the halo grid of neighbouring
 * owners, and the send list of the halo exchange. Process 0 builds runs by owner over whole rows;
 * any other rank builds first-column runs of its own cells. Both go through StripRow, which checks
 * that a strip grid row can hold the pairs. AppendRootStripRow and CheckStripRoom split that check
 * apart for rows dealt one at a time. HaloHandshake is collective.
 */
#include "setup/halo_lists.h"

#include <mpi.h>

#include <algorithm>
#include <array>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/run_context.h"

namespace tolvo {

namespace {

[[noreturn]] void TooManyStrips(const RunContext& run, int r) {
  fatal(run.log(), kTooManyStripsCode, "MPI-Regions: to much strips to be stored in a grid row in row ", r);
}

// Appends pairs to one row of the strip runs, checking before every new pair that a strip
// grid row of the run's columns would hold it.
class StripRow {
 public:
  // Each StripRow opens a new row of the runs, so one must be made per grid row, in row order.
  StripRow(const RunContext& run, bool shared, StripRuns& runs, int r) : run_(run), shared_(shared), runs_(runs), r_(r) {
    runs_.BeginRow();
  }

  // Starts a new pair; false when the row has no room left (one process only).
  bool Start(int first, int ncols) {
    // A strip grid row has columns 0..ncols: column 0 holds the leading run and pair k takes
    // columns 2k-1 and 2k, so k pairs need 2k <= ncols. With ncols = 5, two pairs fit and a third
    // is refused.
    if (2 * (runs_.pair_count() + 1) > ncols) {
      // A shared grid fails here; with one process the row keeps the pairs that fit and the caller
      // stops scanning it.
      if (shared_) TooManyStrips(run_, r_);
      return false;
    }
    runs_.Add({first, 1});
    return true;
  }
  // Adds a cell to the current pair, or to the leading run outside the domain.
  void Extend() { runs_.Extend(); }

 private:
  const RunContext& run_;
  bool shared_;
  StripRuns& runs_;
  int r_;
};

void BuildRootStripRow(const RunContext& run, bool shared, ConstGridView regions, StripRuns& runs, int r) {
  const int ncols = run.geometry.ncols;
  StripRow row(run, shared, runs, r);
  // Starting from nodata makes cells outside the domain at the start of the row extend the leading
  // run rather than open a pair: the row nodata, nodata, 1, 1, 2 gives leading 2 and pairs (1, 2),
  // (2, 1).
  double previous = run.geometry.nodata_value;
  for (int c = 1; c <= ncols; ++c) {
    const double v = regions(r, c);
    if (v == previous) {
      row.Extend();
    } else if (!row.Start(v == run.geometry.nodata_value ? RowOwners::kOutside : static_cast<int>(v), ncols)) {
      return;
    }
    previous = v;
  }
}

void BuildOwnStripRow(const RunContext& run, int rank, bool shared, ConstGridView regions, StripRuns& runs, int r) {
  const int ncols = run.geometry.ncols;
  StripRow row(run, shared, runs, r);
  double previous = run.geometry.nodata_value;
  for (int c = 1; c <= ncols; ++c) {
    const double v = regions(r, c);
    // Only this rank's cells open or extend runs; any other value just breaks the current run. For
    // rank 1, the row 3, 1, 1, 3, 1 gives pairs (2, 2), (5, 1).
    if (v == rank) {
      if (previous == rank) {
        row.Extend();
      } else if (!row.Start(c, ncols)) {
        return;
      }
    }
    previous = v;
  }
}

}  // namespace

StripRuns BuildStripRuns(const RunContext& run, int rank, int process_count, ConstGridView regions, RowRange rows) {
  const bool shared = process_count > 1;
  StripRuns runs(rows.first);
  for (int r = rows.first; r <= rows.last; ++r) {
    if (rank == 0) {
      BuildRootStripRow(run, shared, regions, runs, r);
    } else {
      BuildOwnStripRow(run, rank, shared, regions, runs, r);
    }
  }
  return runs;
}

void AppendRootStripRow(std::span<const double> regions_row, double nodata, StripRuns& runs) {
  runs.BeginRow();
  double previous = nodata;
  // Element 0 is column 0, not a cell, so the scan starts at 1. No room check is made here;
  // CheckStripRoom makes it once all rows are in.
  for (std::size_t c = 1; c < regions_row.size(); ++c) {
    const double v = regions_row[c];
    if (v == previous) {
      runs.Extend();
    } else {
      runs.Add({v == nodata ? RowOwners::kOutside : static_cast<int>(v), 1});
    }
    previous = v;
  }
}

void CheckStripRoom(const RunContext& run, const StripRuns& runs) {
  const RowRange rows = runs.rows();
  for (int r = rows.first; r <= rows.last; ++r) {
    if (2 * static_cast<long long>(runs.pairs(r).size()) > run.geometry.ncols) TooManyStrips(run, r);
  }
}

void FillStripGrid(const StripRuns& runs, GridView helper, double nodata) {
  const RowRange rows = runs.rows();
  const RowRange held = helper.rows();
  // Only rows that both the runs and the strip grid hold are written; the grid's zeroes after the
  // last pair mark where the pairs end.
  for (int r = std::max(rows.first, held.first); r <= std::min(rows.last, held.last); ++r) {
    const std::span<double> row = helper.row(r);
    row[0] = runs.leading(r);
    std::size_t k = 0;
    for (const StripPair& pair : runs.pairs(r)) {
      ++k;
      row[2 * k - 1] = pair.first == RowOwners::kOutside ? nodata : pair.first;
      row[2 * k] = pair.length;
    }
  }
}

void BuildStripGrid(const RunContext& run, int rank, int process_count, ConstGridView regions, GridView helper,
                    RowRange rows) {
  FillStripGrid(BuildStripRuns(run, rank, process_count, regions, rows), helper, run.geometry.nodata_value);
}

void BuildHaloGrid(const RunContext& run, int rank, ConstGridView regions, GridView halo, RowRange rows) {
  const GridGeometry& g = run.geometry;
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      const double v = regions(r, c);
      if (v != rank) continue;
      // The 3 x 3 neighbourhood is clipped to rows 1..nrows and columns 1..ncols. A neighbour of
      // another process gets its owner's rank; nodata neighbours stay unmarked.
      for (int nr = std::max(r - 1, 1); nr <= std::min(r + 1, g.nrows); ++nr) {
        for (int nc = std::max(c - 1, 1); nc <= std::min(c + 1, g.ncols); ++nc) {
          const double neighbour = regions(nr, nc);
          if (neighbour != v && neighbour != g.nodata_value) halo(nr, nc) = neighbour;
        }
      }
    }
  }
}

std::vector<StripRecord> HaloHandshake(std::span<const StripRecord> receive_list, int rank, int process_count) {
  std::vector<int> asked(static_cast<std::size_t>(process_count), 0);
  // Counts the runs asked of each rank. Only ranks asked for at least one run become peers, and
  // only they are messaged in either round.
  for (const StripRecord& strip : receive_list) ++asked[strip.peer_rank];
  std::vector<int> peers;
  for (int q = 0; q < process_count; ++q) {
    if (asked[q] > 0) peers.push_back(q);
  }

  // Round 1: how many runs each peer will ask of this process.
  std::vector<std::array<int, 2>> told(peers.size());
  std::vector<std::array<int, 2>> heard(peers.size());
  std::vector<MPI_Request> requests;
  requests.reserve(2 * peers.size());
  for (std::size_t i = 0; i < peers.size(); ++i) {
    told[i] = {peers[i], asked[peers[i]]};
    // told and heard live in vectors until the Waitall, because non-blocking transfers need their
    // buffers untouched until they complete; element 1 carries the count.
    MPI_Isend(told[i].data(), 2, MPI_INT, peers[i], 0, MPI_COMM_WORLD, &requests.emplace_back());
    MPI_Irecv(heard[i].data(), 2, MPI_INT, peers[i], 0, MPI_COMM_WORLD, &requests.emplace_back());
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);

  // Round 2: the runs themselves, each stamped with the asking process's rank.
  std::vector<StripRecord> outgoing(receive_list.begin(), receive_list.end());
  std::size_t incoming = 0;
  for (const auto& h : heard) incoming += static_cast<std::size_t>(std::max(h[1], 0));
  std::vector<StripRecord> send_list(incoming);
  requests.clear();
  requests.reserve(outgoing.size() + incoming);
  for (StripRecord& strip : outgoing) {
    const int peer = strip.peer_rank;
    strip.peer_rank = rank;
    MPI_Isend(&strip, 4, MPI_INT, peer, 0, MPI_COMM_WORLD, &requests.emplace_back());
  }
  std::size_t next = 0;
  // Receives are posted peer by peer in ascending rank. MPI keeps the messages from one sender
  // with one tag in order, so each group follows that peer's receive list.
  for (std::size_t i = 0; i < peers.size(); ++i) {
    for (int k = 0; k < heard[i][1]; ++k) {
      MPI_Irecv(&send_list[next++], 4, MPI_INT, peers[i], 0, MPI_COMM_WORLD, &requests.emplace_back());
    }
  }
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  return send_list;
}

}  // namespace tolvo
