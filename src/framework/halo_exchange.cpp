/*
 * Moves halo cells between processes with non-blocking MPI messages, driven by a domain layout's
 * strip lists, and does nothing where the run has no domain layout. BuildReceiveList turns a halo
 * grid of owner ranks into per-row runs of cells (strips). The exchange functions post one receive
 * and one send per strip straight into grid or stack storage, then wait for all of them.
 * HaloExchange keeps its requests pending across calls, so an exchange or a max reduction can run
 * alongside other work until WaitHaloRequests or the destructor completes it. split_rows_at_halo
 * divides a row range by how close its rows lie to the strips.
 */
#include "framework/halo_exchange.h"

#include "framework/grid_distribution.h"
#include "framework/run_context.h"

namespace tolvo {

namespace {

double* StripStart(GridView grid, const StripRecord& strip) { return &grid(strip.row, strip.first_col); }

double* StripStart(StackView stack, const StripRecord& strip) {
  return stack.levels(strip.row, strip.first_col).data();
}

// A stack strip carries level_count() + 1 values per cell, read from the first cell's level
// storage onwards as one contiguous block.
int StripValues(StackView stack, const StripRecord& strip) { return strip.cell_count * (stack.level_count() + 1); }

void PostReceives(std::span<const StripRecord> receive_list, GridView grid, std::vector<MPI_Request>& requests) {
  for (const StripRecord& strip : receive_list) {
    MPI_Request& request = requests.emplace_back();
    // Grid messages are tagged with the strip's row, and stack messages always with tag 0.
    MPI_Irecv(StripStart(grid, strip), strip.cell_count, MPI_DOUBLE, strip.peer_rank, strip.row, MPI_COMM_WORLD,
              &request);
  }
}

void PostSends(std::span<const StripRecord> send_list, GridView grid, std::vector<MPI_Request>& requests) {
  for (const StripRecord& strip : send_list) {
    MPI_Request& request = requests.emplace_back();
    MPI_Isend(StripStart(grid, strip), strip.cell_count, MPI_DOUBLE, strip.peer_rank, strip.row, MPI_COMM_WORLD,
              &request);
  }
}

void PostStackReceives(std::span<const StripRecord> receive_list, StackView stack, std::vector<MPI_Request>& requests) {
  for (const StripRecord& strip : receive_list) {
    MPI_Request& request = requests.emplace_back();
    MPI_Irecv(StripStart(stack, strip), StripValues(stack, strip), MPI_DOUBLE, strip.peer_rank, 0, MPI_COMM_WORLD,
              &request);
  }
}

void PostStackSends(std::span<const StripRecord> send_list, StackView stack, std::vector<MPI_Request>& requests) {
  for (const StripRecord& strip : send_list) {
    MPI_Request& request = requests.emplace_back();
    MPI_Isend(StripStart(stack, strip), StripValues(stack, strip), MPI_DOUBLE, strip.peer_rank, 0, MPI_COMM_WORLD,
              &request);
  }
}

void WaitAll(std::vector<MPI_Request>& requests) {
  MPI_Waitall(static_cast<int>(requests.size()), requests.data(), MPI_STATUSES_IGNORE);
  requests.clear();
}

}  // namespace

// Halo values below 0 mark cells that are not halo; any other value is the rank that owns the
// cell. Column c continues the current strip when its peer equals column c - 1's peer. After a gap
// of negative cells, the same peer in the same row extends the last strip over the gap. For
// example, row 5 with peer 2 at columns 3, 4 and 6 and -1 at column 5 gives a single strip {row 5,
// first_col 3, count 4}.
std::vector<StripRecord> BuildReceiveList(ConstGridView halo, RowRange held) {
  std::vector<StripRecord> list;
  for (int r = held.first; r <= held.last; ++r) {
    int previous = -1;
    for (int c = 1; c <= halo.ncols(); ++c) {
      const double h = halo(r, c);
      if (h < 0) {
        previous = -1;
        continue;
      }
      const int peer = static_cast<int>(h);
      if (peer == previous) {
        ++list.back().cell_count;
      } else if (list.empty() || list.back().peer_rank != peer || list.back().row != r) {
        list.push_back({.row = r, .first_col = c, .cell_count = 1, .peer_rank = peer});
      } else {
        list.back().cell_count = c - list.back().first_col + 1;
      }
      previous = peer;
    }
  }
  return list;
}

void ExchangeHalo(std::span<const StripRecord> receive_list, std::span<const StripRecord> send_list, GridView grid) {
  std::vector<MPI_Request> requests;
  requests.reserve(receive_list.size() + send_list.size());
  PostReceives(receive_list, grid, requests);
  PostSends(send_list, grid, requests);
  WaitAll(requests);
}

void ExchangeHalo(const RunContext& run, GridView grid) {
  const DomainLayout* layout = run.domain_layout;
  if (layout == nullptr) return;
  ExchangeHalo(layout->receive_list, layout->send_list, grid);
}

void ExchangeStackHalo(std::span<const StripRecord> receive_list, std::span<const StripRecord> send_list,
                       StackView stack) {
  std::vector<MPI_Request> requests;
  requests.reserve(receive_list.size() + send_list.size());
  // Unlike ExchangeHalo, this posts the sends before the receives; every request is complete
  // before it returns.
  PostStackSends(send_list, stack, requests);
  PostStackReceives(receive_list, stack, requests);
  WaitAll(requests);
}

void ExchangeStackHalo(const RunContext& run, StackView stack) {
  const DomainLayout* layout = run.domain_layout;
  if (layout == nullptr) return;
  ExchangeStackHalo(layout->receive_list, layout->send_list, stack);
}

// Messages between the same two processes with the same tag match in the order they are posted.
// The grids and stacks must therefore be listed in the same order on every process, or a grid's
// strip lands in another grid.
void ExchangeHalos(const RunContext& run, std::span<const GridView> grids, std::span<const StackView> stacks) {
  const DomainLayout* layout = run.domain_layout;
  if (layout == nullptr || (grids.empty() && stacks.empty())) return;
  std::vector<MPI_Request> requests;
  requests.reserve((grids.size() + stacks.size()) * (layout->receive_list.size() + layout->send_list.size()));
  for (const GridView& grid : grids) PostReceives(layout->receive_list, grid, requests);
  for (const StackView& stack : stacks) PostStackReceives(layout->receive_list, stack, requests);
  for (const GridView& grid : grids) PostSends(layout->send_list, grid, requests);
  for (const StackView& stack : stacks) PostStackSends(layout->send_list, stack, requests);
  WaitAll(requests);
}

void ExchangeHalos(const RunContext& run, std::initializer_list<GridView> grids,
                   std::initializer_list<StackView> stacks) {
  ExchangeHalos(run, std::span<const GridView>(grids.begin(), grids.size()),
                std::span<const StackView>(stacks.begin(), stacks.size()));
}

// Waiting here keeps pending requests from outliving the buffers they write into.
HaloExchange::~HaloExchange() { WaitHaloRequests(); }

// Requests still pending from an earlier exchange are completed first. The reserve also leaves
// room for the sends of a following PostHaloSends.
void HaloExchange::PostHaloReceives(const RunContext& run, GridView grid) {
  WaitHaloRequests();
  const DomainLayout* layout = run.domain_layout;
  if (layout == nullptr) return;
  requests_.reserve(layout->receive_list.size() + layout->send_list.size());
  PostReceives(layout->receive_list, grid, requests_);
}

// Appends to the pending requests without waiting, so the grid must not be read or changed until
// WaitHaloRequests.
void HaloExchange::PostHaloSends(const RunContext& run, GridView grid) {
  const DomainLayout* layout = run.domain_layout;
  if (layout == nullptr) return;
  PostSends(layout->send_list, grid, requests_);
}

void HaloExchange::PostHalos(const RunContext& run, std::span<const GridView> grids) {
  WaitHaloRequests();
  const DomainLayout* layout = run.domain_layout;
  if (layout == nullptr) return;
  // The extra slot is for a following PostMaxReduction.
  requests_.reserve(grids.size() * (layout->receive_list.size() + layout->send_list.size()) + 1);
  for (const GridView& grid : grids) PostReceives(layout->receive_list, grid, requests_);
  for (const GridView& grid : grids) PostSends(layout->send_list, grid, requests_);
}

// contributed_ keeps a copy of the input because the reduction reads it only while pending.
// reduced_ holds the maximum across processes once WaitHaloRequests returns. Posting a second
// reduction first waits for every pending request, halo ones included, because both buffers are
// reused. Every process must make the same sequence of calls.
void HaloExchange::PostMaxReduction(std::span<const double> values) {
  if (reduction_pending_) WaitHaloRequests();
  contributed_.assign(values.begin(), values.end());
  reduced_.assign(values.size(), 0.0);
  MPI_Request& request = requests_.emplace_back();
  MPI_Iallreduce(contributed_.data(), reduced_.data(), static_cast<int>(contributed_.size()), MPI_DOUBLE, MPI_MAX,
                 MPI_COMM_WORLD, &request);
  reduction_pending_ = true;
}

void HaloExchange::WaitHaloRequests() {
  if (!requests_.empty()) WaitAll(requests_);
  reduction_pending_ = false;
}

// A row is near when a received strip lies in it or in an adjacent row, or when a sent strip lies
// in it. The near rows at each end become leading and trailing, and the rows between them become
// inner. If a near row falls inside that middle, the whole range is leading. For example, rows
// 1..10 with near rows 1 and 10 give leading {1,1}, inner {2,9} and trailing {10,10}. Empty ranges
// have first = last + 1.
HaloRowSplit split_rows_at_halo(const RunContext& run, RowRange rows) {
  const RowRange none{rows.last + 1, rows.last};
  const DomainLayout* layout = run.domain_layout;
  if (layout == nullptr || rows.count() <= 0) {
    return {.leading = {rows.first, rows.first - 1}, .inner = rows, .trailing = none};
  }
  std::vector<bool> near(static_cast<std::size_t>(rows.count()), false);
  const auto mark = [&](int r) {
    if (rows.contains(r)) near[static_cast<std::size_t>(r - rows.first)] = true;
  };
  for (const StripRecord& strip : layout->receive_list) {
    for (int r = strip.row - 1; r <= strip.row + 1; ++r) mark(r);
  }
  for (const StripRecord& strip : layout->send_list) mark(strip.row);
  const auto is_near = [&](int r) { return near[static_cast<std::size_t>(r - rows.first)]; };
  int first = rows.first;
  while (first <= rows.last && is_near(first)) ++first;
  int last = rows.last;
  while (last >= first && is_near(last)) --last;
  for (int r = first; r <= last; ++r) {
    if (is_near(r)) return {.leading = rows, .inner = none, .trailing = none};
  }
  return {.leading = {rows.first, first - 1}, .inner = {first, last}, .trailing = {last + 1, rows.last}};
}

}  // namespace tolvo
