#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

#include "framework/error_code.h"
#include "framework/matrix.h"
#include "framework/memory_handling.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

TEST(Matrix, BlockRuleCutsRowsIntoPowerOfTwoBlocks) {
  const struct {
    int first, last, ncols;
    std::vector<int> heads;
  } cases[] = {
      // 1000 x 100: 808-byte rows; 648 rows fit half of 2^20 less 24 bytes, then 324, then the rest.
      {1, 1000, 100, {1, 649, 973}},
      // 10 x 10: 88-byte rows; 5, 2, 2 rows, then one small block.
      {1, 10, 10, {1, 6, 8, 10}},
      {5, 4, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(MatrixBlockHeads(c.first, c.last, c.ncols), c.heads);
  }
}

// The row table has entries for the strip and the row before it (null), none for the other
// rows of the grid: a process pays nothing per row outside its strip.
TEST(Matrix, GridHoldsOnlyItsStripAndStartsAtZero) {
  Grid grid(3, 7, 4, 10);
  EXPECT_EQ(grid.table_rows().first, 2);
  EXPECT_EQ(grid.table_rows().last, 7);
  for (int r = 2; r <= 7; ++r) EXPECT_EQ(grid[r] != nullptr, r >= 3) << r;
  for (int r = 3; r <= 7; ++r)
    for (int c = 0; c <= 4; ++c) EXPECT_EQ(grid(r, c), 0.0);
  grid(7, 4) = 2.5;
  EXPECT_EQ(grid.view().row(7)[4], 2.5);
  EXPECT_EQ(grid.view().first_entry(), 2);
  EXPECT_EQ(&grid.view().row_table()[7 - 2][4], &grid(7, 4));

  // A strip from the first row has the row 0 entry; an empty strip keeps one entry.
  const Grid top(1, 6, 2, 0);
  EXPECT_EQ(top.table_rows().first, 0);
  EXPECT_EQ(top.table_rows().last, 6);
  const Grid none(5, 4, 2, 10);
  EXPECT_EQ(none.table_rows().count(), 1);
  EXPECT_FALSE(none.view().empty());
}

TEST(Matrix, StackKeepsTheLevelsOfACellTogether) {
  Stack stack(2, 3, 4, 5, 3);
  StackView view = stack.view();
  view(2, 1, 5) = 1.0;
  view(2, 2, 0) = 2.0;
  // Level 5 of column 1 is followed directly by level 0 of column 2.
  EXPECT_EQ(&view(2, 1, 5) + 1, &view(2, 2, 0));
  EXPECT_EQ(view.levels(2, 2).size(), 6u);
  EXPECT_EQ(view.levels(2, 2)[0], 2.0);
  EXPECT_EQ(stack(3, 4, 5), 0.0);
}

// Cells of rows 2..5 in columns (hand-drawn): row 2 cols 4..6, row 3 none, row 4 col 1,
// row 5 cols 9..10 of a grid of 10 columns; the reach of rows 1..6 joins each row with its
// neighbour rows and widens by one column, within 0..10.
TEST(Matrix, NeighbourhoodColumnsJoinTheRowsAroundAndWidenByOne) {
  const std::vector<ColumnRange> cells = {{}, {}, {4, 6}, {}, {1, 1}, {9, 10}};
  const std::vector<ColumnRange> reach = NeighbourhoodColumns(cells, {1, 6}, 10);
  ASSERT_EQ(reach.size(), 7u);
  const std::pair<int, ColumnRange> expected[] = {
      {1, {3, 7}},   // only row 2 below
      {2, {3, 7}},   // row 2 itself
      {3, {0, 7}},   // rows 2 and 4: columns 1..6, column 0 at the edge
      {4, {0, 10}},  // rows 4 and 5: columns 1..10
      {5, {0, 10}},  // rows 4 and 5
      {6, {8, 10}},  // row 5 only; row 7 lies beyond the cells given
  };
  for (const auto& [r, range] : expected) {
    SCOPED_TRACE(r);
    EXPECT_EQ(reach[static_cast<std::size_t>(r)], range);
  }
  EXPECT_TRUE(NeighbourhoodColumns(std::vector<ColumnRange>(4), {1, 3}, 10)[2].empty());
}

TEST(Matrix, StackWithColumnRangesStoresOnlyThoseCells) {
  // Rows 2..4 of 8 columns, 3 levels: row 2 stores columns 3..5, row 3 none, row 4 columns
  // 0..8 (asked 0..12: kept within the last column).
  const std::vector<ColumnRange> columns = {{}, {}, {3, 5}, {}, {0, 12}};
  Stack stack(2, 4, 8, 3, 6, columns);
  const StackView view = stack.view();
  EXPECT_EQ(view.stored_columns(2), (ColumnRange{3, 5}));
  EXPECT_TRUE(view.stored_columns(3).empty());
  EXPECT_EQ(view.stored_columns(4), (ColumnRange{0, 8}));
  EXPECT_TRUE(view.holds(2, 3));
  EXPECT_FALSE(view.holds(2, 2));
  EXPECT_FALSE(view.holds(2, 6));
  EXPECT_FALSE(view.holds(3, 4));
  EXPECT_TRUE(view.holds(4, 8));
  EXPECT_FALSE(view.holds(5, 1));  // beyond the stack's rows

  // Every stored value starts at 0; distinct values in every stored cell and level come
  // back unchanged, so no two cells share storage and the levels of a cell lie together.
  // A row's values begin at its first stored column: no address before its block is formed.
  double value = 0;
  for (int r = 2; r <= 4; ++r) {
    const ColumnRange range = view.stored_columns(r);
    if (!range.empty()) {
      EXPECT_EQ(view.row_table()[r - view.first_entry()].values, &view(r, range.first, 0));
    }
    for (int c = range.first; c <= range.last; ++c) {
      for (int l = 0; l <= 3; ++l) {
        EXPECT_EQ(view(r, c, l), 0.0);
        view(r, c, l) = ++value;
      }
      EXPECT_EQ(view.levels(r, c).data(), &view(r, c, 0));
      if (c > range.first) {
        EXPECT_EQ(&view(r, c - 1, 3) + 1, &view(r, c, 0));
      }
    }
  }
  value = 0;
  for (int r = 2; r <= 4; ++r) {
    const ColumnRange range = view.stored_columns(r);
    for (int c = range.first; c <= range.last; ++c) {
      for (int l = 0; l <= 3; ++l) EXPECT_EQ(view(r, c, l), ++value) << r << " " << c << " " << l;
    }
  }
  stack.fill(-9999);
  EXPECT_EQ(stack(2, 3, 0), -9999);
  EXPECT_EQ(stack(2, 5, 3), -9999);
  EXPECT_EQ(stack(4, 0, 0), -9999);
  EXPECT_EQ(stack(4, 8, 3), -9999);

  // A constant view keeps the columns, and a moved stack keeps its storage.
  const ConstStackView constant = view;
  EXPECT_FALSE(constant.holds(2, 6));
  Stack moved = std::move(stack);
  EXPECT_EQ(moved.view().stored_columns(2), (ColumnRange{3, 5}));
  EXPECT_EQ(moved(2, 5, 3), -9999);
}

TEST(Matrix, GridWithColumnRangesStoresOnlyThoseCells) {
  // Rows 2..5 of 10 columns: row 2 stores columns 6..9, row 3 columns 1..3 (it starts left
  // of the row before it ends), row 4 none, row 5 columns 0..10 (asked 0..15).
  const std::vector<ColumnRange> columns = {{}, {}, {6, 9}, {1, 3}, {}, {0, 15}};
  Grid grid(2, 5, 10, 7, columns);
  const GridView view = grid.view();
  EXPECT_EQ(view.stored_columns(2), (ColumnRange{6, 9}));
  EXPECT_TRUE(view.stored_columns(4).empty());
  EXPECT_EQ(view.stored_columns(5), (ColumnRange{0, 10}));
  EXPECT_TRUE(view.holds(2, 6));
  EXPECT_FALSE(view.holds(2, 5));
  EXPECT_FALSE(view.holds(3, 4));
  EXPECT_FALSE(view.holds(4, 1));
  EXPECT_TRUE(view.holds(5, 10));
  EXPECT_FALSE(view.holds(6, 1));  // beyond the grid's rows

  // Every stored cell starts at 0 and has storage of its own: distinct values written to
  // every stored cell come back unchanged.
  double value = 0;
  for (int r = 2; r <= 5; ++r) {
    const ColumnRange range = view.stored_columns(r);
    for (int c = range.first; c <= range.last; ++c) {
      EXPECT_EQ(view(r, c), 0.0);
      view(r, c) = ++value;
    }
  }
  value = 0;
  for (int r = 2; r <= 5; ++r) {
    const ColumnRange range = view.stored_columns(r);
    for (int c = range.first; c <= range.last; ++c) EXPECT_EQ(view(r, c), ++value) << r << " " << c;
  }

  grid.fill(-9999);
  EXPECT_EQ(grid(2, 9), -9999);
  EXPECT_EQ(grid(3, 1), -9999);
  EXPECT_EQ(grid(5, 0), -9999);

  // A constant view keeps the columns, and a moved grid keeps its storage.
  const ConstGridView constant = view;
  EXPECT_FALSE(constant.holds(3, 4));
  EXPECT_EQ(constant.stored_columns(3), (ColumnRange{1, 3}));
  Grid moved = std::move(grid);
  EXPECT_EQ(moved.view().stored_columns(2), (ColumnRange{6, 9}));
  EXPECT_EQ(moved(5, 10), -9999);

  // A grid of whole rows stores every column.
  const Grid whole(2, 3, 10, 7);
  EXPECT_EQ(whole.view().stored_columns(2), (ColumnRange{0, 10}));
  EXPECT_TRUE(whole.view().holds(3, 0));
}

// A grid of whole rows copied into a grid storing (hand-drawn) row 2 columns 3..5, row 3
// none, row 4 columns 0..2 of 6 columns: the cells of columns 1..6 it stores take the
// source's values, and no stored cell of another row is touched, which a whole-row copy
// into the packed rows would overwrite.
TEST(Matrix, CopyStoredColumnsFillsOnlyTheCellsTheTargetStores) {
  Grid source(2, 4, 6, 5);
  for (int r = 2; r <= 4; ++r)
    for (int c = 0; c <= 6; ++c) source(r, c) = 10 * r + c;
  const std::vector<ColumnRange> columns = {{}, {}, {3, 5}, {}, {0, 2}};
  Grid target(2, 4, 6, 5, columns);
  target.fill(-1);
  CopyStoredColumns(std::as_const(source).view(), target.view());
  const std::pair<int, int> cells[] = {{2, 3}, {2, 4}, {2, 5}, {4, 1}, {4, 2}};
  for (const auto& [r, c] : cells) {
    SCOPED_TRACE(testing::Message() << r << " " << c);
    EXPECT_EQ(target(r, c), 10 * r + c);
  }
  EXPECT_EQ(target(4, 0), -1);  // column 0 is no cell of the grid

  // The columns a grid stores make another grid storing the same; whole rows give none.
  const std::vector<ColumnRange> same = StoredColumnsOf(std::as_const(target).view());
  ASSERT_EQ(same.size(), 5u);
  for (int r = 2; r <= 4; ++r) EXPECT_EQ(same[static_cast<std::size_t>(r)], target.view().stored_columns(r)) << r;
  EXPECT_TRUE(same[1].empty());
  EXPECT_TRUE(StoredColumnsOf(std::as_const(source).view()).empty());
}

TEST(Matrix, StackRowsStoreTheirRangeNotTheWholeRow) {
  // A whole row of 2^31 - 1 columns with 100000 levels would need 1.7 PB, more than any
  // address space; rows storing three columns each need 2.4 MB.
  constexpr int kLastCol = 2147483646;
  constexpr int kLevels = 100000;
  const std::vector<ColumnRange> columns = {{}, {kLastCol - 2, kLastCol}, {5, 7}};
  Stack narrow(1, 2, kLastCol, kLevels, 2, columns);
  narrow(1, kLastCol, kLevels) = 1.5;
  narrow(2, 5, 0) = 2.5;
  EXPECT_EQ(narrow(1, kLastCol, kLevels), 1.5);
  EXPECT_EQ(narrow(1, kLastCol - 2, 0), 0.0);
  EXPECT_EQ(narrow(2, 5, 0), 2.5);
  EXPECT_EQ(narrow(2, 7, kLevels), 0.0);
}

TEST(Matrix, Log2Ceil) {
  const std::pair<double, double> cases[] = {{0.5, 0}, {1, 0}, {2, 1}, {3, 2}, {1024, 10}, {1025, 11}};
  for (const auto& [x, n] : cases) EXPECT_EQ(Log2Ceil(x), n) << x;
}

TEST(Matrix, TooLongRowsFailWithCodeOne) {
  test::TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  memory_handling owner(log, "owner");
  Grid grid;
  for (const bool freeing : {false, true}) {
    SCOPED_TRACE(freeing);
    try {
      if (freeing) {
        owner.free_matrix(grid, 1, 1, 1, 268434997);
      } else {
        grid = owner.matrix(1, 1, 1, 268434997, 1);
      }
      ADD_FAILURE() << "expected error code 1";
    } catch (const ErrorCode& error) {
      EXPECT_EQ(error.code, 1);
    }
  }
  EXPECT_TRUE(MatrixRowFits(268434996));
  EXPECT_NE(console.str().find("too long matrix rows"), std::string::npos);
}

TEST(Matrix, MemoryErrorNamesTheObjectAndRaises81) {
  test::TempDir dir;
  std::ostringstream console;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  memory_handling owner(log, "snow_model");
  try {
    owner.MemoryError(7);
    ADD_FAILURE();
  } catch (const ErrorCode& error) {
    EXPECT_EQ(error.code, 81);
  }
  EXPECT_NE(console.str().find("memory allocation error in snow_model (7\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvo
