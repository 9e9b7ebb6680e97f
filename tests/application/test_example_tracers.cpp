// The example basin with a conservative and a radioactive tracer (basin_tracers.ctl) runs
// eight days, into the cold spell, under 1 and 3 processes with the same files, the tracer
// tables (the concentrations of the sub-basins' total runoff, the chloride of the snow
// pack) among them, and no NaN or infinity in any of them; its first two days give the same
// files on two threads per process as on one.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/example_basin.h"
#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

void RunTracerExample(int processes, const test::TempDir& dir, int days = 8, int threads = 1) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  test::WriteFile(dir.file("basin_tracers.ctl"),
                  test::WithRunEnd(test::ReadFile(dir.file("basin_tracers.ctl")), days, 1, 2020));
  const test::ProgramRun run = test::RunProgram({"basin_tracers.ctl"}, dir.path(), processes, "", 0, threads);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("exitcode 0"), std::string::npos);
  EXPECT_EQ(test::ErrorEntries(test::ReadFile(dir.file("Tolvo_Diag_0.xml"))), "");
  for (const char* name : {"out/chlunsat.sta", "out/radunsat.sta", "out/chlsnow_.sta"}) {
    EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  }
}

// Eight days of the tracer example, started as basin.ctl ends its spin-up (the soil water
// in equilibrium with its groundwater table, the aquifer heads), in the summary of its
// output files: the water balance closes but for the water that the start-up routings put
// into the channels and the reservoir, which no output holds (a few hundredths of a mm);
// the lower aquifers neither drain nor fill by a tenth of the precipitation; the abstraction
// rarely reaches its cap; chloride comes with the precipitation (2 mg/l), radon (counted
// as an activity in Bq/l, summed in MBq) with none.
void ExpectTracerStory(const std::string& summary) {
  SCOPED_TRACE(summary);
  const double precipitation = test::SummaryValue(summary, "precipitation");
  EXPECT_LT(std::abs(test::SummaryValue(summary, "remainder")), 0.05);
  EXPECT_LT(std::abs(test::SummaryValue(summary, "lower aquifers")), 0.1 * precipitation);
  EXPECT_LT(test::SummaryValue(summary, "abstraction at its cap"), 0.5);
  const std::size_t radon_at = summary.find("\n  radon ");
  ASSERT_NE(radon_at, std::string::npos);
  EXPECT_GT(test::SummaryValue(summary.substr(0, radon_at), "in with precipitation"), 0);
  EXPECT_EQ(test::SummaryValue(summary.substr(radon_at), "in with precipitation"), 0);
  // What leaves at the outlet is a mixture of the waters the basin holds and receives, so
  // its mean concentration lies between 0 (the spring from outside carries none) and the
  // highest concentration among them: chloride 20 mg/l (the soil water at the start; the
  // rain brings 2 mg/l, the aquifers hold 10), radon 5 Bq/l (soil water and aquifers at
  // the start; none comes in, and it decays).
  const double chloride = test::SummaryValue(summary.substr(0, radon_at), "mean concentration at the outlet");
  EXPECT_GT(chloride, 0);
  EXPECT_LE(chloride, 20);
  const double radon = test::SummaryValue(summary.substr(radon_at), "mean concentration at the outlet");
  EXPECT_GT(radon, 0);
  EXPECT_LT(radon, 5);
  EXPECT_NE(summary.find("radon (radioactive, Bq/l)"), std::string::npos);
  EXPECT_NE(summary.find("(MBq, routed discharge times its concentration)"), std::string::npos);
}

TEST(ExampleBasinTracers, RunsWithTheSameFilesOnOneAndThreeProcesses) {
  test::TempDir one_dir;
  test::TempDir three_dir;
  RunTracerExample(1, one_dir);
  RunTracerExample(3, three_dir);
  const std::string rad = test::ReadFile(one_dir.file("out/radunsat.sta"));
  EXPECT_NE(rad.find("tracer concentration for tracer 2 (rad)"), std::string::npos) << rad;
  // The soil and groundwater tracer tables (statistics code 2001) hold one row per hourly
  // step from the first, 1 January hour 1, to the last: 8 days of 24 steps.
  for (const char* name : {"out/chlunsat.sta", "out/chlgrou1.sta", "out/radgrou2.sta"}) {
    SCOPED_TRACE(name);
    const std::string table = test::ReadFile(one_dir.file(name));
    int rows = 0;
    for (std::size_t at = table.find("\n2020\t"); at != std::string::npos; at = table.find("\n2020\t", at + 1)) ++rows;
    EXPECT_EQ(rows, 8 * 24) << table;
    EXPECT_NE(table.find("\n2020\t 1\t 1\t 1\t"), std::string::npos) << table;
  }
  const std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  EXPECT_EQ(test::FirstOutputDifference(one_dir.path(), three_dir.path(), excluded, 0), "");
  EXPECT_EQ(test::NonFiniteValues(one_dir.path(), test::InputFilesOf(test::ExampleBasinSource())), "");
  ExpectTracerStory(test::ExampleSummary(one_dir.path(), "basin_tracers.ctl"));
}

// With a thread count set, every loop of the tiny basin runs on the threads, the tracers'
// mixing in the groundwater too: two threads split each process's few rows between them.
TEST(ExampleBasinTracers, TwoThreadsPerProcessGiveTheSameFilesAsOne) {
  test::TempDir one_thread;
  test::TempDir two_threads;
  RunTracerExample(3, one_thread, 2, 1);
  RunTracerExample(3, two_threads, 2, 2);
  const std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  EXPECT_EQ(test::FirstOutputDifference(one_thread.path(), two_threads.path(), excluded, 0), "");
}

}  // namespace
}  // namespace tolvo
