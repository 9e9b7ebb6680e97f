// The river flow table's exchange around a soil sub-step.

#include "subsurface/soil/river_exchange/riverflow_table.h"

#include "framework/cell_order_relay.h"
#include "framework/collective.h"
#include "framework/zone_index.h"

namespace tolvo {

// Process 0's table goes to every process first; received_ then keeps each record's
// re-infiltration, so that Reduce can send only what this process added since.
void RiverflowExchange::Broadcast(std::span<RiverflowRecord> table) {
  broadcast_from_process_zero(table);
  received_.resize(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) received_[i] = table[i].reinfiltration;
}

void RiverflowExchange::Reduce(std::span<RiverflowRecord> table, int rank) {
  // Process 0 sends its table as it stands: its own additions are already in it, and the other
  // processes' increments are summed into it.
  if (rank == 0) {
    sum_reinfiltration_on_process_zero(table);
    return;
  }
  // The whole records are copied, but re-infiltration becomes the difference. For example, 4.0
  // received and 6.5 now sends 2.5. A record past received_ counts as if it had received 0.
  increments_.assign(table.begin(), table.end());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double before = i < received_.size() ? received_[i] : 0.0;
    increments_[i].reinfiltration = table[i].reinfiltration - before;
  }
  sum_reinfiltration_on_process_zero(increments_);
}

void RiverflowExchange::TakeTurns(std::span<const std::uint8_t> drawn) {
  // Summing the 0/1 marks of every process gives, per record, the number of processes whose cells
  // draw on that river. For example, marks 1, 0 and 1 on three processes give 2, so the river is
  // shared.
  std::vector<int> processes(drawn.begin(), drawn.end());
  all_reduce_sum(processes);
  shared_.assign(processes.size(), 0);
  alone_.assign(processes.size(), 0);
  for (std::size_t i = 0; i < processes.size(); ++i) {
    shared_[i] = processes[i] > 1 ? 1 : 0;
    // Only the process whose own mark makes the count 1 treats the river as alone. A river drawn
    // on by one other process is neither shared nor alone here, so AwaitEarlierTakes overwrites
    // it.
    alone_[i] = processes[i] == 1 && drawn[i] != 0 ? 1 : 0;
  }
  takes_.assign(processes.size(), 0.0);
  // Once set, reduce() skips the summing for the rest of the run.
  takes_turns_ = true;
}

void RiverflowExchange::AwaitEarlierTakes(std::span<RiverflowRecord> table) {
  // The own values go into takes_ before the receive. Afterwards only the rivers this process
  // draws on alone keep their own value; every other record takes the relayed one.
  for (std::size_t i = 0; i < table.size() && i < takes_.size(); ++i) takes_[i] = table[i].reinfiltration;
  receive_from_earlier_cells(takes_);
  for (std::size_t i = 0; i < table.size() && i < takes_.size(); ++i) {
    if (alone_[i] == 0) table[i].reinfiltration = takes_[i];
  }
}

void RiverflowExchange::PassOnTakes(std::span<const RiverflowRecord> table) {
  for (std::size_t i = 0; i < table.size() && i < takes_.size(); ++i) takes_[i] = table[i].reinfiltration;
  send_to_later_cells(takes_);
}

std::vector<std::uint8_t> rivers_drawn(const LinkedCellGrids& cells, std::size_t record_count) {
  std::vector<std::uint8_t> drawn(record_count, 0);
  const std::span<const int> code_index = cells.code_index;
  // An empty "river_links" view stops the walk at once, so nothing is marked. Without "MPIRegions"
  // every cell of the rows counts as this process's.
  for (int r = cells.rows.first; r <= cells.rows.last && !cells.river_links.empty(); ++r) {
    for (int c = 1; c <= cells.ncols; ++c) {
      const double link = cells.river_links(r, c);
      if (cells.zone(r, c) == cells.nodata ||
          (!cells.regions.empty() && static_cast<int>(cells.regions(r, c)) != cells.rank)) {
        continue;
      }
      // The test !(link > 0) also rejects a NaN link. Index 0 and indices past the table are never
      // marked.
      if (link == cells.nodata || !(link > 0)) continue;
      const int j = zone_index_of(code_index, link);
      if (j >= 1 && static_cast<std::size_t>(j) < drawn.size()) drawn[static_cast<std::size_t>(j)] = 1;
    }
  }
  return drawn;
}

void SoilRiverflowTable::broadcast(DiagnosticsLog& log, int interaction) {
  // The warning is written at most once per table object, however many sub-steps call this.
  if (records_.empty()) {
    // Without the groundwater model there is no river to draw on: the cells exfiltrate
    // nothing and re-infiltrate nothing, and nothing is exchanged.
    if (!warned_no_table_) {
      log << "WARNING: the surface water interaction " << interaction
          << " exchanges water with rivers only when the groundwater flow model runs; no river water is exchanged"
          << "[end-entry]";
      warned_no_table_ = true;
    }
    return;
  }
  exchange_.Broadcast(records_);
}

void SoilRiverflowTable::reduce(int rank) {
  // Nothing is summed when the processes took turns, because process 0 then holds every take
  // already.
  if (!records_.empty() && !exchange_.takes_turns()) exchange_.Reduce(records_, rank);
}

void SoilRiverflowTable::take_turns(const LinkedCellGrids& cells) {
  exchange_.TakeTurns(rivers_drawn(cells, records_.size()));
}

}  // namespace tolvo
