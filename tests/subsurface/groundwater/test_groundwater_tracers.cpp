// Tracers of the groundwater model: upwind mixing against a hand computation, the mass of a
// pulse in a steady one-dimensional flow, decay after the half-life, the set-up of the
// concentration grids and statistics, and the check of the lake settings.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <vector>

#include "framework/error_code.h"
#include "framework/tracer_settings_record.h"
#include "subsurface/groundwater/groundwater_fixture.h"
#include "subsurface/groundwater/groundwater_tracers.h"
#include "subsurface/groundwater/two_layer_aquifer.h"

namespace tolvo {
namespace {

TEST(GroundwaterTracerMixing, UpwindConcentrationsByHand) {
  // Stored 10 m³ at c = 2; 3 m³ in from the east at 5, 1 m³ out to the west, 0.5 m³ in from
  // above at 8, 2 m³ out below. Mass 20 + 15 − 2 + 4 − 4 = 33 in 10 + 3 − 1 + 0.5 − 2 = 10.5 m³.
  CellVolumes v;
  v.stored = 10;
  v.east = 3;
  v.west = -1;
  v.above = 0.5;
  v.below = -2;
  EXPECT_NEAR(UpwindMixedConcentration(v, 2, 5, 7, 9, 9, 8, 4), 33 / 10.5, 1e-15);
  // No water left: 0.
  CellVolumes empty;
  empty.stored = 1;
  empty.west = -1;
  EXPECT_EQ(UpwindMixedConcentration(empty, 2, 0, 0, 0, 0, 0, 0), 0.0);
}

// One row of cells with a steady linear head from west to east.
struct AquiferRow {
  static constexpr int kCols = 12;
  std::vector<Grid> grids;
  AquiferDomain domain;
  std::vector<AquiferLayer> layers;
  Grid zone{1, 1, kCols, 1};
  Grid& Make(double value) {
    Grid& g = grids.emplace_back(1, 1, kCols, 1);
    g.fill(value);
    return g;
  }
  AquiferRow() {
    grids.reserve(16);
    zone.fill(1);
    domain = {.zone = zone.view(), .cellsize = 100, .nrows = 1, .ncols = kCols};
    AquiferLayer l;
    Grid& h = Make(0);
    for (int c = 1; c <= kCols; ++c) h(1, c) = 60 - 0.5 * c;
    l.h = h.view();
    l.h_old = h.view();
    l.tx = Make(1e-2).view();
    l.ty = Make(1e-2).view();
    Grid& qx = Make(0);
    for (int c = 1; c <= kCols; ++c) qx(1, c) = c < kCols ? 1e-2 * 0.5 / 100 : kNodata;
    l.qx = qx.view();
    l.qy = Make(kNodata).view();
    l.top = Make(80).view();
    l.thickness = Make(30).view();
    l.storage = Make(0.1).view();
    l.leakage = Make(0).view();
    layers = {AquiferLayer{}, l};
  }
};

TEST(GroundwaterTracerMixing, PulseInSteadyFlowKeepsItsMassUntilItReachesTheEnd) {
  AquiferRow row;
  Grid c(1, 1, AquiferRow::kCols, 1), mixed(1, 1, AquiferRow::kCols, 1);
  c.fill(0);
  c(1, 3) = 100;
  const auto mass = [&] {
    double m = 0;
    for (int col = 1; col <= AquiferRow::kCols; ++col) {
      m += c(1, col) * LayerCellVolumes(row.domain, row.layers, 1, 3600, 1, col).stored;
    }
    return m;
  };
  const double start = mass();
  for (int step = 0; step < 40; ++step) {
    MixTracerLayer(row.domain, row.layers, 1, 3600, {{}, c.view(), {}}, mixed.view(), {1, 1});
    for (int col = 1; col <= AquiferRow::kCols; ++col) c(1, col) = mixed(1, col);
    if (c(1, AquiferRow::kCols) > 1e-12 * 100) break;
    ASSERT_NEAR(mass(), start, 1e-9 * start) << "step " << step;
  }
  EXPECT_LT(c(1, 3), 100) << "the pulse moved";
  EXPECT_GT(c(1, 4), 0);
  EXPECT_EQ(c(1, 1), 0) << "nothing flows against the gradient";
}

using test::TwoLayerAquifer;

// Two layers of 3 × 4 cells: the top layer flows east and south, the lower one west, and
// leakage of either sign passes between them. Both hold a concentration per cell, so the
// water leaving one layer enters the other with the concentration it left with: over the
// closed domain Σ c · volume is the same before (stored) and after the mixing (stored plus
// net inflow), and two layers of one concentration keep it in every cell.
TEST(GroundwaterTracerMixing, LayersExchangeTracerAsConcentrations) {
  TwoLayerAquifer aquifer(1e-2, 0.1, 0.1, [](int r, int c) { return (r + c) % 2 == 0 ? 2e-6 : -1e-6; });
  constexpr int kRows = TwoLayerAquifer::kRows, kCols = TwoLayerAquifer::kCols;
  const AquiferDomain& domain = aquifer.domain;
  const std::vector<AquiferLayer>& layers = aquifer.layers;
  const auto make = [&](auto value) -> Grid& { return aquifer.make(value); };
  struct Case {
    const char* name;
    double (*top)(int, int);
    double (*lower)(int, int);
  };
  const Case cases[] = {
      {"different concentrations", [](int r, int c) { return 5.0 + r + 0.5 * c; }, [](int, int c) { return 1.0 + c; }},
      {"one concentration", [](int, int) { return 4.0; }, [](int, int) { return 4.0; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool uniform = k.top(1, 1) == k.lower(1, 1);
    const Grid& c1 = make(k.top);
    const Grid& c2 = make(k.lower);
    Grid& m1 = make([](int, int) { return 0.0; });
    Grid& m2 = make([](int, int) { return 0.0; });
    MixTracerLayer(domain, layers, 1, 3600, {{}, c1.view(), c2.view()}, m1.view(), {1, kRows});
    MixTracerLayer(domain, layers, 2, 3600, {c1.view(), c2.view(), {}}, m2.view(), {1, kRows});
    double before = 0, after = 0;
    for (int n = 1; n <= 2; ++n) {
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          const CellVolumes v = LayerCellVolumes(domain, layers, n, 3600, r, c);
          ASSERT_GT(v.stored + v.inflow(), 0);
          before += (n == 1 ? c1 : c2)(r, c) * v.stored;
          after += (n == 1 ? m1 : m2)(r, c) * (v.stored + v.inflow());
          if (uniform) {
            EXPECT_NEAR((n == 1 ? m1 : m2)(r, c), 4.0, 1e-12);
          }
        }
      }
    }
    EXPECT_NEAR(after, before, 1e-9 * before);
    if (!uniform) {
      EXPECT_NE(m1(2, 2), c1(2, 2)) << "the layers exchanged tracer";
    }
  }
}

// The model's way through a sub-step split into parts: the volumes computed once
// (LayerMixing), every part mixing both tracers of a layer in one pass from the
// concentrations of the part's start. It gives the values of MixTracerLayer part by part and
// tracer by tracer, bit for bit, and over the closed domain Σ c · volume after the last part
// (stored plus the whole sub-step's net inflow) is the mass before the first.
TEST(GroundwaterTracerMixing, PartsOfASubStepKeepTheMassOfEveryTracer) {
  constexpr int kParts = 3;
  // The lower layer holds about 30 m³ a cell and passes 72 m³ west over the sub-step; the top
  // layer feeds it 54 or 72 m³ a cell, so every cell keeps water.
  TwoLayerAquifer aquifer(5e-2, 0.1, 2e-4, [](int r, int c) { return (r + c) % 2 == 0 ? -1.5e-6 : -2e-6; });
  constexpr int kRows = TwoLayerAquifer::kRows, kCols = TwoLayerAquifer::kCols;
  const AquiferDomain& domain = aquifer.domain;
  const std::vector<AquiferLayer>& layers = aquifer.layers;
  const auto make = [&](auto value) -> Grid& { return aquifer.make(value); };
  // Concentrations of tracer t (0, 1) in layer n: [t][n - 1], a grid per part and the start.
  const auto start = [](int t, int n) {
    return [t, n](int r, int c) { return 1.0 + 3 * t + (n == 1 ? r + 0.5 * c : 2.0 * c); };
  };
  std::vector<LayerMixing> mixing(3);
  double share = 0;
  for (int n = 1; n <= 2; ++n) {
    mixing[static_cast<std::size_t>(n)].Compute(domain, layers, n, 3600, {1, kRows});
    share = std::max(share, mixing[static_cast<std::size_t>(n)].LargestOutflowShare());
    EXPECT_EQ(mixing[static_cast<std::size_t>(n)].LargestOutflowShare(),
              LargestOutflowShare(domain, layers, n, 3600, {1, kRows}));
  }
  ASSERT_GT(share, 1) << "the case needs more than one part";
  ASSERT_LE(share, kParts);
  for (int n = 1; n <= 2; ++n) mixing[static_cast<std::size_t>(n)].Split(kParts);
  // c[t][n - 1]: the model's grids; single[t][n - 1]: MixTracerLayer's.
  Grid* c[2][2];
  Grid* single[2][2];
  for (int t = 0; t < 2; ++t) {
    for (int n = 1; n <= 2; ++n) {
      c[t][n - 1] = &make(start(t, n));
      single[t][n - 1] = &make(start(t, n));
    }
  }
  const auto mass = [&](int t, bool after) {
    double m = 0;
    for (int n = 1; n <= 2; ++n) {
      for (int r = 1; r <= kRows; ++r) {
        for (int col = 1; col <= kCols; ++col) {
          const CellVolumes v = LayerCellVolumes(domain, layers, n, 3600, r, col);
          m += (*c[t][n - 1])(r, col) * (after ? v.stored + v.inflow() : v.stored);
        }
      }
    }
    return m;
  };
  const double before[2] = {mass(0, false), mass(1, false)};
  for (int part = 1; part <= kParts; ++part) {
    Grid* mixed[2][2];
    Grid* single_mixed[2][2];
    for (int t = 0; t < 2; ++t) {
      for (int n = 1; n <= 2; ++n) {
        mixed[t][n - 1] = &make([](int, int) { return 0.0; });
        single_mixed[t][n - 1] = &make([](int, int) { return 0.0; });
      }
    }
    for (int n = 1; n <= 2; ++n) {
      std::vector<TracerLayerConcentrations> from;
      std::vector<GridView> into;
      for (int t = 0; t < 2; ++t) {
        const auto at = [&](Grid* g[2][2], int k) {
          return k >= 1 && k <= 2 ? ConstGridView(g[t][k - 1]->view()) : ConstGridView();
        };
        from.push_back({at(c, n - 1), at(c, n), at(c, n + 1)});
        into.push_back(mixed[t][n - 1]->view());
        MixTracerLayer(domain, layers, n, 3600, {at(single, n - 1), at(single, n), at(single, n + 1)},
                       single_mixed[t][n - 1]->view(), {1, kRows}, kParts, part);
      }
      for (int r = 1; r <= kRows; ++r) mixing[static_cast<std::size_t>(n)].MixRow(r, from, into, part);
    }
    for (int t = 0; t < 2; ++t) {
      for (int n = 1; n <= 2; ++n) {
        c[t][n - 1] = mixed[t][n - 1];
        single[t][n - 1] = single_mixed[t][n - 1];
      }
    }
  }
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    for (int n = 1; n <= 2; ++n) {
      for (int r = 1; r <= kRows; ++r) {
        for (int col = 1; col <= kCols; ++col) EXPECT_EQ((*c[t][n - 1])(r, col), (*single[t][n - 1])(r, col));
      }
    }
    EXPECT_NEAR(mass(t, true), before[t], 1e-9 * before[t]);
    EXPECT_NE((*c[t][1])(2, 2), start(t, 2)(2, 2)) << "the tracer moved";
  }
}

// Grids of one cell, each holding one value; they keep their place while more are made.
class OneCellGrids {
 public:
  Grid& make(double value) {
    Grid& g = grids_.emplace_back(1, 1, 1, 1);
    g(1, 1) = value;
    return g;
  }

