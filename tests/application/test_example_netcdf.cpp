// The example basin with its grids and stacks written as netCDF files: a run on two
// processes, where every process writes its own rows into each file, writes the files of
// a run on one process, header and values (as ncdump shows them), time step for time step,
// with the latitudes and longitudes of every cell (given as grids) and the response units
// of a spin-up, which process 0 writes from the rows of both.
// The runs are the last nine hours of 1 January: with the sun still up at their start, the
// shading of the terrain at sunset, files that every step or every stack level appends to,
// the daily sums written at the day's end and the state written at the run's end. (The
// rows of a middle process and of processes without rows of their own are the shared-row
// write's tests under three processes; three processes of the sanitizer build take ten
// times as long as two here.)
#include <gtest/gtest.h>

#include <algorithm>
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

// The evening of the example's first day under `processes` processes, its output as netCDF
// files.
void RunNetCDFEvening(const test::TempDir& dir, int processes) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  std::string text = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 1, 1, 2020);
  const std::string start = "1     start hour";
  const std::size_t start_at = text.find(start);
  ASSERT_NE(start_at, std::string::npos);
  text.replace(start_at, start.size(), "16    start hour");
  const std::size_t ascii = text.find("WriteAsciiGrids = 1");
  ASSERT_NE(ascii, std::string::npos);
  text.replace(ascii, 19, "WriteNetcdfGrids = 1");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"28 number of standard grids",
                                            "30 number of standard grids\n"
                                            "lat.asc latitude 0 readcode = 0 defaultValue = 47.5\n"
                                            "lon.asc longitude 0 readcode = 0 defaultValue = 11.25"},
        {"[snow_model]", "[SpinUp]\n2\n0 1\n0\n\n[snow_model]"}}) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  test::WriteFile(dir.file("basin.ctl"), text);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  ASSERT_EQ(run.status, 0) << run.output;
}

TEST(ExampleNetCDF, TwoProcessesWriteTheFilesOfOne) {
  const test::TempDir one;
  const test::TempDir two;
  RunNetCDFEvening(one, 1);
  RunNetCDFEvening(two, 2);
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(one.path() / "out")) {
    const std::string name = entry.path().filename().string();
    // The decomposition grid differs with the number of processes.
    if (entry.path().extension() == ".nc" && name.rfind("MPIRegions", 0) != 0) files.push_back(name);
  }
  ASSERT_GE(files.size(), 5u);
  ASSERT_TRUE(std::ranges::find(files, "MasterHydrologicResponseUnits.nc") != files.end());
  const std::vector<double> zone_cells = test::AsciiGridValues(one.file("zones.asc"));
  const auto basin_cells = static_cast<int>(zone_cells.size() - std::ranges::count(zone_cells, -9999.0));
  bool appended = false;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const fs::path other = two.path() / "out" / name;
    ASSERT_TRUE(fs::exists(other));
    const std::string dump = test::NetCDFDump((one.path() / "out" / name).string());
    EXPECT_EQ(test::NetCDFDump(other.string()), dump);
    // Every basin cell (and some of its neighbours) has the latitude given.
    const std::size_t lat = dump.find(" lat =");
    ASSERT_NE(lat, std::string::npos) << dump;
    std::string lat_values = dump.substr(lat + 6, dump.find(';', lat) - lat - 6);
    std::ranges::replace(lat_values, ',', ' ');
    std::istringstream lat_in(lat_values);
    int latitudes = 0;
    for (std::string value; lat_in >> value;) latitudes += value == "47.5" ? 1 : 0;
    EXPECT_GE(latitudes, basin_cells) << dump;
    appended = appended || dump.find("t = UNLIMITED ; // (1 currently)") == std::string::npos;
  }
  // Files that later writes (steps, stack levels) append to.
  EXPECT_TRUE(appended) << "no file holds more than one time step";
  // The decomposition grid, which both processes write with their own cells: each basin
  // cell names process 0 or 1, and only the cells outside the zone grid are nodata.
  const std::string regions = test::NetCDFDump((two.path() / "out" / "MPIRegions_0.nc").string());
  const std::size_t data = regions.find("MPIRegions =");
  ASSERT_NE(data, std::string::npos) << regions;
  std::string values = regions.substr(data + 12, regions.find(';', data) - data - 12);
  std::ranges::replace(values, ',', ' ');
  std::istringstream in(values);
  std::map<std::string, int> counts;
  for (std::string value; in >> value;) ++counts[value];
  const std::vector<double> zones = test::AsciiGridValues(two.file("zones.asc"));
  const auto outside = static_cast<int>(std::ranges::count(zones, -9999.0));
  EXPECT_EQ(counts["-9999"], outside) << regions;
  EXPECT_GT(counts["0"], 0) << regions;
  EXPECT_GT(counts["1"], 0) << regions;
  EXPECT_EQ(counts["0"] + counts["1"] + outside, static_cast<int>(zones.size())) << regions;
}

}  // namespace
}  // namespace tolvo
