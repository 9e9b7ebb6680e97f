#pragma once
// The river flow table of the soil model: one record per sub-basin index (0..number of
// sub-basins), made zero-filled by the second set-up phase when the groundwater model runs.
// Process 0 holds the routing's values; before a soil sub-step every process gets a copy,
// its river cells add their re-infiltration to it, and after the sub-step the additions of
// every process are summed into process 0's copy. Each process sends only what it added
// during the sub-step (its copy's re-infiltration minus the value it received), so water
// taken before the sub-step is counted once, whatever the number of processes.
//
// Where the cells of several processes draw on one river (river cells computed where
// they lie), the processes take their turns in the order of the cells: each receives the
// takes that the processes before it left, its cells take from what the rivers still
// carry, and it hands the takes on. Process 0 comes last and ends with every take, so
// the rivers are shared out as on one process and no reduction follows.
//
// Reads the grids "river_links", "zonegrid_soilmodel" and "MPIRegions" (through the
// caller) to find the rivers the own cells draw on; writes no grid.

#include <cstdint>
#include <span>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/matrix.h"
#include "framework/riverflow_record.h"

namespace tolvo {

class RiverflowExchange {
 public:
  // Collective: every process's table becomes process 0's; remembers the re-infiltration
  // each record holds then.
  void Broadcast(std::span<RiverflowRecord> table);
  // Collective: adds every other process's re-infiltration since the broadcast to process
  // 0's records (process 0's own additions are in its copy already); `rank` is this
  // process's.
  void Reduce(std::span<RiverflowRecord> table, int rank);

  // Collective: makes the processes take their turns. `drawn` marks (1) the records of the
  // rivers that cells of this process draw on.
  void TakeTurns(std::span<const std::uint8_t> drawn);
  bool takes_turns() const { return takes_turns_; }
  // Per record: 1 where the cells of more than one process draw on the river.
  std::span<const std::uint8_t> shared_rivers() const { return shared_; }
  // Point to point, on a process's turn: every river but those only this process draws on
  // gets the takes the processes before it left.
  void AwaitEarlierTakes(std::span<RiverflowRecord> table);
  // Point to point, after the turn: the takes go to the process whose cells follow.
  void PassOnTakes(std::span<const RiverflowRecord> table);

 private:
  std::vector<double> received_;             // re-infiltration per record after the broadcast
  std::vector<RiverflowRecord> increments_;  // the records sent by a process other than 0
  bool takes_turns_ = false;
  std::vector<std::uint8_t> shared_;  // per record: drawn on by several processes
  std::vector<std::uint8_t> alone_;   // per record: drawn on by this process alone
  std::vector<double> takes_;         // the re-infiltration per record as it travels
};

// The own cells of a process that may draw on a river: those of `rows` in the basin
// ("zonegrid_soilmodel" not nodata) and in the process's region ("MPIRegions", or every
// cell without it) whose "river_links" value is a sub-basin code above 0.
struct LinkedCellGrids {
  ConstGridView river_links, zone, regions;
  std::span<const int> code_index;  // sub-basin index per sub-basin code
  RowRange rows;
  int ncols = 0;
  int rank = 0;
  double nodata = 0;
};

// Per record (0..record_count − 1): 1 for the sub-basins (from index 1) whose river an
// own cell draws on, else 0.
std::vector<std::uint8_t> rivers_drawn(const LinkedCellGrids& cells, std::size_t record_count);

// The soil model's river flow table and its exchange between processes.
class SoilRiverflowTable {
 public:
  // Zero-filled records for sub-basins 0..subbasin_count.
  void make(int subbasin_count) { records_.assign(static_cast<std::size_t>(subbasin_count) + 1, RiverflowRecord{}); }
  bool empty() const { return records_.empty(); }
  std::vector<RiverflowRecord>& records() { return records_; }
  const std::vector<RiverflowRecord>& records() const { return records_; }

  // Before a sub-step (collective): process 0's records to every process. Without a table
  // (no groundwater model) nothing is exchanged; the first call warns that the surface
  // water `interaction` exchanges no river water.
  void broadcast(DiagnosticsLog& log, int interaction);
  // After a sub-step (collective): the re-infiltration of every process into process 0's
  // records, unless the processes took their turns, which handed every take on already.
  void reduce(int rank);
  // Collective: the processes whose own cells draw on one river take their turns at it.
  void take_turns(const LinkedCellGrids& cells);
  std::span<const std::uint8_t> shared_rivers() const { return exchange_.shared_rivers(); }
  void await_earlier_takes() { exchange_.AwaitEarlierTakes(records_); }
  void pass_on_takes() { exchange_.PassOnTakes(records_); }

 private:
  std::vector<RiverflowRecord> records_;
  RiverflowExchange exchange_;
  bool warned_no_table_ = false;
};

}  // namespace tolvo
