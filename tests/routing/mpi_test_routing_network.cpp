// A small routing network with everything the discharge routing moves water and tracer
// through, run for 96 hourly steps under 1, 2 and 3 processes: sub-basin 1 drains through
// a channel into sub-basin 2, whose runoff and channel inflow pass lake 5 and then the
// outlet reservoir 6 (itself a lake of cells, as every reservoir is with lakes on); two
// abstractions draw on the reservoir; the cells of sub-basin 1 irrigate from its river,
// those of sub-basin 2 from the reservoir first. A conservative and a radioactive tracer
// (half-life 1 day) come with the runoff; the lakes leave the decay to the soil model's
// store of their cells (none here), so both close their balance whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/grid_distribution.h"
#include "framework/statistics_registry.h"
#include "framework/tracer_settings_record.h"
#include "framework/zone_record.h"
#include "routing/abflussmodellklasse.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::CodeOf;
using test::TextOfProcess0;
using test::WorldRank;
using test::WorldSize;

constexpr double N = kNodata;
constexpr int K = 4;               // sub-intervals of a step
constexpr double kCellKm2 = 0.01;  // 100 m cells
constexpr double kArea1Km2 = 3 * kCellKm2;
constexpr double kArea2Km2 = 6 * kCellKm2;
constexpr double kBasinKm2 = kArea1Km2 + kArea2Km2;
constexpr double kStepS = 3600;
// The routing turns m3/s into routing millimetres with 0.06 and back with 16.6666667, which
// agree to 2e-9: a volume differs from its round trip by that much, relative, and the
// water of the network makes a few such trips (river to lake, lake to reservoir).
constexpr double kUnits = 5e-8;

// 3 x 3 cells: sub-basin 1 in the first column, sub-basin 2 in the others. Lake 5 lies in
// rows 1 and 2 of the middle column, the reservoir's lake 6 in rows 2 and 3 of the last, so
// that with several processes their cells belong to different processes.
class RoutingNetworkTest : public test::LogFixture {
 protected:
  RoutingNetworkTest() : bands_(WorldRank(), WorldSize(), 3, 3) {
    zones_ = test::GridOf({{1, 2, 2}, {1, 2, 2}, {1, 2, 2}});
    lakes_ = test::GridOf({{N, 5, N}, {N, 5, 6}, {N, N, 6}});
    elevation_ = test::GridOf({{100, 100, 100}, {100, 100, 100}, {100, 100, 100}});
    max_ponding_ = test::GridOf({{0, 3000, 0}, {0, 3000, 3000}, {0, 0, 3000}});
    for (Grid* g : {&ponding_, &transpiration_, &throughfall_, &top_concentration_}) {
      *g = Grid(1, 3, 3, 3);
      g->fill(0);
    }
    settings_.geometry = {.ncols = 3, .nrows = 3, .cellsize = 100, .nodata_value = kNodata};
    settings_.strip = test::RowBand(WorldRank(), WorldSize(), 3);
    settings_.grids = &table_;
    settings_.output_directory = TextOfProcess0(dir_.path().string()) + "/";
    settings_.start_date = {2000, 1, 1, 1};
    settings_.compiled_control_file = dir_.file("c.ctl.$$$");
    int index = kZoneGridIndex;
    for (auto [identifier, grid] : {std::pair{"[zone_grid]", &zones_},
                                    {"zonegrid_soilmodel", &zones_},
                                    {"[elevation_model]", &elevation_},
                                    {"lake_codes", &lakes_},
                                    {"ponding_storage", &ponding_},
                                    {"max_ponding_storage", &max_ponding_},
                                    {"real_transpiration0", &transpiration_},
                                    {"throughfall0", &throughfall_}}) {
      table_[index].file_name = identifier;
      table_[index].identifier = identifier;
      table_[index].values = grid->view();
      ++index;
    }
    // The soil model's tracer stacks: the lakes' tracer lies in their surface store, level 0.
    for (auto [identifier, stack] : {std::pair{"concstor_tracer_1_unsatzon_model", &tracer1_},
                                     {"concstor_tracer_2_unsatzon_model", &tracer2_}}) {
      table_[index].file_name = identifier;
      table_[index].identifier = identifier;
      table_[index].values = top_concentration_.view();
      table_[index].stack = stack->view();
      table_[index].levels = 1;
      ++index;
    }
    tracers_[1].name = "conservative_";
    tracers_[2].name = "decaying_";
    tracers_[2].radioactive = 1;
    tracers_[2].half_time = 1;
  }

