// The example basin with a small dynamic glacier (basin_glacier.ctl) runs from 1 January to
// the day after the end of its glacier year on 20 January under 1 and 3 processes with the
// same files, none of which holds NaN or infinity; it writes its glacier grids and firn
// stack. Started from glacier grids and a firn stack read from files (read code 1) that hold
// the start the model builds itself, it writes the same files as that start under 1, 2 and 3
// processes. Its radiation methods run a few days on 3 processes of 2 threads as on one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/example_basin.h"
#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

struct GlacierRun {
  std::string output;                        // what the program wrote to the console
  std::map<std::string, std::string> files;  // the result files by name
};

// Replaces the first `from` in the text by `to`.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The values of an ASCII grid of the example, row by row, and its six header lines.
struct ExampleGrid {
  std::string header;
  std::vector<std::vector<double>> values;
};

ExampleGrid ReadExampleGrid(const fs::path& path) {
  std::istringstream in(test::ReadFile(path.string()));
  ExampleGrid grid;
  std::string line;
  for (int i = 0; i < 6; ++i) {
    std::getline(in, line);
    grid.header += line + "\n";
  }
  while (std::getline(in, line)) {
    std::istringstream row(line);
    grid.values.emplace_back();
    for (double x; row >> x;) grid.values.back().push_back(x);
  }
  return grid;
}

// Writes the glacier start that the model builds from basin_glacier.ctl itself (3 firn
// levels of (elevation - 590 m) * 1 mm/m on the glacier cells, every other glacier grid 0
// in the basin) as the files that read code 1 reads.
void WriteGlacierStartFiles(const test::TempDir& dir) {
  constexpr double kNodata = -9999;
  const ExampleGrid dem = ReadExampleGrid(dir.path() / "dem.asc");
  const ExampleGrid zones = ReadExampleGrid(dir.path() / "zones.asc");
  const ExampleGrid fraction = ReadExampleGrid(dir.path() / "glacier_fraction.asc");
  std::ostringstream basin;
  std::ostringstream stack;
  basin << dem.header;
  stack << "stack_ncols\t10\nnrows\t8\nxll\t3500000\nyll\t5300000\ncs\t100\nnodata\t-9999\ncnt\t0\nmin\t0\n"
           "max\t0\nsum\t0\naverage\t0\nnumlevels\t3\n";
  for (std::size_t r = 0; r < dem.values.size(); ++r) {
    for (std::size_t c = 0; c < dem.values[r].size(); ++c) {
      const bool in_basin = zones.values[r][c] != kNodata;
      basin << (in_basin ? "0 " : "-9999 ");
      const bool glacier = in_basin && fraction.values[r][c] > 0;
      const double level = glacier ? std::max(0.0, (dem.values[r][c] - 590) * 1.0) : kNodata;
      stack << (glacier ? 3 * level : kNodata) << "\n";
      for (int l = 1; l <= 3; ++l) stack << level << "\n";
    }
    basin << "\n";
  }
  for (const char* name :
       {"massbalance.asc", "massbalance_old.asc", "glacsnowsolid.asc", "glacsnowliquid.asc", "glacsnowtotal.asc"}) {
    test::WriteFile(dir.file(name), basin.str());
  }
  test::WriteFile(dir.file("firnstack.asc"), stack.str());
}

struct GlacierRunOptions {
  bool read_start = false;  // the glacier grids and firn stack read from files
  int end_day = 21;         // the last day of January run: the day after the glacier year's end
  int threads = 1;          // per process
  int method = 11;          // the glacier method
};

