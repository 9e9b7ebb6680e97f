#pragma once
// Soil water and heat in the unsaturated zone after the Richards equation (section
// "[unsatzon_model]"). The constructor ranks the sub-basins of "zonegrid_soilmodel",
// reads the settings, binds the grids it uses, registers its own grids and stacks,
// creates its statistics tables, gives every soil column of the process its start state,
// writes the control-point headers and the start lines of the model log. Each step runs
// the column solver over the sub-steps, concentrates the runoff per sub-basin through the
// flow-time zones and hands it on; the storage content file keeps the state between runs.
//
// Grids: registered grids hold their values over the rows their registration names
// (own rows, own rows with halo rows, or every row on process 0); own cells are those of
// the process's rows with a zone value and, with a decomposition, of this process.

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/dump_options.h"
#include "framework/exact_sum.h"
#include "framework/riverflow_record.h"
#include "framework/teilmodellklasse.h"
#include "setup/glacier_subbasins.h"
#include "setup/response_unit_masters.h"
#include "subsurface/soil/external_groundwater/external_groundwater.h"
#include "subsurface/soil/grids/soil_model_grids.h"
#include "subsurface/soil/heat/soil_heat_state.h"
#include "subsurface/soil/lakes/soil_lakes.h"
#include "subsurface/soil/outputs/soil_model_outputs.h"
#include "subsurface/soil/river_exchange/river_cell_exchange.h"
#include "subsurface/soil/river_exchange/riverflow_table.h"
#include "subsurface/soil/runoff_concentration/soil_runoff_concentration.h"
#include "subsurface/soil/soil_column_solver.h"
#include "subsurface/soil/soil_heat_column.h"
#include "subsurface/soil/soil_settings.h"
#include "subsurface/soil/tracers/soil_tracers.h"

namespace tolvo {

// The column kernels (SoilColumnKernels, SoilHeatKernels) are virtual operations of the
// model, so a derived model may replace any of them; the column loop calls them through the
// object.
class unsatzonmodellklasse : public teilmodellklasse, public SoilColumnKernels, public SoilHeatKernels {
 public:
  // Throws the ErrorCode of a failure; any other exception becomes 103.
  unsatzonmodellklasse(DiagnosticsLog& log, StatisticsRegistry& registry, const ModelSettings& settings, int sub_steps);
  ~unsatzonmodellklasse() override;
  unsatzonmodellklasse(const unsatzonmodellklasse&) = delete;
  unsatzonmodellklasse& operator=(const unsatzonmodellklasse&) = delete;

  // --- hand-over operations ------------------------------------------------------------
  // Path of the storage content file of this process when the module is on, else empty.
  std::string getStorageFileName() const { return ModuleSwitch != 0 ? settings_.storage_file : std::string(); }
  // Recession constants [min] of the direct-runoff and interflow storages per sub-basin
  // (indices 0..number of sub-basins); empty when the module is off.
  std::span<const double> getKelsqd() const;
  std::span<const double> getKelsqi() const;
  // The river flow table, one record per sub-basin index (0..number of sub-basins), made
  // zero-filled by the second set-up phase when the groundwater model runs; else none.
  std::vector<RiverflowRecord>* getRiverflowTable() {
    return riverflow_table_.empty() ? nullptr : &riverflow_table_.records();
  }
  const std::vector<RiverflowRecord>* getRiverflowTable() const {
    return riverflow_table_.empty() ? nullptr : &riverflow_table_.records();
  }
  // The sub-basins of "zonegrid_soilmodel" as this model numbers them; none when off.
  const SoilSubbasinTable* getSubbasinTable() const { return ModuleSwitch != 0 ? &subbasins_ : nullptr; }
  int getStorageReadCode() const { return StorageGridsReadCode; }
  int storage_read_code() const { return StorageGridsReadCode; }
  void setSurfaceRoutingActive(int on) { surface_routing_active_ = on; }
  void setDumpOptions(const DumpOptions& options) { dump_options_ = options; }
  long long dump_count() const { return outputs_.dump_count.load(); }
  bool isHeatTransferActive() const { return settings_.heat_transfer(); }
  bool isLayeredSnowActive() const { return heat_.layered_snow_on(); }
  double getFreshSnowTemperatureOffset() const { return heat_.layered_snow.t_offset_fresh_snow; }
  // The snow types of "[LayeredSnowProperties]" (entry 0 holds the count); empty when the
  // layered snow pack is off.
  const SoilTable& getLayeredSnowTable() const { return heat_.snow_table; }
  const LayeredSnowSettings& layered_snow_settings() const { return heat_.layered_snow; }
  int snow_layer_count() const { return heat_.n_snow; }
  // Chooses, once, the grid whose water enters the soil: the first present of
  // "snowcover_outflow", "throughfall0" and "precipitation" when interception runs before
  // snow, else of "throughfall0", "snowcover_outflow" and "precipitation"; none is 33.
  void selectInfiltrationInput(bool interception_first);
  int water_input_index() const { return input_index_; }
  // When the water input is the snow model's outflow "snowcover_outflow" itself (interception
  // before snow, or no interception), the silting-up model changes that grid in place. Under
  // the layered snow pack the column must tell the snow model's outflow apart from what the
  // other sub-models added or took: the application calls this after the snow step and
  // before the silting-up step, and the column reads the copy kept here.
  void keepSnowOutflow();
  // Under the layered snow pack the soil does not take the snow model's outflow: it takes
  // the rain and the water released at the pack's level 0, with what interception and the
  // silting-up model added or took. This grid sums that water input per cell over the
  // current model step [mm], for the snow model's outflow statistics (empty without the
  // pack).
  ConstGridView snow_water_received() const { return grids_.snow_water_received.view(); }
  // The base flow the columns drew in the last sub-step [mm]: "baseflow", or the soil's own
  // grid where the groundwater model writes "baseflow".
  GridView DrawnBaseflow();
  // With the groundwater model: the part of its hand-back the columns could not give in the
  // last sub-step [mm] (empty without the groundwater model); the grid is made here once.
  ConstGridView UndrawnHandBack();
  // With the groundwater model and tracers: its grid of the hand-back water [m] each column
  // has yet to give or receive from the start of a sub-step on, which the saturated zone's
  // tracer does not mix with (the aquifer moved it on with its tracer).
  void SetPendingHandBack(ConstGridView pending) { tracers_.set_pending_hand_back(pending); }

