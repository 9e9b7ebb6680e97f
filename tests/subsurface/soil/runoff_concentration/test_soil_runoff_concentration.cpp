// Runoff concentration of the soil model: the flow-time zones of the sub-basins, the queue
// that carries the cells' runoff to the outlet, the two linear storages, the base flow's
// areal mean and the total runoff with its tracer concentrations.

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "framework/error_code.h"
#include "subsurface/soil/runoff_concentration/soil_runoff_concentration.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

// Two sub-basins of codes 11 and 12.
ZoneRanking TwoSubbasins() {
  ZoneRanking r;
  r.zone_count = 2;
  r.zones.resize(3);
  r.zones[1].zonenwert = 11;
  r.zones[2].zonenwert = 12;
  return r;
}

SoilStorageStep Storages(const std::vector<double>& k_min, bool pass_through,
                         std::span<const GlacierSubbasinRecord> glaciers = {}) {
  return {.dt_min = 60,
          .pass_through = pass_through,
          .direct_recession_min = k_min,
          .interflow_recession_min = k_min,
          .glaciers = glaciers};
}

class SoilRunoffConcentrationTest : public test::LogFixture {
 protected:
  test::WorkingDirectory cwd_{dir_.path()};
  SoilRunoffConcentration runoff_;
};

// Without flow times every sub-basin is one zone: its mean runoff of a step enters the
// linear storage at once. Under a constant unit inflow a storage of k = 120 min over
// steps of 60 min gives 1 − exp(−t / k) (Nash 1957, one reservoir): 0.3935, 0.6321,
// 0.7769, 0.8647; with surface routing it passes the inflow on. The base flow is the
// areal mean of the cells' base flow, in which a glacierized part weighs without water;
// the total runoff adds both storages' outflows and the base flow, and keeps a glacier's
// outflow where the sub-basin has glaciers.
TEST_F(SoilRunoffConcentrationTest, SingleZonesPassTheLinearStoragesAndAddTheBaseFlow) {
  runoff_.make_single_zones(log_, 0, 2, 0);
  runoff_.allocate_runoff();
  EXPECT_EQ(runoff_.zone_counts()[1], 1);
  EXPECT_NE(test::ReadFile(dir_.file("modell_0.log"))
                .find("flow time distribution will not be calculated since no flow time grid was provided\n"),
            std::string::npos);
  const std::vector<GlacierSubbasinRecord> glaciers = {{}, {}, {.hasGlacier = true}};
  const std::vector<double> k = {0, 120, 120};
  const double expected[] = {0.3935, 0.6321, 0.7769, 0.8647};
  for (const double e : expected) {
    SCOPED_TRACE(e);
    runoff_.shift();
    runoff_.total_runoff()[0][2] = 5;  // the glacier outflow the snow model wrote
    for (const int s : {1, 2}) {
      // Two cells of weight 1 and 0.5 with 1 mm of direct runoff and 2 mm of interflow.
      for (const double w : {1.0, 0.5}) {
        runoff_.add_to_zone(0, 0, s, 1, 1, 1 * w, w);
        runoff_.add_to_zone(1, 0, s, 1, 1, 2 * w, w);
      }
      // Base flow 2 mm (weight 1) and 4 mm (weight 0.5), and a glacierized part of weight 0.5.
      runoff_.add_base_flow(0, s, 2 * 1.0, 1.0);
      runoff_.add_base_flow(0, s, 4 * 0.5, 0.5);
      runoff_.add_base_flow_weight(s, 0.5);
    }
    runoff_.concentrate(0, Storages(k, false, glaciers));
    EXPECT_DOUBLE_EQ(runoff_.direct_inflow()[0][1], 1);
    EXPECT_DOUBLE_EQ(runoff_.interflow_inflow()[0][1], 2);
    EXPECT_NEAR(runoff_.direct_outflow()[0][1], e, 5e-5);
    EXPECT_NEAR(runoff_.interflow_outflow()[0][1], 2 * e, 1e-4);
    EXPECT_DOUBLE_EQ(runoff_.base_flow()[0][1], 2);  // (2 + 2) / (1 + 0.5 + 0.5)
    const double sum = runoff_.direct_outflow()[0][1] + runoff_.interflow_outflow()[0][1] + 2;
    EXPECT_DOUBLE_EQ(runoff_.total_runoff()[0][1], sum);
    EXPECT_DOUBLE_EQ(runoff_.total_runoff()[0][2], sum + 5) << "the glacier outflow stays";
  }
  runoff_.shift();
  runoff_.add_to_zone(0, 0, 1, 1, 1, 3, 1);
  runoff_.concentrate(0, Storages(k, true));
  EXPECT_EQ(runoff_.direct_outflow()[0][1], 3) << "with surface routing the storage passes its inflow on";
  EXPECT_EQ(runoff_.base_flow()[0][1], 0) << "the base flow sums start every step at zero";
}

