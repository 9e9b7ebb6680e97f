/*
 * Implements the block scatter with MPI point-to-point messages tagged kBlockTag. For each block,
 * process 0 walks the runs of the strip layout (or, by whole rows, the gathered row ranges), packs
 * every other process's values into one buffer in ascending rank, and sends each part. Every other
 * process walks the same blocks over its own rows, receiving and unpacking in the same run order.
 * Sender and receiver must derive identical block boundaries and counts, because each receive asks
 * for exactly its block's values. last_row_ and sent_through_ let Release unblock the processes
 * still waiting.
 */
#include "framework/row_block_scatter.h"

#include <mpi.h>

#include <algorithm>
#include <array>

#include "framework/grid_distribution.h"
#include "framework/run_context.h"

namespace tolvo {
namespace {

// Apart from the halo strips, which carry their row as tag, and the whole-grid transfers.
constexpr int kBlockTag = 32766;

// The decomposition the blocks travel by, or none, as the grid transfers decide it.
const DomainLayout* LayoutOf(const RunContext& run) {
  const DomainLayout* layout = run.domain_layout;
  // A single process or an absent or empty layout gives nullptr. Send, Release and both Receive
  // paths then do nothing, and the receives report success.
  if (run.process_count < 2 || layout == nullptr || layout->regions.empty() || layout->strip_runs.empty()) {
    return nullptr;
  }
  return layout;
}

// Process 0's walk over the rows: every run of another process, left to right, as
// transfer(row, first column, length, owner).
template <typename Transfer>
void WalkRunsOfOthers(const RunContext& run, const DomainLayout& layout, RowRange rows, Transfer&& transfer) {
  for (int r = rows.first; r <= rows.last; ++r) {
    // Columns are 1-based, and the walk starts after the leading columns. c advances over every
    // pair, including process 0's runs and any owner outside 1 .. process_count - 1, which are
    // skipped. With leading 2 and pairs (0,3),(2,4), process 0 covers columns 3..5 and process 2
    // gets transfer(r, 6, 4, 2).
    int c = layout.strip_runs.leading(r) + 1;
    for (const StripPair& pair : layout.strip_runs.pairs(r)) {
      if (pair.first > 0 && pair.first < run.process_count) transfer(r, c, pair.length, pair.first);
      c += pair.length;
    }
  }
}

// Another process's walk over the rows of its band among them: its runs, left to right.
template <typename Transfer>
void WalkOwnRuns(const DomainLayout& layout, RowRange rows, Transfer&& transfer) {
  // Only the block's rows that fall within this process's own rows are walked. Here each pair's
  // first is passed on as the run's column.
  const int first = std::max(rows.first, layout.own_rows.first);
  const int last = std::min(rows.last, layout.own_rows.last);
  for (int r = first; r <= last; ++r) {
    for (const StripPair& pair : layout.strip_runs.pairs(r)) transfer(r, pair.first, pair.length);
  }
}

int RowsPerBlock(const RunContext& run, long long block_cells, int values_per_cell) {
  // Rows per block are the block's values divided by the values per row, clamped to 1 .. nrows.
  // With 65536, 1000 columns and 1 value per cell that gives 65 rows, and with 4 values per cell
  // 16. With 100000 columns the quotient 0 becomes 1.
  const long long row_values = static_cast<long long>(std::max(run.geometry.ncols, 1)) * std::max(values_per_cell, 1);
  return static_cast<int>(std::clamp<long long>(block_cells / row_values, 1, std::max(run.geometry.nrows, 1)));
}

}  // namespace

RowBlockScatter::RowBlockScatter(const RunContext& run, long long block_cells, int values_per_cell)
    : run_(run),
      layout_(LayoutOf(run)),
      rows_per_block_(RowsPerBlock(run, block_cells, values_per_cell)),
      values_per_cell_(std::max(values_per_cell, 1)) {
  // Only process 0 keeps the bookkeeping. Rows are walked in ascending order, so last_row_[q] ends
  // as the highest row holding a run of q. A process without runs keeps 0 and is never released.
  if (layout_ == nullptr || run.rank != 0) return;
  const auto size = static_cast<std::size_t>(run.process_count);
  last_row_.assign(size, 0);
  sent_through_.assign(size, 0);
  WalkRunsOfOthers(run_, *layout_, {1, run.geometry.nrows},
                   [&](int r, int, int, int owner) { last_row_[static_cast<std::size_t>(owner)] = r; });
}

RowBlockScatter::RowBlockScatter(const RunContext& run, RowRange held, long long block_cells)
    : run_(run),
      // Whether rows travel is decided alike on every process, whatever rows a process holds:
      // the gather below is collective.
      layout_(run.process_count > 1 ? run.domain_layout : nullptr),
      rows_per_block_(RowsPerBlock(run, block_cells, 1)),
      whole_rows_(true) {
  if (layout_ == nullptr) return;
  // The held range is clipped to rows 1 .. nrows before it is gathered.
  const RowRange mine{std::max(held.first, 1), std::min(held.last, run.geometry.nrows)};
  const std::array<int, 2> sent{mine.first, mine.last};
  const auto size = static_cast<std::size_t>(run.process_count);
  // Only the root needs the receive buffer, and each process contributes its two bounds.
  std::vector<int> all(run.rank == 0 ? 2 * size : 0);
  MPI_Gather(sent.data(), 2, MPI_INT, all.data(), 2, MPI_INT, 0, MPI_COMM_WORLD);
  if (run.rank != 0) {
    // Other processes keep their own range as entry 0, which ReceiveRows reads.
    held_.assign(1, mine);
    return;
  }
  held_.resize(size);
  last_row_.assign(size, 0);
  sent_through_.assign(size, 0);
  // Process 0's own entry stays default. A process with an empty range keeps last_row_ at 0, so
  // Release never sends to it.
  for (std::size_t q = 1; q < size; ++q) {
    held_[q] = {all[2 * q], all[2 * q + 1]};
    if (held_[q].count() > 0) last_row_[q] = held_[q].last;
  }
}

RowRange RowBlockScatter::BlockOf(int r) const {
  // Blocks are aligned to row 1, and the last block is cut at nrows. With 65 rows per block, row
  // 130 lies in block 66..130 and row 131 starts block 131..195.
  const int first = (r - 1) / rows_per_block_ * rows_per_block_ + 1;
  return {first, std::min(first + rows_per_block_ - 1, run_.geometry.nrows)};
}

void RowBlockScatter::CountCells(RowRange rows) {
  // Counts values rather than cells: a run of length 5 with 3 values per cell adds 15 to its
  // owner.
  cells_.assign(static_cast<std::size_t>(run_.process_count), 0);
  const auto width = static_cast<std::size_t>(values_per_cell_);
  WalkRunsOfOthers(run_, *layout_, rows, [&](int, int, int length, int owner) {
    cells_[static_cast<std::size_t>(owner)] += static_cast<std::size_t>(length) * width;
  });
}

RowRange RowBlockScatter::RowsFor(std::size_t q, RowRange block) const {
  return {std::max(block.first, held_[q].first), std::min(block.last, held_[q].last)};
}

void RowBlockScatter::Send(RowRange block, const std::function<std::span<const double>(int)>& row) {
  if (layout_ == nullptr) return;
  if (whole_rows_) {
    SendRows(block, row);
    return;
  }
  CountCells(block);
  // One message for the block, each process's part in ascending rank.
  positions_.assign(cells_.size(), 0);
  std::size_t end = 0;
  for (std::size_t q = 1; q < cells_.size(); ++q) {
    positions_[q] = end;
    end += cells_[q];
  }
  message_.resize(end);
  const auto width = static_cast<std::size_t>(values_per_cell_);
  WalkRunsOfOthers(run_, *layout_, block, [&](int r, int c, int length, int owner) {
    // Column c of the row starts at value c * values_per_cell, so each run is taken whole with its
    // levels.
    const std::span<const double> values =
        row(r).subspan(static_cast<std::size_t>(c) * width, static_cast<std::size_t>(length) * width);
    std::size_t& position = positions_[static_cast<std::size_t>(owner)];
    std::ranges::copy(values, message_.begin() + static_cast<std::ptrdiff_t>(position));
    position += values.size();
  });
  std::size_t part = 0;
  for (std::size_t q = 1; q < cells_.size(); ++q) {
    // A process with no values in the block gets no message, which matches Receive skipping such
    // blocks.
    if (cells_[q] > 0) {
      MPI_Send(message_.data() + part, static_cast<int>(cells_[q]), MPI_DOUBLE, static_cast<int>(q), kBlockTag,
               MPI_COMM_WORLD);
    }
    part += cells_[q];
    // sent_through_ moves to the block's end for every process, whether or not it got a message.
    // Release therefore unblocks only processes whose runs lie beyond this block.
    sent_through_[q] = block.last;
  }
}

void RowBlockScatter::SendRows(RowRange block, const std::function<std::span<const double>(int)>& row) {
  const auto ncols = static_cast<std::size_t>(run_.geometry.ncols);
  std::size_t end = 0;
  // The message holds every process's rows of the block back to back, and an empty intersection
  // counts as 0.
  for (std::size_t q = 1; q < held_.size(); ++q)
    end += static_cast<std::size_t>(std::max(RowsFor(q, block).count(), 0));
  message_.resize(end * ncols);
  auto position = message_.begin();
  for (std::size_t q = 1; q < held_.size(); ++q) {
    const RowRange rows = RowsFor(q, block);
    if (rows.count() <= 0) continue;
    const auto first = position;
    // Columns 1 .. ncols of each row are copied; column 0 is not sent.
    for (int r = rows.first; r <= rows.last; ++r) position = std::ranges::copy(row(r).subspan(1, ncols), position).out;
    // Each process with rows in the block receives exactly its row count times ncols values.
    MPI_Send(&*first, static_cast<int>(position - first), MPI_DOUBLE, static_cast<int>(q), kBlockTag, MPI_COMM_WORLD);
    sent_through_[q] = rows.last;
  }
}

void RowBlockScatter::Release() {
  if (layout_ == nullptr) return;
  for (std::size_t q = 1; q < last_row_.size(); ++q) {
    // An empty message is what the receivers read as a release. It goes only to processes whose
    // last expected row has not been sent, so no process gets an extra message.
    if (last_row_[q] > sent_through_[q]) {
      MPI_Send(nullptr, 0, MPI_DOUBLE, static_cast<int>(q), kBlockTag, MPI_COMM_WORLD);
      sent_through_[q] = last_row_[q];
    }
  }
}

bool RowBlockScatter::Receive(GridView grid) {
  if (whole_rows_) return ReceiveRows(grid);
  return Receive([&](int r, int c) { return grid.row(r).data() + c; });
}

bool RowBlockScatter::ReceiveRows(GridView grid) {
  if (layout_ == nullptr) return true;
  const RowRange held = held_.front();
  const auto ncols = static_cast<std::size_t>(run_.geometry.ncols);
  // Blocks are walked as process 0 cut them, clipped to the held rows, so each receive matches one
  // SendRows message in size and order.
  for (int first = held.first; first <= held.last;) {
    const RowRange rows = RowsFor(0, BlockOf(first));
    first = rows.last + 1;
    message_.resize(static_cast<std::size_t>(rows.count()) * ncols);
    MPI_Status status;
    MPI_Recv(message_.data(), static_cast<int>(message_.size()), MPI_DOUBLE, 0, kBlockTag, MPI_COMM_WORLD, &status);
    int received = 0;
    MPI_Get_count(&status, MPI_DOUBLE, &received);
    // An empty message means process 0 released this process, and the rest of the grid is not
    // received.
    if (received == 0) return false;
    for (int r = rows.first; r <= rows.last; ++r) {
      // Column c of the row is value c - 1 of its part of the message.
      const auto values =
          std::span<const double>(message_).subspan(static_cast<std::size_t>(r - rows.first) * ncols, ncols);
      const ColumnRange stored = grid.stored_columns(r);
      // Only the columns the grid stores are filled, starting no lower than column 1. A row that
      // stores none is skipped.
      const int from = std::max(stored.first, 1);
      if (stored.last < from) continue;
      std::ranges::copy(
          values.subspan(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(stored.last - from + 1)),
          grid.row(r).begin() + from);
    }
  }
  return true;
}

bool RowBlockScatter::Receive(const std::function<double*(int, int)>& first_cell) {
  if (layout_ == nullptr) return true;
  const RowRange own = layout_->own_rows;
  const auto width = static_cast<std::size_t>(values_per_cell_);
  for (int first = own.first; first <= own.last;) {
    const RowRange block = BlockOf(first);
    first = block.last + 1;
    std::size_t count = 0;
    WalkOwnRuns(*layout_, block, [&](int, int, int length) { count += static_cast<std::size_t>(length) * width; });
    // A block with no own cells gets no message from process 0, so none is awaited.
    if (count == 0) continue;
    message_.resize(count);
    MPI_Status status;
    MPI_Recv(message_.data(), static_cast<int>(count), MPI_DOUBLE, 0, kBlockTag, MPI_COMM_WORLD, &status);
    int received = 0;
    MPI_Get_count(&status, MPI_DOUBLE, &received);
    if (received == 0) return false;
    std::size_t position = 0;
    // Unpacks in the same run order Send packed in, writing each run from its first cell's storage
    // onward.
    WalkOwnRuns(*layout_, block, [&](int r, int c, int length) {
      const auto values = std::span<const double>(message_).subspan(position, static_cast<std::size_t>(length) * width);
      std::ranges::copy(values, first_cell(r, c));
      position += values.size();
    });
  }
  return true;
}

}  // namespace tolvo
