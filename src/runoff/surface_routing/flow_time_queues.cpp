#include "runoff/surface_routing/flow_time_queues.h"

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

// Whether another process computes cells of row r (one process never shares a row).
bool SharesRow(const ZoneFeedCells& feed, int r) {
  const SurfaceGrids& g = *feed.grids;
  if (g.regions.empty()) return false;
  for (int c = 1; c <= feed.ncols; ++c) {
    if (g.zone(r, c) != feed.nodata && g.regions(r, c) != feed.cells.rank) return true;
  }
  return false;
}

}  // namespace

// The zone sums of a step are kept per row and zone of the row's cells (a slot), each
// cell adding to its slot in every sub-step, and added into the queue by process 0 in the
// order of the rows, so that they do not depend on how the rows are divided among
// processes and threads. A row whose cells several processes compute keeps a slot per
// cell and sub-step instead, with the cell's column: process 0 sums such a row's cells
// zone by zone, sub-step by sub-step in column order, as one process sums them, and adds
// the row's sums once (partial sums of the processes added one after the other would
// round otherwise).
void FlowTimeQueues::PrepareSlots(const ZoneFeedCells& feed) {
  const RowRange own = feed.cells.rows;
  first_row_ = own.first;
  ncols_ = feed.ncols;
  sub_steps_ = std::max(feed.sub_steps, 1);
  sub_step_ = 0;
  cell_slot_.assign(static_cast<std::size_t>(std::max(own.count(), 0)) * static_cast<std::size_t>(feed.ncols), -1);
  sub_step_stride_.assign(static_cast<std::size_t>(std::max(own.count(), 0)), 0);
  // Per own row with slots: the row (negative for a shared row), the count, then per slot
  // (sub-basin, zone), and for a shared row per cell (sub-basin, zone, column), whose
  // slots of sub-step k follow those of sub-step k - 1.
  std::vector<int> keys;
  int n_slots = 0;
  for (int r = own.first; r <= own.last; ++r) {
    const int first = n_slots;
    const bool shared = SharesRow(feed, r);
    std::vector<std::pair<int, int>> row_slots;
    std::vector<int> columns;
    for (int c = 1; c <= feed.ncols; ++c) {
      if (!feed.IsOwn(r, c)) continue;
      const int s = feed.SubbasinOf(r, c);
      if (s < 1 || !HasZones(static_cast<std::size_t>(s))) continue;
      const std::pair<int, int> key{s, ZoneOfCell(feed, r, c, s)};
      auto found = shared ? row_slots.end() : std::find(row_slots.begin(), row_slots.end(), key);
      if (found == row_slots.end()) {
        found = row_slots.insert(row_slots.end(), key);
        columns.push_back(c);
      }
      cell_slot_[CellIndex(r, c)] = first + static_cast<int>(found - row_slots.begin());
    }
    if (row_slots.empty()) continue;
    if (shared) sub_step_stride_[static_cast<std::size_t>(r - own.first)] = static_cast<int>(row_slots.size());
    n_slots += static_cast<int>(row_slots.size()) * (shared ? sub_steps_ : 1);
    keys.push_back(shared ? -r : r);
    keys.push_back(static_cast<int>(row_slots.size()));
    for (std::size_t i = 0; i < row_slots.size(); ++i) {
      keys.push_back(row_slots[i].first);
      keys.push_back(row_slots[i].second);
      if (shared) keys.push_back(columns[i]);
    }
  }
  slot_values_.assign(static_cast<std::size_t>(n_slots) * ValuesPerSlot(), 0.0);

  const std::vector<int> key_counts = gather_on_process_zero(static_cast<int>(keys.size()));
  value_counts_ = gather_on_process_zero(static_cast<int>(slot_values_.size()));
  const int rank = feed.cells.rank;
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
  shared_cells_.clear();
  if (rank != 0) return;
  // The cells of the shared rows of all processes in each sub-step, gathered per row below.
  struct SharedCell {
    int row;
    int sub_step;
    int column;
    std::pair<int, int> zone;
    std::size_t value_offset;
  };
  std::vector<SharedCell> shared_cells;
  for (std::size_t p = 0; p < key_counts.size(); ++p) {
    std::size_t k = static_cast<std::size_t>(key_displs[p]);
    const std::size_t end = k + static_cast<std::size_t>(key_counts[p]);
    std::size_t value_offset = static_cast<std::size_t>(value_displs_[p]);
    while (k < end) {
      const int row = all_keys[k];
      const int count = all_keys[k + 1];
      k += 2;
      if (row < 0) {
        for (int i = 0; i < count; ++i, k += 3) {
          for (int step = 0; step < sub_steps_; ++step) {
            const std::size_t slot =
                static_cast<std::size_t>(step) * static_cast<std::size_t>(count) + static_cast<std::size_t>(i);
            shared_cells.push_back(
                {-row, step, all_keys[k + 2], {all_keys[k], all_keys[k + 1]}, value_offset + slot * ValuesPerSlot()});
          }
        }
        value_offset += static_cast<std::size_t>(count) * static_cast<std::size_t>(sub_steps_) * ValuesPerSlot();
        continue;
      }
      gathered_rows_.push_back({.row = row,
                                .rank = static_cast<int>(p),
                                .first_slot = static_cast<int>(gathered_slots_.size()),
                                .count = count,
                                .value_offset = value_offset});
      for (int i = 0; i < count; ++i, k += 2) gathered_slots_.emplace_back(all_keys[k], all_keys[k + 1]);
      value_offset += static_cast<std::size_t>(count) * ValuesPerSlot();
    }
  }
  // A shared row becomes one row of slots, its zones in the order their first cells come;
  // each of its cells adds into its zone's slot, sub-step by sub-step.
  std::ranges::sort(shared_cells, [](const SharedCell& a, const SharedCell& b) {
    return std::tie(a.row, a.sub_step, a.column) < std::tie(b.row, b.sub_step, b.column);
  });
  std::size_t widest = 0;
  for (std::size_t i = 0; i < shared_cells.size();) {
    const int row = shared_cells[i].row;
    const int first_slot = static_cast<int>(gathered_slots_.size());
    const std::size_t first_cell = shared_cells_.size();
    for (; i < shared_cells.size() && shared_cells[i].row == row; ++i) {
      const auto row_slots = std::span(gathered_slots_).subspan(static_cast<std::size_t>(first_slot));
      const auto slot = static_cast<int>(std::ranges::find(row_slots, shared_cells[i].zone) - row_slots.begin());
      if (static_cast<std::size_t>(slot) == row_slots.size()) gathered_slots_.push_back(shared_cells[i].zone);
      shared_cells_.push_back({slot, shared_cells[i].value_offset});
    }
    const int count = static_cast<int>(gathered_slots_.size()) - first_slot;
    widest = std::max(widest, static_cast<std::size_t>(count));
    gathered_rows_.push_back({.row = row,
                              .rank = 0,
                              .first_slot = first_slot,
                              .count = count,
                              .value_offset = 0,
                              .shared = true,
                              .first_cell = first_cell,
                              .cell_count = shared_cells_.size() - first_cell});
  }
  shared_sums_.assign(widest * ValuesPerSlot(), 0.0);
  std::ranges::sort(gathered_rows_, [](const GatheredRow& a, const GatheredRow& b) {
    return std::tie(a.row, a.rank) < std::tie(b.row, b.rank);
  });
}

void FlowTimeQueues::AddSlot(std::pair<int, int> zone, const double* v) {
  const auto [s, z] = zone;
  const int n_t = static_cast<int>(state_.direct_runoff.size());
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

void FlowTimeQueues::GatherInflows(int rank) {
  gather_on_process_zero(std::span<const double>(slot_values_), std::span<double>(gathered_values_), value_counts_,
                         value_displs_);
  std::fill(slot_values_.begin(), slot_values_.end(), 0.0);
  sub_step_ = 0;
  if (rank != 0) return;
  const std::size_t per_slot = ValuesPerSlot();
  for (const GatheredRow& row : gathered_rows_) {
    const auto slots = std::span(gathered_slots_)
                           .subspan(static_cast<std::size_t>(row.first_slot), static_cast<std::size_t>(row.count));
    if (!row.shared) {
      for (std::size_t i = 0; i < slots.size(); ++i) {
        AddSlot(slots[i], &gathered_values_[row.value_offset + i * per_slot]);
      }
      continue;
    }
    std::fill_n(shared_sums_.begin(), slots.size() * per_slot, 0.0);
    for (const SharedSlotCell& cell : std::span(shared_cells_).subspan(row.first_cell, row.cell_count)) {
      double* sums = &shared_sums_[static_cast<std::size_t>(cell.slot) * per_slot];
      const double* v = &gathered_values_[cell.value_offset];
      for (std::size_t j = 0; j < per_slot; ++j) sums[j] += v[j];
    }
    for (std::size_t i = 0; i < slots.size(); ++i) AddSlot(slots[i], &shared_sums_[i * per_slot]);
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
