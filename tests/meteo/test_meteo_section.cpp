// The section of a meteorological input and its construction: what each item becomes, the
// codes and entries of sections that cannot be used, and what each method number implies.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "framework/error_code.h"
#include "meteo/meteo_section.h"
#include "meteo_fixture.h"

namespace tolvo::test {
namespace {

// One control section and its expected outcome; check runs only when the section builds, with the
// built input.
struct SectionCase {
  const char* name;
  SectionItems items;
  int code;            // 0: the input is built
  std::string logged;  // a text of the console (empty: none checked)
  std::function<void(const meteointerpol&)> check = {};
};

class MeteoSectionTest : public LogFixture {
 protected:
  // The data files are written into dir_ before each test, and each case names them through File.
  MeteoSectionTest() {
    // Two stations; the second file of method 6 differs from the first in the x of station 2.
    const std::vector<std::string> rows = HourlyRows(1, 5, 2);
    // With HourlyRows, station s holds 10 × s + h at hour h, so station 2 at hour 1 holds 21.
    WriteFile(dir_.file("stations.txt"), StationFileText({400, 500}, {1000, 2000}, {3000, 4000}, rows));
    WriteFile(dir_.file("gradients.txt"), StationFileText({400, 500}, {1000, 2000}, {3000, 4000}, rows));
    // Only station 2's x differs, 2001 instead of 2000, which is enough for method 6 to refuse the
    // pair.
    WriteFile(dir_.file("other_x.txt"), StationFileText({400, 500}, {1000, 2001}, {3000, 4000}, rows));
    // extra.txt has one column QQ between the date and the stations, with the word x in its data
    // row.
    WriteFile(dir_.file("extra.txt"),
              "title\nYY MM DD HH QQ 400 500\nYY MM DD HH QQ 1000 2000\n"
              "YY MM DD HH QQ 3000 4000\nnames\n2020 1 1 1 x 11 21\n");
    // The month grid has 3 columns and 4 rows: the first two rows hold 1 and the last two hold 2,
    // so row 4, column 3 holds 2.
    WriteFile(dir_.file("month1.asc"),
              "ncols 3\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n"
              "1 1 1\n1 1 1\n2 2 2\n2 2 2\n");
    // The grid list has one column, altitude 100, x 0, y 400, and names a.asc for hour 1 and b.asc
    // for hour 2.
    WriteFile(dir_.file("grids.txt"), StationFileText({100}, {0}, {400}, {"2020 1 1 1 a.asc", "2020 1 1 2 b.asc"}));
  }
  std::string File(const std::string& name) const { return dir_.file(name); }

