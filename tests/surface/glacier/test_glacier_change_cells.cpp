// The cells the yearly glacier change can reach: the widening of the coded cells by the
// reach, counted by hand, and the cells the store keeps and gives back.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "framework/matrix.h"
#include "support/test_support.h"
#include "surface/glacier/glacier_change_cells.h"

namespace tolvo::test {
namespace {

constexpr double kNodata = -9999;

TEST(GlacierChangeCells, CellsWithinReachAreTheDiamondsAroundTheRuns) {
  const struct {
    const char* what;
    std::vector<RowColumns> runs;
    int reach;
    std::vector<RowColumns> within;
  } cases[] = {
      {"one cell: 1 + 3 + 5 + 3 + 1 cells",
       {{5, {5, 5}}},
       2,
       {{3, {5, 5}}, {4, {4, 6}}, {5, {3, 7}}, {6, {4, 6}}, {7, {5, 5}}}},
      {"a corner cell: the diamond cut by the grid's edges", {{1, {1, 1}}}, 2, {{1, {1, 3}}, {2, {1, 2}}, {3, {1, 1}}}},
      {"two runs whose widenings touch in their row only",
       {{3, {6, 7}}, {3, {2, 3}}},
       1,
       {{2, {2, 3}}, {2, {6, 7}}, {3, {1, 8}}, {4, {2, 3}}, {4, {6, 7}}}},
      {"reach 0: the runs themselves, neighbours joined", {{2, {4, 4}}, {2, {5, 6}}}, 0, {{2, {4, 6}}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<RowColumns> within = CellsWithinReach(k.runs, k.reach, 9, 9);
    ASSERT_EQ(within.size(), k.within.size());
    for (std::size_t i = 0; i < within.size(); ++i) {
      EXPECT_EQ(within[i].r, k.within[i].r) << i;
      EXPECT_EQ(within[i].columns, k.within[i].columns) << i;
    }
  }
}

// A 7 x 12 basin with glacier 4 in cell (4, 2), a cell that lost its glacier (old code 3)
// and one that held glacier before (old fraction 0.5) far from it, and a column outside
// the basin. With a reach of 2 the store keeps the 12 cells of the diamond around (4, 2)
// (the 13th lies beyond the grid's left edge) and the two far cells; every other cell reads
// NaN. What the change writes goes back to the grids, the firn levels of a cell whose firn
// was set spread evenly.
class GlacierChangeCellsTest : public LogFixture {};

TEST_F(GlacierChangeCellsTest, TheStoreKeepsTheCellsTheChangeCanReach) {
  constexpr int kRows = 7, kCols = 12;
  Grid fraction(1, kRows, kCols, kRows), codes(1, kRows, kCols, kRows), fraction_old(1, kRows, kCols, kRows),
      codes_old(1, kRows, kCols, kRows), mb(1, kRows, kCols, kRows), old_mb(1, kRows, kCols, kRows),
      firn_total(1, kRows, kCols, kRows), elevation(1, kRows, kCols, kRows), subbasin(1, kRows, kCols, kRows);
  Stack firn(1, kRows, kCols, 2, kRows);
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      codes(r, c) = kNodata;
      subbasin(r, c) = c == kCols ? kNodata : 1;
      elevation(r, c) = 100 * r + c;
    }
  }
  fraction(4, 2) = 1;
  codes(4, 2) = 4;
  codes_old(2, 9) = 3;
  fraction_old(6, 10) = 0.5;
  codes_old(5, 12) = 3;  // outside the basin
  const GlacierChangeSources sources{.fraction = fraction.view(),
                                     .codes = codes.view(),
                                     .fraction_old = fraction_old.view(),
                                     .codes_old = codes_old.view(),
                                     .mass_balance = mb.view(),
                                     .old_mass_balance = old_mb.view(),
                                     .firn_total = firn_total.view(),
                                     .firn = firn.view(),
                                     .elevation = elevation.view(),
                                     .subbasin = subbasin.view(),
                                     .regions = {}};
  const RunContext run{.diagnostics = &log_,
                       .geometry = {.ncols = kCols, .nrows = kRows, .cellsize = 100, .nodata_value = kNodata},
                       .strip = {1, kRows}};
  GlacierChangeCells cells;
  cells.Collect(run, sources, false, 2);
  ASSERT_EQ(cells.size(), 12u + 2u);
  std::vector<std::pair<int, int>> kept;
  cells.ForEachCell([&](std::size_t i, int r, int c) {
    kept.emplace_back(r, c);
    EXPECT_EQ(cells.Find(r, c), i);
    EXPECT_EQ(cells.values(GlacierCellValue::kElevation)[i], 100 * r + c);
  });
  const std::vector<std::pair<int, int>> expected = {{2, 2}, {2, 9}, {3, 1}, {3, 2}, {3, 3}, {4, 1}, {4, 2},
                                                     {4, 3}, {4, 4}, {5, 1}, {5, 2}, {5, 3}, {6, 2}, {6, 10}};
  EXPECT_EQ(kept, expected);
  EXPECT_TRUE(std::isnan(cells.At(GlacierCellValue::kCodes, 4, 5)));
  EXPECT_TRUE(std::isnan(cells.At(GlacierCellValue::kSubbasin, 5, 12)));
  EXPECT_EQ(cells.At(GlacierCellValue::kCodes, 4, 2), 4);

  // Cell (4, 3) joins glacier 4 with 30 mm of firn over 2 levels.
  const std::size_t i = cells.Find(4, 3);
  cells.values(GlacierCellValue::kCodes)[i] = 4;
  cells.values(GlacierCellValue::kFraction)[i] = 0.25;
  cells.values(GlacierCellValue::kFirnTotal)[i] = 30;
  cells.MarkFirnSet(i);
  cells.values(GlacierCellValue::kMassBalance)[cells.Find(6, 10)] = -7;
  cells.HandBack(run, sources);
  EXPECT_EQ(codes(4, 3), 4);
  EXPECT_EQ(fraction(4, 3), 0.25);
  EXPECT_EQ(firn_total(4, 3), 30);
  EXPECT_EQ(firn(4, 3, 0), 30);
  EXPECT_EQ(firn(4, 3, 1), 15);
  EXPECT_EQ(firn(4, 3, 2), 15);
  EXPECT_EQ(mb(6, 10), -7);
  EXPECT_EQ(firn(4, 2, 0), 0) << "a cell whose firn was not set keeps its levels";
}

}  // namespace
}  // namespace tolvo::test
