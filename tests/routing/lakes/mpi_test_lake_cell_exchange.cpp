// The lake cells between the processes under 1, 2 and 3 processes: every process computes
// one cell of the lake, process 0 the lake; the cells' water meets in the lake and its
// level goes back to every cell.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "routing/reservoir_routing_fixture.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::WorldRank;
using test::WorldSize;

class LakeCellTest : public test::ReservoirRoutingFixture {};

TEST_F(LakeCellTest, LakeCellsOfEveryProcessMeetInTheLakeAndGetItsLevelBack) {
  PlaceLakeGrids();
  ASSERT_EQ(Build(Control(" SP 5 file = lake5.txt V0 = 150 C0 = 0 0 0 0 0 0 0 0 0",
                          "[abstraction_rule_reservoir_5]\n2\n0 0\n1e9 0\n", true)),
            0)
      << console_.str();
  Start(0);
  // The start volume of 150 m3 stands 0.5 m deep on the three lake cells.
  const RowRange own = settings_.strip;
  for (int r = own.first; r <= own.last; ++r) EXPECT_NEAR(ponding_(r, 3), 500, 1e-9) << "row " << r;
  // Process 0 shows the count of every process (the others print nothing).
  for (int i = 0; WorldRank() == 0 && i < WorldSize(); ++i) {
    const long long expected = test::RowBand(i, WorldSize(), 3).count();
    EXPECT_TRUE(Logged("lakeCellsPerMPIRank[" + std::to_string(i) + "] " + std::to_string(expected))) << console_.str();
  }
  // The soil model of every process adds 100 mm to its own lake cells, and 10 mm of rain
  // falls on them.
  for (int r = own.first; r <= own.last; ++r) {
    ponding_(r, 3) += 100;
    throughfall_(r, 3) = 10;
  }
  model_->RunStep(1, 1, 1, 2000);
  // 180 m3 on 300 m2: 0.6 m on every lake cell, on every process.
  for (int r = own.first; r <= own.last; ++r) EXPECT_NEAR(ponding_(r, 3), 600, 1e-9) << "row " << r;
  if (WorldRank() != 0) return;
  SP_class& lake = model_->routing_objects()[0]->reservoir(1);
  EXPECT_NEAR(lake.level(), 100.6, 1e-12);
  EXPECT_NEAR(lake.content()[0], 180, 1e-9);
  EXPECT_NEAR(lake.balance(BalanceTerm::kPrec).volume_m3, 3 * 100 * 0.010, 1e-12);
  EXPECT_NEAR(lake.area(), 300, 1e-12);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("W_V_Table_05.dat")));
}

// The lake's tracers live on its cells in the soil model's surface store, level 0 of its
// tracer stack, which every process holds for its own rows only: a conservative tracer as
// an amount [mg/l x mm], an evaporating one as a concentration. The stack's values grid (the
// top layer's concentration, which the soil model overwrites every step) is left alone.
TEST_F(LakeCellTest, TheLakesTracersTravelInTheSurfaceStoreOfItsCells) {
  tracers_.assign(3, {});
  tracers_[2].evaporating = 1;
  PlaceLakeGrids();
  const RowRange own = settings_.strip;
  std::vector<Grid> values;
  std::vector<Stack> stacks;
  values.reserve(2);
  stacks.reserve(2);
  for (int k = 1; k <= 2; ++k) {
    Grid& top = values.emplace_back(own.first, own.last, 3, 3);
    top.fill(99999);
    Stack& stack = stacks.emplace_back(own.first, own.last, 3, 2, 3);
    stack.fill(0);
    grid_entry& entry = table_[8 + k];  // after the lake grids
    entry.identifier = "concstor_tracer_" + std::to_string(k) + "_unsatzon_model";
    entry.file_name = *entry.identifier;
    entry.values = top.view();
    entry.stack = stack.view();
    entry.levels = 2;
  }
  ASSERT_EQ(Build(Control(" SP 5 file = lake5.txt V0 = 150 C0 = 4 2 0 0 0 0 0 0 0",
                          "[abstraction_rule_reservoir_5]\n2\n0 0\n1e9 0\n", true)),
            0)
      << console_.str();
  ASSERT_EQ(test::CodeOf([&] { Start(0); }), 0) << console_.str();
  // 0.5 m of water at 4 and 2 mg/l on every lake cell.
  for (int r = own.first; r <= own.last; ++r) {
    EXPECT_NEAR(stacks[0](r, 3, 0), 4 * 500.0, 1e-9) << "row " << r;
    EXPECT_NEAR(stacks[1](r, 3, 0), 2, 1e-12) << "row " << r;
  }
  // The soil model of every process adds 100 mm of water at 1 mg/l to its own lake cells.
  for (int r = own.first; r <= own.last; ++r) {
    ponding_(r, 3) += 100;
    stacks[0](r, 3, 0) += 100 * 1.0;
    stacks[1](r, 3, 0) = (500 * 2.0 + 100 * 1.0) / 600;
  }
  ASSERT_EQ(test::CodeOf([&] { model_->RunStep(1, 1, 1, 2000); }), 0) << console_.str();
  // 150 m3 at 4 mg/l and 30 m3 at 1 mg/l: 630 / 180 = 3.5 mg/l; (300 + 30) / 180 for the
  // second tracer (hand balance). Every cell holds 0.6 m of it.
  const double second = 330.0 / 180;
  for (int r = own.first; r <= own.last; ++r) {
    EXPECT_NEAR(stacks[0](r, 3, 0), 3.5 * 600, 1e-9) << "row " << r;
    EXPECT_NEAR(stacks[1](r, 3, 0), second, 1e-12) << "row " << r;
    EXPECT_EQ(values[0](r, 3), 99999) << "row " << r;
  }
  if (WorldRank() != 0) return;
  const SP_class& lake = model_->routing_objects()[0]->reservoir(1);
  EXPECT_NEAR(lake.content()[1], 3.5, 1e-12);
  EXPECT_NEAR(lake.content()[2], second, 1e-12);
}

