// River cells on a decomposed basin under 1, 2 and 3 processes. The two rivers cross the
// process bands (seven cells down column 5, two in row 6). Under interaction 2 the cells
// are linked: every linked cell is computed by its link's computing process in its spare
// row, so the cells of one river draw on it in link order, highest cell first, whatever
// process holds them. Under interaction 3 every cell is computed by its holder, and the
// holders take turns in the order of the cells, so the cells of one river draw on it in
// row order, as on one process. The river's takes, times the step, are the water the
// cells received, each holder finds its cells' results in their own place, and no
// exchange sentinel reaches a grid.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "framework/statistics_registry.h"
#include "setup/mpi_decomposition_fixture.h"
#include "setup/tracer_settings.h"
#include "subsurface/soil/soil_section_text.h"
#include "subsurface/soil/unsatzonmodellklasse.h"
#include "tables/soil_table.h"

namespace tolvo {
namespace {

// The soil model reads each link's river as a sub-basin code: column 5 draws on the river
// of sub-basin 1, row 6 on that of sub-basin 2.
double RiverOfCell(int r, int c) {
  const double id = test::FixtureLinkId(r, c);
  return id == 0 ? 0.0 : id == 2 ? 2.0 : 1.0;
}

class RiverCellExchangeTest : public test::DecomposedDomain {
 protected:
  template <typename Value>
  GridView Add(const std::string& identifier, Value value, int index = 0) {
    Grid& g = grids_.emplace_back(HeldGrid(0));
    for (int r = g.rows().first; r <= g.rows().last; ++r) {
      for (int c = 1; c <= test::kCols; ++c) g(r, c) = value(r, c);
    }
    if (index == 0) index = table_.TakeFreeEntries(1, {}, log_, "full");
    reader_.RegisterGrid(index, identifier, g.view(), {}, 0, identifier, 0, g.rows().first, g.rows().last);
    return g.view();
  }
  GridView Add(const std::string& identifier, double value) {
    return Add(identifier, [value](int, int) { return value; });
  }
  int InFolder(const std::function<void()>& call) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    const int code = test::CodeOf(call);
    std::filesystem::current_path(previous);
    return code;
  }

