// The groundwater model on a domain cut into bands of rows gives the heads and cell balances
// of a run on one process, bit for bit, and every process makes the same number of
// iterations.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "framework/tracer_settings_record.h"
#include "subsurface/groundwater/groundwater_fixture.h"
#include "support/cell_layout.h"
#include "support/row_bands.h"

namespace tolvo {
namespace {

constexpr int kRows = 11;
constexpr int kCols = 7;

class DecomposedAquifer : public test::AquiferFixture {
 protected:
  // Two leaky layers with wells, a fixed head and a cell outside the basin, solved by
  // `method` in `sub_steps` sub-steps; the heads and the cell balances of both layers over
  // the held rows after 4 hourly steps (rows not computed: 0), and the iteration counts of
  // the last sub-step.
  std::vector<double> Run(RowRange held, RowRange strip, const DomainLayout* layout, std::vector<int>& iterations,
                          int method = 1, int sub_steps = 1, double max_error = 1e-6) {
    if (!BuildAquifer(held, strip, layout, method, sub_steps, max_error)) return {};
    AquiferFixture::Run(4);
    std::vector<double> values(4 * kRows * kCols, 0.0);
    for (int n = 1; n <= 2; ++n) {
      const GridView h = grid("gw_head_" + std::to_string(n));
      const GridView balance = grid("gw_balance" + std::to_string(n));
      for (int r = strip.first; r <= strip.last; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          values[static_cast<std::size_t>(((n - 1) * kRows + r - 1) * kCols + c - 1)] = h(r, c);
          values[static_cast<std::size_t>(((n + 1) * kRows + r - 1) * kCols + c - 1)] = balance(r, c);
        }
      }
      iterations.push_back(model_->iterations(n));
    }
    return values;
  }

  // A conservative and a radioactive tracer, both with a pulse at one cell of layer 2, over
  // 4 hourly steps of the row-wise head solution without the wells: the concentrations of both layers over the own rows
  // (others 0).
  std::vector<double> RunTracers(RowRange held, RowRange strip, const DomainLayout* layout) {
    if (!BuildAquifer(held, strip, layout, 2)) return {};
    // Without the wells: a flow toward the fixed head that moves the pulse.
    Fill("gw_boundary_fix_q_1", [](int, int) { return kNodata; });
    Fill("gw_boundary_fix_q_2", [](int, int) { return kNodata; });
    zones_[1].zonenwert = 1;
    settings_.zones = {
        .zone_count = 1, .largest_code = 1, .zones = zones_, .code_index = code_index_, .column_ranges = {}};
    std::vector<TracerSettingsRecord> tracers(3);
    tracers[1].name = "chl";
    tracers[1].gwini = 1;
    tracers[2].name = "rad";
    tracers[2].radioactive = 1;
    tracers[2].half_time = 0.5;
    tracers[2].gwini = 2;
    for (TracerSettingsRecord& t : tracers) t.statcode = 2001;
    if (test::CodeOf([&] { model_->InitTracers(2, tracers, registry_, 200); }) != 0) {
      ADD_FAILURE() << "tracers not set up";
      return {};
    }
    for (int t = 1; t <= 2; ++t) {
      const std::string id = "concstor_tracer_" + std::to_string(t) + "_layer_2_groundwater_flow";
      if (strip.contains(6)) grid(id)(6, 4) = 50;
    }
    AquiferFixture::Run(4);
    std::vector<double> values;
    for (int t = 1; t <= 2; ++t) {
      for (int n = 1; n <= 2; ++n) {
        const std::string id =
            "concstor_tracer_" + std::to_string(t) + "_layer_" + std::to_string(n) + "_groundwater_flow";
        const GridView g = grid(id);
        for (int r = 1; r <= kRows; ++r) {
          for (int c = 1; c <= kCols; ++c) values.push_back(strip.contains(r) ? g(r, c) : 0.0);
        }
      }
    }
    model_->ReleaseTracers();
    return values;
  }

