#pragma once
// Two-dimensional groundwater flow in N stacked aquifer layers (section
// "[groundwater_flow]"). Layer 1 is the top layer: at the start of every sub-step its head
// is set from the soil model's groundwater table ("groundwater_distance" below the DEM),
// all layers are solved over the sub-step, and the rate at which the top layer lost
// (positive) or gained water goes back to the soil model through "baseflow" [m/s].
//
// Per layer n the model registers, in this order over all layers: "gw_head_n" and
// "gw_head_old_n" of every layer, then "gw_head_old_old_n" (twice: the head of the
// previous sub-step and the previous iterate), "gw_transmissivity_x_n",
// "gw_transmissivity_y_n", "gw_flow_x_n", "gw_flow_y_n", "gw_balance<n>", "gw_leakage_n"
// and "aquifer_upper_limit<n>". Grids read by stencils hold the own rows with one halo
// row on each side, the others the own rows only. Once the zones are ranked, the grids the
// model makes store in each row only the columns of the basin's cells of that row and the
// rows beside it, widened by one column: every neighbour a stencil reads is held, and a
// process pays for the cells its band reaches, not for whole rows. Heads and tracer
// state read from storage files keep the same cells once read.
//
// The point iteration sweeps in red-black order (by the parity of global row + column)
// with a halo exchange between the halves, so heads do not depend on the number of
// threads or processes; all layers are swept in lockstep (point_iteration.h).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/halo_exchange.h"
#include "framework/teilmodellklasse.h"
#include "subsurface/groundwater/aquifer_tracers.h"
#include "subsurface/groundwater/control_point_fluxes.h"
#include "subsurface/groundwater/groundwater_kernels.h"
#include "subsurface/groundwater/groundwater_settings.h"
#include "subsurface/groundwater/head_solution_work.h"
#include "subsurface/groundwater/point_iteration.h"

namespace tolvo {

class StatisticsRegistry;

class gwflowclass : public teilmodellklasse {
 public:
  // Throws the ErrorCode of a failure; any other exception becomes 103.
  gwflowclass(DiagnosticsLog& log, StatisticsRegistry& registry, const ModelSettings& settings, int sub_steps);
  ~gwflowclass() override;
  gwflowclass(const gwflowclass&) = delete;
  gwflowclass& operator=(const gwflowclass&) = delete;

  // The application's step protocol: BeginStep before the sub-step loop, SubStep in every
  // sub-step after the soil model, EndStep after the loop.
  void BeginStep(const ModelDate& d);
  void SubStep(const ModelDate&) { RunSubStep(); }
  void EndStep(const ModelDate& d);
  void FlushStatistics();
  void DeleteModule() override;
  // The soil model's grid of the hand-back its columns could not give in the last sub-step
  // [mm]: the top layer keeps that water as its own loss, lowering its head below the
  // soil's water table until inflow from its neighbours or from below repays it.
  void SetUndrawnHandBack(ConstGridView undrawn) { undrawn_ = undrawn; }
  // Water the top layer lost that the soil could not give [m of water] (own rows; empty
  // before the first step).
  ConstGridView top_layer_deficit() const { return deficit_; }
  // With tracers: per cell the hand-back water [m] the soil column still holds and has yet
  // to give (or, negative, to receive) in its coming sub-steps. The top layer has already
  // moved that water, and its tracer, on; the column leaves it out when it mixes its
  // saturated zone. Own rows; empty without tracers or soil columns.
  ConstGridView PendingHandBack() const { return pending_.view(); }
  // The tracer t that the top layer owes with the water it owes [concentration · m]
  // (AquiferTracers::Tracer::owed; own rows, empty without soil columns).
  ConstGridView owed_tracer(int t) { return tracers_.tracer(t).owed.view(); }
  // Checks the lake settings of the section (lakes enter the heads through
  // "ponding_storage"): with "lake_codes" and the lake switch on, the pond flag must be 1
  // (214), "ponding_storage" must exist (28) and the initialization method be 1 or 2 (214).
  void ReadLakeModel(const std::string& section_name);
  // Per tracer and layer a storage concentration ("gwini" at the start, or read with grid
  // read code 1), a statistics table per layer and the tracer's flux-concentration grid.
  void InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry,
                   int capacity) override;
  void ReleaseTracers() override;
  // Storage concentration of tracer t in layer n (empty without it).
  ConstGridView tracer_concentration(int t, int n) const { return tracers_.concentration(t, n); }

  const GroundwaterSettings& groundwater_settings() const { return settings_; }
  int layer_count() const { return settings_.n_layers; }
  // Iterations of layer n in the last sub-step (equal on every process).
  int iterations(int n) const { return work_.iterations[static_cast<std::size_t>(n)]; }
  // Parts into which the row-wise solution of layer n split the last sub-step.
  int row_solver_parts(int n) const { return work_.row_parts[static_cast<std::size_t>(n)]; }
  // Records buffered for the control point file (on its owner only).
  std::size_t buffered_records() const { return control_point_.size(); }
  std::size_t record_capacity() const { return control_point_.capacity(); }

 private:
  struct LayerGrids {
    Grid h, h_old, h_prev, iterate, tx, ty, qx, qy, balance, leakage, top;
    Grid ns_heads;  // mean start heads of the parts of a split row-wise sub-step (halo rows)
    Grid ew_heads;  // mean end heads of those parts (halo rows)
    int h_index = 0, h_old_index = 0, h_prev_index = 0, iterate_index = 0, tx_index = 0, ty_index = 0;
    int qx_index = 0, qy_index = 0, balance_index = 0, leakage_index = 0, top_index = 0;
  };

