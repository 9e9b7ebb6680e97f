#pragma once
// Runoff concentration of surface routing: per sub-basin the queues of flow-time zones
// for direct runoff and interflow, and the two single linear storages that zone 1 flows
// into (framework/linear_storage.h), whose outflows with the soil model's baseflow make the
// total runoff of the sub-basin.
//
// Owns the queues [tracer 0..T][sub-basin 0..N][zone 0..n_z] and the runoff per sub-basin
// [tracer 0..T][sub-basin 0..N] in mm per model step (tracers: concentrations), and the
// zone sums of a step per own row and zone (a slot). Reads "flow_times" and
// "RelCellArea" and the routing's sub-basin index of the own cells; writes the block
// "Flow time distribution" of the model log "modell_0.log" on process 0.
//
// The cells of every process add their step's runoff into their slot; at the end of the
// step the slots travel to process 0, which adds them into the queue in row order, so the
// queue does not depend on how the rows are divided among processes and threads (the
// processes sharing a row hand its cells to the lowest of them, which sums them as one
// process does). Process 0 alone holds the queues and storages that reach the outputs.

#include <mpi.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/zone_ranking.h"
#include "framework/zone_record.h"
#include "runoff/surface_routing/surface_passes.h"
#include "setup/flow_time_zones.h"

namespace tolvo {

// Queues of one storage kind: [tracer][sub-basin][zone].
using FlowTimeZoneQueues = std::vector<std::vector<std::vector<ZoneRecord>>>;
// Runoff of one kind: [tracer][sub-basin].
using SubbasinRunoff = std::vector<std::vector<double>>;

// What survives a restart (the storage content file's section, routing_state.h).
struct FlowTimeQueueState {
  std::vector<double> zone_counts;   // [sub-basin 0..N]: the number of flow-time zones
  FlowTimeZoneQueues direct_runoff;  // zoneFZT_QD
  FlowTimeZoneQueues interflow;      // zoneFZT_QI
  SubbasinRunoff direct_outflow;     // QDd: outflow of the direct-runoff storage
  SubbasinRunoff interflow_outflow;  // QIi: outflow of the interflow storage
};

// The own cells that feed the zones.
struct ZoneFeedCells {
  const SurfaceGrids* grids = nullptr;  // zone and region grids: which cells are own
  ConstGridView subbasin_index;         // sub-basin index (0: none) of every own cell
  ConstGridView flow_times;             // "flow_times" [steps]; empty: every cell in zone 1
  ConstGridView rel_cell_area;          // "RelCellArea"; empty: weight 1
  SurfaceCells cells;
  int ncols = 0;
  double nodata = 0;
  int sub_steps = 1;  // hand-overs of the cells between two gathers (HandOverStep)
  bool IsOwn(int r, int c) const { return IsOwnCell(*grids, nodata, cells.rank, r, c); }
  int SubbasinOf(int r, int c) const { return static_cast<int>(subbasin_index(r, c)); }
};

// The soil model's baseflow of a tracer (0: water) and sub-basin; 0 without hand-over.
double BaseflowOf(std::span<const std::vector<double>> baseflow, std::size_t tracer, std::size_t subbasin);

class FlowTimeQueues {
 public:
  // The zones of every sub-basin from the flow times of the cells of all processes
  // (collective), their shares written to the model log, and the slots of the own cells.
  // `flow_time_file` names the flow-time grid in messages. Fails with kNoFlowTimes when a
  // sub-basin has no cell of a usable flow time and kFirstFlowTimeZoneEmpty when its
  // first zone has no weight.
  void Init(DiagnosticsLog& log, const ZoneRanking& subbasins, const ZoneFeedCells& feed, int n_tracers,
            const std::string& flow_time_file);
  // The runoff per sub-basin, zero, for tracers 0..n_tracers; Release drops it.
  void AllocateRunoff(int n_tracers, int n_subbasins);
  void ReleaseRunoff();

  // The decay of tracers 1..T over one step (entry 0, the water, unused; 1 for a tracer
  // that does not decay): the runoff waiting in the zones and the storages decays by it.
  void SetStepDecay(std::vector<double> per_tracer) { step_decay_ = std::move(per_tracer); }
  // The queue moves one step towards the outlet; with one zone it is emptied. The tracer
  // of the runoff still waiting decays over the step.
  void Shift();
  // The step's slots of all processes reach process 0's queue (collective); there zone 1
  // flows through the two linear storages with the recession constants [min] of every
  // sub-basin over a step of dt [min], and the total runoff adds the baseflow.
  void Concentrate(DiagnosticsLog& log, int rank, int n_subbasins, double dt_min,
                   std::span<const double> direct_recession, std::span<const double> interflow_recession,
                   std::span<const std::vector<double>> baseflow);
  // The concentrations of the total runoff of tracers 1..T: baseflow, interflow and
  // direct runoff mixed by their water.
  void MixTotalRunoffConcentrations(int n_subbasins, std::span<const std::vector<double>> baseflow);

  // Whether sub-basin s has flow-time zones (and so runoff of its own).
  bool HasZones(std::size_t s) const { return state_.direct_runoff[0][s].size() >= 2; }

