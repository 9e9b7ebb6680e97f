// The soil model's grids: the optional inputs it binds, the grids and stacks it registers
// in their fixed order, and the stored state read back into them.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <utility>

#include "framework/modelobject.h"
#include "subsurface/soil/soil_model_fixture.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {
namespace {

using test::ReadFile;
using test::SoilModelTest;
using test::SoilSectionText;

// Interaction 2, drainage and ponding on, flow times given, no irrigation, no clay.
TEST_F(SoilModelTest, OptionalInputsShapeTheOptionTagAndTheirGrids) {
  Add("flow_times", 3600);
  Add("drainage_depth", 0.005);
  Add("drainage_distance", 10);
  GridView ponding = Add("max_ponding_storage", 0.02);
  SoilSectionText section;
  section.interaction = 2;
  section.drainage = 1;
  section.pond = 1;
  section.statistic_code = 2001;
  ASSERT_EQ(Build(section), 0) << console_.str();
  EXPECT_EQ(model_->option_tag(), "+ft,+srf2,+dr,+po,");
  // A drain 0.005 m deep lies above the first layer's bottom less 0.01 m: level 0.
  EXPECT_EQ(grid("drainage_level")(2, 2), 0);
  EXPECT_EQ(grid("drainage_flow")(2, 2), 0);
  EXPECT_EQ(grid("ponding_storage")(2, 2), 0);
  // The ponding capacity is converted from m to mm in the cells of a sub-basin.
  EXPECT_DOUBLE_EQ(ponding(2, 2), 20);
  EXPECT_DOUBLE_EQ(ponding(1, 3), 0.02);
  EXPECT_FALSE(Logged("There was no flow travel time grid"));
  // Every table of the model writes its header; the river exchange tables come later.
  for (const char* name : {"GWSTAND", "GWN", "SB_1_", "SB_2_", "ROOT", "INFEX", "QD", "QI", "QB", "Qg", "MACRO",
                           "INFILT", "QDRAIN", "POND"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_.file(std::string(name) + ".stat"))) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("GWIN.stat")));
  EXPECT_NE(ReadFile(dir_.file("GWSTAND.stat")).find("groundwater level [m below surface] (GWSTAND)"),
            std::string::npos);
}

// The registrations take consecutive entries in their fixed order.
TEST_F(SoilModelTest, RegistrationsTakeConsecutiveEntriesInTheirOrder) {
  ASSERT_EQ(Build(SoilSectionText()), 0) << console_.str();
  const char* order[] = {"groundwater_distance",
                         "geodetic_heads",
                         "theta",
                         "hydraulic_heads",
                         "baseflow",
                         "groundwater_level",
                         "Theta_in_GWLEVEL",
                         "q_down",
                         "q_downext",
                         "SB_1_grid",
                         "MeanThetaInRootZone",
                         "GWTableExtern",
                         "Balance",
                         "tangens_beta",
                         "SB_2_grid",
                         "macropore_infiltration",
                         "ROOTgrid",
                         "groundwater_recharge",
                         "Capillar_Uprise",
                         "Percolation",
                         "directflow",
                         "interflow",
                         "infiltration_excess",
                         "total_infiltration",
                         "infiltration_saturation"};
  const int first = IndexOf(order[0]);
  ASSERT_GT(first, 0);
  for (int k = 0; k < static_cast<int>(std::size(order)); ++k) EXPECT_EQ(IndexOf(order[k]), first + k) << order[k];
  EXPECT_EQ((*table_)[IndexOf("theta")].levels, 5);
  EXPECT_EQ((*table_)[IndexOf("theta")].file_name, "theta.asc");
  EXPECT_EQ((*table_)[IndexOf("MeanThetaInRootZone")].file_name, "MeanThetaInRootZone");
  for (const char* absent : {"irrigation_amounts", "Max_Pumping", "SBLOW_grid", "SBHIGH_grid", "ETR2ETP",
                             "number_of_substeps", "ponding_storage", "drainage_level"}) {
    EXPECT_EQ(IndexOf(absent), 0) << absent;
  }
  EXPECT_EQ(model_->option_tag(), "");
  EXPECT_TRUE(Logged("Warning! There was no flow travel time grid for surface runoff read in"));
}

TEST_F(SoilModelTest, StateIsReadBackFromTheFilesOfItsOutputNames) {
  SoilSectionText section;
  section.ini_gw_level = "1";
  ASSERT_EQ(Build(section), 0) << console_.str();
  // Write the computed state as an earlier run would have left it.
  modelobject writer(log_, "c", {.ascii = true}, dir_.path().string() + "/", dir_.path().string() + "/");
  writer.set_geometry(settings_.geometry);
  writer.set_strip(settings_.strip);
  const auto write_state = [&](int theta_levels) {
    writer.WriteStackFile("theta.asc", stack("theta"), theta_levels, true, false, false);
    writer.WriteStackFile("hgeo.asc", stack("geodetic_heads"), 5, true, false, false);
    writer.WriteStackFile("hh.asc", stack("hydraulic_heads"), 5, true, false, false);
    for (const auto& [file, id] : {std::pair{"gwst.asc", "groundwater_distance"},
                                   {"gwlv.asc", "groundwater_level"},
                                   {"gwth.asc", "Theta_in_GWLEVEL"},
                                   {"qb.asc", "baseflow"}}) {
      writer.WriteGridFile(file, grid(id), true, false, false);
    }
  };
  write_state(5);
  const double theta_read = stack("theta")(3, 2, 5);
  MakeBasin();
  section.ini_gw_level = "2";  // not used when the state is read
  section.storage_read_code = 3;
  ASSERT_EQ(Build(section), 0) << console_.str();
  EXPECT_NEAR(stack("theta")(3, 2, 5), theta_read, 1e-6);
  EXPECT_LT(stack("theta")(3, 2, 5), 0.43);
  EXPECT_EQ(grid("groundwater_level")(3, 2), 0);
  EXPECT_NEAR(stack("geodetic_heads")(3, 2, 5), kElevation - 0.5, 1e-12);

  // A theta stack of L - 1 levels does not fit the soil.
  write_state(4);
  MakeBasin();
  EXPECT_EQ(Build(section), 13);
  EXPECT_TRUE(Logged("wrong number of levels in stack theta.asc (there are 4 level, it must be 5")) << console_.str();
}

}  // namespace
}  // namespace tolvo
