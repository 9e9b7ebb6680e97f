#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

#include "framework/signals.h"
#include "subsurface/soil/column_fixture.h"
#include "subsurface/soil/column_grid_fixture.h"
#include "subsurface/soil/soil_column_step.h"
#include "tables/landuse_table.h"

namespace tolvo::test {
namespace {

// A sloped basin of soil columns with every process of the column step at work: rain
// storms and drizzle, evapotranspiration of one land use, snow direct runoff, silting-up
// water, macropores, interflow from a conductivity that falls with depth, tile drains,
// ponding and baseflow from the water table.
class BasinSet : public ColumnGridSet {
 public:
  BasinSet(DiagnosticsLog& log, int nr, int nc, int layers)
      : ColumnGridSet(log, nr, nc, layers, layers / 2),
        landuse_table(1),
        input(1, nr, nc, nr),
        silting(1, nr, nc, nr),
        snow(1, nr, nc, nr),
        slope(1, nr, nc, nr),
        drains(1, nr, nc, nr),
        drain_distance(1, nr, nc, nr),
        max_pond(1, nr, nc, nr),
        pond(1, nr, nc, nr),
        theta_level(1, nr, nc, nr),
        baseflow(1, nr, nc, nr),
        landuse(1, nr, nc, nr),
        cover(1, nr, nc, nr),
        roots(1, nr, nc, nr),
        pot_t(1, nr, nc, nr),
        pot_e(1, nr, nc, nr),
        real_t0(1, nr, nc, nr),
        real_t1(1, nr, nc, nr),
        real_e(1, nr, nc, nr),
        directflow(1, nr, nc, nr),
        interflow(1, nr, nc, nr),
        macropore(1, nr, nc, nr),
        drainage(1, nr, nc, nr),
        excess(1, nr, nc, nr),
        infiltration(1, nr, nc, nr) {
    soils[1] = SoilRecord(1);
    SoilRecord& soil = soils[1];
    soil.ParseBlock(log, "20 layered loam { method = MultipleHorizons; layers = " + std::to_string(layers) +
                             "; ksat = 1e-5; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; "
                             "thickness = 0.1; PMacroThresh = 4; MacroCapacity = 3; CapacityRedu = 0.5; "
                             "MacroDepth = 0.4; }\n");
    for (int j = 1; j <= layers; ++j) soil.ksat[static_cast<std::size_t>(j)] = 2e-4 * std::pow(0.6, j - 1);
    landuse_table[1].ParseBlock(log,
                                "1 grass { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; "
                                "LimitReduWet = 0.5; JulDays = 1 366; Albedo = 0.2 0.2; rsc = 50 50; LAI = 2 2; "
                                "Z0 = 0.1 0.1; VCF = 0.7 0.7; RootDepth = 0.4 0.4; AltDep = 0 0; }\n",
                                "VariableDayCount");
    settings.soils = soils;
    settings.landuse = &landuse_table;
    settings.silting = 2;
    settings.cellsize = 100;
    code_index = {0, 1};
    density = {0, 0.5};
    recession = {0, 1.0};
    max_baseflow = {0, 0.05};
    snow_fraction = {0, 0.3};
    settings.subbasins = {code_index, density, recession, max_baseflow, snow_fraction};
    for (int r = 1; r <= nr; ++r) {
      for (int c = 1; c <= nc; ++c) {
        slope(r, c) = 0.05 * (r + c);
        drains(r, c) = (r + c) % 2 == 0 ? 3 : -9999;
        drain_distance(r, c) = 10;
        max_pond(r, c) = r == 1 ? 4 : 0;
        snow(r, c) = c == nc ? 20 : 0;
        landuse(r, c) = (r * c) % 4 == 3 ? -9999 : 1;  // some cells bare
        cover(r, c) = 0.7;
        roots(r, c) = 0.2 + 0.1 * c;
        theta_level(r, c) = theta(r, c, static_cast<int>(level(r, c)));
      }
    }
  }

  // Rain [mm/h] of hour h: a storm of 10 mm/h for 5 hours every third day, drizzle of
  // 1 mm/h in the mornings, dry otherwise.
  static double Rain(int h) {
    const int hour = h % 24;
    if ((h / 24) % 3 == 0 && hour >= 10 && hour < 15) return 10;
    return hour < 6 ? 1 : 0;
  }

  void Weather(int h) {
    const double day = std::max(0.0, std::sin(3.14159265 * ((h % 24) - 6) / 12));
    for (int r = 1; r <= zone.rows().last; ++r) {
      for (int c = 1; c <= settings.ncols; ++c) {
        input(r, c) = Rain(h) * (1 + 0.1 * c);
        silting(r, c) = h % 7 == 0 ? 0.5 : 0;
        pot_t(r, c) = 0.4 * day;
        pot_e(r, c) = 0.15 * day;
      }
    }
  }

  SoilColumnGrids BasinViews() {
    SoilColumnGrids g = Views();
    g.input = input.view();
    g.silting = silting.view();
    g.snow_solid = snow.view();
    g.tangens_beta = slope.view();
    g.drainage_level = drains.view();
    g.drainage_distance = drain_distance.view();
    g.max_ponding = max_pond.view();
    g.ponding = pond.view();
    g.theta_in_level = theta_level.view();
    g.baseflow = baseflow.view();
    g.landuse = {ConstGridView(), landuse.view()};
    g.vegetation_cover = {ConstGridView(), cover.view()};
    g.root_depth = {ConstGridView(), roots.view()};
    g.pot_transpiration = {ConstGridView(), pot_t.view()};
    g.pot_evaporation = pot_e.view();
    g.real_transpiration = {real_t0.view(), real_t1.view()};
    g.real_evaporation = real_e.view();
    g.directflow = directflow.view();
    g.interflow = interflow.view();
    g.macropore = macropore.view();
    g.drainage_flow = drainage.view();
    g.infiltration_excess = excess.view();
    g.total_infiltration = infiltration.view();
    return g;
  }

