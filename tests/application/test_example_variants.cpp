// Variants of the example basin whose work crosses the rows of the processes write the
// same files, byte for byte, under 1, 2 and 3 processes:
// - a spin-up with the sub-basins as hydrologic response units: the master of each unit is
//   its first cell, in the top row, which under 2 and 3 processes lies on another process's
//   rows than most cells of its unit; once over days without snow and once over days on
//   which snow evaporates; and once with the units classed by the soil types, a grid that
//   every process, process 0 included, holds over its own rows only;
// - a temperature pre-spin-up before the run, whose degree-day grids and soil temperature
//   stack every process writes with the cells it computes;
// - snow slides (degree-day method with slides), which process 0 computes over the whole
//   grid; the run reaches the snow of 9 and 10 January;
// - cells of a fractional relative area, whose weighted runoff every sub-model sums over
//   the cells of all processes: the storage content file, written with 17 digits, holds
//   the same queues and storages of the sub-basins' runoff whatever the process count;
//   once with cell sizes given as grids that change from cell to cell, whose areas the
//   surface routing's flow-time zones sum also over the rows that two processes share.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/example_basin.h"
#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

// A grid the variant adds to the example: its file and the value of each cell (row, column).
struct AddedGrid {
  const char* file;
  double (*value)(int, int);
};

struct Variant {
  const char* name;
  int end_day;                                             // of January 2020
  std::vector<std::pair<std::string, std::string>> edits;  // of basin.ctl, each text replaced once
  std::vector<AddedGrid> grids = {};                       // with the header of the zone grid
};

std::string StandardGrids(int count, const std::string& lines) {
  return std::to_string(count) + " number of standard grids\n" + lines;
}

const Variant kVariants[] = {
    {"ResponseUnits", 3, {{"[snow_model]", "[SpinUp]\n2\n0 1\n0\n\n[snow_model]"}}},
    // The same from 8 January: snow lies on the 9th, and evaporates from the snow that each
    // cell takes over from its unit's master.
    {"ResponseUnitsWithSnow",
     9,
     {{"[snow_model]", "[SpinUp]\n2\n0 1\n0\n\n[snow_model]"}, {"1     start day\n", "8     start day\n"}}},
    {"ResponseUnitsOfSoilTypes", 3, {{"[snow_model]", "[SpinUp]\n2\n0 1\n1\nsoil_types 1 lin\n\n[snow_model]"}}},
    {"TemperaturePreSpinUp", 2, {{"[snow_model]", "[SpinUp]\n1\n1 1\n0\n\n[snow_model]"}}},
    {"SnowSlides",
     10,
     {{"1     method for snow model: degree-day", "8     method for snow model: degree-day with slides"},
      {"0     read code of the snow storage grids: start without snow\n",
       "0     read code of the snow storage grids: start without snow\n"
       "snowtemp.asc\n0\nsnowtemp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\ninputmass.asc\n0\ninputmass.stat 0\n"
       "mobilemass.asc\n0\nmobilemass.stat 2001\ndeposition.asc\n0\ndeposition.stat 2001\n"
       "55 maximum slope of deposition\n1 maximum deposition factor\n10 minimum slope of slides\n"
       "0.5 share of the mobile snow that slides\n1\n1\n1\n"},
      {"28 number of standard grids\n",
       StandardGrids(32,
                     "slidefraction1.asc slidefraction1 0 readcode = 0 defaultValue = 0.25\n"
                     "slidefraction2.asc slidefraction2 0 readcode = 0 defaultValue = 0.25\n"
                     "slidefraction3.asc slidefraction3 0 readcode = 0 defaultValue = 0.25\n"
                     "slidefraction4.asc slidefraction4 0 readcode = 0 defaultValue = 0.25\n")}}},
    // The fields of sub-basin 1 irrigated from groundwater, pumped with the base flow.
    {"IrrigationFromGroundwater",
     3,
     {{"1 field 2 2 80 30 starting from 03 23 with", "1 field 2 1 80 30 starting from 01 01 with"}}},
    {"FractionalCellAreas",
     3,
     {{"28 number of standard grids\n",
       StandardGrids(29, "cell_areas.asc RelCellArea 0 readcode = 0 defaultValue = 0.3\n")}}},
    {"GivenCellSizes",
     2,
     {{"28 number of standard grids\n", StandardGrids(30, "csx.asc CellSizeX 0\ncsy.asc CellSizeY 0\n")}},
     {{"csx.asc", [](int, int c) { return 90.0 + 2 * c; }}, {"csy.asc", [](int r, int) { return 95.0 + 3 * r; }}}},
};

void RunVariant(const Variant& variant, int processes, const test::TempDir& dir) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  for (const AddedGrid& grid : variant.grids) {
    test::WriteAsciiGridLike(dir.file("zones.asc"), dir.file(grid.file), grid.value);
  }
  std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), variant.end_day, 1, 2020);
  for (const auto& [from, to] : variant.edits) {
    const std::size_t at = control.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    control.replace(at, from.size(), to);
  }
  test::WriteFile(dir.file("basin.ctl"), control);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("reached end of simulation sucessfully"), std::string::npos);
}

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

class ExampleBasinVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(ExampleBasinVariant, WritesTheSameFilesOnOneTwoAndThreeProcesses) {
  const Variant& variant = GetParam();
  std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  excluded.push_back(
      {"out/(MasterHydrologicResponseUnits|Master_HydrologicResponseUnits|All_HydrologicResponseUnits|zones\\.asc)_"
       "[0-9]{3}",
       "each process's own rows of the unit grids"});
  test::TempDir one;
  RunVariant(variant, 1, one);
  EXPECT_EQ(test::NonFiniteValues(one.path(), test::InputFilesOf(test::ExampleBasinSource())), "");
  for (int processes : {2, 3}) {
    test::TempDir more;
    RunVariant(variant, processes, more);
    EXPECT_EQ(test::FirstOutputDifference(one.path(), more.path(), excluded, 0), "") << processes << " processes";
  }
}

INSTANTIATE_TEST_SUITE_P(ExampleBasin, ExampleBasinVariant, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvo
