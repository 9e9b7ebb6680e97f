/*
 * Turns the direct runoff, interflow and base flow that cells report into per-sub-basin total
 * runoff, for water (tracer 0) and tracer concentrations. Set-up builds queues of flow-time zones
 * per kind, tracer and sub-basin, either one zone each or from ranked flow times, then
 * allocate_runoff sizes the runoff tables and exact-sum groups from those zone counts. Each step,
 * shift moves the queues, cells add shares into exact sums, and concentrate reduces them to
 * process 0, merges them into the queues and routes zone 1 through linear storages.
 * mix_tracer_runoff then mixes tracer concentrations from the same reduced base-flow sums.
 */
#include "subsurface/soil/runoff_concentration/soil_runoff_concentration.h"

#include <mpi.h>

#include <algorithm>
#include <cstdio>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/file_handle.h"
#include "framework/flow_time_queue.h"
#include "framework/linear_storage.h"
#include "subsurface/soil/subbasin_runoff.h"

namespace tolvo {
namespace {

// Only process 0 writes; the file name is always built with 0, and when it cannot be opened the
// warning and name go to the diagnostics log instead.
void AppendToModelLog(int rank, const std::string& text, DiagnosticsLog& log, const std::string& warning) {
  if (rank != 0) return;
  char name[64];
  std::snprintf(name, sizeof name, "modell_%d.log", 0);
  FilePtr file(std::fopen(name, "a"));
  if (!file) {
    log << warning << name << "[end-entry]";
    return;
  }
  std::fputs(text.c_str(), file.get());
}

}  // namespace

// Index 0 of sub-basins and zones is unused: sub-basin 0 keeps an empty record vector and
// sub-basin s gets zone_counts_[s] + 1 records, so zone_counts_ must be set first.
void SoilRunoffConcentration::make_queues(std::size_t n_t) {
  const int N = n_subbasins_;
  for (auto* q : {&zone_qd_, &zone_qi_}) {
    q->assign(n_t, std::vector<std::vector<ZoneRecord>>(static_cast<std::size_t>(N) + 1));
    for (auto& tracer : *q) {
      for (int s = 1; s <= N; ++s) {
        tracer[static_cast<std::size_t>(s)].assign(
            static_cast<std::size_t>(zone_counts_[static_cast<std::size_t>(s)]) + 1, ZoneRecord{});
      }
    }
  }
}

void SoilRunoffConcentration::make_single_zones(DiagnosticsLog& log, int rank, int n_subbasins, int n_tracers) {
  n_subbasins_ = n_subbasins;
  n_tracers_ = std::max(n_tracers, 0);
  const int N = n_subbasins_;
  zone_counts_.assign(static_cast<std::size_t>(N) + 1, 0);
  for (int s = 1; s <= N; ++s) zone_counts_[static_cast<std::size_t>(s)] = 1;
  log << "done and reduced to rank 0"
      << "[end-entry]";
  make_queues(static_cast<std::size_t>(n_tracers_) + 1);
  for (auto* q : {&zone_qd_, &zone_qi_}) {
    for (auto& tracer : *q) {
      for (int s = 1; s <= N; ++s) {
        ZoneRecord& z1 = tracer[static_cast<std::size_t>(s)][1];
        z1.zonenwert = 1;
        // Only the water queue (tracer 0) carries the share; n and RelCellSum stay zero here.
        if (&tracer == &q->front()) z1.rel = 1.0;
      }
    }
  }
  AppendToModelLog(rank, "flow time distribution will not be calculated since no flow time grid was provided\n", log,
                   "WARNING: log file could not be opened: ");
}

void SoilRunoffConcentration::make_zones(DiagnosticsLog& log, int rank, const ZoneRanking& subbasins,
                                         std::span<const FlowTimeZoneCell> cells, double nodata, int n_tracers,
                                         const std::string& flow_time_file) {
  n_subbasins_ = subbasins.zone_count;
  n_tracers_ = std::max(n_tracers, 0);
  const int N = n_subbasins_;
  const std::size_t tracers = static_cast<std::size_t>(n_tracers_) + 1;
  zone_counts_.assign(static_cast<std::size_t>(N) + 1, 0);
  const FlowTimeZoneLayout layout = RankFlowTimeZones(N, cells, nodata);
  log << "done and reduced to rank 0"
      << "[end-entry]";
  if (layout.unusable_cells && rank == 0) {
    log << "WARNING: cells of the flow travel time grid " << flow_time_file
        << " hold nodata or a negative flow time; their runoff reaches the outlet in the step it is formed "
           "(flow-time zone 1)"
        << "[end-entry]";
  }
  for (int s = 1; s <= N; ++s) {
    zone_counts_[static_cast<std::size_t>(s)] = layout.zones[static_cast<std::size_t>(s)];
  }
  make_queues(tracers);
  std::string block = "flow time distribution:\n";
  for (int s = 1; s <= N; ++s) {
    const auto si = static_cast<std::size_t>(s);
    const int M = zone_counts_[si];
    const double code = subbasins.zones[si].zonenwert;
    double W = 0;
    // W is the sub-basin's total zone weight; a zero total means no usable cell and stops the run
    // in the next check.
    for (int z = 1; z <= M; ++z) W += layout.weight[si][static_cast<std::size_t>(z)];
    require(M >= 1 && W != 0, log, kNoFlowTimes, "all cells in ", flow_time_file, ", subbasin ", code, " are NODATA!");
    char head[64];
    // For code 12 with 3 zones this gives "TG\t  12\t(  3\tZonen):".
    std::snprintf(head, sizeof head, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(code), M);
    block += head;
    for (auto* q : {&zone_qd_, &zone_qi_}) {
      for (std::size_t t = 0; t < tracers; ++t) {
        std::vector<ZoneRecord>& records = (*q)[t][si];
        for (int z = 1; z <= M; ++z) {
          ZoneRecord& rec = records[static_cast<std::size_t>(z)];
          rec.zonenwert = z;
          // Tracer queues only get their zone numbers; shares and waiting weights belong to tracer
          // 0.
          if (t != 0) continue;
          const double w = layout.weight[si][static_cast<std::size_t>(z)];
          rec.rel = w / W;
          // The weight of the cells whose water has not arrived yet is held once, on
          // process 0, so that the sums over the processes count it once.
          if (rank == 0) {
            rec.RelCellSum = w;
            // The interflow queue starts with its waiting count equal to the weight, the
            // direct-runoff queue with zero.
            rec.n = q == &zone_qi_ ? w : 0;
          }
        }
        if (t == 0) {
          // Suffix sums from the last zone down: zone weights 2, 3, 5 give RelCellSum 10, 8, 5, so
          // each zone holds the weight of itself and every later zone.
          for (int z = M - 1; z >= 1; --z) {
            records[static_cast<std::size_t>(z)].n += records[static_cast<std::size_t>(z + 1)].n;
            records[static_cast<std::size_t>(z)].RelCellSum += records[static_cast<std::size_t>(z + 1)].RelCellSum;
          }
        }
      }
    }
    // Zone 1's share is w/W, so this fails when zone 1 has no weight even if later zones do.
    require(zone_qd_[0][si][1].rel > 0, log, kFirstFlowTimeZoneEmpty,
            "in flow-travel-time grid: the first time zone of subbasin ", s, " has no cells!");
    for (int z = 1; z <= M; ++z) {
      char v[32];
      std::snprintf(v, sizeof v, "\t%5.3f", zone_qd_[0][si][static_cast<std::size_t>(z)].rel);
      block += v;
    }
    block += "\n";
  }
  AppendToModelLog(rank, block, log, "WARNING: error opening log-file ");
}

// Must follow make_zones or make_single_zones, because make_zone_increments reads zone_counts_.
void SoilRunoffConcentration::allocate_runoff() {
  const std::size_t rows = static_cast<std::size_t>(n_tracers_) + 1;
  const std::size_t cols = static_cast<std::size_t>(n_subbasins_) + 1;
  for (auto* a : {&qd_, &qdd_, &qi_, &qii_, &qbb_}) a->assign(rows, std::vector<double>(cols, 0.0));
  // The outer vector is kept when its row count matches, but every row is refilled with zeros
  // either way.
  if (total_runoff_.size() != rows) total_runoff_.assign(rows, std::vector<double>(cols, 0.0));
  for (std::vector<double>& row : total_runoff_) row.assign(cols, 0.0);
  qb_sums_ = SparseExactSums(cols * rows, 2);
  qb_values_.assign(2 * cols * rows, 0.0);
  make_zone_increments();
}

// Only an empty table is created; an existing one is returned unchanged, whatever its size.
SoilSubbasinRunoff& SoilRunoffConcentration::total_runoff(int n_tracers, int n_subbasins) {
  if (total_runoff_.empty()) {
    total_runoff_.assign(static_cast<std::size_t>(n_tracers) + 1,
                         std::vector<double>(static_cast<std::size_t>(n_subbasins) + 1, 0.0));
  }
  return total_runoff_;
}

// zone_offset_ is a prefix sum of zone counts: counts 2 and 3 give offsets 0, 0, 2, 5 and
// zone_total_ 5.
void SoilRunoffConcentration::make_zone_increments() {
  const int N = n_subbasins_;
  zone_offset_.assign(static_cast<std::size_t>(N) + 2, 0);
  for (int s = 1; s <= N; ++s) {
    const auto si = static_cast<std::size_t>(s);
    zone_offset_[si + 1] = zone_offset_[si] + static_cast<std::size_t>(std::max(zone_counts_[si], 0));
  }
  zone_total_ = zone_offset_[static_cast<std::size_t>(N) + 1];
  const std::size_t T = static_cast<std::size_t>(n_tracers_) + 1;
  zone_increments_ = SparseExactSums(2 * T * zone_total_, 3);
  zone_totals_.assign(2 * T * zone_total_ * 3, 0.0);
}

// Must come after the set-up's add_base_flow calls; every process, not just process 0, ends with
// the sub-basin means.
void SoilRunoffConcentration::first_total_runoff() {
  // The sums are added on process 0, which hands the sub-basins' means to every process.
  SparseExactSums* const sums[] = {&qb_sums_};
  const std::span<double> totals[] = {qb_values_};
  ReduceSparseExactSums(sums, totals, reduce_scratch_);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  const auto T = static_cast<std::size_t>(n_tracers_);
  for (std::size_t t = 0; t <= T; ++t) {
    std::vector<double>& means = total_runoff_[t];
    if (rank == 0) {
      for (int s = 1; s <= n_subbasins_; ++s) {
        const std::size_t i = base_flow_index(t, s);
        const double load = qb_values_[i];
        const double weight = qb_values_[i + 1];
        // A sub-basin with no weight gets a mean of 0, not a division by zero.
        means[static_cast<std::size_t>(s)] = weight > 0 ? load / weight : 0.0;
      }
    }
    // Entries 1..N are broadcast; entry 0 is never written.
    MPI_Bcast(means.data() + 1, n_subbasins_, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  }
  qb_sums_.Clear();
}

// Called once per step before cells add to zone 1 for the step.
void SoilRunoffConcentration::shift() {
  for (auto* queues : {&zone_qd_, &zone_qi_}) {
    for (std::size_t t = 0; t < queues->size(); ++t) {
      const double g = step_decay(t);
      for (std::vector<ZoneRecord>& records : (*queues)[t]) {
        ShiftFlowTimeQueue(records);
        if (g == 1) continue;
        // Waiting tracer amounts decay by the tracer's step factor; water and non-decaying tracers
        // (factor 1) are skipped.
        for (std::size_t z = 1; z < records.size(); ++z) records[z].sx *= g;
      }
    }
  }
}

void SoilRunoffConcentration::add_to_zone(int queue, std::size_t t, int s, int z, double n, double sx,
                                          double rel_area) {
  const std::size_t T = static_cast<std::size_t>(n_tracers_) + 1;
  // Zones are 1-based, so zone z of sub-basin s is flat zone offset[s] + z − 1.
  const std::size_t zone = zone_offset_[static_cast<std::size_t>(s)] + static_cast<std::size_t>(z - 1);
  // Groups are laid out [queue][tracer][zone]: queue 1, T = 2, t = 1, zone_total_ 5 and flat zone
  // 3 give group (1·2+1)·5+3 = 18.
  ExactSum* sums = zone_increments_.Group((static_cast<std::size_t>(queue) * T + t) * zone_total_ + zone);
  sums[0].Add(n);
  sums[1].Add(sx);
  sums[2].Add(rel_area);
}

void SoilRunoffConcentration::add_base_flow(std::size_t t, int s, double load, double weight) {
  ExactSum* sums = qb_sums_.Group(base_flow_group(t, s));
  sums[0].Add(load);
  sums[1].Add(weight);
}

void SoilRunoffConcentration::add_base_flow_weight(int s, double weight) {
  // Only the weight sum of tracer 0 grows, lowering the areal mean without adding load.
  qb_sums_.Group(base_flow_group(0, s))[1].Add(weight);
}

// The loops run queue, tracer, sub-basin, zone, in the same order as the group layout, so i steps
// by 3 through zone_totals_.
void SoilRunoffConcentration::merge_zone_increments(int rank) {
  if (rank == 0) {
    const int N = n_subbasins_;
    const std::size_t T = static_cast<std::size_t>(n_tracers_) + 1;
    std::size_t i = 0;
    for (auto* q : {&zone_qd_, &zone_qi_}) {
      for (std::size_t t = 0; t < T; ++t) {
        for (int s = 1; s <= N; ++s) {
          std::vector<ZoneRecord>& records = (*q)[t][static_cast<std::size_t>(s)];
          for (int z = 1; z <= zone_counts_[static_cast<std::size_t>(s)]; ++z, i += 3) {
            ZoneRecord& rec = records[static_cast<std::size_t>(z)];
            rec.n += zone_totals_[i];
            rec.sx += zone_totals_[i + 1];
            rec.RelCellSum += zone_totals_[i + 2];
          }
        }
      }
    }
  }
  // Every process clears its increments, whether or not it merged them.
  zone_increments_.Clear();
}

void SoilRunoffConcentration::concentrate(int rank, const SoilStorageStep& step) {
  const int N = n_subbasins_;
  const std::size_t T = static_cast<std::size_t>(n_tracers_) + 1;
  // The zone increments and the baseflow of the step (the areal mean of the cells' base
  // flow) are summed exactly over the processes, in one exchange.
  SparseExactSums* const step_sums[] = {&zone_increments_, &qb_sums_};
  const std::span<double> totals[] = {zone_totals_, qb_values_};
  ReduceSparseExactSums(step_sums, totals, reduce_scratch_);
  // Merging comes after the reduction and before the storages read zone 1.
  merge_zone_increments(rank);
  // qb_values_ keeps the reduced totals for mix_tracer_runoff even though the sums are cleared
  // here.
  qb_sums_.Clear();
  if (rank != 0) return;
  const std::vector<double>& base = qb_values_;
  const double dt = step.dt_min;
  const bool pass = step.pass_through;
  for (int s = 1; s <= N; ++s) {
    const auto si = static_cast<std::size_t>(s);
    const auto storage = [&](const SoilFlowTimeQueues& queues, SoilSubbasinRunoff& inflow, SoilSubbasinRunoff& outflow,
                             double k) {
      for (std::size_t t = 0; t < T; ++t) inflow[t][si] = ZoneRunoff(queues[t][si][1]);
      // With pass_through the coefficient is 0 for every sub-basin, whatever its recession
      // constant.
      const double a = pass ? 0.0 : linear_storage_coefficient(dt, k);
      const double Q = linear_storage_outflow(outflow[0][si], inflow[0][si], a);
      // The storage's water, at the concentration of its last outflow, decays over the step
      // before it mixes with the step's inflow.
      for (std::size_t t = 1; t < T; ++t) {
        outflow[t][si] =
            linear_storage_concentration(outflow[0][si], outflow[t][si] * step_decay(t), inflow[0][si], inflow[t][si], a);
      }
      outflow[0][si] = Q;
    };
    storage(zone_qd_, qd_, qdd_, step.direct_recession_min[si]);
    storage(zone_qi_, qi_, qii_, step.interflow_recession_min[si]);
    // Entries 2s and 2s+1 are tracer 0's load and weight for sub-basin s; a negative mean is
    // clipped to 0.
    qbb_[0][si] = base[2 * si + 1] > 0 ? std::max(0.0, base[2 * si] / base[2 * si + 1]) : 0.0;
    const double glacier_outflow =
        si < step.glaciers.size() && step.glaciers[si].hasGlacier ? total_runoff_[0][si] : 0.0;
    total_runoff_[0][si] = qdd_[0][si] + qii_[0][si] + qbb_[0][si] + glacier_outflow;
  }
}

// Run only on process 0 after concentrate, for each tracer t ≥ 1.
double SoilRunoffConcentration::mix_tracer_runoff(std::size_t t, std::size_t s) {
  const std::size_t i = base_flow_index(t, static_cast<int>(s));
  const double load = qb_values_[i];
  const double water = qb_values_[i + 1];
  qbb_[t][s] = water > 0 ? load / water : 0.0;
  const double S = qbb_[0][s] + qii_[0][s] + qdd_[0][s];
  // Concentrations are weighted by the water of the three parts, leaving out glacier water: base 2
  // at 1, interflow 1 at 4 and direct 1 at 0 give (2+4+0)/4 = 1.5.
  total_runoff_[t][s] = S > 0 ? (qbb_[0][s] * qbb_[t][s] + qii_[0][s] * qii_[t][s] + qdd_[0][s] * qdd_[t][s]) / S : 0.0;
  return total_runoff_[t][s];
}

}  // namespace tolvo
