// River cells that re-infiltrate from the rivers of two sub-basins, computed in their own
// rows (surface water interaction 3: the cells of a river are not gathered on one row), give
// the same files on 1, 2 and 4 threads. The rivers carry less than the cells below them
// could take, so the cells of one river share what it carries: which cell gets the water
// must not depend on the order in which the threads reach the cells. The rows are handed
// out one at a time (OMP_SCHEDULE=dynamic,1) so that threads reach the river cells of
// neighbouring rows at about the same time. On 2 and 3 processes the rivers cross the
// bands of the processes, whose cells take their share in the order of the cells, so the
// files are those of one process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/example_basin.h"
#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

// The example's 10 × 8 grid with the river in columns 5 (sub-basin 1) and 6 (sub-basin 2).
std::string RiverGrid(const std::string& in_column_5, const std::string& in_column_6, bool first_and_last_rows) {
  std::string grid = "ncols 10\nnrows 8\nxllcorner 3500000\nyllcorner 5300000\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= 8; ++r) {
    const bool river = first_and_last_rows || (r > 1 && r < 8);
    const std::string a = river ? in_column_5 : "0";
    const std::string b = river ? in_column_6 : "0";
    const std::string river_cells = " " + a + " " + b + " ";
    if (r == 1) grid += "-9999 -9999 0 0" + river_cells + "0 0 -9999 -9999\n";
    if (r > 1 && r < 8) grid += "0 0 0 0" + river_cells + "0 0 0 0\n";
    if (r == 8) grid += "-9999 0 0 0" + river_cells + "0 0 0 -9999\n";
  }
  return grid;
}

void RunRiverBasin(const test::TempDir& dir, int threads, int processes = 0) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  // Links in rows 2..7 only: these rows reach their river cell after the same number of
  // cells, so no row wins the race by having fewer cells before it.
  test::WriteFile(dir.file("river_links.asc"), RiverGrid("1", "2", false));
  // A shallow bed above the water table and a leaky one: the cells want more than the
  // rivers carry.
  test::WriteFile(dir.file("river_depth.asc"), RiverGrid("0.1", "0.1", true));
  test::WriteFile(dir.file("kolmation.asc"), RiverGrid("1e-2", "1e-2", true));
  std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 2, 1, 2020);
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"2     surface water interaction", "3     surface water interaction"},
        {"gwin.stat 0 ", "gwin.stat 2001 "},
        {"WriteAsciiGrids = 1", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"}}) {
    const std::size_t at = control.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    control.replace(at, from.size(), to);
  }
  test::WriteFile(dir.file("basin.ctl"), control);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes, "", 0, threads);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("reached end of simulation sucessfully"), std::string::npos) << run.output;
}

// The run on one process of one thread, made once: the files that the runs on more threads
// and on more processes must write.
struct OneThreadRun {
  test::TempDir dir;
  OneThreadRun() { RunRiverBasin(dir, 1); }
};

const test::TempDir& OneProcessOfOneThread() {
  static const OneThreadRun run;
  return run.dir;
}

TEST(RiverCellsOnThreads, ShareTheRiverAsOnOneThread) {
  // The jobs inherit the schedule of the test's environment.
  ASSERT_EQ(setenv("OMP_SCHEDULE", "dynamic,1", 1), 0);
  const std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  const test::TempDir& one = OneProcessOfOneThread();
  // The river of sub-basin 1 gives water to the soil: the case exercises the shared take.
  const std::string gwin = test::ReadFile(one.file("out/gwin.stat"));
  EXPECT_NE(gwin.find("\n2020\t 1\t 1\t12\t0.0"), std::string::npos) << gwin.substr(0, 600);
  EXPECT_EQ(gwin.find("\n2020\t 1\t 1\t12\t0.0000000"), std::string::npos) << gwin.substr(0, 600);
  for (const int threads : {2, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    test::TempDir many;
    RunRiverBasin(many, threads);
    EXPECT_EQ(test::FirstOutputDifference(one.path(), many.path(), excluded, 0), "");
  }
}

TEST(RiverCellsOnProcesses, ShareTheRiverAsOnOneProcess) {
  const std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  const test::TempDir& one = OneProcessOfOneThread();
  for (const int processes : {2, 3}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    test::TempDir many;
    RunRiverBasin(many, 1, processes);
    EXPECT_EQ(test::FirstOutputDifference(one.path(), many.path(), excluded, 0), "");
  }
}

}  // namespace
}  // namespace tolvo