  LanduseTable landuse_table;
  std::vector<int> code_index;
  std::vector<double> density, recession, max_baseflow, snow_fraction;
  Grid input, silting, snow, slope, drains, drain_distance, max_pond, pond, theta_level, baseflow, landuse, cover,
      roots, pot_t, pot_e, real_t0, real_t1, real_e, directflow, interflow, macropore, drainage, excess, infiltration;
};

// Water balance of every cell and sub-step over 10 days: water input + silting-up water =
// direct runoff + interflow (drains included) + base flow drawn + evapotranspiration +
// change of the column's water + change of the ponding storage.
TEST(SoilColumnStep, EveryCellClosesItsWaterBalanceEverySubStep) {
  std::ostringstream console;
  TempDir dir;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  for (const SoilMethod method : {SoilMethod::FixedStep, SoilMethod::DynamicStep}) {
    SCOPED_TRACE(static_cast<int>(method));
    BasinSet set(log, 4, 5, 12);
    set.settings.method = method;
    const SoilColumnGrids g = set.BasinViews();
    double worst = 0, limit = 0;
    long long iterations = 0, water_iterations = 0;
    struct Totals {
      double input = 0, direct = 0, inter = 0, base = 0, et = 0, drains = 0, macro = 0, excess = 0;
    } totals;
    for (int h = 0; h < 240; ++h) {
      set.Weather(h);
      std::vector<double> before, pond_before, et_before;
      for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 5; ++c) {
          before.push_back(set.Water(r, c) * 1000);
          pond_before.push_back(set.pond(r, c) == -9999 ? 0 : set.pond(r, c));
          et_before.push_back(set.real_t0(r, c));
        }
      }
      const SoilColumnLoopReport report = soil_column_loop(SoilColumnKernels(), set.settings, g, set.work);
      ASSERT_EQ(report.code, 0) << report.entry;
      limit += report.limit_mm;
      iterations += report.richards_iterations;
      water_iterations += report.column_sub_steps;
      std::size_t k = 0;
      for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 5; ++c, ++k) {
          const double in = set.input(r, c) + set.silting(r, c);
          const double pond = set.pond(r, c) == -9999 ? 0 : set.pond(r, c);
          const double et = set.real_t0(r, c) - et_before[k];
          const double dW = set.Water(r, c) * 1000 - before[k];
          const double out =
              set.directflow(r, c) + set.interflow(r, c) + set.baseflow(r, c) + et + dW + (pond - pond_before[k]);
          const double miss = in - out;
          worst = std::max(worst, std::abs(miss));
          ASSERT_LE(std::abs(miss), 1e-9)
              << "cell (" << r << ", " << c << ") hour " << h << ": input " << set.input(r, c) << " silting "
              << set.silting(r, c) << " direct " << set.directflow(r, c) << " interflow " << set.interflow(r, c)
              << " base " << set.baseflow(r, c) << " ET " << et << " dW " << dW << " dPond " << pond - pond_before[k]
              << " limits " << report.limit_mm;
          totals.input += in;
          totals.direct += set.directflow(r, c);
          totals.inter += set.interflow(r, c);
          totals.base += set.baseflow(r, c);
          totals.et += et;
          totals.drains += set.drainage(r, c);
          totals.macro += set.macropore(r, c);
          totals.excess += set.excess(r, c);
        }
      }
    }
    std::cout << "method " << static_cast<int>(method) << ": largest miss " << worst << " mm per cell-step; sums over "
              << "20 cells and 240 h [mm]: input " << totals.input << ", direct " << totals.direct << " (excess "
              << totals.excess << "), interflow " << totals.inter << " (drains " << totals.drains << "), base "
              << totals.base << ", ET " << totals.et << ", macropores " << totals.macro << "; content limits " << limit
              << "; water iterations " << water_iterations << ", Richards iterations " << iterations << "\n";
    // Every process must have been at work for the balance to prove anything.
    EXPECT_GT(totals.direct, 0);
    EXPECT_GT(totals.inter, totals.drains);
    EXPECT_GT(totals.drains, 0);
    EXPECT_GT(totals.base, 0);
    EXPECT_GT(totals.et, 0);
    EXPECT_GT(totals.macro, 0);
  }
}

// A lake cell's pond is the water of its lake: where a reservoir computes the lake, the
// pond does not overflow into direct runoff above the largest ponding depth (the reservoir
// releases that water). The cell of a lake that no reservoir computes overflows as a plain
// cell with the same pond does, so its water leaves. Every cell closes its water balance.
TEST(SoilColumnStep, OnlyALakeWithAReservoirKeepsItsPondAboveTheLargestPondingDepth) {
  std::ostringstream console;
  TempDir dir;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  BasinSet set(log, 4, 5, 12);
  // Row 1 ponds up to 4 mm. Cell (1, 2) belongs to lake 2, which a reservoir computes,
  // cell (1, 3) to lake 5, which none computes, and (1, 4) is a plain cell.
  Grid lakes(1, 4, 5, 4);
  lakes.fill(-9999);
  lakes(1, 2) = 2;
  lakes(1, 3) = 5;
  const std::vector<int> with_outlet = {1, 2};
  SoilColumnGrids g = set.BasinViews();
  g.lake_codes = lakes.view();
  set.settings.lake_switch = 1;
  set.settings.lakes_with_outlet = with_outlet;
  // All three start with a lake 2 m deep, and the hour is dry.
  struct Case {
    int c;
    bool keeps_its_pond;
  };
  const Case cases[] = {{2, true}, {3, false}, {4, false}};
  const int dry_hour = 7;
  ASSERT_EQ(BasinSet::Rain(dry_hour), 0);
  set.Weather(dry_hour);
  std::vector<double> before;
  for (const Case& k : cases) {
    set.pond(1, k.c) = 2000;
    before.push_back(set.Water(1, k.c) * 1000 + set.pond(1, k.c) + set.real_t0(1, k.c));
  }
  ASSERT_EQ(soil_column_loop(SoilColumnKernels(), set.settings, g, set.work).code, 0);

  std::size_t i = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE("column " + std::to_string(k.c));
    if (k.keeps_its_pond) {
      EXPECT_EQ(set.directflow(1, k.c), 0);
      EXPECT_GT(set.pond(1, k.c), 1900);
    } else {
      EXPECT_GT(set.directflow(1, k.c), 1900);
      EXPECT_EQ(set.pond(1, k.c), 4);
    }
    const double after = set.Water(1, k.c) * 1000 + set.pond(1, k.c) + set.real_t0(1, k.c) + set.directflow(1, k.c) +
                         set.interflow(1, k.c) + set.baseflow(1, k.c);
    EXPECT_NEAR(after, before[i++] + set.input(1, k.c) + set.silting(1, k.c), 1e-9);
  }
}

// Steady infiltration at a rate below the saturated conductivity comes to a unit
// gradient: above the capillary fringe the conductivity equals the rate, K(θ) = r. For
// the loam of Carsel & Parrish (1988) after van Genuchten (1980) and Mualem (1976), θr
// 0.078, θs 0.43, α 3.6 1/m, n 1.56, Ks 2.889e-6 m/s, a rate of 1.04 mm/h = 0.1 Ks gives
// Se^0.5 (1 − (1 − Se^(1/m))^m)² = 0.1 with m = 1 − 1/n, θ = 0.3828 in closed form. The
// water table is held about in place by drawing the rate as baseflow from the saturated
// zone.
TEST(SoilColumnStep, SteadyInfiltrationComesToAUnitGradient) {
  std::ostringstream console;
  TempDir dir;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  omp_set_num_threads(1);
  const double rate = 1.04 / 3.6e6;  // [m/s]
  for (const SoilMethod method : {SoilMethod::FixedStep, SoilMethod::DynamicStep}) {
    SCOPED_TRACE(static_cast<int>(method));
    ColumnGridSet set(log, 1, 1, 80, 28, 0.05);
    set.soils[1] = SoilRecord(1);
    set.soils[1].ParseBlock(log,
                            "20 loam { method = MultipleHorizons; layers = 80; ksat = 2.889e-6; "
                            "theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; thickness = 0.05; }\n");
    set.settings.soils = set.soils;
    set.settings.method = method;
    set.settings.baseflow_given = true;
    Grid input(1, 1, 1, 1), baseflow(1, 1, 1, 1), excess(1, 1, 1, 1), infiltration(1, 1, 1, 1);
    input(1, 1) = 1.04;
    SoilColumnGrids g = set.Views();
    g.input = input.view();
    g.baseflow = baseflow.view();
    g.infiltration_excess = excess.view();
    g.total_infiltration = infiltration.view();
    for (int h = 0; h < 24 * 20; ++h) {
      baseflow(1, 1) = rate;
      ASSERT_EQ(soil_column_loop(SoilColumnKernels(), set.settings, g, set.work).code, 0);
      EXPECT_EQ(excess(1, 1), 0);
      EXPECT_NEAR(infiltration(1, 1), 1.04, 1e-9);
    }
    std::cout << "method " << static_cast<int>(method) << ", water table layer " << set.level(1, 1) << ": theta";
    for (int l = 1; l <= 80; l += 4) std::cout << " " << set.theta(1, 1, l);
    std::cout << "\n";
    // Layers 0.2 to 1.5 m deep lie well above the capillary fringe of the water table.
    for (int l = 5; l <= 30; ++l) EXPECT_NEAR(set.theta(1, 1, l), 0.3817, 0.001) << "layer " << l;
  }
  omp_set_num_threads(2);
}

// One column of 8 loam layers of 0.1 m: unsaturated at 0.3 above the water-table layer 4,
// saturated below; one land use of full cover, roots 0.3 m deep.
class ColumnStepTest : public ColumnTest {
 protected:
  ColumnStepTest() : ColumnTest(8), arrays_(scratch_.step_arrays()), landuse_(2), real_(2) {
    for (int j = 1; j <= 8; ++j) c_.theta[j] = j < 4 ? 0.3 : 0.43;
    c_.theta[4] = 0.35;
    state_.groundwater_level = 4;
    state_.groundwater_distance = c_.z[4] - c_.z[0] + 0.05;
    state_.theta_in_level = 0.35;
    landuse_[1].present = true;
    landuse_[1].vegetation_cover = 1;
    landuse_[1].root_depth = 0.3;
    landuse_[1].roots = {0, 3.45, 0.95, 0.5};
    in_.landuse = landuse_;
    settings_.dt_sub = 3600;
  }
  ColumnStepOutput Run() {
    ColumnStepOutput out;
    std::fill(real_.begin(), real_.end(), 0.0);
    out.real_transpiration = real_;
    column_sub_step(SoilColumnKernels(), settings_, p_, c_, arrays_, in_, state_, out);
    return out;
  }

  ColumnStepArrays arrays_;
  std::vector<LanduseLayerInput> landuse_;
  std::vector<double> real_;
  ColumnStepInput in_;
  ColumnCellState state_;
  ColumnStepSettings settings_;
};

TEST_F(ColumnStepTest, SiltingUpWaterCoversTranspirationFirst) {
  // 3 mm of water in the surface storage and 2 mm of potential transpiration: the plants
  // take 2 mm of it, 1 mm enters the soil, nothing is drawn from the layers.
  in_.silting = SiltingWater::kSurfaceStorage;
  in_.silting_mm = 3;
  landuse_[1].pot_transpiration_mm = 2;
  const double before = Water();
  const ColumnStepOutput out = Run();
  EXPECT_DOUBLE_EQ(out.real_transpiration[1], 2);
  EXPECT_NEAR(out.total_infiltration + out.infiltration_excess, 1, 1e-12);
  EXPECT_NEAR((Water() - before) * 1000, 1 - out.baseflow - out.interflow, 1e-9);
}

TEST_F(ColumnStepTest, SnowDirectRunoffNeedsMoreThanTenMillimetresOfSnow) {
  in_.water_input_mm = 5;
  in_.snow_runoff_fraction = 0.3;
  for (const double snow : {-1.0, 10.0, 10.5}) {
    SCOPED_TRACE(snow);
    in_.snow_solid_mm = snow;
    for (int j = 1; j <= 8; ++j) c_.theta[j] = j < 4 ? 0.3 : 0.43;
    const ColumnStepOutput out = Run();
    EXPECT_NEAR(out.directflow, snow > 10 ? 1.5 : 0, 1e-12);
  }
}

TEST_F(ColumnStepTest, BaseflowBeyondTheDrainableWaterEmptiesTheSaturatedZone) {
  in_.baseflow_given = true;
  in_.baseflow_rate = 1e-3;  // [m/s]: 3600 mm in the hour
  const ColumnStepOutput out = Run();
  EXPECT_EQ(state_.groundwater_level, 8);
  // Every layer from the water table down drained to field capacity.
  double drainable = 0.35 - soil_.ThetaForSuction(4, 3.45);
  for (int j = 5; j <= 8; ++j) drainable += 0.43 - soil_.ThetaForSuction(j, 3.45);
  EXPECT_NEAR(out.baseflow, drainable * 0.1 * 1000, 1e-9);

  // The walk itself: it leaves the column, and the water-table content is the last layer's.
  for (int j = 1; j <= 8; ++j) {
    c_.theta[j] = j < 4 ? 0.3 : 0.43;
    arrays_.theta_fc[j] = soil_.ThetaForSuction(j, 3.45);
  }
  int G = 4;
  double theta_G = 0;
  const double left = baseflow_and_saturated_zone(c_, arrays_, 8, 1e-3, 3600, G, theta_G);
  EXPECT_GT(left, 0);
  EXPECT_EQ(G, 8);
  EXPECT_DOUBLE_EQ(theta_G, c_.theta[8]);
}

// The groundwater model's hand-back has already left the aquifer's top layer, so the soil
// gives all of it: what its saturated zone cannot give down to field capacity comes from
// the water above the residual content (0.078), from the bottom layer upward. Hand values
// over the hour, no plants: field capacity holds back F = Σ (θ − θfc) · 0.1 m of layers 4
// to 8; the column holds W = Σ (θ − 0.078) · 0.1 m above the residual content.
TEST_F(ColumnStepTest, TheGroundwaterModelsHandBackIsGivenWholeBelowFieldCapacity) {
  landuse_[1].present = false;
  in_.baseflow_given = true;
  in_.groundwater_model = true;
  double to_field_capacity = (0.35 - soil_.ThetaForSuction(4, 3.45)) * 0.1;
  for (int j = 5; j <= 8; ++j) to_field_capacity += (0.43 - soil_.ThetaForSuction(j, 3.45)) * 0.1;
  const double above_residual = (3 * (0.3 - 0.078) + (0.35 - 0.078) + 4 * (0.43 - 0.078)) * 0.1;
  struct Case {
    const char* name;
    double asked_m;     // the hand-back over the hour
    double expected_m;  // what the column gives
  };
  const Case cases[] = {
      {"10 mm beyond field capacity", to_field_capacity + 0.01, to_field_capacity + 0.01},
      {"more than the column holds", 1.0, above_residual},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int j = 1; j <= 8; ++j) c_.theta[j] = j < 4 ? 0.3 : 0.43;
    c_.theta[4] = 0.35;
    state_.groundwater_level = 4;
    state_.groundwater_distance = c_.z[4] - c_.z[0] + 0.05;
    state_.theta_in_level = 0.35;
    in_.baseflow_rate = k.asked_m / 3600;
    const double before = Water();
    const ColumnStepOutput out = Run();
    EXPECT_NEAR(out.baseflow, k.expected_m * 1000, 1e-9);
    EXPECT_NEAR((before - Water()) * 1000, out.baseflow + out.interflow + out.directflow, 1e-9);
    for (int j = 1; j <= 8; ++j) EXPECT_GE(c_.theta[j], 0.078 - 1e-12) << "layer " << j;
  }
}

TEST_F(ColumnStepTest, SaturatedLayersPerchedOnADrainedBottomLayerGiveTheBaseflow) {
  // Layers 5 to 7 saturated over layer 8 at field capacity, no plants: the perched zone
  // holds (0.43 − θfc) · 0.3 m, far more than the 1e-7 m/s · 3600 s = 0.36 mm asked for, so
  // the whole rate is drawn in the hour and the column loses exactly that.
  const double fc = soil_.ThetaForSuction(8, 3.45);
  for (int j = 1; j <= 8; ++j) c_.theta[j] = j < 5 ? 0.3 : 0.43;
  c_.theta[8] = fc;
  state_.groundwater_level = 8;
  state_.groundwater_distance = c_.z[8] - c_.z[0];
  state_.theta_in_level = fc;
  landuse_[1].present = false;
  in_.baseflow_given = true;
  in_.baseflow_rate = 1e-7;
  const double before = Water();
  const ColumnStepOutput out = Run();
  EXPECT_NEAR(out.baseflow, 0.36, 1e-12);
  EXPECT_LT(state_.groundwater_level, 8);
  EXPECT_NEAR((before - Water()) * 1000, out.baseflow + out.interflow + out.directflow, 1e-9);
  EXPECT_EQ(out.limit_mm, 0);
}