  // The basin of the tests, its heads solved by `method`; with frozen ground, frozen ground
  // from the soil's heat model narrows the top layer, and recharge varies.
  bool BuildAquifer(RowRange held, RowRange strip, const DomainLayout* layout, int method = 1, int sub_steps = 1,
                    double max_error = 1e-6, bool frozen_ground = false) {
    MakeBasin(kRows, kCols, 20, 2, held, strip, layout);
    Fill("zone", [](int r, int c) { return r == 4 && c == 2 ? kNodata : 1.0; });
    Fill("groundwater_distance", [](int r, int c) { return -1.0 - 0.1 * r - 0.05 * c; });
    Fill("gw_kolmation_1", [](int, int) { return 1e-6; });
    Fill("gw_boundary_fix_h_2", [](int r, int c) { return r == kRows && c == kCols ? 45.0 : kNodata; });
    Fill("gw_boundary_fix_q_2", [](int r, int c) { return r == 3 && c == 5 ? -1e-4 : kNodata; });
    Fill("gw_boundary_fix_q_1", [](int r, int c) { return r == 8 && c == 3 ? 2e-5 : kNodata; });
    if (frozen_ground) {
      Add("ThawDepthTMod", -5);
      Add("frozenSoilInGroundwater", 0);
      // The top layer is the 0.5 m soil column: a water table 0.1 to 0.2 m down, under 0.05
      // to 0.15 m of frozen ground.
      Fill("groundwater_distance", [](int r, int c) { return -0.1 - 0.01 * r - 0.005 * c; });
      Fill("frozenSoilInGroundwater", [](int r, int c) { return 0.05 + 0.05 * ((r + c) % 3); });
      Fill("groundwater_recharge", [](int r, int c) { return 1e-7 * ((r * c) % 4); });
    }
    test::GroundwaterSection s;
    s.sor = 0;
    s.max_error = max_error;
    if (max_error < 1e-6) s.max_iterations = 100000;
    s.control_row = 6;
    s.control_col = 4;
    s.method = method;
    if (Build(s, sub_steps) != 0) {
      ADD_FAILURE() << "model not built";
      return false;
    }
    return true;
  }
  // The basin covering a slanting strip of a wider grid: row r holds columns r-1..r+3.
  static constexpr int kWide = 16;
  static bool InSlantingBasin(int r, int c) { return c >= r - 1 && c <= r + 3; }
  // Two leaky layers with wells and a fixed head on the slanting basin, solved by `method`
  // with a tracer pulse in layer 2, over 4 hourly steps: the heads, flows, cell balances
  // and concentrations of both layers at every cell of the grid (0 outside the basin and
  // outside the own rows). `inspect` sees each of those grids after the run.
  // `in_basin` gives another basin of the same grid that holds the wells, the fixed head
  // and the pulse.
  std::vector<double> RunSlantingBasin(RowRange held, RowRange strip, const DomainLayout* layout, int method,
                                       const std::function<void(const std::string&, ConstGridView)>& inspect = {},
                                       const std::function<bool(int, int)>& in_basin = InSlantingBasin) {
    std::vector<double> values;
    MakeBasin(kRows, kWide, 20, 2, held, strip, layout);
    Fill("zone", [&](int r, int c) { return in_basin(r, c) ? 1.0 : kNodata; });
    Fill("groundwater_distance", [](int r, int c) { return -1.0 - 0.1 * r - 0.05 * c; });
    Fill("gw_kolmation_1", [](int, int) { return 1e-6; });
    Fill("gw_boundary_fix_h_2", [](int r, int c) { return r == kRows && c == 12 ? 45.0 : kNodata; });
    Fill("gw_boundary_fix_q_2", [](int r, int c) { return r == 3 && c == 4 ? -1e-4 : kNodata; });
    Fill("gw_boundary_fix_q_1", [](int r, int c) { return r == 8 && c == 9 ? 2e-5 : kNodata; });
    test::GroundwaterSection section;
    section.sor = 0;
    section.max_error = 1e-6;
    section.control_row = 6;
    section.control_col = 7;
    section.method = method;
    if (Build(section) != 0) {
      ADD_FAILURE() << "model not built";
      return values;
    }
    zones_[1].zonenwert = 1;
    settings_.zones = {
        .zone_count = 1, .largest_code = 1, .zones = zones_, .code_index = code_index_, .column_ranges = {}};
    std::vector<TracerSettingsRecord> tracers(2);
    tracers[1].name = "chl";
    tracers[1].gwini = 1;
    tracers[1].statcode = 2001;
    if (test::CodeOf([&] { model_->InitTracers(1, tracers, registry_, 200); }) != 0) {
      ADD_FAILURE() << "tracers not set up";
      return values;
    }
    if (strip.contains(6)) grid("concstor_tracer_1_layer_2_groundwater_flow")(6, 7) = 50;
    AquiferFixture::Run(4);
    for (int n = 1; n <= 2; ++n) {
      const std::string k = std::to_string(n);
      for (const std::string& id : {"gw_head_" + k, "gw_flow_x_" + k, "gw_flow_y_" + k, "gw_balance" + k,
                                    "concstor_tracer_1_layer_" + k + "_groundwater_flow"}) {
        const GridView g = grid(id);
        for (int r = 1; r <= kRows; ++r) {
          for (int c = 1; c <= kWide; ++c) values.push_back(in_basin(r, c) && strip.contains(r) ? g(r, c) : 0.0);
        }
        if (inspect) inspect(id, g);
      }
    }
    model_->ReleaseTracers();
    return values;
  }

