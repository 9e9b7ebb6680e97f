#pragma once
// Runoff concentration of the soil model: the direct runoff and interflow that the cells
// form in a step reach the outlet of their sub-basin through a queue of flow-time zones
// (zone z arrives z model steps after it was formed) and one single linear storage each;
// with the areal mean of the cells' base flow and a glacier's outflow they make the total
// runoff of the sub-basin that the discharge routing takes.
//
// Owns: the number of zones of every sub-basin; the queues [tracer 0..T][sub-basin
// 0..N][zone 0..n_z] of direct runoff and interflow; the runoff per sub-basin [tracer
// 0..T][sub-basin 0..N] in mm per step (tracers: concentrations): the storages' inflows QD
// and QI and outflows QDd and QIi, the base flow QBb and the total runoff Qg; and the
// exact sums a step collects (zone increments, base flow). It reads and writes no grid:
// the soil model hands in every cell's shares; it writes the flow-time distribution into
// the model log "modell_0.log" on process 0.
//
// The cells of every process add their shares into exact sums; at the end of the step the
// sums of all processes reach process 0, which alone holds the queues and storages that
// reach the outputs, so the runoff does not depend on how the cells are shared among the
// processes.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/exact_sum.h"
#include "framework/zone_ranking.h"
#include "framework/zone_record.h"
#include "setup/flow_time_zones.h"
#include "setup/glacier_subbasins.h"

namespace tolvo {

// Runoff of one kind per sub-basin: [tracer 0..T][sub-basin 0..N].
using SoilSubbasinRunoff = std::vector<std::vector<double>>;
// Flow-time queues of one kind: [tracer 0..T][sub-basin 0..N][zone 0..n_z].
using SoilFlowTimeQueues = std::vector<std::vector<std::vector<ZoneRecord>>>;

// The parameters of the linear storages of a step.
struct SoilStorageStep {
  double dt_min = 0;
  // With surface routing the storages pass their inflow on in the same step.
  bool pass_through = false;
  std::span<const double> direct_recession_min;     // kelsqd per sub-basin 0..N
  std::span<const double> interflow_recession_min;  // kelsqi per sub-basin 0..N
  // Sub-basins with glaciers keep the glacier outflow that the snow model wrote into
  // their total runoff (entries 0..N, or fewer: none).
  std::span<const GlacierSubbasinRecord> glaciers;
};

class SoilRunoffConcentration {
 public:
  // --- set-up --------------------------------------------------------------------------
  // Without flow times: one zone per sub-basin, holding the whole sub-basin; a line in
  // the model log.
  void make_single_zones(DiagnosticsLog& log, int rank, int n_subbasins, int n_tracers);
  // Collective: the zones of every sub-basin from the flow times [steps] of the cells of
  // all processes, the queues filled with the weight of the cells whose water is still to
  // come (held once, on process 0) and the zones' shares in the model log.
  // `flow_time_file` names the grid in messages. A sub-basin without a cell of a usable
  // flow time fails with kNoFlowTimes, one whose first zone has no weight with
  // kFirstFlowTimeZoneEmpty.
  void make_zones(DiagnosticsLog& log, int rank, const ZoneRanking& subbasins, std::span<const FlowTimeZoneCell> cells,
                  double nodata, int n_tracers, const std::string& flow_time_file);
  // The runoff per sub-basin, zero, and the step's sums, for the zones made. A total
  // runoff of the right number of tracers keeps its storage (the discharge routing may
  // hold it already).
  void allocate_runoff();
  // The total runoff, made zero for tracers 0..n_tracers when it is not there yet.
  SoilSubbasinRunoff& total_runoff(int n_tracers, int n_subbasins);
  // Collective, after the set-up's base flows were added (add_base_flow): the first total
  // runoff of every sub-basin on every process is the areal mean of the cells' base flow
  // (tracers: its concentration, weighted by it). The base-flow sums start the first step
  // at zero.
  void first_total_runoff();

