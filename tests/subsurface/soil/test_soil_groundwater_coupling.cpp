// The soil model and the groundwater model coupled as the run couples them: per sub-step
// the soil columns draw the rate the aquifer handed back, then the aquifer takes the soil's
// water table and hands back the new rate. Without wells or fixed heads the aquifer only
// moves water between cells and to the layer below, so over the basin the hand-back equals
// the leakage into the lower layer, and the soil columns still keep their water balance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/tracer_settings_record.h"
#include "subsurface/groundwater/groundwater_fixture.h"
#include "subsurface/groundwater/gwflowclass.h"
#include "subsurface/soil/soil_model_fixture.h"

namespace tolvo::test {
namespace {

// Chloride as the one tracer, at `soil` mg/l in the soil and `aquifer` mg/l in the aquifers
// at the start, with its statistics written every step.
std::vector<TracerSettingsRecord> Chloride(double soil, double aquifer) {
  std::vector<TracerSettingsRecord> tracers(2);
  TracerSettingsRecord& t = tracers[1];
  t.name = "chl";
  t.max_conc = 1e6;
  t.soilini = soil;
  t.gwini = aquifer;
  t.path = "out/";
  t.statext = "sta";
  t.gridext = "grd";
  t.statcode = 2001;
  return tracers;
}

class SoilGroundwaterTest : public SoilModelTest {
 protected:
  // The evapotranspiration summed over the cells outside the river cell (row 1, column 3), mm.
  double EvapotranspirationOffTheRiver() {
    double sum = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) sum += r == 1 && c == 3 ? 0 : grid("real_transpiration0")(r, c);
    }
    return sum;
  }

  // Soil and a two-layer aquifer under a basin falling from row 1 to row 4, with a little
  // evapotranspiration; the section's river items as given.
  // What the tracer balances of soil and aquifers read: the soil's tracer amounts, the
  // elevation, the lower layer's heads, the two layers' concentrations, the hand-back, the
  // water-table layer and the soil's water contents.
  struct BalanceGrids {
    StackView soil_tracer;
    ConstGridView elevation, lower_head, top_conc, lower_conc, hand_back, table_layer;
    ConstStackView theta;
  };
  BalanceGrids TracerBalanceGrids() {
    return {stack("concstor_tracer_1_unsatzon_model"),
            grid("[elevation_model]"),
            grid("gw_head_2"),
            grid("concstor_tracer_1_layer_1_groundwater_flow"),
            grid("concstor_tracer_1_layer_2_groundwater_flow"),
            grid("baseflow"),
            grid("groundwater_level"),
            stack("theta")};
  }

  // The chloride of a cell [g] (concentrations in mg/l = g/m³, soil amounts in mg/l · mm):
  // the lower layer's, the soil's above its water-table layer, and from that layer down the
  // top layer's concentration times the soil's water (the next soil step takes it there),
  // less what the pending hand-back takes out at that concentration.
  static double CellChloride(const BalanceGrids& g, int r, int c) {
    constexpr double kArea = 100.0 * 100.0, kStep = 3600, kLayer = 0.1;
    constexpr double kSoilDepth = 0.5, kLowerThickness = 10, kLowerStorage = 0.05;
    const double bottom = g.elevation(r, c) - kSoilDepth - kLowerThickness;
    double m = g.lower_conc(r, c) * kLowerStorage * (g.lower_head(r, c) - bottom) * kArea;
    const int G = static_cast<int>(g.table_layer(r, c));
    for (int l = 0; l <= 5; ++l) {
      m += (l >= G ? g.theta(r, c, l) * kLayer * 1000 * g.top_conc(r, c) : g.soil_tracer(r, c, l)) * kArea / 1000;
    }
    return m - g.hand_back(r, c) * kStep * kArea * g.top_conc(r, c);
  }
  // As CellChloride, less the tracer the top layer owes with the water it owes: the water
  // the column could not give (its deficit) and the hand-back the column has yet to give
  // beyond its water.
  double CellChlorideOwed(const BalanceGrids& g, int r, int c) const {
    constexpr double kArea = 100.0 * 100.0;
    const ConstGridView owed = aquifer_->owed_tracer(1);
    return CellChloride(g, r, c) - (owed.empty() ? 0.0 : owed(r, c) * kArea);
  }

  // One step of the coupled model: the soil's preparation, the aquifer's step, the soil's
  // sub-step; the error code of the first that fails, 0 when none does.
  int StepCoupled(const ModelDate& d) {
    return InFolder([&] {
      model_->prepareTimeStep(d);
      aquifer_->BeginStep(d);
      model_->SubStep(d);
    });
  }

  // A fresh basin of coupled soil and aquifers with chloride, the rain bringing `rain_conc`.
  void BuildChlorideBasin(std::vector<TracerSettingsRecord>& tracers, double rain_conc, int sub_steps = 1) {
    aquifer_.reset();
    MakeBasin();
    std::filesystem::create_directories(dir_.path() / "out");
    Add("concflux_tracer_1_input", rain_conc);
    BuildCoupled(SoilSectionText{}, tracers, sub_steps);
  }

