// Station data files, grid lists and regression files of a meteorological input: the
// start search, the value and year rules, the advance through blocks to the end of the
// data or the end date, the rewind, and rows that cannot be read.
#include <gtest/gtest.h>

#include <fstream>

#include "framework/error_code.h"
#include "meteo/regression_file.h"
#include "meteo/station_file.h"
#include "meteo_fixture.h"

namespace tolvo::test {
namespace {

// Each test builds a "temperature" input through Build, which makes a new MeteoRun in run_dir_ and
// keeps it in run_, so a second Build in the same test replaces the run of the first; tests that
// need other start dates set up run_ by hand in the same way.
class MeteoFilesTest : public LogFixture {
 protected:
  // Builds input "temperature" of `items` with the given end hour of 1 January 2020.
  std::unique_ptr<meteointerpol> Build(const SectionItems& items, int end_hour = 5) {
    run_ = std::make_unique<MeteoRun>(log_, run_dir_);
    // Only the end date is set here; the start stays the run's default, which the tests below
    // expect to be hour 1 of 1 January 2020, so rows of that hour are start rows.
    run_->settings.end_date = {2020, 1, 1, end_hour};
    run_->WriteControlFile(SectionText("temperature", items));
    return run_->Build(log_, "temperature");
  }
  // The built input is discarded and only the code reported by CodeOf is kept, for sections that
  // are meant to stop.
  int CodeOfBuild(const SectionItems& items) {
    return CodeOf([&] { Build(items); });
  }
  // Every file written here has two stations with altitudes 400 and 500, x 1000 and 2000 and y
  // 3000 and 4000; with HourlyRows, as the expectations below show, station s holds 10 × s + h at
  // hour h, so station 2 at hour 3 holds 23.
  void WriteStations(const std::string& name, const std::vector<std::string>& rows) {
    WriteFile(dir_.file(name), StationFileText({400, 500}, {1000, 2000}, {3000, 4000}, rows));
  }
  // The hours the input walks through from its start record to the end of its data.
  static std::vector<long long> Hours(meteointerpol& input) {
    // The start record is taken before any advance, so the list begins with the hour Build left
    // the input at.
    std::vector<long long> hours = {input.GetDate().hour};
    // The cap of 100 steps bounds the loop if an input never reports the end of its data.
    for (int step = 0; step < 100; ++step) {
      input.ReadNextRecord();
      // The end is checked before the hour is recorded, so the advance that runs past the last
      // record adds nothing.
      if (input.EndOfData()) break;
      hours.push_back(input.GetDate().hour);
    }
    return hours;
  }