  // --- a step --------------------------------------------------------------------------
  // Before the sub-steps: every queue moves one zone towards the outlet.
  void shift();
  // The decay of tracers 1..T over one step (entry 0, the water, unused; 1 for a tracer
  // that does not decay): the runoff waiting in the zones and the storages decays by it.
  void set_step_decay(std::vector<double> per_tracer) { step_decay_ = std::move(per_tracer); }
  // A cell's sub-step share in zone z of sub-basin s of the direct-runoff (queue 0) or
  // interflow (queue 1) queue of tracer t: its weight n, value sum sx and relative area.
  void add_to_zone(int queue, std::size_t t, int s, int z, double n, double sx, double rel_area);
  // A cell's base flow: load (tracer 0: water · weight [mm]; tracers: amount · weight)
  // and weight (tracer 0: the cell's weight; tracers: water · weight).
  void add_base_flow(std::size_t t, int s, double load, double weight);
  // A cell that forms no base flow (its glacierized part) still weighs in the mean.
  void add_base_flow_weight(int s, double weight);
  // Collective: the step's sums of all processes reach process 0, where zone 1 of every
  // queue flows through the linear storages and the total runoff adds the base flow.
  void concentrate(int rank, const SoilStorageStep& step);
  // Process 0, after concentrate: the base flow's and the total runoff's concentration of
  // tracer t in sub-basin s (the total runoff mixes its three parts by their water; the
  // glacier outflow carries no tracer); returns the total runoff's.
  double mix_tracer_runoff(std::size_t t, std::size_t s);

  // --- what it holds -------------------------------------------------------------------
  int n_subbasins() const { return n_subbasins_; }
  int n_tracers() const { return n_tracers_; }
  std::span<const int> zone_counts() const { return zone_counts_; }
  SoilFlowTimeQueues& direct_queues() { return zone_qd_; }
  SoilFlowTimeQueues& interflow_queues() { return zone_qi_; }
  const SoilFlowTimeQueues& direct_queues() const { return zone_qd_; }
  const SoilFlowTimeQueues& interflow_queues() const { return zone_qi_; }
  const SoilSubbasinRunoff& direct_inflow() const { return qd_; }
  const SoilSubbasinRunoff& interflow_inflow() const { return qi_; }
  SoilSubbasinRunoff& direct_outflow() { return qdd_; }
  SoilSubbasinRunoff& interflow_outflow() { return qii_; }
  const SoilSubbasinRunoff& direct_outflow() const { return qdd_; }
  const SoilSubbasinRunoff& interflow_outflow() const { return qii_; }
  const SoilSubbasinRunoff& base_flow() const { return qbb_; }
  const SoilSubbasinRunoff& total_runoff() const { return total_runoff_; }
  SoilSubbasinRunoff& total_runoff() { return total_runoff_; }

 private:
  void make_queues(std::size_t n_t);
  void make_zone_increments();
  // Adds the reduced increments to the queues (process 0) and clears them.
  void merge_zone_increments(int rank);
  // The group of tracer t and sub-basin s among the base flow's sums (two per group), and
  // the index of its first sum among their values.
  std::size_t base_flow_group(std::size_t t, int s) const {
    return t * (static_cast<std::size_t>(n_subbasins_) + 1) + static_cast<std::size_t>(s);
  }
  std::size_t base_flow_index(std::size_t t, int s) const { return 2 * base_flow_group(t, s); }

  double step_decay(std::size_t t) const { return t > 0 && t < step_decay_.size() ? step_decay_[t] : 1.0; }

  int n_subbasins_ = 0;
  int n_tracers_ = 0;
  std::vector<double> step_decay_;
  std::vector<int> zone_counts_;  // maxzeit: zones per sub-basin 0..N
  SoilFlowTimeQueues zone_qd_, zone_qi_;
  SoilSubbasinRunoff qd_, qdd_, qi_, qii_, qbb_, total_runoff_;
  // Per tracer 0..T and sub-basin: the base flow's weighted load and its weight, held for
  // the sub-basins this process adds to.
  SparseExactSums qb_sums_;
  std::vector<double> qb_values_;  // process 0: their values of the last step
  // The step's additions to the queues, a group [n, sx, RelCellSum] per [queue][tracer][zone
  // of every sub-basin], held for the zones this process adds to, and their totals
  // (process 0); zone_offset_[s] is the first zone of sub-basin s.
  SparseExactSums zone_increments_;
  std::vector<double> zone_totals_;
  std::vector<std::size_t> zone_offset_;
  std::size_t zone_total_ = 0;
  std::vector<std::int64_t> reduce_scratch_;
};

}  // namespace tolvo
