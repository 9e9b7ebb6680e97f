// The split of a band of rows at its halos: the rows a stencil of the four neighbours may
// compute while an exchange travels are those whose cells are not sent and have no
// received neighbour; the lists of each case are written by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/grid_distribution.h"
#include "framework/halo_exchange.h"
#include "framework/run_context.h"

namespace tolvo {
namespace {

struct SplitCase {
  std::string name;
  RowRange band;
  std::vector<StripRecord> receive;
  std::vector<StripRecord> send;
  RowRange leading, inner, trailing;
};

void ExpectRows(RowRange got, RowRange expected, const char* part) {
  if (expected.count() <= 0) {
    EXPECT_LE(got.count(), 0) << part << " " << got.first << ".." << got.last;
    return;
  }
  EXPECT_EQ(got.first, expected.first) << part;
  EXPECT_EQ(got.last, expected.last) << part;
}

TEST(HaloRowSplit, RowsNextToAReceivedOrSentCellWaitForTheExchange) {
  const std::vector<SplitCase> cases = {
      // A band 4..9 between two neighbours: rows 3 and 10 arrive, rows 4 and 9 leave.
      {"middle band", {4, 9}, {{3, 1, 5, 1}, {10, 1, 5, 2}}, {{4, 1, 5, 1}, {9, 1, 5, 2}}, {4, 4}, {5, 8}, {9, 9}},
      // The northern band of the grid has a neighbour to the south only.
      {"northern band", {1, 5}, {{6, 1, 5, 0}}, {{5, 1, 5, 0}}, {1, 0}, {1, 4}, {5, 5}},
      // A boundary in the middle of row 7: the neighbour's cells of row 7 arrive, so rows
      // 6 to 8 read them; row 8 also leaves.
      {"boundary within a row", {3, 12}, {{7, 4, 2, 1}}, {{8, 1, 3, 1}, {6, 4, 2, 1}}, {3, 12}, {1, 0}, {1, 0}},
      // Every row of a band of two is next to a halo.
      {"narrow band", {5, 6}, {{4, 1, 5, 1}, {7, 1, 5, 2}}, {{5, 1, 5, 1}, {6, 1, 5, 2}}, {5, 6}, {1, 0}, {1, 0}},
  };
  for (const SplitCase& k : cases) {
    SCOPED_TRACE(k.name);
    DomainLayout layout;
    layout.own_rows = k.band;
    layout.receive_list = k.receive;
    layout.send_list = k.send;
    RunContext run;
    run.strip = k.band;
    run.domain_layout = &layout;
    const HaloRowSplit split = split_rows_at_halo(run, k.band);
    ExpectRows(split.leading, k.leading, "leading");
    ExpectRows(split.inner, k.inner, "inner");
    ExpectRows(split.trailing, k.trailing, "trailing");
    // The three parts cover the band in order.
    EXPECT_EQ(split.leading.first, k.band.first);
    EXPECT_EQ(split.inner.first, split.leading.last + 1);
    EXPECT_EQ(split.trailing.first, split.inner.last + 1);
    EXPECT_EQ(split.trailing.last, k.band.last);
  }
}

TEST(HaloRowSplit, WithoutADecompositionEveryRowIsInner) {
  RunContext run;
  run.strip = {1, 8};
  const HaloRowSplit split = split_rows_at_halo(run, run.strip);
  EXPECT_LE(split.leading.count(), 0);
  EXPECT_EQ(split.inner.first, 1);
  EXPECT_EQ(split.inner.last, 8);
  EXPECT_LE(split.trailing.count(), 0);
}

}  // namespace
}  // namespace tolvo