// Four cells of equal weight with flow times of 1, 1, 2 and 3 steps make three zones of
// shares 0.5, 0.25, 0.25. The queue starts with the weight of the cells whose water is
// still to come, so that the outlet divides what has arrived by the whole sub-basin's
// weight: 1 mm of rain in the first step arrives as 0.5, 0.25 and 0.25 mm in three steps
// (the cells' water, by hand), and nothing after.
TEST_F(SoilRunoffConcentrationTest, FlowTimeZonesCarryTheRainToTheOutletOverItsFlowTimes) {
  const std::vector<FlowTimeZoneCell> cells = {{1, 1, 1}, {1, 1, 1}, {1, 2, 1}, {1, 3, 1}, {2, 1, 1}};
  runoff_.make_zones(log_, 0, TwoSubbasins(), cells, -9999, 0, "flow_times");
  runoff_.allocate_runoff();
  ASSERT_EQ(runoff_.zone_counts()[1], 3);
  EXPECT_EQ(runoff_.zone_counts()[2], 1);
  const std::vector<ZoneRecord>& direct = runoff_.direct_queues()[0][1];
  const std::vector<ZoneRecord>& inter = runoff_.interflow_queues()[0][1];
  for (const int z : {1, 2, 3}) {
    SCOPED_TRACE(z);
    const double to_come[] = {0, 4, 2, 1};
    EXPECT_EQ(direct[static_cast<std::size_t>(z)].zonenwert, z);
    EXPECT_EQ(direct[static_cast<std::size_t>(z)].RelCellSum, to_come[z]);
    EXPECT_EQ(direct[static_cast<std::size_t>(z)].n, 0);
    EXPECT_EQ(inter[static_cast<std::size_t>(z)].n, to_come[z]);
  }
  EXPECT_NE(test::ReadFile(dir_.file("modell_0.log"))
                .find("flow time distribution:\nTG\t  11\t(  3\tZonen):\t0.500\t0.250\t0.250\n"
                      "TG\t  12\t(  1\tZonen):\t1.000\n"),
            std::string::npos);

  const double zone_of_cell[] = {1, 1, 2, 3};
  double arrived = 0;
  for (const double expected : {0.5, 0.25, 0.25, 0.0, 0.0}) {
    runoff_.shift();
    for (const double z : zone_of_cell) {
      runoff_.add_to_zone(0, 0, 1, static_cast<int>(z), 1, arrived == 0 ? 1.0 : 0.0, 1);
    }
    runoff_.concentrate(0, Storages({0, 0, 0}, true));
    EXPECT_DOUBLE_EQ(runoff_.direct_outflow()[0][1], expected);
    arrived += runoff_.direct_outflow()[0][1];
  }
  EXPECT_DOUBLE_EQ(arrived, 1) << "the rain of the first step arrives whole";
}