  // The decomposed basin with its rivers and the soil model of the surface water
  // `interaction` (2: linked river cells) coupled to the groundwater model; returns the
  // code of the set-up (0 on success). With `tracer` one tracer of rain water is carried.
  int Build(int interaction, bool tracer = false) {
    Decompose(interaction == 2);
    reader_.set_grid_table(&table_);
    grids_.reserve(40);
    const auto zone = [](int r, int c) { return test::FixtureZoneCell(r, c) ? 1.0 + (c > 5) : kNodata; };
    Add("zone", zone, 1);
    Add(
        "dem", [](int r, int) { return 100.0 - r; }, 2);
    RegisterDecompositionGrids(reader_, decomposition_);
    Add("zonegrid_soilmodel", zone);
    for (const char* id : {"landuse1", "vegetation_coverage_degree1", "leaf_area_index1", "SurfaceCanopyResistance1",
                           "SurfaceIntercepResistance1", "RoughnessLength1", "pot_transpiration0", "pot_transpiration1",
                           "real_transpiration0", "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                           "potential_evaporation", "real_evaporation", "soil_types", "flow_times", "precipitation"}) {
      Add(id, 1.0);
    }
    Add("root_depth1", 0.25);
    Add("slope_angle", 30.0);
    const auto on_river = [](double value) {
      return [value](int r, int c) { return RiverOfCell(r, c) > 0 ? value : kNodata; };
    };
    Add("river_links", [](int r, int c) { return RiverOfCell(r, c) > 0 ? RiverOfCell(r, c) : kNodata; });
    Add("river_depth", on_river(0.05));
    Add("river_width", on_river(3));
    Add("kolmation", on_river(1e-4));
    soils_.emplace_back(1);
    soils_.emplace_back(20).ParseBlock(
        log_,
        "20 loam { method = MultipleHorizons; layers = 5; ksat = 1e-5; theta_sat = 0.43; theta_res = 0.078; "
        "alpha = 3.6; Par_n = 1.56; thickness = 0.1; }\n");
    settings_.geometry = {.ncols = test::kCols, .nrows = test::kRows, .cellsize = 10, .nodata_value = kNodata};
    settings_.strip = decomposition_.own_rows;
    settings_.grids = &table_;
    settings_.soils = &soils_;
    settings_.layout = &layout_;
    settings_.river_links = &decomposition_.riverLinks;
    settings_.link_cells = &decomposition_.link_cells;
    settings_.output_directory = dir_.path().string() + "/";
    test::SoilSectionText section;
    section.interaction = interaction;
    test::WriteFile(dir_.file("c.ctl"), section.Render());
    settings_.compiled_control_file = dir_.file("c.ctl");
    std::vector<TracerSettingsRecord> tracers(tracer ? 2 : 0);
    if (tracer) {
      Add("concflux_tracer_1_input", 3.0);
      // The groundwater model's grids that the soil tracers read.
      Add("concstor_tracer_1_layer_1_groundwater_flow", 0.0);
      Add("aquifer_thickness_1", 10.0);
      Add("gw_storage_coeff_1", 0.05);
      tracers[1].name = "chl";
      tracers[1].max_conc = 1e6;
      tracers[1].path = "out/";
      tracers[1].statext = "sta";
      tracers[1].gridext = "grd";
      tracers[1].statcode = 2001;
      std::filesystem::create_directories(dir_.path() / "out");
    }
    return InFolder([&] {
      model_ = std::make_unique<unsatzonmodellklasse>(log_, registry_, settings_, 1);
      model_->groundwater_coupling = 1;
      model_->selectInfiltrationInput(false);
      model_->InitTracers(tracer ? 1 : 0, tracers, registry_, StatisticsRegistry::kCapacity);
      model_->prepareMPIReinfiltration();
    });
  }

  GridView Values(const std::string& identifier) {
    for (int i = 1; i < grid_table::size(); ++i) {
      if (table_[i].identifier == identifier) return table_[i].values;
    }
    return {};
  }
  StackView Stack(const std::string& identifier) {
    for (int i = 1; i < grid_table::size(); ++i) {
      if (table_[i].identifier == identifier) return table_[i].stack;
    }
    return {};
  }
  // Every cell's value of a grid, from the process that holds it, on every process.
  std::vector<double> Whole(const std::function<double(int, int)>& value) {
    std::vector<double> own((test::kRows + 1) * (test::kCols + 1), 0.0), all(own.size(), 0.0);
    for (int r = decomposition_.own_rows.first; r <= decomposition_.own_rows.last; ++r) {
      for (int c = 1; c <= test::kCols; ++c) {
        if (test::FixtureZoneCell(r, c) && Mine(r, c))
          own[static_cast<std::size_t>(r * (test::kCols + 1) + c)] = value(r, c);
      }
    }
    MPI_Allreduce(own.data(), all.data(), static_cast<int>(own.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return all;
  }
  static double At(const std::vector<double>& whole, int r, int c) {
    return whole[static_cast<std::size_t>(r * (test::kCols + 1) + c)];
  }

  // Four hourly steps in which the rivers of the routing are refreshed: one large enough
  // for every cell, then rivers that the cells of column 5 (river 1, rows 3 to 9, highest
  // first) draw dry. Checks each step's takes by hand and the rivers' balance.
  void DrawRiversDry();

  grid_table table_;
  std::vector<Grid> grids_;
  SoilTable soils_;
  ModelSettings settings_;
  StatisticsRegistry registry_;
  std::unique_ptr<unsatzonmodellklasse> model_;
};

TEST_F(RiverCellExchangeTest, CellsDrawOnTheirRiverInLinkOrderOnEveryProcessCount) {
  ASSERT_EQ(Build(2), 0) << console_.str();
  DrawRiversDry();
}

TEST_F(RiverCellExchangeTest, CellsOfSeveralProcessesDrawOnTheirRiverInRowOrder) {
  ASSERT_EQ(Build(3), 0) << console_.str();
  DrawRiversDry();
}

void RiverCellExchangeTest::DrawRiversDry() {
  const StackView theta = Stack("theta");
  const GridView baseflow = Values("baseflow");
  const GridView rain = Values("precipitation");
  const GridView infiltration = Values("river_infiltration");
  const GridView exfiltration = Values("river_exfiltration");
  std::vector<RiverflowRecord>& rivers = *model_->getRiverflowTable();
  const auto water_mm = [&](int r, int c) {
    double w = 0;
    for (int k = 1; k <= 5; ++k) w += 100 * theta(r, c, k);
    return w;
  };
  // The set-up's exchange carried every cell there and back: no sentinel in any own cell.
  const std::vector<double> start = Whole(water_mm);
  for (int r = 1; r <= test::kRows; ++r) {
    for (int c = 1; c <= test::kCols; ++c) {
      if (test::FixtureZoneCell(r, c)) {
        EXPECT_DOUBLE_EQ(At(start, r, c), At(start, 3, 5)) << r << " " << c;
      }
    }
  }
  const double dt = 3600;
  double first_take = 0, previous_take = 0;
  int short_steps = 0;
  for (int h = 0; h < 4; ++h) {
    SCOPED_TRACE(h);
    const ModelDate d{2020, 6, 1, h};
    // The routing's refresh (process 0's table counts): a large river in the first step,
    // then one that runs short after two and a half of the last step's takes.
    const double flow = h == 0 ? 1.0 : 2.5 * previous_take;
    for (RiverflowRecord& river : rivers) {
      river.flowm3s = flow;
      river.speed = 0.2;
      river.reinfiltration = 0;
    }
    const std::vector<double> before = Whole(water_mm);
    const std::vector<double> et_before = Whole([&](int r, int c) { return Values("real_transpiration0")(r, c); });
    for (int r = decomposition_.own_rows.first; r <= decomposition_.own_rows.last; ++r) {
      for (int c = 1; c <= test::kCols; ++c) {
        rain(r, c) = 0;
        if (test::FixtureZoneCell(r, c) && Mine(r, c)) baseflow(r, c) = 0;  // no lateral groundwater flow
      }
    }
    ASSERT_EQ(InFolder([&] {
                model_->prepareTimeStep(d);
                model_->SubStep(d);
              }),
              0)
        << console_.str();
    const std::vector<double> in = Whole([&](int r, int c) { return infiltration(r, c); });
    const std::vector<double> ex = Whole([&](int r, int c) { return exfiltration(r, c); });
    const std::vector<double> after = Whole(water_mm);
    const std::vector<double> out = Whole([&](int r, int c) {
      return Values("directflow")(r, c) + Values("interflow")(r, c) + model_->DrawnBaseflow()(r, c) +
             Values("real_transpiration0")(r, c);
    });
    // Column 5 (river 1) in link order, rows 3 to 9: its takes [m³/s].
    std::vector<double> take;
    for (int r = 3; r <= 9; ++r) take.push_back(At(in, r, 5) / 1000 * 100 / dt);
    if (h == 0) {
      first_take = take[0];
      ASSERT_GT(first_take, 0);
      // Alike cells, a river large enough: every cell takes the same.
      for (double t : take) EXPECT_DOUBLE_EQ(t, first_take);
    } else if (h == 1) {
      // The cells are still alike. Down the link each cell takes its potential (the highest
      // cell's take) while the river lasts, one cell the rest, the lower ones nothing.
      double left = flow;
      for (std::size_t k = 0; k < take.size(); ++k) {
        const double expected = std::min(take[0], left);
        EXPECT_NEAR(take[k], expected, 1e-12 * flow) << "row " << 3 + k;
        left -= expected;
      }
      short_steps += left <= 1e-12 * flow && take.back() == 0;
    }
    previous_take = take[0];
    double volume_1 = 0, volume_2 = 0;
    for (int r = 1; r <= test::kRows; ++r) {
      for (int c = 1; c <= test::kCols; ++c) {
        if (!test::FixtureZoneCell(r, c)) continue;
        const double river = RiverOfCell(r, c);
        if (river == 0) {
          EXPECT_EQ(At(in, r, c) + At(ex, r, c), 0) << r << " " << c;
          continue;
        }
        (river == 1 ? volume_1 : volume_2) += At(in, r, c) / 1000 * 100;
        // The moved cell's balance closes where its holder finds it.
        const double miss =
            At(in, r, c) - At(ex, r, c) - (At(out, r, c) - At(et_before, r, c)) - (At(after, r, c) - At(before, r, c));
        EXPECT_NEAR(miss, 0, 1e-9) << r << " " << c;
      }
    }
    // The table's takes on process 0, times the step, are the water the cells received.
    if (rank_ == 0) {
      EXPECT_NEAR(rivers[1].reinfiltration * dt, volume_1, 1e-12 * std::max(1.0, volume_1));
      EXPECT_NEAR(rivers[2].reinfiltration * dt, volume_2, 1e-12 * std::max(1.0, volume_2));
      EXPECT_LE(rivers[1].reinfiltration, flow * (1 + 1e-12));
    }
  }
  EXPECT_GT(short_steps, 0) << "the river ran short";
}

// Tracers do not move with linked cells yet: every process stops at the set-up, none waits.
TEST_F(RiverCellExchangeTest, TracersWithLinksStopEveryProcess) { EXPECT_EQ(Build(2, true), 1150) << console_.str(); }

}  // namespace
}  // namespace tolvo