  // With tracers the aquifer publishes its concentrations before the soil takes them, as
  // the run sets them up.
  void BuildCoupled(const SoilSectionText& section, std::span<TracerSettingsRecord> tracers = {},
                    int sub_steps = 1) {
    rain_ = Add("precipitation", 0);
    Add("[elevation_model]", kElevation);
    // The land falls from row 1 to row 4, so that the aquifer moves water down the slope.
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) grid("[elevation_model]")(r, c) = kElevation - 0.5 * r;
    }
    for (const char* id : {"pot_transpiration1", "potential_evaporation"}) {
      GridView g = grid(id);
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) g(r, c) = 0.05;
      }
    }
    for (int n = 1; n <= 2; ++n) {
      const std::string k = std::to_string(n);
      Add("aquifer_thickness_" + k, 10);
      Add("gw_k_x_" + k, 1e-4);
      Add("gw_k_y_" + k, 1e-4);
      Add("gw_storage_coeff_" + k, 0.05);
      Add("gw_boundary_fix_h_" + k, kNodata);
      Add("gw_boundary_fix_q_" + k, kNodata);
    }
    Add("gw_kolmation_1", 1e-6);
    GroundwaterSection gw;
    gw.method = 2;
    ASSERT_EQ(Build(section, gw.Render(), sub_steps), 0);
    model_->groundwater_coupling = 1;
    // The aquifer numbers the sub-basins as the soil model ranked them.
    aquifer_settings_ = settings_;
    if (const SoilSubbasinTable* table = model_->getSubbasinTable(); table != nullptr) {
      aquifer_settings_.subbasins = table;
      aquifer_settings_.zones = {.zone_count = table->zone_count,
                                 .largest_code = table->largest_code,
                                 .zones = table->zones,
                                 .code_index = table->code_index,
                                 .column_ranges = settings_.zones.column_ranges};
    }
    ASSERT_EQ(InFolder([&] {
                aquifer_ = std::make_unique<gwflowclass>(log_, registry_, aquifer_settings_, sub_steps);
              }),
              0);
    aquifer_->SetUndrawnHandBack(model_->UndrawnHandBack());
    const int n_tracers = tracers.empty() ? 0 : static_cast<int>(tracers.size()) - 1;
    ASSERT_EQ(InFolder([&] {
                aquifer_->InitTracers(n_tracers, tracers, registry_, StatisticsRegistry::kCapacity);
                model_->selectInfiltrationInput(false);
                model_->InitTracers(n_tracers, tracers, registry_, StatisticsRegistry::kCapacity);
              }),
              0);
    model_->SetPendingHandBack(aquifer_->PendingHandBack());
  }
  // A river 3 m wide down column 2 of sub-basin 2 (rows 2..4), its bed bed_m below the
  // surface, its bed's conductance kolmation.
  void AddRiverDownColumn2(double bed_m, double kolmation) {
    GridView depth = Add("river_depth", 0);
    GridView width = Add("river_width", 0);
    GridView bed = Add("kolmation", 0);
    GridView links = Add("river_links", kNodata);
    for (int r = 2; r <= kRows; ++r) {
      depth(r, 2) = bed_m;
      width(r, 2) = 3;
      bed(r, 2) = kolmation;
      links(r, 2) = 2;
    }
  }
  GridView rain_;
  ModelSettings aquifer_settings_;
  std::unique_ptr<gwflowclass> aquifer_;
};

TEST_F(SoilGroundwaterTest, HandBackEqualsTheLeakageBelowAndTheSoilBalanceCloses) {
  BuildCoupled(SoilSectionText{});
  if (HasFatalFailure()) return;
  GridView rain = rain_;
  // With the groundwater model the soil model keeps a river record per sub-basin index.
  ASSERT_NE(model_->getRiverflowTable(), nullptr);
  EXPECT_EQ(model_->getRiverflowTable()->size(), 3u);
  const auto active = [&](int r, int c) { return !(r == 1 && c == 3); };
  double largest_rate = 0, largest_sum = 0, largest_miss = 0;
  for (int h = 0; h < 48; ++h) {
    SCOPED_TRACE(h);
    const ModelDate d{2020, 6, 1 + h / 24, h % 24};
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) rain(r, c) = h % 12 < 3 ? 3.0 * r : 0;
    }
    const double water_before = model_->own_cells_water_mm();
    const double et_before = EvapotranspirationOffTheRiver();
    std::vector<double> hand_back;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) hand_back.push_back(grid("baseflow")(r, c));
    }
    ASSERT_EQ(StepCoupled(d), 0);
    // "baseflow" has one writer, the groundwater model: the soil only reads the hand-back.
    for (int r = 1, i = 0; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c, ++i) {
        ASSERT_EQ(grid("baseflow")(r, c), hand_back[static_cast<std::size_t>(i)]) << "row " << r << " col " << c;
      }
    }
    // The soil balance of the sub-step with the water the columns gave to (positive) or took
    // from (negative) the aquifer, in mm.
    double input = 0, out = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!active(r, c)) continue;
        input += rain(r, c);
        out += grid("directflow")(r, c) + grid("interflow")(r, c) + model_->DrawnBaseflow()(r, c) +
               grid("real_transpiration0")(r, c);
      }
    }
    const double miss = input - (out - et_before + model_->own_cells_water_mm() - water_before);
    largest_miss = std::max(largest_miss, std::abs(miss));
    EXPECT_NEAR(miss, 0, 1e-9);
    ASSERT_EQ(InFolder([&] {
                aquifer_->SubStep(d);
                model_->concentrateSubbasinRunoff(d);
                aquifer_->EndStep(d);
              }),
              0);
    // The hand-back [m/s] of the top layer over the basin, less what it gave the layer below.
    double sum = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!active(r, c)) continue;
        sum += grid("baseflow")(r, c) + grid("gw_leakage_1")(r, c);
        largest_rate = std::max(largest_rate, std::abs(grid("baseflow")(r, c)));
      }
    }
    largest_sum = std::max(largest_sum, std::abs(sum));
  }
  EXPECT_GT(largest_rate, 1e-10) << "the aquifer moved water between the cells";
  // Round-off: the rates come from heads near 500 m, whose last bit (1e-13 m) is a rate
  // of S·1e-13 m / 3600 s per cell.
  const double round_off = 16 * 11 * std::numeric_limits<double>::epsilon() * kElevation * 0.05 / 3600;
  EXPECT_LE(largest_sum, round_off) << "largest rate " << largest_rate;
  RecordProperty("largest soil balance miss [mm]", std::to_string(largest_miss));
}

