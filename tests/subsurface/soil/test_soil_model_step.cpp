#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "setup/spin_up.h"
#include "subsurface/soil/soil_model_fixture.h"
#include "subsurface/soil/subbasin_runoff.h"
#include "tables/irrigation_table.h"

namespace tolvo::test {
namespace {

TEST(SubbasinRunoff, FlowTimesBecomeWholeSteps) {
  struct Case {
    double t, steps;
  };
  // Steps of 60 min: up to one step is zone 1, one second more is zone 2; unusable times
  // are −1, which the zone ranking puts into zone 1.
  for (const Case& k : {Case{1, 1}, Case{3600, 1}, Case{3601, 2}, Case{0, 1}, Case{7200, 2}, Case{7201, 3},
                        Case{-9999, -1}, Case{-5, -1}, Case{NAN, -1}}) {
    SCOPED_TRACE(k.t);
    EXPECT_EQ(flow_time_in_steps(k.t, 60, -9999), k.steps);
  }
}

class SoilStepTest : public SoilModelTest {
 protected:
  int SetUp2() {
    return InFolder([&] {
      model_->selectInfiltrationInput(false);
      model_->InitTracers(0, {}, registry_, StatisticsRegistry::kCapacity);
    });
  }
  void Step(const ModelDate& d) {
    ASSERT_EQ(InFolder([&] {
                model_->prepareTimeStep(d);
                model_->SubStep(d);
                model_->concentrateSubbasinRunoff(d);
              }),
              0);
  }
  static void Fill(GridView g, double v) {
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) g(r, c) = v;
    }
  }
  // One model step of n sub-steps; returns the base flow the columns of sub-basin 2 drew
  // over it, as their mean [mm].
  double StepDrawingBaseflow(const ModelDate& d, int n) {
    double drawn = 0;
    EXPECT_EQ(InFolder([&] {
                model_->prepareTimeStep(d);
                for (int k = 0; k < n; ++k) {
                  model_->SubStep(d);
                  double sum = 0;
                  for (int r = 2; r <= kRows; ++r) {
                    for (int c = 1; c <= kCols; ++c) sum += model_->DrawnBaseflow()(r, c);
                  }
                  drawn += sum / ((kRows - 1) * kCols);
                }
                model_->concentrateSubbasinRunoff(d);
              }),
              0);
    return drawn;
  }
  // Mean of a grid over the cells of sub-basin 2 (rows 2..4).
  double MeanOfSubbasin2(const std::string& id) {
    double sum = 0;
    for (int r = 2; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) sum += grid(id)(r, c);
    }
    return sum / ((kRows - 1) * kCols);
  }
};

// Rain on a basin without flow times: every step the direct runoff and interflow of a
// sub-basin reach its outlet as its mean over its cells and pass the linear storages; the
// total runoff is their sum with the base flow; the water of the cells balances.
TEST_F(SoilStepTest, RainReachesTheOutletsThroughTheStoragesAndTheWaterBalances) {
  GridView rain = Add("precipitation", 0);
  Add("GlacierizedCells", 0.3);
  Fill(grid("pot_transpiration1"), 0.1);
  Fill(grid("potential_evaporation"), 0.05);
  ASSERT_EQ(Build(SoilSectionText{}), 0);
  ASSERT_EQ(SetUp2(), 0);
  EXPECT_EQ(model_->getRiverflowTable(), nullptr) << "no river records without the groundwater model";
  double qdd = 0;
  const double a = std::exp(-60.0 / 120);
  for (int h = 0; h < 12; ++h) {
    SCOPED_TRACE(h);
    Fill(rain, h < 6 ? 20 : 0);
    const double water_before = model_->own_cells_water_mm();
    double et_before = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) et_before += r == 1 && c == 3 ? 0 : grid("real_transpiration0")(r, c);
    }
    Step({2020, 6, 1, h});
    double input = 0, out = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (r == 1 && c == 3) continue;
        input += rain(r, c);
        out += grid("directflow")(r, c) + grid("interflow")(r, c) + grid("baseflow")(r, c) +
               grid("real_transpiration0")(r, c);
      }
    }
    EXPECT_NEAR(input, out - et_before + model_->own_cells_water_mm() - water_before, 1e-8);
    // The soil part (0.7) of every cell brings its direct runoff, the glacier part none.
    const double qd = model_->getQD()[0][2];
    EXPECT_NEAR(qd, 0.7 * MeanOfSubbasin2("directflow"), 1e-12);
    qdd = a * qdd + (1 - a) * qd;
    EXPECT_NEAR(model_->getQDd()[0][2], qdd, 1e-12);
    EXPECT_NEAR(model_->getQg()[0][2], model_->getQDd()[0][2] + model_->getQIi()[0][2] + model_->getQBb()[0][2], 1e-12);
    if (h == 3) {
      EXPECT_GT(qd, 0) << "20 mm/h exceed what the loam takes";
    }
  }
}

// The base flow statistic and the sub-basin base flow hold mm per step: the water the
// columns drew from their saturated zones in the step's sub-steps. The rate from the
// water table is a step's amount shared by the sub-steps, so one and four sub-steps give
// the same base flow to within the change of the water table inside the step.
TEST_F(SoilStepTest, BaseFlowOfAStepIsTheWaterDrawnInItsSubSteps) {
  std::vector<double> first_step;
  for (const int n : {1, 4}) {
    SCOPED_TRACE(std::to_string(n) + " sub-steps");
    MakeBasin();
    Add("precipitation", 0);
    ASSERT_EQ(Build(SoilSectionText{}, "", n), 0);
    ASSERT_EQ(SetUp2(), 0);
    for (int h = 0; h < 3; ++h) {
      const ModelDate d{2020, 6, 1, h};
      const double drawn = StepDrawingBaseflow(d, n);
      EXPECT_GT(drawn, 0);
      EXPECT_NEAR(model_->getQBb()[0][2], drawn, 1e-12 * drawn);
      if (h == 0) first_step.push_back(drawn);
    }
  }
  ASSERT_EQ(first_step.size(), 2u);
  EXPECT_NEAR(first_step[1], first_step[0], 0.01 * first_step[0]);
}

// Irrigation from groundwater: the irrigation model left 0.2 mm on every cell and added it
// to the precipitation; the columns pump it from their saturated zones with the base flow.
// The sub-basin's base flow is the water drawn less the water pumped, for one and four
// sub-steps, and "irrigation_amounts" keeps the step's irrigation for the irrigation model.
TEST_F(SoilStepTest, GroundwaterIrrigationIsPumpedAndIsNoBaseFlowOfTheSubbasin) {
  constexpr double kIrrigation = 0.2;  // [mm per step]
  for (const int n : {1, 4}) {
    SCOPED_TRACE(std::to_string(n) + " sub-steps");
    MakeBasin();
    IrrigationTable irrigation(2);
    irrigation[1].method = IrrigationMethod::DemandBySuction;
    irrigation[1].origin = 1;
    irrigation[1].psi_dry = 10;
    irrigation[1].psi_wet = 2;
    settings_.irrigation = &irrigation;
    Add("irrigation_codes", 1);
    GridView rain = Add("precipitation", kIrrigation);
    ASSERT_EQ(Build(SoilSectionText{}, "", n), 0) << console_.str();
    ASSERT_EQ(SetUp2(), 0);
    for (int h = 0; h < 3; ++h) {
      const ModelDate d{2020, 6, 1, h};
      Fill(grid("irrigation_amounts"), kIrrigation);
      Fill(rain, kIrrigation);
      const double drawn = StepDrawingBaseflow(d, n);
      EXPECT_GT(drawn, kIrrigation);
      EXPECT_NEAR(model_->getQBb()[0][2], drawn - kIrrigation, 1e-12 * drawn);
      EXPECT_NEAR(MeanOfSubbasin2("irrigation_amounts"), kIrrigation, 1e-15);
    }
  }
  settings_.irrigation = nullptr;
}

