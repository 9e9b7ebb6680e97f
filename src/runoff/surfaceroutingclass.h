#pragma once
// Two-dimensional surface routing (section "[SurfaceRoutingModel]"): the direct runoff of
// every soil sub-step is routed over the raster towards the river cells in adaptive sub
// time steps that all processes agree on, and the water that reaches a river cell is
// handed back in "directflow" and to the sub-basin's flow-time zone. The surface water
// left on a cell is published as "SurfStorSiltingUp" [mm].
//
// The object reads its section into SurfaceRoutingSettings, registers its grids and
// stacks (routing_grids.h), takes those of other models (routing_input_grids.h), and steps
// its components in surface_routing/: the cell passes (surface_passes.h) or the
// head-driven sub-step (head_driven_routing.h), the sub-step balance (sub_step_balance.h),
// the flow-time queues and storages (flow_time_queues.h) with their storage content
// section (routing_state.h), and five statistics per sub-basin (routing_statistics.h).
// Every cell feeds the flow-time zone of its "flow_times" value in its sub-basin (zone 1
// without that grid).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/dump_options.h"
#include "framework/exact_sum.h"
#include "framework/teilmodellklasse.h"
#include "framework/zone_record.h"
#include "runoff/surface_routing/flow_time_queues.h"
#include "runoff/surface_routing/head_driven_flow.h"
#include "runoff/surface_routing/head_driven_routing.h"
#include "runoff/surface_routing/routing_grids.h"
#include "runoff/surface_routing/routing_input_grids.h"
#include "runoff/surface_routing/routing_statistics.h"
#include "runoff/surface_routing/sub_step_balance.h"
#include "runoff/surface_routing/surface_flow.h"
#include "runoff/surface_routing/surface_passes.h"
#include "setup/flow_time_zones.h"

namespace tolvo {

class StatisticsRegistry;

// What the section gives, in its order after the switch and time step.
struct SurfaceRoutingSettings {
  SurfaceRoutingMethod method = SurfaceRoutingMethod::kElevationSpread;
  using Statistic = StatisticFile;
  Statistic direct_runoff;  // QDSR
  Statistic interflow;      // QISR
  Statistic baseflow;       // QBSR
  Statistic total_runoff;   // QGSR
  std::string velocity_stack;
  int velocity_write_code = 0;
  std::string flux_stack;
  int flux_write_code = 0;
  double wake_tolerance = 0;  // [m]
  int wake_steps = 0;
  double velocity_tolerance = 0;  // [m/s]
  int velocity_steps = 0;
  double dt_min = 0;  // [s], an integer fraction of the soil sub-step
  double dt_max = 0;
  double crop_depth = 0;  // [m]
  double concentration_factor = 1;
  int storage_read_code = 0;
  Statistic surface_storage;
};

class surfaceroutingclass : public teilmodellklasse, private NonFiniteHeadHandler, private HeadIterationSteps {
 public:
  // Throws the ErrorCode of a failure (the application passes it on).
  surfaceroutingclass(DiagnosticsLog& log, StatisticsRegistry& registry, const ModelSettings& settings, int sub_steps);
  ~surfaceroutingclass() override;

  void SetDumpOptions(const DumpOptions& options) { dump_options_ = options; }
  // Base tracer set-up, the flow-time zones, the tracer hand-over grids and the runoff
  // arrays; nothing when the module is off.
  void InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry,
                   int capacity) override;
  void ReleaseTracers() override;
  // Reads the zone queues and storages of the storage content file `file` (relative to
  // the input directory unless it begins with "/" or "~"; empty: none) unless the read code is 0, 2 or 4; keeps the name
  // for WriteStorageContent. A file or section that is missing gives a WARNING and a cold
  // start; a section that does not fit the set-up fails with 71.
  void ReadStorageContent(const std::string& file, int read_code);
  // Writes the section into the partial file of the kept name in the output directory
  // (storage_content_file.h), appended or new; fails with kWriteErrorCode when it cannot
  // be written.
  void WriteStorageContent(bool append);

  // Hand-overs of the soil model: baseflow [tracer][sub-basin], recession constants of
  // direct runoff and interflow [sub-basin] in minutes; stored only when active. The
  // soil model owns them for the whole run; empty: none.
  void SetBaseflowInput(std::span<const std::vector<double>> baseflow);
  void SetDirectRunoffRecession(std::span<const double> kelsqd);
  void SetInterflowRecession(std::span<const double> kelsqi);
  // Total runoff per sub-basin [tracer][sub-basin] for the discharge routing; null when
  // the module is off. Fails with 57 before InitTracers.
  std::vector<std::vector<double>>* GetQg();

  // Per model step: BeginStep before the soil sub-steps, RunStep after each soil
  // sub-step, EndStep after them.
  void BeginStep(const ModelDate& d);
  void RunStep(long long hour, long long day, long long month, long long year);
  void SubStep(const ModelDate& d) { RunStep(d.hour, d.day, d.month, d.year); }
  void EndStep(const ModelDate& d);
  void FlushStatistics();
  // Releases the statistics, grids and tracers at the end of the run.
  void FinishModel(bool append);

