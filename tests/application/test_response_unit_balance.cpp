// The basin balance of a spin-up with the sub-basins as hydrologic response units. Every
// other cell of a unit takes its master's state and fluxes, so the copies make and remove
// water that no flux carries: the soil water and the ponds of the start state, which the
// master's replace in the first step, and the groundwater model's hand-back to each cell,
// which the aquifer gives or takes per cell while the cell's soil drains or fills as its
// master's did. The soil model logs them, and the summary books them as water made by the
// copies. Surface routing steps aside in such a run and reads no state, so the runoff it
// held in the start file is not the run's. The masters lie in the top row, on process 0's
// rows, while most cells of their units lie on other processes' rows: the booked water and
// the balance are the same under 1 and 3 processes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

std::string RunSpinUp(int processes, const test::TempDir& dir, int end_day = 3, int end_month = 1) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), end_day, end_month, 2020);
  const std::string before = "[snow_model]";
  const std::size_t at = control.find(before);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) control.replace(at, before.size(), "[SpinUp]\n2\n0 1\n0\n\n[snow_model]");
  test::WriteFile(dir.file("basin.ctl"), control);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  EXPECT_EQ(run.status, 0) << run.output;
  return run.status == 0 ? test::ExampleSummary(dir.path(), "basin.ctl") : std::string();
}

TEST(ResponseUnitBalance, CopiesOfTheMastersAreBookedSoThatTheBasinBalanceClosesOnOneAndThreeProcesses) {
  const test::TempDir one;
  const test::TempDir three;
  const std::string summary_one = RunSpinUp(1, one);
  const std::string summary_three = RunSpinUp(3, three);
  ASSERT_FALSE(summary_one.empty());
  ASSERT_FALSE(summary_three.empty());
  const double copies = test::SummaryValue(summary_one, "made by response-unit copies");
  // The start state holds each cell's own soil water; the copies replace it with the
  // master's in the first step, which is water of several mm over the basin.
  EXPECT_GT(std::abs(copies), 1.0) << summary_one;
  // The start state holds a pond of 269.817 mm on the lake cell (state_pond.asc), one of the
  // basin's 74 cells and no master; the masters hold no ponds, so the first copy empties it.
  EXPECT_NEAR(test::SummaryValue(summary_one, "ponding"), -269.817 / 74, 0.01) << summary_one;
  // Conservation: what entered, left and stayed in the basin, with the copies' water,
  // agree to 0.01 mm, well below the hand-back (about 0.3 mm) and the start file's runoff
  // of surface routing (about 0.1 mm) that the balance would miss.
  for (const std::string* summary : {&summary_one, &summary_three}) {
    EXPECT_LT(std::abs(test::SummaryValue(*summary, "remainder")), 0.01) << *summary;
  }
  // The summary is made from the run's files alone: the same files give the same summary.
  EXPECT_EQ(summary_three, summary_one) << "1 process:\n" << summary_one << "\n3 processes:\n" << summary_three;
}

// Over six weeks the canopy below the snow model holds snow melt that the layered snow pack
// of the soil does not release in the same step; the soil's top layers give that water, so
// the balance keeps closing (it lost 0.0105 mm to 15 February while that water came from
// nothing; 0.001 mm remain).
TEST(ResponseUnitBalance, SixWeeksOfRainOnSnowUnderTheCanopyClose) {
  const test::TempDir dir;
  const std::string summary = RunSpinUp(1, dir, 15, 2);
  ASSERT_FALSE(summary.empty());
  EXPECT_LT(std::abs(test::SummaryValue(summary, "remainder")), 0.004) << summary;
}

}  // namespace
}  // namespace tolvo
