// The soil model's runoff concentration under 1, 2 and 3 processes: cells shared among the
// processes give process 0 the same zones, queues, storages and runoff, to the last bit, as
// the same cells all on process 0.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <vector>

#include "subsurface/soil/runoff_concentration/soil_runoff_concentration.h"
#include "support/row_bands.h"
#include "support/test_support.h"

namespace tolvo {
namespace {

// One cell as the runoff sees it: its sub-basin code, its flow time in steps (cut to an integer
// for the zone number), its weight, and its rain and base flow in millimetres.
struct Cell {
  int subbasin;
  double flow_time_steps, weight, rain_mm, base_mm;
};

// 40 cells of two sub-basins with weights and values whose sums depend on their order in
// floating point.
std::vector<Cell> Cells() {
  std::vector<Cell> cells;
  for (int i = 0; i < 40; ++i) {
    // Flow times cycle 1, 1, 2, 2, 3, 3, so each sub-basin gets cells of all three zones. For
    // example, cell 5 gets sub-basin 2, flow time 3, weight 0.1 · 6 / 3 = 0.2, rain 1.851 mm and
    // base flow 1/8 mm.
    cells.push_back({1 + i % 2, 1.0 + (i / 2) % 3, 0.1 * (i % 7 + 1) / 3, 0.37 * i + 1e-3, 1.0 / (i + 3)});
  }
  return cells;
}

// Sets the runoff up and runs four steps with the cells `mine` picks; process 0's results.
std::vector<double> RunSteps(DiagnosticsLog& log, const std::function<bool(int)>& mine) {
  // Zone 0 stays unused, and the codes 1 and 2 equal their indexes. That lets a cell's code serve
  // as the sub-basin index in the additions below.
  ZoneRanking subbasins;
  subbasins.zone_count = 2;
  subbasins.zones.resize(3);
  subbasins.zones[1].zonenwert = 1;
  subbasins.zones[2].zonenwert = 2;
  const std::vector<Cell> all = Cells();
  std::vector<FlowTimeZoneCell> zone_cells;
  for (int i = 0; i < static_cast<int>(all.size()); ++i) {
    const Cell& c = all[static_cast<std::size_t>(i)];
    if (mine(i)) zone_cells.push_back({c.subbasin, c.flow_time_steps, c.weight});
  }
  SoilRunoffConcentration runoff;
  // Every process sets up and concentrates, including one that picks no cell.
  runoff.make_zones(log, test::WorldRank(), subbasins, zone_cells, -9999, 1, "flow_times");
  runoff.allocate_runoff();
  // Recession constants in minutes for each sub-basin index, over steps of 60 minutes.
  const std::vector<double> k = {0, 90, 240};
  std::vector<double> results;
  for (int step = 0; step < 4; ++step) {
    // Each step starts with a shift, before the cells add their runoff.
    runoff.shift();
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
      if (!mine(i)) continue;
      const Cell& c = all[static_cast<std::size_t>(i)];
      const int z = static_cast<int>(c.flow_time_steps);
      const double rain = step == 0 ? c.rain_mm : 0.1 * c.rain_mm;
      // The direct queue (0) and the interflow queue (1) get the same additions. The second
      // argument picks the water (0) or the tracer (1).
      for (const int queue : {0, 1}) {
        runoff.add_to_zone(queue, 0, c.subbasin, z, c.weight, rain * c.weight, c.weight);
        runoff.add_to_zone(queue, 1, c.subbasin, z, rain * c.weight, 3 * rain * c.weight, rain * c.weight);
      }
      runoff.add_base_flow(0, c.subbasin, c.base_mm * c.weight, c.weight);
      runoff.add_base_flow(1, c.subbasin, 7 * c.base_mm * c.weight, c.base_mm * c.weight);
    }
    runoff.concentrate(
        test::WorldRank(),
        {.dt_min = 60, .pass_through = false, .direct_recession_min = k, .interflow_recession_min = k, .glaciers = {}});
    // Only process 0 records results, but the other processes still run every step's
    // concentration.
    if (test::WorldRank() != 0) continue;
    const SoilRunoffConcentration& held = runoff;
    for (const std::size_t s : {std::size_t{1}, std::size_t{2}}) {
      results.push_back(runoff.mix_tracer_runoff(1, s));
      for (const SoilSubbasinRunoff* a : {&held.direct_inflow(), &held.interflow_inflow(), &held.direct_outflow(),
                                          &held.interflow_outflow(), &held.base_flow(), &held.total_runoff()}) {
        // One value for each tracer index of sub-basin s.
        for (const std::vector<double>& tracer : *a) results.push_back(tracer[s]);
      }
      for (const SoilFlowTimeQueues* q : {&held.direct_queues(), &held.interflow_queues()}) {
        // The zone records of the water's queues for sub-basin s.
        for (const ZoneRecord& z : (*q)[0][s]) results.insert(results.end(), {z.n, z.sx, z.rel, z.RelCellSum});
      }
    }
  }
  return results;
}

TEST(SoilRunoffConcentrationProcesses, SharedCellsGiveTheResultsOfOneProcess) {
  test::TempDir dir;
  test::WorkingDirectory cwd(dir.path());
  std::ostringstream console;
  DiagnosticsLog log(dir.file("d.xml"), 4, console);
  const int rank = test::WorldRank();
  const int size = test::WorldSize();
  // Round robin: under 3 processes, process 1 holds cells 1, 4, 7 and so on.
  const std::vector<double> shared = RunSteps(log, [&](int i) { return i % size == rank; });
  const std::vector<double> alone = RunSteps(log, [&](int) { return rank == 0; });
  if (rank != 0) return;
  ASSERT_EQ(shared.size(), alone.size());
  for (std::size_t i = 0; i < shared.size(); ++i) {
    // The values are compared bit by bit, so a sum taken in another order fails even where the
    // doubles are nearly equal.
    ASSERT_EQ(std::memcmp(&shared[i], &alone[i], sizeof(double)), 0) << i << ": " << shared[i] << " " << alone[i];
  }
  // The first value is step one's mixed tracer runoff of sub-basin 1. Being positive shows the
  // comparison was not between empty outlets.
  EXPECT_GT(alone[0], 0);
}

}  // namespace
}  // namespace tolvo
