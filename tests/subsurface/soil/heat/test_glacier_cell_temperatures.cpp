#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "subsurface/soil/heat/glacier_cell_temperatures.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

// A map drawn row by row: '.' outside the basin, 'g' a basin cell that lends nothing
// (glacier), 'd' a donor.
std::vector<RingCell> Draw(const std::vector<std::string>& rows) {
  std::vector<RingCell> cells;
  for (const std::string& row : rows) {
    for (const char ch : row) {
      cells.push_back(ch == 'd' ? RingCell::kDonor : ch == 'g' ? RingCell::kBasin : RingCell::kOutside);
    }
  }
  return cells;
}

struct DonorCase {
  const char* name;
  std::vector<std::string> map;
  GridCell glacier;
  std::optional<GridCell> donor;
};

// Rings are scanned clockwise from the cell straight above: right along the upper row,
// down the right column, left along the lower row, up the left column and right again
// to the start; the first donor wins, a nearer ring before a farther one.
TEST(GlacierTemperatureDonor, RingOrderAndEnd) {
  const std::vector<DonorCase> cases = {
      {"straight above before the upper left corner", {"ddg", "ggg", "ggg"}, {2, 2}, GridCell{1, 2}},
      {"right column before the wrap to the upper left", {"dgg", "ggd", "ggg"}, {2, 2}, GridCell{2, 3}},
      {"the right column runs down to the lower right corner", {"ggg", "dgg", "gdd"}, {2, 2}, GridCell{3, 3}},
      {"lower row, leftwards, before the left column", {"ggg", "dgg", "dgg"}, {2, 2}, GridCell{3, 1}},
      {"left column upwards, before the upper left corner", {"dgg", "dgg", "ggg"}, {2, 2}, GridCell{2, 1}},
      {"the upper left corner is the ring's last cell", {"dgg", "ggg", "ggg"}, {2, 2}, GridCell{1, 1}},
      {"a ring of glacier cells leads to the next ring",
       {".....", ".ggg.", ".ggg.", ".ggg.", "d...."},
       {3, 3},
       GridCell{5, 1}},
      {"a ring without a basin cell ends the search",
       {"d....", ".....", "..g..", ".....", "....."},
       {3, 3},
       std::nullopt},
      {"cells outside the grid are skipped", {"gg.", "gdg", "..."}, {1, 1}, GridCell{2, 2}},
      {"an all-glacier basin has no donor", {"ggg", "ggg"}, {1, 2}, std::nullopt},
      {"ring 2 in order: right column before the lower row and the left column",
       {".....", ".ggg.", "dgggd", ".ggg.", "..d.."},
       {3, 3},
       GridCell{3, 5}},
  };
  for (const DonorCase& k : cases) {
    const std::vector<RingCell> cells = Draw(k.map);
    const RingMap map{
        .cells = cells, .nrows = static_cast<int>(k.map.size()), .ncols = static_cast<int>(k.map[0].size())};
    EXPECT_EQ(find_temperature_donor(map, k.glacier.row, k.glacier.col), k.donor) << k.name;
  }
}