// Runs January of the glacier example up to the options' end day.
GlacierRun RunGlacierExample(int processes, const test::TempDir& dir, const GlacierRunOptions& options = {}) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  std::string text = test::ReadFile(dir.file("basin_glacier.ctl"));
  Replace(text, "3     end month", "1     end month");
  Replace(text, "11    glacier method", std::to_string(options.method) + "    glacier method");
  if (options.end_day != 31) text = test::WithRunEnd(text, options.end_day, 1, 2020);
  if (options.read_start) {
    Replace(text, "0     read code of the glacier grids", "1     read code of the glacier grids");
    WriteGlacierStartFiles(dir);
  }
  test::WriteFile(dir.file("basin_glacier.ctl"), text);
  const test::ProgramRun run = test::RunProgram({"basin_glacier.ctl"}, dir.path(), processes, "", 0, options.threads);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("exitcode 0"), std::string::npos);
  EXPECT_EQ(test::ErrorEntries(test::ReadFile(dir.file("Tolvo_Diag_0.xml"))), "");
  GlacierRun result{.output = run.output, .files = {}};
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "out")) {
    result.files[entry.path().filename().string()] = test::ReadFile(entry.path().string());
  }
  return result;
}

// The glacier example from its spun-up start to 21 January, in the summary of its output
// files: the basin's balance closes to 0.01 mm once the glaciers' loss of ice, firn and
// snow (their mass balance) and their melt routes count among the stores; the glacier,
// which lies far below the equilibrium line of Alpine glaciers, loses mass in the
// thaws, but less than half the month's precipitation; melt adds water to the outlet, so
// the runoff coefficient over precipitation alone exceeds the one that counts the
// glaciers' loss, which stays between 0.2 and 1.
void ExpectGlacierWaterStory(const std::string& summary) {
  SCOPED_TRACE(summary);
  EXPECT_LT(std::abs(test::SummaryValue(summary, "remainder")), 0.01);
  const double precipitation = test::SummaryValue(summary, "precipitation");
  const double glaciers = test::SummaryValue(summary, "glaciers");
  EXPECT_LT(glaciers, 0);
  EXPECT_GT(glaciers, -0.5 * precipitation);
  const double with_glaciers = test::SummaryValue(summary, "runoff coefficient with glaciers");
  EXPECT_GT(with_glaciers, 0.2);
  EXPECT_LT(with_glaciers, 1.0);
  EXPECT_GT(test::SummaryValue(summary, "runoff coefficient"), with_glaciers);
}

// The run on one process, made once: the files that the runs on more processes and the
// runs that read their start from files must write.
struct OneProcessRun {
  test::TempDir dir;
  GlacierRun run = RunGlacierExample(1, dir);
};

const OneProcessRun& OnOneProcess() {
  static const OneProcessRun one;
  return one;
}

