// The example's lake moved from the southern edge (process 0's rows) to the northern edge,
// which the last process computes under three processes. The lakes gather the water and
// canopy evaporation of their cells into process 0's grids, wherever the cells lie: the
// run must end normally and write the same files as on one process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "application/broken_basin.h"
#include "support/example_basin.h"
#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

void RunWithTheLakeInTheNorth(const test::TempDir& dir, int processes) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  // The lake's one cell moved from row 8, column 6 to row 1, column 7 (sub-basin 2 both).
  test::SetGridCell("lake_codes.asc", 8, 6, "-9999")(dir.path());
  test::SetGridCell("lake_codes.asc", 1, 7, "2")(dir.path());
  test::WriteFile(dir.file("basin.ctl"), test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 2, 1, 2020));
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("reached end of simulation sucessfully"), std::string::npos) << run.output;
}

TEST(ExampleBasinLake, OnTheLastProcessRowsWritesTheSameFilesAsOnOneProcess) {
  test::TempDir one;
  RunWithTheLakeInTheNorth(one, 1);
  test::TempDir three;
  RunWithTheLakeInTheNorth(three, 3);
  std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  EXPECT_EQ(test::FirstOutputDifference(one.path(), three.path(), excluded, 0), "");
}

}  // namespace
}  // namespace tolvo