  // The slot of an own cell in the current sub-step, -1 for none, and its sums: per
  // tracer t and storage kind k (0 direct runoff, 1 interflow) the fields f (0 n, 1 sx,
  // 2 RelCellSum) at ZoneValue(t, k, f).
  int SlotOfCell(int r, int c) const {
    if (cell_slot_.empty()) return -1;
    const int slot = cell_slot_[CellIndex(r, c)];
    return slot < 0 ? slot : slot + sub_step_ * sub_step_stride_[static_cast<std::size_t>(r - first_row_)];
  }
  double* SlotValues(int slot) { return &slot_values_[static_cast<std::size_t>(slot) * ValuesPerSlot()]; }
  // The cells of a sub-step are handed over: the next sub-step's go to its own slots where
  // a row keeps them apart (the last sub-step's slots take any beyond the expected count).
  void EndSubStep() { sub_step_ = std::min(sub_step_ + 1, sub_steps_ - 1); }
  static std::size_t ZoneValue(int t, int k, int f) { return static_cast<std::size_t>(t * 6 + k * 3 + f); }

  FlowTimeQueueState& state() { return state_; }
  const FlowTimeQueueState& state() const { return state_; }
  const SubbasinRunoff& direct_inflow() const { return direct_inflow_; }
  const SubbasinRunoff& interflow_inflow() const { return interflow_inflow_; }
  SubbasinRunoff& total_runoff() { return total_runoff_; }
  const SubbasinRunoff& total_runoff() const { return total_runoff_; }

 private:
  void WriteDistribution(DiagnosticsLog& log, const ZoneRanking& subbasins, const FlowTimeZoneLayout& layout, int rank,
                         const std::string& flow_time_file);
  void PrepareSlots(const ZoneFeedCells& feed);
  void GatherInflows(int rank);
  int ZoneOfCell(const ZoneFeedCells& feed, int r, int c, int s) const;
  std::size_t CellIndex(int r, int c) const {
    return static_cast<std::size_t>(r - first_row_) * static_cast<std::size_t>(ncols_) +
           static_cast<std::size_t>(c - 1);
  }
  double StepDecay(std::size_t tracer) const;
  std::size_t ValuesPerSlot() const { return (static_cast<std::size_t>(n_tracers_) + 1) * 6; }

  FlowTimeQueueState state_;
  SubbasinRunoff direct_inflow_;     // QD: zone 1 of the direct-runoff queue
  SubbasinRunoff interflow_inflow_;  // QI
  SubbasinRunoff total_runoff_;      // Qg
  bool recession_warned_ = false;
  std::vector<double> step_decay_;
  int n_tracers_ = 0;
  int first_row_ = 1;
  int ncols_ = 0;

  // Zone sums of a step per own row and zone (slot), gathered to process 0 at its end.
  struct GatheredRow {
    int row;
    int rank;
    int first_slot;
    int count;
    std::size_t value_offset;
  };
  // A row whose cells several processes compute: each keeps a slot per cell and sub-step
  // (value_count values from first_value in slot_values_, behind those process 0
  // gathers); the owner adds them up in `terms` order into the row's slots, its own values
  // and those received from the other processes (sources).
  struct FoldTerm {
    bool own;           // the value lies in slot_values_, else in received_
    std::size_t value;  // its first value
    std::size_t slot;   // the first value of the row's slot it adds into
  };
  struct RowSource {
    int rank;
    std::size_t first_value;  // in received_
    std::size_t value_count;
  };
  struct SharedRow {
    int row;
    int owner;
    std::size_t first_value;
    std::size_t value_count;
    std::vector<int> processes;           // in rank order
    std::vector<RowSource> sources = {};  // the owner's
    std::vector<FoldTerm> terms = {};     // the owner's
  };
  void MakeSharedRowSums(const std::vector<std::vector<int>>& cell_keys, int rank, int& n_slots,
                         std::vector<int>& keys);
  void GatherSlotKeys(const std::vector<int>& keys, int rank);
  void SumSharedRows(int rank);

  int sub_steps_ = 1;
  int sub_step_ = 0;                  // the current sub-step, from 0
  std::vector<int> cell_slot_;        // per own cell: its slot (in sub-step 0), -1 for none
  std::vector<int> sub_step_stride_;  // per own row: the slots of a sub-step (0: the row's slots are the step's)
  std::vector<double> slot_values_;   // per slot: ValuesPerSlot() sums
  std::size_t gathered_count_ = 0;    // the values of slot_values_ that process 0 gathers
  std::vector<SharedRow> shared_rows_;
  std::vector<double> received_;  // the shared rows' values of the other processes (owner)
  std::vector<MPI_Request> requests_;
  std::vector<int> value_counts_, value_displs_;
  std::vector<double> gathered_values_;              // process 0
  std::vector<GatheredRow> gathered_rows_;           // process 0, in row order
  std::vector<std::pair<int, int>> gathered_slots_;  // process 0: (sub-basin, zone)
};

}  // namespace tolvo
