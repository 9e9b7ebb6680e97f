// Reservoirs and lakes in the discharge routing under 1, 2 and 3 processes: the reservoir
// at the outlet of a routing object, and the lake cells that live on every process while
// their lake is computed by process 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "framework/statistics_registry.h"
#include "framework/tracer_settings_record.h"
#include "routing/abflussmodellklasse.h"
#include "routing/reservoir_routing_fixture.h"
#include "routing/routing_units.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::CodeOf;
using test::WorldRank;
using test::WorldSize;

constexpr double N = kNodata;

using ReservoirRoutingTest = test::ReservoirRoutingFixture;

TEST_F(ReservoirRoutingTest, TheOutletReservoirReleasesByItsRuleAndWritesItsRows) {
  // Outflow = volume / 3600 s, released in sub-steps of 60 s.
  ASSERT_EQ(Build(Control(" SP 5 file = res5.txt V0 = 36000 C0 = 0 0 0 0 0 0 0 0 0",
                          "[abstraction_rule_reservoir_5]\n2\n0 0\n360000 100\n", false)),
            0)
      << console_.str();
  Start(0);
  if (WorldRank() != 0) return;
  routingclass& object = *model_->routing_objects()[0];
  ASSERT_EQ(object.reservoir_count(), 1);
  SP_class& reservoir = object.reservoir(1);
  EXPECT_EQ(model_->reservoir_map().count(5), 1u);
  EXPECT_EQ(model_->hydraulic_connections().at(2), false);
  // Without runoff the start-up routings leave the volume as it was.
  EXPECT_EQ(reservoir.content()[0], 36000);
  for (int h = 1; h <= 3; ++h) {
    const double before = reservoir.content()[0];
    model_->RunStep(h, 1, 1, 2000);
    // The outlet publishes the reservoir's release for the step, which empties the store
    // as a linear reservoir of 3600 s emptied in 60 sub-steps: (1 - 1/60)^60.
    const double after = before * std::pow(1 - 1.0 / 60, 60);
    EXPECT_NEAR(reservoir.content()[0], after, 1e-9 * before);
    EXPECT_NEAR(reservoir.outflow(), (before - after) / 3600, 1e-12 * before);
    EXPECT_NEAR(model_->routed_discharge()[0][2], ToRoutingMillimetres(reservoir.outflow(), 0.0009, 60),
                1e-12 * model_->routed_discharge()[0][2]);
  }
  model_->FlushStatistics();
  std::istringstream rows(test::ReadFile(dir_.file("res5.txt")));
  int n_lines = 0;
  for (std::string line; std::getline(rows, line);) ++n_lines;
  EXPECT_EQ(n_lines, 3 + 3);
}

TEST_F(ReservoirRoutingTest, AConnectionToAReservoirNoDescriptionHoldsFails) {
  PlaceLakeGrids();
  const int code = Build(Control(" SP 5 file = res5.txt V0 = 150 C0 = 0 0 0 0 0 0 0 0 0",
                                 "[abstraction_rule_reservoir_5]\n0\nHydraulicConnection {TargetReservoir = 9; "
                                 "ChannelWidth = 10; ChannelBottom = 100; ChannelLength = 1000; RoughnessCoeff = 30}\n",
                                 true));
  EXPECT_EQ(code, WorldRank() == 0 ? 29 : 0);
  if (WorldRank() == 0) {
    EXPECT_TRUE(
        Logged("the HydraulicConnection of reservoir 5 leads to reservoir 9, which no routing description holds"));
  }
}

