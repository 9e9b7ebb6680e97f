// The example basin with its grids and stacks written as netCDF files: a run on two
// processes, where every process writes its own rows into each file, writes the files of
// a run on one process, header and values (as ncdump shows them), time step for time step.
// (The rows of a middle process and of processes without rows of their own are the
// shared-row write's tests under three processes; three processes of the sanitizer build
// take ten times as long as two here.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

// A day of the example under `processes` processes, its output as netCDF files.
void RunNetCDFDay(const test::TempDir& dir, int processes) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  std::string text = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 1, 1, 2020);
  const std::size_t ascii = text.find("WriteAsciiGrids = 1");
  ASSERT_NE(ascii, std::string::npos);
  text.replace(ascii, 19, "WriteNetcdfGrids = 1");
  test::WriteFile(dir.file("basin.ctl"), text);
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  ASSERT_EQ(run.status, 0) << run.output;
}

TEST(ExampleNetCDF, TwoProcessesWriteTheFilesOfOne) {
  const test::TempDir one;
  const test::TempDir two;
  RunNetCDFDay(one, 1);
  RunNetCDFDay(two, 2);
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(one.path() / "out")) {
    const std::string name = entry.path().filename().string();
    // The decomposition grid differs with the number of processes.
    if (entry.path().extension() == ".nc" && name.rfind("MPIRegions", 0) != 0) files.push_back(name);
  }
  ASSERT_GE(files.size(), 5u);
  bool appended = false;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const fs::path other = two.path() / "out" / name;
    ASSERT_TRUE(fs::exists(other));
    const std::string dump = test::NetCDFDump((one.path() / "out" / name).string());
    EXPECT_EQ(test::NetCDFDump(other.string()), dump);
    appended = appended || dump.find("t = UNLIMITED ; // (1 currently)") == std::string::npos;
  }
  // Files that later writes (steps, stack levels) append to.
  EXPECT_TRUE(appended) << "no file holds more than one time step";
}

}  // namespace
}  // namespace tolvo