  TempDir run_dir_;
  std::unique_ptr<MeteoRun> run_;
};

TEST_F(MeteoFilesTest, AStationFileWithoutTheStartDateStopsWith51AndAFatalEntry) {
  // The run logs at level 4 to its own diagnostics file, so the fatal entry can be read back from
  // that file rather than from the console.
  const std::string diagnostics = dir_.file("own.xml");
  {
    DiagnosticsLog log(diagnostics, 4, console_);
    // Rows start at hour 2, so the default start, hour 1, is never met and the search runs to the
    // end of the file.
    WriteStations("stations.txt", HourlyRows(2, 5, 2));
    MeteoRun run(log, run_dir_);
    run.WriteControlFile(SectionText("temperature", {.file_lines = {dir_.file("stations.txt")}}));
    EXPECT_EQ(CodeOf([&] { run.Build(log, "temperature"); }), kMeteoStartDateMissing);
  }
  // The inner block has ended the log and the run; the entry is read from the per-process file of
  // process 0 that PerProcessName derives from the given name.
  const std::string text = ReadFile(DiagnosticsLog::PerProcessName(diagnostics, 0));
  // The whole entry must appear as written, with level 0 and the quoted description.
  EXPECT_NE(text.find("<line level=\"0\" description= \";file " + dir_.file("stations.txt") +
                      " dosnt contain date 1.1.2020, hour 1(feof)!\"/>"),
            std::string::npos)
      << text;
}

// Station values are indexed from 1; 10000 and -10000.5 both lie outside the accepted range and
// are stored as -10000, while -9999 and 9999 are kept as read.
TEST_F(MeteoFilesTest, ValuesOutsideTheNodataRangeAreStoredAsMissing) {
  WriteStations("stations.txt", {"2020 1 1 1 10000 -9999", "2020 1 1 2 -10000.5 9999"});
  const auto input = Build({.file_lines = {dir_.file("stations.txt")}});
  EXPECT_EQ(input->station_file(0).values[1], -10000);
  EXPECT_EQ(input->station_file(0).values[2], -9999);
  // The second row is reached by an advance, so the start search and ReadNextRecord both apply the
  // same rule.
  input->ReadNextRecord();
  EXPECT_EQ(input->station_file(0).values[1], -10000);
  EXPECT_EQ(input->station_file(0).values[2], 9999);
}

TEST_F(MeteoFilesTest, YearRulesOfStationFilesAndRegressionFiles) {
  struct YearCase {
    long long year;
    long long station;
    long long regression;
  };
  // Station years add 1900 to 0 and 95 but leave 105 and 999 as they are; regression years add
  // 1900 to 0, 95, 105 and 999, so 105 becomes 2005 and 999 becomes 2899; both leave 1000 and 1995
  // unchanged.
  for (const YearCase& c : {YearCase{95, 1995, 1995}, YearCase{1995, 1995, 1995}, YearCase{105, 105, 2005},
                            YearCase{999, 999, 2899}, YearCase{1000, 1000, 1000}, YearCase{0, 1900, 1900}}) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(StationYear(c.year), c.station);
    EXPECT_EQ(RegressionYear(c.year), c.regression);
  }
  // Year 0 with a month is 1900; year, month and day 0 end the data.
  EXPECT_EQ(ParseDataRowDate(log_, "0 1 1 5 2.5", 0, "f", 6).date.year, 1900);
  EXPECT_TRUE(ParseDataRowDate(log_, "0 0 0 0", 0, "f", 6).end_of_data);
  // A station file of two-digit years starts in 1995.
  WriteStations("stations.txt", {"95 1 1 1 1 2", "95 1 1 2 3 4"});
  // run_ is set up by hand because Build fixes the year 2020; with start and end in 1995 the rows
  // "95" are found only if they are read as 1995.
  run_ = std::make_unique<MeteoRun>(log_, run_dir_);
  run_->settings.start_date = {1995, 1, 1, 1};
  run_->settings.end_date = {1995, 1, 1, 2};
  run_->WriteControlFile(SectionText("temperature", {.file_lines = {dir_.file("stations.txt")}}));
  const auto input = run_->Build(log_, "temperature");
  EXPECT_EQ(input->GetDate().year, 1995);
}

TEST_F(MeteoFilesTest, TheAllEqualFlagLooksAtThePresentValuesOnly) {
  // Four stations, one row per hour; hour 1 is the start record, and -99999 stands for no value in
  // these rows.
  WriteFile(dir_.file("stations.txt"),
            StationFileText({1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4},
                            {"2020 1 1 1 0 0 0 -99999", "2020 1 1 2 0 0 0 -99999", "2020 1 1 3 0 0.1 -99999 -99999",
                             "2020 1 1 4 -99999 -99999 -99999 -99999"}));
  const auto input = Build({.file_lines = {dir_.file("stations.txt")}});
  // The start record's flag is cleared; every advance sets it.
  EXPECT_FALSE(input->station_file(0).all_equal);
  // Hour 2 holds three zeros and no value for station 4, so all present values agree; hour 3 holds
  // 0 and 0.1, which differ; hour 4 holds no present value at all, which also counts as all equal.
  const bool expected[] = {true, false, true};
  for (const bool flag : expected) {
    input->ReadNextRecord();
    EXPECT_EQ(input->station_file(0).all_equal, flag) << input->GetDate().hour;
  }
}

TEST_F(MeteoFilesTest, TheInputEndsWithTheRowOfTheEndDateOrTheEndOfItsData) {
  WriteStations("stations.txt", HourlyRows(1, 5, 2));
  // End date on a row: that row is used, then the data end.
  auto input = Build({.file_lines = {dir_.file("stations.txt")}}, 3);
  EXPECT_EQ(Hours(*input), (std::vector<long long>{1, 2, 3}));
  EXPECT_EQ(input->GetDate().hour, 3);
  EXPECT_EQ(input->station_file(0).values[2], 23);
  // Rows that end before the end date: the last row, then the end.
  input = Build({.file_lines = {dir_.file("stations.txt")}}, 24);
  EXPECT_EQ(Hours(*input), (std::vector<long long>{1, 2, 3, 4, 5}));
  // A file whose start row is its last row.
  WriteStations("stations.txt", HourlyRows(1, 1, 2));
  // The start row is the file's only row, so the first advance already ends the data.
  input = Build({.file_lines = {dir_.file("stations.txt")}}, 24);
  EXPECT_EQ(Hours(*input), (std::vector<long long>{1}));
  // A row of year, month and day 0 ends the data; what follows it is not read.
  WriteStations("stations.txt", {"2020 1 1 1 1 2", "2020 1 1 2 3 4", "0 0 0 0", "not a row"});
  input = Build({.file_lines = {dir_.file("stations.txt")}}, 24);
  EXPECT_EQ(Hours(*input), (std::vector<long long>{1, 2}));
  // A rewind returns the start record.
  input->RewindInput();
  EXPECT_FALSE(input->EndOfData());
  input->ReadNextRecord();
  EXPECT_EQ(input->GetDate().hour, 1);
  EXPECT_EQ(input->station_file(0).values[1], 1);
}

TEST_F(MeteoFilesTest, EndAtCurrentDateEndsTheDataAtTheNextAdvance) {
  WriteStations("stations.txt", HourlyRows(1, 5, 2));
  const auto input = Build({.file_lines = {dir_.file("stations.txt")}});
  // The advance to hour 2 comes first; EndAtCurrentDate then marks that record as the last without
  // ending the data at once.
  input->ReadNextRecord();
  input->EndAtCurrentDate();
  EXPECT_FALSE(input->EndOfData());
  // The next advance reports the end and keeps the date and values of hour 2, where 12 is station
  // 1's value at that hour.
  input->ReadNextRecord();
  EXPECT_TRUE(input->EndOfData());
  EXPECT_EQ(input->GetDate().hour, 2);
  EXPECT_EQ(input->station_file(0).values[1], 12);
}

TEST_F(MeteoFilesTest, TwoStationFilesWhoseRowsDifferStopWith73ListingBothDates) {
  WriteStations("residuals.txt", HourlyRows(1, 3, 2));
  WriteStations("gradients.txt", {"2020 1 1 1 1 2", "2020 1 1 3 5 6"});
  // Method 6 reads two station files whose rows must carry the same dates; both start on hour 1,
  // and the first advance meets hour 2 in the residuals and hour 3 in the gradients.
  const auto input = Build({.method = "6", .file_lines = {dir_.file("residuals.txt"), dir_.file("gradients.txt")}});
  EXPECT_EQ(CodeOf([&] { input->ReadNextRecord(); }), kStationFilesDisagree);
  // Besides the code, the entry lists the date each file reached, one line per file.
  EXPECT_TRUE(Logged("error reading date from stationfiles:"));
  EXPECT_TRUE(Logged("file " + dir_.file("residuals.txt") + ": YYYY=2020, MM=1, DD=1, HH=2"));
  EXPECT_TRUE(Logged("file " + dir_.file("gradients.txt") + ": YYYY=2020, MM=1, DD=1, HH=3"));
}

TEST_F(MeteoFilesTest, RowsThatCannotBeReadStopWith49NamingTheFileAndTheLine) {
  struct RowCase {
    const char* name;
    std::string row;  // line 8 of the file (the third data row)
    std::string logged;
  };
  const std::string file = dir_.file("stations.txt");
  // 100000000000000 is a valid integer outside 0 to 9999, while 100000000000000000000 exceeds the
  // 64-bit integer range and is reported as no integer.
  const RowCase cases[] = {
      {"fewer values than stations", "2020 1 1 3 5", file + ", line 8: the row holds 1 values for 2 stations"},
      {"a value that is no number", "2020 1 1 3 5 n/a", file + ", line 8: the value of station 2 (n/a) is no number"},
      {"a year beyond the calendar", "100000000000000 1 1 3 5 6",
       file + ", line 8: the year 100000000000000 lies outside 0 to 9999"},
      {"a year beyond any integer", "100000000000000000000 1 1 3 5 6",
       file + ", line 8: the year (100000000000000000000) is no integer"},
      {"an hour that is no number", "2020 1 1 three 5 6", file + ", line 8: the hour (three) is no integer"},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteStations("stations.txt", {"2020 1 1 1 1 2", "2020 1 1 2 3 4", c.row});
    const auto input = Build({.file_lines = {file}});
    EXPECT_EQ(CodeOf([&] { input->ReadNextRecord(); }), kMeteoInputFileError);
    EXPECT_TRUE(Logged(c.logged)) << console_.str();
  }
}

TEST_F(MeteoFilesTest, HeadersWithoutACoordinateForEveryStationStopWith49) {
  struct HeaderCase {
    const char* name;
    std::string text;
    std::string logged;
  };
  const std::string file = dir_.file("stations.txt");
  const HeaderCase cases[] = {
      {"a title only", "title\n", "station data file " + file + " ends before line 2"},
      {"no y row", "title\nYY MM DD HH 400 500\nYY MM DD HH 1000 2000\n", "ends before line 4"},
      {"an x row shorter than the altitudes", "title\nYY MM DD HH 400 500\nYY MM DD HH 1000\nYY MM DD HH 1 2\n",
       file + ", line 3: the line holds 1 values after its 4 leading words for 2 stations"},
      {"a row without its date", "title\nYY MM DD HH 400\nYY MM DD HH 1\nYY MM DD HH 1\nnames\n2020 1 1\n",
       file + ", line 6: the row holds 3 words, fewer than the 4 of its date and the 0 additional columns"},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file, c.text);
    EXPECT_EQ(CodeOfBuild({.file_lines = {file}}), kMeteoInputFileError);
    EXPECT_TRUE(Logged(c.logged)) << console_.str();
  }
}