// A river runs down column 2 of sub-basin 2. Its cells drain groundwater above the bed
// into it and, when the water table falls below the bed, take river water, no more than
// the river carries in the step. The soil balance closes with both river terms, and the
// river's sum of takes, a mean rate over the step, times the step is the volume the cells
// received, whether the step is one water iteration or several: two soil sub-steps, or the
// dynamic time step, whose fast soil here splits a sub-step into several iterations.
TEST_F(SoilGroundwaterTest, RiverCellsExchangeWithTheirRiverAndTheBalancesClose) {
  struct Case {
    const char* name;
    int sub_steps;
    const char* method;
    const char* ksat;
  };
  const Case cases[] = {{"one sub-step", 1, "2", "1e-5"},
                        {"two sub-steps", 2, "2", "1e-5"},
                        {"dynamic time step", 1, "3", "1e-3"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    aquifer_.reset();
    MakeBasin();
    soils_[1] = SoilRecord(20);
    soils_[1].ParseBlock(log_, std::string("20 loam { method = MultipleHorizons; layers = 5; ksat = ") + k.ksat +
                                   "; theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; "
                                   "thickness = 0.1; }\n");
    std::filesystem::remove(dir_.file("other.txt"));
    AddRiverDownColumn2(0.15, 1e-4);
    SoilSectionText section;
    section.interaction = 2;
    section.method = k.method;
    section.control_point = "3 2";  // a river cell
    BuildCoupled(section, {}, k.sub_steps);
    if (HasFatalFailure()) return;
    std::vector<RiverflowRecord>& rivers = *model_->getRiverflowTable();
    std::vector<double> control_in, control_ex;
    double infiltrated = 0, exfiltrated = 0, short_steps = 0, most_iterations = 0;
    for (int h = 0; h < 72; ++h) {
      SCOPED_TRACE(h);
      const ModelDate d{2020, 6, 1 + h / 24, h % 24};
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) rain_(r, c) = h < 6 ? 4.0 : 0;
      }
      // The routing's refresh: a small river, so that it runs short on dry days.
      rivers[2].flowm3s = 2e-4;
      rivers[2].speed = 0.2;
      rivers[2].reinfiltration = 0;
      const double water_before = model_->own_cells_water_mm();
      const double et_before = EvapotranspirationOffTheRiver();
      ASSERT_EQ(InFolder([&] {
                  model_->prepareTimeStep(d);
                  aquifer_->BeginStep(d);
                }),
                0);
      double input = 0, out = 0, volume = 0, exfiltration_2 = 0;
      for (int sub = 0; sub < k.sub_steps; ++sub) {
        ASSERT_EQ(InFolder([&] { model_->SubStep(d); }), 0);
        for (int r = 1; r <= kRows; ++r) {
          for (int c = 1; c <= kCols; ++c) {
            if (r == 1 && c == 3) continue;
            const double in = grid("river_infiltration")(r, c), ex = grid("river_exfiltration")(r, c);
            input += in;
            out += grid("directflow")(r, c) + grid("interflow")(r, c) + model_->DrawnBaseflow()(r, c) + ex;
            volume += in / 1000 * 100 * 100;
            infiltrated += in;
            exfiltrated += ex;
            if (r >= 2) exfiltration_2 += ex;
            if (c != 2 || r == 1) {
              EXPECT_EQ(in + ex, 0) << "row " << r << " col " << c << " has no river";
            } else if (k.method[0] == '3') {
              most_iterations = std::max(most_iterations, grid("number_of_substeps")(r, c));
            }
          }
        }
        control_in.push_back(grid("river_infiltration")(3, 2));
        control_ex.push_back(grid("river_exfiltration")(3, 2));
        ASSERT_EQ(InFolder([&] { aquifer_->SubStep(d); }), 0);
      }
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) input += r == 1 && c == 3 ? 0 : rain_(r, c);
      }
      const double miss = input - (out + EvapotranspirationOffTheRiver() - et_before +
                                   model_->own_cells_water_mm() - water_before);
      EXPECT_NEAR(miss, 0, 1e-9);
      // The river gives exactly the water its cells took, and no more than it carries.
      EXPECT_LE(rivers[2].reinfiltration, rivers[2].flowm3s * (1 + 1e-12));
      EXPECT_NEAR(rivers[2].reinfiltration * 3600, volume, 1e-9 * std::max(1.0, volume));
      if (rivers[2].reinfiltration >= rivers[2].flowm3s * (1 - 1e-12)) ++short_steps;
      ASSERT_EQ(InFolder([&] {
                  model_->concentrateSubbasinRunoff(d);
                  aquifer_->EndStep(d);
                }),
                0);
      // The base flow of sub-basin 2 (rows 2..4, nine cells) is its cells' mean exfiltration.
      EXPECT_NEAR(model_->getQBb()[0][2], exfiltration_2 / 9, 1e-12);
    }
    EXPECT_GT(exfiltrated, 0);
    EXPECT_GT(infiltrated, 0);
    EXPECT_GT(short_steps, 0) << "the river ran short";
    if (k.method[0] == '3') {
      EXPECT_GT(most_iterations, 1) << "several water iterations in a sub-step";
    }
    // The control cell's other data carry its river infiltration and exfiltration (values 5
    // and 6 of a record, after the date), one record a sub-step.
    ASSERT_EQ(InFolder([&] { model_->FlushStatistics(); }), 0);
    std::istringstream text(ReadFile(dir_.file("other.txt")));
    std::string line;
    std::getline(text, line);
    std::size_t n = 0;
    for (; std::getline(text, line); ++n) {
      std::istringstream in(line);
      std::vector<double> v;
      for (double x = 0; in >> x;) v.push_back(x);
      ASSERT_GT(v.size(), 9u);
      ASSERT_LT(n, control_in.size());
      EXPECT_NEAR(v[8], control_in[n], 1e-5 * std::fabs(control_in[n])) << "record " << n;
      EXPECT_NEAR(v[9], control_ex[n], 1e-5 * std::fabs(control_ex[n])) << "record " << n;
    }
    EXPECT_EQ(n, control_in.size());
    RecordProperty(std::string("river exchange [mm], ") + k.name,
                   std::to_string(infiltrated) + " in, " + std::to_string(exfiltrated) + " out");
  }
}

