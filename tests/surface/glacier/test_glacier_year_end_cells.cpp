// The end of the glacier year in the snow model: a glacier that loses most of its volume
// gives up area, and the snow beside it keeps its water and its tracer mass in every cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/tracer_settings_record.h"
#include "surface/schneemodellklasse.h"
#include "surface/snow_basin_fixture.h"

namespace tolvo::test {
namespace {

class GlacierYearEndTest : public LogFixture {
 protected:
  SnowBasin basin_{log_, dir_};
};

TEST_F(GlacierYearEndTest, TheSnowBesideAShrinkingGlacierKeepsItsWaterAndTracer) {
  Grid& fraction = basin_.NewGrid(0);
  Grid& codes = basin_.NewGrid(kNodata);
  // One glacier in sub-basin 1 (columns 1-2).
  for (const auto& [r, c, f] : {std::tuple{2, 1, 1.0}, {3, 1, 0.5}, {4, 1, 0.25}, {4, 2, 0.25}, {5, 1, 0.1}}) {
    fraction(r, c) = f;
    codes(r, c) = 6;
  }
  basin_.Add("GlacierizedCells", fraction);
  basin_.Add("GlacierCodes", codes);
  basin_.Add("concflux_tracer_1_input", basin_.NewGrid(1));
  ASSERT_EQ(basin_.Build(SnowSection(1) + IceFirnSection(11)), 0);
  std::vector<TracerSettingsRecord> tracers(2);
  tracers[1].name = "cl_";
  tracers[1].max_conc = 1e6;
  ASSERT_EQ(CodeOf([&] { basin_.model().InitTracers(1, tracers, basin_.registry(), StatisticsRegistry::kCapacity); }),
            0);
  // 40 mm of snow (30 solid, 10 liquid) and 8 mg/m2 of tracer over every cell's
  // unglacierised part; a year that took 3 m of ice off the glacier.
  GridView total = basin_.Entry("snow_storage_total").values;
  GridView solid = basin_.Entry("snowstorage_solid").values;
  GridView liquid = basin_.Entry("snowstorage_liquid").values;
  GridView tracer = basin_.Entry("concstor_tracer_1_snow_model").values;
  GridView balance = basin_.Entry("GlacierMassBalance").values;
  Grid& before = basin_.NewGrid(0);
  for (int r = 1; r <= kSnowRows; ++r) {
    for (int c = 1; c <= kSnowCols; ++c) before(r, c) = fraction(r, c);
  }
  for (int r = 1; r <= kSnowRows; ++r) {
    for (int c = 1; c <= kSnowCols; ++c) {
      if (before(r, c) == kNodata) continue;
      total(r, c) = 40;
      solid(r, c) = 30;
      liquid(r, c) = 10;
      tracer(r, c) = 8;
      if (before(r, c) > 0) balance(r, c) = -3000;
    }
  }
  basin_.model().EndGlacierYear({.year = 2001, .month = 9, .day = 30, .hour = 24});
  int changed = 0;
  for (int r = 1; r <= kSnowRows; ++r) {
    for (int c = 1; c <= kSnowCols; ++c) {
      if (basin_.zone()(r, c) == kNodata) continue;
      SCOPED_TRACE(testing::Message() << r << ", " << c << ": " << before(r, c) << " -> " << fraction(r, c));
      const double beside_before = 1 - std::clamp(before(r, c), 0.0, 1.0);
      const double beside = 1 - std::clamp(fraction(r, c), 0.0, 1.0);
      changed += beside != beside_before ? 1 : 0;
      if (!(beside > 0)) continue;
      EXPECT_NEAR(beside * total(r, c), beside_before * 40, 1e-12);
      EXPECT_NEAR(beside * solid(r, c), beside_before * 30, 1e-12);
      EXPECT_NEAR(beside * tracer(r, c), beside_before * 8, 1e-12);
    }
  }
  EXPECT_GE(changed, 2) << "the glacier gives up area";
}

}  // namespace
}  // namespace tolvo::test