TEST_F(MeteoFilesTest, TheRestOfARowIsSkippedWhateverItsLength) {
  // The first row has 20000 characters after its two values; the second adds extra spaces, the
  // same text and two further numbers.
  const std::string comment(20000, 'x');
  WriteStations("stations.txt",
                {"2020 1 1 1 1 2 " + comment, "2020 1 1 2 3 4   " + comment + " 7 8", "2020 1 1 3 5 6"});
  const auto input = Build({.file_lines = {dir_.file("stations.txt")}});
  // The walk still yields hours 1 to 3, so everything after a row's values is passed over up to
  // the line end and none of it is taken for the next row.
  EXPECT_EQ(Hours(*input), (std::vector<long long>{1, 2, 3}));
}

TEST_F(MeteoFilesTest, ABlockThatEndsWithTheFileLoadsTheStartRecordAgainAfterARewind) {
  WriteStations("stations.txt", HourlyRows(1, 3, 2));
  // The header read, the start search and the block sizing are called in that order on one
  // StationFileState, and then the block size is overridden.
  const MeteoFileContext context{log_, "temperature", 9999, {2020, 1, 1, 1}};
  StationFileState file;
  file.file_name = dir_.file("stations.txt");
  ReadStationHeader(context, file);
  SeekStationStart(context, file);
  // The start row found by the search is copied to saved_start_row by hand, before the block is
  // sized.
  file.saved_start_row = file.start_row;
  SizeStationBlock(file);
  // Blocks of two records: the two rows after the start row fill the first block exactly.
  file.capacity = 2;
  // The end key lies beyond the last row, so only the end of the file stops the loop, and the cap
  // of 5 steps bounds it.
  const long long end_key = DateKey(2020, 1, 1, 24);
  bool end = false;
  std::vector<long long> hours;
  for (int step = 0; step < 5 && !end; ++step) {
    NextStationRecord(context, file, end_key, end);
    // Hours are recorded only while end is false, so the call that runs past hour 3 adds nothing.
    if (!end) hours.push_back(file.date.hour);
  }
  EXPECT_EQ(hours, (std::vector<long long>{2, 3}));
  // The walk leaves the block size at 2.
  EXPECT_EQ(file.capacity, 2);
  // Two rewinds in a row each give hours 1 to 3, so each rewind makes the start record the first
  // one the next call yields.
  for (int repetition = 0; repetition < 2; ++repetition) {
    RewindStationFile(file, {2020, 1, 1, 1});
    end = false;
    hours.clear();
    for (int step = 0; step < 5 && !end; ++step) {
      NextStationRecord(context, file, end_key, end);
      if (!end) hours.push_back(file.date.hour);
    }
    EXPECT_EQ(hours, (std::vector<long long>{1, 2, 3}));
  }
}