// The recharge of river cells in dry, still weather (no rain, no evapotranspiration, the
// aquifer hands back nothing), over a day: water can only sink from the unsaturated zone
// into the saturated zone, so the day's net recharge is no capillary rise. A bed at
// 0.45 m lies below the start table (0.35 m deep): the cells drain groundwater into the
// river, and the recharge that replaces it is part of the saturated zone's books. A bed at
// 0.2 m lies above the table: river water seeps into the layers above it and percolates.
TEST_F(SoilGroundwaterTest, RiverCellsRechargeIsNoCapillaryRiseInDryWeather) {
  for (const double bed_m : {0.45, 0.2}) {
    SCOPED_TRACE(bed_m);
    aquifer_.reset();
    MakeBasin();
    AddRiverDownColumn2(bed_m, 1e-5);
    SoilSectionText section;
    section.interaction = 2;
    BuildCoupled(section);
    if (HasFatalFailure()) return;
    for (const char* id : {"pot_transpiration1", "potential_evaporation"}) {
      GridView g = grid(id);
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) g(r, c) = 0;
      }
    }
    std::vector<RiverflowRecord>& rivers = *model_->getRiverflowTable();
    double infiltrated = 0, exfiltrated = 0, uprise = 0, percolation = 0;
    for (int h = 0; h < 24; ++h) {
      SCOPED_TRACE(h);
      const ModelDate d{2020, 6, 1, h};
      rivers[2].flowm3s = 0.5;
      rivers[2].speed = 0.5;
      rivers[2].reinfiltration = 0;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) grid("baseflow")(r, c) = r == 1 && c == 3 ? kNodata : 0;
      }
      ASSERT_EQ(InFolder([&] {
                  model_->prepareTimeStep(d);
                  model_->SubStep(d);
                }),
                0);
      for (int r = 2; r <= kRows; ++r) {
        infiltrated += grid("river_infiltration")(r, 2);
        exfiltrated += grid("river_exfiltration")(r, 2);
        uprise += grid("Capillar_Uprise")(r, 2);
        percolation += grid("Percolation")(r, 2);
      }
    }
    if (bed_m > 0.35) {
      // The drained groundwater comes back as recharge: the day's net recharge is 0 within
      // the storage term's approximation of the table's move (the specific yield of the
      // layer against the drainable water the exfiltration takes), 15 % of the exfiltration
      // here; left out, the whole exfiltration would show as capillary rise.
      ASSERT_GT(exfiltrated, 1);
      EXPECT_EQ(infiltrated, 0);
      EXPECT_GT(percolation + uprise, -0.15 * exfiltrated);
    } else {
      // The seepage wets the layers above the table and percolates; none of it rises.
      ASSERT_GT(infiltrated, 1);
      EXPECT_EQ(exfiltrated, 0);
      EXPECT_GE(uprise, -1e-9);
      EXPECT_GT(percolation, 0);
      EXPECT_LT(percolation, infiltrated);
    }
  }
}

// The soil takes the hand-back whatever its state: a strong rise from below fills the
// column and the rest runs off at the surface; a strong loss drains the layers below the
// water table to field capacity and takes the rest from the water above the residual
// content, since the aquifer has already given that water away. Per sub-step the soil's
// balance closes with the water it drew (mm).
TEST_F(SoilGroundwaterTest, StrongHandBackFillsTheColumnOrDrainsItAndTheSoilBalanceCloses) {
  BuildCoupled(SoilSectionText{});
  if (HasFatalFailure()) return;
  const auto active = [&](int r, int c) { return !(r == 1 && c == 3); };
  double return_flow = 0, drained = 0;
  for (int h = 0; h < 24; ++h) {
    SCOPED_TRACE(h);
    const ModelDate d{2020, 6, 1, h};
    // m/s: 14 mm an hour rising into row 4 for twelve hours, then 11 mm an hour leaving it.
    const double rate = h < 12 ? -1e-6 : 0.75e-6;
    double handed_back = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        rain_(r, c) = h % 5 == 0 ? 2.0 : 0;
        if (!active(r, c)) continue;
        grid("baseflow")(r, c) = rate * r;
        handed_back += rate * r * 3600 * 1000;
      }
    }
    const double water_before = model_->own_cells_water_mm();
    const double et_before = EvapotranspirationOffTheRiver();
    ASSERT_EQ(InFolder([&] {
                model_->prepareTimeStep(d);
                model_->SubStep(d);
              }),
              0);
    double input = 0, out = 0, drawn = 0, direct = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!active(r, c)) continue;
        input += rain_(r, c);
        drawn += model_->DrawnBaseflow()(r, c);
        direct += grid("directflow")(r, c);
        out += grid("directflow")(r, c) + grid("interflow")(r, c) + model_->DrawnBaseflow()(r, c) +
               grid("real_transpiration0")(r, c);
      }
    }
    EXPECT_NEAR(input - (out - et_before + model_->own_cells_water_mm() - water_before), 0, 1e-9);
    EXPECT_NEAR(drawn, handed_back, 1e-9) << "the hand-back is taken whole";
    if (rate < 0)
      return_flow += std::max(0.0, direct - input);
    else
      drained += drawn;
    ASSERT_EQ(InFolder([&] { model_->concentrateSubbasinRunoff(d); }), 0);
  }
  EXPECT_GT(return_flow, 1) << "the column filled and the rise ran off at the surface";
  EXPECT_GT(drained, 12 * 0.75e-6 * 3600 * 1000) << "the loss drained the columns";
}

// Every water of the coupled basin at one concentration of a conservative tracer: the rain,
// the soil, both aquifer layers and, in the second case, a river down column 2 that drains
// the aquifer above its bed. Storms raise the water table, the aquifer moves water down the
// slope and between its layers and hands it back; mixing waters of one concentration gives
// that concentration, so every soil layer, both aquifer layers and the sub-basins' direct
// runoff, interflow and base flow keep it to round-off.
// The third case hands back fixed rates instead of the aquifer's: twelve hours of water
// rising into the columns (it fills them and runs off at the surface), then twelve of
// water drawn from them.
enum class HandBack { kAquifer, kAquiferWithRiver, kRisingThenFalling };

class SoilGroundwaterUniformTracer : public SoilGroundwaterTest, public ::testing::WithParamInterface<HandBack> {};

TEST_P(SoilGroundwaterUniformTracer, AUniformConcentrationStaysUniformThroughStorms) {
  constexpr double kC = 3;
  const bool river = GetParam() == HandBack::kAquiferWithRiver;
  const bool fixed = GetParam() == HandBack::kRisingThenFalling;
  std::filesystem::create_directories(dir_.path() / "out");
  std::vector<TracerSettingsRecord> tracers = Chloride(kC, kC);
  Add("concflux_tracer_1_input", kC);
  SoilSectionText section;
  if (river) {
    AddRiverDownColumn2(0.15, 1e-4);
    section.interaction = 2;
  }
  BuildCoupled(section, tracers);
  if (HasFatalFailure()) return;
  // No evaporation or transpiration: water leaving without its solute would concentrate it.
  for (const char* id : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"}) {
    GridView g = grid(id);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) g(r, c) = 0;
    }
  }
  const auto active = [&](int r, int c) { return !(r == 1 && c == 3); };
  const StackView A = stack("concstor_tracer_1_unsatzon_model");
  const StackView theta = stack("theta");
  double base_flow = 0;
  for (int h = 0; h < 24; ++h) {
    SCOPED_TRACE(h);
    const ModelDate d{2020, 6, 1, h};
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) rain_(r, c) = h % 8 < 3 ? 15.0 * r : 0;
    }
    if (river) {
      // The routing's refresh: river water of the same concentration.
      RiverflowRecord& record = (*model_->getRiverflowTable())[2];
      record.flowm3s = 2e-4;
      record.speed = 0.2;
      record.reinfiltration = 0;
      record.flow_mm[1] = kC;
    }
    if (fixed) {
      // m/s: 14 mm an hour rising into row 4, then 11 mm an hour leaving it.
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) grid("baseflow")(r, c) = (h < 12 ? -1e-6 : 0.75e-6) * r;
      }
    }
    ASSERT_EQ(InFolder([&] {
                model_->prepareTimeStep(d);
                if (!fixed) aquifer_->BeginStep(d);
                model_->SubStep(d);
                if (!fixed) aquifer_->SubStep(d);
                model_->concentrateSubbasinRunoff(d);
                if (!fixed) aquifer_->EndStep(d);
              }),
              0);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!active(r, c)) continue;
        SCOPED_TRACE("cell " + std::to_string(r) + " " + std::to_string(c));
        for (int k = 1; k <= 5; ++k) {
          EXPECT_NEAR(A(r, c, k) / (theta(r, c, k) * 0.1 * 1000), kC, 1e-9 * kC) << "soil layer " << k;
        }
        for (int n = 1; n <= 2; ++n) {
          const std::string id = "concstor_tracer_1_layer_" + std::to_string(n) + "_groundwater_flow";
          EXPECT_NEAR(grid(id)(r, c), kC, 1e-9 * kC) << "aquifer layer " << n;
        }
      }
    }
    ExpectRunoffConcentrations(kC);
    for (const double q : model_->getQBb()[0]) base_flow += q;
  }
  if (river) {
    EXPECT_GT(base_flow, 0) << "the river drained the aquifer";
  }
}

INSTANTIATE_TEST_SUITE_P(HandBacks, SoilGroundwaterUniformTracer,
                         ::testing::Values(HandBack::kAquifer, HandBack::kAquiferWithRiver,
                                           HandBack::kRisingThenFalling));

// A well pumping 36 mm/h (1e-5 m/s) from the top aquifer layer under cell (2, 2) for a day,
// without rain and evapotranspiration: the soil column above it soon has nothing left above
// its residual content to give. What it cannot give stays with the aquifer as the top
// layer's deficit, so the water of soil and aquifers together falls by exactly what the
// well took: per step, Σ over the cells of the soil water, the lower layer's storage
// S·h and less the deficit and the hand-back the soil has still to draw, changes by the
// well's 36 mm and the runoff that left (conservation).
TEST_F(SoilGroundwaterTest, AWellTakesFromSoilAndAquiferOnlyTheWaterTheyHold) {
  BuildCoupled(SoilSectionText{});
  if (HasFatalFailure()) return;
  for (const char* id : {"pot_transpiration1", "potential_evaporation"}) {
    GridView g = grid(id);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) g(r, c) = 0;
    }
  }
  constexpr double kWell = -1e-5;  // [m/s] into the layer
  grid("gw_boundary_fix_q_1")(2, 2) = kWell;
  const auto active = [&](int r, int c) { return !(r == 1 && c == 3); };
  // Soil water, the lower layer's storage, less the top layer's deficit and the hand-back
  // the soil has still to draw in the next step, summed over the cells [mm].
  const auto water = [&] {
    double sum = model_->own_cells_water_mm();
    const ConstGridView deficit = aquifer_->top_layer_deficit();
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (!active(r, c)) continue;
        sum += 1000 * 0.05 * grid("gw_head_2")(r, c) - 1000 * grid("baseflow")(r, c) * 3600;
        if (!deficit.empty()) sum -= 1000 * deficit(r, c);
      }
    }
    return sum;
  };
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) grid("baseflow")(r, c) = active(r, c) ? 0 : kNodata;
  }
  double largest_miss = 0, deficit_end = 0;
  for (int h = 0; h < 24; ++h) {
    SCOPED_TRACE(h);
    const ModelDate d{2020, 6, 1, h};
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) rain_(r, c) = 0;
    }
    const double before = water();
    ASSERT_EQ(InFolder([&] {
                model_->prepareTimeStep(d);
                aquifer_->BeginStep(d);
                model_->SubStep(d);
                aquifer_->SubStep(d);
                model_->concentrateSubbasinRunoff(d);
                aquifer_->EndStep(d);
              }),
              0);
    double runoff = 0;
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) {
        if (active(r, c)) runoff += grid("directflow")(r, c) + grid("interflow")(r, c);
      }
    }
    const double miss = water() - before - (kWell * 3600 * 1000 - runoff);
    largest_miss = std::max(largest_miss, std::abs(miss));
    // Round-off: the lower layer's storage is 1000 · 0.05 · 500 m = 25000 mm per cell.
    EXPECT_NEAR(miss, 0, 1e-8);
  }
  if (const ConstGridView deficit = aquifer_->top_layer_deficit(); !deficit.empty()) deficit_end = deficit(2, 2);
  EXPECT_GT(deficit_end, 0) << "the well outran the soil column";
  RecordProperty("largest miss [mm]", std::to_string(largest_miss));
}