  TempDir run_dir_;
};

TEST_F(MeteoSectionTest, SectionsBuildOrStopWithTheirCode) {
  const std::string stations = File("stations.txt");
  // Two coordinates followed by twelve values of 10.
  const std::string scenario_row = "5000 6000 10 10 10 10 10 10 10 10 10 10 10 10";
  std::string eleven_months;
  // Names month1.asc to month11.asc, one per line; of these only month1.asc exists in dir_.
  for (int m = 1; m <= 11; ++m) eleven_months += "month" + std::to_string(m) + ".asc\n";
  const std::string twelve_months = eleven_months + "month12.asc  December\n";
  // Methods outside 1 to 12 stop with kInterpolationMethodRange; method 12 takes a lapse rate
  // alone or three numbers with an optional P-type, but not two numbers; method 9 needs five GIF
  // values and method 10 five or six regression values.
  const SectionCase cases[] = {
      {"method 13 is read completely, then refused",
       {.method = "13", .file_lines = {stations}},
       kInterpolationMethodRange,
       "interpolation method has to range from 1..12 (here: 13)"},
      {"method -1 is refused as well",
       {.method = "-1", .file_lines = {stations}},
       kInterpolationMethodRange,
       "(here: -1)"},
      {"method 6 whose second file moves station 2",
       {.method = "6", .file_lines = {stations, File("other_x.txt")}},
       kStationFilesDisagree,
       "Altitude and/or coordinates of station 2 are different in"},
      {"method 6 with identical stations",
       {.method = "6", .file_lines = {stations, File("gradients.txt")}},
       0,
       "",
       [gradients = File("gradients.txt"), stations](const meteointerpol& input) {
         // The second file has the same two stations and its own values; 21 is station 2 at hour
         // 1.
         EXPECT_EQ(input.station_file(1).n_stations, 2);
         EXPECT_EQ(input.station_file(1).values[2], 21);
         // The second file holds the gradients, the first the residuals.
         EXPECT_NE(
             input.statistics_description().find("bilinear interpolation of gradients (" + gradients +
                                                 ", add. col.: 0) and residuals (" + stations + ", add. col.: 0)"),
             std::string::npos)
             << input.statistics_description();
       }},
      {"method 12 with a lapse rate and one more number",
       {.method = "12", .file_lines = {stations}, .method_line = "-0.0065 1500"},
       kMeteoInputFileError,
       "error reading the required parameter \"lapse rate\""},
      {"method 12 with a lapse rate only",
       {.method = "12", .file_lines = {stations}, .method_line = "-0.0065"},
       0,
       "",
       [](const meteointerpol& input) {
         // Method-12 numbers that are not given read as -9999, and without P-type the
         // precipitation flag is false.
         EXPECT_EQ(input.section().lapse_rate.lapse_rate, -0.0065);
         EXPECT_EQ(input.section().lapse_rate.inversion_height, -9999);
         EXPECT_EQ(input.section().lapse_rate.upper_lapse_rate, -9999);
         EXPECT_FALSE(input.section().lapse_rate.precipitation_type);
       }},
      {"method 12 with three numbers and P-type",
       {.method = "12", .file_lines = {stations}, .method_line = "-0.0065 1500 0.002 P-type"},
       0,
       "",
       [](const meteointerpol& input) { EXPECT_TRUE(input.section().lapse_rate.precipitation_type); }},
      {"method 9 with four GIF values",
       {.method = "9", .file_lines = {File("grids.txt")}, .method_line = "8.9e-5 0.0767 127 6e-6"},
       kMeteoInputFileError,
       "error reading the required 5 GIF-Mapping parameters"},
      {"method 10 with four regression values",
       {.method = "10", .file_lines = {stations}, .method_line = "500 1500 0.1 2"},
       kMeteoInputFileError,
       "error reading the required 5 or 6 regression parameters"},
      {"method 11 with five regression values",
       {.method = "11", .file_lines = {stations}, .method_line = "500 1500 0.1 2 300"},
       0,
       "",
       [](const meteointerpol& input) {
         // The fourth value, 2, is the overlap; no sixth value is given, so the rate above stays
         // -9999.
         EXPECT_EQ(input.section().elevation_regression.overlap, 2);
         EXPECT_EQ(input.section().elevation_regression.lapse_rate_above, -9999);
       }},
      {"idw weight 2 squares the search radius",
       {.file_lines = {stations}},
       0,
       "initializing interpolator for temperature",
       [](const meteointerpol& input) {
         // No weight is given, and with weight 2 the stored radius is squared, 30000 × 30000 =
         // 900000000, while the description still shows 30000.
         EXPECT_EQ(input.section().max_distance, 900000000);
         EXPECT_NE(input.statistics_description().find("weighting =  2.0,  maxentf =    30000,"), std::string::npos)
             << input.statistics_description();
         // The anisotropy slope of 30 degrees is stored in radians, converted with the factor
         // written here.
         EXPECT_DOUBLE_EQ(input.anisotropy_slope_radians(), 30 * 0.017453292519944444);
       }},
      {"idw weight 1.5 keeps the search radius",
       {.file_lines = {stations}, .idw_weight = "1.5"},
       0,
       "",
       [](const meteointerpol& input) {
         // With weight 1.5 the stored radius stays 30000.
         EXPECT_EQ(input.section().max_distance, 30000);
         EXPECT_NE(input.statistics_description().find("maxentf =    30000"), std::string::npos);
       }},
      {"SzenMeth 3 stores percentages as factors",
       {.file_lines = {stations}, .scenario = "1 SzenUse\n3 SzenMeth\n1 SzenNum\n" + scenario_row + " row 1"},
       0,
       "",
       [](const meteointerpol& input) {
         // The row is indexed from 1: columns 1 and 2 keep the coordinates, and each percentage in
         // columns 3 to 14 becomes a factor, 10 becoming 1.1.
         ASSERT_EQ(input.section().scenario_table.size(), 1u);
         const ScenarioRow& row = input.section().scenario_table[0];
         EXPECT_EQ(row[1], 5000);
         EXPECT_EQ(row[2], 6000);
         EXPECT_DOUBLE_EQ(row[3], 1.1);
         EXPECT_DOUBLE_EQ(row[14], 1.1);
       }},
      {"a scenario value that is no number",
       {.file_lines = {stations}, .scenario = "1 SzenUse\n2 SzenMeth\n1 SzenNum\n5000 6000 10 ten"},
       kScenarioTableError,
       "scenario-data row 1, column 4 in temperature: read error!"},
      {"SzenNum 0 with a multiplying SzenMeth",
       {.file_lines = {stations}, .scenario = "1 SzenUse\n0 SzenMeth\n0 SzenNum"},
       kScenarioTableError,
       "holds no rows (SzenNum 0), but SzenMeth 0 multiplies"},
      {"SzenNum 0 with the adding SzenMeth 1",
       {.file_lines = {stations}, .scenario = "1 SzenUse\n1 SzenMeth\n0 SzenNum"},
       0,
       ""},
      {"twelve scenario month grids: the start month's grid is read",
       {.file_lines = {stations}, .scenario = "1 SzenUse\n6 SzenMeth\n" + twelve_months},
       0,
       "",
       [](const meteointerpol& input) {
         // The start month is 1, so month1.asc is the grid read; "December" after month12.asc is
         // not part of the stored name.
         EXPECT_EQ(input.scenario_month(), 1);
         EXPECT_EQ(input.section().month_files[12], "month12.asc");
       }},
      {"eleven scenario month grids before the next section",
       {.file_lines = {stations}, .scenario = "1 SzenUse\n5 SzenMeth\n" + eleven_months},
       kMissingControlItem,
       "scenario grid for month 12 in temperature not found!"},
      {"a negative count of additional columns",
       {.file_lines = {stations + " AdditionalColumns=-2"}},
       kMissingControlItem,
       "AdditionalColumns of station data file nr. 0 in [temperature]"},
      {"additional columns skipped before the values",
       {.file_lines = {File("extra.txt") + " AdditionalColumns=1"}},
       0,
       "",
       [](const meteointerpol& input) {
         // The column QQ is skipped, so station 2's x is 2000 and station 1's value is 11.
         EXPECT_EQ(input.station_file(0).n_stations, 2);
         EXPECT_EQ(input.station_file(0).x[2], 2000);
         EXPECT_EQ(input.station_file(0).values[1], 11);
         EXPECT_NE(input.statistics_description().find("additional columns: 1"), std::string::npos);
       }},
      {"a station data file that is missing",
       {.file_lines = {File("none.txt")}},
       kMeteoInputFileError,
       "error opening " + File("none.txt")},
      {"a fraction of idw that is no number",
       {.file_lines = {stations}, .idw_weight = "2.0\nmany"},
       kMissingControlItem,
       "fraction of idw on weighted interpolation (method 3)"},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The console text is cleared for each case, so Logged sees only that case's entries.
    console_.str("");
    MeteoRun run(log_, run_dir_);
    // The input directory is dir_, where the fixture wrote its files, so relative names such as
    // month1.asc are found there.
    run.settings.input_directory = dir_.file("");
    run.WriteControlFile(SectionText("temperature", c.items));
    std::unique_ptr<meteointerpol> input;
    // CodeOf gives 0 when Build completes.
    const int code = CodeOf([&] { input = run.Build(log_, "temperature"); });
    EXPECT_EQ(code, c.code);
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(c.logged)) << console_.str();
    }
    if (code == 0 && c.check) c.check(*input);
    // A built input with a scenario month registers its scenario grid at table slot 7, holding
    // month1.asc with 2 at row 4, column 3.
    if (code == 0 && input->scenario_month() > 0) {
      const grid_entry& scenario = run.table()[7];
      EXPECT_EQ(scenario.identifier.value_or(""), "scenariogrid_temperature");
      EXPECT_EQ(scenario.values(4, 3), 2);
    }
    // A refused input leaves no view of its grids in the grid table.
    if (code != 0) {
      // Slot 6 is where a built input registers its result grid, as the next test shows.
      EXPECT_TRUE(run.table()[6].values.empty());
    }
  }
}

TEST_F(MeteoSectionTest, TheResultGridIsRegisteredUnderTheInputNameWithNodata) {
  MeteoRun run(log_, run_dir_);
  run.WriteControlFile(SectionText("precipitation", {.file_lines = {File("stations.txt")}}));
  const std::unique_ptr<meteointerpol> input = run.Build(log_, "precipitation");
  // Slot 6 of the grid table holds the result grid under the input's name, with the file name
  // result.asc.
  const grid_entry& entry = run.table()[6];
  EXPECT_EQ(entry.identifier.value_or(""), "precipitation");
  EXPECT_EQ(entry.file_name.value_or(""), "result.asc");
  // Rows and columns are indexed from 1, and every cell starts as kNodata.
  for (int r = 1; r <= kMeteoRows; ++r) {
    for (int c = 1; c <= kMeteoCols; ++c) EXPECT_EQ(entry.values(r, c), kNodata);
  }
  // No scaling grid is registered in this run, so the input's scaling grid is empty.
  EXPECT_TRUE(input->scaling_grid().empty());
  input->DeleteModule();
  EXPECT_TRUE(Logged("deleting interpolator for precipitation"));
}

TEST_F(MeteoSectionTest, AScalingGridUnderTheInputsIdentifierIsFound) {
  MeteoRun run(log_, run_dir_);
  Grid scaling(1, kMeteoRows, kMeteoCols, kMeteoRows);
  // The scaling grid is registered at slot 6 before the input exists, under
  // "ScalingGrid_temperature", the prefix followed by the input's name.
  run.setup().RegisterGrid(6, "scaling.asc", scaling.view(), {}, 0, "ScalingGrid_temperature", 0, 1, kMeteoRows);
  run.WriteControlFile(SectionText("temperature", {.file_lines = {File("stations.txt")}}));
  const auto registry = std::make_unique<StatisticsRegistry>();
  // The input is constructed directly instead of through run.Build.
  const auto input = std::make_unique<meteointerpol>(log_, *registry, 200, "temperature", run.settings, 7);
  // Equal row tables show that the input reads the registered grid's rows rather than its own.
  EXPECT_EQ(input->scaling_grid().row_table(), scaling.view().row_table());
}