  const SoilSettings& soil_settings() const { return settings_; }
  int soil_layer_count() const { return n_layers_; }
  int landuse_layer_count() const { return n_landuse_layers_; }
  // "+ft," "+ir," "+srf1"/"+srf2," "+dr," "+cl," "+po," as they apply, in this order.
  const std::string& option_tag() const { return outputs_.option_tag; }
  std::span<const GlacierSubbasinRecord> glacier_records() const { return glacier_records_; }
  // The control cell's series (hhyd, Otherdata, Theta, Qbottom, etr-detail, interflow and,
  // with heat transfer, temperature); none on the processes that do not own the cell.
  std::span<const PointSeries> point_series() const { return outputs_.point_series; }

  // --- operations of the later phases (empty until they are built) --------------------
  // Pumpable groundwater "Max_Pumping" [mm] of every own cell: the water between saturation
  // and field capacity of the layers from the water table down to the last but one horizon
  // of the cell's soil. Only with irrigation.
  void updateMaxPumping();
  // The exchange of linked river cells (river_exchange/). Collective. With a
  // surface water interaction of 2 or more: makes the spare rows and the message buffers
  // and carries every linked cell to its computing process and back once; returns the
  // number of doubles a cell carries (0 when inactive). Tracers with links stop with 1150.
  int prepareMPIReinfiltration();
  // Around every soil sub-step (collective): the linked cells to their computing process,
  // the spare rows swapped in and the river flow table broadcast; then the results back,
  // the row tables restored and the table reduced.
  void exchangeCellsBeforeStep();
  void exchangeCellsAfterStep();
  // Before the sub-steps of a model step: the date, the step's log line, with heat
  // transfer the start temperatures of the soil columns and of the snow pack while they are
  // pending, the flow-time zones moved one step towards the outlet, a new step in every
  // statistics table.
  void prepareTimeStep(const ModelDate& d);
  // After the snow model's lateral step, whose end of the glacier year may change the
  // glacierised share of cells: the soil of every own cell whose share changed keeps its
  // water (glacier_area_soil_water.h). Collective while the glacier area can change: the
  // water a covered soil could not be given is summed on process 0, which logs a warning.
  void KeepSoilWaterOverGlacierArea();
  void SubStep(const ModelDate& d) { RunStep(d.hour, d.day, d.month, d.year); }
  // One soil sub-step of every soil column of the process, then the bookkeeping of its
  // runoff into the flow-time zones and statistics and the control-point records.
  void RunStep(long long hour, long long day, long long month, long long year);
  // After the sub-steps: the runoff of every sub-basin at its outlet through the flow-time
  // zones and the linear storages (collective), the statistics' end of step, the grid
  // outputs.
  void concentrateSubbasinRunoff(const ModelDate& d);
  // The second set-up phase: tracer count, flow-time zones, the first baseflow and total
  // runoff of every sub-basin (collective).
  void InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry,
                   int capacity) override;
  // Temperature-only pre-spin-up (heat/pre_spin_up.cpp): per step the degree days and
  // the mean air temperature of every own cell (1040 without heat transfer or air
  // temperature); at its end the initial soil-temperature profile of every own cell, the
  // degree-day, mean-temperature and soil-temperature files (collective).
  virtual void accumulatePreSpinUp(const ModelDate& d);
  virtual void finishPreSpinUp();
  // External coupling: moves every own cell's water table to the height in "GWTableExtern",
  // drains or fills the layers between and books the water moved in "Balance" [mm].
  void applyExternalGroundwaterTable(int external_time_step_min);
  bool external_table_applied() const { return external_groundwater_.applied(); }
  // Writes out the records the control-point series hold.
  void FlushStatistics();
  // The soil model's part of the lake section: lake cells start saturated with the water
  // table at the surface; method 2 also lowers the terrain by the cells' ponding depth.
  void initLakes(const std::string& section);
  int lake_switch() const { return lakes_.lake_switch; }
  LakeStartMethod lake_start_method() const { return lakes_.start_method; }
  // The lake codes whose lakes the discharge routing computes (handed over once it is set
  // up): their cells keep the lake's water; the cells of every other lake overflow.
  void setLakesWithOutlet(std::vector<int> codes);
  // The soil section of the storage content file (state/soil_storage_section.h): the
  // flow-time queues and the outflows of the linear storages of every tracer and
  // sub-basin, after the structural values they belong to. Writing opens the file anew or
  // appends (18 when the file cannot be written); reading (64 without a file, 71 for
  // content that does not fit the current control file) compares the structure and takes
  // the queues and outflows.
  virtual void WriteStorageContent(bool append);
  virtual void ReadStorageContent();
  // Flow-time zones of every sub-basin from "flow_times" (collective): flow times become
  // zone numbers max(1, ceil(t / 60 / dt)) in the grid; without the grid every sub-basin
  // has one zone.
  void InitFlowTimeZones();
  // Per-sub-basin runoff [tracer 0..T][sub-basin 0..N] in mm per step (process 0); empty
  // when the module is off; 57 before the set-up made them.
  std::span<const std::vector<double>> getQg() const { return RunoffArray(runoff_.total_runoff(), "Qg"); }
  std::span<const std::vector<double>> getQD() const { return RunoffArray(runoff_.direct_inflow(), "QD"); }
  std::span<const std::vector<double>> getQI() const { return RunoffArray(runoff_.interflow_inflow(), "QI"); }
  std::span<const std::vector<double>> getQBb() const { return RunoffArray(runoff_.base_flow(), "QBb"); }
  std::span<const std::vector<double>> getQDd() const { return RunoffArray(runoff_.direct_outflow(), "QDd"); }
  std::span<const std::vector<double>> getQIi() const { return RunoffArray(runoff_.interflow_outflow(), "QIi"); }
  // Number of flow-time zones per sub-basin (0..N).
  std::span<const int> flow_time_zone_counts() const { return runoff_.zone_counts(); }
  // Water in the columns of the process's own cells and in their ponds [mm summed over the
  // cells]; for balance checks.
  double own_cells_water_mm() const;
  // Total runoff per sub-basin handed to the discharge routing, [tracer 0..T][sub-basin
  // 0..n] in mm per step (tracers: concentrations); zero until the runoff concentration
  // computes it. Empty when the module is off.
  std::span<const std::vector<double>> getTotalRunoff() {
    if (ModuleSwitch == 0) return {};
    return runoff_.total_runoff(TracerCount, subbasins_.zone_count);
  }
  // The same array, writable: the snow model's glacier outflow replaces its water row in
  // sub-basins with glaciers.
  std::span<std::vector<double>> getTotalRunoffForGlaciers() {
    if (getTotalRunoff().empty()) return {};
    return runoff_.total_runoff();
  }
  // The layered snow pack (heat/layered_snow_setup.cpp): whether the "[LayeredSnowModel]"
  // switch is on (1041 when it is and heat transfer is off), its snow types, and its
  // stacks, read with storage read code 1 or 3 and made otherwise.
  bool readLayeredSnowModel();
  void readLayeredSnowProperties();
  void initLayeredSnowGrids();
  // Writes the soil-water section of the storage content file when its storage writing
  // is on (appending when asked), then releases the model; whether it wrote the section.
  bool finishModel(bool append);
  void DeleteModule() override;
  // Frees the tracers' storages, grids and statistics (from finishModel).
  void ReleaseTracers() override;

  int groundwater_coupling = 0;
  // Whether the groundwater model read its layers' tracer concentrations from files: in a
  // run that continues the soil's tracers as well, its top layer keeps them.
  bool aquifer_tracers_read = false;

 private:
  std::span<const std::vector<double>> RunoffArray(const std::vector<std::vector<double>>& a, const char* name) const;
  // The column loop's views of the model's grids (soil_model_step.cpp), made at the first
  // sub-step.
  void BindColumnGrids();
  void AddCellToZonesAndStatistics(int r, int c);
  double NewDirectRunoff(int r, int c);
  void AppendControlPointRecords();
  void WritePointSeries(PointSeries& series, int first, int last) {
    outputs_.write_point_series(log(), series, first, last, n_layers_);
  }
  // Writes out every control-point series that holds records.
  void WriteOutPointSeries();
  // The water content of the columns at the end of the run in the model logs (collective).
  void WriteEndWaterContent();
  // Without surface routing and without the silting-up model nothing refills or empties the
  // surface storage "SurfStorSiltingUp" read from the grid lists: the soil took its water
  // over the step, so the storage of the soil's cells is emptied at the end of the step.
  void EmptyTakenSurfaceStorage();
  // The set-up's base flow of every own cell, and from it the first total runoff of every
  // sub-basin (collective).
  void FirstBaseflowAndTotalRunoff();
  int ZoneOfCell(int r, int c, bool soil_part) const;
  // Hydrologic response units (soil_hru_copy.cpp): the grids and stacks a non-master cell
  // takes from its master, bound with the column grids; the unit numbers are checked then.
  void BindHruCopy();
  void copyHruMasterValues();
  // Fully glacierized cells take the soil temperatures of the nearest computed cell of the
  // basin, found by a ring search over every process's rows (heat/soil_model_heat.cpp).
  // Every process calls it after the column loop, in the same order.
  void TakeGlacierCellTemperatures();
  using OwnedGrid = SoilOwnedGrid;
  using Table = SoilOutputTable;
  using StatisticsTable = SoilStatisticsTable;

