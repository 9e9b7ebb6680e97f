#pragma once
// Distribution of grids over the processes.
//
// The grid "MPIRegions" names for every cell the rank of the process that computes it;
// each process keeps only its band of rows of it (plus a halo row on each side), process 0
// too, which knows the owners of the other rows' cells from its strip runs (below). Process
// 0 holds every row of the grids it reads whole as inputs or gathers for output. Scatter
// sends the cells of a grid held by process 0 to the processes that compute them;
// gather brings them back (in place or into a copy); the masked-cell transfers move the
// values of a selected set of cells (for example lake cells) to process 0 and back.
//
// A run is a maximal sequence of consecutive cells of one row that one process computes.
// All runs of one process travel as one message between it and process 0, packed in the
// order of the walks below; process 0 exchanges these messages in ascending rank through
// one buffer as large as the largest of them, so no process allocates a whole-grid buffer
// it does not need. The buffer is the layout's kept message, reused by every transfer. The
// runs are listed per row in the strip runs, the pairs of the strip grid "MPIHelper"
// without its unused columns:
// - on process 0, every row holds pairs (owner, length) describing the row from its first
//   domain column to its end, after a leading run outside the domain; runs of owner 0 or
//   below (process 0's own cells, cells outside the domain) are not transferred but
//   advance the column;
// - on every other process, each row of its band holds pairs (first column, length) of
//   its own runs.
// Process 0's walk and process k's walk visit k's runs in the same order (row, then
// column), which is the order in which they are packed and unpacked. A row holds at most
// half its columns less one pairs: a walk that meets more fails with 120.
//
// Every operation is collective: all processes call it at the same point of their work,
// with the same arguments, on the main thread. With one process, or when the run
// has no decomposition (no region grid or no strip runs), every operation does nothing
// (the copying gathers return empty).

#include <span>
#include <string_view>
#include <vector>

#include "framework/halo_exchange.h"
#include "framework/matrix.h"
#include "framework/zone_cells.h"

namespace tolvo {

struct RunContext;

// One pair of a row's runs: process 0 holds (owner, length), the owner a rank or
// `RowOwners::kOutside` for cells outside the domain (the strip grid shows the nodata
// value there); every other process (first column, length).
struct StripPair {
  int first = 0;
  int length = 0;
};

// The pairs of the rows a process walks, row after row, a few numbers per row instead of a
// grid: rows are begun in ascending order, each with the length of its leading run outside
// the domain (process 0; 0 elsewhere), and take their pairs in column order.
class StripRuns {
 public:
  StripRuns() = default;
  explicit StripRuns(int first_row) : first_row_(first_row) {}
  // Runs of no row.
  static const StripRuns& None() {
    static const StripRuns none;
    return none;
  }
  void BeginRow(int leading = 0) {
    begins_.push_back(pairs_.size());
    leading_.push_back(leading);
  }
  void Add(StripPair pair) { pairs_.push_back(pair); }
  // Adds a cell to the last pair of the row begun last, or to its leading run.
  void Extend() {
    if (begins_.back() == pairs_.size()) {
      ++leading_.back();
    } else {
      ++pairs_.back().length;
    }
  }
  int pair_count() const { return static_cast<int>(pairs_.size() - begins_.back()); }

  // The rows begun so far.
  RowRange rows() const { return {first_row_, first_row_ + static_cast<int>(begins_.size()) - 1}; }
  // The pairs of row r and the length of its leading run; none for a row not begun.
  std::span<const StripPair> pairs(int r) const {
    if (!rows().contains(r)) return {};
    const auto i = static_cast<std::size_t>(r - first_row_);
    const std::size_t end = i + 1 < begins_.size() ? begins_[i + 1] : pairs_.size();
    return std::span<const StripPair>(pairs_).subspan(begins_[i], end - begins_[i]);
  }
  int leading(int r) const { return rows().contains(r) ? leading_[static_cast<std::size_t>(r - first_row_)] : 0; }
  bool empty() const { return begins_.empty(); }

 private:
  int first_row_ = 1;
  std::vector<std::size_t> begins_;  // per row: the index of its first pair
  std::vector<int> leading_;
  std::vector<StripPair> pairs_;
};

// The owner of each cell of one row as process 0's strip runs describe it, visited left to
// right: the rank computing the cell, and `kOutside` for a cell outside the domain, in the
// leading run and past the runs. Process 0 holds "MPIRegions" over its own rows and halo
// only; for the other rows its runs tell it who computes a cell. Columns must not
// decrease from one call to the next.
class RowOwners {
 public:
  static constexpr int kOutside = -1;
  RowOwners(const StripRuns& runs, int r) : pairs_(runs.pairs(r)), end_(runs.leading(r)) {}
  int at(int c) {
    while (c > end_ && next_ < pairs_.size()) {
      owner_ = pairs_[next_].first;
      end_ += pairs_[next_].length;
      ++next_;
    }
    return c > end_ ? kOutside : owner_;
  }

