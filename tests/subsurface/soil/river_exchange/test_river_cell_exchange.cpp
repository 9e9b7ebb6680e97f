// The river-cell exchange on one process: which rivers the own cells draw on, and the
// linked cells' trip to the spare row and back (the process holds and computes them).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "subsurface/soil/river_exchange/river_cell_exchange.h"
#include "subsurface/soil/river_exchange/riverflow_table.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

constexpr double kNodata = -9999;

// A 3 × 4 basin of one region: sub-basin code 2 has index 1, code 5 index 2, codes 0, 1, 3
// and 4 none. Each case changes one cell; the rivers drawn are counted by hand.
TEST(RiversDrawn, OnlyOwnBasinCellsWithAKnownCodeDrawOnARiver) {
  struct Case {
    const char* name;
    double link, zone, region;
    std::vector<std::uint8_t> drawn;
  };
  const std::vector<Case> cases = {
      {"an own cell draws on the river of its code", 5, 1, 0, {0, 1, 1}},
      {"a cell of another region draws on nothing here", 5, 1, 1, {0, 1, 0}},
      {"a cell outside the basin draws on nothing", 5, kNodata, 0, {0, 1, 0}},
      {"a code without a sub-basin draws on nothing", 3, 1, 0, {0, 1, 0}},
      {"a code beyond the table draws on nothing", 7, 1, 0, {0, 1, 0}},
      {"no link", kNodata, 1, 0, {0, 1, 0}},
      {"a link of 0", 0, 1, 0, {0, 1, 0}},
  };
  const std::vector<int> code_index = {0, 0, 1, 0, 0, 2};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Grid links = test::GridOf(
        {{kNodata, 2, kNodata, kNodata}, {kNodata, kNodata, kNodata, kNodata}, {kNodata, kNodata, kNodata, kNodata}});
    Grid zone = test::GridOf({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});
    Grid regions = test::GridOf({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    links(3, 4) = k.link;
    zone(3, 4) = k.zone;
    regions(3, 4) = k.region;
    const LinkedCellGrids cells{.river_links = links.view(),
                                .zone = zone.view(),
                                .regions = regions.view(),
                                .code_index = code_index,
                                .rows = {1, 3},
                                .ncols = 4,
                                .rank = 0,
                                .nodata = kNodata};
    EXPECT_EQ(rivers_drawn(cells, 3), k.drawn);
  }
}

// The stack stores whole rows (false) or per row only a range of columns (true): rows 1
// and 2 columns 2..4, row 3 columns 0..2, so that a cell's place depends on its row's
// first column.
class RiverCellExchangeOnOneProcess : public test::LogFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // One link of two cells, (2, 3) above (3, 1), computed by this process; a grid and a
  // stack of two levels travel.
  RiverCellExchangeOnOneProcess() {
    grid_ = test::GridOf({{11, 12, 13, 14}, {21, 22, 23, 24}, {31, 32, 33, 34}});
    const std::vector<ColumnRange> columns = {{}, {2, 4}, {2, 4}, {0, 2}};
    stack_ = GetParam() ? Stack(1, 3, 4, 2, 3, columns) : Stack(1, 3, 4, 2, 3);
    for (int r = 1; r <= 3; ++r) {
      for (int c = 1; c <= 4; ++c) {
        if (!stack_.view().holds(r, c)) continue;
        for (int l = 0; l <= 2; ++l) stack_(r, c, l) = 100 * r + 10 * c + l;
      }
    }
    RiverLink link(7);
    link.AddCell({.row = 2, .col = 3, .linkId = 7});
    link.AddCell({.row = 3, .col = 1, .linkId = 7, .index = 1});
    links_.push_back(link);
    lists_.heldLinkCells = {link.cells};
    lists_.ownedLinkCells = {link.cells};
    exchange_.set_up({.river_links = &links_,
                      .lists = &lists_,
                      .spare_row = 0,
                      .ncols = 4,
                      .nodata = kNodata,
                      .rank = 0,
                      .process_count = 1},
                     {.grids = {grid_.view()}, .stacks = {stack_.view()}}, false, log_);
  }
  Grid grid_;
  Stack stack_;
  std::vector<RiverLink> links_;
  LinkCellLists lists_;
  RiverCellExchange exchange_;
};

