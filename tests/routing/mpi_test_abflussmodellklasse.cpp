// The discharge routing sub-model under 1, 2 and 3 processes: process 0 holds the network
// and the hand-over arrays, every other process is switched off; section values that
// cannot be used fail on process 0 with their entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <span>
#include <sstream>
#include <string>

#include "framework/statistics_registry.h"
#include "framework/tracer_settings_record.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_model_fixture.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

using test::CodeOf;
using test::WorldRank;

constexpr double N = kNodata;

using RoutingModelTest = test::RoutingModelFixture;
using test::Head;
using test::kChannel;

TEST_F(RoutingModelTest, OnlyTheFirstProcessRoutes) {
  const struct { int module_switch; } cases[] = {{1}, {2}, {3}};  // any switch but 0 and 2 routes like 1
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module_switch);
    console_.str("");
    table_[3] = grid_entry();
    // One tracer with a half-life of one hour: over a 60-min step it halves, over each of
    // the four sub-intervals it keeps 0.5^(1/4).
    tracers_.assign(2, {});
    tracers_[1].name = "cl_";
    tracers_[1].radioactive = 1;
    tracers_[1].half_time = 1.0 / 24;
    tracers_[1].statext = "sta";
    tracers_[1].statcode = 2001;
    ASSERT_EQ(Build(Section(c.module_switch), 1), 0) << console_.str();
    if (WorldRank() != 0) {
      EXPECT_EQ(model_->IsActive(), 0);
      EXPECT_EQ(model_->switch_as_read(), c.module_switch);
      EXPECT_EQ(model_->GetRoutingTarget(), nullptr);
      EXPECT_EQ(model_->GetAbfrel(), nullptr);
      EXPECT_EQ(model_->GetMaxIrrig(), nullptr);
      EXPECT_EQ(model_->GetMaxIrrigFromReservoirs(), nullptr);
      EXPECT_EQ(model_->prec_on_lakes_index(), 0);
      EXPECT_FALSE(table_[3].identifier.has_value());
      continue;
    }
    EXPECT_EQ(model_->IsActive(), c.module_switch);
    EXPECT_EQ(model_->switch_as_read(), 1);
    EXPECT_NEAR(tracers_[1].decay_factor, 0.5, 1e-9);
    EXPECT_NEAR(tracers_[1].substep_decay_factor, std::pow(0.5, 0.25), 1e-9);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("cl_routi.sta")));
    EXPECT_TRUE(Logged("file abfluss, compiled at "));

    // The section's values in their order.
    EXPECT_EQ(model_->table_range().qmin, 1);
    EXPECT_EQ(model_->table_range().qmax, 10000);
    EXPECT_EQ(model_->table_range().intervals, 40);
    EXPECT_EQ(model_->sub_interval_count(), 4);
    // The table completes its name with the output directory.
    EXPECT_EQ(model_->statistics_file(), dir_.file("Qstat.txt"));
    EXPECT_EQ(model_->statistics_code(), 2001);
    EXPECT_EQ(model_->observed_file(), "obs.txt");
    EXPECT_EQ(std::vector<int>(model_->gauge_columns().begin(), model_->gauge_columns().end()),
              (std::vector<int>{0, 0, 3}));
    EXPECT_EQ(model_->rsquare_offset(), 5);
    EXPECT_EQ(model_->description_counts().tg, 1);
    EXPECT_EQ(model_->description_counts().ol, 1);
    EXPECT_TRUE(Logged("number inbetween areas (routings)    : 1"));
    EXPECT_TRUE(Logged("so the total of routingchannels is   : 1"));

    // abfrel from the sub-basin table: 0.05 km2, shares 2/5 and 3/5; sub-basin 2 drains
    // both once its routing object has weighed its tributary.
    const AreaShares* abfrel = model_->GetAbfrel();
    ASSERT_NE(abfrel, nullptr);
    ASSERT_EQ(abfrel->relative_area.size(), 3u);
    EXPECT_NEAR(abfrel->relative_area[0], 0.05, 1e-15);
    EXPECT_DOUBLE_EQ(abfrel->relative_area[1], 0.4);
    EXPECT_DOUBLE_EQ(abfrel->relative_area[2], 1.0);
    EXPECT_EQ(abfrel->scale, (std::vector<double>{1, 1, 1}));
    const RoutingTarget* target = model_->GetRoutingTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->tributaries, (std::vector<int>{0, 1, 0, 0, 0}));
    EXPECT_EQ(target->target, (std::vector<int>{0, 2, 0}));
    EXPECT_EQ(target->object_number, (std::vector<int>{0, 0, 1}));
    EXPECT_TRUE(Logged("reading routing description 1"));
    EXPECT_TRUE(Logged("error opening obs.txt")) << console_.str();
    EXPECT_TRUE(Logged("Routing will be done without comparison to observed discharge data!"));
    EXPECT_EQ(model_->observed_past_end(), 10);
    EXPECT_FALSE(model_->observed_substitution());
    ASSERT_NE(model_->GetMaxIrrig(), nullptr);
    EXPECT_EQ(model_->GetMaxIrrig()->tracer_count(), 1);
    EXPECT_EQ(model_->GetMaxIrrig()->last_index(), 2);
    EXPECT_EQ(model_->GetMaxIrrigFromReservoirs()->last_index(), 2);
    EXPECT_EQ(model_->sub_interval_flow().sub_interval_count(), 4);
    EXPECT_EQ(model_->sub_interval_flow().last_flow_index(), 2);
    EXPECT_EQ(model_->translation_cascade().last_flow_index(), 2);

    // "PrecOnLakes" takes the first free entry, on process 0 only, and leaves it at the end.
    EXPECT_EQ(model_->prec_on_lakes_index(), 3);
    EXPECT_EQ(table_[3].identifier, "PrecOnLakes");
    EXPECT_EQ(table_[3].file_name, "PrecOnLakes");
    EXPECT_EQ(table_[3].values.rows().first, 1);
    EXPECT_EQ(table_[3].values.rows().last, 2);
    model_->DeleteModule();
    EXPECT_FALSE(table_[3].identifier.has_value());
  }
}

