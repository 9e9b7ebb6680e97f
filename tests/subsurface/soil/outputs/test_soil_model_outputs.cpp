// The soil model's outputs at its set-up: the title of a statistics table, the
// control-point files with their header lines and series, and the model log's start lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "subsurface/soil/soil_model_fixture.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {
namespace {

using test::ReadFile;
using test::SoilModelTest;
using test::SoilSectionText;

// The dynamic step's table of sub-steps has its own title.
TEST_F(SoilModelTest, SubStepTableTitle) {
  SoilSectionText section;
  section.method = "3";
  section.method3_items.replace(section.method3_items.find("substeps.stat 0"), 15, "substeps.stat 2001");
  ASSERT_EQ(Build(section), 0) << console_.str();
  EXPECT_NE(ReadFile(dir_.file("substeps.stat")).find("Number_of_Substeps_per_Time_Step[-] "), std::string::npos)
      << ReadFile(dir_.file("substeps.stat"));
}

TEST_F(SoilModelTest, ControlPointFilesAndModelLogStartLines) {
  SoilSectionText section;
  ASSERT_EQ(Build(section), 0) << console_.str();
  // No control point: no file, and only process 0's mean lines in the model log.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("hhyd.txt")));
  const std::string log0 = ReadFile(dir_.file("modell_0.log"));
  EXPECT_EQ(log0.find("for control point"), std::string::npos);
  EXPECT_TRUE(model_->point_series().empty());

  section.control_point = "2 3";
  MakeBasin();
  std::filesystem::remove(dir_.file("modell_0.log"));
  ASSERT_EQ(Build(section), 0) << console_.str();
  EXPECT_EQ(ReadFile(dir_.file("hhyd.txt")), "YY\tMM\tDD\tHH\thhyd[2][3][1]\t[2]\t[3]\t[4]\t[5]\t\n");
  EXPECT_EQ(ReadFile(dir_.file("etr.txt")),
            "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t[3]\t[4]\t[5]\t\n");
  EXPECT_EQ(ReadFile(dir_.file("other.txt")),
            "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
            "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\n");
  for (const char* name : {"theta.txt", "qbot.txt", "interf.txt"})
    EXPECT_TRUE(std::filesystem::exists(dir_.file(name)));
  // Series buffers of about 2 MiB: 5 layers and index 0 take 2097152 / (6 * 8 + 32)
  // records, the other data of one land-use layer 2097152 / (25 * 8 + 32).
  ASSERT_EQ(model_->point_series().size(), 6u);
  EXPECT_EQ(model_->point_series()[0].capacity(), 26214);
  EXPECT_EQ(model_->point_series()[1].capacity(), 9039);
  EXPECT_EQ(model_->point_series()[1].width(), 25);
  EXPECT_TRUE(model_->point_series()[4].empty());

  // Every column holds the same profile: W = sum of theta d over the layers.
  const StackView theta = stack("theta");
  double w = 0;
  for (int k = 1; k <= 5; ++k) w += theta(2, 3, k) * 0.1;
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "soil water content (for control point r=2 c=3) at model-start: %lf mm\n"
                "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                "mean soil water content for unglacierized or only partly unglacierized cells at model-start: %lf "
                "m^3/m^2\n"
                "mean soil water content for partly or completely glacierized cells at model-start: 0.000000 m^3/m^2\n",
                w * 1000, w, w);
  EXPECT_EQ(ReadFile(dir_.file("modell_0.log")), expected);

  // A control cell outside the sub-basins has no column whose water could be summed.
  section.control_point = "1 3";
  MakeBasin();
  std::filesystem::remove(dir_.file("modell_0.log"));
  ASSERT_EQ(Build(section), 0) << console_.str();
  EXPECT_EQ(ReadFile(dir_.file("modell_0.log")).find("for control point"), std::string::npos);
}

}  // namespace
}  // namespace tolvo
