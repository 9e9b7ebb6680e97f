// A basin made by the basin generator (examples/generator) runs every sub-model of the
// example on a larger grid: it ends normally under 1 and 3 processes and on 4 threads with
// the same results, writes no NaN or infinity, and its summary (scripts/example-summary)
// reads its outlet and basin totals. Each of the generator's options that switch on a
// sub-model the example leaves off gives a basin that runs with the same results on 1
// process and on 3 processes of 2 threads, and the sub-model shows in the results. A run
// continued from the basin's state does not depend on the number of processes either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

constexpr int kCells = 40;  // per side: 1480 basin cells in 2 sub-basins
constexpr int kHours = 6;

int RunShell(const std::string& command) { return std::system(command.c_str()); }

// Generates the basin into the folder, changes it by `change` where given, and runs it.
void RunGeneratedBasin(int processes, int threads, const test::TempDir& dir, int hours = kHours,
                       const std::string& options = "", const std::function<void(const test::TempDir&)>& change = {}) {
  const std::string generate = std::string(TOLVO_GENERATOR) + " " + std::to_string(kCells) + " " + dir.path().string() +
                               " --hours " + std::to_string(hours) + " " + options + " > /dev/null";
  EXPECT_EQ(RunShell(generate), 0) << generate;
  if (change) change(dir);
  // The generated folder runs as it is: its output folder is there.
  EXPECT_TRUE(fs::is_directory(dir.path() / "out"));
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes, "", 0, threads);
  EXPECT_EQ(run.status, 0) << run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0);
  EXPECT_NE(run.output.find("reached end of simulation sucessfully"), std::string::npos);
}

TEST(GeneratedBasin, RunsWithTheSameResultsOnOneAndThreeProcessesAndOnFourThreads) {
  test::TempDir one_dir;
  test::TempDir three_dir;
  test::TempDir threads_dir;
  RunGeneratedBasin(1, 1, one_dir);
  RunGeneratedBasin(3, 1, three_dir);
  // Four threads share the 40 rows of one process.
  RunGeneratedBasin(1, 4, threads_dir);
  // The chain's main results are there.
  for (const char* name : {"Qstat.txt", "qg.stat", "snowstorage.stat", "interception_storage.txt",
                           "surface_storage.txt", "real_transpiration.txt", "reservoir_2.txt", "storage.ste_0"}) {
    EXPECT_TRUE(fs::exists(one_dir.path() / "out" / name)) << name;
  }
  // The generated inputs are the same in both folders and compared with the results.
  EXPECT_EQ(test::FirstOutputDifference(one_dir.path(), three_dir.path(), test::PerProcessFiles(), 0), "")
      << "1 and 3 processes";
  EXPECT_EQ(test::FirstOutputDifference(one_dir.path(), threads_dir.path(), test::PerProcessFiles(), 0), "")
      << "1 and 4 threads";

  // The summary names the outlet (sub-basin 2 with the whole basin as catchment: 1480
  // cells of 100 m) and a row for each day of the run.
  const std::string summary_file = one_dir.file("summary.txt");
  ASSERT_EQ(RunShell(std::string(TOLVO_SOURCE_DIR) + "/scripts/example-summary " + one_dir.path().string() + " > " +
                     summary_file),
            0);
  const std::string summary = test::ReadFile(summary_file);
  EXPECT_NE(summary.find("Discharge at the outlet (sub-basin 2, 14.800 km2)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\n  2020-01-01 "), std::string::npos) << summary;
  for (const char* line : {"precipitation", "real evapotranspiration", "discharge at the outlet", "abstractions",
                           "storage change", "soil water", "remainder"}) {
    EXPECT_NE(summary.find("  " + std::string(line) + " "), std::string::npos) << line << "\n" << summary;
  }
  // Neither the run's files nor the summary hold NaN or infinity.
  EXPECT_EQ(test::NonFiniteValues(one_dir.path(), {}), "");
}

// Replaces the first `from` of the generated control file by `to`.
void EditControlFile(const test::TempDir& dir, const std::string& from, const std::string& to) {
  std::string text = test::ReadFile(dir.file("basin.ctl"));
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  test::WriteFile(dir.file("basin.ctl"), text.replace(at, from.size(), to));
}

// Land uses of dynamic phenology 3 and 4 keep the days of their fixpoints per cell in
// stacks that the set-up registers before the meteorological grids and the sub-models'
// grids. Every fixpoint of the entries below stays on its calendar day (no forcing
// threshold, no altitude shift, no start placeholder), so in the first hours of January
// they give the parameters of the same entry with fixed days: each run writes the files of
// the run with fixed days, and the stack of fixpoint days besides. Once with
// Penman-Monteith, which reads the meteorological grids, and once with the daily method
// after Hamon, whose lake set-up binds the ponding grid of the basin's lake cell.
// Cell sizes given as grids that change from cell to cell: the surface routing weighs the
// runoff it hands to its flow-time zones by cell areas that are no whole numbers, over the
// rows that two processes share too, in each of the soil's two sub-steps; the zones'
// queues in the storage content file (17 digits) are those of one process.
TEST(GeneratedBasin, CellSizesGivenAsGridsGiveTheSameResultsOnOneAndThreeProcesses) {
  const auto give_cell_sizes = [](const test::TempDir& dir) {
    test::WriteAsciiGridLike(dir.file("zones.asc"), dir.file("csx.asc"),
                             [](int r, int c) { return 90.0 + 1.37 * ((r * 7 + c * 37) % 11); });
    test::WriteAsciiGridLike(dir.file("zones.asc"), dir.file("csy.asc"),
                             [](int r, int c) { return 95.0 + 2.91 * ((r * 53 + c * 3) % 7); });
    std::string control = test::ReadFile(dir.file("basin.ctl"));
    const std::string grids = "28 number of standard grids\n";
    const std::size_t at = control.find(grids);
    ASSERT_NE(at, std::string::npos);
    control.replace(at, grids.size(), "30 number of standard grids\ncsx.asc CellSizeX 0\ncsy.asc CellSizeY 0\n");
    test::WriteFile(dir.file("basin.ctl"), control);
  };
  test::TempDir one;
  test::TempDir three;
  RunGeneratedBasin(1, 1, one, kHours, "", give_cell_sizes);
  RunGeneratedBasin(3, 2, three, kHours, "", give_cell_sizes);
  EXPECT_EQ(test::FirstOutputDifference(one.path(), three.path(), test::PerProcessFiles(), 0), "");
}

TEST(GeneratedBasin, DynamicPhenologyOnCalendarDaysGivesTheResultsOfFixedDays) {
  struct Case {
    const char* method;
    const char* keys;
    const char* evapotranspiration;
  };
  const std::string kDP1 = " F* = 100; DP1_t1_dorm = 60; DP1_T_Bf = 0; JDReset_TStart = 300; maxStartJDforDP1 = 150;";
  const Case cases[] = {
      {"DynamicPhenology_3", " ForcingThreshold = -1 -1 -1 -1;", "1"},
      {"DynamicPhenology_4",
       " DP4_t0_dorm = 280; DP4_t1_dorm = 70; DP4_T0 = 3; DP4_T1 = 8; DP4_Par_a = 150; DP4_Par_b = -10;"
       " DP4_T_xylstop = 12; DP4_t_xs1 = 100; DP4_SPSLF = 4;",
       "2"},
  };
  std::vector<test::ExcludedFiles> excluded = test::PerProcessFiles();
  excluded.push_back({"basin\\.ctl.*", "the land-use tables differ"});
  excluded.push_back({"out/MultipleStartTimes1_End", "the fixpoint days, written by the dynamic entry only"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    test::TempDir fixed;
    test::TempDir dynamic;
    for (const test::TempDir* dir : {&fixed, &dynamic}) {
      const std::string generate =
          std::string(TOLVO_GENERATOR) + " 20 " + dir->path().string() + " --hours 3 > /dev/null";
      ASSERT_EQ(RunShell(generate), 0) << generate;
      EditControlFile(*dir, "1     Methode fuer evapotranspiration",
                      std::string(c.evapotranspiration) + "     Methode fuer evapotranspiration");
    }
    EditControlFile(dynamic, "method = VariableDayCount;", std::string("method = ") + c.method + ";" + kDP1 + c.keys);
    for (const test::TempDir* dir : {&fixed, &dynamic}) {
      const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir->path(), 1);
      ASSERT_EQ(run.status, 0) << run.output;
    }
    EXPECT_TRUE(fs::exists(dynamic.path() / "out" / "MultipleStartTimes1_End"));
    EXPECT_EQ(test::FirstOutputDifference(fixed.path(), dynamic.path(), excluded, 0), "");
  }
}

