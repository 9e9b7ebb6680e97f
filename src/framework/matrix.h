#pragma once
// 1-based matrices of doubles: grids (row, column) and stacks (row, column, level).
//
// A process holds only the rows of its strip, and its row table only those rows and the
// row before the first (a slot the river exchange lends to its spare row; null otherwise):
// a matrix costs nothing per row of the grid outside the strip. Each row has columns
// 0..ncols; column 0 is storage nobody reads. Grid rows lie in a few large contiguous
// blocks sized by the block rule below, so two rows are not necessarily adjacent in
// memory. A stack row is one block of (last column + 1) x (levels + 1) values with the
// levels of a cell together, or of fewer columns where the stack stores a range of
// columns per row.
// Every value starts at 0.0. Kernels reach matrices through GridView and StackView.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace tolvo {

// Rows first..last of a process's strip (inclusive, 1-based).
struct RowRange {
  int first = 1;
  int last = 0;
  int count() const { return last - first + 1; }
  bool contains(int r) const { return r >= first && r <= last; }
};

// First and last column of a row that hold a zone cell; {0, -1} for a row without any.
struct ColumnRange {
  int first = 0;
  int last = -1;
  bool empty() const { return last < first; }
  bool contains(int c) const { return c >= first && c <= last; }
  friend bool operator==(const ColumnRange&, const ColumnRange&) = default;
};
static_assert(sizeof(ColumnRange) == 2 * sizeof(int), "ColumnRange travels as two ints");

// The columns of both ranges and those between them.
inline ColumnRange JoinColumns(ColumnRange a, ColumnRange b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {a.first < b.first ? a.first : b.first, a.last > b.last ? a.last : b.last};
}

// The columns a process reaches around its cells: for every row r of `rows`, the columns of
// cell_columns[r - 1], [r] and [r + 1] (entries the span holds) together, widened by one
// column on each side and kept within 0..last_col, so that every neighbour of a cell (also
// across a corner) lies inside; an empty range where none of the three rows has a cell.
// Indexed by row (entries 0..rows.last).
std::vector<ColumnRange> NeighbourhoodColumns(std::span<const ColumnRange> cell_columns, RowRange rows, int last_col);

// A band of rows 1..nrows widened by one halo row on each side where the grid has one.
// An empty band is widened as well; callers that must keep it empty check first.
// The rows both ranges hold (empty when they share none).
inline RowRange Intersect(RowRange a, RowRange b) { return {std::max(a.first, b.first), std::min(a.last, b.last)}; }

inline RowRange WithHaloRows(RowRange band, int nrows) {
  return {band.first > 1 ? band.first - 1 : band.first, band.last < nrows ? band.last + 1 : band.last};
}

// Largest block, in bytes, that the block rule hands out.
inline constexpr long long kMaxMatrixBlockBytes = 2147480000LL;

// Thrown by the matrix constructors when memory cannot be had; `stage` says which
// allocation failed (1 row table, 2 block/column table, 3 stack value block) and
// `too_long_rows` that a single row exceeds the largest block.
struct MatrixAllocationFailure {
  int stage;
  bool too_long_rows;
};

// ceil(log2(x)): 0 for x <= 1, else the smallest n with 2^n >= x.
double Log2Ceil(double x);

// The rows of each block of a grid with rows first..last and ncols columns, as the
// block rule cuts them: the first row of every block in order.
std::vector<int> MatrixBlockHeads(int first_row, int last_row, int ncols);

// Whether a row of ncols columns fits one block.
bool MatrixRowFits(long long ncols);

template <typename T>
class BasicGridView {
 public:
  BasicGridView() = default;
  // rows[i] is row first_entry + i; `stored`, where given, is indexed the same way and names
  // the columns each row stores (a grid made with column ranges); null for a grid of whole
  // rows.
  BasicGridView(T* const* rows, RowRange range, int ncols, const ColumnRange* stored = nullptr, int first_entry = 0)
      : rows_(rows), stored_(stored), range_(range), ncols_(ncols), first_entry_(first_entry) {}
  // A view of mutable values is also a view of constant ones.
  template <typename U>
  requires(std::is_same_v<const U, T> && !std::is_same_v<U, T>) BasicGridView(const BasicGridView<U>& other)
      : rows_(other.row_table()),
        stored_(other.stored_table()),
        range_(other.rows()),
        ncols_(other.ncols()),
        first_entry_(other.first_entry()) {}
  T& operator()(int r, int c) const {
    assert(range_.contains(r) && c >= 0 && c <= ncols_);
    assert(stored_ == nullptr || stored_[r - first_entry_].contains(c));
    return rows_[r - first_entry_][c];
  }
  // Columns 0..ncols of row r: row(r)[c] is column c. Of a grid made with column ranges
  // only the columns stored_columns(r) names may be touched.
  std::span<T> row(int r) const {
    assert(range_.contains(r));
    return {rows_[r - first_entry_], static_cast<std::size_t>(ncols_) + 1};
  }
  // Row r as row(r) does, or an empty span where the view is empty or does not hold row r.
  std::span<T> held_row(int r) const { return empty() || !range_.contains(r) ? std::span<T>() : row(r); }
  // The columns row r stores: 0..ncols for a grid of whole rows.
  ColumnRange stored_columns(int r) const {
    assert(range_.contains(r));
    return stored_ == nullptr ? ColumnRange{0, ncols_} : stored_[r - first_entry_];
  }
  // Whether cell (r, c) has storage.
  bool holds(int r, int c) const {
    return range_.contains(r) && c >= 0 && c <= ncols_ &&
           (stored_ == nullptr || stored_[r - first_entry_].contains(c));
  }
  RowRange rows() const { return range_; }
  int ncols() const { return ncols_; }
  bool empty() const { return rows_ == nullptr; }
  // The row table: entry i is row first_entry() + i.
  T* const* row_table() const { return rows_; }
  const ColumnRange* stored_table() const { return stored_; }
  int first_entry() const { return first_entry_; }

 private:
  T* const* rows_ = nullptr;
  const ColumnRange* stored_ = nullptr;
  RowRange range_{};
  int ncols_ = 0;
  int first_entry_ = 0;
};
using GridView = BasicGridView<double>;
using ConstGridView = BasicGridView<const double>;

// Per row (entries 0..rows().last), the columns `grid` stores, none outside its rows; empty
// for a grid of whole rows. A grid made with them stores what `grid` stores.
std::vector<ColumnRange> StoredColumnsOf(ConstGridView grid);

// Copies into row r of `to` the cells of columns 1..ncols that `to` stores, from `from`,
// which holds row r over at least those columns.
void CopyStoredColumns(ConstGridView from, GridView to, int r);
// The same for every row of `to`.
void CopyStoredColumns(ConstGridView from, GridView to);

// One row of a stack: its values, from the first column it stores on, and the columns it
// stores (empty for a row the stack does not hold). Column c of the row lies at
// values + (c - columns.first) * (levels + 1).
struct StackRow {
  double* values = nullptr;
  ColumnRange columns{};
};

template <typename T>
class BasicStackView {
 public:
  BasicStackView() = default;
  // rows[i] is row first_entry + i; each entry names the columns that row stores.
  BasicStackView(const StackRow* rows, RowRange range, int last_col, int levels, int first_entry = 0)
      : rows_(rows), range_(range), last_col_(last_col), levels_(levels), first_entry_(first_entry) {}
  template <typename U>
  requires(std::is_same_v<const U, T> && !std::is_same_v<U, T>) BasicStackView(const BasicStackView<U>& other)
      : rows_(other.row_table()),
        range_(other.rows()),
        last_col_(other.last_col()),
        levels_(other.level_count()),
        first_entry_(other.first_entry()) {}
  T& operator()(int r, int c, int l) const {
    assert(holds(r, c) && l >= 0 && l <= levels_);
    const StackRow& row = rows_[r - first_entry_];
    return row.values[static_cast<std::size_t>(c - row.columns.first) * stride() + static_cast<std::size_t>(l)];
  }
  // Levels 0..levels of cell (r, c): levels(r, c)[l] is level l.
  std::span<T> levels(int r, int c) const {
    assert(holds(r, c));
    const StackRow& row = rows_[r - first_entry_];
    return {row.values + static_cast<std::size_t>(c - row.columns.first) * stride(), stride()};
  }
  // The columns row r stores (0..last_col unless the stack keeps fewer).
  ColumnRange stored_columns(int r) const {
    assert(range_.contains(r));
    return rows_[r - first_entry_].columns;
  }
  // Whether cell (r, c) has storage.
  bool holds(int r, int c) const {
    return range_.contains(r) && c >= 0 && c <= last_col_ && rows_[r - first_entry_].columns.contains(c);
  }
  RowRange rows() const { return range_; }
  int last_col() const { return last_col_; }
  int level_count() const { return levels_; }
  bool empty() const { return rows_ == nullptr; }
  // The row table: entry i is row first_entry() + i.
  const StackRow* row_table() const { return rows_; }
  int first_entry() const { return first_entry_; }

 private:
  std::size_t stride() const { return static_cast<std::size_t>(levels_) + 1; }
  const StackRow* rows_ = nullptr;
  RowRange range_{};
  int last_col_ = 0;
  int levels_ = 0;
  int first_entry_ = 0;
};
using StackView = BasicStackView<double>;
using ConstStackView = BasicStackView<const double>;

// One block of matrix storage, zero-filled by calloc: memory fresh from the system is
// zero already and is not touched until the model uses it.
struct MatrixBlockFree {
  void operator()(double* block) const noexcept { std::free(block); }
};
using MatrixBlock = std::unique_ptr<double[], MatrixBlockFree>;

// Owning 1-based grid. Move-only; an empty grid holds nothing.
//
// A grid made with column ranges stores, in each row r, only the cells of columns[r]: a
// process pays for the cells its band's rows reach, not for the columns outside the basin.
// Its row table still points at column 0 of every row, and every row's columns 0..ncols lie
// inside its block, but the stored cells of a row share the block with the stored cells of
// the rows around it: a cell outside a row's range must never be touched (views assert it
// in debug builds, and `holds` answers it).
class Grid {
 public:
  Grid() = default;
  // Rows first..last of a grid of total_rows rows (not checked when not positive). Throws
  // MatrixAllocationFailure.
  Grid(int first_row, int last_row, int ncols, int total_rows);
  // Rows first..last, row r storing columns[r] (clipped to 0..ncols) only; rows beyond the
  // span's end store none.
  Grid(int first_row, int last_row, int ncols, int total_rows, std::span<const ColumnRange> columns);
  Grid(Grid&&) noexcept = default;
  Grid& operator=(Grid&&) noexcept = default;

  // Row r (column c at [c]); null for the slot before the first row.
  double* operator[](int r) { return rows_[entry(r)]; }
  const double* operator[](int r) const { return rows_[entry(r)]; }
  double& operator()(int r, int c) { return view()(r, c); }
  double operator()(int r, int c) const { return view()(r, c); }
  GridView view() { return {rows_.data(), range_, ncols_, stored(), first_entry_}; }
  ConstGridView view() const { return {rows_.data(), range_, ncols_, stored(), first_entry_}; }

  bool empty() const { return rows_.empty(); }
  RowRange rows() const { return range_; }
  int ncols() const { return ncols_; }
  // The rows the row table has entries for.
  RowRange table_rows() const { return {first_entry_, first_entry_ + static_cast<int>(rows_.size()) - 1}; }
  std::size_t block_count() const { return blocks_.size(); }
  // Sets every stored value.
  void fill(double value);

 private:
  const ColumnRange* stored() const { return stored_.empty() ? nullptr : stored_.data(); }
  std::size_t entry(int r) const {
    assert(r >= first_entry_ && static_cast<std::size_t>(r - first_entry_) < rows_.size());
    return static_cast<std::size_t>(r - first_entry_);
  }
  std::vector<double*> rows_;        // entry i: row first_entry_ + i
  std::vector<MatrixBlock> blocks_;
  std::vector<ColumnRange> stored_;  // per entry of rows_; empty for a grid of whole rows
  RowRange range_{};
  int ncols_ = 0;
  int first_entry_ = 0;
};

// Owning 1-based stack: [row][column][level], level 0..levels. Move-only.
//
// A stack made with column ranges stores, in each row r, only the cells of columns[r]
// (nothing where the range is empty): a process that computes part of a row pays for the
// cells it reaches, not for the columns outside the basin or beyond its neighbours. Each
// row records its first stored column, which the views subtract from the column they are
// asked for; a cell outside the row's range must never be touched (views assert it in
// debug builds, and `holds` answers it).
class Stack {
 public:
  Stack() = default;
  Stack(int first_row, int last_row, int last_col, int levels, int total_rows);
  // Rows first..last, row r storing columns[r] (clipped to 0..last_col) only; rows beyond
  // the span's end store none.
  Stack(int first_row, int last_row, int last_col, int levels, int total_rows, std::span<const ColumnRange> columns);
  Stack(Stack&&) noexcept = default;
  Stack& operator=(Stack&&) noexcept = default;

  double& operator()(int r, int c, int l) { return view()(r, c, l); }
  double operator()(int r, int c, int l) const { return view()(r, c, l); }
  StackView view() { return {rows_.data(), range_, last_col_, levels_, first_entry_}; }
  ConstStackView view() const { return {rows_.data(), range_, last_col_, levels_, first_entry_}; }

  bool empty() const { return rows_.empty(); }
  RowRange rows() const { return range_; }
  int last_col() const { return last_col_; }
  int levels() const { return levels_; }
  // Sets every stored value.
  void fill(double value);

 private:
  StackRow& table_row(int r) { return rows_[static_cast<std::size_t>(r - first_entry_)]; }
  std::vector<StackRow> rows_;  // entry i: row first_entry_ + i
  std::vector<MatrixBlock> blocks_;
  RowRange range_{};
  int last_col_ = 0;
  int levels_ = 0;
  int first_entry_ = 0;
};

}  // namespace tolvo