 private:
  std::span<const StripPair> pairs_;
  std::size_t next_ = 0;
  int end_;  // the last column of the run of owner_
  int owner_ = kOutside;
};

// The strip runs of a strip grid's rows (process 0's form when `root`, else the others'):
// the pairs of each row up to its first length (root) or first column (others) below 1,
// at most as many as the grid's columns hold.
StripRuns StripRunsOfGrid(ConstGridView helper, bool root);

// What the transfers of this process rely on: non-owning views of the decomposition's
// grids and lists, a copy of its strip runs, and the transfers' kept message buffer. The
// set-up fills it (the column ranges once the zones are ranked) and hands it to every
// model object; it must outlive them.
struct DomainLayout {
  RowRange own_rows;                           // the process's band
  ConstGridView regions;                       // "MPIRegions": the rank computing each cell
  StripRuns strip_runs;                        // the run lists described above
  std::span<const ColumnRange> column_ranges;  // per row (index 0 unused), from the zone ranking
  std::span<const StripRecord> receive_list;   // halo runs this process receives
  std::span<const StripRecord> send_list;      // halo runs this process sends
  std::span<const long long> cell_counts;      // zone cells per rank (entries 0..size-1)
  // Process 0, when it holds the zone grid over its own rows and halo only: the zone
  // grid's cells of every row (empty elsewhere).
  ZoneCells zone_cells;
  // Kept between transfers, which reuse them on the main thread: the packed message of
  // the gathers and scatters and, on process 0, the cells each other process moves. Once
  // grown to the largest message, a transfer allocates nothing.
  mutable std::vector<double> message;
  mutable std::vector<std::size_t> cells_of_others;
};

// Whether the run is decomposed: several processes, each computing the cells the domain
// layout deals it. Grids then travel between the processes, and outputs are written by
// every process from its own rows.
bool Decomposed(const RunContext& run);

// Sends, from process 0, every run of another owner to that owner; the others receive
// their runs into `grid`, whose rows must include their band.
void ScatterGrid(const RunContext& run, GridView grid);
// Receives on process 0 every run of another owner into `grid`, as far as its rows go
// there (runs of other rows are dropped); the others send their runs.
void GatherGrid(const RunContext& run, GridView grid);
// On process 0: a new grid of all rows in which the cells of process 0 hold the source's
// values, the other owners' runs are received, and every other cell is nodata. The other
// processes send their runs and get an empty grid back.
Grid GatherGridCopy(const RunContext& run, ConstGridView source);

// Collective: a grid that process 0 needs whole for a moment (weights it sums over every
// row) but holds, like every process, over its own rows and halo only. On process 0 the
// view holds every row: the cells of the other processes are gathered from them (nodata
// outside the domain), its own cells are its own; when process 0 holds every row of
// `held` already, nothing is gathered and the view is `held`, as it is on the other
// processes. `held` must hold the own rows of every process (or be empty on all).
class WholeOnProcess0 {
 public:
  WholeOnProcess0(const RunContext& run, ConstGridView held);
  ConstGridView view() const { return whole_.empty() ? held_ : ConstGridView(whole_.view()); }

 private:
  ConstGridView held_;
  Grid whole_;
};

// Stacks: as the grid operations, each cell moving its levels 0..levels as one block.
// `identifier` names the stack in the progress entries ("re-distributing stack ",
// "synchronising stack "); the scatter writes its entry only when it is given.
void MPIScatterStack(const RunContext& run, StackView stack, std::string_view identifier = {});
void GatherStack(const RunContext& run, StackView stack, std::string_view identifier);
Stack GatherStackCopy(const RunContext& run, ConstStackView source, std::string_view identifier);

// Masked cells: the cells whose mask value is above nodata, walked row by row and, within
// a row, from its first to its last zone column. counts[q] (q >= 1) is the number of such
// cells that process q computes; all processes must pass the same counts.
// GatherMaskedCells: every process q > 0 sends the values of its masked cells to process
// 0, which puts them into `target` (when given, copying the values grid at every other
// masked cell) or back into `values` (leaving process 0's own cells as they are).
void GatherMaskedCells(const RunContext& run, GridView values, ConstGridView mask, std::span<const long long> counts,
                       GridView target = {});
// The same for several grids in one message per process, each grid's values going where
// its own GatherMaskedCells would put them.
struct MaskedGather {
  GridView values;
  GridView target;
};
void GatherMaskedCells(const RunContext& run, std::span<const MaskedGather> grids, ConstGridView mask,
                       std::span<const long long> counts);
// ScatterMaskedCells: process 0 sends to every q > 0 the values of q's masked cells,
// which q puts into its cells of `values`.
void ScatterMaskedCells(const RunContext& run, GridView values, ConstGridView mask, std::span<const long long> counts);

}  // namespace tolvo
