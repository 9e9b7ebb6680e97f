#include "framework/matrix.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <new>

namespace tolvo {
namespace {

constexpr long long kBlockOverhead = 24;  // bytes the allocator keeps beside a block

long long RowBytes(long long ncols) { return (ncols + 1) * static_cast<long long>(sizeof(double)); }

// The first row of a matrix's row table: the row before its first row, so that the river
// exchange can lend that slot to its spare row (row 0 at the top of the grid).
int FirstEntry(int first_row) { return std::max(first_row - 1, 0); }

// A row table of rows FirstEntry(first_row)..last_row (at least one entry), every entry
// empty (a null row).
template <typename Row>
std::vector<Row> MakeRowTable(int first_row, int last_row, [[maybe_unused]] int total_rows) {
  assert(total_rows <= 0 || last_row <= total_rows);
  const int first = FirstEntry(first_row);
  try {
    return std::vector<Row>(static_cast<std::size_t>(std::max(last_row, first) - first) + 1);
  } catch (const std::bad_alloc&) {
    throw MatrixAllocationFailure{1, false};
  }
}

MatrixBlock MakeBlock(std::size_t count, int stage) {
  void* block = std::calloc(std::max<std::size_t>(count, 1), sizeof(double));  // all 0.0
  if (block == nullptr) throw MatrixAllocationFailure{stage, false};
  return MatrixBlock(static_cast<double*>(block));
}

}  // namespace

double Log2Ceil(double x) {
  double n = 0;
  while (x > 1) {
    x /= 2;
    n += 1;
  }
  return n;
}

bool MatrixRowFits(long long ncols) { return RowBytes(ncols) + kBlockOverhead <= kMaxMatrixBlockBytes; }

// The block rule: the first pass sizes for one spare row; each block takes whole rows up to
// half the power of two at or above the remaining bytes (less the allocator overhead), and a
// remainder of at most a tenth of the matrix is taken in one block.
std::vector<int> MatrixBlockHeads(int first_row, int last_row, int ncols) {
  std::vector<int> heads;
  if (last_row < first_row) return heads;
  const long long rowbytes = RowBytes(ncols);
  const long long total = static_cast<long long>(last_row - first_row + 2) * rowbytes;
  const long long small = static_cast<long long>(0.1 * static_cast<double>(total));
  int index = first_row;
  long long remaining = total;
  while (remaining > 0) {
    heads.push_back(index);
    const int n = static_cast<int>(std::ceil(Log2Ceil(static_cast<double>(remaining + kBlockOverhead))));
    const double pow_n = std::ldexp(1.0, n);
    const double half = std::ldexp(1.0, n - 1);
    if ((remaining <= small && pow_n < kMaxMatrixBlockBytes) || half < rowbytes + kBlockOverhead) break;
    const long long k =
        static_cast<long long>(std::min(half - kBlockOverhead, static_cast<double>(kMaxMatrixBlockBytes)) / rowbytes);
    remaining = (last_row - index + 1 - k) * rowbytes;
    index += static_cast<int>(k);
  }
  return heads;
}

Grid::Grid(int first_row, int last_row, int ncols, int total_rows)
    : range_{first_row, last_row}, ncols_(ncols), first_entry_(FirstEntry(first_row)) {
  if (!MatrixRowFits(ncols)) throw MatrixAllocationFailure{1, true};
  rows_ = MakeRowTable<double*>(first_row, last_row, total_rows);
  const std::vector<int> heads = MatrixBlockHeads(first_row, last_row, ncols);
  const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
  for (std::size_t b = 0; b < heads.size(); ++b) {
    const int head = heads[b];
    const int end = b + 1 < heads.size() ? heads[b + 1] : last_row + 1;
    blocks_.push_back(MakeBlock(static_cast<std::size_t>(end - head) * stride, 2));
    double* block = blocks_.back().get();
    for (int r = head; r < end; ++r) rows_[entry(r)] = block + (r - head) * stride;
  }
}

Grid::Grid(int first_row, int last_row, int ncols, int total_rows, std::span<const ColumnRange> columns)
    : range_{first_row, last_row}, ncols_(ncols), first_entry_(FirstEntry(first_row)) {
  if (!MatrixRowFits(ncols)) throw MatrixAllocationFailure{1, true};
  rows_ = MakeRowTable<double*>(first_row, last_row, total_rows);
  try {
    stored_.resize(rows_.size());
  } catch (const std::bad_alloc&) {
    throw MatrixAllocationFailure{2, false};
  }
  for (int r = std::max(first_row, 0); r <= last_row && static_cast<std::size_t>(r) < columns.size(); ++r) {
    const ColumnRange c = columns[static_cast<std::size_t>(r)];
    const ColumnRange clipped{std::max(c.first, 0), std::min(c.last, ncols)};
    if (!clipped.empty()) stored_[entry(r)] = clipped;
  }
  // Each block takes the rows the block rule gives it. Row r's column 0 lies at the
  // block's offset base[r], chosen as low as the rows before it allow: its first stored
  // cell follows the last stored cell of the row before, and never lies before the block.
  // The block reaches to the end of the last row's column ncols.
  const std::vector<int> heads = MatrixBlockHeads(first_row, last_row, ncols);
  std::vector<std::size_t> base;
  for (std::size_t b = 0; b < heads.size(); ++b) {
    const int head = heads[b];
    const int end = b + 1 < heads.size() ? heads[b + 1] : last_row + 1;
    base.assign(static_cast<std::size_t>(end - head), 0);
    std::size_t cursor = 0;  // the first free value of the block
    std::size_t size = 0;
    for (int r = head; r < end; ++r) {
      const ColumnRange c = stored_[entry(r)];
      std::size_t at = cursor;
      if (!c.empty()) {
        const auto first = static_cast<std::size_t>(c.first);
        at = cursor > first ? cursor - first : 0;
        cursor = at + static_cast<std::size_t>(c.last) + 1;
      }
      base[static_cast<std::size_t>(r - head)] = at;
      size = std::max(size, at + static_cast<std::size_t>(ncols) + 1);
    }
    blocks_.push_back(MakeBlock(size, 2));
    double* block = blocks_.back().get();
    for (int r = head; r < end; ++r) rows_[entry(r)] = block + base[static_cast<std::size_t>(r - head)];
  }
}

void Grid::fill(double value) {
  for (int r = range_.first; r <= range_.last; ++r) {
    const ColumnRange c = stored_.empty() ? ColumnRange{0, ncols_} : stored_[entry(r)];
    if (!c.empty()) std::fill_n(rows_[entry(r)] + c.first, c.last - c.first + 1, value);
  }
}

Stack::Stack(int first_row, int last_row, int last_col, int levels, int total_rows)
    : range_{first_row, last_row}, last_col_(last_col), levels_(levels), first_entry_(FirstEntry(first_row)) {
  rows_ = MakeRowTable<StackRow>(first_row, last_row, total_rows);
  const std::size_t row_size = (static_cast<std::size_t>(last_col) + 1) * (static_cast<std::size_t>(levels) + 1);
  try {
    blocks_.reserve(static_cast<std::size_t>(std::max(last_row - first_row + 1, 0)));
  } catch (const std::bad_alloc&) {
    throw MatrixAllocationFailure{2, false};
  }
  for (int r = first_row; r <= last_row; ++r) {
    blocks_.push_back(MakeBlock(row_size, 3));
    table_row(r) = {blocks_.back().get(), {0, last_col}};
  }
}

Stack::Stack(int first_row, int last_row, int last_col, int levels, int total_rows,
             std::span<const ColumnRange> columns)
    : range_{first_row, last_row}, last_col_(last_col), levels_(levels), first_entry_(FirstEntry(first_row)) {
  rows_ = MakeRowTable<StackRow>(first_row, last_row, total_rows);
  const std::size_t stride = static_cast<std::size_t>(levels) + 1;
  try {
    blocks_.reserve(static_cast<std::size_t>(std::max(last_row - first_row + 1, 0)));
  } catch (const std::bad_alloc&) {
    throw MatrixAllocationFailure{2, false};
  }
  for (int r = first_row; r <= last_row; ++r) {
    const auto at = static_cast<std::size_t>(r);
    if (at >= columns.size()) continue;
    const ColumnRange range{std::max(columns[at].first, 0), std::min(columns[at].last, last_col)};
    if (range.empty()) continue;
    blocks_.push_back(MakeBlock(static_cast<std::size_t>(range.last - range.first + 1) * stride, 3));
    table_row(r) = {blocks_.back().get(), range};
  }
}

void Stack::fill(double value) {
  const std::size_t stride = static_cast<std::size_t>(levels_) + 1;
  for (int r = range_.first; r <= range_.last; ++r) {
    const StackRow& row = table_row(r);
    if (row.columns.empty()) continue;
    std::fill_n(row.values, static_cast<std::size_t>(row.columns.last - row.columns.first + 1) * stride, value);
  }
}

std::vector<ColumnRange> StoredColumnsOf(ConstGridView grid) {
  if (grid.empty() || grid.stored_table() == nullptr) return {};
  const RowRange rows = grid.rows();
  std::vector<ColumnRange> columns(static_cast<std::size_t>(std::max(rows.last, 0)) + 1);
  for (int r = std::max(rows.first, 0); r <= rows.last; ++r) columns[static_cast<std::size_t>(r)] = grid.stored_columns(r);
  return columns;
}

void CopyStoredColumns(ConstGridView from, GridView to, int r) {
  const ColumnRange stored = to.stored_columns(r);
  const int first = std::max(stored.first, 1);
  const int last = std::min(stored.last, to.ncols());
  if (last < first) return;
  assert(from.holds(r, first) && from.holds(r, last));
  const std::span<const double> source = from.row(r);
  std::copy(source.begin() + first, source.begin() + last + 1, to.row(r).begin() + first);
}

void CopyStoredColumns(ConstGridView from, GridView to) {
  for (int r = to.rows().first; r <= to.rows().last; ++r) CopyStoredColumns(from, to, r);
}

std::vector<ColumnRange> NeighbourhoodColumns(std::span<const ColumnRange> cell_columns, RowRange rows, int last_col) {
  std::vector<ColumnRange> reach(static_cast<std::size_t>(std::max(rows.last, 0)) + 1);
  for (int r = std::max(rows.first, 0); r <= rows.last; ++r) {
    ColumnRange joined;
    for (int n = r - 1; n <= r + 1; ++n) {
      if (n < 0 || static_cast<std::size_t>(n) >= cell_columns.size()) continue;
      joined = JoinColumns(joined, cell_columns[static_cast<std::size_t>(n)]);
    }
    if (!joined.empty()) joined = {std::max(joined.first - 1, 0), std::min(joined.last + 1, last_col)};
    reach[static_cast<std::size_t>(r)] = joined;
  }
  return reach;
}

}  // namespace tolvo