// A conservative tracer at 20 mg/l in the soil water above the water table and 10 mg/l
// below it and in both aquifer layers, without evapotranspiration. The columns drain
// through the soil's saturated zone, which is the top aquifer layer, into the full lower
// layer, whose head lies above its top: the leakage presses water into it and raises its
// head. After about half a day the lower layer's head rises above the water table at the
// foot of the slope and water leaks up into those columns, and the top layer's flow down
// the slope brings them the water of the cells above; storms of rain without tracer raise
// the water tables to the surface and dilute the soil water. Per hour the tracer of the
// basin (g: mg/l · m³) keeps its start value: the soil's storage stack over its levels,
// each water-table layer and the layers below it at the aquifer's mixed concentration
// (the next soil step takes it into them), the lower layer's concentration times the water it holds
// in the aquifer model's terms (S times its head above its bottom, times the cell area),
// less the tracer that the aquifer has taken with the hand-back the soil draws in the next
// step, plus what left with the runoff, to round-off, whether it drains or storms raise
// the water tables to the surface; a top layer whose tracer mixed with less water than the
// soil columns hold would lose a tenth to a half of it, a full lower layer that mixed
// without the water its head above the top stands for about one percent.
// With two soil sub-steps the soil draws the hand-back of a step over the next step's
// sub-steps, so the aquifer mixes while part of it is still in the columns. A well that
// pumps more than its column can give leaves the top layer owing water (its deficit); that
// water is the layer's at its concentration, and its tracer stays in the aquifer's books as
// owed; the well takes the layer's water at the concentration the sub-step mixes to. With
// two sub-steps the dry column has yet to give more water than it holds: the layer owes
// that water's tracer as well. Once the well stops, storms refill the column and the
// layer's gains repay its deficit, the layer owes no water, and what it owed of the tracer
// is in its concentration.
TEST_F(SoilGroundwaterTest, TracerPassingBetweenSoilAndAquifersKeepsItsMass) {
  struct Case {
    const char* name;
    int hours;
    bool storms;
    int sub_steps;
    // The hours over which 36 mm/h are pumped from the top layer under (2, 2): more than its
    // column can give.
    int well_hours;
  };
  const Case cases[] = {{"draining, half a day", 12, false, 1, 0},
                        {"draining, two days", 48, false, 1, 0},
                        {"storms, two days", 48, true, 1, 0},
                        {"draining, two sub-steps", 48, false, 2, 0},
                        {"storms, two sub-steps", 48, true, 2, 0},
                        {"a well, one sub-step", 24, false, 1, 24},
                        {"a well, storms, one sub-step", 24, true, 1, 24},
                        {"a well, two sub-steps", 24, false, 2, 24},
                        {"a well, storms, two sub-steps", 24, true, 2, 24},
                        // The storms refill the dried well cell from the top while the
                        // layer hands water back into its drained bottom layers.
                        {"a well stopped after 6 hours, storms, one sub-step", 48, true, 1, 6},
                        {"a well stopped after 6 hours, storms, two sub-steps", 48, true, 2, 6}};
  std::vector<TracerSettingsRecord> tracers = Chloride(20, 10);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BuildChlorideBasin(tracers, 0, k.sub_steps);
    if (HasFatalFailure()) return;
    for (const char* id : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"}) {
      GridView g = grid(id);
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) g(r, c) = 0;
      }
    }
    constexpr double kWell = -1e-5;  // [m/s] into the layer
    GridView well = grid("gw_boundary_fix_q_1");
    constexpr double kArea = 100.0 * 100.0;
    constexpr double kSoilDepth = 0.5, kLowerThickness = 10, kLowerStorage = 0.05;
    const auto active = [&](int r, int c) { return !(r == 1 && c == 3); };
    const BalanceGrids grids = TracerBalanceGrids();
    const auto lower_mass = [&] {
      double m = 0;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          if (!active(r, c)) continue;
          const double bottom = grids.elevation(r, c) - kSoilDepth - kLowerThickness;
          m += grids.lower_conc(r, c) * kLowerStorage * (grids.lower_head(r, c) - bottom) * kArea;
        }
      }
      return m;
    };
    const auto basin_mass = [&] {
      double m = 0;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) m += active(r, c) ? CellChlorideOwed(grids, r, c) : 0.0;
      }
      return m;
    };
    // The water of soil and aquifers [mm summed over the cells], as the tracer counts it:
    // the soil's, the lower layer's S·h, less the top layer's deficit and the hand-back the
    // soil has yet to draw in the next step.
    const auto basin_water = [&] {
      double sum = model_->own_cells_water_mm();
      const ConstGridView deficit = aquifer_->top_layer_deficit();
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          if (!active(r, c)) continue;
          sum += 1000 * kLowerStorage * grids.lower_head(r, c) - 1000 * grids.hand_back(r, c) * 3600;
          if (!deficit.empty()) sum -= 1000 * deficit(r, c);
        }
      }
      return sum;
    };
    const double start = basin_mass();
    const double lower_start = lower_mass();
    double runoff = 0, largest_miss = 0, largest_water_miss = 0;
    for (int h = 0; h < k.hours; ++h) {
      SCOPED_TRACE(h);
      const ModelDate d{2020, 6, 1 + h / 24, h % 24};
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) rain_(r, c) = k.storms && h % 8 < 3 ? 15.0 * r : 0;
      }
      const bool pumping = h < k.well_hours;
      well(2, 2) = pumping ? kWell : kNodata;
      const double water_before = basin_water();
      double water_in = pumping ? kWell * 3600 * 1000 : 0.0;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) water_in += active(r, c) ? rain_(r, c) : 0.0;
      }
      ASSERT_EQ(InFolder([&] {
                  model_->prepareTimeStep(d);
                  aquifer_->BeginStep(d);
                }),
                0);
      for (int s = 1; s <= k.sub_steps; ++s) {
        ASSERT_EQ(InFolder([&] { model_->SubStep(d); }), 0);
        for (int r = 1; r <= kRows; ++r) {
          for (int c = 1; c <= kCols; ++c) {
            if (!active(r, c)) continue;
            runoff += (grid("_CONC_QD_1_")(r, c) + grid("_CONC_QI_1_")(r, c)) * kArea / 1000;
            water_in -= grid("directflow")(r, c) + grid("interflow")(r, c);
          }
        }
        ASSERT_EQ(InFolder([&] { aquifer_->SubStep(d); }), 0);
        // The well takes the top layer's water at the concentration the layer mixes to.
        if (pumping) runoff -= kWell * 3600.0 / k.sub_steps * kArea * grids.top_conc(2, 2);
      }
      ASSERT_EQ(InFolder([&] {
                  model_->concentrateSubbasinRunoff(d);
                  aquifer_->EndStep(d);
                }),
                0);
      const double miss = basin_mass() + runoff - start;
      largest_miss = std::max(largest_miss, std::abs(miss));
      // Round-off: sums of a few dozen values near 1e5 g.
      EXPECT_LE(std::abs(miss), 1e-12 * start) << "tracer of the basin " << start << " g";
      // The water closes with the same stores, so that water and tracer are booked alike on
      // both sides (round-off: the lower layer's storage is 1000 · 0.05 · 500 m = 25000 mm
      // per cell).
      const double water_miss = basin_water() - water_before - water_in;
      largest_water_miss = std::max(largest_water_miss, std::abs(water_miss));
      EXPECT_NEAR(water_miss, 0, 1e-8);
    }
    if (k.well_hours == k.hours) {
      EXPECT_GT(aquifer_->owed_tracer(1)(2, 2), 0) << "the well outran the soil column";
    } else if (k.well_hours > 0) {
      // The storms refilled the column and the layer's gains repaid its deficit: it owes no
      // water and no tracer.
      EXPECT_EQ(aquifer_->top_layer_deficit()(2, 2), 0);
      EXPECT_EQ(aquifer_->owed_tracer(1)(2, 2), 0);
    } else {
      // The soil water of 20 and 10 mg/l went down into the lower layer of 10 mg/l: its
      // tracer grew by some kilograms.
      EXPECT_GT(lower_mass() - lower_start, 1000);
    }
    RecordProperty(std::string("largest miss [g], ") + k.name, std::to_string(largest_miss));
    RecordProperty(std::string("largest water miss [mm], ") + k.name, std::to_string(largest_water_miss));
  }
}

