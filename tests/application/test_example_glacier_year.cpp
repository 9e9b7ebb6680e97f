// The glacier example (basin_glacier.ctl) across the end of its glacier year, a few days
// each side:
// - a glacier that shrinks (ice melting fast), one that grows (no melt, snowfall on it),
//   deep snow that starts new glacier cells, a glacier that leaves a whole cell and one that
//   vanishes from its sub-basin write the same files under 1, 2 and 3 processes, and the
//   basin's water balance closes through the change of area;
// - a run continued the day after the glacier year's end, from the state the first run
//   wrote (binary doubles), writes the unbroken run's files: the new glacier area comes
//   back with the rest of the glacier's state;
// - a lake whose start lowers the terrain of a glacier cell in the north changes the glacier
//   alike on 1, 2 and 3 processes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/broken_basin.h"
#include "support/example_basin.h"
#include "support/output_compare.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;

using Edits = std::vector<std::pair<std::string, std::string>>;

// Runs basin_glacier.ctl with the edits in `dir` (the state files of `state_from` replacing
// the example's own start, the changes made to the copied grids) and returns what the
// program wrote to the console.
std::string RunGlacierBasin(const fs::path& dir, const Edits& edits, int processes, const fs::path& state_from = {},
                            const std::vector<test::BasinMutation>& changes = {}) {
  fs::copy(test::ExampleBasinSource(), dir, fs::copy_options::recursive);
  fs::create_directories(dir / "out");
  for (const test::BasinMutation& change : changes) change(dir);
  std::string text = test::ReadFile((dir / "basin_glacier.ctl").string());
  for (const auto& [from, to] : edits) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  test::WriteFile((dir / "basin_glacier.ctl").string(), text);
  if (!state_from.empty()) {
    for (const fs::directory_entry& entry : fs::directory_iterator(state_from)) {
      fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
  }
  const test::ProgramRun run = test::RunProgram({"basin_glacier.ctl"}, dir, processes);
  EXPECT_EQ(run.status, 0) << run.output;
  return run.output;
}

// January from `first` to `last` (the end of the day).
Edits Days(int first, int last) {
  return {{"1     start day\n", std::to_string(first) + "     start day\n"},
          {"31    end day\n3     end month", std::to_string(last) + "    end day\n1     end month"}};
}

// The glacier area before and after the year's end, from the log of the area change.
std::pair<double, double> Areas(const std::string& output) {
  const std::size_t old_at = output.find("Old Area:\t");
  const std::size_t new_at = output.find("New Area:\t");
  EXPECT_NE(old_at, std::string::npos) << output;
  EXPECT_NE(new_at, std::string::npos) << output;
  if (old_at == std::string::npos || new_at == std::string::npos) return {NAN, NAN};
  return {std::stod(output.substr(old_at + 10)), std::stod(output.substr(new_at + 10))};
}

// The cells with a glacier share above 0 in an ASCII grid of glacier shares.
int GlacierCells(const fs::path& grid) {
  std::istringstream in(test::ReadFile(grid.string()));
  int cells = 0;
  int line = 0;
  for (std::string row; std::getline(in, row);) {
    if (++line <= 6) continue;
    std::istringstream values(row);
    for (double f = 0; values >> f;) cells += f > 0 ? 1 : 0;
  }
  return cells;
}

struct GlacierYearCase {
  const char* name;
  int first_day, last_day;  // of January
  Edits edits;
  bool grows;
  // The cells with glacier after the year's end less those before.
  int cells_gained = 0;
  // The basin balance of runs this hot carries the rounding of their large flows: the year's
  // end is held to leave it as the same run without the year's end has it.
  bool hot = false;
};

void PrintTo(const GlacierYearCase& c, std::ostream* out) { *out << c.name; }

// Frost with snowfall from the 9th to the 12th, and no melt at all: the glacier gains the
// snow, and its year ends with the 12th.
Edits SnowyFrost() {
  return {{"1 20         evaluation date", "1 12         evaluation date"},
          {"7.0   DDFice", "0.0   DDFice"},
          {"6.0   DDFfirn", "0.0   DDFfirn"},
          {"5.0   DDFsnow", "0.0   DDFsnow"}};
}

// The thaw of Shrinking on a glacier of little volume for its area (volume-area constant
// 1): the year's loss exceeds its volume, and it vanishes from all eight cells of its
// sub-basin at the year's end.
Edits VanishingGlacier() { return {{"7.0   DDFice", "60.0  DDFice"}, {"28.5 1.36 3 2", "1.0 1.36 3 2"}}; }

Edits With(Edits edits, const Edits& more) {
  edits.insert(edits.end(), more.begin(), more.end());
  return edits;
}

// Each changes the glacier area by enough that the water of the soil, snow and melt stores
// under the area that changed would show in the balance if it were not kept: the soil
// alone, counted saturated under the glacier, would move some 0.01 mm over the basin per
// 0.001 km2.
const GlacierYearCase kGlacierYears[] = {
    // Thaw from the 18th to the 20th: the bare glacier loses 60 mm of ice per degree and
    // day and some 4 % of its area.
    {"Shrinking", 18, 21, {{"7.0   DDFice", "60.0  DDFice"}}, false},
    // A small volume-area constant turns the gain into some 3 % more area.
    {"Growing", 9, 13, With(SnowyFrost(), {{"28.5 1.36 3 2", "2.0 1.36 3 2"}}), true},
    // Snow packs above 24 mm turn into new glacier cells, on ground that had none.
    {"NewCells", 9, 13, With(SnowyFrost(), {{"1000 0.25   largest", "24 0.25   largest"}}), true, 6},
    // A thaw that takes the glacier off a whole cell and off most of the others.
    {"LeavingCells", 18, 21, {{"7.0   DDFice", "650.0 DDFice"}}, false, -1, true},
    // A glacier that vanishes from its sub-basin: what it lost stays in the sub-basin's mass
    // balance, which the basin balance counts, and its melt storages drain the day after.
    {"Vanishing", 18, 21, VanishingGlacier(), false, -8},
};

class ExampleBasinGlacierYear : public ::testing::TestWithParam<GlacierYearCase> {};

TEST_P(ExampleBasinGlacierYear, ChangesTheAreaAlikeOnOneTwoAndThreeProcessesAndKeepsTheWater) {
  const GlacierYearCase& year = GetParam();
  Edits edits = Days(year.first_day, year.last_day);
  edits.insert(edits.end(), year.edits.begin(), year.edits.end());
  test::TempDir one;
  const auto [before, after] = Areas(RunGlacierBasin(one.path(), edits, 1));
  EXPECT_EQ(after > before, year.grows) << before << " -> " << after;
  // New cells join with the share they start with, beside the change by volume.
  if (year.cells_gained <= 0) {
    EXPECT_GT(std::abs(after - before), 1e-3) << "km2";
  }
  EXPECT_EQ(
      GlacierCells(one.path() / "out" / "glacier_fraction.asc") - GlacierCells(one.path() / "glacier_fraction.asc"),
      year.cells_gained);
  // The balance counts the glacier's ice, firn and snow by its mass balance and its melt
  // routes by their inflow less their outflow: what the area change moves between the
  // glacier and the rest of the basin must stay in one of them.
  const std::string summary = test::ExampleSummary(one.path(), "basin_glacier.ctl");
  double expected_remainder = 0;
  if (year.hot) {
    test::TempDir unchanged;
    Edits later = edits;
    later.emplace_back("1 20         evaluation date", "1 25         evaluation date");
    RunGlacierBasin(unchanged.path(), later, 1);
    expected_remainder = test::SummaryValue(test::ExampleSummary(unchanged.path(), "basin_glacier.ctl"), "remainder");
  }
  // Against the run without the year's end the rounding leaves less than the 0.007 mm that
  // the canopy's water alone would move if it were not spread over the new area beside the
  // glaciers.
  const double tolerance = year.hot ? 0.004 : 0.01;
  EXPECT_LT(std::abs(test::SummaryValue(summary, "remainder") - expected_remainder), tolerance) << summary;
  for (int processes : {2, 3}) {
    test::TempDir more;
    RunGlacierBasin(more.path(), edits, processes);
    EXPECT_EQ(test::FirstOutputDifference(one.path(), more.path(),
                                          test::PerProcessAndInputFiles(test::ExampleBasinSource()), 0),
              "")
        << processes << " processes";
  }
}

// A lake that starts by lowering its terrain by its largest ponding depth, on the glacier
// cell of row 2, column 1 (617.5 m), in the north that the last process holds. The year's
// end lays the glacier's elevation bands from the terrain of its cells: 30 m lower, that
// cell moves the bands, and the thaw of the Shrinking case takes far more of its area than
// on its own terrain. Every process count must take the area from the lowered terrain (the
// lake's code 3 has no reservoir).
TEST(ExampleBasinGlacierLake, LoweredTerrainChangesTheGlacierAlikeOnOneTwoAndThreeProcesses) {
  Edits edits = Days(18, 21);
  edits.emplace_back("7.0   DDFice", "60.0  DDFice");
  edits.emplace_back("1     initialization method", "2     initialization method");
  const std::vector<test::BasinMutation> lake = {test::SetGridCell("lake_codes.asc", 2, 1, "3"),
                                                 test::SetGridCell("max_ponding_storage.asc", 2, 1, "30")};
  test::TempDir one;
  const auto [before, after] = Areas(RunGlacierBasin(one.path(), edits, 1, {}, lake));
  EXPECT_GT(before - after, 1e-3) << "km2: the glacier shrinks at the year's end";
  for (int processes : {2, 3}) {
    test::TempDir more;
    RunGlacierBasin(more.path(), edits, processes, {}, lake);
    EXPECT_EQ(test::FirstOutputDifference(one.path(), more.path(),
                                          test::PerProcessAndInputFiles(test::ExampleBasinSource()), 0),
              "")
        << processes << " processes";
  }
}

INSTANTIATE_TEST_SUITE_P(ExampleBasin, ExampleBasinGlacierYear, ::testing::ValuesIn(kGlacierYears),
                         [](const ::testing::TestParamInfo<GlacierYearCase>& info) {
                           return std::string(info.param.name);
                         });

// A row of a table: a line that begins with the year.
bool IsRow(std::string_view line) {
  return line.size() > 5 && line.substr(0, 4).find_first_not_of("0123456789") == std::string_view::npos &&
         (line[4] == '\t' || line[4] == ' ');
}

std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (IsRow(line)) rows.push_back(line);
  }
  return rows;
}

// "" where the continued run's file holds what the unbroken run's does: a table's rows are
// the unbroken table's last rows; any other file (binary grids and stacks, the storage
// content file) is the same byte for byte.
std::string Difference(const std::string& unbroken, const std::string& continued) {
  if (unbroken == continued) return "";
  const bool text = unbroken.find('\0') == std::string::npos && continued.find('\0') == std::string::npos;
  const bool sections = continued.starts_with('[') || continued.find("\n[") != std::string::npos;
  if (!text || sections) return "the file differs";
  const std::vector<std::string> all = Rows(unbroken);
  const std::vector<std::string> rows = Rows(continued);
  if (rows.empty() || rows.size() > all.size()) return "the table's rows differ";
  const std::size_t skip = all.size() - rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != all[skip + i]) return "row " + std::to_string(i + 1) + ":\n  " + all[skip + i] + "\n  " + rows[i];
  }
  return "";
}

std::map<std::string, std::string> OutputsOf(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "out")) {
    out[entry.path().filename().string()] = test::ReadFile(entry.path().string());
  }
  return out;
}

// The state of every sub-model written at the end of a run in binary doubles, and, for the
// continued run, read back: snow, interception, the glacier's grids and firn stack (the
// soil's state grids and the storage content file the example reads already).
Edits StateWritten() {
  Edits edits = {{"WriteAsciiGrids = 1", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1"}};
  for (const char* grid :
       {"snowsolid.asc name of the solid snow storage grid\n", "snowliquid.asc  name of the liquid snow storage grid\n",
        "snowtotal.asc name of the total snow storage grid\n", "snowdays.asc  name of the snow-cover days grid\n",
        "snowage.asc   name of the snow age grid\n",
        "interception_storage.asc       name interception storage grid\n"}) {
    edits.emplace_back(std::string(grid) + "0", std::string(grid) + "3");
  }
  // Penman-Monteith's relative sunshine of the day, which the steps of the night take.
  edits.emplace_back("15 number of standard grids", "16 number of standard grids");
  edits.emplace_back("SurfStorSiltingUp 0 readcode = 0 defaultValue = 0",
                     "SurfStorSiltingUp 0 readcode = 0 defaultValue = 0\n"
                     "SSDTemp.asc SSDTemp 0 readcode = 0 defaultValue = 0.5 writecode = 3");
  return edits;
}

Edits StateRead() {
  return {{"0     read code of the snow storage grids", "1     read code of the snow storage grids"},
          {"0                              readgrid: start", "1                              readgrid: start"},
          {"0     read code of the glacier grids", "1     read code of the glacier grids"},
          {"SSDTemp 0 readcode = 0", "SSDTemp 0 readcode = 1"}};
}

void ExpectContinuedRunIsExact(int processes) {
  test::TempDir whole;
  test::TempDir first;
  test::TempDir second;
  // The glacier year ends with 20 January; the second run starts on the 22nd.
  const auto with = [](Edits edits, const Edits& more) {
    edits.insert(edits.end(), more.begin(), more.end());
    return edits;
  };
  const std::string unbroken = RunGlacierBasin(whole.path(), with(StateWritten(), Days(18, 23)), processes);
  const auto [before, after] = Areas(unbroken);
  EXPECT_GT(std::abs(after - before), 1e-4) << "the glacier's area changes";
  RunGlacierBasin(first.path(), with(StateWritten(), Days(18, 21)), processes);
  RunGlacierBasin(second.path(), with(with(StateWritten(), Days(22, 23)), StateRead()), processes,
                  first.path() / "out");
  const std::map<std::string, std::string> all = OutputsOf(whole.path());
  const std::map<std::string, std::string> continued = OutputsOf(second.path());
  for (const auto& [name, text] : continued) {
    SCOPED_TRACE(name);
    // Sums and means over the whole run cover six days in the unbroken run.
    if (name.ends_with(".sum") || name.ends_with(".mit") || name.ends_with(".min") || name.ends_with(".max")) continue;
    ASSERT_TRUE(all.contains(name)) << "the unbroken run did not write " << name;
    EXPECT_EQ(Difference(all.at(name), text), "") << "first difference of " << name;
  }
  for (const char* name : {"glacier_fraction.asc", "glacier_codes.asc", "firnstack.asc", "qglac.stat", "Qstat.txt"}) {
    EXPECT_TRUE(continued.contains(name)) << name;
  }
}

TEST(ExampleBasinGlacierRestart, ContinuedAfterTheGlacierYearEqualsTheUnbrokenRun) { ExpectContinuedRunIsExact(1); }

TEST(ExampleBasinGlacierRestart, ContinuedAfterTheGlacierYearEqualsTheUnbrokenRunOnThreeProcesses) {
  ExpectContinuedRunIsExact(3);
}

}  // namespace
}  // namespace tolvo