TEST_F(MeteoFilesTest, RegressionFilesAreTextAfterAJrMoHeaderAndBinaryOtherwise) {
  // Text: the header line, then one record per line.
  std::ofstream(dir_.file("regression.txt")) << "jr mo dy hr a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n"
                                             << "2019 12 31 24 1 2 3 4 5 6 7 8 9 10 11\n"
                                             << "120 1 1 1 1 2 3 4 5 6 7 8 9 10 11\n"
                                             << "2020 1 1 2 2 3 4 5 6 7 8 9 10 11 12\n";
  // Method 2 reads its regression file from the method line and no station data.
  auto input = Build({.method = "2", .file_lines = {"unused"}, .method_line = dir_.file("regression.txt")});
  EXPECT_TRUE(input->regression_file().text);
  // The row "120 1 1 1" is the start: regression year 120 becomes 2020, and the row of 2019 before
  // it is passed over.
  EXPECT_EQ(input->GetDate().year, 2020);
  // Parameters are indexed from 0, so parameters[10] is the eleventh value after the date, 11 on
  // the start row.
  EXPECT_EQ(input->regression_file().parameters[10], 11);
  EXPECT_EQ(Hours(*input), (std::vector<long long>{1, 2}));
  // After the walk has ended, the parameters still hold the last record, hour 2, whose first value
  // is 2.
  EXPECT_EQ(input->regression_file().parameters[0], 2);
  // The description holds two spaces after "from".
  EXPECT_NE(input->statistics_description().find("interpolated with regression from  " + dir_.file("regression.txt") +
                                                 ", zones from zones.asc, control file: "),
            std::string::npos)
      << input->statistics_description();

  // Binary: year 74 (its first byte is "J") is 1974; records of 120 bytes from byte 0.
  WriteBinaryRegressionFile(dir_.file("regression.bin"), {{74, 1, 1, 1}, {74, 1, 1, 2}, {74, 1, 1, 3}});
  EXPECT_EQ(ReadFile(dir_.file("regression.bin")).front(), 'J');
  // Year 74 is read as 1974; the start at hour 2 passes over the record of hour 1.
  run_ = std::make_unique<MeteoRun>(log_, run_dir_);
  run_->settings.start_date = {1974, 1, 1, 2};
  run_->settings.end_date = {1974, 1, 1, 24};
  run_->WriteControlFile(SectionText(
      "temperature", {.method = "2", .file_lines = {"unused"}, .method_line = dir_.file("regression.bin")}));
  input = run_->Build(log_, "temperature");
  EXPECT_FALSE(input->regression_file().text);
  EXPECT_EQ(input->GetDate().year, 1974);
  // As the expectations show, the helper writes parameter k, counted from 1, as k plus the hour,
  // so parameters[0] at hour 2 is 1 + 2 and parameters[10] at hour 3 is 11 + 3.
  EXPECT_EQ(input->regression_file().parameters[0], 1 + 2);
  EXPECT_EQ(Hours(*input), (std::vector<long long>{2, 3}));
  EXPECT_EQ(input->regression_file().parameters[10], 11 + 3);
  // A rewind returns to the start record of hour 2, not to the file's first record.
  input->RewindInput();
  input->ReadNextRecord();
  EXPECT_EQ(input->GetDate().hour, 2);
  EXPECT_EQ(input->regression_file().parameters[0], 1 + 2);
}

