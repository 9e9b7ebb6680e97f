// The example basin with a hole of 4 × 3 cells in its zone grid, where the elevation model
// keeps its heights. Slope and aspect of the cells around the hole look into it. Under
// three processes the hole lies across the band boundary of process 0, whose elevation
// model the halo exchange fills from a neighbour that holds only its own cells' heights:
// the terrain, and with it the radiation and everything downstream, must still be what one
// process computes.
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

void RunWithAHole(const test::TempDir& dir, int processes) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  // Rows 3 to 6, columns 4 to 6 of the zone grid outside the basin.
  for (int row = 3; row <= 6; ++row) {
    for (int col = 4; col <= 6; ++col) test::SetGridCell("zones.asc", row, col, "-9999")(dir.path());
  }
  test::WriteFile(dir.file("basin.ctl"), test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 2, 1, 2020));
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("reached end of simulation sucessfully"), std::string::npos) << run.output;
}

TEST(ExampleBasinZoneHole, TerrainAroundTheHoleAndTheResultsAreThoseOfOneProcess) {
  test::TempDir one;
  RunWithAHole(one, 1);
  test::TempDir three;
  RunWithAHole(three, 3);
  std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  // The state grids and stacks written at the end hold, in the hole's cells, what one
  // process holds there (the start state read, or 0) and nodata under several processes.
  excluded.push_back({"out/(state_.*|soil_temperature\\.stk)", "cells outside the basin"});
  EXPECT_EQ(test::FirstOutputDifference(one.path(), three.path(), excluded, 0), "");
}

}  // namespace
}  // namespace tolvo