// A lake that the soil model's evaporation empties below what irrigation and an abstraction
// planned with its content of the step before gives what it holds: the fields' share of
// the lake is what it gave (the rest is owed by the river), the abstraction records and
// hands on what it got and the rest as unmet, and the lake's balance closes. Hand values:
// 10 m cells, so 1 mm on the three lake cells is 0.3 m3; the routing's unit conversion
// holds the hand values to 1e-8.
TEST_F(ReservoirRoutingTest, ALakeEmptiedBelowItsWithdrawalsGivesWhatItHolds) {
  PlaceLakeGrids();
  ASSERT_EQ(Build(Control(" AL 3 = extern a3.txt 0 0.5 1e30 mm\n SP 5 file = lake5.txt V0 = 150 C0 = 0 0 0 0 0 0 0 0 0",
                          "[abstraction_rule_reservoir_5]\n2\n0 0\n1e9 0\n", true)),
            0)
      << console_.str();
  // The irrigation asks 50 m3 in every step; what the lake does not give, the river (empty) owes.
  const auto m3 = [](double mm) { return ToCubicMetresPerSecond(mm, 0.0009, 60) * 3600; };
  std::vector<ZoneRecord> demand(3, ZoneRecord{.n = 1, .sx = 0, .zonenwert = 0, .rel = 0, .RelCellSum = 1});
  // The sub-basin's fields are its whole drainage area, so its demand in millimetres over
  // its cells is the routing's millimetres at its outlet.
  demand[2].rel = 1;
  model_->SetIrrigationDemand(demand);
  Start(0);
  const RowRange own = settings_.strip;
  struct Step {
    double evaporated_mm;  // on every lake cell before the routing
    double irrigated_m3, abstracted_m3, unmet_m3;
  };
  // Step 1: no offer yet; the abstraction takes half of 150 m3. Step 2: 50 m3 offered for
  // irrigation, the abstraction plans half of the 25 m3 left, but evaporation leaves 30 m3.
  const Step steps[] = {{0, 0, 75, 0}, {150, 30, 0, 12.5}};
  for (int h = 1; h <= 2; ++h) {
    const Step& step = steps[h - 1];
    SCOPED_TRACE(h);
    for (int r = own.first; r <= own.last; ++r) {
      ponding_(r, 3) -= step.evaporated_mm;
      transpiration_(r, 3) = step.evaporated_mm;
    }
    demand[2].sx = ToRoutingMillimetres(50.0 / 3600, 0.0009, 60);
    const double asked_m3 = m3(demand[2].sx);
    routingclass* object = WorldRank() == 0 ? model_->routing_objects()[0].get() : nullptr;
    const double debt_before = object != nullptr ? object->irrigation_debt_mm() : 0.0;
    model_->RunStep(h, 1, 1, 2000);
    if (WorldRank() != 0) continue;
    const SP_class& lake = object->reservoir(1);
    const auto volume = [&](BalanceTerm term) { return lake.balance(term).volume_m3; };
    EXPECT_NEAR(volume(BalanceTerm::kIrrig), step.irrigated_m3, 1e-6);
    EXPECT_NEAR(volume(BalanceTerm::kAbstr), step.abstracted_m3, 1e-6);
    EXPECT_NEAR(volume(BalanceTerm::kErr), 0, 1e-9);
    // What the fields asked is the lake's part and the river's debt (held in routing
    // millimetres, whose two conversion factors agree to 2e-9).
    EXPECT_NEAR(asked_m3, volume(BalanceTerm::kIrrig) + m3(object->irrigation_debt_mm() - debt_before), 1e-7);
    // What the abstraction hands on and what it leaves unmet add up to what it planned.
    EXPECT_NEAR(m3(object->abstraction(1).unmet_mm()), step.unmet_m3, 1e-6);
  }
  model_->FlushStatistics();
  if (WorldRank() != 0) return;
  // Each row: date and m3/s taken, with six digits; the unmet water goes to the log.
  std::istringstream rows(test::ReadFile(dir_.file("a3.txt")));
  std::string line;
  for (int header = 0; header < 3; ++header) std::getline(rows, line);
  EXPECT_EQ(line, "YY\tMM\tDD\tHH\tm^3/s");
  for (const Step& step : steps) {
    ASSERT_TRUE(std::getline(rows, line));
    std::istringstream row(line);
    double year = 0, month = 0, day = 0, hour = 0, taken = 0, extra = 0;
    ASSERT_TRUE(row >> year >> month >> day >> hour >> taken);
    EXPECT_FALSE(row >> extra) << line;
    EXPECT_NEAR(taken * 3600, step.abstracted_m3, 1e-3);
  }
  EXPECT_NE(console_.str().find("abstraction 3 of routing object"), std::string::npos);
  EXPECT_NE(console_.str().find("could not take 12.5 m^3"), std::string::npos) << console_.str();
}

// A lake's volume follows its balance: from one row of its file to the next it changes by
// the inflow less the outflow and the abstraction (the file's m3 columns) and by what the
// cells' ponding gained or lost between the routing steps (set here: 40 mm of rain on the
// three lake cells before step 2, 25 mm evaporated before step 4; 1 mm on a 10 m cell is
// 0.1 m3). The file's Err column is not used: it is defined as the difference.
TEST_F(ReservoirRoutingTest, ALakesVolumeFollowsItsInflowOutflowAbstractionAndPonding) {
  PlaceLakeGrids();
  ASSERT_EQ(Build(Control(" AL 3 = extern a3.txt 0 0.2 1e30 mm\n SP 5 file = lake5.txt V0 = 300 C0 = 0 0 0 0 0 0 0 0 0",
                          "[abstraction_rule_reservoir_5]\n2\n0 0\n36000 1\n", true)),
            0)
      << console_.str();
  Start(2);
  const RowRange own = settings_.strip;
  const double pond_mm[] = {0, 40, 0, -25, 0};
  double start = 0;
  if (WorldRank() == 0) start = model_->routing_objects()[0]->reservoir(1).content()[0];
  for (int h = 1; h <= 5; ++h) {
    for (int r = own.first; r <= own.last; ++r) ponding_(r, 3) += pond_mm[h - 1];
    model_->RunStep(h, 1, 1, 2000);
  }
  model_->FlushStatistics();
  if (WorldRank() != 0) return;
  std::istringstream rows(test::ReadFile(dir_.file("lake5.txt")));
  std::string line;
  for (int header = 0; header < 3; ++header) std::getline(rows, line);
  double previous = start;
  int h = 0;
  double flows = 0;
  for (; std::getline(rows, line); ++h) {
    SCOPED_TRACE(line);
    ASSERT_LT(h, 5);
    std::istringstream row(line);
    std::vector<double> v;
    for (double x = 0; row >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 34u);
    const double volume = v[6], in = v[7], out = v[10], irrigation = v[13], abstraction = v[28];
    const double ponding = 3 * pond_mm[h] * 0.1;
    // Six digits printed: about 5e-4 m3 per value.
    EXPECT_NEAR(volume - previous, in - out - irrigation - abstraction + ponding, 5e-3);
    flows += in + out + abstraction;
    previous = volume;
  }
  EXPECT_EQ(h, 5);
  EXPECT_GT(flows, 10) << "water moved through the lake";
}

}  // namespace
}  // namespace tolvo
