// Glacier records and their elevation bands. The volume-area relation V = 28.5 A^1.36
// (V in 10^6 m3, A in km2) is that of Chen & Ohmura (1990, IAHS Publ. 193); other
// expected values are hand calculations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "surface/glacier/glacier_list.h"

namespace tolvo::test {
namespace {

TEST(GlacierRecord, VolumeAreaRelation) {
  GlacierRecord g(7, 1, 0, 1, 28.5, 1.36, 0, 10, 100);
  EXPECT_NEAR(g.VolumeFromArea(), 652.9, 0.05);
  g.area = 0;
  EXPECT_NEAR(g.AreaFromVolume(), 10.0, 1e-12);

  g.area = 0.005;  // raised to 0.01 to start a volume
  EXPECT_DOUBLE_EQ(g.VolumeFromArea(), 28.5 * std::pow(0.01, 1.36));
  // A small volume keeps its own area (and volume).
  EXPECT_NEAR(g.AreaFromVolume(), 0.01, 1e-15);
  EXPECT_DOUBLE_EQ(g.volume, 28.5 * std::pow(0.01, 1.36));

  g.reference_volume = 0;
  g.reference_area = 2;
  EXPECT_NEAR(g.ReferenceAreaFromVolume(), 2, 1e-12);
  EXPECT_DOUBLE_EQ(g.reference_volume, 28.5 * std::pow(2, 1.36));
}

TEST(GlacierBand, DistributionLimitsAndMarks) {
  std::vector<double> fraction(4), codes(4);
  const GlacierCellValues values{.fraction = fraction, .codes = codes};
  GlacierBand band(0, 100);
  for (std::size_t i = 0; i < 4; ++i) band.AddCell(i);
  // Shrinking by 0.3 per cell: the cell of 0.1 leaves (code -9999), placing only 0.1; the
  // rest goes to the cells that took their full share.
  fraction = {0.1, 0.8, 1, 0.5};
  codes.assign(4, 3);
  EXPECT_EQ(band.CountChangeable(fraction, -1), 4);
  const double rest = band.Distribute(values, -0.3);
  EXPECT_EQ(fraction[0], 0);
  EXPECT_EQ(codes[0], -9999);
  double sum = 0;
  for (const double f : fraction) sum += f;
  EXPECT_NEAR(sum, 2.4 - 1.2 - rest, 1e-12);
  EXPECT_NEAR(rest, 0, 1e-5);

  // Growing by 0.5 per cell: the full cell is marked, a cell stops at 1.
  GlacierBand grow(0, 100);
  for (std::size_t i = 0; i < 4; ++i) grow.AddCell(i);
  fraction = {0.9, 0.2, 1, 0};
  codes.assign(4, 3);
  EXPECT_EQ(grow.CountChangeable(fraction, 1), 3);
  const double grown = grow.Distribute(values, 0.5);
  EXPECT_EQ(fraction[0], 1);
  EXPECT_EQ(fraction[2], 1);
  EXPECT_NEAR(fraction[1] + fraction[3], 0.2 + 1.5 - 0.1 - grown, 1e-12);

  // All marked: nothing placed.
  GlacierBand full(0, 100);
  full.AddCell(2);
  EXPECT_EQ(full.CountChangeable(fraction, 1), 0);
  EXPECT_EQ(full.Distribute(values, 0.5), 0);
}

TEST(GlacierBand, TheFifthPassReportsEvenWhenItEndsTheDistribution) {
  // Shrinking six cells holding 1.75 by 0.3 each (1.8): one pass after another the
  // smallest cells leave the glacier, and in the fifth the last ones go, placing nothing
  // more: 0.05 stays unplaced. A distribution ending in its second pass reports nothing.
  const struct {
    std::vector<double> fractions;
    double per_cell;
    double rest;
    bool reported;
  } cases[] = {{{0.1, 0.1, 0.15, 0.3, 0.5, 0.6}, -0.3, -0.05, true}, {{0.1, 0.8, 1, 0.5}, -0.3, 0, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fractions.size());
    std::vector<double> fraction = k.fractions;
    std::vector<double> codes(fraction.size(), 3);
    GlacierBand band(0, 100);
    for (std::size_t i = 0; i < fraction.size(); ++i) band.AddCell(i);
    band.CountChangeable(fraction, -1);
    testing::internal::CaptureStderr();
    const double rest = band.Distribute({.fraction = fraction, .codes = codes}, k.per_cell);
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NEAR(rest, k.rest, 1e-12);
    EXPECT_EQ(reported.find("error: could not remove or add the required number of cells for the glacier\n") !=
                  std::string::npos,
              k.reported);
  }
}

TEST(GlacierRecord, BandsTakeCellsAtTheirBounds) {
  GlacierRecord g(1, 3, 0, 1, 28.5, 1.36, 0, 0, 100);
  g.AddCell(true, 1, 1000, 1e4);
  g.AddCell(true, 1, 1300, 1e4);
  g.BuildBands();
  ASSERT_EQ(g.bands.size(), 3u);
  g.AddCellToBand(0, 1000);  // the minimum: band 0
  g.AddCellToBand(1, 1300);  // the maximum: last band
  g.AddCellToBand(2, 1500);  // above: last band
  g.AddCellToBand(3, 1150);
  EXPECT_EQ(g.bands[0].cell_count, 1);
  EXPECT_EQ(g.bands[1].cell_count, 1);
  EXPECT_EQ(g.bands[2].cell_count, 2);
  EXPECT_EQ(g.changeable_count, 4);
  g.numElevBands = 0;
  g.BuildBands();
  g.AddCellToBand(0, 1000);
  EXPECT_TRUE(g.bands.empty());
}

}  // namespace
}  // namespace tolvo::test
