// The loop over a process's rows: every row runs once, and a strip too small to give each
// thread kMinCellsPerThread cells runs on fewer threads (the calling thread alone for a
// small basin), so a process with a few hundred cells does not spend its step waking
// threads; a loop never runs on more threads than it has rows, and a loop of one thread
// hands its body thread number 0.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <vector>

#include "framework/parallel.h"

namespace tolvo {
namespace {

TEST(RowLoop, SmallStripsRunOnFewerThreadsAndEveryRowOnce) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(4);
  constexpr int kQuarter = static_cast<int>(kMinCellsPerThread / 4);
  struct Case {
    RowRange rows;
    int cells_per_row;
    int largest_team;  // threads the loop may use
  };
  for (const Case& k : {Case{.rows = {1, 0}, .cells_per_row = 1000, .largest_team = 1},
                        Case{.rows = {1, 10}, .cells_per_row = 8, .largest_team = 1},
                        Case{.rows = {1, 7}, .cells_per_row = kQuarter, .largest_team = 1},
                        Case{.rows = {3, 10}, .cells_per_row = kQuarter, .largest_team = 2},
                        Case{.rows = {1, 13}, .cells_per_row = kQuarter, .largest_team = 3},
                        Case{.rows = {1, 200}, .cells_per_row = kQuarter, .largest_team = 4},
                        Case{.rows = {5, 5}, .cells_per_row = 100 * kQuarter, .largest_team = 1},
                        Case{.rows = {2, 4}, .cells_per_row = 100 * kQuarter, .largest_team = 3},
                        Case{.rows = {1, 200}, .cells_per_row = 0, .largest_team = 1}}) {
    SCOPED_TRACE(::testing::Message() << "rows " << k.rows.first << ".." << k.rows.last << " of " << k.cells_per_row
                                      << " cells");
    EXPECT_EQ(row_team_size(k.rows, k.cells_per_row, kMinCellsPerThread), k.largest_team);
    // The loop itself follows this process's rule, which the suite lowers to one cell.
    const int team = row_team_size(k.rows, k.cells_per_row);
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(k.rows.last) + 1);
    std::atomic<int> highest_thread{0};
    std::atomic<int> outside_team{0};
    for_each_row_by_thread(k.rows, k.cells_per_row, [&](int r, int t) {
      ++visits[static_cast<std::size_t>(r)];
      if (omp_get_num_threads() > team) ++outside_team;
      int seen = highest_thread.load();
      while (t > seen && !highest_thread.compare_exchange_weak(seen, t)) {
      }
    });
    for (int r = 1; r <= k.rows.last; ++r) {
      EXPECT_EQ(visits[static_cast<std::size_t>(r)].load(), k.rows.contains(r) ? 1 : 0) << "row " << r;
    }
    EXPECT_EQ(outside_team.load(), 0);
    EXPECT_LT(highest_thread.load(), team);
  }
  omp_set_num_threads(threads);
}

}  // namespace
}  // namespace tolvo
