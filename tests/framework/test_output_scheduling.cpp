/*
 * Checks how grid outputs are named and when they are written. The name helpers build dated names
 * from a file stem, the model date and a repeat count, and the calendar helpers decide day, month
 * and year ends after an hour shift. The fixture gives a modelobject a 3 x 4 geometry, a grid
 * table, a temporary output folder and a zone grid. Each test registers a grid with a write code,
 * sets the current and end dates, fills values and calls WriteGridOutputs or WriteStackOutputs. It
 * then reads back the files or the entry's accumulators. The digits of the write code choose which
 * current values, sums, means, extremes or vegetation-period outputs appear.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/grid_table.h"
#include "framework/modelobject.h"
#include "framework/output_scheduling.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

namespace fs = std::filesystem;
using test::AsciiGridValues;

TEST(OutputNames, StemDirectoryAndDatedNames) {
  // This date gives the "20200115.012" part of each expected name: year, month and day, then the
  // hour after the dot.
  const ModelDate noon{2020, 1, 15, 12};
  struct Case {
    std::string path;
    std::size_t max_stem;
    long long repeat;
    std::string dated;
  };
  // A repeat above 0 appends a three-digit suffix (1 gives "_001", 12 gives "_012"). The stem ends
  // at the file name's first dot, so a dot in the directory is kept. kStackStemLength cuts
  // "soilmoist" to "soil" but leaves the short "sm" whole.
  const std::vector<Case> cases = {
      {"temp.asc", std::string_view::npos, 0, "temp_20200115.012"},
      {"temp.asc", std::string_view::npos, 1, "temp_20200115.012_001"},
      {"temp.asc", std::string_view::npos, 12, "temp_20200115.012_012"},
      {"out/temp.grd", std::string_view::npos, 0, "out/temp_20200115.012"},
      {"a.b/temp", std::string_view::npos, 0, "a.b/temp_20200115.012"},  // a name without "." keeps its whole base
      {"out/soilmoist.stk", kStackStemLength, 0, "out/soil_20200115.012"},
      {"sm.stk", kStackStemLength, 0, "sm_20200115.012"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DatedOutputName(c.path, noon, c.repeat, c.max_stem), c.dated);
  }
  // OutputName replaces everything from the file name's first dot with the new extension:
  // "temp.x.asc" becomes "temp.max", while "run.1" in the directory stays.
  EXPECT_EQ(OutputName("prec.asc", ".sum"), "prec.sum");
  EXPECT_EQ(OutputName("/data/run.1/temp.x.asc", ".max"), "/data/run.1/temp.max");
}

TEST(OutputCalendar, DayMonthAndYearEnds) {
  struct Case {
    ModelDate date;
    double shift;
    bool day, month, year;
  };
  // Hour 24 closes a day, and the shift is added to the hour first, so hour 23 with a shift of 1
  // is a day end, and on 31 December also a month and year end. February 28 ends the month only
  // outside leap years; 1900 against 2000 checks the century rule.
  const std::vector<Case> cases = {
      {{2020, 1, 15, 23}, 1.0, true, false, false},
      {{2020, 1, 15, 23}, 0.5, false, false, false},  // the shift counts in whole hours
      {{2020, 1, 15, 24}, 0.0, true, false, false},
      {{2020, 1, 31, 24}, 0.0, true, true, false},
      {{2020, 1, 31, 12}, 0.0, false, false, false},
      {{2020, 2, 28, 24}, 0.0, true, false, false},  // leap year: February has 29 days
      {{2020, 2, 29, 24}, 0.0, true, true, false},
      {{2021, 2, 28, 24}, 0.0, true, true, false},
      {{1900, 2, 28, 24}, 0.0, true, true, false},   // 1900 is no leap year
      {{2000, 2, 28, 24}, 0.0, true, false, false},  // 2000 is one
      {{2021, 12, 31, 24}, 0.0, true, true, true},
      {{2021, 12, 31, 23}, 1.0, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day << " " << c.date.hour
                                    << " shift " << c.shift);
    EXPECT_EQ(IsDayEnd(c.date, c.shift), c.day);
    EXPECT_EQ(IsMonthEnd(c.date, c.shift), c.month);
    EXPECT_EQ(IsYearEnd(c.date, c.shift), c.year);
  }
}

// A 3 x 4 grid whose zone grid leaves out cell (1, 1); ASCII outputs in a temporary folder.
class OutputSchedulingTest : public test::LogFixture {
 protected:
  static constexpr int kRows = 3;
  static constexpr int kCols = 4;

  OutputSchedulingTest() {
    // The nodata value set here is what cells outside the zone grid hold in the written files.
    object_.set_geometry({.ncols = kCols, .nrows = kRows, .cellsize = 10, .nodata_value = kNodata});
    object_.set_grid_table(table_.get());
    // Input and output directories both point at the temporary folder with a trailing slash, so
    // file names are appended to it directly.
    object_.set_directories(dir_.path().string() + "/", dir_.path().string() + "/");
    // Only ASCII output is on, which lets the tests read the files back with AsciiGridValues.
    object_.set_output_formats({.ascii = true});
    zone_.fill(1);
    // Cell (1, 1) comes first in row order, which is why Zone puts nodata at index 0 of each
    // expected grid.
    zone_(1, 1) = kNodata;
    // The zone grid has write code 0, so it is never written itself; it only limits which cells
    // the outputs fill.
    object_.RegisterGrid(1, "zones.asc", zone_.view(), {}, 0, "[zone_grid]", 0, 1, kRows);
    object_.RegisterGrid(2, "dem.asc", zone_.view(), {}, 0, "[elevation_model]", 0, 1, kRows);
    SetDate({2020, 1, 15, 12});
    // The end date lies far ahead, so end-of-run outputs stay off until a test moves it onto the
    // current date.
    object_.SetEndDate(2030, 1, 1, 24);
  }

  void SetDate(const ModelDate& date) { object_.current_date() = date; }
  void Fill(double value) { values_.fill(value); }
  // The test grid sits at table index 3 by default, the same index entry() and Write() use.
  void Register(int write_code, const std::string& file = "temp.asc", int index = 3) {
    object_.RegisterGrid(index, file, values_.view(), {}, 0, "temp", write_code, 1, kRows);
  }
  void Write(int index = 3) { object_.WriteGridOutputs(index, true, false); }
  bool Exists(const std::string& name) const { return fs::exists(dir_.file(name)); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(dir_.path())) {
      const std::string name = file.path().filename().string();
      // Files ending in ".xml" are left out, so the listing holds only the grid outputs the tests
      // compare.
      if (!name.ends_with(".xml")) names.push_back(name);
    }
    // directory_iterator gives no fixed order; sorting makes the comparison with expected lists
    // stable.
    std::ranges::sort(names);
    return names;
  }
  // A grid whose zone cells hold `v` and the excluded cell nodata.
  static std::vector<double> Zone(double v) {
    std::vector<double> values(kRows * kCols, v);
    values[0] = kNodata;
    return values;
  }
  grid_entry& entry(int index = 3) { return (*table_)[index]; }

  modelobject object_{log_, "control.txt"};
  std::unique_ptr<grid_table> table_ = std::make_unique<grid_table>();
  Grid zone_{1, kRows, kCols, kRows};
  Grid values_{1, kRows, kCols, kRows};
};

TEST_F(OutputSchedulingTest, WriteCodeZeroWritesAndCountsNothing) {
  Register(0);
  Write();
  // Code 0 neither writes nor counts the step.
  EXPECT_EQ(entry().step_count, 0);
  // An entry without values does nothing either, whatever its code.
  object_.RegisterGrid(4, "empty.asc", {}, {}, 0, "empty", 1, 1, kRows);
  Write(4);
  EXPECT_TRUE(Files().empty());
}

TEST_F(OutputSchedulingTest, DatedNamesCountRepeatsAndTheEndAddsThePlainName) {
  Register(2);
  Fill(3);
  // Three writes at the same date give the dated name, then the repeats _001 and _002.
  for (int i = 0; i < 3; ++i) Write();
  EXPECT_EQ(Files(), (std::vector<std::string>{"temp_20200115.012", "temp_20200115.012_001", "temp_20200115.012_002"}));
  EXPECT_EQ(AsciiGridValues(dir_.file("temp_20200115.012_002")), Zone(3));  // the cell outside the zone grid is nodata

  // A new date starts without suffix; at the end the plain name is written as well.
  SetDate({2020, 1, 15, 13});
  // With the end date equal to the new current date this write is the last of the run, so the
  // plain "temp.asc" appears next to the dated file.
  object_.SetEndDate(2020, 1, 15, 13);
  Fill(4);
  Write();
  EXPECT_EQ(AsciiGridValues(dir_.file("temp_20200115.013")), Zone(4));
  EXPECT_EQ(AsciiGridValues(dir_.file("temp.asc")), Zone(4));
}

TEST_F(OutputSchedulingTest, CurrentValuesFollowTheirPeriod) {
  struct Case {
    int ones;
    ModelDate date;
    double shift_minutes;
    std::vector<std::string> files;
  };
  // Ones 1 writes the plain name at once, and 3 waits. 4 fires at a day end reached with 60
  // minutes of shift but not with 30. 5 writes a dated name at the day end, 6 only at the month
  // end (29 February in 2020), 7 at the year end, and 8 writes the ".filled" name.
  const std::vector<Case> cases = {
      {1, {2020, 1, 15, 12}, 0, {"temp.asc"}},          {3, {2020, 1, 15, 12}, 0, {}},
      {4, {2020, 1, 15, 23}, 60, {"temp.asc"}},         {4, {2020, 1, 15, 23}, 30, {}},
      {5, {2020, 1, 15, 24}, 0, {"temp_20200115.024"}}, {6, {2020, 2, 28, 24}, 0, {}},
      {6, {2020, 2, 29, 24}, 0, {"temp_20200229.024"}}, {7, {2020, 12, 31, 24}, 0, {"temp_20201231.024"}},
      {8, {2020, 1, 15, 12}, 0, {"temp.asc.filled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ones " << c.ones << " day " << c.date.day << " hour " << c.date.hour);
    // Each case writes into its own folder, and freeing entry 3 before registering again drops the
    // previous case's accumulators.
    test::TempDir out;
    object_.set_directories(out.path().string() + "/", out.path().string() + "/");
    object_.set_min_to_int_end(c.shift_minutes);
    SetDate(c.date);
    object_.FreeGridEntry(3);
    Register(c.ones);
    Write();
    std::vector<std::string> files;
    // The listing is left unsorted because each case expects at most one file.
    for (const auto& file : fs::directory_iterator(out.path())) files.push_back(file.path().filename().string());
    EXPECT_EQ(files, c.files);
  }
}

TEST_F(OutputSchedulingTest, SumsOfAYearAreNamedByTheYear) {
  Register(20);
  SetDate({2021, 12, 31, 23});
  Fill(1.5);
  // At hour 23 the year is not over yet, so the value is only added to the sum.
  Write();
  EXPECT_TRUE(Files().empty());
  SetDate({2021, 12, 31, 24});
  Fill(2);
  Write();
  EXPECT_EQ(Files(), std::vector<std::string>{"temp_2100.sum"});
  // 1.5 + 2 = 3.5 in every zone cell.
  EXPECT_EQ(AsciiGridValues(dir_.file("temp_2100.sum")), Zone(3.5));
  // The sum starts again after its output.
  EXPECT_EQ(entry().step_count, 0);
  EXPECT_EQ(entry().sum(2, 2), 0);
}

TEST_F(OutputSchedulingTest, MeanOverTheRunAndItsRestart) {
  Register(50);
  // The end date is hour 24 of the same day, so the 24th write is the last of the run and emits
  // the mean.
  object_.SetEndDate(2020, 1, 1, 24);
  // 24 hourly values 1..24: their mean is 12.5.
  for (int hour = 1; hour <= 24; ++hour) {
    SetDate({2020, 1, 1, hour});
    Fill(hour);
    Write();
  }
  // (1 + 2 + ... + 24) / 24 = 300 / 24 = 12.5, written as ".mit" at the end, after which the step
  // count starts again at 0.
  EXPECT_EQ(AsciiGridValues(dir_.file("temp.mit")), Zone(12.5));
  EXPECT_EQ(entry().step_count, 0);
}

TEST_F(OutputSchedulingTest, SkippedAccumulationOutputsKeepSumming) {
  Register(310);
  object_.SetEndDate(2020, 1, 15, 12);
  Fill(2);
  // The third argument true lets this step accumulate without writing; step_count 1 shows the
  // value 2 was counted.
  object_.WriteGridOutputs(3, true, true);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(entry().step_count, 1);
  Fill(3);
  Write();
  // After the end-date write the sum is 2 + 3 = 5 and the maximum 3.
  EXPECT_EQ(AsciiGridValues(dir_.file("temp.sum")), Zone(5));
  EXPECT_EQ(AsciiGridValues(dir_.file("temp.max")), Zone(3));
}

// The extremes of the steps with a value: a step without one (an input missing everywhere,
// nodata) is passed over, also as the first step, where the nodata value used to become
// the minimum.
TEST_F(OutputSchedulingTest, MinimumAndMaximumAtTheEnd) {
  Register(300);
  // Steps holding nodata are passed over, so the extremes of 4, -2 and 7 are -2 and 7.
  const std::vector<double> series = {kNodata, 4, -2, kNodata, 7};
  for (std::size_t i = 0; i < series.size(); ++i) {
    SetDate({2020, 1, 15, static_cast<long long>(i + 1)});
    // The end date is moved only on the last step, so the min and max files are written once,
    // then.
    if (i + 1 == series.size()) object_.SetEndDate(2020, 1, 15, static_cast<long long>(series.size()));
    Fill(series[i]);
    Write();
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"temp.max", "temp.min"}));
  EXPECT_EQ(AsciiGridValues(dir_.file("temp.min")), Zone(-2));  // the cell outside the zone grid holds nodata in both
  EXPECT_EQ(AsciiGridValues(dir_.file("temp.max")), Zone(7));
}

// A grid storing only the zone's columns (hand-drawn: row 1 columns 2..4, row 2 columns
// 1..3, row 3 column 2) sums and takes extremes in accumulators storing the same columns;
// the files hold the values of the zone's cells and nodata in every other cell.
TEST_F(OutputSchedulingTest, AccumulatorsOfAGridOfZoneColumnsStoreItsColumns) {
  // Index 0 holds an empty range so the vector can be indexed by the 1-based row.
  const std::vector<ColumnRange> zone_columns = {{}, {2, 4}, {1, 3}, {2, 2}};
  DomainLayout layout;
  layout.column_ranges = zone_columns;
  object_.set_domain_layout(&layout);
  Grid ranged(1, kRows, kCols, kRows, zone_columns);
  object_.RegisterGrid(3, "temp.asc", ranged.view(), {}, 0, "temp", 310, 1, kRows);
  for (int r = 1; r <= kRows; ++r) {
    // The accumulators take over the grid's column ranges instead of storing full rows.
    EXPECT_EQ(entry().sum.view().stored_columns(r), zone_columns[static_cast<std::size_t>(r)]) << r;
    EXPECT_EQ(entry().maximum.view().stored_columns(r), zone_columns[static_cast<std::size_t>(r)]) << r;
  }
  object_.SetEndDate(2020, 1, 15, 13);
  for (const double v : {2.0, 3.0}) {
    ranged.fill(v);
    Write();
    // The first pass writes at hour 12; moving the date onto the end date makes the second write
    // the last of the run.
    SetDate({2020, 1, 15, 13});
  }
  // Cells (1, 2..4), (2, 1..3), (3, 2) hold 2 + 3 and max 3; (1, 1) lies outside the zone grid.
  const double n = kNodata;
  EXPECT_EQ(AsciiGridValues(dir_.file("temp.sum")), (std::vector<double>{n, 5, 5, 5, 5, 5, 5, n, n, 5, n, n}));
  EXPECT_EQ(AsciiGridValues(dir_.file("temp.max")), (std::vector<double>{n, 3, 3, 3, 3, 3, 3, n, n, 3, n, n}));
  // The layout lives on this test's stack while object_ lives until the fixture is destroyed, so
  // the pointer to it is cleared first.
  object_.set_domain_layout(nullptr);
}

TEST_F(OutputSchedulingTest, AccumulationsAreNamedFromTheFileNameCurrentValuesFromTheOutputName) {
  // outname is set before registering, and the expected list shows that it survives RegisterGrid.
  // It names the current value, while the sum takes "prec" from the file name.
  entry().outname = "p_out.asc";
  // Code 11: ones 1 writes the current value, tens 1 the sum at the end of the run.
  Register(11, "prec.asc");
  object_.SetEndDate(2020, 1, 15, 12);
  Fill(1);
  Write();
  EXPECT_EQ(Files(), (std::vector<std::string>{"p_out.asc", "prec.sum"}));
}

TEST_F(OutputSchedulingTest, StackValuesAtLevelOneFeedTheAccumulations) {
  Stack stack(1, kRows, kCols, 2, kRows);
  stack.fill(6);
  // The stack has two levels. After the write, the grid holds the stack value 6 at (2, 2), and the
  // maximum shows the same 6.
  object_.RegisterGrid(3, "temp.asc", values_.view(), stack.view(), 2, "temp", 200, 1, kRows);
  object_.SetEndDate(2020, 1, 15, 12);
  Write();
  EXPECT_EQ(AsciiGridValues(dir_.file("temp.max")), Zone(6));
  EXPECT_EQ(values_(2, 2), 6);
}

// Vegetation-period grids of layer n: inside the period where the start day is at least 0
// and the stop day at most 0; the duration counts the steps inside.
class VegetationPeriodTest : public OutputSchedulingTest {
 protected:
  VegetationPeriodTest() {
    start_.fill(120);
    stop_.fill(-1);
    start_(3, 4) = -1;  // not yet in the period
    duration_.fill(2);
    duration_(2, 4) = 0;
    object_.RegisterGrid(4, "vs", start_.view(), {}, 0, "VegetationStart2", 0, 1, kRows);
    object_.RegisterGrid(5, "ve", stop_.view(), {}, 0, "VegetationStop2", 0, 1, kRows);
    object_.RegisterGrid(6, "vd", duration_.view(), {}, 0, "VegetationDuration2", 0, 1, kRows);
    // "_Layer_2" in the output name selects the grids ending in 2 registered above;
    // MissingLayerGridIsFatal shows a layer without them fails.
    entry().outname = "et_Layer_2.asc";
  }
  // Index (3 - 1) * kCols + 3 = 11 is cell (3, 4), which has not started its period; index 7 is
  // cell (2, 4), whose duration is 0.
  std::vector<double> Expected(double inside, double not_started, double no_duration) const {
    std::vector<double> v = Zone(inside);
    v[(3 - 1) * kCols + 3] = not_started;
    v[(2 - 1) * kCols + 3] = no_duration;
    return v;
  }
  Grid start_{1, kRows, kCols, kRows};
  Grid stop_{1, kRows, kCols, kRows};
  Grid duration_{1, kRows, kCols, kRows};
};

TEST_F(VegetationPeriodTest, WriteMarkWritesTheSumAndResetMarkRestartsIt) {
  Register(1000, "et.asc");
  Fill(2);
  Write();
  Fill(3);
  // The write mark makes this write emit the sum 2 + 3 = 5, and the mark is cleared afterwards.
  // The cell that has not started summed nothing and shows 0.
  entry().vegetation_write = 1;
  Write();
  EXPECT_EQ(entry().vegetation_write, 0);
  EXPECT_EQ(AsciiGridValues(dir_.file("et_0020_vegper.sum")), Expected(5, 0, 5));
  // The reset mark zeroes the sums in zone cells and leaves nodata outside the zone grid.
  entry().vegetation_reset = 1;
  Write();
  EXPECT_EQ(entry().vegetation_reset, 0);
  EXPECT_EQ(entry().vegetation_period(2, 2), 0);
  EXPECT_EQ(entry().vegetation_period(1, 1), kNodata);
}

TEST_F(VegetationPeriodTest, MeansAreWrittenAtTheEndOfTheRunAtTheLatest) {
  Register(2000, "et.asc");
  Fill(2);
  Write();
  EXPECT_TRUE(Files().empty());
  // Moving the end date onto the current date makes this write the last, which forces the mean
  // out.
  object_.SetEndDate(2021, 3, 1, 1);
  SetDate({2021, 3, 1, 1});
  Fill(4);
  Write();
  // Sum 6 over a duration of 2; a cell that spent no step in the period has no mean.
  EXPECT_EQ(Files(), std::vector<std::string>{"et_0021_vegper.mit"});
  // 2 + 4 = 6 over a duration of 2 gives 3. The not-started cell shows 0, and the cell with
  // duration 0 has no mean.
  EXPECT_EQ(AsciiGridValues(dir_.file("et_0021_vegper.mit")), Expected(3, 0, kNodata));
  EXPECT_EQ(entry().vegetation_period(2, 2), 6);  // the sums themselves go on
}

TEST_F(VegetationPeriodTest, MissingLayerGridIsFatal) {
  entry().outname = "et_Layer_3.asc";
  Register(1000, "et.asc");
  try {
    Write();
    FAIL() << "no error";
  } catch (const ErrorCode& error) {
    EXPECT_EQ(error.code, 33);
  }
  EXPECT_NE(console_.str().find("VegetationStart3 not found"), std::string::npos);
}

TEST_F(OutputSchedulingTest, StackOutputsUseShortDatedNames) {
  Stack stack(1, kRows, kCols, 1, kRows);
  stack.fill(1);
  std::filesystem::create_directory(dir_.file("out"));
  // Code 2 writes a dated name on every call. The stem is cut to "soil" and the "out" folder,
  // created just above, is kept in the name.
  object_.RegisterGrid(3, "out/soilmoist.stk", values_.view(), stack.view(), 1, "theta", 2, 1, kRows);
  object_.WriteStackOutputs(3);
  object_.WriteStackOutputs(3);
  EXPECT_TRUE(Exists("out/soil_20200115.012"));
  EXPECT_TRUE(Exists("out/soil_20200115.012_001"));

  // Ones 4 waits for the end of the day; the tens digit writes no stack.
  object_.RegisterGrid(4, "snow.stk", values_.view(), stack.view(), 1, "snow", 14, 1, kRows);
  object_.WriteStackOutputs(4);
  EXPECT_FALSE(Exists("snow.stk"));
  SetDate({2020, 1, 15, 24});
  object_.WriteStackOutputs(4);
  EXPECT_TRUE(Exists("snow.stk"));
}

TEST_F(OutputSchedulingTest, StacksWithTheSameDatedNamesAreRefused) {
  Stack a(1, kRows, kCols, 1, kRows);
  Stack b(1, kRows, kCols, 1, kRows);
  object_.RegisterGrid(3, "soilmoist.stk", values_.view(), a.view(), 1, "theta", 2, 1, kRows);
  // "soilmoist" and "soilmoisture" are cut to the same short stem in the same folder, so their
  // dated names would be equal.
  object_.RegisterGrid(4, "soilmoisture.stk", values_.view(), b.view(), 5, "theta_ice", 5, 1, kRows);
  try {
    CheckDatedStackOutputNames(object_);
    FAIL() << "no error";
  } catch (const ErrorCode& error) {
    EXPECT_EQ(error.code, kDatedStackNameClash);
  }
  EXPECT_NE(console_.str().find("the stacks theta (file soilmoist.stk) and theta_ice"), std::string::npos);
  // Writing one of the clashing stacks is refused as well, and nothing reaches the folder.
  EXPECT_THROW(object_.WriteStackOutputs(3), ErrorCode);
  EXPECT_TRUE(Files().empty());

  // Another directory keeps them apart.
  object_.FreeGridEntry(4);
  // Under "deep/" the dated name differs in its directory, so the check passes.
  object_.RegisterGrid(4, "deep/soilmoisture.stk", values_.view(), b.view(), 5, "theta_ice", 5, 1, kRows);
  EXPECT_NO_THROW(CheckDatedStackOutputNames(object_));
}

}  // namespace
}  // namespace tolvo
