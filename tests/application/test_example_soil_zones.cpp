// The example basin whose soil model takes a zone grid of its own that reaches one cell
// beyond the run's zone grid (row 1, column 1, with a soil type and a land use there), with
// the fields irrigated from the rivers from the second day. The run computes only the cells
// of its zone grid: the cell beyond it takes no irrigation and counts in none of the
// irrigation's sums, on any number of processes. Under three processes (of two threads)
// that cell's row belongs to the highest rank; process 0 holds it only on one process.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "application/broken_basin.h"
#include "support/example_basin.h"
#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

void RunWithWiderSoilZones(const test::TempDir& dir, int processes, int threads = 1) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  fs::copy_file(dir.file("zones.asc"), dir.file("soil_zones.asc"));
  test::SetGridCell("soil_zones.asc", 1, 1, "1")(dir.path());
  test::SetGridCell("soils.asc", 1, 1, "20")(dir.path());
  test::SetGridCell("landuse.asc", 1, 1, "3")(dir.path());
  test::WriteFile(dir.file("basin.ctl"), test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 2, 1, 2020));
  test::ReplaceText("basin.ctl", "zones.asc zonegrid_soilmodel 0", "soil_zones.asc zonegrid_soilmodel 0")(dir.path());
  test::ReplaceText("basin.ctl", "1 field 2 2 80 30 starting from 03 23", "1 field 2 2 80 30 starting from 01 02")(
      dir.path());
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes, "", 0, threads);
  ASSERT_EQ(run.status, 0) << run.output;
}

TEST(ExampleBasinSoilZones, ACellBeyondTheZoneGridTakesNoIrrigationOnAnyProcessCount) {
  test::TempDir one;
  RunWithWiderSoilZones(one, 1);
  test::TempDir three;
  RunWithWiderSoilZones(three, 3, 2);
  // The fields of sub-basin 1 take river water from the first hour of the second day.
  const std::string table = test::ReadFile(one.file("out/irrigation_surface_water.stat"));
  const std::size_t at = table.find("2020\t 1\t 2\t 1\t");
  ASSERT_NE(at, std::string::npos) << table;
  std::istringstream row(table.substr(at, table.find('\n', at) - at));
  double year = 0, month = 0, day = 0, hour = 0, subbasin1 = 0;
  row >> year >> month >> day >> hour >> subbasin1;
  EXPECT_GT(subbasin1, 0) << table.substr(at, 80);
  std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  excluded.push_back({"soil_zones\\.asc", "an input of the runs"});
  EXPECT_EQ(test::FirstOutputDifference(one.path(), three.path(), excluded, 0), "");
}

}  // namespace
}  // namespace tolvo