// The coupled basin of TracerPassingBetweenSoilAndAquifersKeepsItsMass draining for two
// days, with the chloride held as a concentration (an evaporating tracer, without
// evapotranspiration here): per hour the basin's tracer (g) keeps its start value to
// round-off, counted as for the amounts, each soil layer's concentration times its water.
// The aquifer mixes the top layer's tracer with the columns' water from their water-table
// layers down, so those layers, the water-table layer too, take its concentration.
TEST_F(SoilGroundwaterTest, AnEvaporatingTracerPassingBetweenSoilAndAquifersKeepsItsMass) {
  constexpr double kArea = 100.0 * 100.0, kStep = 3600, kLayer = 0.1;
  constexpr double kSoilDepth = 0.5, kLowerThickness = 10, kLowerStorage = 0.05;
  for (const int sub_steps : {1, 2}) {
    SCOPED_TRACE(sub_steps);
    std::vector<TracerSettingsRecord> tracers = Chloride(20, 10);
    tracers[1].evaporating = 1;
    BuildChlorideBasin(tracers, 0, sub_steps);
    if (HasFatalFailure()) return;
    for (const char* id : {"pot_transpiration0", "pot_transpiration1", "potential_evaporation"}) {
      GridView g = grid(id);
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) g(r, c) = 0;
      }
    }
    const BalanceGrids g = TracerBalanceGrids();
    const auto basin_mass = [&] {
      double m = 0;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          if (r == 1 && c == 3) continue;
          const double bottom = g.elevation(r, c) - kSoilDepth - kLowerThickness;
          m += g.lower_conc(r, c) * kLowerStorage * (g.lower_head(r, c) - bottom) * kArea;
          const int G = static_cast<int>(g.table_layer(r, c));
          for (int l = 1; l <= 5; ++l) {
            m += g.theta(r, c, l) * kLayer * (l >= G ? g.top_conc(r, c) : g.soil_tracer(r, c, l)) * kArea;
          }
          m -= g.hand_back(r, c) * kStep * kArea * g.top_conc(r, c);
        }
      }
      return m;
    };
    const double start = basin_mass();
    double largest_miss = 0;
    for (int h = 0; h < 48; ++h) {
      SCOPED_TRACE(h);
      const ModelDate d{2020, 6, 1 + h / 24, h % 24};
      ASSERT_EQ(InFolder([&] {
                  model_->prepareTimeStep(d);
                  aquifer_->BeginStep(d);
                }),
                0);
      for (int s = 1; s <= sub_steps; ++s) {
        ASSERT_EQ(InFolder([&] { model_->SubStep(d); }), 0);
        for (int r = 1; r <= kRows; ++r) {
          for (int c = 1; c <= kCols; ++c) {
            if (r == 1 && c == 3) continue;
            ASSERT_EQ(grid("directflow")(r, c) + grid("interflow")(r, c), 0) << "nothing runs off";
          }
        }
        ASSERT_EQ(InFolder([&] { aquifer_->SubStep(d); }), 0);
      }
      ASSERT_EQ(InFolder([&] {
                  model_->concentrateSubbasinRunoff(d);
                  aquifer_->EndStep(d);
                }),
                0);
      const double miss = basin_mass() - start;
      largest_miss = std::max(largest_miss, std::abs(miss));
      // Round-off: sums of a few dozen values near 1e5 g.
      EXPECT_LE(std::abs(miss), 1e-12 * start) << "tracer of the basin " << start << " g";
    }
    RecordProperty("largest miss [g], " + std::to_string(sub_steps) + " sub-steps", std::to_string(largest_miss));
  }
}

