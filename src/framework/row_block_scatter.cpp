#include "framework/row_block_scatter.h"

#include <mpi.h>

#include <algorithm>

#include "framework/grid_distribution.h"
#include "framework/run_context.h"

namespace tolvo {
namespace {

// Apart from the halo strips, which carry their row as tag, and the whole-grid transfers.
constexpr int kBlockTag = 32766;

// The decomposition the blocks travel by, or none, as the grid transfers decide it.
const DomainLayout* LayoutOf(const RunContext& run) {
  const DomainLayout* layout = run.domain_layout;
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
  const int first = std::max(rows.first, layout.own_rows.first);
  const int last = std::min(rows.last, layout.own_rows.last);
  for (int r = first; r <= last; ++r) {
    for (const StripPair& pair : layout.strip_runs.pairs(r)) transfer(r, pair.first, pair.length);
  }
}

}  // namespace

RowBlockScatter::RowBlockScatter(const RunContext& run, long long block_cells, int values_per_cell)
    : run_(run), layout_(LayoutOf(run)), values_per_cell_(std::max(values_per_cell, 1)) {
  const long long row_values = static_cast<long long>(std::max(run.geometry.ncols, 1)) * values_per_cell_;
  rows_per_block_ =
      static_cast<int>(std::clamp<long long>(block_cells / row_values, 1, std::max(run.geometry.nrows, 1)));
  if (layout_ == nullptr || run.rank != 0) return;
  const auto size = static_cast<std::size_t>(run.process_count);
  last_row_.assign(size, 0);
  sent_through_.assign(size, 0);
  WalkRunsOfOthers(run_, *layout_, {1, run.geometry.nrows},
                   [&](int r, int, int, int owner) { last_row_[static_cast<std::size_t>(owner)] = r; });
}

RowRange RowBlockScatter::BlockOf(int r) const {
  const int first = (r - 1) / rows_per_block_ * rows_per_block_ + 1;
  return {first, std::min(first + rows_per_block_ - 1, run_.geometry.nrows)};
}

void RowBlockScatter::CountCells(RowRange rows) {
  cells_.assign(static_cast<std::size_t>(run_.process_count), 0);
  const auto width = static_cast<std::size_t>(values_per_cell_);
  WalkRunsOfOthers(run_, *layout_, rows, [&](int, int, int length, int owner) {
    cells_[static_cast<std::size_t>(owner)] += static_cast<std::size_t>(length) * width;
  });
}

void RowBlockScatter::Send(RowRange block, const std::function<std::span<const double>(int)>& row) {
  if (layout_ == nullptr) return;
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
    const std::span<const double> values =
        row(r).subspan(static_cast<std::size_t>(c) * width, static_cast<std::size_t>(length) * width);
    std::size_t& position = positions_[static_cast<std::size_t>(owner)];
    std::ranges::copy(values, message_.begin() + static_cast<std::ptrdiff_t>(position));
    position += values.size();
  });
  std::size_t part = 0;
  for (std::size_t q = 1; q < cells_.size(); ++q) {
    if (cells_[q] > 0) {
      MPI_Send(message_.data() + part, static_cast<int>(cells_[q]), MPI_DOUBLE, static_cast<int>(q), kBlockTag,
               MPI_COMM_WORLD);
    }
    part += cells_[q];
    sent_through_[q] = block.last;
  }
}

void RowBlockScatter::Release() {
  if (layout_ == nullptr) return;
  for (std::size_t q = 1; q < last_row_.size(); ++q) {
    if (last_row_[q] > sent_through_[q]) {
      MPI_Send(nullptr, 0, MPI_DOUBLE, static_cast<int>(q), kBlockTag, MPI_COMM_WORLD);
      sent_through_[q] = last_row_[q];
    }
  }
}

bool RowBlockScatter::Receive(GridView grid) {
  return Receive([&](int r, int c) { return grid.row(r).data() + c; });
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
    if (count == 0) continue;
    message_.resize(count);
    MPI_Status status;
    MPI_Recv(message_.data(), static_cast<int>(count), MPI_DOUBLE, 0, kBlockTag, MPI_COMM_WORLD, &status);
    int received = 0;
    MPI_Get_count(&status, MPI_DOUBLE, &received);
    if (received == 0) return false;
    std::size_t position = 0;
    WalkOwnRuns(*layout_, block, [&](int r, int c, int length) {
      const auto values =
          std::span<const double>(message_).subspan(position, static_cast<std::size_t>(length) * width);
      std::ranges::copy(values, first_cell(r, c));
      position += values.size();
    });
  }
  return true;
}

}  // namespace tolvo