// Groundwater irrigation is pumped from the saturated zone together with the base flow, the
// pump first, the step's whole amount in its first sub-step. Hand values: the fixture's
// saturated zone can give (0.35 − θfc,4 + Σ_{5..8} (0.43 − θfc,j)) · 0.1 m; a rate of
// 1e-7 m/s is 0.36 mm in the hour; the irrigation reaches the field with the water input,
// 1/N of it per sub-step. What the zone cannot give does not reach the field: the column
// receives the input less the shortfall, and no water is made.
TEST_F(ColumnStepTest, GroundwaterIrrigationLeavesWithTheBaseFlowDrawn) {
  double drainable = 0.35 - soil_.ThetaForSuction(4, 3.45);
  for (int j = 5; j <= 8; ++j) drainable += 0.43 - soil_.ThetaForSuction(j, 3.45);
  drainable *= 100;  // [mm]
  struct Case {
    const char* name;
    double rate, demand, sub_steps;
    bool first_sub_step;
    double pumped, base, received;  // the pumped irrigation, the base flow's share, the input kept [mm]
  };
  const Case cases[] = {
      {"base flow and irrigation", 1e-7, 2, 1, true, 2, 0.36, 2},
      {"the step's whole demand in its first sub-step", 1e-7, 2, 4, true, 2, 0.36, 0.5},
      {"nothing pumped in a later sub-step", 1e-7, 2, 4, false, 0, 0.36, 0.5},
      {"groundwater entering from below", -1e-7, 2, 1, true, 2, -0.36, 2},
      {"the demand beyond the drainable water", 1e-7, 1000, 1, true, drainable, 0, drainable},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int j = 1; j <= 8; ++j) c_.theta[j] = j < 4 ? 0.3 : 0.43;
    c_.theta[4] = 0.35;
    state_ = {.groundwater_level = 4, .groundwater_distance = c_.z[4] - c_.z[0] + 0.05, .theta_in_level = 0.35};
    landuse_[1].present = false;
    in_.macropores = false;
    in_.baseflow_given = true;
    in_.baseflow_rate = k.rate;
    in_.groundwater_irrigation_mm = k.demand;
    in_.water_input_mm = k.demand;
    in_.first_sub_step = k.first_sub_step;
    in_.sub_steps = k.sub_steps;
    const double before = Water();
    const ColumnStepOutput out = Run();
    EXPECT_NEAR(out.irrigation, k.pumped, 1e-9);
    EXPECT_NEAR(out.baseflow - out.irrigation, k.base, 1e-9);
    EXPECT_NEAR((Water() - before) * 1000, k.received - out.baseflow - out.interflow - out.directflow, 1e-9);
    EXPECT_NEAR(out.limit_mm, 0, 1e-9);
  }
}

TEST_F(ColumnStepTest, RootsBelowTheWaterTableTakeOnlyWhatTheLayersGive) {
  // Roots through the whole column, a high demand: what the soil gives above field capacity
  // is transpired, the rest of the demand is not, and no layer falls below its limits.
  landuse_[1].root_depth = 0.8;
  landuse_[1].pot_transpiration_mm = 50;
  const double before = Water();
  const ColumnStepOutput out = Run();
  EXPECT_GT(out.real_transpiration[1], 0);
  EXPECT_LT(out.real_transpiration[1], 50);
  EXPECT_NEAR((before - Water()) * 1000, out.real_transpiration[0] + out.baseflow + out.interflow + out.directflow,
              1e-9);
  for (int j = 2; j <= 8; ++j) EXPECT_GE(c_.theta[j], c_.theta_r[j] - 1e-12) << j;
}

TEST(SoilBaseflow, AnInverseRecessionOfInfinityAtTheSurfaceCountsAsNoExponent) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double distance, inverse, expected;
  };
  // 1 mm per step, one sub-step of F = 3.6e6: the rate 1 / F at the surface.
  for (const Case& k :
       {Case{0, inf, 1 / 3.6e6}, Case{-0.5, inf, 0}, Case{-1, 0, 1 / 3.6e6}, Case{-1, 2, std::exp(-2.0) / 3.6e6}}) {
    SCOPED_TRACE(k.distance);
    EXPECT_DOUBLE_EQ(baseflow_from_water_table(1, k.distance, k.inverse, 1, 3.6e6, 1), k.expected);
  }
}

// A conservative tracer over four days (two storms) of the sloped basin: in every cell and sub-step the
// tracer stored in the column and the surface store changes by what the water input
// brought less what left with direct runoff, interflow, baseflow and through the bottom.
// One conservative tracer whose silting-up water joins the surface store.
SoilColumnTracerSet ConservativeTracer(Stack& storage, Grid& qd, Grid& qi, Grid& input, Grid& other,
                                       GridView base_flow = {}) {
  SoilColumnTracerSet tracers;
  tracers.tracers.push_back({.tracer = {.evaporating = false, .max_conc = 1e6, .decay = 1},
                             .storage = storage.view(),
                             .direct_runoff = qd.view(),
                             .interflow = qi.view(),
                             .input = input.view(),
                             .silting = {},
                             .groundwater = {},
                             .other_exports = other.view(),
                             .base_flow = base_flow});
  tracers.silting_to_surface = true;
  return tracers;
}

// Tracer mass held by the column of cell (r, c), its surface store included.
double ColumnTracerMass(const Stack& storage, int r, int c) {
  double sum = 0;
  for (const double a : storage.view().levels(r, c)) sum += a;
  return sum;
}

// The silting-up water either joins the surface store at the input's concentration, or
// is direct runoff: then the silting-up model has mixed the surface water into the water
// input, and both carry its concentration instead of the input's own.
TEST(SoilColumnStep, ConservativeTracerClosesItsBalanceEverySubStep) {
  std::ostringstream console;
  TempDir dir;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  constexpr int kRows = 4, kCols = 5, kLayers = 12;
  constexpr double kInputConc = 2;
  for (const auto& [method, silting_direct] :
       {std::pair{SoilMethod::FixedStep, false}, {SoilMethod::DynamicStep, false}, {SoilMethod::DynamicStep, true}}) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(method) << " silting-up direct runoff " << silting_direct);
    BasinSet set(log, kRows, kCols, kLayers);
    set.settings.method = method;
    Stack storage(1, kRows, kCols, kLayers, kRows);
    Grid conc(1, kRows, kCols, kRows), qd(1, kRows, kCols, kRows), qi(1, kRows, kCols, kRows),
        other(1, kRows, kCols, kRows), own_input_conc(1, kRows, kCols, kRows);
    conc.fill(kInputConc);
    own_input_conc.fill(7 * kInputConc);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        storage(r, c, 0) = 0;
        for (int l = 1; l <= kLayers; ++l) storage(r, c, l) = 1000 * set.theta(r, c, l) * 0.1 * (l % 3);
      }
    }
    SoilColumnTracerSet tracers = ConservativeTracer(storage, qd, qi, conc, other);
    if (silting_direct) {
      set.settings.silting = 1;
      tracers.tracers[0].input = own_input_conc.view();
      tracers.tracers[0].silting = conc.view();
      tracers.silting_to_surface = false;
      tracers.silting_direct = true;
    }
    SoilColumnGrids g = set.BasinViews();
    g.tracers = &tracers;
    double input_total = 0, runoff_total = 0, interflow_total = 0, other_total = 0;
    for (int h = 0; h < 96; ++h) {
      set.Weather(h);
      std::vector<double> before;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) before.push_back(ColumnTracerMass(storage, r, c));
      }
      const SoilColumnLoopReport report = soil_column_loop(SoilColumnKernels(), set.settings, g, set.work);
      ASSERT_EQ(report.code, 0) << report.entry;
      std::size_t k = 0;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c, ++k) {
          const double after = ColumnTracerMass(storage, r, c);
          const double in = (set.input(r, c) + set.silting(r, c)) * kInputConc;
          const double out = qd(r, c) + qi(r, c) + other(r, c);
          ASSERT_NEAR(before[k] + in, after + out, 1e-9 * (before[k] + in))
              << "cell (" << r << ", " << c << ") hour " << h;
          input_total += in;
          runoff_total += qd(r, c);
          interflow_total += qi(r, c);
          other_total += other(r, c);
        }
      }
    }
    // Every way out must have been taken for the balance to prove anything.
    EXPECT_GT(runoff_total, 0);
    EXPECT_GT(interflow_total, 0);
    EXPECT_GT(other_total, 0);
    EXPECT_GT(input_total, runoff_total);
  }
}

// Irrigation from groundwater over two days: the irrigation reaches the cells with their
// water input and the columns pump it from their saturated zones. Per cell and hour the
// water balance closes with the pumped water in the base flow drawn, the whole demand is
// pumped, and the tracer mass closes with the pumped tracer among the column's exports.
// Without base flow of its own (largest base flow 0) a cell draws only what it pumps, so
// the tracer it draws leaves with the irrigation and the rivers' base flow gets none.
TEST(SoilColumnStep, GroundwaterIrrigationTakesItsWaterAndTracerFromTheBaseFlow) {
  std::ostringstream console;
  TempDir dir;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  constexpr int kRows = 4, kCols = 5, kLayers = 12;
  constexpr double kConc = 3, kDemand = 0.5;  // [mm per hour]
  for (const double max_baseflow : {0.05, 0.0}) {
    SCOPED_TRACE(max_baseflow);
    BasinSet set(log, kRows, kCols, kLayers);
    set.max_baseflow = {0, max_baseflow};
    set.settings.subbasins.max_baseflow = set.max_baseflow;
    Stack storage(1, kRows, kCols, kLayers, kRows);
    Grid conc(1, kRows, kCols, kRows), qd(1, kRows, kCols, kRows), qi(1, kRows, kCols, kRows),
        other(1, kRows, kCols, kRows), base_load(1, kRows, kCols, kRows), codes(1, kRows, kCols, kRows),
        amounts(1, kRows, kCols, kRows), pumped(1, kRows, kCols, kRows);
    conc.fill(kConc);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        storage(r, c, 0) = 0;
        for (int l = 1; l <= kLayers; ++l) storage(r, c, l) = 1000 * set.theta(r, c, l) * 0.1 * kConc;
        codes(r, c) = (r + c) % 2 == 0 ? 1 : (c == 1 ? 2 : -9999);  // type 1 from groundwater, 2 from rivers
        amounts(r, c) = codes(r, c) == -9999 ? -9999 : kDemand;
      }
    }
    const std::vector<int> origin = {0, 1, 2};
    set.settings.irrigation_origin = origin;
    const SoilColumnTracerSet tracers = ConservativeTracer(storage, qd, qi, conc, other, base_load.view());
    SoilColumnGrids g = set.BasinViews();
    g.tracers = &tracers;
    g.irrigation_codes = codes.view();
    g.irrigation_amounts = amounts.view();
    g.groundwater_irrigation = pumped.view();
    double pumped_total = 0, base_total = 0, pumped_tracer = 0;
    for (int h = 0; h < 48; ++h) {
      set.Weather(h);
      std::vector<double> water_before, mass_before, pond_before, et_before;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          // The irrigation joins the water input.
          if (amounts(r, c) > 0) set.input(r, c) += amounts(r, c);
          water_before.push_back(set.Water(r, c) * 1000);
          pond_before.push_back(set.pond(r, c) == -9999 ? 0 : set.pond(r, c));
          et_before.push_back(set.real_t0(r, c));
          mass_before.push_back(ColumnTracerMass(storage, r, c));
        }
      }
      const SoilColumnLoopReport report = soil_column_loop(SoilColumnKernels(), set.settings, g, set.work);
      ASSERT_EQ(report.code, 0) << report.entry;
      std::size_t k = 0;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c, ++k) {
          SCOPED_TRACE(testing::Message() << "cell (" << r << ", " << c << ") hour " << h);
          const double in = set.input(r, c) + set.silting(r, c);
          const double pond = set.pond(r, c) == -9999 ? 0 : set.pond(r, c);
          const double et = set.real_t0(r, c) - et_before[k];
          const double dW = set.Water(r, c) * 1000 - water_before[k];
          ASSERT_NEAR(in,
                      set.directflow(r, c) + set.interflow(r, c) + set.baseflow(r, c) + et + dW + pond - pond_before[k],
                      1e-9);
          ASSERT_NEAR(pumped(r, c), codes(r, c) == 1 ? kDemand : 0.0, 1e-12);
          const double after = ColumnTracerMass(storage, r, c);
          ASSERT_NEAR(mass_before[k] + in * kConc, after + qd(r, c) + qi(r, c) + other(r, c),
                      1e-9 * (mass_before[k] + in * kConc));
          if (max_baseflow == 0) {
            ASSERT_NEAR(set.baseflow(r, c), pumped(r, c), 1e-12);
            ASSERT_EQ(base_load(r, c), 0);
            if (codes(r, c) == 1) pumped_tracer += other(r, c);
          }
          pumped_total += pumped(r, c);
          base_total += set.baseflow(r, c) - pumped(r, c);
        }
      }
    }
    EXPECT_GT(pumped_total, 0);
    if (max_baseflow > 0) {
      EXPECT_GT(base_total, 0);
    } else {
      EXPECT_GT(pumped_tracer, 0) << "the pumped water carried tracer";
    }
  }
}

// Irrigation from groundwater that asks in one hour far more than the saturated zone holds
// (400 mm; uniform tracer concentration in water input, soil and irrigation alike; no base
// flow of the cells' own): the fields receive only the water pumped, and the tracer that
// reaches them is that water's, concentration times the water actually pumped. Per cell the
// column's water and tracer balances close with the input less the shortfall, and the
// tracer the pump drew leaves among the column's exports. The dynamic step spreads the
// input over several water iterations, the first of which cannot lose the whole shortfall.
TEST(SoilColumnStep, GroundwaterIrrigationShortOfWaterBringsOnlyThePumpedWatersTracer) {
  std::ostringstream console;
  TempDir dir;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  constexpr int kRows = 3, kCols = 4, kLayers = 12;
  constexpr double kConc = 3, kDemand = 400;  // [mm in the hour]
  for (const SoilMethod method : {SoilMethod::FixedStep, SoilMethod::DynamicStep}) {
    SCOPED_TRACE(static_cast<int>(method));
    BasinSet set(log, kRows, kCols, kLayers);
    set.settings.method = method;
    set.max_baseflow = {0, 0.0};
    set.settings.subbasins.max_baseflow = set.max_baseflow;
    Stack storage(1, kRows, kCols, kLayers, kRows);
    Grid conc(1, kRows, kCols, kRows), qd(1, kRows, kCols, kRows), qi(1, kRows, kCols, kRows),
        other(1, kRows, kCols, kRows), codes(1, kRows, kCols, kRows), amounts(1, kRows, kCols, kRows),
        pumped(1, kRows, kCols, kRows);
    conc.fill(kConc);
    codes.fill(1);
    amounts.fill(kDemand);
    set.Weather(0);
    std::vector<double> water_before, mass_before, et_before;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        storage(r, c, 0) = 0;
        for (int l = 1; l <= kLayers; ++l) storage(r, c, l) = 1000 * set.theta(r, c, l) * 0.1 * kConc;
        set.input(r, c) += kDemand;
        set.pond(r, c) = 0;
        water_before.push_back(set.Water(r, c) * 1000);
        et_before.push_back(set.real_t0(r, c));
        mass_before.push_back(ColumnTracerMass(storage, r, c));
      }
    }
    const std::vector<int> origin = {0, 1};
    set.settings.irrigation_origin = origin;
    const SoilColumnTracerSet tracers = ConservativeTracer(storage, qd, qi, conc, other);
    SoilColumnGrids g = set.BasinViews();
    g.tracers = &tracers;
    g.irrigation_codes = codes.view();
    g.irrigation_amounts = amounts.view();
    g.groundwater_irrigation = pumped.view();
    const SoilColumnLoopReport report = soil_column_loop(SoilColumnKernels(), set.settings, g, set.work);
    ASSERT_EQ(report.code, 0) << report.entry;
    std::size_t k = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c, ++k) {
        SCOPED_TRACE(testing::Message() << "cell (" << r << ", " << c << ")");
        const double shortfall = kDemand - pumped(r, c);
        ASSERT_GT(shortfall, 0) << "the zone gave all that was asked";
        const double received = set.input(r, c) + set.silting(r, c) - shortfall;
        const double et = set.real_t0(r, c) - et_before[k];
        const double dW = set.Water(r, c) * 1000 - water_before[k];
        ASSERT_NEAR(received, set.directflow(r, c) + set.interflow(r, c) + set.baseflow(r, c) + et + dW + set.pond(r, c),
                    1e-9);
        ASSERT_NEAR(set.baseflow(r, c), pumped(r, c), 1e-12);
        const double after = ColumnTracerMass(storage, r, c);
        ASSERT_NEAR(mass_before[k] + received * kConc, after + qd(r, c) + qi(r, c) + other(r, c),
                    1e-9 * (mass_before[k] + received * kConc));
        ASSERT_GT(pumped(r, c), 0);
        ASSERT_GE(other(r, c), pumped(r, c) * kConc * (1 - 1e-9)) << "the pump drew its water's tracer";
      }
    }
  }
}

