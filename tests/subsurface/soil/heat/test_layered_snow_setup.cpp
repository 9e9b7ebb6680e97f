/*
 * Tests building the soil model with the layered snow pack. kHeatOn supplies the heat transfer
 * section, SnowModel the pack's section with a chosen switch, and SnowTypes two snow types. Each
 * test goes through the fixture's Build and then checks the model's flags, its parsed snow table,
 * and the grids and stacks it registered. A test that builds more than once calls MakeBasin before
 * each further Build.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/error_code.h"
#include "subsurface/soil/soil_model_fixture.h"

namespace tolvo::test {
namespace {

// Heat transfer on. The 700 and 1400 in it are the fallbacks a snow type takes; the cold-start
// test sees 1400 as the dry density of the type that gives none.
const char* const kHeatOn =
    "[heat_transfer]\n1\n11\n0\n0\n10 base\n-0.01 lapse\n700\n1400\n0.5\n1e-11\n0.56\n2.3\n4180\n1900\n2000\n"
    "330000\n1000\n1.3\n0.5\n60\n1800\n1\n1\ntemper.txt\ntemper.stat 0\ntemper.asc\n0\nthaw.asc\n0\n";

std::string SnowModel(int on) {
  // Items after the switch: method 1, max density 500, unused 0, fresh-snow offset 0.5 (read back
  // in the cold-start test), drainage density 10, holding capacity 0.1 and the two effectiveness
  // values of 1.
  std::string s = "[LayeredSnowModel]\n" + std::to_string(on) + "\n1\n500\n0\n0.5\n10\n0.1\n1\n1\n";
  // Ten outputs, each with write code 0.
  for (const char* name :
       {"swes", "swel", "tsnow", "thsnow", "hhsnow", "hgsnow", "qsnow", "dsnow", "rhosnow", "upper"}) {
    s += std::string(name) + ".stk\n0\n";
  }
  return s;
}

// Only the second type's layer count is a parameter, so a mismatch can be made. It gives no
// DryDensity, so it takes the heat section's value.
std::string SnowTypes(int layers_of_second) {
  std::string s =
      "[LayeredSnowProperties]\n2\n1 snow { method = MultipleHorizons; layers = 3; ksat = 1e-4; theta_sat = 0.9; "
      "theta_res = 0.01; alpha = 10; Par_n = 2; thickness = 0.1; DryDensity = 250; }\n";
  s += "2 firn { method = MultipleHorizons; layers = " + std::to_string(layers_of_second) +
       "; ksat = 1e-4; theta_sat = 0.8; theta_res = 0.01; alpha = 10; Par_n = 2; thickness = 0.2; }\n";
  return s;
}

TEST_F(SoilModelTest, LayeredSnowNeedsHeatTransfer) {
  // Switching the pack on without a heat section is refused with its own code, even though valid
  // types are given.
  EXPECT_EQ(Build(SoilSectionText(), SnowModel(1) + SnowTypes(3)), kLayeredSnowWithoutHeat);
  EXPECT_TRUE(Logged("Error in model configuration: when using [LayeredSnowModel], [heat_transfer] must be used"));
  MakeBasin();
  // With the switch at 0, a build with no properties section succeeds, and the pack registers no
  // stacks (index 0).
  ASSERT_EQ(Build(SoilSectionText(), SnowModel(0)), 0) << console_.str();
  EXPECT_FALSE(model_->isLayeredSnowActive());
  EXPECT_EQ(IndexOf("theta_Snow"), 0);
}

// The switch is read once: 0 or less leaves the pack off, 1 carries it, above 1 carries it
// with the macropores of every cell closed.
TEST_F(SoilModelTest, LayeredSnowSwitchBecomesItsMeaning) {
  const struct {
    int value;
    LayeredSnowSwitch pack;
  } cases[] = {
      {-1, LayeredSnowSwitch::kOff},
      {0, LayeredSnowSwitch::kOff},
      {1, LayeredSnowSwitch::kOn},
      {2, LayeredSnowSwitch::kOnWithoutMacropores},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    MakeBasin();
    Add("temperature", 1);
    ASSERT_EQ(Build(SoilSectionText(), std::string(kHeatOn) + SnowModel(c.value) + SnowTypes(3)), 0) << console_.str();
    EXPECT_EQ(model_->layered_snow_settings().pack, c.pack);
    // Any switch value that does not map to kOff activates the pack, including 2.
    EXPECT_EQ(model_->isLayeredSnowActive(), c.pack != LayeredSnowSwitch::kOff);
  }
}

TEST_F(SoilModelTest, LayeredSnowColdStart) {
  Add("temperature", 1);
  ASSERT_EQ(Build(SoilSectionText(), std::string(kHeatOn) + SnowModel(1) + SnowTypes(3)), 0) << console_.str();
  EXPECT_TRUE(model_->isLayeredSnowActive());
  EXPECT_EQ(model_->getFreshSnowTemperatureOffset(), 0.5);
  EXPECT_EQ(model_->snow_layer_count(), 3);
  const SoilTable& types = model_->getLayeredSnowTable();
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[1].DryDensity[2], 250);
  EXPECT_EQ(types[2].DryDensity[2], 1400) << "not given: the [heat_transfer] dry density";
  for (const char* id : {"theta_Snow", "geodetic_height_Snow", "hydraulic_heads_Snow", "SnowWaterEquivalentSolid",
                         "SnowWaterEquivalentLiquid", "SnowLayerThickness", "SnowDensity", "upperIndexSnow",
                         "Temperature_Stack_Snow", "q_down_Snow"}) {
    EXPECT_GT(IndexOf(id), 0) << id;
  }
  // The surface height of cell (2, 2) is level 0 of the soil's geodetic heads.
  const double surface = stack("geodetic_heads")(2, 2, 0);
  EXPECT_DOUBLE_EQ(stack("geodetic_height_Snow")(2, 2, 3), surface);
  // The bottom snow level 3 sits at the surface and the top level 0 sits 0.3 m above it, as three
  // layers of 0.1 m give.
  EXPECT_DOUBLE_EQ(stack("geodetic_height_Snow")(2, 2, 0), surface + 0.3);
  // Water content starts at the type's residual value of 0.01.
  EXPECT_EQ(stack("theta_Snow")(2, 2, 2), 0.01);
  EXPECT_EQ(stack("SnowWaterEquivalentSolid")(2, 2, 1), 0);
  // The pack starts empty: no solid water, and the layer thickness is nodata.
  EXPECT_EQ(stack("SnowLayerThickness")(2, 2, 1), kNodata);
  // The upper index starts at 3, the number of layers.
  EXPECT_EQ(grid("upperIndexSnow")(2, 2), 3);
  EXPECT_EQ(stack("q_down_Snow")(2, 2, 3), 0);
  // Cell (1, 3) has no zone, so its snow values stay nodata.
  EXPECT_EQ(stack("theta_Snow")(1, 3, 2), kNodata) << "a cell without zone";
}

}  // namespace
}  // namespace tolvo::test