TEST(MeteoSectionLines, StationFileLinesNameTheFileAndItsAdditionalColumns) {
  // Leading spaces are skipped; the first word is the file name, and the rest of the line, holding
  // no AdditionalColumns=, is passed over with 0 columns.
  const StationFileLine plain = ParseStationFileLine("  data/temp.txt   station data of the temperature");
  EXPECT_EQ(plain.file_name, "data/temp.txt");
  EXPECT_EQ(plain.additional_columns, 0);
  const StationFileLine extra = ParseStationFileLine("temp.txt AdditionalColumns=2");
  EXPECT_EQ(extra.file_name, "temp.txt");
  EXPECT_EQ(extra.additional_columns, 2);
  // A negative count and one beyond the int range both come back as -1; such counts are refused at
  // Build, as the AdditionalColumns=-2 case shows.
  EXPECT_EQ(ParseStationFileLine("temp.txt AdditionalColumns=-1").additional_columns, -1);
  EXPECT_EQ(ParseStationFileLine("temp.txt AdditionalColumns=99999999999").additional_columns, -1);
}

// What each method number reads and prepares, as the methods are described: station files
// for all but 2 (regression file alone) and 9 (ready grids), two files for the residuals and
// gradients of 6 and 8, a regression file for 2 and 3, a regression fitted each step for 10
// and 11, a station mesh oriented for 5 to 8, corner stations for the bilinear 5 and 6,
// splines for 7 and 8; 10 interpolates its regression alone.
TEST(InterpolationMethods, EachNumberReadsAndPreparesWhatItsMethodNeeds) {
  // The flags follow the comment above the test, and each is checked against one predicate below.
  struct Case {
    int number;
    bool station_data, two_files, regression_file, fits_each_step, regression, station_values, orientation, corners,
        mesh;
  };
  const Case cases[] = {
      // the number, then the flags in the order of Case
      {1, 1, 0, 0, 0, 0, 1, 0, 0, 0},   // idw
      {2, 0, 0, 1, 0, 1, 0, 0, 0, 0},   // regression file
      {3, 1, 0, 1, 0, 1, 1, 0, 0, 0},   // idw + regression file
      {4, 1, 0, 0, 0, 0, 1, 0, 0, 0},   // Thiessen
      {5, 1, 0, 0, 0, 0, 1, 1, 1, 0},   // bilinear
      {6, 1, 1, 0, 0, 0, 1, 1, 1, 0},   // bilinear residuals and gradients
      {7, 1, 0, 0, 0, 0, 1, 1, 0, 1},   // bicubic spline
      {8, 1, 1, 0, 0, 0, 1, 1, 0, 1},   // spline residuals and gradients
      {9, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // ready grids
      {10, 1, 0, 0, 1, 1, 0, 0, 0, 0},  // elevation regression
      {11, 1, 0, 0, 1, 1, 1, 0, 0, 0},  // idw + elevation regression
      {12, 1, 0, 0, 0, 0, 1, 0, 0, 0},  // Thiessen + lapse rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.number));
    const std::optional<InterpolationMethod> method = interpolation_method_of(c.number);
    ASSERT_TRUE(method.has_value());
    EXPECT_EQ(static_cast<int>(*method), c.number);
    EXPECT_EQ(interpolates_station_data(*method), c.station_data);
    EXPECT_EQ(reads_two_station_files(*method), c.two_files);
    // Methods that read one station file or none, 2 and 9 included, report a count of 1.
    EXPECT_EQ(station_file_count(*method), c.two_files ? 2 : 1);
    EXPECT_EQ(reads_regression_file(*method), c.regression_file);
    EXPECT_EQ(fits_elevation_regression_each_step(*method), c.fits_each_step);
    EXPECT_EQ(has_regression_parameters(*method), c.regression);
    EXPECT_EQ(interpolates_station_values(*method), c.station_values);
    EXPECT_EQ(estimates_mesh_orientation(*method), c.orientation);
    EXPECT_EQ(uses_corner_stations(*method), c.corners);
    EXPECT_EQ(uses_station_mesh(*method), c.mesh);
  }
  // -1, 0 and 13 lie outside 1 to 12 and have no method.
  for (const int outside : {-1, 0, 13}) EXPECT_FALSE(interpolation_method_of(outside).has_value()) << outside;
}

}  // namespace
}  // namespace tolvo::test