// The map as runs, merged from three processes, answers as the whole map does, cell by
// cell. Drawn: '.' outside the basin, a digit a donor computed by that process, a letter
// a glacier cell computed by process 0 ('a'), 1 ('b') or 2 ('c'), 'x' a basin cell no
// process computes (outside, for the search). The processes' rows overlap in rows 3 and 7,
// whose cells two processes share; row 10 lies in no process's rows.
TEST(GlacierTemperatureDonor, RunsMergedFromSeveralProcessesAnswerAsTheWholeMap) {
  const std::vector<std::string> drawn = {
      "..aa0000....",  //
      ".aaaa00.....",  //
      "0aab11bb1...",  //
      "11bbbb11..b.",  //
      "..bbbx......",  //
      "..bbbbbb..1.",  //
      "2.bccc22....",  //
      "22cccccc....",  //
      "...2222...cc",  //
      "0000000000a0",
  };
  const int nrows = static_cast<int>(drawn.size()), ncols = static_cast<int>(drawn[0].size());
  const auto at = [&](int r, int c) { return drawn[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)]; };
  const auto computed_by = [&](int r, int c) {
    const char ch = at(r, c);
    if (ch >= '0' && ch <= '2') return ch - '0';
    if (ch >= 'a' && ch <= 'c') return ch - 'a';
    return -1;
  };
  const std::vector<RowRange> strips = {{1, 3}, {3, 7}, {7, 9}};
  std::vector<int> given;  // the processes' runs, one process after the other
  for (int p = 0; p < 3; ++p) {
    for (int r = strips[static_cast<std::size_t>(p)].first; r <= strips[static_cast<std::size_t>(p)].last; ++r) {
      const auto mark_of = [&](int c) {
        if (at(r, c) == '.') return kOutsideBasin;
        if (computed_by(r, c) != p) return kComputedElsewhere;
        return std::isdigit(at(r, c)) ? p : kLendsNothing;
      };
      append_mark_runs(r, ncols, mark_of, given);
    }
  }
  const MarkRuns runs = merge_mark_runs(given, nrows);
  const RunMap run_map = runs.view(nrows, ncols);

  std::vector<std::string> whole = drawn;
  for (std::string& row : whole) {
    for (char& ch : row) ch = std::isdigit(ch) ? 'd' : ch >= 'a' && ch <= 'c' ? 'g' : '.';
  }
  whole.back() = std::string(static_cast<std::size_t>(ncols), '.');
  const std::vector<RingCell> cells = Draw(whole);
  const RingMap map{.cells = cells, .nrows = nrows, .ncols = ncols};
  for (int r = 1; r <= nrows; ++r) {
    const std::span<const MarkRun> row = run_map.row(r);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.front().col, 1) << "row " << r;
    for (std::size_t i = 1; i < row.size(); ++i) {
      EXPECT_LT(row[i - 1].col, row[i].col) << "row " << r;
      EXPECT_NE(row[i - 1].mark, row[i].mark) << "row " << r;
    }
    for (int c = 1; c <= ncols; ++c) {
      SCOPED_TRACE(testing::Message() << "cell " << r << ", " << c);
      const char ch = whole[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
      const int mark = ch == 'd' ? computed_by(r, c) : ch == 'g' ? kLendsNothing : kOutsideBasin;
      EXPECT_EQ(run_map.mark(r, c), mark);
      const std::optional<GridCell> donor = find_temperature_donor(run_map, r, c);
      EXPECT_EQ(donor, find_temperature_donor(map, r, c));
      if (donor) {
        EXPECT_EQ(run_map.mark(donor->row, donor->col), computed_by(donor->row, donor->col));
      }
    }
  }
}

// On one process: in a 3 × 3 basin the glacier cell (2, 2) takes the profile of its donor
// (1, 2), shifted by the lapse rate for the donor standing 10 m higher: 0.007 K/m · 10 m.
// A partly glacierized cell lends, a cell outside the basin does not, and a cell that
// is no own cell is not touched.
TEST(GlacierCellTemperatures, AGlacierCellTakesItsDonorsProfileShiftedByTheLapseRate) {
  constexpr double kNodata = -9999;
  Grid zone = test::GridOf({{kNodata, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  Grid glacier = test::GridOf({{0, 0.5, 1}, {1, 1, 1}, {1, 1, 1}});
  Stack T(1, 3, 3, 2, 3), z(1, 3, 3, 2, 3);
  for (int r = 1; r <= 3; ++r) {
    for (int c = 1; c <= 3; ++c) {
      for (int l = 0; l <= 2; ++l) T(r, c, l) = -(10.0 * r + c) - 0.25 * l;
      z(r, c, 1) = 100 - 10.0 * r;
    }
  }
  GlacierCellTemperatures temperatures;
  temperatures.take({.zone = zone.view(),
                     .glacier = glacier.view(),
                     .temperature = T.view(),
                     .geodetic_heads = z.view(),
                     .own_cell = [&](int r, int c) { return zone(r, c) != kNodata && !(r == 3 && c == 3); },
                     .rows = {1, 3},
                     .nrows = 3,
                     .ncols = 3,
                     .nodata = kNodata,
                     .rank = 0,
                     .process_count = 1});
  const double shift = 0.007 * 10;
  for (int l = 0; l <= 2; ++l) {
    SCOPED_TRACE(l);
    EXPECT_DOUBLE_EQ(T(2, 2, l), -12 - 0.25 * l + shift);  // donor (1, 2) above
    EXPECT_DOUBLE_EQ(T(1, 3, l), -12 - 0.25 * l);          // donor (1, 2) to the left, level
    EXPECT_DOUBLE_EQ(T(3, 3, l), -33 - 0.25 * l);          // not this process's cell
    EXPECT_DOUBLE_EQ(T(1, 2, l), -12 - 0.25 * l);          // the donor keeps its own
  }
}

}  // namespace
}  // namespace tolvo