// Irrigation from groundwater plans with "Max_Pumping" and the fields get what it plans, so
// the pumpable water must be water the saturated zone holds. Hand values: five layers of
// 0.1 m with θs 0.43; layers 1 and 2 at 0.3, the water table's layer 3 at field capacity,
// layer 4 saturated and layer 5 drained to field capacity below it: only layer 4 holds
// water above field capacity, (0.43 − θfc) · 100 mm. The irrigation asks 50 mm in the
// step, the irrigation model's rule caps it at "Max_Pumping", and the two sub-steps pump
// all of it; the cells' water balance closes with the pumped water leaving as base flow
// drawn and arriving as precipitation, and the sub-basin's base flow holds none of it.
TEST_F(SoilStepTest, GroundwaterIrrigationGetsNoMoreThanTheSaturatedZoneHolds) {
  MakeBasin();
  IrrigationTable irrigation(2);
  irrigation[1].method = IrrigationMethod::DemandBySuction;
  irrigation[1].origin = 1;
  irrigation[1].psi_dry = 10;
  irrigation[1].psi_wet = 2;
  settings_.irrigation = &irrigation;
  Add("irrigation_codes", 1);
  GridView rain = Add("precipitation", 0);
  ASSERT_EQ(Build(SoilSectionText{}, "", 2), 0) << console_.str();
  ASSERT_EQ(SetUp2(), 0);
  const double fc = soils_[1].ThetaForSuction(4, 3.45);
  const auto basin = [](int r, int c) { return !(r == 1 && c == 3); };
  StackView theta = stack("theta");
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (!basin(r, c)) continue;
      const double contents[] = {0, 0.3, 0.3, fc, 0.43, fc};
      for (int l = 1; l <= 5; ++l) theta(r, c, l) = contents[l];
      grid("groundwater_level")(r, c) = 3;
      grid("groundwater_distance")(r, c) = -0.3;
      grid("Theta_in_GWLEVEL")(r, c) = fc;
      grid("baseflow")(r, c) = 0;
    }
  }
  ASSERT_EQ(InFolder([&] { model_->updateMaxPumping(); }), 0);
  const double holds_mm = (0.43 - fc) * 100;
  GridView amounts = grid("irrigation_amounts");
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      if (!basin(r, c)) continue;
      ASSERT_NEAR(grid("Max_Pumping")(r, c), holds_mm, 1e-9) << r << "," << c;
      amounts(r, c) = std::min(50.0, grid("Max_Pumping")(r, c));
      rain(r, c) = amounts(r, c);
    }
  }
  const auto cells_water = [&] {
    double w = model_->own_cells_water_mm();
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) w += basin(r, c) ? grid("real_transpiration0")(r, c) : 0;
    }
    return w;
  };
  const double before = cells_water();
  double out = 0;
  ASSERT_EQ(InFolder([&] {
              model_->prepareTimeStep({2020, 6, 1, 0});
              for (int k = 0; k < 2; ++k) {
                model_->SubStep({2020, 6, 1, 0});
                for (int r = 1; r <= kRows; ++r) {
                  for (int c = 1; c <= kCols; ++c) {
                    if (basin(r, c)) {
                      out += grid("directflow")(r, c) + grid("interflow")(r, c) + model_->DrawnBaseflow()(r, c);
                    }
                  }
                }
              }
              model_->concentrateSubbasinRunoff({2020, 6, 1, 0});
            }),
            0);
  const double cells = kRows * kCols - 1;
  EXPECT_NEAR(holds_mm * cells, out + cells_water() - before, 1e-8) << "water made or lost";
  // The pumped water is drawn with the base flow but is no base flow of the sub-basin.
  EXPECT_LT(model_->getQBb()[0][2], 1e-3 * holds_mm);
  settings_.irrigation = nullptr;
}

// A surface storage read from the grid lists, with neither surface routing nor the
// silting-up model to refill or empty it: its 5 mm enter the soil once, in the first step,
// and the storage of the basin's cells is empty after it (cells outside keep theirs). Over
// four dry steps the cells' water, with their runoff and evapotranspiration, closes with
// 5 mm in.
TEST_F(SoilStepTest, SurfaceStorageWithoutSurfaceRoutingOrSiltingUpEntersTheSoilOnce) {
  Add("precipitation", 0);
  GridView surface = Add("SurfStorSiltingUp", 5);
  ASSERT_EQ(Build(SoilSectionText{}), 0);
  ASSERT_EQ(SetUp2(), 0);
  const auto cells_water = [&] {
    double w = model_->own_cells_water_mm();
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) w += r == 1 && c == 3 ? 0 : grid("real_transpiration0")(r, c);
    }
    return w;
  };
  const double before = cells_water();
  double out = 0;
  for (int h = 0; h < 4; ++h) {
    Step({2020, 6, 1, h});
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (r == 1 && c == 3) continue;
        out += grid("directflow")(r, c) + grid("interflow")(r, c) + grid("baseflow")(r, c);
        EXPECT_EQ(surface(r, c), 0) << r << "," << c;
      }
    }
  }
  EXPECT_EQ(surface(1, 3), 5) << "outside the basin";
  EXPECT_NEAR(5.0 * (kRows * kCols - 1), out + cells_water() - before, 1e-8);
}