  // --- what the tests and the time loop look at ---------------------------------------
  const SurfaceRoutingSettings& routing_settings() const { return settings_; }
  double sub_time_step() const { return SubTimeStep; }
  int sub_step_count() const { return sub_steps_run_; }
  // Method 6: the sweeps of the head iteration in the last call, over all its sub-steps.
  long long head_sweep_count() const { return head_.sweep_count(); }
  const ZoneRanking& subbasins() const { return subbasins_; }
  std::span<const double> flow_time_zone_counts() const { return queues_.state().zone_counts; }
  const FlowTimeZoneQueues& direct_runoff_zones() const { return queues_.state().direct_runoff; }
  const FlowTimeZoneQueues& interflow_zones() const { return queues_.state().interflow; }
  const SubbasinRunoff& direct_runoff_outflow() const { return queues_.state().direct_outflow; }
  const SubbasinRunoff& interflow_outflow() const { return queues_.state().interflow_outflow; }
  long long dump_count() const { return DumpCount; }

 protected:
  // The process's largest stable sub time step [s]; a virtual hook so that the time step
  // can be driven on its own.
  virtual double CourantTimeStep();
  // Method 6 (head_driven_flow.h): the face conductances from the heads at the start of
  // the sub-step, one sweep of the head iteration j with sub time step dt [s] returning
  // the process's largest head change [m], and the face fluxes and velocities.
  void ComputeFaceConductances() override;
  double IterateHeads(int j, double dt) override;
  void ComputeFluxesAndVelocities() override;

 private:
  void ReadSection();
  void AdjustSubStepBounds();
  ZoneRanking RankSoilModelSubbasins();
  void TakeInputGrids();
  void RegisterOwnGrids();
  // A grid over `rows` storing the columns of columns_ (whole rows when that is empty).
  Grid NewGrid(RowRange rows);
  template <typename IsValid>
  void ReadVelocityState(IsValid&& valid, std::span<const ColumnRange> columns);
  void MakeStatistics(StatisticsRegistry& registry);
  void BindPassViews();
  void ExchangeRoutingHalos();
  void RouteFlowPathsReportingFpe(int i, int refresh);
  BalanceCells BalanceCellsOfStep() const;
  void HandOverStep();
  bool OnNonFiniteHead(const HeadUpdate& update) override;
  void InitFlowTimeZones();
  void AgreeOnVegetation(const VegetationFailure& failure);
  int SubbasinOf(int r, int c) const;
  double SoilSubStepSeconds() const { return TimeStep * 60 / SubSteps; }

  SurfaceRoutingSettings settings_;
  DumpOptions dump_options_;
  ZoneRanking subbasins_;
  ConstGridView subbasin_codes_;  // "zonegrid_soilmodel"
  int n_layers_ = 1;

  // Grids of other models (not owned).
  RoutingInputGrids input_;

  // Own grids; an index is negative for a grid found rather than registered.
  SurfaceRoutingGrids own_;
  // Per row of the halo rows: the columns the own grids and stacks store, those of the
  // zone's cells and their neighbours; empty: whole rows.
  std::vector<ColumnRange> columns_;

  // Statistics: records per sub-basin, tables in the order QDSR, QISR, QBSR, QGSR, storage.
  SurfaceRoutingStatistics statistics_;

  // Per-sub-basin balance of a sub-step.
  SubStepBalance balance_;
  double SubTimeStep = 0;
  int sub_steps_run_ = 0;
  // The silting-up model takes the surface water left at the end of a step into the next
  // step's water input, and the soil model then reads its direct runoff instead of the
  // surface storage: the water left by a soil sub-step other than the last must stay on
  // the surface, or it would leave the basin unbooked.
  bool storage_taken_between_steps_only_ = false;
  int soil_sub_step_ = 0;  // soil sub-steps run in the current model step

  // Flow-time zones and runoff per sub-basin; the soil model's hand-overs.
  FlowTimeQueues queues_;
  std::span<const std::vector<double>> QBb;
  std::span<const double> kelsqd;
  std::span<const double> kelsqi;
  bool runoff_allocated_ = false;
  std::string storage_file_;  // relative name of the storage content file
  long long DumpCount = 0;

  TracerHandOverGrids handover_;

  // Views and scratch of the passes, bound once the grids stand.
  SurfaceGrids pass_grids_;
  SurfaceParameters pass_parameters_;
  SurfaceLanduse landuse_;
  SurfaceTracerGrids tracer_grids_;
  std::vector<double> row_minimum_;
  std::vector<VegetationFailure> row_status_;
  std::vector<FpeThreadRecord> fpe_threads_;  // per thread of the flow-path pass

  // Method 6.
  HeadDrivenRouting head_;
  Grid subbasin_index_;  // sub-basin index of every own cell
};

}  // namespace tolvo
