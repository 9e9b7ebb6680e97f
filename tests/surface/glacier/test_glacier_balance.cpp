// The yearly glacier area change of the glacier balance. The volume-area relation
// V = 28.5 A^1.36 (V in 10^6 m3, A in km2) is that of Chen & Ohmura (1990, IAHS Publ.
// 193); other expected values are hand calculations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "support/test_support.h"
#include "surface/glacier/glacier_balance.h"

namespace tolvo::test {
namespace {

constexpr double kNodata = -9999;

// A basin of rows x cols cells of 100 m in one or two sub-basins.
struct GlacierGridFixture {
  int nrows, ncols;
  Grid fraction, codes, fraction_old, codes_old, mb, old_mb, firn_total, elevation, subbasin;
  Stack firn;
  GlacierGridFixture(int nrows, int ncols)
      : nrows(nrows),
        ncols(ncols),
        fraction(1, nrows, ncols, nrows),
        codes(1, nrows, ncols, nrows),
        fraction_old(1, nrows, ncols, nrows),
        codes_old(1, nrows, ncols, nrows),
        mb(1, nrows, ncols, nrows),
        old_mb(1, nrows, ncols, nrows),
        firn_total(1, nrows, ncols, nrows),
        elevation(1, nrows, ncols, nrows),
        subbasin(1, nrows, ncols, nrows),
        firn(1, nrows, ncols, 2, nrows) {
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        fraction(r, c) = kNodata;
        codes(r, c) = kNodata;
        subbasin(r, c) = 1;
        elevation(r, c) = 3000 - 100 * r;  // row 1 highest
      }
    }
  }
  void Glacier(int r, int c, double f, int code) {
    fraction(r, c) = fraction_old(r, c) = f;
    codes(r, c) = codes_old(r, c) = code;
  }
  GlacierChangeSources sources() {
    return {.fraction = fraction.view(),
            .codes = codes.view(),
            .fraction_old = fraction_old.view(),
            .codes_old = codes_old.view(),
            .mass_balance = mb.view(),
            .old_mass_balance = old_mb.view(),
            .firn_total = firn_total.view(),
            .firn = firn.view(),
            .elevation = elevation.view(),
            .subbasin = subbasin.view(),
            .regions = {}};
  }
  // Runs `change` on the model over the cells within `reach` of a glacier code, gathered
  // from the grids as the end of the glacier year gathers them, and hands the cells back to
  // the grids.
  template <typename Change>
  void Run(GlacierList& list, const GlacierBalanceSettings& settings, DiagnosticsLog& log, Change&& change,
           int reach = GlacierBalanceModel::kReach) {
    const RunContext run{.diagnostics = &log,
                         .geometry = {.ncols = ncols, .nrows = nrows, .cellsize = 100, .nodata_value = kNodata},
                         .strip = {1, nrows}};
    GlacierChangeCells cells;
    cells.Collect(run, sources(), list.Mapped(0), reach);
    GlacierBalanceModel model(list, cells, settings, log);
    change(model);
    cells.HandBack(run, sources());
  }
  double Area(int code) const {
    double a = 0;
    for (int r = 1; r <= nrows; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        if (codes(r, c) == code && fraction(r, c) > 0) a += fraction(r, c) * 0.01;
      }
    }
    return a;
  }
};

GlacierBalanceSettings Settings(int bands = 2) {
  return {.method = GlacierMethod::kDynamicTemperatureIndex,
          .VAscaling = 28.5,
          .VAexponent = 1.36,
          .numElevBands = bands,
          .extraWeightFactorBand0 = 1,
          .relSizeNewGlacier = 0.25,
          .firn_levels = 2};
}

class GlacierBalanceTest : public LogFixture {};