TEST_F(RoutingModelTest, SwitchZeroReadsTwoLinesAndWritesNothing) {
  // Neither the lines after the time step nor the sub-basin grid are looked at.
  table_[2] = grid_entry();
  ASSERT_EQ(Build(Section(0, "not a number\n")), 0) << console_.str();
  EXPECT_EQ(model_->IsActive(), 0);
  EXPECT_EQ(model_->switch_as_read(), WorldRank() == 0 ? 1 : 0);
  EXPECT_EQ(model_->GetAbfrel(), nullptr);
  EXPECT_EQ(model_->GetRoutingTarget(), nullptr);
  EXPECT_EQ(model_->GetMaxIrrig(), nullptr);
  EXPECT_EQ(model_->GetMaxIrrigFromReservoirs(), nullptr);
  EXPECT_FALSE(table_[2].identifier.has_value());
  model_->DeleteModule();
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "c.ctl.$$$" || name.starts_with("d")) << name;
  }
}

TEST_F(RoutingModelTest, ADescriptionWithoutRoutingObjectsStillHasEveryArray) {
  ASSERT_EQ(Build(Section(1, "1 10000 40 4\nQ.txt 0\nnone\n0\n0\nno network here\n")), 0) << console_.str();
  if (WorldRank() != 0) return;
  EXPECT_EQ(model_->description_counts().tg, 0);
  EXPECT_TRUE(Logged("number inbetween areas (routings)    : 0"));
  ASSERT_NE(model_->GetAbfrel(), nullptr);
  EXPECT_EQ(model_->GetAbfrel()->relative_area.size(), 3u);
  EXPECT_EQ(model_->GetRoutingTarget()->tributaries.size(), 5u);
  EXPECT_EQ(model_->GetMaxIrrig()->last_index(), 2);
  EXPECT_EQ(model_->sub_interval_flow().last_flow_index(), 2);
  EXPECT_FALSE(model_->translation_cascade().empty());
  EXPECT_GT(model_->prec_on_lakes_index(), 0);
}