// A run continued from the state the basin left: ASCII grids and stacks (the soil's, the
// snow layers', the surface velocities), which process 0 reads and hands on a block of rows
// at a time while each process keeps the columns around its cells (the basin does not fill
// its box), and the storage content files. Continued on one process and on three processes
// of two threads, each from the state of a first run on as many processes, it gives the
// same results.
TEST(GeneratedBasin, AContinuedRunFromItsAsciiStateGivesTheSameResultsOnOneAndThreeProcesses) {
  struct Case {
    int processes;
    int threads;
    test::TempDir first{};
    test::TempDir continued{};
  };
  Case cases[] = {{.processes = 1, .threads = 1}, {.processes = 3, .threads = 2}};
  for (Case& run : cases) {
    SCOPED_TRACE(run.processes);
    for (const test::TempDir* dir : {&run.first, &run.continued}) {
      const std::string generate = std::string(TOLVO_GENERATOR) + " " + std::to_string(kCells) + " " +
                                   dir->path().string() + " --hours " + std::to_string(kHours) + " > /dev/null";
      ASSERT_EQ(RunShell(generate), 0) << generate;
      EditControlFile(*dir, "0     write code of the velocity stack: every step",
                      "3     write code of the velocity stack: at the end of the run");
    }
    const test::ProgramRun first = test::RunProgram({"basin.ctl"}, run.first.path(), run.processes, "", 0, run.threads);
    ASSERT_EQ(first.status, 0) << first.output;
    for (const fs::directory_entry& entry : fs::directory_iterator(run.first.path() / "out")) {
      fs::copy_file(entry.path(), run.continued.path() / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    EditControlFile(run.continued, "0     read control parameter for storage grids",
                    "1     read control parameter for storage grids");
    EditControlFile(run.continued, "0     storage grids are not read", "1     storage grids are read");
    const test::ProgramRun continued =
        test::RunProgram({"basin.ctl"}, run.continued.path(), run.processes, "", 0, run.threads);
    ASSERT_EQ(continued.status, 0) << continued.output;
    const std::string diagnostics = test::ReadFile(run.continued.file("Tolvo_Diag_0.xml"));
    for (const char* name : {"state_theta.asc", "state_snow_theta.stk", "surface_velocity.stack"}) {
      EXPECT_NE(diagnostics.find(std::string("reading ") + name), std::string::npos) << name;
    }
  }
  std::vector<test::ExcludedFiles> excluded = test::PerProcessFiles();
  excluded.push_back({"[^/]+", "the inputs: the generated grids and the state of the first run"});
  EXPECT_EQ(test::FirstOutputDifference(cases[0].continued.path(), cases[1].continued.path(), excluded, 0), "");
}

// The sub-basins (codes 1 and 2) of the 40 x 40 basin: their cells, row by row.
std::map<int, std::vector<std::size_t>> SubbasinCells(const test::TempDir& dir) {
  const std::vector<double> zones = test::AsciiGridValues(dir.file("zones.asc"));
  std::map<int, std::vector<std::size_t>> cells;
  for (std::size_t i = 0; i < zones.size(); ++i) {
    if (zones[i] > 0) cells[static_cast<int>(zones[i])].push_back(i);
  }
  return cells;
}

// Units from the grid "HydrologicResponseUnits" (the sub-basins) are numbered in the order
// of the scan, row by row from the north; each unit's master is its first cell, the only
// cell of the master grid that holds a unit number (1 or more).
void ExpectMastersAtTheFirstCellOfEachSubbasin(const test::TempDir& dir) {
  const std::vector<double> masters = test::AsciiGridValues(dir.file("out/MasterHydrologicResponseUnits"));
  std::map<std::size_t, double> expected;
  for (const auto& [code, cells] : SubbasinCells(dir)) expected[cells.front()] = code;
  std::map<std::size_t, double> found;
  for (std::size_t i = 0; i < masters.size(); ++i) {
    if (masters[i] >= 1) found[i] = masters[i];
  }
  EXPECT_EQ(found, expected);
}

// The glacier year ends at the end of the first day: the glaciers' areas change.
void ExpectChangedGlacierAreas(const test::TempDir& dir) {
  const std::vector<double> before = test::AsciiGridValues(dir.file("glacier_fraction.asc"));
  const std::vector<double> after = test::AsciiGridValues(dir.file("out/glacier_fraction.asc"));
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  for (const auto& [code, cells] : SubbasinCells(dir)) {
    for (std::size_t i : cells) changed += after[i] != before[i] ? 1 : 0;
  }
  EXPECT_GT(changed, 0);
}

// Over the 24 steps of 1 January the grid list names the three ready grids (-3.5, -4.5 and
// -5.5 degrees C at 420 m, 0.65 K less per 100 m above) eight times each: the day's mean
// temperature of a sub-basin is -4.5 - 0.0065 * (its mean elevation - 420).
void ExpectTheReadyGridsDailyMean(const test::TempDir& dir) {
  const std::vector<double> dem = test::AsciiGridValues(dir.file("dem.asc"));
  const std::vector<std::vector<std::string>> rows = test::TableRows(dir.file("out/temperature_stat.txt"));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 7u);  // date, the two sub-basins, their mean
  for (const auto& [code, cells] : SubbasinCells(dir)) {
    double sum = 0;
    for (std::size_t i : cells) sum += dem[i];
    const std::string& printed = rows[0][3 + static_cast<std::size_t>(code)];
    EXPECT_NEAR(std::stod(printed), -4.5 - 0.0065 * (sum / static_cast<double>(cells.size()) - 420),
                test::HalfUnit(printed))
        << "sub-basin " << code;
  }
}

struct Feature {
  const char* name;
  const char* option;
  int hours;
  std::function<void(const test::TempDir&)> expect;  // on the run of one process
};

void PrintTo(const Feature& feature, std::ostream* out) { *out << feature.option; }

class GeneratedBasinWith : public ::testing::TestWithParam<Feature> {};

TEST_P(GeneratedBasinWith, RunsWithTheSameResultsOnOneAndThreeProcesses) {
  const Feature& feature = GetParam();
  test::TempDir one;
  test::TempDir three;
  RunGeneratedBasin(1, 1, one, feature.hours, feature.option);
  // Two threads share the rows of each of the three processes.
  RunGeneratedBasin(3, 2, three, feature.hours, feature.option);
  if (HasFailure()) return;
  std::vector<test::ExcludedFiles> excluded = test::PerProcessFiles();
  excluded.push_back({"out/(MasterHydrologicResponseUnits|zones\\.asc)_[0-9]{3}", "each process's own rows of the unit grids"});
  EXPECT_EQ(test::FirstOutputDifference(one.path(), three.path(), excluded, 0), "");
  EXPECT_EQ(test::NonFiniteValues(one.path(), {}), "");
  feature.expect(one);
}

const Feature kFeatures[] = {
    // No snow lies in the first hours: the slide model's tables are there, empty.
    {"SnowSlides", "--snow-slides", kHours,
     [](const test::TempDir& dir) { EXPECT_TRUE(fs::exists(dir.path() / "out" / "mobilemass.stat")); }},
    {"Glaciers", "--glaciers", 30, ExpectChangedGlacierAreas},
    {"SpinUp", "--spin-up", kHours, ExpectMastersAtTheFirstCellOfEachSubbasin},
    {"MeteoGrids", "--meteo-grids", 24, ExpectTheReadyGridsDailyMean},
};

INSTANTIATE_TEST_SUITE_P(GeneratedBasin, GeneratedBasinWith, ::testing::ValuesIn(kFeatures),
                         [](const ::testing::TestParamInfo<Feature>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvo
