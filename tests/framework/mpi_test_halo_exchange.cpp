// The halo exchange of several grids started and finished apart, with a maximum agreed in
// the same wait, over 1, 2 and 3 processes: the halo rows hold the neighbours' cells, every
// process holds the largest values, and inner rows written before the wait stay as written.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "framework/halo_exchange.h"
#include "framework/run_context.h"
#include "support/row_bands.h"

namespace tolvo {
namespace {

using test::WorldRank;
using test::WorldSize;

constexpr int kRows = 12;
constexpr int kCols = 4;

TEST(HaloExchangeMpi, GridsAndAMaximumTravelWithOneWait) {
  const int rank = WorldRank();
  const test::RowBandLayout bands(rank, WorldSize(), kRows, kCols);
  RunContext run;
  run.strip = bands.layout().own_rows;
  run.domain_layout = &bands.layout();
  const RowRange held = test::HeldRowsOf(rank, WorldSize(), kRows);
  std::array<Grid, 2> grids{Grid(held.first, held.last, kCols, kRows), Grid(held.first, held.last, kCols, kRows)};
  const auto value = [](int g, int r, int c) { return 1000.0 * g + 10.0 * r + c; };
  for (int g = 0; g < 2; ++g) {
    grids[static_cast<std::size_t>(g)].fill(-1);
    for (int r = run.strip.first; r <= run.strip.last; ++r) {
      for (int c = 1; c <= kCols; ++c) grids[static_cast<std::size_t>(g)](r, c) = value(g, r, c);
    }
  }
  const std::vector<GridView> views{grids[0].view(), grids[1].view()};
  const HaloRowSplit split = split_rows_at_halo(run, run.strip);
  HaloExchange halo;
  halo.PostHalos(run, views);
  // The inner rows take new values while the strips travel; none of them is sent.
  for (int r = split.inner.first; r <= split.inner.last; ++r) {
    for (int c = 1; c <= kCols; ++c) grids[0](r, c) = -value(0, r, c);
  }
  const std::array<double, 2> mine{static_cast<double>(rank), -static_cast<double>(rank)};
  halo.PostMaxReduction(mine);
  halo.WaitHaloRequests();
  EXPECT_EQ(halo.pending(), 0U);
  ASSERT_EQ(halo.reduced_max().size(), 2U);
  EXPECT_EQ(halo.reduced_max()[0], WorldSize() - 1);
  EXPECT_EQ(halo.reduced_max()[1], 0);
  const RowRange with_halo = run.strip_with_halo();
  for (int g = 0; g < 2; ++g) {
    for (int r = with_halo.first; r <= with_halo.last; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        const double inner = g == 0 && split.inner.contains(r) ? -1 : 1;
        EXPECT_EQ(grids[static_cast<std::size_t>(g)](r, c), inner * value(g, r, c)) << g << " " << r << " " << c;
      }
    }
  }
}

}  // namespace
}  // namespace tolvo
