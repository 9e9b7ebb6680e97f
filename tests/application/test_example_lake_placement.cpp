// The example's lake moved from the southern edge (process 0's rows) to the northern edge,
// which the last process computes under three processes. The lakes gather the water and
// canopy evaporation of their cells into process 0's grids, wherever the cells lie: the
// run must end normally and write the same files as on one process.
#include <gtest/gtest.h>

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

// The lake code grid with the lake's one cell moved from row 8, column 6 to row 1, column 7
// (sub-basin 2 both).
std::string LakeInTheNorth(const std::string& grid) {
  std::istringstream in(grid);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  constexpr std::size_t kHeader = 6;
  EXPECT_EQ(lines.size(), kHeader + 8);
  const auto set = [&](std::size_t row, std::size_t col, const std::string& value) {
    std::istringstream cells(lines.at(kHeader + row - 1));
    std::vector<std::string> values;
    for (std::string v; cells >> v;) values.push_back(v);
    values.at(col - 1) = value;
    std::string joined;
    for (const std::string& v : values) joined += (joined.empty() ? "" : " ") + v;
    lines.at(kHeader + row - 1) = joined;
  };
  set(8, 6, "-9999");
  set(1, 7, "2");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void RunWithTheLakeInTheNorth(const test::TempDir& dir, int processes) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  test::WriteFile(dir.file("lake_codes.asc"), LakeInTheNorth(test::ReadFile(dir.file("lake_codes.asc"))));
  test::WriteFile(dir.file("basin.ctl"), test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 2, 1, 2020));
  const test::ProgramRun run = test::RunProgram({"basin.ctl"}, dir.path(), processes);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("reached end of simulation sucessfully"), std::string::npos) << run.output;
}

TEST(ExampleBasinLake, OnTheLastProcessRowsWritesTheSameFilesAsOnOneProcess) {
  test::TempDir one;
  RunWithTheLakeInTheNorth(one, 1);
  test::TempDir three;
  RunWithTheLakeInTheNorth(three, 3);
  std::vector<test::ExcludedFiles> excluded = test::PerProcessAndInputFiles(test::ExampleBasinSource());
  EXPECT_EQ(test::FirstOutputDifference(one.path(), three.path(), excluded, 0), "");
}

}  // namespace
}  // namespace tolvo