TEST_F(MeteoFilesTest, ARegressionFileWithoutTheStartDateStopsWith51) {
  // The file's only record is hour 2, so the start, hour 1, is never met and Build stops.
  std::ofstream(dir_.file("regression.txt")) << "jr mo dy hr\n2020 1 1 2 1 2 3 4 5 6 7 8 9 10 11\n";
  EXPECT_EQ(CodeOfBuild({.method = "2", .file_lines = {"unused"}, .method_line = dir_.file("regression.txt")}),
            kMeteoStartDateMissing);
  EXPECT_TRUE(Logged("EOF reached: " + dir_.file("regression.txt") + ", date 1.1.2020, 1. h not found!"));
}

TEST_F(MeteoFilesTest, IdwWithRegressionStopsWith52WhenTheDatesPart) {
  WriteStations("stations.txt", HourlyRows(1, 3, 2));
  std::ofstream(dir_.file("regression.txt")) << "jr mo dy hr\n"
                                             << "2020 1 1 1 1 2 3 4 5 6 7 8 9 10 11\n"
                                             << "2020 1 1 3 1 2 3 4 5 6 7 8 9 10 11\n";
  // Method 3 advances station rows and regression records together; the station file reaches hour
  // 2 where the regression file jumps from hour 1 to hour 3, so the first advance stops and logs
  // the regression date.
  const auto input =
      Build({.method = "3", .file_lines = {dir_.file("stations.txt")}, .method_line = dir_.file("regression.txt")});
  EXPECT_EQ(CodeOf([&] { input->ReadNextRecord(); }), kMeteoRegressionDateError);
  EXPECT_TRUE(Logged("but date from regres file " + dir_.file("regression.txt") + ":\n1.1.2020 3 h"));
}

