// Glacier outflow through linear storages and the end of the glacier year. A linear
// storage with recession constant k answers a step of input q by moving its outflow the
// share 1 - exp(-1/k) of the way to q (Chow, Maidment & Mays 1988, Applied Hydrology,
// ch. 8); other expected values are hand calculations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "surface/glacier/glacier_update.h"

namespace tolvo::test {
namespace {

constexpr double kNodata = -9999;

TEST(GlacierOutflow, EvaluationDayEndsWithItsLastStep) {
  struct Case {
    long long month, day, hour;
    double dt, shift;
    bool ends;
  };
  for (const Case& k : {Case{9, 30, 23, 60, 0, false}, Case{9, 30, 24, 60, 0, true}, Case{9, 30, 23, 60, 60, true},
                        Case{9, 29, 24, 60, 0, false}, Case{8, 30, 24, 60, 0, false}, Case{9, 30, 7, 1440, 0, true},
                        Case{9, 30, 0, 1440, 0, false}}) {
    const ModelDate d{.year = 2001, .month = k.month, .day = k.day, .hour = k.hour};
    EXPECT_EQ(EndsGlacierEvaluationDay(d, 9, 30, k.dt, k.shift), k.ends) << k.day << " " << k.hour << " " << k.shift;
  }
}

// One cell with firn levels 1..3.
struct YearEndCell {
  Grid fraction{1, 1, 1, 1}, codes{1, 1, 1, 1}, fraction_old{1, 1, 1, 1}, codes_old{1, 1, 1, 1}, mb{1, 1, 1, 1},
      old_mb{1, 1, 1, 1}, firn_total{1, 1, 1, 1}, total{1, 1, 1, 1}, solid{1, 1, 1, 1}, liquid{1, 1, 1, 1},
      total_g{1, 1, 1, 1}, solid_g{1, 1, 1, 1}, liquid_g{1, 1, 1, 1};
  Stack firn{1, 1, 1, 3, 1};
  GlacierYearEndGrids grids() {
    return {.fraction = fraction.view(),
            .codes = codes.view(),
            .fraction_old = fraction_old.view(),
            .codes_old = codes_old.view(),
            .mass_balance = mb.view(),
            .old_mass_balance = old_mb.view(),
            .firn_total = firn_total.view(),
            .firn = firn.view(),
            .total = total.view(),
            .solid = solid.view(),
            .liquid = liquid.view(),
            .total_g = total_g.view(),
            .solid_g = solid_g.view(),
            .liquid_g = liquid_g.view()};
  }
  void Snow(double s, double l) {
    solid(1, 1) = s;
    liquid(1, 1) = l;
    total(1, 1) = s + l;
  }
};

TEST(GlacierYearEnd, SnowAboveTheLimitJoinsTheGlacier) {
  YearEndCell cell;
  cell.fraction(1, 1) = 0.5;
  cell.codes(1, 1) = 4;
  cell.codes_old(1, 1) = kNodata;
  cell.Snow(1200, 300);
  cell.total_g(1, 1) = 100;
  cell.solid_g(1, 1) = 100;
  cell.firn(1, 1, 1) = 10;
  cell.firn(1, 1, 2) = 20;
  cell.firn(1, 1, 3) = 30;
  const GlacierYearEnd end = EndGlacierYearInCell(cell.grids(), {}, 1, 1);
  // E = 500: the other half of the cell's snow above 1000 mm joins the glacier part.
  EXPECT_DOUBLE_EQ(end.moved, 500);
  EXPECT_FALSE(end.new_glacier);
  EXPECT_DOUBLE_EQ(cell.total(1, 1), 1000);
  EXPECT_DOUBLE_EQ(cell.solid(1, 1), 800);
  EXPECT_DOUBLE_EQ(cell.liquid(1, 1), 200);
  EXPECT_DOUBLE_EQ(cell.mb(1, 1), 500);
  EXPECT_EQ(cell.codes_old(1, 1), 4);
  // The glacier's snow of 100 + 500 mm becomes firn level 1; the deepest level leaves.
  EXPECT_DOUBLE_EQ(cell.firn(1, 1, 1), 600);
  EXPECT_DOUBLE_EQ(cell.firn(1, 1, 2), 10);
  EXPECT_DOUBLE_EQ(cell.firn(1, 1, 3), 20);
  EXPECT_DOUBLE_EQ(cell.firn(1, 1, 0), 630);
  EXPECT_DOUBLE_EQ(cell.firn_total(1, 1), 630);
  EXPECT_EQ(cell.total_g(1, 1), 0);
  EXPECT_EQ(cell.solid_g(1, 1), 0);
}

// Per cell, the snow the unglacierised part 1 - f loses, (1 - f) E, is what the
// glacierised part f gains: in its newest firn level and in its mass balance, both kept in
// mm over the glacierised part.
TEST(GlacierYearEnd, SnowJoiningAPartlyGlacierisedCellCountsInItsMassBalance) {
  for (const double f : {0.2, 0.5, 0.8}) {
    SCOPED_TRACE(f);
    YearEndCell cell;
    cell.fraction(1, 1) = f;
    cell.codes(1, 1) = 4;
    cell.Snow(1200, 300);
    const GlacierYearEnd end = EndGlacierYearInCell(cell.grids(), {}, 1, 1);
    EXPECT_DOUBLE_EQ(end.moved, 500);
    EXPECT_DOUBLE_EQ(cell.total(1, 1), 1000);
    EXPECT_NEAR(f * cell.firn(1, 1, 1), (1 - f) * 500, 1e-9);
    EXPECT_NEAR(f * cell.mb(1, 1), (1 - f) * 500, 1e-9);
  }
}

TEST(GlacierYearEnd, DeepSnowStartsANewGlacier) {
  YearEndCell cell;
  cell.fraction(1, 1) = kNodata;
  cell.codes(1, 1) = kNodata;
  cell.Snow(1200, 0);
  for (int l = 0; l <= 3; ++l) cell.firn(1, 1, l) = kNodata;
  const GlacierYearEnd end = EndGlacierYearInCell(cell.grids(), {}, 1, 1);
  EXPECT_TRUE(end.new_glacier);
  EXPECT_DOUBLE_EQ(end.moved, 200);
  EXPECT_EQ(cell.fraction(1, 1), 0.25);
  EXPECT_EQ(cell.fraction_old(1, 1), 0.25);
  EXPECT_EQ(cell.codes(1, 1), -1);
  EXPECT_DOUBLE_EQ(cell.total(1, 1), 1000);
  // Firn level 1 holds 1200 + 3 * 200 mm over the new glacier part.
  EXPECT_DOUBLE_EQ(cell.firn(1, 1, 1), 1800);
  EXPECT_EQ(cell.firn(1, 1, 2), 0);
  EXPECT_EQ(cell.firn(1, 1, 3), 0);
  EXPECT_DOUBLE_EQ(cell.firn_total(1, 1), 1800);
  EXPECT_DOUBLE_EQ(cell.mb(1, 1), 1800);
  EXPECT_DOUBLE_EQ(cell.old_mb(1, 1), 1800);

  // Below the limit nothing happens.
  YearEndCell shallow;
  shallow.fraction(1, 1) = 0;
  shallow.Snow(900, 0);
  EXPECT_FALSE(EndGlacierYearInCell(shallow.grids(), {}, 1, 1).new_glacier);
  EXPECT_EQ(shallow.fraction(1, 1), 0);
}

// A cell a glacier vanished from holds that glacier's balance, −50 mm over the cell. Deep
// snow makes it a new glacier of share 0.25 with 1800 mm of firn: the new glacier takes the
// balance over, 1800 − 50 / 0.25 = 1600 mm over its share, as its old balance too, so that
// 0.25 · 1600 = 0.25 · 1800 − 50 and the volume does not change by it.
TEST(GlacierYearEnd, ANewGlacierTakesOverTheBalanceAVanishedOneLeft) {
  YearEndCell cell;
  cell.fraction(1, 1) = 0;
  cell.codes(1, 1) = kNodata;
  cell.mb(1, 1) = -50;
  cell.Snow(1200, 0);
  ASSERT_TRUE(EndGlacierYearInCell(cell.grids(), {}, 1, 1).new_glacier);
  EXPECT_DOUBLE_EQ(cell.firn_total(1, 1), 1800);
  EXPECT_DOUBLE_EQ(cell.mb(1, 1), 1600);
  EXPECT_DOUBLE_EQ(cell.old_mb(1, 1), 1600);
}

TEST(GlacierYearEnd, FullGlacierCellAndASingleFirnLevel) {
  YearEndCell cell;
  cell.fraction(1, 1) = 1;
  cell.Snow(1500, 0);
  cell.total_g(1, 1) = 700;
  Stack one{1, 1, 1, 1, 1};
  one(1, 1, 1) = 50;
  GlacierYearEndGrids g = cell.grids();
  g.firn = one.view();
  EndGlacierYearInCell(g, {}, 1, 1);
  EXPECT_EQ(cell.total(1, 1), 0);
  EXPECT_EQ(one(1, 1, 1), 700);  // the year's glacier snow replaces the single level
  EXPECT_EQ(one(1, 1, 0), 700);
  EXPECT_EQ(cell.mb(1, 1), 0);
}

}  // namespace
}  // namespace tolvo::test

namespace tolvo::test {
namespace {

TEST(GlacierOutflow, SubbasinsWithGlaciersSetTheirWaterRunoff) {
  // Sub-basin 1: a quarter glacierised, mean melt over the sub-basin 0.5 mm of ice, 0.25
  // of firn, 0 of snow; sub-basin 2 without glaciers.
  const std::vector<ZoneRecord> ice = {{},
                                       {.n = 8, .sx = 4, .zonenwert = 1, .rel = 0, .RelCellSum = 8},
                                       {.n = 4, .sx = 0, .zonenwert = 2, .rel = 0, .RelCellSum = 4}};
  const std::vector<ZoneRecord> firn = {{}, {.n = 8, .sx = 2, .zonenwert = 1, .rel = 0, .RelCellSum = 8}, {}};
  const std::vector<ZoneRecord> snow = {{}, {.n = 8, .sx = 0, .zonenwert = 1, .rel = 0, .RelCellSum = 8}, {}};
  const std::vector<GlacierSubbasinRecord> subbasins = {{},
                                                        {.hasGlacier = true, .glacierArea = 2, .nonGlacierArea = 6},
                                                        {.hasGlacier = false, .glacierArea = 0, .nonGlacierArea = 4}};
  std::vector<double> Qi = {0, 0, 0}, Qf = {0, 1, 0}, Qs = {0, 0, 0};
  std::vector<ZoneRecord> total(3);
  std::vector<double> water = {0, 9, 9};
  GlacierOutflowStep(ice, firn, snow, subbasins, {.ice = Qi, .firn = Qf, .snow = Qs, .kice = 1, .kfirn = 1, .ksnow = 2},
                     total, water);
  const double a = 1 - std::exp(-1.0);
  // The ice storage moves 0.632 of the way to 0.5 / 0.25 = 2 mm over the glacier.
  EXPECT_NEAR(Qi[1], a * 2, 1e-15);
  EXPECT_NEAR(Qf[1], 1 * std::exp(-1.0) + a * 1, 1e-15);
  EXPECT_EQ(Qs[1], 0);
  EXPECT_NEAR(water[1], 0.25 * (Qi[1] + Qf[1]), 1e-15);
  EXPECT_NEAR(total[1].sx / total[1].RelCellSum, water[1], 1e-15);
  EXPECT_EQ(water[2], 9);  // no glacier: the soil model's runoff stays
  EXPECT_EQ(total[2].sx, 0);
  EXPECT_EQ(total[2].n, 4);
}

// The snow beside a glacier is kept in mm over the cell's unglacierised part: when the
// glacier fraction changes, the water of the cell (fraction share times depth) stays.
TEST(GlacierAreaChange, SnowBesideTheGlacierKeepsItsWater) {
  struct Case {
    double f_old, f_new;
    double total, mb_gain, on_glacier;  // expected: ordinary store, mass balance gain, glacier snow
  };
  // 300 mm of snow (240 solid, 60 liquid) over the unglacierised part of the cell.
  for (const Case& k : {Case{0.8, 0.5, 300 * 0.2 / 0.5, 0, 0},     // shrinking: (1 - 0.8) 300 = 60 mm over the cell
                        Case{0.25, 0.4, 300 * 0.75 / 0.6, 0, 0},   // growing
                        Case{0.3, 0.3, 300, 0, 0},                 // unchanged
                        Case{0, 0.25, 300 / 0.75, 0, 0},           // a cell that joins with a share
                        Case{0.6, 1, 0, 0.4 * 300, 0.4 * 300}}) {  // glacier all over: the snow lies on it
    SCOPED_TRACE(std::to_string(k.f_old) + " -> " + std::to_string(k.f_new));
    YearEndCell cell;
    cell.Snow(240, 60);
    cell.mb(1, 1) = -50;
    KeepCellSnowOverNewArea(cell.grids(), 1, 1, k.f_old, k.f_new);
    EXPECT_NEAR(cell.total(1, 1), k.total, 1e-12);
    EXPECT_NEAR(cell.solid(1, 1), 0.8 * k.total, 1e-12);
    EXPECT_NEAR(cell.liquid(1, 1), 0.2 * k.total, 1e-12);
    EXPECT_NEAR(cell.total_g(1, 1), k.on_glacier, 1e-12);
    EXPECT_NEAR(cell.solid_g(1, 1), 0.8 * k.on_glacier, 1e-12);
    EXPECT_NEAR(cell.liquid_g(1, 1), 0.2 * k.on_glacier, 1e-12);
    EXPECT_NEAR(cell.mb(1, 1), -50 + k.mb_gain, 1e-12);
    // Conservation: the water over the whole cell is that of the start.
    EXPECT_NEAR((1 - k.f_new) * cell.total(1, 1) + k.f_new * cell.total_g(1, 1), (1 - k.f_old) * 300, 1e-12);
  }
}

// A sub-basin's linear storages hold outflow over its glacier area: a smaller area carries
// the same stored water as a higher outflow per glacier area.
TEST(GlacierAreaChange, LinearStoragesKeepTheirWaterOverTheNewArea) {
  std::vector<double> ice = {0, 2, 3}, firn = {0, 4, 5}, snow = {0, 6, 7};
  const GlacierStorages storages{.ice = ice, .firn = firn, .snow = snow};
  // Sub-basin 1: glacier share 0.064 -> 0.0526 of the sub-basin; sub-basin 2 lost its glacier.
  KeepStoredMeltOverNewArea(storages, 1, 0.064, 0.0526);
  KeepStoredMeltOverNewArea(storages, 2, 0.1, 0);
  const double scale = 0.064 / 0.0526;
  EXPECT_DOUBLE_EQ(ice[1], 2 * scale);
  EXPECT_DOUBLE_EQ(firn[1], 4 * scale);
  EXPECT_DOUBLE_EQ(snow[1], 6 * scale);
  EXPECT_NEAR(0.0526 * (ice[1] + firn[1] + snow[1]), 0.064 * 12, 1e-15);
  // Sub-basin 2 holds its water over the whole sub-basin now, 0.1 * (3 + 5 + 7) mm per
  // step, and lets it drain without inflow: over one step of k = 1 a share exp(-1) stays
  // behind each storage, and the sub-basin's glacier outflow is that of the storages.
  EXPECT_DOUBLE_EQ(ice[2], 0.3);
  EXPECT_DOUBLE_EQ(firn[2], 0.5);
  EXPECT_DOUBLE_EQ(snow[2], 0.7);
  const std::vector<ZoneRecord> none = {{}, {}, {.n = 4, .sx = 0, .zonenwert = 2, .rel = 0, .RelCellSum = 4}};
  const std::vector<GlacierSubbasinRecord> subbasins = {
      {}, {}, {.hasGlacier = true, .glacierArea = 0, .nonGlacierArea = 4}};
  std::vector<ZoneRecord> total(3);
  std::vector<double> water = {0, 0, 9};
  GlacierOutflowStep(none, none, none, subbasins,
                     {.ice = ice, .firn = firn, .snow = snow, .kice = 1, .kfirn = 1, .ksnow = 1}, total, water);
  EXPECT_NEAR(ice[2] + firn[2] + snow[2], 1.5 * std::exp(-1.0), 1e-15);
  EXPECT_NEAR(water[2], 1.5 * std::exp(-1.0), 1e-15);
  // Storage a / (1 - a) Q: what it held before the step is what it holds and gave.
  const double a = std::exp(-1.0);
  EXPECT_NEAR(a / (1 - a) * 1.5, a / (1 - a) * water[2] + water[2], 1e-14);
  // A glacier coming back takes the water over its area.
  KeepStoredMeltOverNewArea(storages, 2, 0, 0.5);
  EXPECT_NEAR(0.5 * (ice[2] + firn[2] + snow[2]), 1.5 * a, 1e-15);
}

}  // namespace
}  // namespace tolvo::test
