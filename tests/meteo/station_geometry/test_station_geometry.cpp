// The geometry an input prepares at construction: the anisotropy check, the mean station
// spacing, the orientation of a station mesh with its rotated coordinate grids, the
// corner stations of every cell, and the elevation regression of methods 10 and 11.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/error_code.h"
#include "meteo/meteo_fixture.h"
#include "meteo/regression_kernels.h"

namespace tolvo::test {
namespace {

// Every test starts with three station files: two stations with hourly rows 1 to 5, and two
// station meshes (from MeshStationFileText) turned by 20 and by 0 degrees.
class StationGeometryTest : public LogFixture {
 protected:
  StationGeometryTest() {
    WriteFile(dir_.file("two.txt"), StationFileText({400, 500}, {1000, 2000}, {3000, 4000}, HourlyRows(1, 5, 2)));
    WriteFile(dir_.file("mesh20.txt"), MeshStationFileText(20));
    WriteFile(dir_.file("mesh0.txt"), MeshStationFileText(0));
  }
  // Each call replaces run_ with a fresh MeteoRun, so FindGrid always looks in the grid table of
  // the latest build; calling FindGrid before any Build would dereference an empty run_.
  std::unique_ptr<meteointerpol> Build(const SectionItems& items) {
    run_ = std::make_unique<MeteoRun>(log_, run_dir_);
    run_->WriteControlFile(SectionText("temperature", items));
    return run_->Build(log_, "temperature");
  }
  // The tests read a result of 0 as "no such grid in the table" and a positive result as its
  // index.
  int FindGrid(const char* id) { return run_->setup().FindGrid(id, false); }