// The water of a column from its water-table layer down is the top aquifer layer's water: the
// aquifer mixes its concentration with the flows between the cells and to the layer below,
// and the column's saturated layers take that concentration at the next iteration. So the
// tracer of a cell is one store counted once: the column's levels above the water-table
// layer, its water from that layer down at the aquifer's concentration (less what the pending
// hand-back takes out of it, at that concentration), and the lower layer's water. Storms
// raise and lower the water table across layers; the mass of every cell (the aquifer
// without lateral flow) or of the basin (with it), plus what left with the runoff, keeps
// its start value every step to round-off.
TEST_F(SoilGroundwaterTest, SaturatedSoilAndAquiferHoldTheTracerOnceAsTheTableMoves) {
  struct Case {
    const char* name;
    double k_lateral;  // m/s of both layers
    bool per_cell;
  };
  const Case cases[] = {{"closed columns", 1e-30, true}, {"flowing aquifer", 1e-4, false}};
  std::vector<TracerSettingsRecord> tracers = Chloride(20, 10);
  constexpr double kArea = 100.0 * 100.0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BuildChlorideBasin(tracers, 3);
    if (HasFatalFailure()) return;
    for (const char* id : {"gw_k_x_1", "gw_k_y_1", "gw_k_x_2", "gw_k_y_2"}) {
      GridView g = grid(id);
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) g(r, c) = k.k_lateral;
      }
    }
    const auto active = [&](int r, int c) { return !(r == 1 && c == 3); };
    const BalanceGrids grids = TracerBalanceGrids();
    const auto cell_mass = [&](int r, int c) { return CellChloride(grids, r, c); };
    std::vector<double> start, left(kRows * kCols, 0.0);
    for (int r = 1; r <= kRows; ++r) {
      for (int c = 1; c <= kCols; ++c) start.push_back(active(r, c) ? cell_mass(r, c) : 0.0);
    }
    double largest_miss = 0, brought = 0, scale = 0;
    int table_moves = 0;
    for (int h = 0; h < 36; ++h) {
      SCOPED_TRACE(h);
      const ModelDate d{2020, 6, 1 + h / 24, h % 24};
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) rain_(r, c) = h % 12 < 3 ? 15.0 * r : 0;
      }
      std::vector<double> table_before;
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) table_before.push_back(grids.table_layer(r, c));
      }
      ASSERT_EQ(StepCoupled(d), 0);
      for (int r = 1, i = 0; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c, ++i) {
          if (!active(r, c)) continue;
          // The rain brings 3 mg/l; its water is the water input of the column.
          brought += rain_(r, c) * 3 * kArea / 1000;
          left[static_cast<std::size_t>(i)] += (grid("_CONC_QD_1_")(r, c) + grid("_CONC_QI_1_")(r, c) -
                                                rain_(r, c) * 3) * kArea / 1000;
          if (grids.table_layer(r, c) != table_before[static_cast<std::size_t>(i)]) ++table_moves;
        }
      }
      ASSERT_EQ(InFolder([&] {
                  aquifer_->SubStep(d);
                  model_->concentrateSubbasinRunoff(d);
                  aquifer_->EndStep(d);
                }),
                0);
      double basin_miss = 0;
      for (int r = 1, i = 0; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c, ++i) {
          if (!active(r, c)) continue;
          const auto j = static_cast<std::size_t>(i);
          const double miss = cell_mass(r, c) + left[j] - start[j];
          scale = std::max(scale, start[j]);
          if (k.per_cell) {
            largest_miss = std::max(largest_miss, std::abs(miss));
            EXPECT_NEAR(miss, 0, 1e-9 * start[j]) << "row " << r << " col " << c;
          }
          basin_miss += miss;
        }
      }
      if (!k.per_cell) largest_miss = std::max(largest_miss, std::abs(basin_miss));
    }
    EXPECT_GT(brought, 1000) << "the storms brought tracer";
    EXPECT_GT(table_moves, 4) << "the water table crossed layers";
    // Round-off: sums of a few dozen values near 1e4 g.
    EXPECT_LE(largest_miss, 1e-9 * scale * kRows * kCols);
  }
}

}  // namespace
}  // namespace tolvo::test