 private:
  std::deque<Grid> grids_;
};

// Water leaking from a top layer of storage coefficient 0.2 into a full lower layer of
// coefficient 0.02 mixes with the lower layer's own stored water. One cell of 100 m × 100 m,
// flat heads (no lateral flow); the top layer holds 0.2 · 10 m · 1e4 m² = 20000 m³ at c = 10,
// the lower one, 20 m thick with its head 5 m above its top, 0.02 · 25 m · 1e4 m² = 5000 m³
// at c = 0, and 1e-6 m/s over an hour moves 36 m³ down. By hand: the top layer keeps 10,
// the lower one takes 360 / 5036; the mass c · S · water above the layer's bottom · area of
// both layers stays 200000.
TEST(GroundwaterTracerMixing, EachLayerMixesWithItsOwnStoredWater) {
  OneCellGrids grids;
  const auto make = [&](double value) -> Grid& { return grids.make(value); };
  const Grid& zone = make(1);
  const AquiferDomain domain{.zone = zone.view(), .cellsize = 100, .nrows = 1, .ncols = 1};
  std::vector<AquiferLayer> layers(3);
  for (int n = 1; n <= 2; ++n) {
    AquiferLayer& l = layers[static_cast<std::size_t>(n)];
    l.h = l.h_old = make(n == 1 ? 60 : 50).view();
    l.tx = l.ty = make(1e-2).view();
    l.qx = l.qy = make(kNodata).view();
    l.top = make(n == 1 ? 80 : 45).view();
    l.thickness = make(n == 1 ? 30 : 20).view();
    l.storage = make(n == 1 ? 0.2 : 0.02).view();
    l.leakage = make(n == 1 ? -1e-6 : 0).view();
  }
  const Grid& c1 = make(10);
  const Grid& c2 = make(0);
  Grid& m1 = make(0);
  Grid& m2 = make(0);
  MixTracerLayer(domain, layers, 1, 3600, {{}, c1.view(), c2.view()}, m1.view(), {1, 1});
  MixTracerLayer(domain, layers, 2, 3600, {c1.view(), c2.view(), {}}, m2.view(), {1, 1});
  EXPECT_NEAR(m1(1, 1), 10, 1e-12);
  EXPECT_NEAR(m2(1, 1), 360.0 / 5036, 1e-15);
  EXPECT_NEAR(m1(1, 1) * (20000 - 36) + m2(1, 1) * (5000 + 36), 200000, 1e-9 * 200000);
}

// A lower layer drained below its top, as the point iteration stores it: its balance
// stores the head's change below the top with the drained coefficient (0.1) and above it
// with its own (1e-3), while its tracer's stored volume is its own coefficient times the
// head above its bottom (50 m; top 80 m). One cell of 100 m × 100 m; over an hour 36 m³
// leak into it from the top layer (c = 10) or out of it (1e-6 m/s), and its end head stores
// exactly that water. The tracer the cell starts its next sub-step with, its concentration
// times the stored volume of the end head, is what it held plus what the leakage brought
// (or less what left at its concentration): conservation, with the sub-step in one part or
// three, and for a head that rises across the top.
TEST(GroundwaterTracerMixing, ALowerLayerDrainedBelowItsTopKeepsItsTracer) {
  constexpr double kS = 1e-3, kDrained = 0.1, kArea = 1e4, kTop = 80, kBottom = 50, kLeak_m3 = 36;
  struct Case {
    const char* name;
    double start_m;  // head at the start
    double into_m3;  // leakage into the layer
    int parts;
  };
  const Case cases[] = {{"inflow below the top", 60, kLeak_m3, 1},
                        {"inflow below the top, three parts", 60, kLeak_m3, 3},
                        {"inflow across the top", 80 - 0.01, kLeak_m3, 1},
                        {"outflow below the top", 60, -kLeak_m3, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The end head that stores the leakage: the drained coefficient up to the top, the
    // layer's own above it.
    const double room_m3 = kDrained * (kTop - k.start_m) * kArea;
    const double end_m = k.into_m3 <= room_m3 ? k.start_m + k.into_m3 / (kDrained * kArea)
                                              : kTop + (k.into_m3 - room_m3) / (kS * kArea);
    OneCellGrids grids;
    const auto make = [&](double value) -> Grid& { return grids.make(value); };
    const Grid& zone = make(1);
    const AquiferDomain domain{.zone = zone.view(), .cellsize = 100, .nrows = 1, .ncols = 1};
    std::vector<AquiferLayer> layers(3);
    // The top layer's leakage from the layer below: negative when water goes down.
    layers[1].leakage = make(-k.into_m3 / kArea / 3600).view();
    AquiferLayer& l = layers[2];
    l.h_old = make(k.start_m).view();
    l.h = make(end_m).view();
    l.tx = l.ty = make(1e-2).view();
    l.qx = l.qy = make(kNodata).view();
    l.top = make(kTop).view();
    l.thickness = make(kTop - kBottom).view();
    l.storage = make(kS).view();
    l.drained_storage = make(kDrained).view();
    const Grid& above = make(10);
    Grid& c = make(2);
    Grid& mixed = make(0);
    const double before = 2 * kS * (k.start_m - kBottom) * kArea + (k.into_m3 > 0 ? 10 : 2) * k.into_m3;
    for (int part = 1; part <= k.parts; ++part) {
      MixTracerLayer(domain, layers, 2, 3600, {above.view(), c.view(), {}}, mixed.view(), {1, 1}, k.parts, part);
      c(1, 1) = mixed(1, 1);
    }
    EXPECT_NEAR(c(1, 1) * kS * (end_m - kBottom) * kArea, before, 1e-12 * before);
  }
}

class GroundwaterTracers : public test::AquiferFixture {
 protected:
  GroundwaterTracers() {
    MakeBasin(3, 4, 100, 2);
    grid("zone")(3, 4) = kNodata;
    tracers_.resize(3);
    for (TracerSettingsRecord& t : tracers_) {
      t.path = "out/";
      t.statext = "sta";
      t.gridext = "asc";
      t.statcode = 2001;
    }
    tracers_[1].name = "chl";
    tracers_[1].gwini = 4;
    tracers_[2].name = "tri";
    tracers_[2].radioactive = 1;
    tracers_[2].half_time = 1;
    tracers_[2].gwini = 2;
    std::filesystem::create_directories(dir_.path() / "out");
    SetZones();
  }
  // One sub-basin of code 1 (MakeBasin makes fresh settings).
  void SetZones() {
    zones_[1].zonenwert = 1;
    settings_.zones = {
        .zone_count = 1, .largest_code = 1, .zones = zones_, .code_index = code_index_, .column_ranges = {}};
  }
  ZoneRecord zones_[2] = {};
  int code_index_[2] = {0, 1};
  double Concentration(int t, int n, int r, int c) {
    return grid("concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(n) + "_groundwater_flow")(r, c);
  }
  std::vector<TracerSettingsRecord> tracers_;
};

TEST_F(GroundwaterTracers, SetUpDecayAndStatistics) {
  test::GroundwaterSection s;
  s.method = 2;
  ASSERT_EQ(Build(s, 1), 0);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  ASSERT_EQ(test::CodeOf([&] { model_->InitTracers(2, tracers_, registry_, 200); }), 0);
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "out/chlgrou1.sta"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "out/trigrou2.sta"));
  EXPECT_EQ(Concentration(1, 2, 1, 1), 4) << "every start value is the concentration gwini";
  EXPECT_EQ(Concentration(1, 1, 3, 4), kNodata) << "cells outside the zone get nodata";
  // The model decays by its own sub-step factor and leaves the shared table's to the
  // sub-models that decay by whole steps.
  for (int t : {1, 2}) EXPECT_EQ(tracers_[static_cast<std::size_t>(t)].decay_factor, 0) << "tracer " << t;
  // No head gradient in layer 2: its concentrations change by decay alone. The top layer
  // holds no water in this basin (its head lies below its bottom), and a cell without water
  // keeps no tracer.
  Run(24);
  EXPECT_NEAR(Concentration(1, 2, 2, 2), 4, 1e-12);
  EXPECT_NEAR(Concentration(2, 2, 2, 2), 1, 1e-9) << "half of gwini after one half-life";
  EXPECT_EQ(Concentration(1, 1, 2, 2), 0);
  model_->FlushStatistics();
  const std::string table = test::ReadFile(dir_.file("out/trigrou1.sta"));
  EXPECT_NE(table.find("tracer concentration for tracer 2 in layer 1 (tri)"), std::string::npos) << table;
  model_->ReleaseTracers();
}

// A pulse carried toward a fixed head gives the same concentrations on 1 and 4 threads.
TEST_F(GroundwaterTracers, ConcentrationsDoNotDependOnTheThreadCount) {
  const auto run = [&](int threads) {
    // The model sizes its per-thread work arrays when it is built.
    omp_set_num_threads(threads);
    MakeBasin(6, 5, 20, 2);
    SetZones();
    Fill("gw_boundary_fix_h_2", [](int r, int c) { return r == 6 && c == 5 ? 45.0 : kNodata; });
    Fill("gw_kolmation_1", [](int, int) { return 1e-6; });
    test::GroundwaterSection s;
    s.method = 2;
    EXPECT_EQ(Build(s), 0);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    EXPECT_EQ(test::CodeOf([&] { model_->InitTracers(2, tracers_, registry_, 200); }), 0);
    std::filesystem::current_path(previous);
    for (int t = 1; t <= 2; ++t) grid("concstor_tracer_" + std::to_string(t) + "_layer_2_groundwater_flow")(2, 2) = 50;
    Run(4);
    omp_set_num_threads(2);
    std::vector<double> values;
    for (int t = 1; t <= 2; ++t) {
      for (int n = 1; n <= 2; ++n) {
        for (int r = 1; r <= 6; ++r) {
          for (int c = 1; c <= 5; ++c) values.push_back(Concentration(t, n, r, c));
        }
      }
    }
    model_->ReleaseTracers();
    return values;
  };
  const std::vector<double> one = run(1);
  EXPECT_EQ(run(4), one);
  EXPECT_LT(one[30 + 5 + 1], 50) << "the pulse moved";
}

TEST_F(GroundwaterTracers, LakeSettingsAreChecked) {
  struct Case {
    bool lake_grid, pond_grid;
    const char* pond_line;
    const char* lake_section;
    int code;
    const char* entry;  // shown on the console (entries lose their FATAL prefix there)
  };
  const Case cases[] = {
      // no lake grid: not read
      {false, false, "0", "", 0, "no LAKE-grid was found in groundwater_flow\nLake modelling is switched off"},
      // lakes need pond use
      {true, true, "0", "[lake_model]\n1 # switch\n1 # init\n", 214,
       "\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for "
       "[lake_model].\npond_use must be set in groundwater_flow\nfor using the [lake_model]\n\n===="},
      // lakes need a pond grid
      {true, false, "1", "[lake_model]\n1 # switch\n1 # init\n", 28,
       "\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be present."},
      // method 1 or 2 only
      {true, true, "1", "[lake_model]\n1 # switch\n3 # init\n", 214,
       "!!!! ERROR !!!! \n\n Error in initialization method for [lake_model].\n"
       "Lake initialization method (3) not valid.\nAllowed values are 1 (no change of grids) or 2"},
      {true, true, "1", "[lake_model]\n1 # switch\n2 # init\n", 0, ""},
      {true, false, "0", "[lake_model]\n0 # switch\n", 0, ""},  // lakes off
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lake_section);
    console_.str("");
    MakeBasin(3, 4, 100, 1);
    if (k.lake_grid) Add("lake_codes", 1);
    if (k.pond_grid) Add("ponding_storage", 0);
    test::GroundwaterSection s;
    s.layers = 1;
    s.pond_line = k.pond_line;
    s.extra = k.lake_section;
    EXPECT_EQ(Build(s), k.code);
    if (*k.entry != '\0') {
      EXPECT_TRUE(Logged(k.entry)) << console_.str();
    }
  }
}

}  // namespace
}  // namespace tolvo
