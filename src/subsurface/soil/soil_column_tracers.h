#pragma once
// The tracers of one soil column over one soil sub-step, kept in step with its water by the
// column step: at the start of every water iteration the saturated zone (the water-table
// layer and the layers below it), which holds the top aquifer layer's water, takes the
// groundwater model's concentration and the water input brings its tracer to the
// surface store; after the iteration's flows are known the tracers move through the column
// (soil_tracer_transport.h) and leave the surface with the direct runoff, the silting-up
// runoff or the ponding overflow.
//
// Outputs per cell and sub-step: "_CONC_QD_" and "_CONC_QI_" hold amounts [c · mm] summed
// over the water iterations for a non-evaporating tracer, and the last iteration's
// concentration for an evaporating one.
// Nothing here allocates per cell: the scratch is made once per thread.

#include <array>
#include <span>
#include <vector>

#include "framework/fpe_report.h"
#include "framework/matrix.h"
#include "framework/riverflow_record.h"
#include "framework/tracer_settings_record.h"
#include "subsurface/soil/soil_tracer_transport.h"

namespace tolvo {

// One tracer's grids of the soil model.
struct SoilColumnTracer {
  SoilTracer tracer;       // decay: the factor per soil sub-step
  StackView storage;       // levels 0..n: surface store and layers
  GridView direct_runoff;  // "_CONC_QD_<t>_"
  GridView interflow;      // "_CONC_QI_<t>_"
  ConstGridView input;     // concentration of the water input
  // Concentration of the silting-up water (or none); when that water is direct runoff, the
  // silting-up model's mixed water input has it too and it replaces `input`.
  ConstGridView silting;
  GridView groundwater;  // the groundwater model's layer-1 concentration (or none)
  // Amount [c · mm] of the sub-step leaving with baseflow, river exfiltration and through
  // the column's bottom, less what return flow brought (or none).
  GridView other_exports;
  // Amount [c · mm] of the sub-step leaving with the base flow of the rivers: the river
  // exfiltration with the groundwater model, else the baseflow (or none).
  GridView base_flow;
  // The tracer its top layer owes [concentration · m] (or none; TracerAquifer::owed).
  GridView groundwater_owed = {};
};

struct SoilColumnTracerSet {
  std::vector<SoilColumnTracer> tracers;  // 0..T−1
  ConstGridView aquifer_thickness;        // "aquifer_thickness_1" (with the groundwater model)
  // With the groundwater model: the hand-back water [m] the column has yet to give (or,
  // negative, to receive) from the start of the sub-step on. The aquifer has already moved
  // that water and its tracer, so the saturated zone mixes without it (or nowhere).
  ConstGridView pending_hand_back;
  bool groundwater = false;
  bool silting_to_surface = false;  // the silting-up water joins the surface store
  bool silting_direct = false;      // the silting-up water is direct runoff
};

// A thread's work arrays for columns of up to n layers.
class SoilTracerScratch {
 public:
  explicit SoilTracerScratch(int n);
  std::span<double> theta_start() { return theta_start_; }
  std::span<double> before() { return before_; }
  TracerWork work() const { return work_; }
  std::span<TracerExports> layers() { return layers_; }
  // The thread's floating-point report calls of the current column loop.
  FpeThreadRecord& fpe() { return fpe_; }
  const FpeThreadRecord& fpe() const { return fpe_; }

 private:
  std::vector<double> storage_;
  std::vector<TracerExports> layers_;
  FpeThreadRecord fpe_;
  std::span<double> theta_start_, before_;
  TracerWork work_;
};

// The tracer steps of one cell's sub-step.
class ColumnTracerStep {
 public:
  // sub_steps_after: the sub-steps of the model step that follow this one.
  ColumnTracerStep(const SoilColumnTracerSet& set, SoilTracerScratch& scratch, int r, int c, int n,
                   std::span<const double> d, int sub_steps_after = 0);
  // The river record a river cell re-infiltrates from: its tracer slots give the river
  // water's concentrations (none: river water carries no tracer).
  void set_river(const RiverflowRecord* river) { river_ = river; }
  // Before the water iterations: the per-sub-step outputs start at 0, and the groundwater
  // model's concentrations, as its last mixing left them, become the concentrations of the
  // water the column exchanges with the aquifer over the sub-step.
  void begin_sub_step();
  // Start of a water iteration (nW iterations per sub-step): the content at its start, the
  // groundwater coupling from layer G down, the surface input [mm] of the iteration.
  void begin_iteration(std::span<const double> theta, int G, double nW, double input_mm, double silting_mm,
                       bool ponding, double pond_mm);
  // End of the sub-step: the groundwater model's hand-back over the sub-step [mm] and the
  // part of it the column could not give (the aquifer books that as its deficit, and its
  // tracer as owed). The exchange the transport booked against the pending hand-back must
  // be the rest: anything else would be water the aquifer moved whose tracer neither side
  // keeps (checked in debug builds).
  void end_sub_step(double hand_back_mm, double undrawn_mm) const;
  // Water of the iteration's surface input that did not arrive after all [mm] (irrigation
  // the saturated zone could not give): the surface store gives back the tracer that water
  // brought at the input's concentration. A tracer held as a concentration keeps it.
  void withdraw_input(double mm);
  // The iteration's transport with its flows (theta0 is taken from begin_iteration). The
  // base flow's share of the water the extraction B drew (the rest was pumped for
  // irrigation) takes that share of the extraction's tracer load.
  // `pumped_mm` of the extraction went to irrigation, not to the aquifer.
  void transport(TracerColumnFlows flows, double baseflow_share = 1, double pumped_mm = 0);
  // The surface runoff: without ponding the runoff rate Q [m/s]; with ponding the overflow
  // rate of a pond of pond_rate [m/s]; the silting-up direct runoff [mm].
  void surface_runoff(double Q, double F, bool ponding, double pond_rate, double silting_mm);

 private:
  // The floating-point report calls of one tracer's transport over layers 1..N.
  void report_fpe(int tracer, int N);
  // The decay a tracer leaving the column now still owes the model step: the rest of the
  // current water iteration (when `iteration_decayed` is false) and the iterations and
  // sub-steps that follow it.
  double decay_owed(const SoilTracer& tracer, bool iteration_decayed) const;

  const SoilColumnTracerSet& set_;
  SoilTracerScratch& scratch_;
  int r_, c_, n_;
  std::span<const double> d_;
  double decay_exponent_ = 1;
  int sub_steps_after_ = 0;
  int iteration_ = 0;  // the current water iteration of the sub-step, 1..nW
  double n_iterations_ = 1;
  std::array<double, kMaxTracers> c_exchange_{};
  // The hand-back water [mm] the column has yet to exchange with the aquifer in the sub-step.
  double pending_mm_ = 0;
  double pending_start_mm_ = 0;  // at the start of the sub-step
  const RiverflowRecord* river_ = nullptr;
};

}  // namespace tolvo