  // Construction steps (unsatzonmodellklasse.cpp).
  void Build(StatisticsRegistry& registry);
  void ReadSections();
  void ReadPermafrost();
  // The grid table's grids (grids/soil_model_grids.h): missing fails with 33, or none.
  ConstGridView Bind(const std::string& identifier) { return bind_grid(*this, identifier); }
  ConstGridView BindIfPresent(const std::string& identifier) { return bind_grid_if_present(*this, identifier); }
  // Makes a statistics table of the outputs over the model's sub-basins.
  void CreateStatisticsTable(Table which, const StatisticsTableSetting& setting, std::string_view title, int precision,
                             StatisticsRegistry& registry) {
    outputs_.create_table(*this, subbasins_, grids_.rel_cell_area, which, setting, title, precision, registry);
  }
  // Registrations and start state (soil_model_state.cpp).
  OwnedGrid& RegisterNew(OwnedGrid& g, RowRange rows, const std::string& identifier, const OutputGridSetting& out) {
    return grids_.register_new(*this, g, rows, identifier, out);
  }
  void MakeStartState();
  void ComputeStartState();
  void FillRemainingGrids();
  void FillIrrigationGrids();
  void PrepareSoilTableForHeat();
  void CreatePreSpinUpGrids();
  void OpenOwnControlFile();
  void MakeGlacierRecords(StatisticsRegistry& registry);
  void WriteModelLogStartLines();
  // The control cell's water and the three mean water contents at the start or the end of
  // the run (collective; process 0 writes the means).
  void WriteWaterContentLines(bool at_end);
  void WriteResponseUnitSurplus(bool at_end, double area_unglacierized, double area_glacierized);
  bool IsOwnCell(int r, int c) const;
  const SoilRecord& SoilOf(int r, int c) const;