// A sub-basin without a cell of a usable flow time, and one whose first zone holds no
// cell, stop the set-up with their codes and messages.
TEST_F(SoilRunoffConcentrationTest, SubbasinsWithoutUsableZonesAreRefused) {
  struct Case {
    std::vector<FlowTimeZoneCell> cells;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {{{1, 1, 1}}, kNoFlowTimes, "all cells in ft.asc, subbasin 12 are NODATA!"},
      {{{1, 2, 1}, {2, 1, 1}},
       kFirstFlowTimeZoneEmpty,
       "in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    SoilRunoffConcentration runoff;
    EXPECT_EQ(test::CodeOf([&] { runoff.make_zones(log_, 0, TwoSubbasins(), k.cells, -9999, 0, "ft.asc"); }), k.code);
    EXPECT_TRUE(Logged(k.message)) << console_.str();
  }
}

// Tracers: the first total runoff is the base flow's areal mean, a tracer's its
// concentration weighted by the base flow; at the outlet a tracer's total runoff mixes the
// concentrations of base flow, interflow and direct runoff by their water. By hand: base
// flow 2 mm (weight 1, 1 g/m3) and 4 mm (weight 0.5, 4 g/m3) give 8 / 3 mm of
// (2 + 8) / 4 = 2.5 g/m3; direct runoff 1 mm of 10 g/m3 and base flow 3 mm of 2 g/m3 mix
// to (1 · 10 + 3 · 2) / 4 = 4 g/m3.
TEST_F(SoilRunoffConcentrationTest, TracersMixByTheWaterOfTheirParts) {
  runoff_.make_single_zones(log_, 0, 2, 1);
  runoff_.allocate_runoff();
  for (const auto& [U, w, c] : {std::tuple{2.0, 1.0, 1.0}, std::tuple{4.0, 0.5, 4.0}}) {
    runoff_.add_base_flow(0, 1, U * w, w);
    runoff_.add_base_flow(1, 1, w * U * c, w * U);
  }
  runoff_.first_total_runoff();
  EXPECT_DOUBLE_EQ(runoff_.total_runoff()[0][1], 8.0 / 3);
  EXPECT_DOUBLE_EQ(runoff_.total_runoff()[1][1], 2.5);
  EXPECT_EQ(runoff_.total_runoff()[0][2], 0) << "a sub-basin without base flow";

  runoff_.shift();
  runoff_.add_to_zone(0, 0, 1, 1, 1, 1, 1);
  runoff_.add_to_zone(0, 1, 1, 1, 1, 10, 1);
  runoff_.add_base_flow(0, 1, 3, 1);
  runoff_.add_base_flow(1, 1, 3 * 2, 3);
  runoff_.concentrate(0, Storages({0, 0, 0}, true));
  EXPECT_DOUBLE_EQ(runoff_.total_runoff()[0][1], 4) << "first-step sums do not count again";
  EXPECT_DOUBLE_EQ(runoff_.mix_tracer_runoff(1, 1), 4);
  EXPECT_DOUBLE_EQ(runoff_.base_flow()[1][1], 2);
  EXPECT_DOUBLE_EQ(runoff_.direct_outflow()[1][1], 10);
  EXPECT_EQ(runoff_.mix_tracer_runoff(1, 2), 0) << "no water, no concentration";
}

// A tracer that halves in a step: the runoff that waits a step in the queue, or in a
// storage of 60 minutes, holds half of its activity per step waited. 1 mm at 2 g/m3 in
// the first step, then none: from zone 2 it arrives a step later at 1 g/m3; through the
// storage it leaves at 2, 1 and 0.5 g/m3, the concentration of the storage's water.
TEST_F(SoilRunoffConcentrationTest, RunoffWaitingInTheZonesAndStoragesDecaysByTheStep) {
  const struct {
    const char* label;
    int zone;
    std::vector<double> k_min;
    std::vector<double> concentrations;
  } cases[] = {
      {"queue", 2, {0, 0, 0}, {0, 1, 0}},
      {"storage", 1, {0, 60, 60}, {2, 1, 0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SoilRunoffConcentration runoff;
    if (c.zone > 1) {
      const std::vector<FlowTimeZoneCell> cells{{1, 1, 1}, {1, 2, 1}, {2, 1, 1}};
      runoff.make_zones(log_, 0, TwoSubbasins(), cells, -9999, 1, "flow_times");
    } else {
      runoff.make_single_zones(log_, 0, 2, 1);
    }
    runoff.allocate_runoff();
    runoff.set_step_decay({1, 0.5});
    for (std::size_t step = 0; step < c.concentrations.size(); ++step) {
      SCOPED_TRACE(step + 1);
      runoff.shift();
      if (step == 0) {
        runoff.add_to_zone(0, 0, 1, c.zone, 1, 1, 1);
        runoff.add_to_zone(0, 1, 1, c.zone, 1, 2, 1);
      }
      runoff.concentrate(0, Storages(c.k_min, false));
      EXPECT_DOUBLE_EQ(runoff.direct_outflow()[1][1], c.concentrations[step]);
    }
  }
}

}  // namespace
}  // namespace tolvo