TEST_F(SoilStepTest, FlowTimesBecomeZonesOfTheirSubbasin) {
  Add("precipitation", 0);
  GridView t = Add("flow_times", 1);
  // Sub-basin 1 (row 1): zones 1 and 2. Sub-basin 2: zones 1, 1, 2, 3 and one cell of no
  // flow time, which joins zone 1 with a warning.
  t(1, 2) = 3601;
  t(2, 1) = 3600;
  t(2, 2) = 3601;
  t(2, 3) = 7201;
  t(3, 1) = kNodata;
  ASSERT_EQ(Build(SoilSectionText{}), 0);
  ASSERT_EQ(SetUp2(), 0);
  EXPECT_EQ(model_->flow_time_zone_counts()[1], 2);
  EXPECT_EQ(model_->flow_time_zone_counts()[2], 3);
  EXPECT_EQ(t(2, 1), 1);
  EXPECT_EQ(t(2, 3), 3);
  EXPECT_EQ(t(3, 1), 1) << "no water waits in a zone that never reaches the outlet";
  EXPECT_NE(console_.str().find("cells of the flow travel time grid flow_times hold nodata"), std::string::npos);
  const std::string block = ReadFile(dir_.file("modell_0.log"));
  EXPECT_NE(block.find("flow time distribution:\nTG\t   1\t(  2\tZonen):\t0.500\t0.500\n"
                       "TG\t   2\t(  3\tZonen):\t0.778\t0.111\t0.111\n"),
            std::string::npos)
      << block;

  // No cell of sub-basin 1 in zone 1: the run stops with 61 and the sub-basin's index.
  MakeBasin();
  Add("precipitation", 0);
  Add("flow_times", 4000);
  ASSERT_EQ(Build(SoilSectionText{}), 0);
  EXPECT_EQ(SetUp2(), kFirstFlowTimeZoneEmpty);
  EXPECT_NE(console_.str().find("in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"),
            std::string::npos);

  // Without flow times: one zone each, and one line in the model log.
  MakeBasin();
  std::filesystem::remove(dir_.file("modell_0.log"));
  Add("precipitation", 0);
  ASSERT_EQ(Build(SoilSectionText{}), 0);
  ASSERT_EQ(SetUp2(), 0);
  EXPECT_EQ(model_->flow_time_zone_counts()[2], 1);
  EXPECT_NE(ReadFile(dir_.file("modell_0.log"))
                .find("flow time distribution will not be calculated since no flow time grid was provided\n"),
            std::string::npos);
}

// The water input is the first present of three grids, in an order that depends on
// whether interception runs before snow.
TEST_F(SoilStepTest, WaterInputIsTheFirstPresentOfThreeGrids) {
  struct Case {
    std::vector<std::string> present;
    bool interception_first;
    std::string chosen;
  };
  const Case cases[] = {
      {{"snowcover_outflow", "throughfall0", "precipitation"}, true, "snowcover_outflow"},
      {{"snowcover_outflow", "throughfall0", "precipitation"}, false, "throughfall0"},
      {{"throughfall0", "precipitation"}, true, "throughfall0"},
      {{"snowcover_outflow", "precipitation"}, false, "snowcover_outflow"},
      {{"precipitation"}, true, "precipitation"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.chosen + (k.interception_first ? " (interception first)" : ""));
    MakeBasin();
    for (const std::string& id : k.present) Add(id, 0);
    ASSERT_EQ(Build(SoilSectionText{}), 0);
    ASSERT_EQ(InFolder([&] { model_->selectInfiltrationInput(k.interception_first); }), 0);
    EXPECT_EQ(model_->water_input_index(), IndexOf(k.chosen));
  }
  MakeBasin();
  ASSERT_EQ(Build(SoilSectionText{}), 0);
  EXPECT_EQ(InFolder([&] { model_->selectInfiltrationInput(true); }), kMissingGrid);
}