// Values that cannot be used fail on process 0, which alone reads them; the other
// processes are switched off before.
TEST_F(RoutingModelTest, UnusableSectionValuesFailWithTheirEntry) {
  const auto rest = [](const std::string& line3, const std::string& gauges = "0\n") {
    return line3 + "\nQ.txt 0\nnone\n" + gauges + "0\nend\n";
  };
  const struct {
    const char* what;
    std::string section;
    int code;
    std::string entry;
    bool at_end_of_file = false;
  } cases[] = {
      {"three values on line 3", Section(1, rest("1 10000 40")), 17,
       "values for min/max specific discharge and/or discharge and time interval splitting   \n"
       "not found in control file"},
      {"qmin 0", Section(1, rest("0 10000 40 4")), 17,
       "(third line) in [routing_model]: qmin 0, qmax 10000, intervals 40, sub-intervals 4; expected qmin > 0"},
      {"qmax not above qmin", Section(1, rest("10 10 40 4")), 17, "qmin 10, qmax 10, intervals 40, sub-intervals 4"},
      {"qmax beyond any number", Section(1, rest("1 inf 40 4")), 17, "qmin 1, qmax inf, intervals 40"},
      {"less than one interval", Section(1, rest("1 10000 0.5 4")), 17, "intervals 0.5, sub-intervals 4; expected"},
      {"no sub-interval", Section(1, rest("1 10000 40 0")), 17, "intervals 40, sub-intervals 0; expected"},
      {"qmin no number", Section(1, rest("nan 10000 40 4")), 17, "qmin nan, qmax 10000"},
      {"gauge of a code without sub-basin", Section(1, rest("1 10000 40 4", "1\n7 1\n")), 17,
       "the subbasin code 7 for column indexing in routing model is no subbasin code"},
      {"gauge of code 0", Section(1, rest("1 10000 40 4", "1\n0 1\n")), 17,
       "the subbasin code 0 for column indexing in routing model is no subbasin code"},
      {"gauge column no number", Section(1, rest("1 10000 40 4", "1\n1 x\n")), 17,
       "error reading a column number for column indexing in routing model"},
      {"gauge code no number", Section(1, rest("1 10000 40 4", "1\nx 1\n")), 17,
       "error reading a subbasin index for column indexing in routing model"},
      {"statistics code missing", Section(1, "1 10000 40 4\nQ.txt\n"), 17,
       "error in control file, name of the Qstatfiles for routing_model; routing_modelnot found!"},
      {"description without its end", Section(1, "1 10000 40 4\nQ.txt 0\nnone\n0\n0\nTG 2 (A=1)\n"), 38,
       "error reading a routing description from control file! (eof reached).", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    console_.str("");
    table_[3] = grid_entry();
    EXPECT_EQ(Build(c.section, 0, !c.at_end_of_file), WorldRank() == 0 ? c.code : 0);
    if (WorldRank() == 0) {
      EXPECT_TRUE(Logged(c.entry)) << console_.str();
    }
  }
}

TEST_F(RoutingModelTest, AFullGridTableLeavesNoEntryForPrecOnLakes) {
  for (int i = 3; i <= kLastGridIndex; ++i) {
    table_[i].file_name = "taken";
    table_[i].identifier = "taken" + std::to_string(i);
  }
  EXPECT_EQ(Build(Section(1)), WorldRank() == 0 ? 12 : 0);
  if (WorldRank() == 0) {
    EXPECT_TRUE(Logged("no more free grids in memory, (max. 1000)!")) << console_.str();
  }
}

TEST_F(RoutingModelTest, TheSecondReadingRefusesWhatTheNetworkCannotHold) {
  const std::string long_tail(1198 - std::string("TG 2 (A=0.05, s=1)").size(), ' ');
  const struct {
    const char* what;
    std::string description;
    int code;
    std::string entry;
  } cases[] = {
      {"a line of 1198 characters", "TG 2 (A=0.05, s=1)" + long_tail + "\nend\n", 0, "reading routing description 1"},
      {"a closing line longer than a block line", "TG 2 (A=0.05, s=1)\nend" + std::string(1300, ' '), 0,
       "reading routing description 1"},
      {"a line of 1199 characters", "TG 2 (A=0.05, s=1)" + long_tail + " \nend\n", 40,
       "string is too long (max. 1200 chars):"},
      {"a block of more than 12000 characters",
       "TG 2 (A=0.05, s=1)\n" +
           [] {
             std::string lines;
             for (int i = 0; i < 11; ++i) lines += " OL" + std::string(1100, ' ') + "\n";
             return lines;
           }() +
           "end\n",
       40, "routing description 1 holds 12151 characters (max. 12000 chars)"},
      {"the same sub-basin in two blocks", "TG 2 (A=0.05, s=1)\nTG 2 (A=0.05, s=1)\nend\n", 41,
       "routing description 2, entry TG 2: sub-basin 2 already has routing description 1"},
      {"a tributary of two blocks",
       "TG 2 (A=0.05, s=1)\n OL 1" + kChannel + "\nTG 1 (A=0.02, s=1)\n OL 2" + kChannel + "\n OL 2" + kChannel +
           "\nend\n",
       41, "routing description 2, entry OL 2: sub-basin 2 already flows into sub-basin 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    console_.str("");
    table_[3] = grid_entry();
    EXPECT_EQ(Build(Section(1, Head() + c.description)), WorldRank() == 0 ? c.code : 0);
    if (WorldRank() == 0) {
      EXPECT_TRUE(Logged(c.entry)) << console_.str();
    }
  }
}

TEST_F(RoutingModelTest, ABlockBeforeItsTributarysBlockIsReportedOnce) {
  ASSERT_EQ(Build(Section(1, Head() + "TG 2 (A=0.05, s=1)\n OL 1" + kChannel + "\nTG 1 (A=0.02, s=1)\nend\n")), 0)
      << console_.str();
  if (WorldRank() != 0) return;
  const std::string console = console_.str();
  const std::string warning = "routing description 1 (TG 2) comes before routing description 2 (TG 1)";
  ASSERT_NE(console.find(warning), std::string::npos) << console;
  EXPECT_EQ(console.find(warning, console.find(warning) + 1), std::string::npos);
}

TEST_F(RoutingModelTest, NoRunoffFailsWith43) {
  ASSERT_EQ(Build(Section(1)), 0) << console_.str();
  EXPECT_EQ(CodeOf([&] { model_->SetRunoffInput({}); }), WorldRank() == 0 ? 43 : 0);
  if (WorldRank() == 0) {
    EXPECT_TRUE(Logged("No valid discharges for discharge routing!")) << console_.str();
  }
}

// The start-up routes the first runoff until it has passed the slowest channel: N times,
// one dot each; none when the state comes from storage grids.
TEST_F(RoutingModelTest, StartUpRoutingsFollowTheSlowestChannel) {
  for (int readgrids : {0, 1}) {
    SCOPED_TRACE(readgrids);
    console_.str("");
    test::WriteFile(dir_.file("c.ctl.$$$"),
                    Section(1, Head() + "TG 2 (A=0.05, s=1)\n OL 1 (kh=1, kv=2, bm=2, bf=10, d=0.5, Mm=25, Mf=15, "
                                        "I=0.0001, L=300, Ac=0.02)\nend\n") +
                        kOutputInterval);
    settings_.compiled_control_file = dir_.file("c.ctl.$$$");
    model_ = std::make_unique<abflussmodellklasse>(log_, registry_, settings_, readgrids, 0, tracers_);
    std::vector<std::vector<double>> runoff = {{0, 1.0, 2.0}};
    model_->SetRunoffInput(runoff);
    std::vector<ZoneRecord> demand(3, ZoneRecord{.n = 1, .sx = 0.5, .zonenwert = 0, .rel = 0.5, .RelCellSum = 1});
    model_->SetIrrigationDemand(demand);
    model_->InitRouting();
    if (WorldRank() != 0) continue;
    const std::string console = console_.str();
    const std::smatch found = [&] {
      std::smatch m;
      std::regex_search(console, m, std::regex(R"(routing the initialization discharges \((\d+) times\)(\.*))"));
      return m;
    }();
    if (readgrids != 0) {
      EXPECT_TRUE(found.empty()) << console;
      continue;
    }
    ASSERT_FALSE(found.empty()) << console;
    const int n = std::stoi(found[1].str());
    // One step of 60 minutes per whole hour of the slowest travel time.
    const double hours = std::trunc(model_->routing_objects()[0]->channel(1).table.t[1]);
    EXPECT_EQ(n, std::max(1, static_cast<int>(hours)));
    EXPECT_GT(n, 1);
    EXPECT_EQ(found[2].length(), static_cast<std::size_t>(n));
    // Start-up routings take no irrigation water and restore the runoff of every sub-basin.
    for (double v : (*model_->GetMaxIrrig())[0]) EXPECT_EQ(v, 0);
    for (double v : (*model_->GetMaxIrrigFromReservoirs())[0]) EXPECT_EQ(v, 0);
    EXPECT_EQ(model_->routed_discharge()[0][1], 1.0);
  }
}

// A channel of `length_m` metres on a gentle slope, slow enough to take hours.
std::string SlowChannel(int length_m) {
  return " (kh=1, kv=2, bm=2, bf=10, d=0.5, Mm=25, Mf=15, I=0.0001, L=" + std::to_string(length_m) + ", Ac=0.02)\n";
}

// The start-up covers, for every routing object, the whole hours of its slowest channel at
// the smallest discharge, summed over the objects: on a branched network more than any
// single path, so that every channel is filled whatever way the water takes. Two branches
// meet at the outlet 3: 1 -> 2 -> 3 over two channels of 300 m, and 5 -> 4 -> 3 over
// 200 m and 100 m.
TEST_F(RoutingModelTest, StartUpRoutingsSumTheSlowestChannelOfEveryObject) {
  const int n =
      StartUpCount({{1, 2, 3}, {4, 5, N}},
                   "TG 2 (A=0.02, s=1)\n OL 1" + SlowChannel(300) + "TG 4 (A=0.02, s=1)\n OL 5" + SlowChannel(200) +
                       "TG 3 (A=0.05, s=1)\n OL 2" + SlowChannel(300) + " OL 4" + SlowChannel(100));
  if (WorldRank() != 0) return;
  const int one_in_two = Hours(0, 1), five_in_four = Hours(1, 1), two_in_three = Hours(2, 1),
            four_in_three = Hours(2, 2);
  ASSERT_GT(five_in_four, 0);
  // 60-minute steps: one routing per hour of the sum.
  EXPECT_EQ(n, one_in_two + five_in_four + std::max(two_in_three, four_in_three));
}

// An internal abstraction hands the water of sub-basin 1 (300 m to sub-basin 2) to a 300 m
// inflow channel of sub-basin 3, which drains 100 m on to the outlet 4: the inflow channel
// counts as the slowest of object 3 like any other channel.
TEST_F(RoutingModelTest, StartUpRoutingsCountTheInflowChannelsOfAnObject) {
  const int n = StartUpCount({{1, 2, 3}, {4, 4, N}}, "TG 2 (A=0.02, s=1)\n OL 1" + SlowChannel(300) +
                                                         " AL 1 = intern 0 0.5 1e30 mm\nTG 3 (A=0.01, s=1)\n"
                                                         " ZL 1 = intern" +
                                                         SlowChannel(300) + "TG 4 (A=0.05, s=1)\n OL 2" +
                                                         SlowChannel(200) + " OL 3" + SlowChannel(100));
  if (WorldRank() != 0) return;
  const int one_in_two = Hours(0, 1), transfer_in_three = Hours(1, 1), two_in_four = Hours(2, 1),
            three_in_four = Hours(2, 2);
  ASSERT_GT(transfer_in_three, 0);
  EXPECT_EQ(n, one_in_two + transfer_in_three + std::max(two_in_four, three_in_four));
}

// The routing's tracer table holds the routed concentration of every sub-basin. Sub-basin 1
// (0.02 km2, no routing object) hands its runoff of 8 mg/l on unchanged; sub-basin 2
// (0.03 km2, 3 mg/l) takes it through a channel without retention (kh = kv = 0.001 h).
// With a steady 1 mm on sub-basin 1 and 0.5 mm on sub-basin 2, the outlet mixes
// 20 m3 at 8 mg/l with 15 m3 at 3 mg/l: (160 + 45) / 35 = 5.857142857 mg/l (hand
// calculation). Then the runoff varies for a day, and the tracer mass through the
// routing closes: what came in is what left at the outlet plus what the channel gained.
TEST_F(RoutingModelTest, TheTracerTableShowsTheRoutedConcentrationAndTheMassCloses) {
  tracers_.assign(2, {});
  tracers_[1].name = "cl_";
  tracers_[1].statext = "sta";
  tracers_[1].statcode = 2001;
  // Tables from 100 to 1000 l/s/km2, which the runoff of 0.2 to 1.8 mm/h does not leave.
  ASSERT_EQ(Build(Section(1,
                          "100 1000 40 4\nQstat.txt 2001\nnone\n0\n0\nTG 2 (A=0.05, s=1)\n OL 1 (kh=0.001, kv=0.001, "
                          "bm=2, bf=10, d=0.5, Mm=25, "
                          "Mf=15, I=0.0001, L=3000, Ac=0.02)\nend\n"),
                  1),
            0)
      << console_.str();
  std::vector<std::vector<double>> runoff = {{0, 1.0, 0.5}, {0, 8, 3}};
  model_->SetRunoffInput(runoff);
  model_->InitRouting();
  constexpr int kSteady = 24, kSteps = 48;
  const auto run_step = [&](int k) { model_->RunStep((k - 1) % 24 + 1, 1 + (k - 1) / 24, 1, 2000); };
  if (WorldRank() != 0) {
    for (int k = 1; k <= kSteps; ++k) run_step(k);
    return;
  }
  const Channel& channel = model_->routing_objects()[0]->channel(1);
  const int K = model_->sub_interval_count();
  // Water [m3] (t = 0) and tracer mass [m3 times mg/l] (t = 1) in the channel: in every
  // sub-channel, the elements behind the K that left in the step and its overlap store.
  const int n_reaches = channel.table.reach_count;
  const int block_length = channel.table.cascade_length / n_reaches;
  const auto stored = [&](int t) {
    const std::size_t st = static_cast<std::size_t>(t);
    const std::vector<double>& water = model_->translation_cascade()(0, 1);
    const std::vector<double>& tracer = model_->translation_cascade()(t, 1);
    double sum = 0;
    for (int S = 1; S <= n_reaches; ++S) {
      sum += channel.overlap_store[st][static_cast<std::size_t>(S)];
      for (int x = block_length * (S - 1) + K + 1; x <= channel.fill_position[static_cast<std::size_t>(S)]; ++x) {
        const std::size_t sx = static_cast<std::size_t>(x);
        sum += water[sx] * (t > 0 ? tracer[sx] : 1.0);
      }
    }
    return sum / K * 0.02 * 1000;
  };
  for (int k = 1; k <= kSteady; ++k) run_step(k);
  std::array<double, 2> in{}, out{};
  const std::array<double, 2> before = {stored(0), stored(1)};
  for (int k = kSteady + 1; k <= kSteps; ++k) {
    runoff[0][1] = 1 + 0.8 * std::sin(k / 3.0);
    runoff[0][2] = 0.5 + 0.4 * std::cos(k / 5.0);
    run_step(k);
    const std::span<const double> water = model_->routed_discharge()[0];
    const std::span<const double> tracer = model_->routed_discharge()[1];
    for (std::size_t t = 0; t <= 1; ++t) {
      in[t] += (runoff[0][1] * (t > 0 ? 8 : 1) * 0.02 + runoff[0][2] * (t > 0 ? 3 : 1) * 0.03) * 1000;
      out[t] += water[2] * 0.05 * 1000 * (t > 0 ? tracer[2] : 1.0);
    }
  }
  for (int t = 0; t <= 1; ++t) {
    SCOPED_TRACE(t);
    const std::size_t st = static_cast<std::size_t>(t);
    EXPECT_GT(stored(t), 0);
    EXPECT_NEAR(in[st], out[st] + stored(t) - before[st], 1e-9 * in[st]);
  }
  model_->FlushStatistics();
  std::istringstream table(test::ReadFile(dir_.file("cl_routi.sta")));
  std::string line;
  for (int header = 0; header < 3; ++header) std::getline(table, line);
  int rows = 0;
  while (std::getline(table, line)) {
    SCOPED_TRACE(line);
    std::istringstream values(line);
    int year = 0, month = 0, day = 0, hour = 0;
    double first = 0, second = 0;
    ASSERT_TRUE(values >> year >> month >> day >> hour >> first >> second);
    ++rows;
    EXPECT_EQ(first, 8);
    if (rows <= kSteady) {
      EXPECT_NEAR(second, 205.0 / 35, 1e-5);
    }
    // Between the concentrations of the two runoffs, whatever the mix of the water.
    EXPECT_GT(second, 3);
    EXPECT_LT(second, 8);
  }
  EXPECT_EQ(rows, kSteps);
}

}  // namespace
}  // namespace tolvo