TEST_F(GlacierBalanceTest, NewGlacierCellsJoinTheirNeighbourOrStartAGlacier) {
  GlacierGridFixture b(4, 6);
  b.Glacier(2, 2, 1, 7);
  b.Glacier(2, 5, 1, 9);
  b.subbasin(2, 5) = b.subbasin(1, 5) = 2;
  b.Glacier(1, 2, kNodata, -1);  // next to glacier 7
  b.Glacier(1, 5, kNodata, -1);  // next to glacier 9 of its own sub-basin
  b.Glacier(4, 4, kNodata, -1);  // alone
  b.Glacier(3, 6, kNodata, -1);  // next to glacier 9, but in another sub-basin
  GlacierList list;
  b.Run(list, Settings(), log_, [&](GlacierBalanceModel& model) {
    model.BuildGlacierList();
    ASSERT_EQ(list.records.size(), 2u);
    model.UpdateGlacierCells(-1, false);
  });
  EXPECT_EQ(b.codes(1, 2), 7);
  EXPECT_EQ(b.fraction(1, 2), 0.25);
  EXPECT_EQ(b.codes_old(1, 2), 7);
  EXPECT_EQ(b.codes(1, 5), 9);
  EXPECT_EQ(b.codes(3, 6), 10);  // largest code + 1
  EXPECT_EQ(b.codes(4, 4), 11);  // no glacier among its neighbours
  ASSERT_EQ(list.records.size(), 4u);
  EXPECT_EQ(list[10].subbasin, 1);
  // Glacier 7 (one cell, reference area 0.01 km2) has a volume: the new cell adds 0.25
  // cells of area and the volume of that area to it.
  EXPECT_NEAR(list[7].reference_area, 0.01 + 0.0025, 1e-15);
  EXPECT_NEAR(list[7].reference_volume, 28.5 * std::pow(0.0125, 1.36), 1e-12);
}

TEST_F(GlacierBalanceTest, AGlacierInTwoSubbasinsStops) {
  GlacierGridFixture b(2, 2);
  b.Glacier(1, 1, 1, 4);
  b.Glacier(2, 2, 1, 4);
  b.subbasin(2, 2) = 3;
  GlacierList list;
  try {
    b.Run(list, Settings(), log_, [](GlacierBalanceModel& model) { model.BuildGlacierList(); });
    FAIL() << "no error";
  } catch (const ErrorCode& e) {
    EXPECT_EQ(e.code, kGlacierInTwoSubbasins);
  }
  EXPECT_TRUE(Logged("glacier 4 is located in more than one subbasin"));
  EXPECT_TRUE(Logged("whereas the cell in row 2 and col 2 belongs to subbasin 3"));
}

// A 4 x 4 glacier in a 8 x 8 basin loses mass: it shrinks to the area of its new volume,
// its lowest band losing the most; then it gains and grows into its neighbours.
TEST_F(GlacierBalanceTest, AreaFollowsTheVolumeOfTheMassBalance) {
  GlacierGridFixture b(8, 8);
  for (int r = 3; r <= 6; ++r) {
    for (int c = 3; c <= 6; ++c) b.Glacier(r, c, 1, 5);
  }
  GlacierList list;
  const auto run = [&](auto change) { b.Run(list, Settings(), log_, change); };
  run([](GlacierBalanceModel& model) { model.BuildGlacierList(); });
  const double A0 = list[5].area;
  EXPECT_NEAR(A0, 0.16, 1e-12);
  const double V0 = list[5].volume;

  // -2000 mm water equivalent over the glacier.
  for (int r = 3; r <= 6; ++r) {
    for (int c = 3; c <= 6; ++c) b.mb(r, c) = -2000;
  }
  run([](GlacierBalanceModel& model) { model.GlacierBalance(); });
  const double V1 = V0 - 16 * (2000 / 0.85 / 1000) * 0.01;
  EXPECT_NEAR(list[5].volume, V1, 1e-12);
  const double A1 = std::pow(V1 / 28.5, 1 / 1.36);
  EXPECT_NEAR(b.Area(5), A1, 1e-5 * 0.01 * 2);
  EXPECT_NEAR(list[5].reference_area, A1, 1e-12);
  // The next year gains +6000 mm: the glacier fills up and takes in neighbours.
  for (int r = 1; r <= 8; ++r) {
    for (int c = 1; c <= 8; ++c) {
      b.old_mb(r, c) = b.mb(r, c);
      if (b.codes(r, c) == 5) b.mb(r, c) += 6000;
    }
  }
  run([](GlacierBalanceModel& model) { model.GlacierBalance(); });
  const double A2 = std::pow(list[5].volume / 28.5, 1 / 1.36);
  EXPECT_NEAR(b.Area(5), A2, 1e-5 * 0.01 * 2);
  EXPECT_NEAR(list[5].reference_area, A2, 1e-5 * 0.01 * 2);
  EXPECT_GT(b.Area(5), A0);
  EXPECT_FALSE(Logged("too many iterations"));
}

// A glacier of 3 cells (0.03 km2, below the 0.0543 km2 that once bounded the relation)
// loses 1500 mm: its area is that of its new volume, V = 28.5 A^1.36 solved for A.
TEST_F(GlacierBalanceTest, ASmallGlacierShrinksWithItsVolume) {
  GlacierGridFixture b(5, 5);
  for (int c = 2; c <= 4; ++c) b.Glacier(3, c, 1, 7);
  GlacierList list;
  const auto run = [&](auto change) { b.Run(list, Settings(), log_, change); };
  run([](GlacierBalanceModel& model) { model.BuildGlacierList(); });
  ASSERT_NEAR(list[7].area, 0.03, 1e-12);
  const double V0 = 28.5 * std::pow(0.03, 1.36);
  ASSERT_NEAR(list[7].volume, V0, 1e-12);
  for (int c = 2; c <= 4; ++c) b.mb(3, c) = -1500;
  run([](GlacierBalanceModel& model) { model.GlacierBalance(); });
  const double V1 = V0 - 3 * (1500 / 0.85 / 1000) * 0.01;
  ASSERT_GT(V1, 0);
  EXPECT_NEAR(list[7].volume, V1, 1e-12);
  const double A1 = std::pow(V1 / 28.5, 1 / 1.36);
  EXPECT_LT(A1, 0.03);
  EXPECT_NEAR(b.Area(7), A1, 1e-5 * 0.01 * 2);
  EXPECT_NEAR(list[7].reference_area, A1, 1e-12);
}

TEST_F(GlacierBalanceTest, AGlacierWithoutRoomWarnsAfter31Iterations) {
  GlacierGridFixture b(1, 1);
  b.Glacier(1, 1, 1, 2);
  GlacierList list;
  const auto run = [&](auto change) { b.Run(list, Settings(1), log_, change); };
  run([](GlacierBalanceModel& model) { model.BuildGlacierList(); });
  b.mb(1, 1) = 50000;
  run([](GlacierBalanceModel& model) { model.GlacierBalance(); });
  EXPECT_TRUE(Logged("There were too many iterations when trying to remove or add glacier areas for glacier0"));
  EXPECT_EQ(b.fraction(1, 1), 1);
}

// The end of the glacier year gathers the cells within kReach of a glacier code only: a
// glacier takes in one ring of neighbours per iteration at most. A one-cell glacier whose
// balance asks for far more than 31 rings, given every cell of a 71 x 71 basin, takes in
// one ring in each of its 31 iterations (its full cells fill the newest ring before the
// next): its farthest cell lies 31 steps between side neighbours from its own.
TEST_F(GlacierBalanceTest, AGlacierGrowsByOneRingOfCellsPerIterationAtMost) {
  constexpr int kSize = 71, kMiddle = 36;
  GlacierGridFixture b(kSize, kSize);
  for (int r = 1; r <= kSize; ++r) {
    for (int c = 1; c <= kSize; ++c) b.fraction(r, c) = 0;
  }
  b.Glacier(kMiddle, kMiddle, 1, 3);
  GlacierList list;
  const auto run = [&](auto change) { b.Run(list, Settings(1), log_, change, kSize); };
  run([](GlacierBalanceModel& model) { model.BuildGlacierList(); });
  b.mb(kMiddle, kMiddle) = 5e8;  // about 50 km2, 5000 cells: a diamond of 50 rings
  run([](GlacierBalanceModel& model) { model.GlacierBalance(); });
  EXPECT_TRUE(Logged("There were too many iterations"));
  int farthest = 0;
  for (int r = 1; r <= kSize; ++r) {
    for (int c = 1; c <= kSize; ++c) {
      if (b.codes(r, c) == 3) farthest = std::max(farthest, std::abs(r - kMiddle) + std::abs(c - kMiddle));
    }
  }
  EXPECT_EQ(farthest, GlacierBalanceModel::kMaxIterations);
  EXPECT_EQ(GlacierBalanceModel::kReach, GlacierBalanceModel::kMaxIterations + 1);
}

TEST_F(GlacierBalanceTest, LostMassBalanceGoesToTheRemainingCells) {
  GlacierGridFixture b(1, 3);
  for (int c = 1; c <= 3; ++c) {
    b.Glacier(1, c, 1, 6);
    b.mb(1, c) = -500;
  }
  b.fraction(1, 1) = 0.6;  // lost 0.4 of its fraction
  b.mb(1, 2) = -300;
  GlacierList list;
  const auto run = [&](auto change) { b.Run(list, Settings(), log_, change); };
  run([](GlacierBalanceModel& model) { model.BuildGlacierList(); });
  double before = 0;
  for (int c = 1; c <= 3; ++c) before += b.fraction_old(1, c) * b.mb(1, c);
  run([](GlacierBalanceModel& model) { model.RedistributeMassBalance(-1); });
  EXPECT_DOUBLE_EQ(list[6].lost_mass_balance, -200);
  EXPECT_DOUBLE_EQ(list[6].fraction_sum, 2.6);
  EXPECT_DOUBLE_EQ(b.mb(1, 2), -300 - 200 / 2.6);
  double after = 0;
  for (int c = 1; c <= 3; ++c) after += b.fraction(1, c) * b.mb(1, c);
  EXPECT_NEAR(after, before, 1e-9);
}

// Glacier 6 (cells 1 and 2) vanishes: no cell keeps a share of it, so each keeps its part of
// the balance in mm over the cell, f_old · mb. Glacier 7 gives up cell 3, whose balance goes
// to cells 4 and 5 as ever: (0.5 · −100) / 2 = −25 each. Cell 6 lost its glacier in an earlier
// year and keeps what it holds. Over every glacier and cell, Σ f · mb (mm over the glacier
// part) and the kept balances (mm over the cell) stay what Σ f_old · mb was.
TEST_F(GlacierBalanceTest, AVanishedGlaciersBalanceStaysInTheCellsItLeft) {
  GlacierGridFixture b(1, 6);
  const double f_old[] = {0, 0.5, 1, 0.5, 1, 1};
  const double mb[] = {0, -400, -600, -100, -50, -50};
  for (int c = 1; c <= 5; ++c) {
    b.Glacier(1, c, f_old[c], c <= 2 ? 6 : 7);
    b.mb(1, c) = mb[c];
  }
  b.fraction(1, 6) = b.fraction_old(1, 6) = 0;
  b.codes(1, 6) = kNodata;
  b.codes_old(1, 6) = 6;
  b.mb(1, 6) = -30;
  GlacierList list;
  const auto run = [&](auto change) { b.Run(list, Settings(), log_, change); };
  run([](GlacierBalanceModel& model) { model.BuildGlacierList(); });
  for (int c : {1, 2, 3}) {
    b.fraction(1, c) = 0;
    b.codes(1, c) = kNodata;
  }
  run([](GlacierBalanceModel& model) { model.RedistributeMassBalance(-1); });
  const double expected[] = {0, -200, -600, 0, -75, -75, -30};
  double kept = 0;
  for (int c = 1; c <= 6; ++c) {
    SCOPED_TRACE(c);
    EXPECT_DOUBLE_EQ(b.mb(1, c), expected[c]);
    kept += b.fraction(1, c) > 0 ? b.fraction(1, c) * b.mb(1, c) : b.mb(1, c);
  }
  EXPECT_NEAR(kept, 0.5 * -400 + -600 + 0.5 * -100 + -50 + -50 + -30, 1e-9);
}

}  // namespace
}  // namespace tolvo::test