  void Build();
  // A grid over `rows` storing the columns of columns_ (whole rows while it is empty).
  Grid NewGrid(RowRange rows) const;
  // A grid read from a storage file (whole rows) as NewGrid stores it: the values of the
  // cells it keeps, which are all that the model and its outputs read.
  Grid StoredPart(Grid read) const;
  void ReadSettings();
  void BindInputGrids();
  void SetTopLayerThickness();
  void RegisterLayerGrids();
  void StartHeads(int n, int index);
  void FillLayerGrids(int n);
  void CreateControlPointFile();
  AquiferLayer Layer(int n);
  bool IsOwnZoneCell(int r, int c) const;
  double TopLayerHead(int r, int c) const;
  // Adds the hand-back the soil could not give in its last sub-step to the top layer's deficit.
  void TakeUndrawnHandBack();

  void RunSubStep();
  void StartSubStep(int n);
  // The heads of every layer over the sub-step by the section's method; every layer's halo
  // rows hold the neighbours' final heads on return.
  void SolveLayers();
  void SolveLayersRowWise(bool progress);
  // The row-wise solution of layer n, whose explicit north-south flow has the largest ratio
  // `ratio` (over every process) to its stability bound.
  double SolveRowsImplicit(int n, double ratio);
  // The progress entries of the layers' iterations (entries 1..N), with their oscillating
  // cells.
  void LogIterationProgress(std::span<const LayerIterations> iterations);
  void HandBackBaseflow();
  void HandOverStepBaseflow();
  void RecordControlPoint();
  void AppendControlPointFluxes();
  void Exchange(GridView grid) const;
  bool ProgressDue() const;

  double dt_s() const { return TimeStep * 60.0 / SubSteps; }

  // Tracers (gwflow_tracers.cpp).
  void EndStepTracers(const ModelDate& d);
  // The water of each soil column from its water-table layer down [m], which the top
  // layer's tracers mix with: the soil columns hold the top layer's water and take its mixed
  // concentration into those layers, so the tracer the flows bring or take stays counted.
  void MeasureSoilSaturatedWater();
  AquiferTracers tracers_;
  Grid soil_saturated_water_;
  ConstStackView soil_theta_;
  ConstGridView soil_table_layer_;
  // The lake section's settings (ReadLakeModel).
  int lake_switch_ = 0;
  int lake_initialization_ = 0;
  ConstGridView lake_codes_;

  GroundwaterSettings settings_;
  AquiferDomain domain_;
  FrozenGround frozen_;
  ConstGridView elevation_;
  GridView distance_;
  GridView baseflow_;
  int distance_index_ = 0;
  int baseflow_index_ = 0;
  ConstGridView soil_types_;
  ConstGridView ponding_;
  ConstGridView silting_storage_;
  bool pond_grid_used_ = false;
  int pond_index_ = 0;
  int thaw_index_ = 0;
  int frozen_index_ = 0;
  struct LayerInputs {
    GridView thickness;
    ConstGridView kx, ky, storage, fixed_head, fixed_flux, kolmation;
  };
  std::vector<LayerInputs> inputs_;        // entries 1..N
  std::vector<LayerGrids> layers_;         // entries 1..N
  std::vector<AquiferLayer> layer_views_;  // views of layers_, entries 1..N
  // The top layer's hand-back rates [m/s] of the step's sub-steps, summed (own rows); at the
  // end of the step their mean becomes the rate the soil draws over every sub-step of the
  // next step, which "baseflow" holds at the start of each soil sub-step.
  Grid hand_back_sum_;
  // Per cell the water the top layer handed back and the soil could not give [m]: the top
  // layer's head stands that much (divided by its storage coefficient) below the soil's
  // water table, and the layer's later gains repay it before the soil receives any.
  // It is state: where the control file lists the standard grid "gw_hand_back_deficit" (m),
  // the deficit is kept in that grid, which its read and write codes carry into a
  // continued run; else in the own grid.
  Grid own_deficit_;
  GridView deficit_;
  ConstGridView undrawn_;
  // With tracers and soil columns (own rows, m): the hand-back water the columns have yet
  // to draw, at the end of the last sub-step (`pending_`) and before the current sub-step's
  // hand-back (`mix_pending_`, which the top layer's tracer does not mix with), and the
  // deficit the current sub-step repaid (`repaid_`).
  Grid pending_, mix_pending_, repaid_;
  // The hand-back the columns have yet to give beyond their water before the current
  // sub-step's hand-back [m]: the layer mixes without it and owes its tracer.
  Grid overdrawn_;
  // The pending hand-back at the start of a step: the step's rate over its sub-steps.
  void PendAtStepStart();
  // Books with the deficit the tracer of the hand-back the soil could not give, at the
  // layer's concentration, and pays it back with the repaid water at the mixed one.
  void OweUndrawnTracer();
  void RepayOwedTracer();
  // Before the mixing: the layer owes the tracer of the overdrawn water at its
  // concentration (and pays it back at the mixed one, RepayOwedTracer); where it owes no
  // water, the tracer it owes goes into its concentration.
  void SettleOwedTracer();
  // The owed tracer t's grid at table entry `index`, read as state or started from the
  // deficit.
  void InitOwedTracer(int t, const TracerSettingsRecord& s, int index);
  int sub_step_ = 0;                  // sub-steps run in the current step
  std::vector<GridView> halo_grids_;  // the grids of one exchange, kept to reuse its room
  HeadSolutionWork work_;             // the head solution's room, reused every sub-step

  ControlPointFluxes control_point_;  // the control cell's buffered records
  RowRange halo_rows_;
  // Per row (entries 0..halo_rows_.last) the columns the model's own grids store: the
  // basin's columns of the row and of the rows beside it, widened by one column. Empty
  // without a zone ranking: whole rows.
  std::vector<ColumnRange> columns_;
};

}  // namespace tolvo
