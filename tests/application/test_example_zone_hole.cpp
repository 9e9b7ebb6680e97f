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

void RunWithAHole(const test::TempDir& dir, int processes, bool binary) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  // Rows 3 to 6, columns 4 to 6 of the zone grid outside the basin.
  for (int row = 3; row <= 6; ++row) {
    for (int col = 4; col <= 6; ++col) test::SetGridCell("zones.asc", row, col, "-9999")(dir.path());
  }
  std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 2, 1, 2020);
  if (binary) {
    const std::string ascii = "WriteAsciiGrids = 1";
    const std::size_t at = control.find(ascii);
    ASSERT_NE(at, std::string::npos);
    control.replace(at, ascii.size(), "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
  }
  test::WriteFile(dir.file("basin.ctl"), control);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("reached end of simulation sucessfully"), std::string::npos) << run.output;
}

// Grids and stacks as text and as binary doubles: the cells of the hole are nodata in both,
// whatever a process holds there.
TEST(ExampleBasinZoneHole, TerrainAroundTheHoleAndTheResultsAreThoseOfOneProcess) {
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary doubles" : "ASCII");
    test::TempDir one;
    RunWithAHole(one, 1, binary);
    test::TempDir three;
    RunWithAHole(three, 3, binary);
    const std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
    EXPECT_EQ(test::FirstOutputDifference(one.path(), three.path(), excluded, 0), "");
  }
}

}  // namespace
}  // namespace tolvo
