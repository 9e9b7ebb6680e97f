// The sub-models that number sub-basins (irrigation, groundwater, surface and discharge
// routing) number them as the soil model ranks "zonegrid_soilmodel". A run whose zone grid
// carries other codes than "zonegrid_soilmodel" over the same cells must irrigate the same
// fields from the same rivers as the example, where both are one file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

// The example's zone grid with the codes of its two sub-basins exchanged: the reader ranks
// the right half first, the soil model the left half, whose fields irrigate.
constexpr const char* kExchangedZones =
    "ncols 10\nnrows 8\nxllcorner 3500000\nyllcorner 5300000\ncellsize 100\nNODATA_value -9999\n"
    "-9999 -9999 2 2 2 1 1 1 -9999 -9999\n"
    "2 2 2 2 2 1 1 1 1 1\n"
    "2 2 2 2 2 1 1 1 1 1\n"
    "2 2 2 2 2 1 1 1 1 1\n"
    "2 2 2 2 2 1 1 1 1 1\n"
    "2 2 2 2 2 1 1 1 1 1\n"
    "2 2 2 2 2 1 1 1 1 1\n"
    "-9999 2 2 2 2 1 1 1 1 -9999\n";

// The output files of two days of the example (11 and 12 January: the fields of sub-basin
// 1 are irrigated from its river on the 12th), with the zone grid `zone_grid`.
std::map<std::string, std::string> RunTwoDays(const test::TempDir& dir, const std::string& zone_grid, int processes) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  test::WriteFile(dir.file("zones_exchanged.asc"), kExchangedZones);
  std::string text = test::ReadFile(dir.file("basin.ctl"));
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"[zone_grid]\nzones.asc", "[zone_grid]\n" + zone_grid},
        {"1     start day", "11    start day"},
        // The irrigation of late March moved to 10 January, so that
        // the fields are irrigated on the 12th; both runs start from
        // the state the model computes, which follows the zone grid.
        {"starting from 03 23 with", "starting from 01 10 with"},
        {"3     read control parameter for storage grids", "0     read control parameter for storage grids"},
        {"1     heads read from", "0     heads read from"},
        {"31    end day\n3     end month", "12    end day\n1     end month"}}) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  test::WriteFile(dir.file("basin.ctl"), text);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  EXPECT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "out")) {
    out[entry.path().filename().string()] = test::ReadFile(entry.path().string());
  }
  return out;
}

// The largest value of a table's rows (lines that begin with the year), after the date.
double LargestValue(const std::string& table) {
  std::istringstream in(table);
  double largest = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("2020")) continue;
    std::istringstream row(line);
    std::string field;
    for (int i = 0; i < 4 && row >> field; ++i) {
    }
    for (double v = 0; row >> v;) largest = std::max(largest, v);
  }
  return largest;
}

TEST(ExampleBasinSubbasins, IrrigationAndRoutingFollowTheSoilModelsSubbasinsWhateverTheZoneGridsCodes) {
  test::TempDir same_file;
  const std::map<std::string, std::string> example = RunTwoDays(same_file, "zones.asc", 1);
  ASSERT_GT(LargestValue(example.at("irrigation_surface_water.stat")), 0) << "the example irrigates no field";
  for (int processes : {1, 3}) {
    SCOPED_TRACE(testing::Message() << processes << " processes");
    test::TempDir exchanged;
    const std::map<std::string, std::string> run = RunTwoDays(exchanged, "zones_exchanged.asc", processes);
    // The surface-water demand of the fields, the river water it takes in the discharge
    // routing, and the reservoir downstream.
    for (const char* name : {"irrigation_surface_water.stat", "Qstat.txt", "reservoir_2.txt"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(run.contains(name));
      EXPECT_EQ(test::FirstDifferentLine(example.at(name), run.at(name)), "");
    }
  }
}

}  // namespace
}  // namespace tolvo