// Hydrologic response units: a cell that is not its unit's master takes the state and the
// outputs of the master; the masters compute as without units, and a cell of another
// process's region is not touched. A unit number outside the unit table stops the run.
TEST_F(SoilStepTest, ResponseUnitCellsTakeTheirMastersValues) {
  const std::vector<HruRecord> units = {{},
                                        {.id = 1, .key = "a", .master_row = 2, .master_col = 1, .reserved = 0},
                                        {.id = 2, .key = "b", .master_row = 3, .master_col = 1, .reserved = 0}};
  const auto run = [&](bool with_units, double bad_unit) {
    MakeBasin();
    GridView rain = Add("precipitation", 0);
    GridView regions = Add("MPIRegions", 0);
    regions(3, 3) = 1;
    Fill(grid("pot_transpiration1"), 0.1);
    if (with_units) {
      GridView unit = Add("HydrologicResponseUnits", 0);
      GridView master = Add("MasterHydrologicResponseUnits", 1);
      using Cell = std::tuple<int, int, double>;
      for (const auto& [r, c, u] :
           std::initializer_list<Cell>{{2, 2, 1.0}, {2, 3, bad_unit}, {3, 2, 2.0}, {3, 3, 2.0}}) {
        unit(r, c) = u;
        master(r, c) = kNodata;
      }
      settings_.spin_up = 1;
      settings_.hrus = &units;
    }
    EXPECT_EQ(Build(SoilSectionText{}), 0);
    EXPECT_EQ(SetUp2(), 0);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) rain(r, c) = 4.0 * r + c;
    }
  };
  const auto values = [&](int r, int c) {
    std::vector<double> v;
    for (int l = 0; l <= 5; ++l) v.push_back(stack("theta")(r, c, l));
    for (const char* id : {"directflow", "interflow", "total_infiltration", "real_transpiration1"}) {
      v.push_back(grid(id)(r, c));
    }
    return v;
  };
  run(false, 1);
  for (int h = 0; h < 3; ++h) Step({2020, 6, 1, h});
  const std::vector<double> master_21 = values(2, 1), master_31 = values(3, 1), own_43 = values(4, 3);
  const std::vector<double> start_33 = values(3, 3);
  EXPECT_NE(values(2, 2), master_21) << "without units every cell computes its own rain";

  run(true, 1);
  for (int h = 0; h < 3; ++h) Step({2020, 6, 1, h});
  EXPECT_EQ(values(2, 1), master_21);
  EXPECT_EQ(values(3, 1), master_31);
  EXPECT_EQ(values(4, 3), own_43);
  EXPECT_EQ(values(2, 2), master_21);
  EXPECT_EQ(values(2, 3), master_21);
  EXPECT_EQ(values(3, 2), master_31);
  EXPECT_EQ(values(3, 3), start_33) << "the cell of another process stays as it was";

  run(true, 7);
  EXPECT_EQ(InFolder([&] { model_->SubStep({2020, 6, 1, 0}); }), kHruClassTooLarge);
  EXPECT_TRUE(Logged("the hydrologic response unit 7 of cell row 2, col 3 is not in the table")) << console_.str();
  settings_.spin_up = 0;
  settings_.hrus = nullptr;
}

// The control cell's series stay in memory until a flush writes them: one line per
// sub-step with the date and a value per layer (etr-detail one more, the soil
// evaporation first), an entry naming the file and the buffer's use; a flush right after
// writes nothing. The end of the run writes the control cell's water and the means.
TEST_F(SoilStepTest, ControlPointSeriesAreWrittenOnFlushAndTheRunEndsWithItsWaterLines) {
  Add("precipitation", 2);
  SoilSectionText section;
  section.control_point = "2 2";
  ASSERT_EQ(Build(section), 0);
  ASSERT_EQ(SetUp2(), 0);
  for (int h = 0; h < 3; ++h) Step({2020, 6, 1, h});
  const auto data_lines = [&](const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_.file(file)));
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("2020\t")) lines.push_back(line);
    }
    return lines;
  };
  EXPECT_TRUE(data_lines("theta.txt").empty()) << "nothing is written before the flush";
  ASSERT_EQ(InFolder([&] { model_->FlushStatistics(); }), 0);
  const std::vector<std::string> theta = data_lines("theta.txt");
  ASSERT_EQ(theta.size(), 3u);
  EXPECT_EQ(std::count(theta[0].begin(), theta[0].end(), '\t'), 3 + 5);
  const std::vector<std::string> etr = data_lines("etr.txt");
  ASSERT_EQ(etr.size(), 3u);
  EXPECT_EQ(std::count(etr[0].begin(), etr[0].end(), '\t'), 3 + 6);
  EXPECT_TRUE(Logged("write " + dir_.file("theta.txt")));
  EXPECT_TRUE(Logged("(" + std::to_string(3 * 8 * (5 + 4)) + " of 2097152 buffer-bytes)"));
  const std::string before = console_.str();
  ASSERT_EQ(InFolder([&] { model_->FlushStatistics(); }), 0);
  EXPECT_EQ(console_.str(), before) << "empty series write nothing";
  EXPECT_EQ(data_lines("theta.txt").size(), 3u);

  model_->SetInitialised(1);
  ASSERT_EQ(InFolder([&] { model_->finishModel(false); }), 0);
  const std::string log_text = ReadFile(dir_.file("modell_0.log"));
  EXPECT_NE(log_text.find("(mpi_rank 0) soil water content (control point r=2 c=2) at model-end: "), std::string::npos)
      << log_text;
  EXPECT_NE(log_text.find("mean soil water content for all cells at model-end: "), std::string::npos);
}

}  // namespace
}  // namespace tolvo::test