// The floating-point report of the tracer transport: the thread whose cell raised SIGFPE
// reports at its next call, naming that cell, layer 1 and tracer 1 with the layer's
// exports. Under 1 and 4 threads the report and every tracer grid are identical.
class SignallingKernels : public SoilColumnKernels {
 public:
  double columnFluxes(const ColumnParameters& p, const ColumnArrays& c, double r) const override {
    if (armed && p.drain_distance == kMarkedDistance && !raised.exchange(true)) std::raise(SIGFPE);
    return SoilColumnKernels::columnFluxes(p, c, r);
  }
  static constexpr double kMarkedDistance = 11;
  bool armed = false;
  mutable std::atomic<bool> raised{false};
};

TEST(SoilColumnTracers, FloatingPointReportAndTracersDoNotDependOnTheThreadCount) {
  std::ostringstream console;
  TempDir dir;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  constexpr int kRows = 6, kCols = 4, kLayers = 10, kMarkedRow = 4, kMarkedCol = 3;
  volatile std::sig_atomic_t soil_state = 0;
  SignalTargets targets;
  targets.fpe_report_states[0] = &soil_state;
  SetCurrentApplication(&targets);
  InstallSignalHandlers();
  std::vector<std::vector<double>> results;
  std::vector<FpeLoopRecord> reports;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    soil_state = 0;
    BasinSet set(log, kRows, kCols, kLayers);
    set.drain_distance(kMarkedRow, kMarkedCol) = SignallingKernels::kMarkedDistance;
    std::vector<Stack> storages;
    std::vector<Grid> grids;  // per tracer: input, direct runoff, interflow, base flow
    SoilColumnTracerSet tracers;
    for (int t = 0; t < 2; ++t) {
      Stack& A = storages.emplace_back(1, kRows, kCols, kLayers, kRows);
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          for (int l = 0; l <= kLayers; ++l) A(r, c, l) = t == 0 ? 1000 * set.theta(r, c, l) * 0.1 : 1.5;
        }
      }
      for (int i = 0; i < 4; ++i) grids.emplace_back(1, kRows, kCols, kRows).fill(i == 0 ? 2.0 + t : 0.0);
    }
    for (std::size_t t = 0; t < 2; ++t) {
      tracers.tracers.push_back({.tracer = {.evaporating = t == 1, .max_conc = 1e6, .decay = t == 1 ? 0.99 : 1},
                                 .storage = storages[t].view(),
                                 .direct_runoff = grids[4 * t + 1].view(),
                                 .interflow = grids[4 * t + 2].view(),
                                 .input = grids[4 * t].view(),
                                 .silting = {},
                                 .groundwater = {},
                                 .other_exports = {},
                                 .base_flow = grids[4 * t + 3].view()});
    }
    SoilColumnGrids g = set.BasinViews();
    g.tracers = &tracers;
    SignallingKernels kernels;
    omp_set_num_threads(threads);
    std::vector<double> values;
    for (int h = 0; h < 24; ++h) {
      set.Weather(h);
      kernels.armed = h == 11;
      const SoilColumnLoopReport report = soil_column_loop(kernels, set.settings, g, set.work);
      ASSERT_EQ(report.code, 0) << report.entry;
      if (h == 11) reports.push_back(report.fpe);
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          for (std::size_t t = 0; t < 2; ++t) {
            for (const double a : storages[t].view().levels(r, c)) values.push_back(a);
            for (std::size_t i = 1; i < 4; ++i) values.push_back(grids[4 * t + i](r, c));
          }
        }
      }
    }
    results.push_back(values);
  }
  omp_set_num_threads(2);
  SetCurrentApplication(nullptr);
  std::signal(SIGFPE, SIG_DFL);
  DisarmCtrlCHandler();
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
  ASSERT_EQ(reports.size(), 2u);
  for (const FpeLoopRecord& fpe : reports) {
    ASSERT_TRUE(fpe.signalled.has_value());
    const FpeReportCall& call = fpe.signalled->call;
    EXPECT_EQ(call.i1, kMarkedRow);
    EXPECT_EQ(call.i2, kMarkedCol);
    EXPECT_EQ(call.i3, 1) << "the first layer";
    EXPECT_EQ(call.i4, 1) << "the first tracer";
    EXPECT_TRUE(fpe.calls_after_signalled);
    ASSERT_TRUE(fpe.first.has_value());
    EXPECT_EQ(fpe.first->row, 1);
    EXPECT_EQ(fpe.first->col, 1);
  }
  const FpeReportCall& a = reports[0].signalled->call;
  const FpeReportCall& b = reports[1].signalled->call;
  EXPECT_EQ(reports[0].calls, reports[1].calls);
  EXPECT_EQ(a.a1, b.a1);
  EXPECT_EQ(a.a2, b.a2);
  EXPECT_EQ(a.a3, b.a3);
  EXPECT_EQ(soil_state, 1) << "the loop leaves the report to its model";
}

