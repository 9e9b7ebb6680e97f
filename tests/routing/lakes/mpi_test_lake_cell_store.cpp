// The store of the lake cells under 1, 2 and 3 processes, with the cells of one row dealt to
// several processes (the decomposition deals cells, not rows): process 0 lists every lake
// cell once, in the order of the grid's rows and columns, whoever computes it; each value
// comes from the process that computes the cell and goes back to it alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/grid_distribution.h"
#include "framework/run_context.h"
#include "routing/lakes/lake_cell_store.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::WorldRank;
using test::WorldSize;

constexpr double N = kNodata;
constexpr double kNotMine = -1;

TEST(LakeCellStore, CellsOfOneRowOnSeveralProcessesKeepTheGridsOrderAndTheirOwners) {
  const int rank = WorldRank();
  const int size = WorldSize();
  constexpr int nrows = 3;
  constexpr int ncols = 4;
  // Lake 7 on four cells of rows 1 and 2, lake 8 on two cells of row 3.
  const Grid lakes = test::GridOf({{N, 7, 7, 7}, {N, N, 7, N}, {8, 8, N, N}});
  // The cell (r, c) is computed by process (r + c) mod size: neighbours in a row differ.
  const auto owner = [&](int r, int c) { return (r + c) % size; };
  Grid regions(1, nrows, ncols, nrows);
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) regions(r, c) = owner(r, c);
  }
  const std::vector<ColumnRange> columns = {{0, -1}, {1, ncols}, {1, ncols}, {1, ncols}};
  DomainLayout layout;
  layout.own_rows = {1, nrows};
  layout.regions = std::as_const(regions).view();
  layout.column_ranges = columns;
  const RunContext run{.geometry = {.ncols = ncols, .nrows = nrows, .cellsize = 10, .nodata_value = N},
                       .strip = {1, nrows},
                       .rank = rank,
                       .process_count = size,
                       .domain_layout = &layout};

  // Every process knows the values of the cells it computes only.
  const auto own_values = [&](auto value) {
    Grid grid(1, nrows, ncols, nrows);
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) grid(r, c) = owner(r, c) == rank ? value(r, c) : kNotMine;
    }
    return grid;
  };
  const Grid elevation = own_values([](int r, int c) { return 100.0 * r + c; });
  Grid ponding = own_values([](int r, int c) { return 1000.0 * r + 10.0 * c; });
  Stack tracer(1, nrows, ncols, 2, nrows);
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      tracer(r, c, 0) = owner(r, c) == rank ? r + c / 10.0 : kNotMine;
      tracer(r, c, 1) = 55;
    }
  }

  LakeCellStore store;
  store.Collect(run, {.lake_codes = lakes.view(), .elevation = elevation.view(), .max_ponding = {}, .zones = {}}, 1);
  // The lake cells in the order of the grid's rows and columns.
  const std::vector<std::pair<int, int>> order = {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {3, 1}, {3, 2}};
  long long in_all = 0;
  for (int q = 0; q < size; ++q) {
    long long expected = 0;
    for (const auto& [r, c] : order) expected += owner(r, c) == q ? 1 : 0;
    EXPECT_EQ(store.cells_per_rank()[static_cast<std::size_t>(q)], expected) << "process " << q;
    in_all += store.cells_per_rank()[static_cast<std::size_t>(q)];
  }
  EXPECT_EQ(in_all, 6);

  const std::vector<LakeCellField> fields = {{ponding.view(), {}, store.values(LakeQuantity::kPonding)},
                                             {{}, tracer.view(), store.tracer_store(1)}};
  store.Gather(run, fields);
  if (rank == 0) {
    ASSERT_EQ(store.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto [r, c] = order[i];
      SCOPED_TRACE(testing::Message() << "row " << r << ", col " << c);
      EXPECT_EQ(store.cells()[i].r, r);
      EXPECT_EQ(store.cells()[i].c, c);
      EXPECT_EQ(store.cells()[i].code, r < 3 ? 7 : 8);
      EXPECT_EQ(store.elevation()[i], 100.0 * r + c);
      EXPECT_EQ(store.zones()[i], N);  // no zone grid given
      EXPECT_EQ(store.values(LakeQuantity::kPonding)[i], 1000.0 * r + 10.0 * c);
      EXPECT_EQ(store.tracer_store(1)[i], r + c / 10.0);
      // The lake writes its cells by their place in the list.
      store.values(LakeQuantity::kPonding)[i] = -10.0 * static_cast<double>(i + 1);
      store.tracer_store(1)[i] = -100.0 * static_cast<double>(i + 1);
    }
  } else {
    EXPECT_EQ(store.size(), 0U);
  }

  store.Scatter(run, fields);
  for (int r = 1; r <= nrows; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      SCOPED_TRACE(testing::Message() << "row " << r << ", col " << c);
      const auto place = std::ranges::find(order, std::pair{r, c});
      const bool lake = place != order.end();
      const double i = static_cast<double>(place - order.begin()) + 1;
      if (owner(r, c) != rank) {
        EXPECT_EQ(ponding(r, c), kNotMine);
        EXPECT_EQ(tracer(r, c, 0), kNotMine);
      } else {
        EXPECT_EQ(ponding(r, c), lake ? -10 * i : 1000.0 * r + 10.0 * c);
        EXPECT_EQ(tracer(r, c, 0), lake ? -100 * i : r + c / 10.0);
      }
      EXPECT_EQ(tracer(r, c, 1), 55);
    }
  }
}

}  // namespace
}  // namespace tolvo