  // Collective: the processes' values (each 0 where it computes no cell) added up are those
  // of one process, bit for bit; the first that differs is reported.
  static void ExpectTheValuesOfOneProcess(const std::vector<double>& serial, const std::vector<double>& own) {
    std::vector<double> all(own.size());
    MPI_Allreduce(own.data(), all.data(), static_cast<int>(own.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    const auto [differs, _] = std::ranges::mismatch(serial, all);
    if (differs != serial.end()) {
      const auto k = differs - serial.begin();
      ADD_FAILURE() << "value " << k << ": " << *differs << " on one process, " << all[static_cast<std::size_t>(k)];
    }
  }

  ZoneRecord zones_[2] = {};
  int code_index_[2] = {0, 1};
};

TEST_F(DecomposedAquifer, HeadsAndIterationsDoNotDependOnTheProcessCount) {
  // Processes are under test here (threads: the serial tests); one thread each keeps the
  // many short parallel loops of an iteration from spin-waiting on a crowded machine.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  // Every process runs the whole grid alone (the same collective calls on each), then its
  // band of the decomposed grid.
  std::vector<int> serial_iterations;
  const std::vector<double> serial = Run({1, kRows}, {1, kRows}, nullptr, serial_iterations);
  const test::RowBandLayout bands(test::WorldRank(), test::WorldSize(), kRows, kCols);
  std::vector<int> iterations;
  const std::vector<double> own = Run(test::HeldRowsOf(test::WorldRank(), test::WorldSize(), kRows),
                                      bands.layout().own_rows, &bands.layout(), iterations);
  ASSERT_EQ(own.size(), serial.size());
  std::vector<double> all(own.size());
  MPI_Allreduce(own.data(), all.data(), static_cast<int>(own.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (std::size_t k = 0; k < serial.size(); ++k) EXPECT_EQ(serial[k], all[k]) << "value " << k;
  EXPECT_EQ(iterations, serial_iterations);
  std::vector<int> lowest(iterations.size());
  MPI_Allreduce(iterations.data(), lowest.data(), static_cast<int>(iterations.size()), MPI_INT, MPI_MIN,
                MPI_COMM_WORLD);
  EXPECT_EQ(lowest, iterations);
  omp_set_num_threads(threads);
}

// With 4 sub-steps and either method the heads and the step's cell balances are the same
// bits on every process count and on 1 and 4 threads, and every cell of the converged
// layers without a fixed head balances (the wells counted) to 1e-9 m^3 (20 m cells).
TEST_F(DecomposedAquifer, SubStepsOfBothMethodsCloseEveryCellOnAnyProcessAndThreadCount) {
  const int threads = omp_get_max_threads();
  for (const int method : {1, 2}) {
    SCOPED_TRACE("method " + std::to_string(method));
    omp_set_num_threads(1);
    std::vector<int> serial_iterations;
    const std::vector<double> serial = Run({1, kRows}, {1, kRows}, nullptr, serial_iterations, method, 4, 1e-12);
    omp_set_num_threads(4);
    std::vector<int> threaded_iterations;
    const std::vector<double> threaded = Run({1, kRows}, {1, kRows}, nullptr, threaded_iterations, method, 4, 1e-12);
    omp_set_num_threads(1);
    EXPECT_EQ(threaded, serial) << "1 and 4 threads";
    const test::RowBandLayout bands(test::WorldRank(), test::WorldSize(), kRows, kCols);
    std::vector<int> iterations;
    const std::vector<double> own = Run(test::HeldRowsOf(test::WorldRank(), test::WorldSize(), kRows),
                                        bands.layout().own_rows, &bands.layout(), iterations, method, 4, 1e-12);
    ASSERT_EQ(own.size(), serial.size());
    std::vector<double> all(own.size());
    MPI_Allreduce(own.data(), all.data(), static_cast<int>(own.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    for (std::size_t k = 0; k < serial.size(); ++k) EXPECT_EQ(serial[k], all[k]) << "value " << k;
    for (int n = 1; n <= 2; ++n) {
      for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kCols; ++c) {
          if ((n == 2 && r == kRows && c == kCols) || (r == 4 && c == 2)) continue;  // fixed head, outside
          const double mm = serial[static_cast<std::size_t>(((n + 1) * kRows + r - 1) * kCols + c - 1)];
          EXPECT_NEAR(mm / 1000 * 400, 0, 1e-9) << "layer " << n << ", " << r << " " << c;
        }
      }
    }
  }
  omp_set_num_threads(threads);
}

// The grids other sub-models fill on their own rows only (the soil's frozen depth, thaw
// depth, distance to the groundwater and recharge, and the hand-back) hold a poison in
// every halo row before every step: the model fills a halo row of such a grid by the
// exchange before it reads there, so the heads and cell balances of both methods, frozen
// ground narrowing the top layer, are those of the run on one process, bit for bit. The
// poison is a value no sub-model hands over (777 m of frozen ground closes the top layer,
// a water table 777 m above the ground), not NaN, which some reads take for a missing value.
TEST_F(DecomposedAquifer, GridsFilledOnOwnRowsAreExchangedBeforeAHaloRowIsRead) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  constexpr double kPoison = 777;
  const char* handed_over[] = {"ThawDepthTMod", "frozenSoilInGroundwater", "groundwater_distance",
                               "groundwater_recharge", "baseflow"};
  const auto run = [&](RowRange held, RowRange strip, const DomainLayout* layout, int method) {
    std::vector<double> values;
    if (!BuildAquifer(held, strip, layout, method, 2, 1e-6, true)) return values;
    for (int k = 0; k < 4; ++k) {
      for (const char* id : handed_over) {
        Fill(id, [&](int r, int c) { return strip.contains(r) ? grid(id)(r, c) : kPoison; });
      }
      const ModelDate d{2000, 1, 1, k};
      model_->BeginStep(d);
      for (int s = 0; s < model_->GetSubSteps(); ++s) model_->SubStep(d);
      model_->EndStep(d);
    }
    for (int n = 1; n <= 2; ++n) {
      for (const std::string& id : {"gw_head_" + std::to_string(n), "gw_balance" + std::to_string(n)}) {
        const GridView g = grid(id);
        for (int r = 1; r <= kRows; ++r) {
          for (int c = 1; c <= kCols; ++c) values.push_back(strip.contains(r) ? g(r, c) : 0.0);
        }
      }
    }
    return values;
  };
  for (const int method : {1, 2}) {
    SCOPED_TRACE("method " + std::to_string(method));
    const std::vector<double> serial = run({1, kRows}, {1, kRows}, nullptr, method);
    const test::RowBandLayout bands(test::WorldRank(), test::WorldSize(), kRows, kCols);
    const std::vector<double> own = run(test::HeldRowsOf(test::WorldRank(), test::WorldSize(), kRows),
                                        bands.layout().own_rows, &bands.layout(), method);
    ASSERT_EQ(own.size(), serial.size());
    std::vector<double> all(own.size());
    MPI_Allreduce(own.data(), all.data(), static_cast<int>(own.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    for (std::size_t k = 0; k < serial.size(); ++k) ASSERT_EQ(serial[k], all[k]) << "value " << k;
  }
  omp_set_num_threads(threads);
}

// A basin that covers a slanting strip of a wider grid, decomposed into bands whose halo
// lists hold the basin's cells, as the set-up makes them. Once the zones are ranked, the
// model's grids store in each row only the basin's columns of that row and of the rows
// beside it, widened by one column (counted here from the strip's shape), and the heads,
// flows, cell balances and tracer concentrations of both head solutions (the row-wise one
// split into parts) are those of the same decomposition over whole rows, bit for bit. The
// bands claim the cells outside the basin for the process of their row, so every loop that
// sets cells outside the basin runs there and must keep to the cells stored.
TEST_F(DecomposedAquifer, GridsStoringTheBasinColumnsGiveTheResultsOfWholeRows) {
  std::vector<ColumnRange> basin_columns(kRows + 1);
  for (int r = 1; r <= kRows; ++r) basin_columns[static_cast<std::size_t>(r)] = {std::max(r - 1, 1), r + 3};
  // The columns row r of a grid must store: rows r-1..r+1 of the strip, one column wider.
  const auto expected_columns = [](int r) {
    const int first = std::max(r - 2, 1) - 1;
    const int last = std::min(r + 1, kRows) + 3 + 1;
    return ColumnRange{first, std::min(last, kWide)};
  };
  const auto check_columns = [&](const std::string& id, ConstGridView g) {
    for (int r = g.rows().first; r <= g.rows().last; ++r) {
      EXPECT_EQ(g.stored_columns(r), expected_columns(r)) << id << " row " << r;
    }
  };
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const test::RowBandLayout bands(test::WorldRank(), test::WorldSize(), kRows, kWide, 0, InSlantingBasin);
  DomainLayout ranked = bands.layout();
  ranked.column_ranges = basin_columns;
  const RowRange held = test::HeldRowsOf(test::WorldRank(), test::WorldSize(), kRows);
  for (const int method : {1, 2}) {
    SCOPED_TRACE("method " + std::to_string(method));
    const std::vector<double> whole_rows = RunSlantingBasin(held, bands.layout().own_rows, &bands.layout(), method);
    const std::vector<double> stored = RunSlantingBasin(held, ranked.own_rows, &ranked, method, check_columns);
    // A failure must not end one process's test before the collective calls of the next
    // method: the first difference is reported and the comparison ends.
    EXPECT_EQ(stored.size(), whole_rows.size());
    const auto [differs, _] = std::ranges::mismatch(whole_rows, stored);
    if (differs != whole_rows.end()) {
      const auto k = differs - whole_rows.begin();
      ADD_FAILURE() << "value " << k << ": " << *differs << " over whole rows, " << stored[static_cast<std::size_t>(k)];
    }
  }
  omp_set_num_threads(threads);
}

// The halo lists of the slanting basin hold only the basin's cells, as the set-up makes
// them: no exchange brings the cells outside the basin beside a band's first and last
// rows, though every band border has a basin cell whose neighbour across it lies outside.
// No water crosses the faces towards those cells, so the heads, flows, cell balances and
// tracer concentrations of both head solutions are those of one process computing the
// whole grid, bit for bit.
TEST_F(DecomposedAquifer, CellsOutsideTheBasinBesideABandBorderCarryNoFlow) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const test::RowBandLayout bands(test::WorldRank(), test::WorldSize(), kRows, kWide, 0, InSlantingBasin);
  const RowRange held = test::HeldRowsOf(test::WorldRank(), test::WorldSize(), kRows);
  for (const int method : {1, 2}) {
    SCOPED_TRACE("method " + std::to_string(method));
    const std::vector<double> serial = RunSlantingBasin({1, kRows}, {1, kRows}, nullptr, method);
    const std::vector<double> own = RunSlantingBasin(held, bands.layout().own_rows, &bands.layout(), method);
    ASSERT_EQ(own.size(), serial.size());
    ExpectTheValuesOfOneProcess(serial, own);
  }
  omp_set_num_threads(threads);
}

// The decomposition deals the basin's cells in row order, so two processes (or more, when
// a process's cells lie within one row) share a row. The heads, flows, cell balances and
// tracer concentrations of both head solutions are those of one process computing the whole
// grid, bit for bit: the row-wise solution solves a run of conducting cells across the
// processes as one system, as one process does. Two basins: the slanting strip, whose
// shared rows cut runs of five cells, and one long row (with the wells, the fixed head and
// the pulse's cell apart from it) cut into parts of about 19 / processes cells, so that on
// three processes the middle one holds a part inside the row alone.
TEST_F(DecomposedAquifer, RowsSharedByProcessesAreSolvedAsOnOneProcess) {
  const auto long_row = [](int r, int c) {
    return r == 6 || (r == 3 && c == 4) || (r == 8 && c == 9) || (r == kRows && c == 12);
  };
  const std::function<bool(int, int)> basins[] = {InSlantingBasin, long_row};
  const int threads = omp_get_max_threads();
  for (std::size_t b = 0; b < std::size(basins); ++b) {
    const test::CellLayout cells(test::WorldRank(), test::WorldSize(), kRows, kWide, basins[b]);
    for (const int method : {1, 2}) {
      SCOPED_TRACE("basin " + std::to_string(b) + ", method " + std::to_string(method));
      omp_set_num_threads(1);
      const std::vector<double> serial = RunSlantingBasin({1, kRows}, {1, kRows}, nullptr, method, {}, basins[b]);
      // The point iteration's many short loops stay on one thread (see above).
      omp_set_num_threads(method == 2 ? 2 : 1);
      const std::vector<double> own =
          RunSlantingBasin(cells.held(), cells.band(), &cells.layout(), method, {}, basins[b]);
      ASSERT_EQ(own.size(), serial.size());
      // A shared row's cells of another process count 0 here: the sum over the processes
      // takes each cell from its owner.
      std::vector<double> mine(own.size(), 0.0);
      for (std::size_t k = 0; k < own.size(); ++k) {
        const std::size_t cell = k % (kRows * kWide);
        const int r = static_cast<int>(cell) / kWide + 1;
        const int c = static_cast<int>(cell) % kWide + 1;
        if (basins[b](r, c) && cells.Owner(r, c) == test::WorldRank()) mine[k] = own[k];
      }
      ExpectTheValuesOfOneProcess(serial, mine);
    }
  }
  omp_set_num_threads(threads);
}

TEST_F(DecomposedAquifer, TracerConcentrationsDoNotDependOnTheProcessCount) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const std::vector<double> serial = RunTracers({1, kRows}, {1, kRows}, nullptr);
  const test::RowBandLayout bands(test::WorldRank(), test::WorldSize(), kRows, kCols);
  const std::vector<double> own = RunTracers(test::HeldRowsOf(test::WorldRank(), test::WorldSize(), kRows),
                                             bands.layout().own_rows, &bands.layout());
  ASSERT_EQ(own.size(), serial.size());
  std::vector<double> all(own.size());
  MPI_Allreduce(own.data(), all.data(), static_cast<int>(own.size()), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  for (std::size_t k = 0; k < serial.size(); ++k) EXPECT_EQ(serial[k], all[k]) << "value " << k;
  // The pulse left its cell, and no concentration went below 0.
  const std::size_t pulse = (kRows + 5) * kCols + 3;  // tracer 1, layer 2, cell (6, 4)
  EXPECT_LT(serial[pulse], 50);
  for (std::size_t k = 0; k < serial.size(); ++k) {
    if (serial[k] != kNodata) {
      EXPECT_GE(serial[k], 0) << "value " << k;
    }
  }
  omp_set_num_threads(threads);
}

}  // namespace
}  // namespace tolvo