  SoilSettings settings_;
  SoilSubbasinTable subbasins_;
  int n_layers_ = 0;
  int n_landuse_layers_ = 1;
  bool interception_first_ = false;
  int surface_routing_active_ = 0;
  DumpOptions dump_options_;
  // Lakes (lakes/) and the external groundwater table (external_groundwater/), with the
  // cells the table and the pumpable groundwater visit.
  SoilLakes lakes_;
  ExternalGroundwater external_groundwater_;
  ExternalTableCells ExternalCells() const;
  void ResetLakeCells(double threshold_mm, bool flatten);
  // The heat and the layered snow pack (heat/): settings, snow types, pending start
  // temperatures, heat columns, pre-spin-up and the glacier cells' temperatures.
  SoilHeatState heat_;
  bool permafrost_bound_ = false;
  std::vector<GlacierSubbasinRecord> glacier_records_;
  bool has_glacier_records_ = false;
  // The glacierised share of the own rows' cells as the soil last saw it (row-major over the
  // strip), kept from the first step on where the glacier area can change.
  std::vector<double> glacier_seen_;
  bool glacier_area_changes_ = false;

  // The grids the model binds and registers, and the column's own grids.
  SoilModelGrids grids_;

  // The statistics tables, control-point series, option tag and cell dumps.
  SoilModelOutputs outputs_;

  // The column step.
  int input_index_ = 0;  // grid-table entry of the water input
  void PrepareDrawnBaseflow();
  void PrepareGroundwaterIrrigation();
  ModelDate date_{};
  bool column_grids_bound_ = false;
  // The next sub-step is the step's first: groundwater irrigation is pumped in it.
  bool first_sub_step_ = true;
  int sub_steps_done_ = 0;  // sub-steps of the current step run so far
  SoilColumnGrids column_grids_;
  SoilColumnLoopSettings loop_settings_;
  std::unique_ptr<SoilColumnWorkspace> workspace_;
  // The heat part's settings and grids of the sub-step (heat/soil_model_heat.cpp).
  void PrepareHeatColumns(const ModelDate& d);
  // The pending start temperatures of the soil columns, then of the snow pack.
  void SetStartTemperatures();
  std::vector<int> irrigation_origin_;

  // Flow-time zones, linear storages and the runoff per sub-basin.
  SoilRunoffConcentration runoff_;

  // The rivers the cells re-infiltrate from, and their exchange between processes around
  // a sub-step (surface water interaction 2 or more).
  SoilRiverflowTable riverflow_table_;
  // With the groundwater model (river_exchange/soil_model_rivers.cpp): the river records,
  // the river grids and the two exchange grids; and their views in the column loop.
  void SetUpRiverExchange(StatisticsRegistry& registry);
  void BindRiverGrids();
  // Collective: finds the rivers the cells of several processes draw on and lets the
  // processes take their turns at them in the column loop.
  void TakeRiverTurns();
  // The soil model's grids in the message order of the linked cells' exchange.
  ExchangedGrids CellExchangeList();
  // The linked river cells' exchange: a spare row for every grid and stack of the exchange
  // list; a cell's values are packed in list order.
  RiverCellExchange cell_exchange_;

  // Tracers (tracers/soil_tracers.h; the model's side in soil_tracers_init.cpp).
  void SetUpTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry, int capacity);
  // The own cells and their water, as the tracer passes see them.
  SoilTracerCells TracerCells();
  void BindColumnTracers();
  // The tracers' stack outputs and the end of step of their statistics, which show the
  // total runoff's concentrations.
  void EndStepTracers(const ModelDate& d);
  // The control cell's tracer concentrations per layer into the tracers' point series; a
  // full series is written out.
  void AppendTracerPointRecords(const std::array<long long, 4>& date);
  void WriteOutTracerPointSeries();
  SoilTracers tracers_;

  // The response units' masters' values of a step; its buffers are kept from step to step.
  ResponseUnitMasterValues hru_master_values_;
  // Where the water input from above stands among the copied grids (none: -1), and the sum
  // over the run of the input that non-master cells took over from their masters beyond
  // their own (mm summed over the cells), which the surface gave each cell as its own.
  int hru_input_slot_ = -1;
  ExactSum hru_input_taken_over_;
  // With the groundwater model: where its hand-back rate ("baseflow") and the base flow a
  // master drew stand among the copied grids (none: -1); each non-master cell's own
  // hand-back rate of the step [m/s], kept before the copy replaces it by its master's;
  // and the sum over the run of the hand-back the aquifer gave the non-master cells beyond
  // what their masters drew (mm summed over the cells). The aquifer loses or gains each
  // cell's own hand-back, while the cell's soil drains or fills as its master's did: the
  // difference is water that the copies made.
  int hru_hand_back_slot_ = -1;
  int hru_drawn_slot_ = -1;
  int hru_pumped_slot_ = -1;
  Grid hru_own_hand_back_;
  ExactSum hru_hand_back_kept_;
  // Books the hand-back kept by the non-master cells in this sub-step (before the copy).
  void BookHruHandBack(const ResponseUnitMasterValues& values);
};

}  // namespace tolvo