  TempDir run_dir_;
  std::unique_ptr<MeteoRun> run_;
};

TEST_F(StationGeometryTest, AnisotropySlopeAndRatioOutOfRangeStopWith54) {
  struct Case {
    const char* slope;
    const char* ratio;
    int code;
    const char* message;
  };
  // Slopes of exactly -90 and +90 are accepted and any step beyond them stops with
  // kAnisotropyRange; ratios of 0 and of 1.2 both stop with the same code.
  const Case cases[] = {
      {"90", "0.5", 0, ""},
      {"-90", "0.5", 0, ""},
      {"90.0000001", "0.5", kAnisotropyRange, "anisotropy slope has to range from -90 to +90 degree \n"},
      {"-90.0000001", "0.5", kAnisotropyRange, "anisotropy slope has to range from -90 to +90 degree \n"},
      {"0", "0", kAnisotropyRange, "ratio of anisotropy has to range from +1 to >0 liegen"},
      {"0", "1.2", kAnisotropyRange, "ratio of anisotropy has to range from +1 to >0 liegen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.slope) + " " + c.ratio);
    const SectionItems items{.file_lines = {dir_.file("two.txt")}, .slope = c.slope, .ratio = c.ratio};
    // CodeOf yields 0 when the build succeeds; the input is then deleted at once, so the next case
    // starts without leftover rotated grids.
    const int code = CodeOf([&] { Build(items)->DeleteModule(); });
    EXPECT_EQ(code, c.code);
    if (c.code != 0) {
      EXPECT_TRUE(Logged(c.message));
      // A failed input leaves no rotated grid behind in the grid table.
      EXPECT_EQ(FindGrid("CoordXRot_temperature"), 0);
      EXPECT_EQ(FindGrid("CoordYRot_temperature"), 0);
    }
  }
}

TEST_F(StationGeometryTest, ASlopeOf90TurnsNorthIntoTheRotatedXAxis) {
  const auto input = Build({.file_lines = {dir_.file("two.txt")}, .slope = "90", .ratio = "0.5"});
  const int index = FindGrid("CoordXRot_temperature");
  ASSERT_GT(index, 0);
  EXPECT_EQ(FindGrid("CoordYRot_temperature"), index + 1);
  const ConstGridView x = input->interpolation_x();
  const ConstGridView y = input->interpolation_y();
  // Cell (r, c) has its centre at (100c - 50, 100(kMeteoRows - r) + 50); with a slope of 90
  // degrees cos is 0 and sin is 1, so the rotated x is the old y and the rotated y is the old x
  // negated.
  for (int r = 1; r <= kMeteoRows; ++r) {
    for (int c = 1; c <= kMeteoCols; ++c) {
      // Turned by -90 degrees about (0, 0): (X, Y) becomes (Y, -X).
      EXPECT_NEAR(x(r, c), 100.0 * (kMeteoRows - r) + 50, 1e-6);
      EXPECT_NEAR(y(r, c), -(100.0 * c - 50), 1e-6);
    }
  }
  // The stations turn alike: station 1 at (1000, 3000) becomes (3000, -1000).
  const StationPoints s = input->rotated_stations(0);
  EXPECT_NEAR(s.x[1], 3000, 1e-6);
  EXPECT_NEAR(s.y[1], -1000, 1e-6);
  // Deleting the input also takes its rotated grids out of the table, so the lookup afterwards
  // gives 0.
  input->DeleteModule();
  EXPECT_EQ(FindGrid("CoordXRot_temperature"), 0);
}

TEST_F(StationGeometryTest, TheMeanStationSpacingIsLogged) {
  std::vector<double> altitude, x, y;
  // Nine stations on a 3 by 3 lattice, 5000 m apart in x and 8000 m apart in y, so each station's
  // nearest neighbour lies exactly one step away in each direction.
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      altitude.push_back(100);
      x.push_back(1000 + 5000.0 * i);
      y.push_back(2000 + 8000.0 * j);
    }
  }
  WriteFile(dir_.file("grid.txt"), StationFileText(altitude, x, y, HourlyRows(1, 5, 9)));
  const auto input = Build({.file_lines = {dir_.file("grid.txt")}});
  EXPECT_TRUE(Logged("calculating average horizontal and vertical distance to the next station..."));
  EXPECT_TRUE(Logged("avg. horizontal distance: 5000 m"));
  EXPECT_TRUE(Logged("avg. vertical   distance: 8000 m"));
  EXPECT_EQ(input->station_spacing().horizontal, 5000);
  EXPECT_EQ(input->station_spacing().vertical, 8000);
  // Method 1 keeps the section's slope and ratio 1: no rotated grids.
  EXPECT_EQ(input->section().anisotropy_slope, 30);
  EXPECT_EQ(FindGrid("CoordXRot_temperature"), 0);
}

TEST_F(StationGeometryTest, ABilinearInputFollowsTheOrientationOfItsStationMesh) {
  struct Case {
    const char* file;
    double slope;
    double ratio;
  };
  // The turned mesh yields a ratio of 0.995 and rotated grids; the unturned mesh keeps the ratio
  // at 1 and leaves no rotated grids in the table.
  for (const Case& c : {Case{"mesh20.txt", 20, 0.995}, Case{"mesh0.txt", 0, 1}}) {
    SCOPED_TRACE(c.file);
    const auto input = Build({.method = "5", .file_lines = {dir_.file(c.file)}});
    EXPECT_NEAR(input->section().anisotropy_slope, c.slope, 0.01);
    EXPECT_EQ(input->section().anisotropy_ratio, c.ratio);
    EXPECT_NEAR(input->station_spacing().horizontal, 10000, 1e-3);
    EXPECT_NEAR(input->station_spacing().vertical, 10000, 1e-3);
    // Rotated grids are registered only when the ratio is below 1.
    EXPECT_EQ(FindGrid("CoordXRot_temperature") > 0, c.ratio < 1);
    EXPECT_TRUE(Logged("choosing look-up-stations...."));
    const double a = input->anisotropy_slope_radians();
    // interpolation_x and interpolation_y follow the same rotation formula in both cases; at 0
    // degrees that formula gives the plain cell centres.
    for (int r = 1; r <= kMeteoRows; ++r) {
      for (int c = 1; c <= kMeteoCols; ++c) {
        const double x = 100.0 * c - 50;
        const double y = 100.0 * (kMeteoRows - r) + 50;
        EXPECT_NEAR(input->interpolation_x()(r, c), x * std::cos(a) + y * std::sin(a), 1e-6);
        EXPECT_NEAR(input->interpolation_y()(r, c), -x * std::sin(a) + y * std::cos(a), 1e-6);
        const CornerStations& k = input->lookup_stations(0).at(r, c);
        EXPECT_EQ(k.upper_right, 9);
        EXPECT_EQ(k.upper_left, 8);
        EXPECT_EQ(k.lower_left, 5);
        EXPECT_EQ(k.lower_right, 6);
      }
    }
    input->DeleteModule();
  }
}

TEST_F(StationGeometryTest, MethodTenFitsItsRegressionToTheCurrentRecord) {
  WriteFile(dir_.file("five.txt"),
            StationFileText({200, 600, 1200, 1800, 2400}, {0, 10000, 0, 10000, 5000}, {0, 0, 10000, 10000, 3000},
                            {"2020 1 1 1 10 8 5 4 3", "2020 1 1 2 10 8 8 7.4 6.8"}));
  const auto input =
      Build({.method = "10", .file_lines = {dir_.file("five.txt")}, .method_line = "1000 2000 100 0 50"});
  // The fit uses only the current record, so it has to be repeated after every ReadNextRecord;
  // otherwise the parameters would still belong to the previous hour.
  input->ComputeElevationRegression(0);
  EXPECT_NEAR(input->regression_parameters()[kL2], 1200, 1e-9);
  EXPECT_NEAR(input->regression_parameters()[kA3], 7, 1e-9);
  input->ReadNextRecord();
  input->ComputeElevationRegression(0);
  // On the second record kL1 stays exactly 1000, the first value of the method line, while kA2 is
  // fitted to the new values.
  EXPECT_EQ(input->regression_parameters()[kL1], 1000);
  EXPECT_NEAR(input->regression_parameters()[kA2], 4.8, 1e-9);
}

}  // namespace
}  // namespace tolvo::test
