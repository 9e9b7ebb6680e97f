// Lakes at the soil model's set-up: the column fixture is five layers of 0.1 m (θs 0.43)
// under a surface at 500 m; cell (2, 2) is the lake cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "subsurface/soil/lakes/soil_lakes.h"
#include "subsurface/soil/soil_model_fixture.h"

namespace tolvo {
namespace {

using test::SoilModelTest;
using test::SoilSectionText;
using test::WriteFile;

std::string AsciiGrid(double v) {
  std::string text = "ncols 3\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
  for (int r = 0; r < 4; ++r) text += std::to_string(v) + " " + std::to_string(v) + " " + std::to_string(v) + "\n";
  return text;
}

std::string LakeSection(int on, int method) {
  return "[lake_model]\n" + std::to_string(on) + " lakes\n" + std::to_string(method) + " method\n";
}

class SoilLakeTest : public SoilModelTest {
 protected:
  // Lake cell (2, 2) with a largest ponding depth of 0.2 m (read in m, used in mm).
  void AddLakeGrids() {
    GridView codes = Add("lake_codes", kNodata);
    codes(2, 2) = 1;
    Add("max_ponding_storage", 0.2);
  }
};

TEST_F(SoilLakeTest, LakeCellsStartSaturatedAsTheReadCodeAndPondingSay) {
  const struct {
    const char* label;
    int read_code;
    int method;
    double ponding_mm;  // of the ponding file read on a warm start
    bool reset;
  } cases[] = {
      {"cold start, method 1", 0, 1, 0, true},
      {"cold start, method 2", 0, 2, 0, true},
      {"warm start, method 1, ponding above 1 mm", 2, 1, 1.5, true},
      {"warm start, method 1, ponding of exactly 1 mm", 2, 1, 1.0, false},
      {"warm start, method 2, ponding above 0.3 mm", 2, 2, 0.5, true},
      {"warm start, method 2, ponding of exactly 0.3 mm", 2, 2, 0.3, false},
      {"negative read code", -1, 1, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MakeBasin();
    AddLakeGrids();
    WriteFile(dir_.file("gwst.asc"), AsciiGrid(-0.25));
    WriteFile(dir_.file("pond.asc"), AsciiGrid(c.ponding_mm));
    SoilSectionText section;
    section.pond = 1;
    section.storage_read_code = c.read_code;
    ASSERT_EQ(Build(section, LakeSection(1, c.method)), 0) << console_.str();
    EXPECT_EQ(model_->lake_switch(), 1);
    EXPECT_EQ(static_cast<int>(model_->lake_start_method()), c.method);
    const StackView theta = stack("theta");
    for (int k = 1; k <= 4; ++k) {
      if (c.reset) {
        EXPECT_DOUBLE_EQ(theta(2, 2, k), 0.43) << k;
      } else {
        EXPECT_DOUBLE_EQ(theta(2, 2, k), theta(2, 1, k)) << k;
      }
    }
    // The last layer keeps its value; the neighbour is no lake.
    EXPECT_DOUBLE_EQ(theta(2, 2, 5), theta(2, 1, 5));
    EXPECT_EQ(grid("groundwater_level")(2, 2), c.reset ? 1 : grid("groundwater_level")(2, 1));
    EXPECT_EQ(grid("groundwater_distance")(2, 2), c.reset ? 0 : grid("groundwater_distance")(2, 1));
    // Method 2 sinks the lake cell by its ponding depth, reset or not, and flattens it when
    // it resets it.
    const bool sinks = c.method == 2;
    EXPECT_NEAR(grid("dem")(2, 2), sinks ? kElevation - 0.2 : kElevation, 1e-12);
    EXPECT_EQ(grid("dem")(2, 1), kElevation);
    EXPECT_EQ(grid("slope_angle")(2, 2), sinks && c.reset ? 0 : 45);
    EXPECT_EQ(grid("slope_angle")(2, 1), 45);
  }
}

// A warm start from stored columns (read codes 1 and 3) continues the earlier lake run
// when the storage content file carries the lake mark that run wrote: the lake cell keeps
// its water contents, water table and heads. Stored grids without the mark (an older file,
// a run without lakes, no file) are reset under the ponding rule of any warm start:
// saturated layers 1..4 (θs 0.43), table at the surface. Method 2 sinks every lake cell
// by its 0.2 m and flattens the ones above 0.3 mm of ponding either way.
TEST_F(SoilLakeTest, WarmStartFromStoredColumnsResetsLakeCellsUnlessTheyAreTheRunsOwn) {
  const std::string marked =
      "[unsatzon_model]\n2 (number of subasins)\n1 (lake cells hold the state of the writing run)\n\n";
  const std::string older = "[unsatzon_model]\n2 (number of subasins)\n\n[snow_model]\n";
  const struct {
    const char* label;
    int read_code;
    int method;
    const std::string* storage;  // the storage content file, or none
    double ponding_mm;
    bool reset;
  } cases[] = {
      {"read code 1, method 1, marked", 1, 1, &marked, 5, false},
      {"read code 3, method 1, marked", 3, 1, &marked, 5, false},
      {"read code 1, method 2, marked", 1, 2, &marked, 5, false},
      {"read code 1, method 1, older file", 1, 1, &older, 5, true},
      {"read code 3, method 2, older file", 3, 2, &older, 5, true},
      {"read code 3, method 1, no file", 3, 1, nullptr, 5, true},
      {"read code 1, method 1, older file, ponding below 1 mm", 1, 1, &older, 0.5, false},
      {"read code 3, method 2, no file, ponding below 0.3 mm", 3, 2, nullptr, 0.2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(dir_.file("storage.ste_0"));
    MakeBasin();
    AddLakeGrids();
    SoilSectionText section;
    section.pond = 1;
    ASSERT_EQ(Build(section, LakeSection(1, c.method)), 0) << console_.str();
    // The earlier run left the lake cell a little below saturation, its table in layer 3.
    for (int k = 1; k <= 4; ++k) stack("theta")(2, 2, k) = 0.42;
    grid("groundwater_level")(2, 2) = 3;
    grid("groundwater_distance")(2, 2) = -0.25;
    modelobject writer(log_, "c", {.ascii = true}, dir_.path().string() + "/", dir_.path().string() + "/");
    writer.set_geometry(settings_.geometry);
    writer.set_strip(settings_.strip);
    writer.WriteStackFile("theta.asc", stack("theta"), 5, true, false, false);
    writer.WriteStackFile("hgeo.asc", stack("geodetic_heads"), 5, true, false, false);
    writer.WriteStackFile("hh.asc", stack("hydraulic_heads"), 5, true, false, false);
    for (const auto& [file, id] : {std::pair{"gwst.asc", "groundwater_distance"},
                                   {"gwlv.asc", "groundwater_level"},
                                   {"gwth.asc", "Theta_in_GWLEVEL"},
                                   {"qb.asc", "baseflow"}}) {
      writer.WriteGridFile(file, grid(id), true, false, false);
    }
    WriteFile(dir_.file("pond.asc"), AsciiGrid(c.ponding_mm));
    if (c.storage != nullptr) WriteFile(dir_.file("storage.ste_0"), *c.storage);

    MakeBasin();
    AddLakeGrids();
    section.storage_read_code = c.read_code;
    ASSERT_EQ(Build(section, LakeSection(1, c.method)), 0) << console_.str();
    for (int k = 1; k <= 4; ++k) EXPECT_DOUBLE_EQ(stack("theta")(2, 2, k), c.reset ? 0.43 : 0.42) << k;
    EXPECT_EQ(grid("groundwater_level")(2, 2), c.reset ? 1 : 3);
    EXPECT_DOUBLE_EQ(grid("groundwater_distance")(2, 2), c.reset ? 0 : -0.25);
    const bool sinks = c.method == 2;
    EXPECT_NEAR(grid("dem")(2, 2), sinks ? kElevation - 0.2 : kElevation, 1e-12);
    EXPECT_EQ(grid("slope_angle")(2, 2), sinks && c.ponding_mm > 0.3 ? 0 : 45);
  }
}

TEST_F(SoilLakeTest, SwitchesAndRefusalsOfTheLakeSection) {
  const struct {
    const char* label;
    bool lake_grid;
    bool hru;
    int pond;
    std::string section;
    int code;
    const char* entry;
  } cases[] = {
      {"no lake grid", false, false, 1, LakeSection(1, 1), 0,
       "no LAKE-grid was found in unsatzon_model\n"
       "Lake modelling is switched off for unsatzon_model."},
      {"lakes switched off", true, false, 1, LakeSection(0, 1), 0, ""},
      {"hydrologic response units", true, true, 1, LakeSection(1, 1), 0, ""},
      {"lakes without ponding", true, false, 0, LakeSection(1, 1), 215,
       "\n\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for "
       "[lake_model].\npond_use must be set in unsatzon_model\nfor using the [lake_model]"},
      {"pond parameter 2 is set though it leaves ponding off", true, false, 2, LakeSection(1, 1), 0, ""},
      {"method 3", true, false, 1, LakeSection(1, 3), 215,
       "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN)."},
      {"no method", true, false, 1, "[lake_model]\n1 lakes\n", 17, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MakeBasin();
    console_.str("");
    settings_.spin_up = c.hru ? 1 : 0;
    if (c.lake_grid) AddLakeGrids();
    if (c.hru) {
      Add("HydrologicResponseUnits", 1);
      Add("MasterHydrologicResponseUnits", 1);
    }
    SoilSectionText section;
    section.pond = c.pond;
    if (c.pond == 1 && !c.lake_grid) Add("max_ponding_storage", 0.2);
    EXPECT_EQ(Build(section, c.section), c.code) << console_.str();
    if (*c.entry != '\0') {
      EXPECT_TRUE(Logged(c.entry)) << console_.str();
    }
    if (c.code == 0) {
      // Only the set pond parameter lets the lakes start: the lake cell is saturated.
      const bool lakes_on = c.pond == 2;
      EXPECT_EQ(model_->lake_switch(), lakes_on ? 1 : 0);
      EXPECT_EQ(stack("theta")(2, 2, 1) < 0.43, !lakes_on);
    }
  }
}

TEST(LakeStartMethod, OnlyMethodsOneAndTwoAreKnown) {
  const struct {
    int number;
    std::optional<LakeStartMethod> method;
  } cases[] = {
      {1, LakeStartMethod::kKeepGrids},
      {2, LakeStartMethod::kLowerTerrain},
      {0, std::nullopt},
      {3, std::nullopt},
      {-1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lake_start_method_of(c.number), c.method) << c.number;
}

// A cold start resets every lake cell, a warm start only one holding more ponding water
// than the method's threshold (equal is not more), a negative read code none.
TEST(SoilLakes, WhichLakeCellsAStartResets) {
  const struct {
    int read_code;
    double ponding_mm, threshold_mm;
    bool resets;
  } cases[] = {
      {0, 0.0, kLakeResetPondingMethod1, true},    {0, 5.0, kLakeResetPondingMethod2, true},
      {1, 1.0, kLakeResetPondingMethod1, false},   {1, 1.5, kLakeResetPondingMethod1, true},
      {3, 0.3, kLakeResetPondingMethod2, false},   {3, 0.31, kLakeResetPondingMethod2, true},
      {-1, 50.0, kLakeResetPondingMethod2, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.read_code << " " << k.ponding_mm << " " << k.threshold_mm);
    EXPECT_EQ(resets_lake_cell(k.read_code, k.ponding_mm, k.threshold_mm), k.resets);
  }
  SoilLakes lakes;
  lakes.set_with_outlet({7, 2, 5});
  EXPECT_EQ(lakes.with_outlet, (std::vector<int>{2, 5, 7}));
}

}  // namespace
}  // namespace tolvo
