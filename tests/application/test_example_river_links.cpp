// The example basin with its river cells linked to their rivers: each cell of the river
// in column 5 may take water from the channel of sub-basin 1, each of column 6 from that of
// sub-basin 2 (the outlet's, which has no channel of its own and gives nothing). The
// example's bed lies 1 m deep, below its soil columns, where no water table falls under it;
// here it lies 0.2 m deep, so that the river cells above a lower table take river water,
// and could take more than the small river of sub-basin 1 carries. The example runs two soil sub-steps a
// step: a cell takes river water in both, and the routing withdraws the step's takes from
// the channel once. The water the soil receives is the water the channel loses, so the
// basin's balance closes; with the cells of every link computed on one process, the
// results are those of one process on 2 and 3.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_basin.h"
#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

// A grid of the example's 10 × 8 cells with the given values in the river's columns 5 and
// 6, 0 in the other cells of the basin.
std::string RiverGrid(const std::string& in_column_5, const std::string& in_column_6) {
  std::string grid = "ncols 10\nnrows 8\nxllcorner 3500000\nyllcorner 5300000\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 1; r <= 8; ++r) {
    grid += r == 1 ? "-9999 -9999 0 0" : r == 8 ? "-9999 0 0 0" : "0 0 0 0";
    grid += " " + in_column_5 + " " + in_column_6 + " ";
    grid += r == 1 ? "0 0 -9999 -9999\n" : r == 8 ? "0 0 0 -9999\n" : "0 0 0 0\n";
  }
  return grid;
}

// Runs the example's first days with the river links on in `dir`, on `processes`.
void RunWithRiverLinks(const test::TempDir& dir, int processes) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  test::WriteFile(dir.file("river_links.asc"), RiverGrid("1", "2"));
  test::WriteFile(dir.file("river_depth.asc"), RiverGrid("0.2", "0.2"));
  test::WriteFile(dir.file("kolmation.asc"), RiverGrid("1e-4", "1e-4"));
  // Three days, with the re-infiltration per sub-basin every step.
  std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 3, 1, 2020);
  const std::string from = "gwin.stat 0 ", to = "gwin.stat 2001 ";
  const std::size_t at = control.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  control.replace(at, from.size(), to);
  test::WriteFile(dir.file("basin.ctl"), control);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("reached end of simulation sucessfully"), std::string::npos) << run.output;
}

// The sum over the run of the last column (the basin) of a zone table with three header
// lines.
double BasinSum(const std::string& table) {
  std::istringstream in(table);
  std::string line;
  for (int i = 0; i < 3; ++i) std::getline(in, line);
  double sum = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::vector<double> values;
    for (double x = 0; row >> x;) values.push_back(x);
    if (!values.empty()) sum += values.back();
  }
  return sum;
}

TEST(ExampleBasinRiverLinks, RiverGivesWhatTheSoilTakesOnOneTwoAndThreeProcesses) {
  test::TempDir one;
  RunWithRiverLinks(one, 1);
  if (HasFatalFailure()) return;
  // The river gave the soil water, and the basin's balance closes with it.
  EXPECT_GT(BasinSum(test::ReadFile(one.file("out/gwin.stat"))), 0.01);
  {
    const std::string summary = test::ExampleSummary(one.path(), "basin.ctl");
    SCOPED_TRACE(summary);
    EXPECT_LT(std::abs(test::SummaryValue(summary, "remainder")), 0.01);
  }

  const std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  for (const int processes : {2, 3}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    test::TempDir many;
    RunWithRiverLinks(many, processes);
    EXPECT_EQ(test::FirstOutputDifference(one.path(), many.path(), excluded, 0), "");
  }
}

}  // namespace
}  // namespace tolvo