// Decay spreads a sub-step's factor over its water iterations: after any number of them
// every level, the surface store included, holds the factor times its amount.
TEST(SoilColumnTracers, DecayPerSubStepWhateverTheWaterIterations) {
  constexpr int n = 4;
  const double factor = std::pow(0.5, 1.0 / 24);
  for (const int iterations : {1, 3, 7}) {
    SCOPED_TRACE(iterations);
    Stack storage(1, 1, 1, n, 1);
    Grid qd(1, 1, 1, 1), qi(1, 1, 1, 1);
    for (int l = 0; l <= n; ++l) storage(1, 1, l) = 10.0 + l;
    SoilColumnTracerSet set;
    set.tracers.push_back({.tracer = {.evaporating = false, .max_conc = 1e6, .decay = factor},
                           .storage = storage.view(),
                           .direct_runoff = qd.view(),
                           .interflow = qi.view(),
                           .input = {},
                           .silting = {},
                           .groundwater = {},
                           .other_exports = {},
                           .base_flow = {}});
    SoilTracerScratch scratch(n);
    const std::vector<double> zero(n + 1, 0.0), theta(n + 1, 0.3), d(n + 1, 0.2);
    std::vector<double> z(n + 1, 0.0);
    for (int l = 1; l <= n; ++l) z[static_cast<std::size_t>(l)] = -0.2 * l;
    ColumnTracerStep step(set, scratch, 1, 1, n, d);
    step.begin_sub_step();
    for (int i = 0; i < iterations; ++i) {
      step.begin_iteration(theta, n, iterations, 0, 0, false, 0);
      step.transport({.n = n,
                      .G = n,
                      .q = zero,
                      .theta0 = {},
                      .theta = theta,
                      .theta_s = theta,
                      .d = d,
                      .z = z,
                      .I = zero,
                      .B = zero,
                      .X = zero,
                      .R = zero,
                      .U = zero,
                      .dt = 3600.0 / iterations,
                      .F = 3600e3 / iterations,
                      .Q = 0,
                      .surface_water = 0});
      step.surface_runoff(0, 3600e3 / iterations, false, 0, 0);
    }
    // The saturated layers 4..4 mix only with themselves; every level keeps its amount.
    for (int l = 0; l <= n; ++l) EXPECT_NEAR(storage(1, 1, l), (10.0 + l) * factor, 1e-12) << "level " << l;
  }
}

// What leaves the column during a model step leaves with the decay the step still owes:
// a decaying tracer and its non-decaying twin, alike in everything else, differ in every
// level, in the aquifer's concentration and in each sub-step's interflow, base flow and
// direct runoff by exactly the step's decay, whatever the sub-steps and water iterations.
TEST(SoilColumnTracers, WhatLeavesDuringTheStepCarriesTheWholeStepsDecay) {
  constexpr int n = 4, G = 3;
  const double step_decay = 0.5;
  for (const auto& [K, nW] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{4, 7}}) {
    SCOPED_TRACE(testing::Message() << K << " sub-steps of " << nW << " iterations");
    std::vector<Stack> stacks;
    std::vector<Grid> grids;  // per tracer: direct runoff, interflow, base flow, aquifer
    SoilColumnTracerSet set;
    set.groundwater = true;
    for (std::size_t t = 0; t < 2; ++t) {
      Stack& storage = stacks.emplace_back(1, 1, 1, n, 1);
      for (int l = 0; l <= n; ++l) storage(1, 1, l) = 10.0 + l;
      for (int i = 0; i < 4; ++i) grids.emplace_back(1, 1, 1, 1).fill(i == 3 ? 0.05 : 0.0);
    }
    for (std::size_t t = 0; t < 2; ++t) {
      const double decay = t == 0 ? std::pow(step_decay, 1.0 / K) : 1.0;
      set.tracers.push_back({.tracer = {.evaporating = false, .max_conc = 1e12, .decay = decay},
                             .storage = stacks[t].view(),
                             .direct_runoff = grids[4 * t].view(),
                             .interflow = grids[4 * t + 1].view(),
                             .input = {},
                             .silting = {},
                             .groundwater = grids[4 * t + 3].view(),
                             .other_exports = {},
                             .base_flow = grids[4 * t + 2].view()});
    }
    SoilTracerScratch scratch(n);
    const std::vector<double> zero(n + 1, 0.0), theta(n + 1, 0.3), d(n + 1, 0.2);
    std::vector<double> z(n + 1, 0.0), I(n + 1, 0.0), B(n + 1, 0.0), X(n + 1, 0.0);
    for (int l = 1; l <= n; ++l) z[static_cast<std::size_t>(l)] = -0.2 * l;
    I[1] = 1e-8;  // interflow from the unsaturated layer 1
    B[G] = 1e-8;  // drawn from the saturated zone at the aquifer's concentration
    X[G] = 1e-8;  // exfiltration into the river: the base flow with the aquifers
    const double dt = 3600.0 / K / nW;
    for (int k = 1; k <= K; ++k) {
      SCOPED_TRACE(k);
      ColumnTracerStep step(set, scratch, 1, 1, n, d, K - k);
      step.begin_sub_step();
      for (int i = 0; i < nW; ++i) {
        step.begin_iteration(theta, G, nW, 0, 0, true, 1);
        step.transport({.n = n,
                        .G = G,
                        .q = zero,
                        .theta0 = {},
                        .theta = theta,
                        .theta_s = theta,
                        .d = d,
                        .z = z,
                        .I = I,
                        .B = B,
                        .X = X,
                        .R = zero,
                        .U = zero,
                        .dt = dt,
                        .F = dt * 1000,
                        .Q = 0,
                        .surface_water = 0});
        // A pond that overflows by a quarter of its water in every iteration.
        step.surface_runoff(1e-9, dt * 1000, true, 4e-9, 0);
      }
      for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i == 0 ? "direct runoff" : i == 1 ? "interflow" : "base flow");
        ASSERT_GT(grids[4 + i](1, 1), 0);
        EXPECT_NEAR(grids[i](1, 1) / grids[4 + i](1, 1), step_decay, 1e-12);
      }
    }
    for (int l = 0; l <= n; ++l) {
      EXPECT_NEAR(stacks[0](1, 1, l) / stacks[1](1, 1, l), step_decay, 1e-12) << "level " << l;
    }
    EXPECT_NEAR(grids[3](1, 1) / grids[7](1, 1), step_decay, 1e-12) << "the aquifer";
  }
}

// A river cell's re-infiltration brings each tracer at the concentration of its slot in
// the linked river's record (none without a record); the base flow takes its share of the
// layer it leaves, and the column keeps its tracer: after + base flow = before + river.
TEST(SoilColumnTracers, RiverWaterBringsTheRiversConcentrationAndBaseFlowItsLoad) {
  constexpr int n = 4;
  constexpr double dt = 3600, F = dt * 1000;
  RiverflowRecord river;
  river.flow_mm = {5, 4, 7};
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked);
    std::vector<Stack> stacks;
    std::vector<Grid> grids;
    SoilColumnTracerSet set;
    for (std::size_t t = 0; t < 2; ++t) {
      Stack& storage = stacks.emplace_back(1, 1, 1, n, 1);
      for (int l = 0; l <= n; ++l) storage(1, 1, l) = 10.0 + l;
      for (int i = 0; i < 3; ++i) grids.emplace_back(1, 1, 1, 1);
    }
    for (std::size_t t = 0; t < 2; ++t) {
      set.tracers.push_back({.tracer = {.evaporating = false, .max_conc = 1e6, .decay = 1},
                             .storage = stacks[t].view(),
                             .direct_runoff = grids[3 * t].view(),
                             .interflow = grids[3 * t + 1].view(),
                             .input = {},
                             .silting = {},
                             .groundwater = {},
                             .other_exports = {},
                             .base_flow = grids[3 * t + 2].view()});
    }
    SoilTracerScratch scratch(n);
    const std::vector<double> zero(n + 1, 0.0), theta(n + 1, 0.3), d(n + 1, 0.2);
    std::vector<double> z(n + 1, 0.0), R(n + 1, 0.0), B(n + 1, 0.0);
    for (int l = 1; l <= n; ++l) z[static_cast<std::size_t>(l)] = -0.2 * l;
    R[2] = 1e-7;
    B[1] = 1e-8;
    ColumnTracerStep step(set, scratch, 1, 1, n, d);
    if (linked) step.set_river(&river);
    step.begin_sub_step();
    step.begin_iteration(theta, n, 1, 0, 0, false, 0);
    step.transport({.n = n,
                    .G = n,
                    .q = zero,
                    .theta0 = {},
                    .theta = theta,
                    .theta_s = theta,
                    .d = d,
                    .z = z,
                    .I = zero,
                    .B = B,
                    .X = zero,
                    .R = R,
                    .U = zero,
                    .dt = dt,
                    .F = F,
                    .Q = 0,
                    .surface_water = 0});
    for (int t = 0; t < 2; ++t) {
      const StackView A = stacks[static_cast<std::size_t>(t)].view();
      const double c_river = linked ? river.flow_mm[static_cast<std::size_t>(t) + 1] : 0.0;
      const double base = dt * B[1] / d[1] * 11.0 / 0.3;  // the share of layer 1's amount
      EXPECT_NEAR(grids[3 * static_cast<std::size_t>(t) + 2](1, 1), base, 1e-12);
      EXPECT_NEAR(A(1, 1, 2), 12.0 + R[2] * c_river * F, 1e-12);
      double after = 0;
      for (int l = 0; l <= n; ++l) after += A(1, 1, l);
      EXPECT_NEAR(after + base, 60.0 + R[2] * c_river * F, 1e-12);
    }
  }
}

// An evaporating tracer's base flow: with the groundwater model it is the river
// exfiltration, at the concentrations of the layers it leaves (2 from layer 1 above the
// water table, 5 from the saturated layer 3 at the aquifer's concentration, one part to
// three: 4.25); without it the baseflow drawn from layer 1 at 2. The base-flow load over its water gives that
// concentration; the other flow carries nothing into it.
TEST(SoilColumnTracers, EvaporatingTracersBaseFlowIsItsExfiltrationWithTheGroundwaterModel) {
  constexpr int n = 4;
  constexpr double dt = 3600, F = dt * 1000;
  for (const bool groundwater : {false, true}) {
    SCOPED_TRACE(groundwater);
    Stack storage(1, 1, 1, n, 1);
    Grid qd(1, 1, 1, 1), qi(1, 1, 1, 1), base(1, 1, 1, 1), aquifer(1, 1, 1, 1);
    const double start[n + 1] = {0, 2, 3, 4, 4};
    for (int l = 0; l <= n; ++l) storage(1, 1, l) = start[l];
    aquifer(1, 1) = 5;
    SoilColumnTracerSet set;
    set.groundwater = groundwater;
    set.tracers.push_back({.tracer = {.evaporating = true, .max_conc = 1e6, .decay = 1},
                           .storage = storage.view(),
                           .direct_runoff = qd.view(),
                           .interflow = qi.view(),
                           .input = {},
                           .silting = {},
                           .groundwater = groundwater ? aquifer.view() : GridView(),
                           .other_exports = {},
                           .base_flow = base.view()});
    SoilTracerScratch scratch(n);
    const std::vector<double> zero(n + 1, 0.0), theta(n + 1, 0.3), d(n + 1, 0.2);
    std::vector<double> z(n + 1, 0.0), X(n + 1, 0.0), B(n + 1, 0.0);
    for (int l = 1; l <= n; ++l) z[static_cast<std::size_t>(l)] = -0.2 * l;
    B[1] = 1e-8;
    if (groundwater) {
      X[1] = 1e-8;
      X[3] = 3e-8;
    }
    ColumnTracerStep step(set, scratch, 1, 1, n, d);
    step.begin_sub_step();
    step.begin_iteration(theta, 2, 1, 0, 0, false, 0);
    step.transport({.n = n,
                    .G = 2,
                    .q = zero,
                    .theta0 = {},
                    .theta = theta,
                    .theta_s = theta,
                    .d = d,
                    .z = z,
                    .I = zero,
                    .B = B,
                    .X = X,
                    .R = zero,
                    .U = zero,
                    .dt = dt,
                    .F = F,
                    .Q = 0,
                    .surface_water = 0});
    const double water = groundwater ? (X[1] + X[3]) * F : B[1] * F;
    EXPECT_NEAR(base(1, 1) / water, groundwater ? 4.25 : 2.0, 1e-12);
  }
}

// Lakes close the macropores: under lake switch 1 those of a lake cell holding a pond of
// 1 mm or more at the start of the sub-step, under any other switch but 0 every cell's.
// Row 1 ponds up to 4 mm; its cells 1 and 2 are lake cells.
TEST(SoilColumnStep, LakesCloseTheMacropores) {
  std::ostringstream console;
  TempDir dir;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  for (const int lake_switch : {0, 1, 2}) {
    SCOPED_TRACE(lake_switch);
    BasinSet set(log, 4, 5, 12);
    Grid lakes(1, 4, 5, 4);
    lakes.fill(-9999);
    lakes.view()(1, 1) = lakes.view()(1, 2) = 3;
    set.settings.lake_switch = lake_switch;
    SoilColumnGrids g = set.BasinViews();
    g.lake_codes = lakes.view();
    int ponded = 0;
    double lake_macropores = 0, open_cells = 0;
    for (int h = 0; h < 48; ++h) {
      set.Weather(h);
      std::vector<double> pond_before;
      for (int c = 1; c <= 5; ++c) pond_before.push_back(set.pond(1, c));
      ASSERT_EQ(soil_column_loop(SoilColumnKernels(), set.settings, g, set.work).code, 0);
      for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 5; ++c) {
          const bool ponded_lake = r == 1 && c <= 2 && pond_before[static_cast<std::size_t>(c - 1)] >= 1;
          if (lake_switch == 2 || (lake_switch == 1 && ponded_lake)) {
            EXPECT_EQ(set.macropore(r, c), 0) << r << "," << c << " hour " << h;
          }
          if (ponded_lake) {
            ++ponded;
            lake_macropores += set.macropore(r, c);
          } else {
            open_cells += set.macropore(r, c);
          }
        }
      }
    }
    EXPECT_GT(ponded, 0) << "the lake cells must pond for the rule to show";
    if (lake_switch == 0) {
      EXPECT_GT(lake_macropores, 0) << "without lakes the ponded cells' macropores take water";
    }
    if (lake_switch != 2) {
      EXPECT_GT(open_cells, 0);
    }
  }
}

// With two sub-steps a cell gets half the step's water input in each. The silting-up
// model's runoff is a step's amount and is shared the same way; the surface water that
// surface routing leaves after each sub-step is offered whole in the next one.
TEST(SoilColumnStep, SubStepsShareTheStepsSiltingUpWaterButTakeTheRoutedSurfaceWaterWhole) {
  std::ostringstream console;
  TempDir dir;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  const struct {
    int silting;
    bool each_sub_step;
    double silting_share;
  } cases[] = {{1, false, 0.5}, {2, false, 0.5}, {2, true, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.silting * 10 + k.each_sub_step);
    BasinSet set(log, 2, 3, 8);
    set.settings.sub_steps = 2;
    set.settings.dt_sub = 1800;
    set.settings.silting = k.silting;
    set.settings.silting_each_sub_step = k.each_sub_step;
    const SoilColumnGrids g = set.BasinViews();
    for (int call = 0; call < 48; ++call) {
      set.Weather(call / 2);
      std::vector<double> before;
      for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 3; ++c) {
          before.push_back(set.Water(r, c) * 1000 + (set.pond(r, c) == -9999 ? 0 : set.pond(r, c)) + set.real_t0(r, c));
        }
      }
      const SoilColumnLoopReport report = soil_column_loop(SoilColumnKernels(), set.settings, g, set.work);
      ASSERT_EQ(report.code, 0) << report.entry;
      std::size_t i = 0;
      for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 3; ++c, ++i) {
          const double in = set.input(r, c) / 2 + set.silting(r, c) * k.silting_share;
          const double held =
              set.Water(r, c) * 1000 + (set.pond(r, c) == -9999 ? 0 : set.pond(r, c)) + set.real_t0(r, c);
          const double out = set.directflow(r, c) + set.interflow(r, c) + set.baseflow(r, c) + held - before[i];
          ASSERT_NEAR(in, out, 1e-9) << "cell (" << r << ", " << c << ") call " << call;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvo::test
