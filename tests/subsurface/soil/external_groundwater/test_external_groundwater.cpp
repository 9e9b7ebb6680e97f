// The external groundwater table and the pumpable groundwater: a hand-made column, and the
// soil model's column fixture of five layers of 0.1 m (θs 0.43) under a surface at 500 m.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

#include "subsurface/soil/external_groundwater/external_groundwater.h"
#include "subsurface/soil/soil_model_fixture.h"
#include "tables/irrigation_table.h"

namespace tolvo {
namespace {

using test::SoilModelTest;
using test::SoilSectionText;

// A hand-made column: surface 500 m, five layers of 0.1 m, θs 0.43, field capacity 0.3.
struct HandColumn {
  std::array<double, 6> g{500, 499.9, 499.8, 499.7, 499.6, 499.5};
  std::array<double, 6> theta{0, 0.35, 0.35, 0.35, 0.35, 0.43};
  std::array<double, 6> d{0, 0.1, 0.1, 0.1, 0.1, 0.1};
  std::array<double, 6> theta_s{0, 0.43, 0.43, 0.43, 0.43, 0.43};
  std::array<double, 6> fc{0, 0.3, 0.3, 0.3, 0.3, 0.3};
  ExternalTableColumn view() { return {.g = g, .theta = theta, .d = d, .theta_s = theta_s, .theta_fc = fc, .L = 5}; }
  double water_mm() const {
    double w = 0;
    for (int k = 1; k <= 5; ++k) w += 1000 * theta[static_cast<std::size_t>(k)] * d[static_cast<std::size_t>(k)];
    return w;
  }
};

// Expected amounts by hand: a falling table drains (θs − FC) = 0.13 over the height it
// passes, a rising one fills the deficit θs − θ = 0.08 of what it passes.
TEST(ExternalGroundwaterTable, FallingAndRisingTablesMoveTheWaterTheyPass) {
  const struct {
    const char* label;
    int r;
    double H, D;
    double balance_mm;
    int level;
    double table_m;
    std::array<double, 6> theta;  // expected contents
  } cases[] = {
      {"falling within layer 2", 2, 499.85, 499.82, -3.9, 2, 499.82, {0, 0.35, 0.311, 0.35, 0.35, 0.43}},
      {"falling into layer 4", 2, 499.85, 499.65, -26, 4, 499.65, {0, 0.35, 0.285, 0.22, 0.285, 0.43}},
      {"falling below the column is held at its bottom",
       2,
       499.85,
       499.0,
       -45.5,
       5,
       499.5,
       {0, 0.35, 0.285, 0.22, 0.22, 0.3}},
      {"rising within layer 3", 3, 499.72, 499.78, 4.8, 3, 499.78, {0, 0.35, 0.35, 0.398, 0.35, 0.43}},
      {"rising from layer 4 into layer 2", 4, 499.62, 499.85, 20, 2, 499.85, {0, 0.35, 0.39, 0.43, 0.43, 0.43}},
      {"unchanged", 3, 499.72, 499.72, 0, 3, 499.72, {0, 0.35, 0.35, 0.35, 0.35, 0.43}},
      {"rising above the surface fills layer 1 to saturation",
       1,
       499.95,
       501,
       8,
       1,
       501,
       {0, 0.43, 0.35, 0.35, 0.35, 0.43}},
      {"rising above the surface from layer 3", 3, 499.72, 501, 24, 1, 501, {0, 0.43, 0.43, 0.43, 0.35, 0.43}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HandColumn col;
    const double before = col.water_mm();
    const ExternalTableMove move = move_to_external_table(col.view(), c.r, c.H, c.D);
    EXPECT_NEAR(move.balance_mm, c.balance_mm, 1e-9);
    EXPECT_NEAR(move.balance_mm, col.water_mm() - before, 1e-10);
    EXPECT_EQ(move.level, c.level);
    EXPECT_DOUBLE_EQ(move.table_m, c.table_m);
    for (int k = 1; k <= 5; ++k) EXPECT_NEAR(col.theta[static_cast<std::size_t>(k)], c.theta[k], 1e-12) << k;
  }
}

TEST_F(SoilModelTest, ExternalTableOverManyStepsBooksEveryMoveInBalance) {
  ASSERT_EQ(Build(SoilSectionText()), 0) << console_.str();
  GridView table = grid("GWTableExtern");
  const GridView balance = grid("Balance");
  const StackView theta = stack("theta");
  const auto water_mm = [&](int r, int c) {
    double w = 0;
    for (int k = 1; k <= 5; ++k) w += 1000 * 0.1 * theta(r, c, k);
    return w;
  };
  // Tables of a wandering external model: falling, rising, below the column, above the
  // surface, nodata.
  const double offsets[] = {-0.05, -0.12, -0.33, -0.9, -0.41, -0.18, 0.02, -0.07, -0.26, -0.6, -0.02, -0.31};
  for (int step = 0; step < 48; ++step) {
    SCOPED_TRACE(step);
    double before[5][4] = {};
    for (int r = 1; r <= 4; ++r) {
      for (int c = 1; c <= 3; ++c) {
        if (r == 1 && c == 3) continue;
        before[r][c] = water_mm(r, c);
        const double offset = offsets[static_cast<std::size_t>((step + 3 * r + c) % 12)];
        table(r, c) = (step + r) % 11 == 0 ? kNodata : kElevation + offset;
      }
    }
    model_->applyExternalGroundwaterTable(60);
    EXPECT_TRUE(model_->external_table_applied());
    for (int r = 1; r <= 4; ++r) {
      for (int c = 1; c <= 3; ++c) {
        if (r == 1 && c == 3) {
          EXPECT_EQ(balance(r, c), kNodata);
          EXPECT_EQ(grid("groundwater_distance")(r, c), kNodata);
          continue;
        }
        EXPECT_NEAR(balance(r, c), water_mm(r, c) - before[r][c], 1e-9) << r << " " << c;
        if (table(r, c) == kNodata) {
          EXPECT_EQ(balance(r, c), 0);
          continue;
        }
        EXPECT_GE(table(r, c), kElevation - 0.5 - 1e-9);
        EXPECT_NEAR(grid("groundwater_distance")(r, c), table(r, c) - kElevation, 1e-12);
        EXPECT_EQ(grid("baseflow")(r, c), 0);
      }
    }
  }
}

TEST_F(SoilModelTest, MaxPumpingFollowsTheWaterTableOfOwnCells) {
  IrrigationTable irrigation(2);
  irrigation[1].method = IrrigationMethod::DemandBySuction;
  irrigation[1].psi_dry = 10;
  irrigation[1].psi_wet = 2;
  settings_.irrigation = &irrigation;
  Add("irrigation_codes", 1);
  ASSERT_EQ(Build(SoilSectionText()), 0) << console_.str();
  const SoilRecord& soil = soils_[1];
  const double fc = soil.ThetaForSuction(1, 3.45);
  const double layer = 1000 * 0.1 * (0.43 - fc);
  std::vector<double> theta(static_cast<std::size_t>(soil.layerCount) + 1, 0.43);
  EXPECT_NEAR(max_pumping_mm(soil, 1, theta), 4 * layer, 1e-10);
  EXPECT_NEAR(max_pumping_mm(soil, 4, theta), layer, 1e-12);
  EXPECT_EQ(max_pumping_mm(soil, 5, theta), 0);
  EXPECT_EQ(max_pumping_mm(soil, 6, theta), 0);
  // Only the water the layers hold above field capacity can be pumped: layer 2 half way
  // between field capacity and saturation, layer 3 at field capacity, layer 4 below it.
  theta[2] = (0.43 + fc) / 2;
  theta[3] = fc;
  theta[4] = fc - 0.05;
  EXPECT_NEAR(max_pumping_mm(soil, 1, theta), 1.5 * layer, 1e-10);
  EXPECT_EQ(max_pumping_mm(soil, 3, theta), 0);
  GridView level = grid("groundwater_level");
  level(2, 1) = 5;
  model_->updateMaxPumping();
  const GridView pumping = grid("Max_Pumping");
  EXPECT_NEAR(pumping(2, 2), layer, 1e-12);  // the start table lies in layer 4
  EXPECT_EQ(pumping(2, 1), 0);
  EXPECT_EQ(pumping(1, 3), kNodata);
}

}  // namespace
}  // namespace tolvo