// The spare row holds the cells in link order in columns 1 and 2, nodata past them; the
// values written there reach the cells' own places, and the row tables are whole again.
TEST_P(RiverCellExchangeOnOneProcess, LinkedCellsTravelToTheSpareRowAndBack) {
  EXPECT_EQ(exchange_.cell_value_count(), 1 + 3);  // one grid value, three stack levels
  EXPECT_EQ(exchange_.spare_columns(), 4);
  exchange_.before_step();
  double* spare = grid_.view().row_table()[0];
  ASSERT_NE(spare, nullptr);
  EXPECT_EQ(spare[1], 23);
  EXPECT_EQ(spare[2], 31);
  EXPECT_EQ(spare[3], kNodata);
  const StackRow spare_stack = stack_.view().row_table()[0];
  EXPECT_EQ(spare_stack.columns, (ColumnRange{0, 4}));
  double* spare_levels = spare_stack.values;
  EXPECT_EQ(spare_levels[3 * 1 + 2], 232);  // cell 1, level 2
  EXPECT_EQ(spare_levels[3 * 2 + 0], 310);  // cell 2, level 0
  // The solver's results in the spare row.
  spare[1] = -1;
  spare_levels[3 * 2 + 1] = -2;
  exchange_.after_step();
  EXPECT_EQ(grid_.view().row_table()[0], nullptr);
  EXPECT_EQ(stack_.view().row_table()[0].values, nullptr);
  EXPECT_TRUE(stack_.view().row_table()[0].columns.empty());
  EXPECT_EQ(grid_(2, 3), -1);
  EXPECT_EQ(grid_(3, 1), 31);
  EXPECT_EQ(stack_(3, 1, 1), -2);
  EXPECT_EQ(stack_(2, 3, 2), 232);
  EXPECT_EQ(grid_(2, 2), 22);  // an unlinked cell stays
}

// The column solver reaches the spare row only through grids that travel: its widened
// views cover row 0 and the spare columns.
TEST_P(RiverCellExchangeOnOneProcess, TheSolverReachesTheSpareRowThroughCarriedGrids) {
  SoilColumnGrids carried;
  carried.zone = grid_.view();
  carried.theta = stack_.view();
  const SoilColumnGrids& widened = exchange_.step_column_grids(carried, log_);
  EXPECT_EQ(widened.zone.rows().first, 0);
  EXPECT_EQ(widened.zone.rows().last, 3);
  EXPECT_EQ(widened.theta.rows().first, 0);
  EXPECT_EQ(widened.theta.last_col(), 4);
  // The spare row holds its columns while it stands in the row table; the other rows keep
  // the columns they store, since the solver asks a widened stack which cells it holds.
  exchange_.before_step();
  EXPECT_TRUE(widened.theta.holds(0, 4));
  exchange_.after_step();
  EXPECT_FALSE(widened.theta.holds(0, 4));
  EXPECT_EQ(widened.theta.holds(3, 4), !GetParam());
  EXPECT_EQ(widened.theta.holds(1, 1), !GetParam());
  EXPECT_TRUE(widened.theta.holds(2, 3));
}

// A grid of the solver or of the heat transfer left out of the list would make the spare
// row read a row that holds no linked cell: the run stops with the count of such grids.
TEST_P(RiverCellExchangeOnOneProcess, AGridLeftOutOfTheListStopsTheRun) {
  Grid other = test::GridOf({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
  struct Case {
    std::string entry;
    std::function<void()> widen;
  };
  const std::vector<Case> cases = {
      {"does not carry 2 grid(s) of the soil column solver",
       [&] {
         SoilColumnGrids g;
         g.zone = grid_.view();
         g.soil_types = other.view();
         g.percolation = other.view();
         exchange_.step_column_grids(g, log_);
       }},
      {"does not carry 1 grid(s) of the soil heat transfer",
       [&] {
         SoilHeatGrids g;
         g.air = other.view();
         g.temperature = stack_.view();
         exchange_.widen_heat_grids(g, log_);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.entry);
    EXPECT_EQ(test::CodeOf(k.widen), kGeneralError);
    EXPECT_TRUE(Logged("the exchange of linked river cells " + k.entry)) << console_.str();
  }
}

INSTANTIATE_TEST_SUITE_P(StackRows, RiverCellExchangeOnOneProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ColumnRanges") : std::string("WholeRows");
                         });

}  // namespace
}  // namespace tolvo