// A lake started from its cells (readgrids 1) takes the water and tracer of every cell,
// whichever process computes it: 100, 200 and 300 mm on the cells of rows 1, 2 and 3 (of
// 100 m2) hold 60 m3; a conservative tracer of 1, 2 and 3 mg/l there, kept as amounts,
// gives (100 + 400 + 900) / 600 = 7/3 mg/l (hand balance). The lake then lies level at
// 0.2 m on every cell.
TEST_F(LakeCellTest, ALakeStartedFromItsCellsTakesTheTracerOfCellsOnEveryProcess) {
  tracers_.assign(2, {});
  PlaceLakeGrids();
  const RowRange own = settings_.strip;
  Stack stack(own.first, own.last, 3, 2, 3);
  stack.fill(0);
  Grid top(own.first, own.last, 3, 3);
  top.fill(0);
  grid_entry& entry = table_[9];  // after the lake grids
  entry.identifier = "concstor_tracer_1_unsatzon_model";
  entry.file_name = *entry.identifier;
  entry.values = top.view();
  entry.stack = stack.view();
  entry.levels = 2;
  for (int r = 1; r <= 3; ++r) ponding_(r, 3) = 100.0 * r;
  for (int r = own.first; r <= own.last; ++r) stack(r, 3, 0) = ponding_(r, 3) * r;
  std::string control = Control(" SP 5 file = lake5.txt V0 = 150 C0 = 0 0 0 0 0 0 0 0 0",
                                "[abstraction_rule_reservoir_5]\n2\n0 0\n1e9 0\n", true);
  control.replace(control.find("0  readgrids"), 1, "1");
  ASSERT_EQ(Build(control), 0) << console_.str();
  ASSERT_EQ(test::CodeOf([&] { Start(0); }), 0) << console_.str();
  for (int r = own.first; r <= own.last; ++r) {
    EXPECT_NEAR(ponding_(r, 3), 200, 1e-9) << "row " << r;
    EXPECT_NEAR(stack(r, 3, 0), 200 * 7.0 / 3, 1e-9) << "row " << r;
  }
  if (WorldRank() != 0) return;
  const SP_class& lake = model_->routing_objects()[0]->reservoir(1);
  EXPECT_NEAR(lake.content()[0], 60, 1e-9);
  EXPECT_NEAR(lake.content()[1], 7.0 / 3, 1e-12);
}

TEST_F(LakeCellTest, LakesNeedTheLakeGridAndNoResponseUnits) {
  const std::string lake = " SP 5 file = lake5.txt V0 = 150 C0 = 0 0 0 0 0 0 0 0 0";
  const std::string rules = "[abstraction_rule_reservoir_5]\n2\n0 0\n1e9 0\n";
  // Hydrologic response units have no lakes.
  PlaceLakeGrids();
  settings_.spin_up = 1;
  ASSERT_EQ(Build(Control(lake, rules, true)), 0) << console_.str();
  Start(0);
  EXPECT_EQ(model_->lake_flow_control(), 0);
  EXPECT_TRUE(model_->lake_cells_per_rank().empty());
  settings_.spin_up = 0;
  ASSERT_EQ(Build(Control(lake, rules, true)), 0) << console_.str();
  Start(0);
  EXPECT_EQ(model_->lake_flow_control(), 1);
  EXPECT_EQ(model_->lake_cells_per_rank().size(), static_cast<std::size_t>(WorldSize()));
  // Without the grid "lake_codes" the reservoir is a plain one.
  table_[4].identifier = "lakes";
  ASSERT_EQ(Build(Control(lake, rules, true)), 0) << console_.str();
  Start(0);
  EXPECT_EQ(model_->lake_flow_control(), 0);
  if (WorldRank() == 0) {
    EXPECT_TRUE(Logged("no LAKE-grid was found in routing_model\nLake modelling is switched off for routing_model."));
    EXPECT_FALSE(model_->routing_objects()[0]->reservoir(1).is_lake());
  }
}

TEST_F(LakeCellTest, TheLakeTakesTheTopPondingLayerAndTheWaterInputAfterInterception) {
  const std::string lake = " SP 5 file = lake5.txt V0 = 150 C0 = 0 0 0 0 0 0 0 0 0";
  const std::string rules = "[abstraction_rule_reservoir_5]\n2\n0 0\n1e9 0\n";
  PlaceLakeGrids();
  Place(9, "snowcover_outflow", snow_);
  // A soil model with a layered surface store keeps the lake water in its top layer.
  table_[5].identifier = "ponding_storage_top";
  ASSERT_EQ(Build(Control(lake, rules, true)), 0) << console_.str();
  Start(0, true);
  const RowRange own = settings_.strip;
  for (int r = own.first; r <= own.last; ++r) {
    EXPECT_NEAR(ponding_(r, 3), 500, 1e-9) << "row " << r;
    throughfall_(r, 3) = 10;
    snow_(r, 3) = 20;
  }
  model_->RunStep(1, 1, 1, 2000);
  // With interception before snow the lake cells take the snow cover's outflow.
  if (WorldRank() == 0) {
    EXPECT_NEAR(model_->routing_objects()[0]->reservoir(1).balance(BalanceTerm::kPrec).volume_m3, 3 * 100 * 0.020,
                1e-12);
  }
  // With neither ponding grid the lake cannot be bound.
  table_[5].identifier = "ponding";
  EXPECT_EQ(Build(Control(lake, rules, true)), WorldRank() == 0 ? 33 : 0);
}

}  // namespace
}  // namespace tolvo
