// A misspelt section header of the control file: the section is not found, and an optional
// section's sub-model would run on its defaults without a word. The run names the header
// and the nearest name the model knows; where another section needs the missing one, the
// refusal says that it is missing as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/example_basin.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

test::ProgramRun RunFirstDay(const test::TempDir& dir, const std::string& from, const std::string& to) {
  fs::copy(test::ExampleBasinSource(), dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.path() / "out");
  std::string control = test::WithRunEnd(test::ReadFile(dir.file("basin.ctl")), 1, 1, 2020);
  if (!from.empty()) {
    const std::size_t at = control.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) control.replace(at, from.size(), to);
  }
  test::WriteFile(dir.file("basin.ctl"), control);
  return test::RunProgram({"basin.ctl"}, dir.path(), 1);
}

TEST(MisspeltSection, IsNamedWithTheNearestKnownName) {
  test::TempDir dir;
  const test::ProgramRun run = RunFirstDay(dir, "[LayeredSnowModel]", "[LayerdSnowModel]");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("section [LayerdSnowModel] of the control file basin.ctl"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("The nearest section name the model knows is [LayeredSnowModel]"), std::string::npos);
}

TEST(MisspeltSection, TheExampleAsShippedHasNone) {
  test::TempDir dir;
  const test::ProgramRun run = RunFirstDay(dir, "", "");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("is read by no part of the model"), std::string::npos) << run.output;
}

TEST(MisspeltSection, ASectionAnotherNeedsIsNamedAsMissing) {
  test::TempDir dir;
  const test::ProgramRun run = RunFirstDay(dir, "[heat_transfer]", "[heat_transfr]");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("[heat_transfer] must be used as well"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("The control file has no section [heat_transfer]"), std::string::npos);
}

}  // namespace
}  // namespace tolvo
