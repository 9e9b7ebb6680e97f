#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "subsurface/soil/soil_heat_column.h"
#include "subsurface/soil/soil_model_fixture.h"

namespace tolvo::test {
namespace {

TEST(SoilHeatColumn, ThawDepthWhereTheProfileCrossesFreezing) {
  // Layers of 0.2 m below a surface at 100 m; freezing at −0.5 °C everywhere.
  const std::vector<double> h{100, 99.8, 99.6, 99.4, 99.2};
  const std::vector<double> Tf(5, -0.5);
  // Thawed above, frozen from layer 3: the crossing lies between the centres of layers 2
  // (99.7 m, 1.5 °C) and 3 (99.5 m, −2.5 °C), at 99.7 − 0.2 · 2 / 4 = 99.6 m.
  const std::vector<double> T{0, 3, 1.5, -2.5, -3};
  EXPECT_NEAR(thaw_depth(T, Tf, h, 4, -4), -0.4, 1e-12);
  // All thawed above a frozen lower boundary: the whole column.
  const std::vector<double> warm{0, 3, 2, 1, 0.5};
  EXPECT_NEAR(thaw_depth(warm, Tf, h, 4, -1), -0.8, 1e-12);
  EXPECT_EQ(thaw_depth(warm, Tf, h, 4, 1), 0) << "no frozen ground";
}

// Frozen soil in the groundwater: the layers wholly below the thaw depth that are frozen,
// from the water-table layer down.
TEST(SoilHeatColumn, FrozenSoilBelowTheWaterTable) {
  const std::vector<double> h{100, 99.8, 99.6, 99.4, 99.2};
  const std::vector<double> Tf(5, -0.5);
  const std::vector<double> T{0, 3, 1.5, -2.5, -3};
  const double thaw = thaw_depth(T, Tf, h, 4, -4);
  ASSERT_NEAR(thaw, -0.4, 1e-12);
  // Layer 3 (top at the thaw depth, 0.4 m) does not count; layer 4 (top at 0.6 m) does.
  EXPECT_NEAR(frozen_below_water_table(T, Tf, h, 4, thaw, 1), 0.2, 1e-12);
  EXPECT_NEAR(frozen_below_water_table(T, Tf, h, 4, thaw, 4), 0.2, 1e-12);
  EXPECT_EQ(frozen_below_water_table(T, Tf, h, 4, thaw, 5), 0) << "the water table below the column";
  const std::vector<double> warm{0, 3, 2, 1, 0.5};
  EXPECT_EQ(frozen_below_water_table(warm, Tf, h, 4, 0, 1), 0);
  const std::vector<double> frozen{0, -1, -1, -1, -1};
  EXPECT_NEAR(frozen_below_water_table(frozen, Tf, h, 4, 0, 2), 0.6, 1e-12) << "frozen from the surface";
}

class SoilHeatModelTest : public SoilModelTest {
 protected:
  template <class Body>
  int InFolder(Body&& body) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    const int code = CodeOf(body);
    std::filesystem::current_path(previous);
    return code;
  }
  static std::string Heat(int method) {
    return "[heat_transfer]\n1\n" + std::to_string(method) +
           "\n0\n0\n10 base\n-0.01 lapse\n800\n1500\n2.0\n1e-11\n0.5562\n2.33\n4187\n1940\n2090\n"
           "334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\ntemper.txt\ntemper.stat 0\ntemper.asc\n0\nthaw.asc\n0\n";
  }
  // One model step of one sub-step; the code raised, or 0.
  int Step(const ModelDate& d) {
    return InFolder([&] {
      model_->prepareTimeStep(d);
      model_->SubStep(d);
      model_->concentrateSubbasinRunoff(d);
    });
  }
  // Runs `hours` hourly steps at air temperature `air`; the soil temperatures of cell (2, 2).
  std::vector<double> Run(int method, double air, int hours) {
    MakeBasin();
    Add("precipitation", 0);
    Add("temperature", air);
    EXPECT_EQ(Build(SoilSectionText{}, Heat(method)), 0) << console_.str();
    EXPECT_EQ(InFolder([&] {
                model_->selectInfiltrationInput(false);
                model_->InitTracers(0, {}, registry_, StatisticsRegistry::kCapacity);
              }),
              0);
    for (int h = 0; h < hours; ++h) {
      const ModelDate d{2020, 1, 1 + h / 24, h % 24 + 1};
      EXPECT_EQ(Step(d), 0) << console_.str();
    }
    const StackView T = stack("Soil_Temperature_Stack");
    std::vector<double> out;
    for (int l = 0; l <= 5; ++l) out.push_back(T(2, 2, l));
    return out;
  }
};

// The columns start on the straight line from the air to a lower boundary of 5 °C. Under warm air they warm from
// the top, under freezing air the top freezes and the thaw depth stays 0; explicit and
// implicit schemes agree within a tenth of a kelvin after two days.
TEST_F(SoilHeatModelTest, ColumnsFollowTheAirTemperature) {
  const std::vector<double> implicit = Run(11, 10, 48);
  for (int l = 1; l <= 5; ++l) {
    SCOPED_TRACE(l);
    EXPECT_GT(implicit[static_cast<std::size_t>(l)], 0.5);
    EXPECT_LT(implicit[static_cast<std::size_t>(l)], 10);
  }
  EXPECT_GT(implicit[1], implicit[3]) << "warmed from the top";
  const std::vector<double> explicit_run = Run(1, 10, 48);
  for (int l = 1; l <= 5; ++l) {
    EXPECT_NEAR(explicit_run[static_cast<std::size_t>(l)], implicit[static_cast<std::size_t>(l)], 0.1) << l;
  }
  const std::vector<double> cold = Run(11, -10, 48);
  EXPECT_LT(cold[1], -1);
  EXPECT_GT(cold[1], -10);
  EXPECT_EQ(grid("ThawDepthTMod")(2, 2), 0);
}

// A loam column of 2 m (20 layers of 0.1 m) whose lower boundary is at 0.5 °C starts, in
// the first step at an air temperature of 0.5 °C, at 0.5 °C throughout (the straight line
// from the air to the lower boundary), close to freezing as Stefan's problem assumes. Then
// a frost of −10 °C holds for 30 days. The freezing front (where the profile crosses
// 0 °C) lies where Stefan's solution puts it, X = sqrt(2 λf |Ts| t / (L ρw θf)) (Stefan
// 1891; Jumikis, Thermal Geotechnics, 1977), within 25 %: λf the conductivity of the
// frozen layers (the Johansen-type mixing with ice), θf the water that freezes in them
// (their water content above the residual one, which stays liquid); the remainder is the
// water that stays liquid a little below 0 °C and the heat the frozen layer gives off as
// it cools.
TEST_F(SoilHeatModelTest, FrostFormsAFreezingFrontAtTheStefanDepth) {
  constexpr int kLayers = 20;
  MakeBasin();
  soils_[1] = SoilRecord(20);
  soils_[1].ParseBlock(log_,
                       "20 loam { method = MultipleHorizons; layers = 20; ksat = 1e-9; theta_sat = 0.43; "
                       "theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.1; }\n");
  Add("precipitation", 0);
  Add("temperature", 0.5);
  for (const char* id : {"potential_evaporation", "pot_transpiration0", "pot_transpiration1"}) {
    const GridView g = grid(id);
    for (int r = 1; r <= kRows; ++r) std::ranges::fill(g.row(r), 0.0);
  }
  SoilSectionText section;
  section.ini_gw_level = "1000";  // every layer but the top one saturated
  std::string heat = Heat(12);
  heat.replace(heat.find("10 base"), 7, "5.5 base");  // 5.5 − 0.01 · 500 m = 0.5 °C at the lower boundary
  ASSERT_EQ(Build(section, heat), 0) << console_.str();
  ASSERT_EQ(InFolder([&] {
              model_->selectInfiltrationInput(false);
              model_->InitTracers(0, {}, registry_, StatisticsRegistry::kCapacity);
            }),
            0);
  const int hours = 30 * 24;
  const StackView T = stack("Soil_Temperature_Stack");
  for (int h = 0; h <= hours; ++h) {
    const ModelDate d{2020, 1 + h / 24 / 31, 1 + h / 24 % 31, h % 24 + 1};
    ASSERT_EQ(Step(d), 0) << console_.str();
    if (h > 0) continue;
    // One hour at the lower boundary's temperature leaves the column where it started.
    for (int l = 0; l <= kLayers; ++l) ASSERT_NEAR(T(2, 2, l), 0.5, 0.05) << "start temperature of level " << l;
    owned_.back().fill(-10);  // the frost
  }
  double front = 0;
  for (int l = 1; l < kLayers; ++l) {
    if (T(2, 2, l) < 0 && T(2, 2, l + 1) >= 0) front = (l - 0.5 + T(2, 2, l) / (T(2, 2, l) - T(2, 2, l + 1))) * 0.1;
  }
  // The frozen layers' water content and their conductivity, fully frozen.
  const double theta = stack("theta")(2, 2, kLayers / 2);
  const double n = 0.43, e = 1 - n, g = e + theta;
  const double lambda_f = g * std::pow(2.0, e / g) * std::pow(2.33, theta / g) + 0.0262 * (n - theta);
  const double stefan = std::sqrt(2 * lambda_f * 10 * hours * 3600.0 / (334000 * 1000 * (theta - 0.078)));
  EXPECT_NEAR(front, stefan, 0.25 * stefan) << "front " << front << " m, Stefan " << stefan << " m";
}

// Frozen ground (lower boundary and first air at −5 °C) thaws from the top under two warm
// days. The control cell's temperature file gets one record per step with the stack's
// temperatures of its layers, and the thaw-depth table the sub-basins' mean thaw depth.
TEST_F(SoilHeatModelTest, ControlPointTemperaturesAndThawDepthTable) {
  MakeBasin();
  Add("precipitation", 0);
  Add("temperature", -5);
  SoilSectionText section;
  section.control_point = "2 2";
  std::string heat = Heat(12);
  heat.replace(heat.find("10 base"), 7, "0 base");  // 0 − 0.01 · 500 m = −5 °C at the lower boundary
  heat.replace(heat.find("temper.stat 0"), 13, "temper.stat 2001");
  ASSERT_EQ(Build(section, heat), 0) << console_.str();
  ASSERT_EQ(InFolder([&] {
              model_->selectInfiltrationInput(false);
              model_->InitTracers(0, {}, registry_, StatisticsRegistry::kCapacity);
            }),
            0);
  constexpr int kHours = 48;
  for (int h = 0; h < kHours; ++h) {
    const ModelDate d{2020, 6, 1 + h / 24, h % 24 + 1};
    ASSERT_EQ(Step(d), 0) << console_.str();
    if (h == 0) owned_.back().fill(10);
  }
  ASSERT_EQ(InFolder([&] { model_->FlushStatistics(); }), 0);
  const double thaw = grid("ThawDepthTMod")(2, 2);
  ASSERT_LT(thaw, -0.05) << "the top has thawed";
  ASSERT_GT(thaw, -0.5) << "the ground below is still frozen";

  std::vector<std::vector<double>> records;
  std::istringstream text(ReadFile(dir_.file("temper.txt")));
  std::string line;
  std::getline(text, line);
  EXPECT_EQ(line, "YY\tMM\tDD\tHH\ttemper[2][2][1]\t[2]\t[3]\t[4]\t[5]\t");
  while (std::getline(text, line)) {
    std::istringstream in(line);
    records.emplace_back();
    for (double v = 0; in >> v;) records.back().push_back(v);
  }
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kHours));
  ASSERT_EQ(records.back().size(), 4u + 5u);
  EXPECT_EQ(records.back()[3], 24) << "hour of the last step";
  const StackView T = stack("Soil_Temperature_Stack");
  for (int l = 1; l <= 5; ++l) EXPECT_NEAR(records.back()[3 + l], T(2, 2, l), 1e-5 * std::fabs(T(2, 2, l))) << l;

  // Sub-basin 2 (rows 2 to 4) thaws alike: its mean is the cell's depth.
  std::istringstream table(ReadFile(dir_.file("temper.stat")));
  std::string last;
  for (std::string row; std::getline(table, row);) last = row;
  std::istringstream row(last);
  std::vector<std::string> fields;
  for (std::string f; row >> f;) fields.push_back(f);
  ASSERT_GE(fields.size(), 7u) << last;
  EXPECT_NEAR(std::stod(fields[fields.size() - 2]), thaw, 1e-5) << last;
}

// The temperatures do not depend on the number of threads.
TEST_F(SoilHeatModelTest, SameTemperaturesUnderOneAndFourThreads) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const std::vector<double> one = Run(12, 6, 6);
  omp_set_num_threads(4);
  const std::vector<double> four = Run(12, 6, 6);
  omp_set_num_threads(threads);
  EXPECT_EQ(one, four);
}

}  // namespace
}  // namespace tolvo::test
