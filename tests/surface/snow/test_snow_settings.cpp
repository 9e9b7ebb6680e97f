// The snow model's section settings: the items every method reads, the block of the
// energy-balance and slide methods with the bounds of its values (FATAL entry and code),
// and the rain/snow threshold that may not lie below the melt threshold. Expected values
// are those of the section texts.
#include <gtest/gtest.h>

#include <string>

#include "surface/schneemodellklasse.h"
#include "surface/snow/snow_settings.h"
#include "surface/snow_basin_fixture.h"

namespace tolvo::test {
namespace {

class SnowSettingsTest : public LogFixture {
 protected:
  SnowBasin basin_{log_, dir_};
};

TEST_F(SnowSettingsTest, MethodsUpToFourReadExactlyFortyOneItems) {
  // The line after item 41 would be the file name of the block of methods above 4;
  // "[next]" there makes method 5 read on and fail on the write code that follows.
  for (const int method : {1, 2, 3, 4}) {
    SCOPED_TRACE(method);
    SnowBasin basin{log_, dir_};
    ASSERT_EQ(basin.Build(SnowSection(method)), 0);
    const SnowSettings& s = basin.model().snow_settings();
    EXPECT_EQ(s.method, method);
    EXPECT_DOUBLE_EQ(s.C0, 3);
    EXPECT_DOUBLE_EQ(s.ALBsnow_max, 0.9);
    EXPECT_EQ(s.total.file, "total.asc");
    EXPECT_EQ(s.LWINcorr, 1);
    EXPECT_EQ(s.minSlideSlope, 30);
    EXPECT_EQ(basin.model().storage_rows().first, 1);
  }
  EXPECT_EQ(basin_.Build(SnowSection(5)), 17);
}

TEST_F(SnowSettingsTest, BlockOfTheEnergyAndSlideMethods) {
  const struct {
    const char* what;
    std::string block;
    int code;
    std::string entry;
  } cases[] = {
      {"a short line 42", "x\n" + SnowBlock(), 404, "cannot read additional parameters for snow model methods 5 to 11"},
      {"bounds are accepted", SnowBlock("0\n0.5\n0\n1.0\n3.0\n3.0\n2\n"), 0, ""},
      {"deposition slope 90", SnowBlock("90\n1\n90\n1\n1\n1\n1\n"), 0, ""},
      {"deposition slope below 0", SnowBlock("-1\n1\n30\n0.01\n1\n1\n1\n"), 405, "maxDepositionSlope"},
      {"deposition factor 0", SnowBlock("55\n0\n30\n0.01\n1\n1\n1\n"), 406, "maxDepositionFactor"},
      {"slide slope above 90", SnowBlock("55\n1\n91\n0.01\n1\n1\n1\n"), 407, "minSlideSlope"},
      {"slide slope below 0", SnowBlock("55\n1\n-1\n0.01\n1\n1\n1\n"), 407, "minSlideSlope"},
      {"slide mass fraction 0", SnowBlock("55\n1\n30\n0\n1\n1\n1\n"), 408, "slideMassFrac"},
      {"LWINcorr 3.01", SnowBlock("55\n1\n30\n0.01\n3.01\n1\n1\n"), 408, "LWINcorr not within"},
      {"LWOUTcorr 0", SnowBlock("55\n1\n30\n0.01\n1\n0\n1\n"), 408,
       "LWOUTcorr not within parameter bounds of (0...3.0]. Here: 0"},
      {"EnBalScaling missing", SnowBlock("55\n1\n30\n0.01\n1\n1\n"), 0,
       "Could not read the optional parameter EnBalScaling"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    SnowBasin basin{log_, dir_};
    EXPECT_EQ(basin.Build(SnowSection(6) + k.block), k.code);
    if (!k.entry.empty()) {
      EXPECT_TRUE(Logged(k.entry));
    }
  }
  SnowBasin basin{log_, dir_};
  ASSERT_EQ(basin.Build(SnowSection(6) + SnowBlock("0\n0.5\n0\n1.0\n3.0\n2.5\n1.7\n")), 0);
  const SnowSettings& s = basin.model().snow_settings();
  EXPECT_EQ(s.snow_temperature.file, "stemp.asc");
  EXPECT_EQ(s.deposition.file, "depo.asc");
  EXPECT_EQ(s.LWOUTcorr, 2.5);
  EXPECT_EQ(s.EnBalScaling, 1.7);
  SnowBasin defaults{log_, dir_};
  ASSERT_EQ(defaults.Build(SnowSection(6) + SnowBlock("55\n1\n30\n0.01\n1\n1\n")), 0);
  EXPECT_EQ(defaults.model().snow_settings().EnBalScaling, 1);
}

TEST_F(SnowSettingsTest, RainSnowThresholdBelowTheMeltThreshold) {
  ASSERT_EQ(basin_.Build(SnowSection(1, 0.5, 0.5)), 0);
  EXPECT_FALSE(Logged("T0R was set to T0"));
  SnowBasin basin{log_, dir_};
  ASSERT_EQ(basin.Build(SnowSection(1, -1, 0.5)), 0);
  EXPECT_TRUE(Logged("T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)"));
  EXPECT_DOUBLE_EQ(basin.model().snow_settings().T0R, 0.5);
}

}  // namespace
}  // namespace tolvo::test