TEST(ExampleBasinGlacier, RunsAcrossTheGlacierYearWithTheSameResultsOnOneAndThreeProcesses) {
  const test::TempDir& one_dir = OnOneProcess().dir;
  const GlacierRun& one = OnOneProcess().run;
  test::TempDir three_dir;
  const GlacierRun three = RunGlacierExample(3, three_dir);
  // The glacier tables, the glacier storages in the storage content file, and the area
  // change at the end of 20 January: the glacier lost mass and area.
  for (const char* name : {"qice.stat", "qfirn.stat", "qsnowglac.stat", "qglac.stat", "firn.stat", "massbalance.stat",
                           "massbalance_glacier.stat", "qg.stat"}) {
    EXPECT_TRUE(one.files.contains(name)) << name;
  }
  // The glacier grids and the firn stack at the end of the run, by their write codes.
  for (const char* name : {"firnstack.asc", "massbalance.asc", "massbalance_old.asc", "glacsnowsolid.asc",
                           "glacsnowliquid.asc", "glacsnowtotal.asc", "glacsnowmelt.asc", "glacsnowevap.asc"}) {
    EXPECT_TRUE(one.files.contains(name)) << name;
  }
  // The total snow on the glaciers is its solid and liquid parts.
  const std::vector<double> total = test::AsciiGridValues((one_dir.path() / "out" / "glacsnowtotal.asc").string());
  const std::vector<double> solid = test::AsciiGridValues((one_dir.path() / "out" / "glacsnowsolid.asc").string());
  const std::vector<double> liquid = test::AsciiGridValues((one_dir.path() / "out" / "glacsnowliquid.asc").string());
  ASSERT_EQ(total.size(), 80u);
  ASSERT_EQ(solid.size(), total.size());
  ASSERT_EQ(liquid.size(), total.size());
  for (std::size_t i = 0; i < total.size(); ++i) {
    if (total[i] != -9999) {
      EXPECT_NEAR(total[i], solid[i] + liquid[i], 1e-3 + 1e-5 * std::abs(total[i])) << i;
    }
  }
  ASSERT_TRUE(one.files.contains("glacier_storage.ste_0"));
  EXPECT_NE(one.files.at("glacier_storage.ste_0").find("\n[snow_model]\n2 (number of subasins)\n1\t"),
            std::string::npos);
  for (const GlacierRun* run : {&one, &three}) {
    EXPECT_NE(run->output.find("Old Area:\t0.064\nNew Area:\t0.0631"), std::string::npos) << run->output;
    EXPECT_NE(run->output.find("glaciers changed, updating glaicerlist now..."), std::string::npos);
  }
  EXPECT_EQ(test::FirstOutputDifference(one_dir.path(), three_dir.path(),
                                        test::PerProcessAndInputFiles(test::ExampleBasinSource()), 0),
            "");
  EXPECT_EQ(test::NonFiniteValues(one_dir.path(), test::InputFilesOf(test::ExampleBasinSource())), "");
  ExpectGlacierWaterStory(test::ExampleSummary(one_dir.path(), "basin_glacier.ctl"));
}

TEST(ExampleBasinGlacier, ReadsItsStartFromFilesWithTheSameResultsOnOneTwoAndThreeProcesses) {
  // The runs end with 21 January, the day after the glacier year's end, as the run on one
  // process that builds its start.
  const test::TempDir& built_dir = OnOneProcess().dir;
  // The read files are inputs of the runs that read them, not of the run that builds its start.
  std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  excluded.push_back({"basin_glacier\\.ctl\\.\\$\\$\\$", "the control file's copy, with its read code"});
  excluded.push_back({"(firnstack|massbalance|massbalance_old|glacsnowsolid|glacsnowliquid|glacsnowtotal)\\.asc",
                      "the glacier start read from files"});
  for (int processes : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    test::TempDir read_dir;
    const GlacierRun read = RunGlacierExample(processes, read_dir, {.read_start = true});
    EXPECT_NE(read.output.find("Old Area:\t0.064\nNew Area:\t0.0631"), std::string::npos) << read.output;
    EXPECT_EQ(test::FirstOutputDifference(built_dir.path(), read_dir.path(), excluded, 0), "");
  }
}

// The dynamic glaciers that melt with a radiation term (12) or whose snow melts by the snow
// model's method (13): a few days give the same files on 3 processes of 2 threads as on one.
TEST(ExampleBasinGlacier, RadiationAndSnowMethodsGiveTheSameFilesOnThreeProcessesOfTwoThreads) {
  for (const int method : {12, 13}) {
    SCOPED_TRACE("glacier method " + std::to_string(method));
    test::TempDir one_dir;
    test::TempDir three_dir;
    const GlacierRun one = RunGlacierExample(1, one_dir, {.end_day = 4, .method = method});
    RunGlacierExample(3, three_dir, {.end_day = 4, .threads = 2, .method = method});
    EXPECT_TRUE(one.files.contains("qglac.stat"));
    EXPECT_EQ(test::FirstOutputDifference(one_dir.path(), three_dir.path(),
                                          test::PerProcessAndInputFiles(test::ExampleBasinSource()), 0),
              "");
    EXPECT_EQ(test::NonFiniteValues(one_dir.path(), test::InputFilesOf(test::ExampleBasinSource())), "");
  }
}

}  // namespace
}  // namespace tolvo
