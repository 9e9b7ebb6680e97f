/*
 * Tests how set-up reads the grid lists of the control file into the grid table, and what they do
 * over a run: single standard-grid lines in their positional and keyword forms, the standard and
 * variable sections, filling grids from files or default values, writing outputs, periodic
 * re-reading and restoring by date, land-use renewal and zonal statistics. The fixture fixes a 3
 * by 4 geometry and zone grid and writes control files and ASCII grids into a temporary directory.
 * The calls run in a fixed order: ReadStandardGrids, then closing the control file and registering
 * the zone grid and elevation model at entries 1 and 2, then ReadStandardGridValues, then
 * optionally CountRegisteredGrid and ReadVariableGrids, and only then writing, updating or
 * statistics.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "framework/modelobject.h"
#include "framework/zonal_statistic.h"
#include "framework/zone_ranking.h"
#include "setup/grid_list_statistics.h"
#include "setup/grid_lists.h"
#include "support/test_support.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"

namespace tolvo {
namespace {

using test::CodeOf;
using test::TempDir;
using test::WriteFile;

// N keeps the grid literals short; kRows and kCols fix the geometry of every grid the tests write
// or compare.
constexpr double N = kNodata;
constexpr int kRows = 3;
constexpr int kCols = 4;

// The zone grid of every test: zones 1 and 2, two cells outside the domain.
constexpr double kZone[kRows][kCols] = {{1, 1, 2, N}, {1, 2, 2, 2}, {N, 1, 2, 2}};

// A model object that records the grid outputs it is asked for.
class RecordingReader : public modelobject {
 public:
  using modelobject::modelobject;
  // Records each output request; the expectations check that every request asks for distributed
  // output with the accumulation outputs included.
  void WriteGridOutputs(int index, bool distributed, bool skip_accumulation_outputs) override {
    EXPECT_TRUE(distributed);
    EXPECT_FALSE(skip_accumulation_outputs);
    written.push_back(index);
  }
  std::vector<int> written;
};

// Each test gets a fresh table, reader and zone grid, with the reader's directories pointing at
// the fixture's temporary directory.
class GridListsTest : public test::LogFixture {
 protected:
  void SetUp() override {
    reader_.set_name("defaults");
    reader_.set_grid_table(&table_);
    // The input and output directories both end in "/", so file names from the control file are
    // joined to them directly.
    reader_.set_directories(dir_.path().string() + "/", dir_.path().string() + "/");
    reader_.set_geometry(
        {.ncols = kCols, .nrows = kRows, .xllcorner = 0, .yllcorner = 0, .cellsize = 10, .nodata_value = N});
    reader_.set_strip({1, kRows});
    // zone_ is filled cell by cell from kZone, shifting the 1-based grid indices to the 0-based
    // array.
    zone_ = Grid(1, kRows, kCols, kRows);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) zone_(r, c) = kZone[r - 1][c - 1];
    }
  }

  // Reads the grid names of the control file (stage 1) and gives entry 1 the zone grid.
  void ReadNames(const std::string& standard_grids, const std::string& rest = "") {
    WriteControl(standard_grids, rest);
    lists_.ReadStandardGrids(reader_);
    reader_.CloseControlFile();
    // Entries 1 and 2 are taken by the zone grid and elevation model, so the first line of the
    // standard list lands at position 3.
    reader_.RegisterGrid(1, "zone.asc", zone_.view(), {}, 0, "[zone_grid]", 0, 1, kRows);
    reader_.RegisterGrid(2, "dem.asc", zone_.view(), {}, 0, "[elevation_model]", 0, 1, kRows);
  }
  void WriteControl(const std::string& standard_grids, const std::string& rest = "") {
    // Every control file starts with the zone grid and elevation model sections; the trailing
    // words on the dem line must not disturb reading the name.
    WriteFile(control_path(),
              "[zone_grid]\nzone.asc\n[elevation_model]\ndem.asc name of the dem\n" + standard_grids + rest);
    // ASSERT_TRUE in a void helper returns only from the helper on failure, so the calling test
    // goes on and its later checks fail as well.
    ASSERT_TRUE(reader_.OpenControlFile(control_path()));
  }
  std::string control_path() const { return dir_.file("control.txt"); }

  // An ASCII grid of the model geometry whose domain cells hold `value` (or value(r, c)).
  void WriteGrid(const std::string& name, const std::function<double(int, int)>& value) const {
    std::ostringstream text;
    text << "ncols " << kCols << "\nnrows " << kRows << "\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
    for (int r = 1; r <= kRows; ++r) {
      // Cells outside the zone grid are written as N whatever value returns, so every grid read
      // back keeps the zone's nodata pattern.
      for (int c = 1; c <= kCols; ++c) text << (kZone[r - 1][c - 1] == N ? N : value(r, c)) << " ";
      text << "\n";
    }
    WriteFile(dir_.file(name), text.str());
  }
  void WriteGrid(const std::string& name, double value) const {
    WriteGrid(name, [value](int, int) { return value; });
  }

  // Flattens a table entry row by row into 12 values, nodata cells included, in the same order as
  // Filled.
  std::vector<double> Values(int position) const {
    std::vector<double> values;
    const ConstGridView grid = table_[position].values;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) values.push_back(grid(r, c));
    }
    return values;
  }
  // The values of a grid whose domain cells all hold v.
  static std::vector<double> Filled(double v) {
    std::vector<double> values;
    // Walks kZone in row order, giving the two outside cells N and every domain cell v.
    for (const auto& row : kZone) {
      for (const double zone : row) values.push_back(zone == N ? N : v);
    }
    return values;
  }

  grid_table table_;
  RecordingReader reader_{log_, dir_.file("control.txt")};
  Grid zone_;
  GridLists lists_;
};

// --- one line of the standard list -------------------------------------------------------

TEST(StandardGridLine, OldAndKeywordForms) {
  // fill_code is empty when the line gives no fill code in either form; the other fields take
  // their defaults when their keyword is absent.
  struct Case {
    const char* line;
    std::optional<int> fill_code;
    int read_code;
    double default_value;
    int write_code;
    const char* outname;
  };
  // In the positional form the third token is the fill code; keywords after it override single
  // fields. Without them, read code is 1, default value 0, write code 0 and outname the file name,
  // as the second case shows.
  const Case cases[] = {
      {"a.asc id 0 readcode = 0 defaultValue = 5", 0, 0, 5.0, 0, "a.asc"},
      {"a.asc id 1", 1, 1, 0.0, 0, "a.asc"},
      {"a.asc id fillcode=2 readcode=0 writecode= 1001 outname = o.asc", 2, 0, 0.0, 1001, "o.asc"},
      {"a.asc id 1 fillcode = 2", 2, 1, 0.0, 0, "a.asc"},
      // Without "=" behind it a keyword reads its own word: fill code 0.
      {"a.asc id fillcode 1", 0, 1, 0.0, 0, "a.asc"},
      // ... or the value behind the next keyword's "=".
      {"a.asc id fillcode 1 readcode = 0", 0, 0, 0.0, 0, "a.asc"},
      {"a.asc id 1 outname", 1, 1, 0.0, 0, "outname"},
      {"a.asc id readcode = 1 writecode = 1", std::nullopt, 1, 0.0, 1, "a.asc"},
      {"a.asc id 1 defaultValue=x", 1, 1, 0.0, 0, "a.asc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<StandardGridLine> line = ParseStandardGridLine(c.line);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->file_name, "a.asc");
    EXPECT_EQ(line->identifier, "id");
    EXPECT_EQ(line->fill_code, c.fill_code);
    EXPECT_EQ(line->read_code, c.read_code);
    EXPECT_EQ(line->default_value, c.default_value);
    EXPECT_EQ(line->write_code, c.write_code);
    EXPECT_EQ(line->outname, c.outname);
    EXPECT_FALSE(line->statfile.has_value());
    EXPECT_FALSE(line->periodicity.has_value());
  }
  // A line needs at least a file name and an identifier; one token or only blanks gives no line.
  EXPECT_FALSE(ParseStandardGridLine("a.asc").has_value());
  EXPECT_FALSE(ParseStandardGridLine("   ").has_value());
}

TEST(StandardGridLine, StatisticsAndPeriodicity) {
  const std::optional<StandardGridLine> line =
      ParseStandardGridLine("t.asc temp 1 statfile = t.txt statcode = 2001 periodicity = 1 Y 1 persistent = 0 24");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->statfile, "t.txt");
  EXPECT_EQ(line->statcode, 2001);
  ASSERT_TRUE(line->periodicity.has_value());
  EXPECT_EQ(line->periodicity->count, 1);
  EXPECT_EQ(line->periodicity->unit, "Y");
  EXPECT_EQ(line->periodicity->step, 1);
  EXPECT_FALSE(line->periodicity->persistent);
  EXPECT_EQ(line->periodicity->persistence_steps, 24);

  // "persistent" counts only with "periodicity"; a short periodicity reads 0 for the rest.
  EXPECT_FALSE(ParseStandardGridLine("t.asc temp 1 persistent = 0 24")->periodicity.has_value());
  const std::optional<StandardGridLine> short_line = ParseStandardGridLine("t.asc temp 1 periodicity = 2 M");
  EXPECT_EQ(short_line->periodicity->count, 2);
  EXPECT_EQ(short_line->periodicity->unit, "M");
  EXPECT_EQ(short_line->periodicity->step, 0);
  // With no persistent keyword the grid stays persistent.
  EXPECT_TRUE(short_line->periodicity->persistent);
}

TEST(StandardGridLine, UnitLettersChooseTheWatchedField) {
  // In these cases the last letter decides: H and D watch the hour, M the day of the month, Y the
  // month; lower-case letters and an empty unit watch nothing.
  const std::pair<const char*, PeriodField> cases[] = {{"H", PeriodField::Hour},        {"D", PeriodField::Hour},
                                                       {"MD", PeriodField::Hour},       {"M", PeriodField::DayOfMonth},
                                                       {"YM", PeriodField::DayOfMonth}, {"Y", PeriodField::Month},
                                                       {"y", PeriodField::None},        {"", PeriodField::None}};
  for (const auto& [unit, field] : cases) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(WatchedField(unit), field);
  }
}

// --- the sections -----------------------------------------------------------------------------

TEST_F(GridListsTest, SectionsFillTheGridTable) {
  // The count line may carry trailing words and the blank line is skipped, so the four grids fill
  // positions 3 to 6 and the log counts them 1 to 4.
  ReadNames(
      "[standard_grids]\n4 grids\n"
      "lat.asc latitude 1\n"
      "lon.asc Longitude 1\n"
      "\n"
      "s.asc soil fillcode = 2 statfile = s.txt statcode = 2001 periodicity = 1 Y 1 persistent = 0 24\n"
      "lon2.asc longitude 0 outname = x.asc\n");
  EXPECT_EQ(lists_.grid_count(), 4);
  EXPECT_EQ(table_.zone_grid().identifier, "[zone_grid]");
  EXPECT_EQ(table_[2].file_name, "dem.asc");
  EXPECT_EQ(table_[2].identifier, "[elevation_model]");
  EXPECT_EQ(table_[5].file_name, "s.asc");
  EXPECT_EQ(table_[5].identifier, "soil");
  EXPECT_EQ(table_[5].fillcode, 2);
  EXPECT_EQ(table_[5].outname, "s.asc");
  EXPECT_EQ(table_[5].statfile, "s.txt");
  EXPECT_EQ(table_[5].periodicity, 1);
  EXPECT_EQ(table_[5].periodicity_unit, "Y");
  EXPECT_FALSE(table_[5].persistent);
  EXPECT_EQ(table_[5].persistence_steps, 24);
  // A freshly read periodic grid starts without a watched calendar value.
  EXPECT_EQ(table_[5].last_calendar_value, kNoWatchedValue);
  // A grid without periodicity keeps -1 and stays persistent.
  EXPECT_EQ(table_[3].periodicity, -1);
  EXPECT_TRUE(table_[3].persistent);
  EXPECT_EQ(table_[6].outname, "x.asc");
  // The markers take the exact identifiers; the log names the line, not the position.
  EXPECT_TRUE(table_.latitude_present);
  EXPECT_EQ(table_.latitude_index, 3);
  EXPECT_TRUE(table_.longitude_present);
  EXPECT_EQ(table_.longitude_index, 6);
  EXPECT_NE(console_.str().find("found latitude grid on position: 1"), std::string::npos);
  EXPECT_NE(console_.str().find("found longitude grid on position: 4"), std::string::npos);
}

TEST_F(GridListsTest, FaultyStandardSectionsFailWith17) {
  struct Case {
    const char* name;
    std::string text;
    const char* entry;
  };
  // 101 characters is over the identifier limit that the log reports as too long.
  const std::string long_identifier(101, 'i');
  const Case cases[] = {
      {"keyword form without fillcode", "[standard_grids]\n1\na.asc id readcode=1 writecode=0 defaultValue=1\n",
       "error reading the fillcode for standard grid 1 (found neither in old nor in new style standard grid "
       "definition)"},
      {"one token", "[standard_grids]\n2\na.asc id 1\nb.asc\n", "error reading a grid name or identifier 2"},
      {"list ends early", "[standard_grids]\n2\na.asc id 1\n", "error reading a grid name or identifier 2"},
      {"no count", "[standard_grids]\nmany\n", "couner/number of grids"},
      {"no standard list", "", "[standard_grids]"},
      {"identifier too long", "[standard_grids]\n1\na.asc " + long_identifier + " 1\n", "too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the console before each case makes the search find only this case's log entry.
    console_.str("");
    WriteControl(c.text);
    // Every faulty standard section stops with kMissingControlItem; only the log entry tells the
    // cases apart.
    EXPECT_EQ(CodeOf([&] { lists_.ReadStandardGrids(reader_); }), kMissingControlItem);
    EXPECT_NE(console_.str().find(c.entry), std::string::npos) << console_.str();
  }
  // A control file without a [zone_grid] section and with a count of 0 fails with the same code.
  WriteFile(control_path(), "[elevation_model]\ndem.asc\n[standard_grids]\n0\n");
  ASSERT_TRUE(reader_.OpenControlFile(control_path()));
  EXPECT_EQ(CodeOf([&] { lists_.ReadStandardGrids(reader_); }), kMissingControlItem);
}

// --- reading at set-up ---------------------------------------------------------------------

TEST_F(GridListsTest, ReadCodeZeroFillsTheZoneWithTheDefaultWithoutAFile) {
  // missing.asc is never written: read code 0 fills the domain with the default value, while v.asc
  // is read from disk.
  ReadNames("[standard_grids]\n2\nmissing.asc five 0 readcode = 0 defaultValue = 5\nv.asc read 1\n");
  WriteGrid("v.asc", [](int r, int c) { return 10.0 * r + c; });
  lists_.ReadStandardGridValues(reader_);
  EXPECT_EQ(table_[3].fillcode, 0);
  EXPECT_EQ(Values(3), Filled(5));
  EXPECT_EQ(reader_.FindGrid("five", false), 3);
  // Row r, column c holds 10 r + c inside the domain, e.g. 34 at (3, 4), and N at the two outside
  // cells.
  EXPECT_EQ(Values(4), (std::vector<double>{11, 12, 13, N, 21, 22, 23, 24, N, 32, 33, 34}));
  EXPECT_EQ(reader_.FindGrid("read", false), 4);
  EXPECT_NE(console_.str().find("before reading variable grids0"), std::string::npos);
}

TEST_F(GridListsTest, AGridThatIsNotPersistentKeepsASavedCopy) {
  // Only p sets persistent to 0, so only p keeps a saved copy for later restoring; q is persistent
  // by default.
  ReadNames(
      "[standard_grids]\n2\np.asc p 0 readcode=0 defaultValue=3 periodicity = 1 Y 1 persistent = 0 2\n"
      "q.asc q 0 readcode=0 defaultValue=4 periodicity = 1 Y 1\n");
  lists_.ReadStandardGridValues(reader_);
  ASSERT_FALSE(table_[3].saved_values.empty());
  EXPECT_EQ(table_[3].saved_values(2, 1), 3);
  EXPECT_TRUE(table_[4].saved_values.empty());
}

TEST_F(GridListsTest, VariableGridsFollowTheFirstFreeEntry) {
  // Each variable grid takes a line with file, identifier, code and default value, then a
  // write-code line and a read-code line: v1 has write code 1001 and read code 1, v2 write code 0
  // and read code 2.
  ReadNames("[standard_grids]\n1\ns.asc s 0 readcode=0 defaultValue=1\n",
            "[variable_grids]\n2 grids\nv1.asc first 0 0.0\n1001 write\n1 read\n"
            "v2.asc second 0 7.5 rest\n0\n2\n");
  WriteGrid("v1.asc", 6);
  lists_.ReadStandardGridValues(reader_);
  // A grid registered by the set-up between the lists, counted by its registrar.
  reader_.RegisterGrid(4, "MPIRegions", zone_.view(), {}, 0, "MPIRegions", 0, 1, kRows);
  lists_.CountRegisteredGrid();
  EXPECT_EQ(lists_.ReadVariableGrids(reader_, control_path()), 2);
  EXPECT_EQ(lists_.first_variable_grid(), 5);
  EXPECT_EQ(lists_.grid_count(), 4);
  // The list holds a leading 0, then the read codes 1 and 2 in list order.
  EXPECT_EQ(lists_.variable_read_codes(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(table_[5].identifier, "first");
  // Write code 1001 splits into tens 0 and thousands 1.
  EXPECT_EQ(table_[5].tens, 0);
  EXPECT_EQ(table_[5].thousands, 1);
  EXPECT_EQ(Values(5), Filled(6));
  // Read code 2: the line's default value inside the zone grid, no file.
  EXPECT_EQ(table_[6].identifier, "second");
  EXPECT_EQ(Values(6), Filled(7.5));
  // ReadVariableGrids opens the control file from the given path and leaves it closed afterwards.
  EXPECT_FALSE(reader_.control_file().is_open());

  // The four numbers become the current date, day 3 here; standard output covers positions 2 to 4,
  // stopping before the first variable grid at 5 and never including entry 1.
  lists_.WriteStandardGrids(reader_, {2001, 2, 3, 4});
  EXPECT_EQ(reader_.written, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(reader_.current_date().day, 3);
  reader_.written.clear();
  // Variable output covers positions 5 and 6 and sets hour 5 from the same date form.
  lists_.WriteVariableGrids(reader_, {2001, 2, 3, 5});
  EXPECT_EQ(reader_.written, (std::vector<int>{5, 6}));
  EXPECT_EQ(reader_.current_date().hour, 5);
}

TEST_F(GridListsTest, WithoutVariableGridsEveryGridOfTheSetUpIsVisited) {
  ReadNames("[standard_grids]\n2\na.asc a 0 readcode=0\nb.asc b 0 readcode=0\n", "[variable_grids]\n0\n");
  lists_.ReadStandardGridValues(reader_);
  // An empty variable section returns 0 and leaves first_variable_grid at 0, yet writing the
  // standard grids still reaches every set-up grid from 2 to 4.
  EXPECT_EQ(lists_.ReadVariableGrids(reader_, control_path()), 0);
  EXPECT_EQ(lists_.first_variable_grid(), 0);
  lists_.WriteStandardGrids(reader_, {2001, 1, 1, 1});
  EXPECT_EQ(reader_.written, (std::vector<int>{2, 3, 4}));
}

TEST_F(GridListsTest, FaultyVariableSectionsFail) {
  struct Case {
    const char* name;
    const char* text;
    int code;
  };
  const Case cases[] = {
      {"no section", "", kMissingControlItem},
      {"no default value", "[variable_grids]\n1\nv.asc v 0\n0\n2\n", kMissingControlItem},
      {"no read code", "[variable_grids]\n1\nv.asc v 0 1.0\n0\n", kMissingControlItem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadNames("[standard_grids]\n0\n", c.text);
    EXPECT_EQ(CodeOf([&] { lists_.ReadVariableGrids(reader_, control_path()); }), c.code);
    // The control file is closed again after each failure, so the next case can reopen it.
    EXPECT_FALSE(reader_.control_file().is_open());
  }
  console_.str("");
  // A control file that cannot be opened gives kControlFileOpenError and logs its path.
  EXPECT_EQ(CodeOf([&] { lists_.ReadVariableGrids(reader_, dir_.file("none.txt")); }), kControlFileOpenError);
  EXPECT_NE(console_.str().find("error opening " + dir_.file("none.txt")), std::string::npos);
}

// --- periodic grids -------------------------------------------------------------------------

ModelDate Day(long long year, long long month, long long day) { return {year, month, day, 24}; }

// Daily steps from a date on.
std::vector<ModelDate> Days(ModelDate first, int count) {
  std::vector<ModelDate> days;
  for (int i = 0; i < count; ++i) {
    days.push_back(first);
    // Rolls over with DaysInMonth, e.g. 2000-12-31 is followed by 2001-01-01.
    if (++first.day > DaysInMonth(first.year, first.month)) {
      first.day = 1;
      if (++first.month > 12) {
        first.month = 1;
        ++first.year;
      }
    }
  }
  return days;
}

std::string DatedName(const ModelDate& d, const char* file = "p.asc") {
  char name[64];
  // Appends the date as year, month, day and hour, e.g. p.asc_2001020524; names longer than the
  // 64-byte buffer are cut short by snprintf.
  std::snprintf(name, sizeof name, "%s_%04lld%02lld%02lld%02lld", file, d.year, d.month, d.day, d.hour);
  return name;
}

TEST_F(GridListsTest, PeriodicGridsAreReReadAndRestored) {
  struct Case {
    const char* keywords;
    ModelDate first;
    int steps;
    std::vector<double> expected;  // the domain value after each step; 100 + i: re-read at step i
  };
  const Case cases[] = {
      // The first step of the run and of every new year.
      {"periodicity = 1 Y 1", Day(2000, 12, 30), 4, {100, 100, 102, 102}},
      // Lower-case units watch nothing.
      {"periodicity = 1 y 1", Day(2000, 12, 30), 3, {1, 1, 1}},
      // Daily steps and unit D: the hour never changes, only the first step reads.
      {"periodicity = 1 D 1", Day(2001, 3, 1), 3, {100, 100, 100}},
      // The fifth day of the period is not reached in January: read on 5 February.
      {"periodicity = 1 M 5", Day(2001, 1, 28), 10, {1, 1, 1, 1, 1, 1, 1, 1, 108, 108}},
      // Restored two steps after a re-read; K = 0 keeps the re-read values.
      {"periodicity = 1 Y 1 persistent = 0 2", Day(2001, 6, 1), 4, {100, 100, 1, 1}},
      {"periodicity = 1 Y 1 persistent = 0", Day(2001, 6, 1), 3, {100, 100, 100}},
      // A re-read while the restore is pending starts the count again.
      {"periodicity = 1 Y 1 persistent = 0 2 ", Day(2000, 12, 30), 6, {100, 100, 102, 102, 1, 1}},
      // Every second period: the first step ends one, the next month's first day another.
      {"periodicity = 2 M 1", Day(2001, 1, 30), 4, {1, 1, 102, 102}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keywords);
    const std::vector<ModelDate> days = Days(c.first, c.steps);
    // The file for step i holds 100 + i, so an expected value such as 102 shows which step's file
    // was read. For "1 Y 1" from 2000-12-30, step 0 reads 100 and step 2, the first day of 2001,
    // reads 102.
    for (int i = 0; i < c.steps; ++i) WriteGrid(DatedName(days[static_cast<std::size_t>(i)]), 100 + i);
    // Table and lists are rebuilt for each case so no saved copies or watched values carry over.
    table_ = grid_table();
    lists_ = GridLists();
    ReadNames("[standard_grids]\n1\np.asc p 0 readcode = 0 defaultValue = 1 " + std::string(c.keywords) + "\n");
    lists_.ReadStandardGridValues(reader_);
    for (int i = 0; i < c.steps; ++i) {
      // In these cases the set-up value 1 stays until the first re-read, as the M 5 case shows: it
      // reads first at step 8, on 5 February.
      lists_.UpdatePeriodicGrids(reader_, days[static_cast<std::size_t>(i)], 1440);
      EXPECT_EQ(Values(3), Filled(c.expected[static_cast<std::size_t>(i)])) << "step " << i;
    }
  }
}

TEST_F(GridListsTest, AReReadLandUseGridHoldsTableIndicesAndRenewsItsLayers) {
  ReadNames("[standard_grids]\n1\nlu.asc landuse 0 periodicity = 1 Y 1\n");
  WriteGrid("lu.asc", 1);
  lists_.ReadStandardGridValues(reader_);
  LanduseTable landuse(2);
  landuse[1].SetCode(11);
  landuse[2].SetCode(3);
  MultilayerLanduseTable multilayer(2);
  // Forest, code 11, lists layers 11 and 3; field, code 3, lists layer 3 and a nodata layer.
  multilayer[1].ParseBlock(log_, "11 forest { Landuse_Layers = 11, 3; }");
  multilayer[2].ParseBlock(log_, "3 field { Landuse_Layers = 3, -9999; }");
  Grid layer1(1, kRows, kCols, kRows);
  Grid layer2(1, kRows, kCols, kRows);
  lists_.SetLanduseRenewal(
      {.position = 3, .landuse = &landuse, .multilayer = &multilayer, .layers = {layer1.view(), layer2.view()}});

  // Codes 11 and 3 become multilayer indices 1 and 2, the layer codes land-use indices.
  WriteGrid(DatedName(Day(2001, 1, 1), "lu.asc"), [](int r, int) { return r == 2 ? 3.0 : 11.0; });
  lists_.UpdatePeriodicGrids(reader_, Day(2001, 1, 1), 1440);
  // Codes 11 and 3 become multilayer indices 1 and 2; outside cells stay N.
  EXPECT_EQ(Values(3), (std::vector<double>{1, 1, 1, N, 2, 2, 2, 2, N, 1, 1, 1}));
  EXPECT_EQ(layer1(1, 1), 1);
  EXPECT_EQ(layer2(1, 1), 2);
  EXPECT_EQ(layer1(2, 2), 2);
  // The nodata layer code of field stays N in the second layer.
  EXPECT_EQ(layer2(2, 2), N);
  EXPECT_EQ(layer1(3, 1), N);  // outside the zone grid

  // A code the tables do not know stops the run as at set-up.
  lists_.UpdatePeriodicGrids(reader_, Day(2001, 12, 31), 1440);
  WriteGrid(DatedName(Day(2002, 1, 1), "lu.asc"), 5);
  // Code 5 is in neither table, so the update stops with code 311.
  EXPECT_EQ(CodeOf([&] { lists_.UpdatePeriodicGrids(reader_, Day(2002, 1, 1), 1440); }), 311);
}

// --- statistics of the grid lists ----------------------------------------------------------

TEST_F(GridListsTest, StatisticsAverageTheZonesWithoutNodataCells) {
  ReadNames(
      "[standard_grids]\n2\n"
      "t.asc temp 0 statfile = t.txt statcode = 2001\n"
      "u.asc other 0 readcode=0 statcode = 2001\n");
  // Zone 1 holds 1, 2, 5 and a nodata cell at (3, 2); zone 2 holds 3, 6, 7, 8, 11, 12.
  WriteGrid("t.asc", [](int r, int c) { return r == 3 && c == 2 ? N : (r - 1) * 4.0 + c; });
  lists_.ReadStandardGridValues(reader_);
  // The ranking of zones 1 and 2 over all rows decides which statistics column each zone uses.
  const ZoneRanking ranking = RankZoneGrid(reader_, zone_.view(), "zone.asc", {}, {1, kRows});
  StatisticsRegistry registry;
  GridListStatistics statistics;
  statistics.InitGridStatistics(reader_, lists_.grid_count(), ranking, registry, StatisticsRegistry::kCapacity, {});
  // A grid without "statfile" has no table, whatever its statcode.
  EXPECT_EQ(statistics.positions(), (std::vector<int>{3}));
  EXPECT_EQ(table_[4].statistic, nullptr);

  // A statistic needs reset, accumulate and finish in this order; finish takes the date of the
  // row.
  statistics.ResetGridStatistics(reader_);
  statistics.AccumulateGridStatistics(reader_);
  statistics.FinishGridStatistics(reader_, {2001, 1, 1, 24});
  const std::span<const double> row = table_[3].statistic->last_values();
  ASSERT_GE(row.size(), 4u);
  // Column 1 is zone 1 and column 2 zone 2; the nodata cell at (3, 2) is left out of zone 1's mean
  // rather than counted as zero.
  EXPECT_DOUBLE_EQ(row[1], (1 + 2 + 5) / 3.0);
  EXPECT_DOUBLE_EQ(row[2], (3 + 6 + 7 + 8 + 11 + 12) / 6.0);
  // The first registry slot stays taken until release.
  EXPECT_FALSE(registry[0].free());
  // Release clears the table entry's pointer and leaves t.txt written with the finished rows.
  statistics.ReleaseGridStatistics(reader_);
  EXPECT_EQ(table_[3].statistic, nullptr);
  EXPECT_FALSE(test::ReadFile(dir_.file("t.txt")).empty());
}

}  // namespace
}  // namespace tolvo
