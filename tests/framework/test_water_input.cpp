// The water input of a sub-model: the outflow of the nearest process above it, by the
// order in which precipitation meets the canopy and the snow cover (hand-made grid tables).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/grid_table.h"
#include "framework/water_input.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::CodeOf;

// Fixture for a modelobject named soil_model on a 2 × 2 geometry with its own grid table. Entry 1
// always holds the zone grid, and the candidate grids follow it.
class WaterInputTest : public test::LogFixture {
 protected:
  WaterInputTest() {
    object_.set_name("soil_model");
    object_.set_geometry({.ncols = 2, .nrows = 2});
    object_.set_grid_table(table_.get());
    // The zone grid and every candidate share values_ as their data; only their identifiers
    // differ.
    object_.RegisterGrid(1, "zones.asc", values_.view(), {}, 0, "[zone_grid]", 0, 1, 2);
  }
  // Registers the grids at entries 2, 3, ... in the order given.
  void Register(const std::vector<std::string>& identifiers) {
    // Entries start at 2 because entry 1 is taken by the zone grid.
    int index = 2;
    for (const std::string& id : identifiers) {
      object_.RegisterGrid(index++, id + ".asc", values_.view(), {}, 0, id, 0, 1, 2);
    }
  }
  std::string Chosen(WaterInputLevel level, bool canopy_first) {
    // require_water_input_grid returns the table index of the chosen grid, which Chosen maps back
    // to its identifier.
    const int index = require_water_input_grid(object_, level, canopy_first);
    return *(*table_)[index].identifier;
  }

  modelobject object_{log_, "control.txt"};
  // Replaced in each case so that no registration from an earlier case remains.
  std::unique_ptr<grid_table> table_ = std::make_unique<grid_table>();
  Grid values_{1, 2, 2, 2};
};

TEST_F(WaterInputTest, TheNearestProcessAboveThatTheRunHasGivesTheWater) {
  struct Case {
    WaterInputLevel level;
    bool canopy_first;
    std::vector<std::string> present;
    std::string chosen;
  };
  const std::vector<std::string> all = {"precipitation", "throughfall0", "snowcover_outflow"};
  // Going upward from the ground, the order is canopy, snow cover, precipitation when canopy_first
  // is true, and snow cover, canopy, precipitation otherwise; the nearest registered process above
  // the level wins. So the ground takes snowcover_outflow with canopy first but throughfall0
  // without it, and a level with only precipitation above it takes precipitation.
  const Case cases[] = {
      {WaterInputLevel::kGround, true, all, "snowcover_outflow"},
      {WaterInputLevel::kGround, false, all, "throughfall0"},
      {WaterInputLevel::kGround, true, {"precipitation", "throughfall0"}, "throughfall0"},
      {WaterInputLevel::kGround, false, {"precipitation", "snowcover_outflow"}, "snowcover_outflow"},
      {WaterInputLevel::kGround, false, {"precipitation"}, "precipitation"},
      {WaterInputLevel::kSnowCover, true, all, "throughfall0"},
      {WaterInputLevel::kSnowCover, true, {"precipitation"}, "precipitation"},
      {WaterInputLevel::kSnowCover, false, all, "precipitation"},
      {WaterInputLevel::kCanopy, false, all, "snowcover_outflow"},
      {WaterInputLevel::kCanopy, false, {"precipitation"}, "precipitation"},
      {WaterInputLevel::kCanopy, true, all, "precipitation"},
  };
  for (const Case& c : cases) {
    // The trace number combines the level and the flag to tell the cases apart.
    SCOPED_TRACE(static_cast<int>(c.level) * 10 + (c.canopy_first ? 1 : 0));
    table_ = std::make_unique<grid_table>();
    // The object must point at the fresh table before any grid is registered into it.
    object_.set_grid_table(table_.get());
    // Without this line the fresh table would lack the zone grid at entry 1.
    object_.RegisterGrid(1, "zones.asc", values_.view(), {}, 0, "[zone_grid]", 0, 1, 2);
    Register(c.present);
    EXPECT_EQ(Chosen(c.level, c.canopy_first), c.chosen);
  }
}

// Without any of its candidates the sub-model stops with 33 and an entry naming them.
TEST_F(WaterInputTest, NoCandidatePresentStopsWith33NamingTheCandidates) {
  struct Case {
    WaterInputLevel level;
    bool canopy_first;
    std::string named;
  };
  // Each entry lists the candidates nearest first; where precipitation is the only candidate, a
  // different entry names it alone.
  const Case cases[] = {
      {WaterInputLevel::kGround, true, "Wether snowcover_outflow, throughfall0 or precipitation \nwhere found"},
      {WaterInputLevel::kGround, false, "Wether throughfall0, snowcover_outflow or precipitation \nwhere found"},
      {WaterInputLevel::kSnowCover, true, "Wether throughfall0 or precipitation \nwhere found"},
      {WaterInputLevel::kCanopy, false, "Wether snowcover_outflow or precipitation \nwhere found"},
      {WaterInputLevel::kSnowCover, false,
       "precipitation not found in memory,\nThese data are needed within soil_model"},
  };
  // Only an unrelated grid is registered, so no level finds any candidate.
  Register({"temperature"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    // Every level and flag raises 33 when none of its candidates is present.
    EXPECT_EQ(CodeOf([&] { require_water_input_grid(object_, c.level, c.canopy_first); }), 33);
    EXPECT_NE(console_.str().find(c.named), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvo
