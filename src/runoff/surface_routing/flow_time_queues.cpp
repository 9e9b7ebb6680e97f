#include "runoff/surface_routing/flow_time_queues.h"

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <tuple>

#include "framework/collective.h"
#include "framework/fatal.h"
#include "framework/flow_time_queue.h"
#include "framework/linear_storage.h"

namespace tolvo {

double BaseflowOf(std::span<const std::vector<double>> baseflow, std::size_t tracer, std::size_t subbasin) {
  return tracer < baseflow.size() && subbasin < baseflow[tracer].size() ? baseflow[tracer][subbasin] : 0.0;
}

int FlowTimeQueues::ZoneOfCell(const ZoneFeedCells& feed, int r, int c, int s) const {
  const int last = static_cast<int>(state_.zone_counts[static_cast<std::size_t>(s)]);
  if (feed.flow_times.empty()) return 1;
  // A cell without a usable flow time was counted in zone 1 by the set-up.
  const int zone = FlowTimeZoneOf(feed.flow_times(r, c), feed.nodata);
  return std::clamp(zone, 1, std::max(last, 1));
}

void FlowTimeQueues::Init(DiagnosticsLog& log, const ZoneRanking& subbasins, const ZoneFeedCells& feed, int n_tracers,
                          const std::string& flow_time_file) {
  log << "looking for longest flow travel time"
      << "[end-entry]";
  n_tracers_ = n_tracers;
  const int n_sub = subbasins.zone_count;
  const auto n_s = static_cast<std::size_t>(n_sub) + 1;
  const std::size_t n_t = static_cast<std::size_t>(std::max(n_tracers, 0)) + 1;
  const int rank = feed.cells.rank;
  FlowTimeZoneLayout layout;
  if (feed.flow_times.empty()) {
    layout.zones.assign(n_s, 1);
  } else {
    std::vector<FlowTimeZoneCell> cells;
    for (int r = feed.cells.rows.first; r <= feed.cells.rows.last; ++r) {
      for (int c = 1; c <= feed.ncols; ++c) {
        if (!feed.IsOwn(r, c)) continue;
        cells.push_back({feed.SubbasinOf(r, c), feed.flow_times(r, c),
                         feed.rel_cell_area.empty() ? 1.0 : feed.rel_cell_area(r, c)});
      }
    }
    layout = RankFlowTimeZones(n_sub, cells, feed.nodata);
  }
  log << "done and reduced to rank 0"
      << "[end-entry]";
  state_.zone_counts.assign(n_s, 0.0);
  for (std::size_t s = 1; s < n_s; ++s) state_.zone_counts[s] = layout.zones[s];
  for (auto* zones : {&state_.direct_runoff, &state_.interflow}) {
    zones->assign(n_t, std::vector<std::vector<ZoneRecord>>(n_s));
    for (auto& per_tracer : *zones) {
      for (std::size_t s = 1; s < n_s; ++s) per_tracer[s].assign(static_cast<std::size_t>(layout.zones[s]) + 1, {});
    }
  }
  if (feed.flow_times.empty()) {
    for (auto* zones : {&state_.direct_runoff, &state_.interflow}) {
      for (auto& per_tracer : *zones) {
        for (std::size_t s = 1; s < n_s; ++s) {
          per_tracer[s][1].zonenwert = 1;
          per_tracer[s][1].rel = 1;
        }
      }
    }
    if (rank == 0) {
      const std::string name = "modell_0.log";
      std::ofstream model_log(name, std::ios::app);
      if (model_log) {
        model_log << "flow time distribution will not be calculated (no flow time grid provided)\n";
      } else {
        log << "WARNING: log-file " << name << " could not be opened"
            << "[end-entry]";
      }
    }
    PrepareSlots(feed);
    return;
  }
  if (layout.unusable_cells && rank == 0) {
    log << "WARNING: cells of the basin have a negative or no flow time in " << flow_time_file
        << "; their runoff is counted in the first flow-time zone of their subbasin"
        << "[end-entry]";
  }
  WriteDistribution(log, subbasins, layout, rank, flow_time_file);
  PrepareSlots(feed);
}

// The shares of the zones, their block in the model log of process 0, and the queue
// filled with the weight of the cells still to come, so that the first steps divide the
// runoff that has arrived by the weight of the whole sub-basin.
void FlowTimeQueues::WriteDistribution(DiagnosticsLog& log, const ZoneRanking& subbasins,
                                       const FlowTimeZoneLayout& layout, int rank, const std::string& flow_time_file) {
  const int n_sub = subbasins.zone_count;
  std::ofstream model_log;
  const std::string name = "modell_0.log";
  if (rank == 0) {
    model_log.open(name, std::ios::app);
    if (model_log) {
      model_log << "Flow time distribution:\n";
    } else {
      log << "WARNING:warning: error opening log-file " << name << "[end-entry]";
    }
  }
  const auto write = [&](const char* format, auto value) {
    if (!model_log.is_open()) return;
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    model_log << text;
  };
  for (int s = 1; s <= n_sub; ++s) {
    const auto k = static_cast<std::size_t>(s);
    const int n_z = layout.zones[k];
    const double code = subbasins.zones[k].zonenwert;
    if (model_log.is_open()) {
      char text[64];
      std::snprintf(text, sizeof text, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(code), n_z);
      model_log << text;
    }
    double total = 0;
    for (int z = 1; z <= n_z; ++z) total += layout.weight[k][static_cast<std::size_t>(z)];
    if (n_z < 1 || !(total > 0)) {
      model_log.close();
      fatal(log, kNoFlowTimes, "all cells in ", flow_time_file, ", subbasin ", code, " are NODATA!");
    }
    for (int z = 1; z <= n_z; ++z) {
      const auto zk = static_cast<std::size_t>(z);
      const double weight = layout.weight[k][zk];
      const double share = weight / total;
      write("\t%5.3f", share);
      if (z == 1 && !(share > 0)) {
        model_log.close();
        fatal(log, kFirstFlowTimeZoneEmpty, "in flow-travel-time grid: the first time zone of subbasin ", s,
              " has no cells!");
      }
      for (auto* zones : {&state_.direct_runoff, &state_.interflow}) {
        for (std::size_t t = 0; t < zones->size(); ++t) {
          ZoneRecord& record = (*zones)[t][k][zk];
          record.zonenwert = z;
          record.rel = t == 0 ? share : 0;
          // The queue of cells to come is held once, on process 0, so that the sums of
          // all processes count it once.
          if (t == 0 && rank == 0) {
            record.RelCellSum = weight;
            if (zones == &state_.interflow) record.n = weight;
          }
        }
      }
    }
    write("%s", "\n");
    for (auto* zones : {&state_.direct_runoff, &state_.interflow}) {
      std::vector<ZoneRecord>& records = (*zones)[0][k];
      for (int z = n_z - 1; z >= 1; --z) {
        records[static_cast<std::size_t>(z)].n += records[static_cast<std::size_t>(z) + 1].n;
        records[static_cast<std::size_t>(z)].RelCellSum += records[static_cast<std::size_t>(z) + 1].RelCellSum;
      }
    }
  }
}

namespace {

// The processes that compute cells of row r, in rank order.
std::vector<int> ProcessesOfRow(const ZoneFeedCells& feed, int r) {
  const SurfaceGrids& g = *feed.grids;
  if (g.regions.empty()) return {feed.cells.rank};
  std::vector<int> ranks;
  for (int c = 1; c <= feed.ncols; ++c) {
    if (g.zone(r, c) == feed.nodata || g.regions(r, c) < 0) continue;
    const int k = static_cast<int>(g.regions(r, c));
    if (std::ranges::find(ranks, k) == ranks.end()) ranks.push_back(k);
  }
  std::ranges::sort(ranks);
  return ranks;
}

}  // namespace

// The zone sums of a step are kept per row and zone of the row's cells (a slot), each
// cell adding to its slot in every sub-step, and added into the queue by process 0 in the
// order of the rows, so that they do not depend on how the rows are divided among
// processes and threads. A row whose cells several processes compute keeps a slot per
// cell and sub-step instead; its processes hand their slots to the lowest of them, the
// row's owner, which sums the row's cells zone by zone, sub-step by sub-step in column
// order, as one process sums them, into the row's slots (partial sums of the processes
// added one after the other would round otherwise).
void FlowTimeQueues::PrepareSlots(const ZoneFeedCells& feed) {
  const RowRange own = feed.cells.rows;
  const int rank = feed.cells.rank;
  first_row_ = own.first;
  ncols_ = feed.ncols;
  sub_steps_ = std::max(feed.sub_steps, 1);
  sub_step_ = 0;
  const std::size_t per_slot = ValuesPerSlot();
  cell_slot_.assign(static_cast<std::size_t>(std::max(own.count(), 0)) * static_cast<std::size_t>(feed.ncols), -1);
  sub_step_stride_.assign(static_cast<std::size_t>(std::max(own.count(), 0)), 0);
  shared_rows_.clear();
  std::vector<int> keys;  // per row with slots: row, count, then (sub-basin, zone) pairs
  int n_slots = 0;        // the slots process 0 gathers
  int n_cell_slots = 0;   // the slots of the cells of shared rows, behind them
  // The cells of the shared rows: (sub-basin, zone, column) per cell of each row.
  std::vector<std::vector<int>> shared_keys;
  for (int r = own.first; r <= own.last; ++r) {
    const std::vector<int> ranks = ProcessesOfRow(feed, r);
    if (std::ranges::find(ranks, rank) == ranks.end()) continue;
    const bool shared = ranks.size() > 1;
    const int first = shared ? n_cell_slots : n_slots;
    std::vector<std::pair<int, int>> row_slots;
    std::vector<int> cells;
    for (int c = 1; c <= feed.ncols; ++c) {
      if (!feed.IsOwn(r, c)) continue;
      const int s = feed.SubbasinOf(r, c);
      if (s < 1 || !HasZones(static_cast<std::size_t>(s))) continue;
      const std::pair<int, int> key{s, ZoneOfCell(feed, r, c, s)};
      auto found = shared ? row_slots.end() : std::find(row_slots.begin(), row_slots.end(), key);
      if (found == row_slots.end()) found = row_slots.insert(row_slots.end(), key);
      if (shared) cells.insert(cells.end(), {s, key.second, c});
      cell_slot_[CellIndex(r, c)] = first + static_cast<int>(found - row_slots.begin());
    }
    const int count = static_cast<int>(row_slots.size());
    if (shared) {
      sub_step_stride_[static_cast<std::size_t>(r - own.first)] = count;
      shared_rows_.push_back({.row = r,
                              .owner = ranks.front(),
                              .first_value = static_cast<std::size_t>(first) * per_slot,
                              .value_count = static_cast<std::size_t>(count * sub_steps_) * per_slot,
                              .processes = ranks});
      shared_keys.push_back(std::move(cells));
      n_cell_slots += count * sub_steps_;
      continue;
    }
    if (count == 0) continue;
    n_slots += count;
    keys.push_back(r);
    keys.push_back(count);
    for (const auto& [s, z] : row_slots) keys.insert(keys.end(), {s, z});
  }
  MakeSharedRowSums(shared_keys, rank, n_slots, keys);
  // The cells of the shared rows keep their slots behind those process 0 gathers.
  for (const SharedRow& row : shared_rows_) {
    for (int c = 1; c <= feed.ncols; ++c) {
      int& slot = cell_slot_[CellIndex(row.row, c)];
      if (slot >= 0) slot += n_slots;
    }
  }
  gathered_count_ = static_cast<std::size_t>(n_slots) * per_slot;
  for (SharedRow& row : shared_rows_) {
    row.first_value += gathered_count_;
    for (FoldTerm& term : row.terms) {
      if (term.own) term.value += gathered_count_;
    }
  }
  slot_values_.assign(gathered_count_ + static_cast<std::size_t>(n_cell_slots) * per_slot, 0.0);
  GatherSlotKeys(keys, rank);
}

// Collective among the processes of each shared row: the other processes hand the row's
// owner the (sub-basin, zone, column) of their cells; the owner makes the row's slots, one
// per zone in the order the zones come in the sum, and the order in which it adds the
// cells' values of every sub-step into them.
void FlowTimeQueues::MakeSharedRowSums(const std::vector<std::vector<int>>& cell_keys, int rank, int& n_slots,
                                       std::vector<int>& keys) {
  const std::size_t per_slot = ValuesPerSlot();
  std::vector<MPI_Request> sends;
  sends.reserve(shared_rows_.size());
  for (std::size_t i = 0; i < shared_rows_.size(); ++i) {
    const SharedRow& row = shared_rows_[i];
    if (row.owner == rank) continue;
    sends.emplace_back();
    MPI_Isend(cell_keys[i].data(), static_cast<int>(cell_keys[i].size()), MPI_INT, row.owner, row.row, MPI_COMM_WORLD,
              &sends.back());
  }
  received_.clear();
  for (std::size_t i = 0; i < shared_rows_.size(); ++i) {
    SharedRow& row = shared_rows_[i];
    if (row.owner != rank) continue;
    // Each cell in each sub-step: its column, where its values lie and its zone.
    struct Term {
      int sub_step;
      int column;
      bool own;
      std::size_t value;
      std::pair<int, int> zone;
    };
    std::vector<Term> terms;
    const auto add_cells = [&](std::span<const int> cells, bool own, std::size_t first_value) {
      const std::size_t n = cells.size() / 3;
      for (std::size_t j = 0; j < n; ++j) {
        for (int step = 0; step < sub_steps_; ++step) {
          const std::size_t slot = static_cast<std::size_t>(step) * n + j;
          terms.push_back(
              {step, cells[3 * j + 2], own, first_value + slot * per_slot, {cells[3 * j], cells[3 * j + 1]}});
        }
      }
    };
    add_cells(cell_keys[i], true, row.first_value);
    row.sources.clear();
    for (const int k : row.processes) {
      if (k == rank) continue;
      MPI_Status status;
      MPI_Probe(k, row.row, MPI_COMM_WORLD, &status);
      int count = 0;
      MPI_Get_count(&status, MPI_INT, &count);
      std::vector<int> cells(static_cast<std::size_t>(count));
      MPI_Recv(cells.data(), count, MPI_INT, k, row.row, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      const std::size_t values = cells.size() / 3 * static_cast<std::size_t>(sub_steps_) * per_slot;
      row.sources.push_back({k, received_.size(), values});
      add_cells(cells, false, received_.size());
      received_.resize(received_.size() + values);
    }
    std::ranges::sort(terms, [](const Term& a, const Term& b) {
      return std::tie(a.sub_step, a.column) < std::tie(b.sub_step, b.column);
    });
    std::vector<std::pair<int, int>> zones;
    row.terms.clear();
    for (const Term& term : terms) {
      auto found = std::ranges::find(zones, term.zone);
      if (found == zones.end()) found = zones.insert(zones.end(), term.zone);
      const auto slot = static_cast<std::size_t>(n_slots) + static_cast<std::size_t>(found - zones.begin());
      row.terms.push_back({term.own, term.value, slot * per_slot});
    }
    n_slots += static_cast<int>(zones.size());
    if (zones.empty()) continue;
    keys.push_back(row.row);
    keys.push_back(static_cast<int>(zones.size()));
    for (const auto& [s, z] : zones) keys.insert(keys.end(), {s, z});
  }
  MPI_Waitall(static_cast<int>(sends.size()), sends.data(), MPI_STATUSES_IGNORE);
  std::size_t messages = 0;
  for (const SharedRow& row : shared_rows_) messages += row.owner == rank ? row.sources.size() : 1;
  requests_.resize(messages);
}

// Process 0 learns the slots of every process, row by row.
void FlowTimeQueues::GatherSlotKeys(const std::vector<int>& keys, int rank) {
  const std::vector<int> key_counts = gather_on_process_zero(static_cast<int>(keys.size()));
  value_counts_ = gather_on_process_zero(static_cast<int>(gathered_count_));
  std::vector<int> key_displs(key_counts.size(), 0);
  value_displs_.assign(value_counts_.size(), 0);
  std::vector<int> all_keys;
  if (rank == 0) {
    for (std::size_t k = 1; k < key_counts.size(); ++k) {
      key_displs[k] = key_displs[k - 1] + key_counts[k - 1];
      value_displs_[k] = value_displs_[k - 1] + value_counts_[k - 1];
    }
    all_keys.resize(static_cast<std::size_t>(key_displs.back() + key_counts.back()));
    gathered_values_.assign(static_cast<std::size_t>(value_displs_.back() + value_counts_.back()), 0.0);
  }
  gather_on_process_zero(std::span<const int>(keys), std::span<int>(all_keys), key_counts, key_displs);
  gathered_rows_.clear();
  gathered_slots_.clear();
  if (rank != 0) return;
  for (std::size_t p = 0; p < key_counts.size(); ++p) {
    std::size_t k = static_cast<std::size_t>(key_displs[p]);
    const std::size_t end = k + static_cast<std::size_t>(key_counts[p]);
    std::size_t value_offset = static_cast<std::size_t>(value_displs_[p]);
    while (k < end) {
      const int row = all_keys[k];
      const int count = all_keys[k + 1];
      gathered_rows_.push_back(
          {row, static_cast<int>(p), static_cast<int>(gathered_slots_.size()), count, value_offset});
      for (int i = 0; i < count; ++i) {
        gathered_slots_.emplace_back(all_keys[k + 2 + 2 * static_cast<std::size_t>(i)],
                                     all_keys[k + 3 + 2 * static_cast<std::size_t>(i)]);
      }
      value_offset += static_cast<std::size_t>(count) * ValuesPerSlot();
      k += 2 + 2 * static_cast<std::size_t>(count);
    }
  }
  std::sort(gathered_rows_.begin(), gathered_rows_.end(), [](const GatheredRow& a, const GatheredRow& b) {
    return std::tie(a.row, a.rank) < std::tie(b.row, b.rank);
  });
}

// The processes of each shared row hand its owner their cells' values of the step, and
// the owner adds them into the row's slots.
void FlowTimeQueues::SumSharedRows(int rank) {
  int n = 0;
  for (const SharedRow& row : shared_rows_) {
    if (row.owner != rank) {
      MPI_Isend(slot_values_.data() + row.first_value, static_cast<int>(row.value_count), MPI_DOUBLE, row.owner,
                row.row, MPI_COMM_WORLD, &requests_[static_cast<std::size_t>(n++)]);
      continue;
    }
    for (const RowSource& source : row.sources) {
      MPI_Irecv(received_.data() + source.first_value, static_cast<int>(source.value_count), MPI_DOUBLE, source.rank,
                row.row, MPI_COMM_WORLD, &requests_[static_cast<std::size_t>(n++)]);
    }
  }
  MPI_Waitall(n, requests_.data(), MPI_STATUSES_IGNORE);
  const std::size_t per_slot = ValuesPerSlot();
  for (const SharedRow& row : shared_rows_) {
    if (row.owner != rank) continue;
    for (const FoldTerm& term : row.terms) {
      const double* v = term.own ? &slot_values_[term.value] : &received_[term.value];
      double* sum = &slot_values_[term.slot];
      for (std::size_t j = 0; j < per_slot; ++j) sum[j] += v[j];
    }
  }
}

void FlowTimeQueues::GatherInflows(int rank) {
  SumSharedRows(rank);
  gather_on_process_zero(std::span<const double>(slot_values_).first(gathered_count_),
                         std::span<double>(gathered_values_), value_counts_, value_displs_);
  std::fill(slot_values_.begin(), slot_values_.end(), 0.0);
  sub_step_ = 0;
  if (rank != 0) return;
  const int n_t = static_cast<int>(state_.direct_runoff.size());
  for (const GatheredRow& row : gathered_rows_) {
    for (int i = 0; i < row.count; ++i) {
      const auto [s, z] = gathered_slots_[static_cast<std::size_t>(row.first_slot + i)];
      const double* v = &gathered_values_[row.value_offset + static_cast<std::size_t>(i) * ValuesPerSlot()];
      for (int t = 0; t < n_t; ++t) {
        for (const int kind : {0, 1}) {
          ZoneRecord& record = (kind == 0 ? state_.direct_runoff : state_.interflow)[static_cast<std::size_t>(
              t)][static_cast<std::size_t>(s)][static_cast<std::size_t>(z)];
          record.n += v[ZoneValue(t, kind, 0)];
          record.sx += v[ZoneValue(t, kind, 1)];
          record.RelCellSum += v[ZoneValue(t, kind, 2)];
        }
      }
    }
  }
}

void FlowTimeQueues::AllocateRunoff(int n_tracers, int n_subbasins) {
  const std::size_t n_t = static_cast<std::size_t>(std::max(n_tracers, 0)) + 1;
  for (auto* runoff :
       {&total_runoff_, &direct_inflow_, &state_.direct_outflow, &interflow_inflow_, &state_.interflow_outflow}) {
    runoff->assign(n_t, std::vector<double>(static_cast<std::size_t>(n_subbasins) + 1, 0.0));
  }
}

void FlowTimeQueues::ReleaseRunoff() {
  for (auto* runoff :
       {&total_runoff_, &direct_inflow_, &state_.direct_outflow, &interflow_inflow_, &state_.interflow_outflow}) {
    runoff->clear();
  }
}

double FlowTimeQueues::StepDecay(std::size_t tracer) const {
  return tracer > 0 && tracer < step_decay_.size() ? step_decay_[tracer] : 1.0;
}

void FlowTimeQueues::Shift() {
  for (auto* zones : {&state_.direct_runoff, &state_.interflow}) {
    for (std::size_t t = 0; t < zones->size(); ++t) {
      const double g = StepDecay(t);
      for (auto& records : (*zones)[t]) {
        ShiftFlowTimeQueue(records);
        if (g == 1) continue;
        for (std::size_t z = 1; z < records.size(); ++z) records[z].sx *= g;
      }
    }
  }
}

// The runoff the cells of all processes handed to the zones in the step reaches the
// queue of process 0, and zone 1 flows through the two linear storages there; the other
// processes keep their previous storages and runoff.
void FlowTimeQueues::Concentrate(DiagnosticsLog& log, int rank, int n_subbasins, double dt_min,
                                 std::span<const double> direct_recession, std::span<const double> interflow_recession,
                                 std::span<const std::vector<double>> baseflow) {
  const std::size_t n_t = state_.direct_runoff.size();
  GatherInflows(rank);
  if (rank != 0) return;
  if ((direct_recession.empty() || interflow_recession.empty()) && !recession_warned_) {
    recession_warned_ = true;
    log << "WARNING: surface routing has no recession constants of direct runoff and interflow; "
           "their storages release their inflow in the same step"
        << "[end-entry]";
  }
  for (int s = 1; s <= n_subbasins; ++s) {
    const auto k = static_cast<std::size_t>(s);
    if (!HasZones(k)) continue;
    const auto storage = [&](FlowTimeZoneQueues& zones, SubbasinRunoff& inflow, SubbasinRunoff& outflow,
                             std::span<const double> recession) {
      inflow[0][k] = ZoneRunoff(zones[0][k][1]);
      for (std::size_t t = 1; t < n_t; ++t) inflow[t][k] = ZoneRunoff(zones[t][k][1]);
      const double a = k < recession.size() ? linear_storage_coefficient(dt_min, recession[k]) : 0.0;
      // The storage's water, at the concentration of its last outflow, decays over the step
      // before it mixes with the step's inflow.
      for (std::size_t t = 1; t < n_t; ++t) {
        outflow[t][k] =
            linear_storage_concentration(outflow[0][k], outflow[t][k] * StepDecay(t), inflow[0][k], inflow[t][k], a);
      }
      outflow[0][k] = linear_storage_outflow(outflow[0][k], inflow[0][k], a);
    };
    storage(state_.direct_runoff, direct_inflow_, state_.direct_outflow, direct_recession);
    storage(state_.interflow, interflow_inflow_, state_.interflow_outflow, interflow_recession);
    total_runoff_[0][k] = state_.direct_outflow[0][k] + state_.interflow_outflow[0][k] + BaseflowOf(baseflow, 0, k);
  }
}

void FlowTimeQueues::MixTotalRunoffConcentrations(int n_subbasins, std::span<const std::vector<double>> baseflow) {
  const SubbasinRunoff& qdd = state_.direct_outflow;
  const SubbasinRunoff& qii = state_.interflow_outflow;
  for (std::size_t t = 1; t < total_runoff_.size(); ++t) {
    for (int s = 1; s <= n_subbasins; ++s) {
      const auto k = static_cast<std::size_t>(s);
      const double b = BaseflowOf(baseflow, 0, k);
      const double i = qii[0][k];
      const double dd = qdd[0][k];
      const double bt = BaseflowOf(baseflow, t, k);
      total_runoff_[t][k] = b + i + dd > 0 ? (b * bt + i * qii[t][k] + dd * qdd[t][k]) / (b + i + dd) : 0;
    }
  }
}

}  // namespace tolvo