TEST_F(MeteoFilesTest, AGridListNamesTheGridOfEachDateAndPlacesGifImagesByItsFirstColumn) {
  // The grid list is written like a station file with one column, altitude 250, x 1000 and y 5000,
  // and each row names a grid file.
  WriteFile(dir_.file("grids.txt"),
            StationFileText({250}, {1000}, {5000}, {"2020 1 1 1 a.asc", "2020 1 1 2 -9999", "2020 1 1 3 b.asc"}));
  const auto input = Build({.method = "9",
                            .file_lines = {dir_.file("grids.txt")},
                            .method_line = "8.9e-5 0.0767 127 6e-6 0.098 GIF mapping"});
  EXPECT_EQ(input->grid_list().grid_name, "a.asc");
  // For GIF mapping the georeference takes its origin from the column's x and y and its cell size
  // from its altitude.
  EXPECT_EQ(input->gif_georeference().x_origin, 1000);
  EXPECT_EQ(input->gif_georeference().y_origin, 5000);
  EXPECT_EQ(input->gif_georeference().cell_size, 250);
  std::vector<std::string> names;
  for (int step = 0; step < 5 && !input->EndOfData(); ++step) {
    input->ReadNextRecord();
    if (!input->EndOfData()) names.push_back(input->grid_list().grid_name);
  }
  // "-9999" is kept as the name of hour 2's grid, and the walk ends after hour 3.
  EXPECT_EQ(names, (std::vector<std::string>{"-9999", "b.asc"}));
  // A rewind and an advance return to hour 1 and its grid a.asc.
  input->RewindInput();
  input->ReadNextRecord();
  EXPECT_EQ(input->grid_list().grid_name, "a.asc");
  EXPECT_EQ(input->GetDate().hour, 1);
}

TEST_F(MeteoFilesTest, AGridListIsSearchedForTheStartRowLikeAStationFile) {
  struct SearchCase {
    const char* name;
    std::vector<std::string> rows;
    int code;            // 0: the start row is found
    std::string logged;  // the start row's grid, or the failure's text
  };
  const std::string file = dir_.file("grids.txt");
  const SearchCase cases[] = {
      {"rows before the start, an end row and a blank line are passed over",
       {"2019 12 31 22 x.asc", "0 0 0 0", "", "2019 12 31 23 y.asc", "2020 1 1 1 a.asc", "2020 1 1 2 b.asc"},
       0,
       "a.asc"},
      {"no row of the start date",
       {"2019 12 31 23 y.asc", "2020 1 1 2 b.asc"},
       kMeteoStartDateMissing,
       file + " dosnt contain date 1.1.2020, hour 1(feof)!"},
      {"a row before the start that names no grid",
       {"2019 12 31 23", "2020 1 1 1 a.asc"},
       kMeteoInputFileError,
       file + ", line 6: the row names no grid file (or -9999)"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file, StationFileText({250}, {1000}, {5000}, c.rows));
    const SectionItems items{.method = "9", .file_lines = {file}, .method_line = "8.9e-5 0.0767 127 6e-6 0.098"};
    // Failing cases are checked through CodeOfBuild and skip the reading checks.
    if (c.code != 0) {
      EXPECT_EQ(CodeOfBuild(items), c.code);
      EXPECT_TRUE(Logged(c.logged)) << console_.str();
      continue;
    }
    const auto input = Build(items);
    EXPECT_EQ(input->grid_list().grid_name, c.logged);
    // After the start row, the first advance reaches b.asc at hour 2.
    input->ReadNextRecord();
    EXPECT_EQ(input->grid_list().grid_name, "b.asc");
    EXPECT_EQ(input->GetDate().hour, 2);
  }
}

TEST_F(MeteoFilesTest, InterpolatingAnotherDateThanTheInputsStopsWith52) {
  WriteStations("stations.txt", HourlyRows(1, 3, 2));
  const auto input = Build({.file_lines = {dir_.file("stations.txt")}});
  // The input is on hour 1, so asking for hour 2 stops with kMeteoStepDateError and the entry
  // gives the input's own date.
  EXPECT_EQ(CodeOf([&] { input->Interpolate({2020, 1, 1, 2}); }), kMeteoStepDateError);
  EXPECT_TRUE(Logged("error in date columns of temperature"));
  EXPECT_TRUE(Logged("but in temperature:\n1.1.2020 1. h"));
}

}  // namespace
}  // namespace tolvo::test