  static std::string Control() {
    const std::string river = "(kh=0.001, kv=0.001, bm=2, bf=10, d=0.5, Mm=25, Mf=15, I=0.01, L=20, Ac=0.03)";
    return "[routing_model]\n1\n60\n1 10000 1 " + std::to_string(K) +
           "\nQ.txt 0\nnone\n0\n0\n"
           "TG 2 (A=0.09, scale=1)\n OL 1 " +
           river +
           "\n SP 5 file = lake5.txt V0 = 20000 C0 = 0 0 0 0 0 0 0 0 0\n"
           " SP 6 file = res6.txt V0 = 30000 C0 = 0 0 0 0 0 0 0 0 0\n"
           " AL 1 = extern a1.txt 0.0001 0.3 0.001 m3/s\n"
           " AL 2 = extern a2.txt 0 0.1 0.002 m3/s\nend\n\n"
           "[abstraction_rule_reservoir_5]\n2\n0 0\n10000 0.1\n\n"
           "[abstraction_rule_reservoir_6]\n2\n0 0\n10000 0.05\n\n"
           "[output_interval]\n24\n1\n0\n"
           "\n[lake_model]\n1  flow control\n0\n0.1\n0.001\n0  readgrids\n";
  }

  // Runs the network with `layout` for 96 steps; on process 0 the text of every step's
  // values with all their digits. The water and both tracers close their balance.
  std::string Run(const DomainLayout& layout) {
    settings_.layout = &layout;
    ponding_.fill(0);
    tracer1_.fill(0);
    tracer2_.fill(0);
    test::WriteFile(dir_.file("c.ctl.$$$"), Control());
    std::unique_ptr<abflussmodellklasse> model;
    EXPECT_EQ(
        CodeOf([&] { model = std::make_unique<abflussmodellklasse>(log_, registry_, settings_, 0, 2, tracers_); }), 0)
        << console_.str();
    std::string text;
    if (!model) return text;
    runoff_.assign(3, std::vector<double>(3, 0.0));
    model->SetRunoffInput(runoff_);
    model->LinkLakeGrids(false);
    model->InitRouting();
    std::vector<ZoneRecord> demand(3);
    model->SetIrrigationDemand(demand);
    if (WorldRank() != 0) {
      for (int k = 1; k <= 96; ++k) model->RunStep((k - 1) % 24 + 1, 1 + (k - 1) / 24, 1, 2000);
      model->DeleteModule();
      return text;
    }
    routingclass& object = *model->routing_objects()[0];
    SP_class& lake = object.reservoir(1);
    SP_class& reservoir = object.reservoir(2);
    const Channel& channel = object.channel(1);
    EXPECT_EQ(channel.table.reach_count, 1);
    // Water [m3] (t = 0) and tracer mass [m3 times concentration] (t = 1, 2) that the
    // channel and the lakes hold.
    const auto stored = [&](int t) {
      const std::size_t st = static_cast<std::size_t>(t);
      const std::vector<double>& water = model->translation_cascade()(0, 1);
      const std::vector<double>& tracer = model->translation_cascade()(t, 1);
      double sum = channel.overlap_store[st][1];
      for (int x = K + 1; x <= channel.fill_position[1]; ++x) {
        const std::size_t sx = static_cast<std::size_t>(x);
        sum += water[sx] * (t > 0 ? tracer[sx] : 1.0);
      }
      double in_lakes = 0;
      for (const SP_class* s : {&lake, &reservoir}) in_lakes += s->content()[0] * (t > 0 ? s->content()[st] : 1.0);
      return sum / K * kArea1Km2 * 1000 + in_lakes;
    };
    const auto step = [&](int k) {
      const double wave = 1 + 0.8 * std::sin(k / 6.0);
      runoff_[0][1] = 0.5 + 0.4 * wave;
      runoff_[0][2] = 0.2 * wave;
      // The radioactive tracer comes with sub-basin 2's runoff alone, straight into the
      // lake: no channel decays it.
      runoff_[1][1] = 2 + std::cos(k / 4.0);
      runoff_[2][1] = 0;
      runoff_[1][2] = 1;
      runoff_[2][2] = 1 + 0.5 * std::sin(k / 3.0);
      // The fields of sub-basin 1 ask 0.1 mm of its river, those of sub-basin 2 0.2 mm of
      // the reservoir, every step; the routing learns the demand anew each step.
      demand[1] = {.n = 3, .sx = 0.1 * 3, .zonenwert = 1, .rel = kArea1Km2 / kBasinKm2, .RelCellSum = 3};
      demand[2] = {.n = 6, .sx = 0.2 * 6, .zonenwert = 2, .rel = kArea2Km2 / kBasinKm2, .RelCellSum = 6};
      model->RunStep((k - 1) % 24 + 1, 1 + (k - 1) / 24, 1, 2000);
    };
    // The reservoir offers the irrigation its water from the end of the first step on.
    step(1);
    std::array<double, 3> before{}, in{}, out{};
    for (int t = 0; t <= 2; ++t) before[static_cast<std::size_t>(t)] = stored(t);
    const double debt_before = object.irrigation_debt_mm();
    for (int k = 2; k <= 96; ++k) {
      SCOPED_TRACE(k);
      const std::array<double, 3> start = {1, reservoir.content()[1], reservoir.content()[2]};
      // The irrigation received the river water of sub-basin 1 at the concentration offered
      // at the end of the step before: that of the sub-basin's runoff then.
      const std::array<double, 3> offered = {1, runoff_[1][1], runoff_[2][1]};
      step(k);
      // The reservoir serves the whole demand of sub-basin 2, the river of sub-basin 1 its
      // whole demand at the concentration it offered.
      EXPECT_NEAR(reservoir.balance(BalanceTerm::kIrrig).volume_m3, 0.2 * kArea2Km2 * 1000, kUnits * 12);
      const double from_river = 0.1 * kArea1Km2 * 1000;
      const double withdrawn =
          reservoir.balance(BalanceTerm::kIrrig).volume_m3 + reservoir.balance(BalanceTerm::kAbstr).volume_m3;
      for (int t = 0; t <= 2; ++t) {
        const std::size_t st = static_cast<std::size_t>(t);
        const double c_runoff_1 = t > 0 ? runoff_[st][1] : 1.0, c_runoff_2 = t > 0 ? runoff_[st][2] : 1.0;
        const double c_out = t > 0 ? reservoir.content()[st] : 1.0;
        in[st] += (runoff_[0][1] * c_runoff_1 * kArea1Km2 + runoff_[0][2] * c_runoff_2 * kArea2Km2) * 1000;
        out[st] += reservoir.outflow() * kStepS * c_out + withdrawn * start[st] + from_river * offered[st];
      }
      char line[512];
      std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", model->routed_discharge()[0][2],
                    lake.content()[0], lake.content()[1], lake.content()[2], reservoir.content()[0],
                    reservoir.content()[1], reservoir.content()[2]);
      text += line;
    }
    EXPECT_EQ(object.irrigation_debt_mm(), debt_before);
    for (int t = 0; t <= 2; ++t) {
      SCOPED_TRACE(t);
      const std::size_t st = static_cast<std::size_t>(t);
      EXPECT_NEAR(in[st], out[st] + stored(t) - before[st], kUnits * in[st]);
    }
    model->DeleteModule();
    return text;
  }

  test::WorkingDirectory working_directory_{dir_.path()};
  test::RowBandLayout bands_;
  ModelSettings settings_;
  grid_table table_;
  Grid zones_, lakes_, elevation_, max_ponding_, ponding_, transpiration_, throughfall_, top_concentration_;
  Stack tracer1_ = Stack(1, 3, 3, 1, 3), tracer2_ = Stack(1, 3, 3, 1, 3);
  StatisticsRegistry registry_;
  std::vector<TracerSettingsRecord> tracers_ = std::vector<TracerSettingsRecord>(3);
  std::vector<std::vector<double>> runoff_;
};

// The network with the lake cells spread over the processes' bands, and with every cell on
// process 0 as in a run of one process: both close their balance, and process 0 computes
// the same values to the last bit.
TEST_F(RoutingNetworkTest, WaterAndTracerCloseOverFourDaysWhateverTheProcesses) {
  const std::string spread = Run(bands_.layout());
  Grid all_on_first(1, 3, 3, 3);
  all_on_first.fill(0);
  DomainLayout one = bands_.layout();
  one.regions = std::as_const(all_on_first).view();
  if (WorldRank() == 0) one.own_rows = {1, 3};
  const std::string single = Run(one);
  if (WorldRank() != 0) return;
  EXPECT_EQ(std::count(spread.begin(), spread.end(), '\n'), 95);
  EXPECT_EQ(spread, single);
}

}  // namespace
}  // namespace tolvo
