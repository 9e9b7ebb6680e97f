#pragma once
// Snow accumulation and melt with glaciers, firn, redistribution and permafrost (section
// "[snow_model]", with "[ice_firn]" and "[permafrost]"). The constructor reads the
// sections, makes the statistics tables, binds the input grids of its method, creates or
// reads the snow state grids and registers them in the grid table, puts the own cells in
// the order of the snow slides and sets up the glacier grids and the per-sub-basin
// glacier records. The hand-overs link it with the radiation correction, the water input,
// the lakes, the soil model's runoff array and the soil model's layered snow.
//
// Storage rows: the state grids, the glacier grids and the firn stack cover the process's
// own rows on every process, process 0 too. The snow's own grids store in each row the
// basin's columns and their neighbours only; the glacier grids and the firn stack keep
// whole rows. Snow slides work on the own rows of every
// process; where the glacier year ends, process 0 gathers the cells the glacier change can
// reach (the glaciers and a margin of their growth) for that moment only and hands the
// changed cells back.

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dump_options.h"
#include "framework/exact_sum.h"
#include "framework/teilmodellklasse.h"
#include "setup/glacier_subbasins.h"
#include "setup/response_unit_masters.h"
#include "surface/glacier/glacier_list.h"
#include "surface/glacier/glacier_runoff.h"
#include "surface/snow/layered_snow.h"
#include "surface/snow/snow_grids.h"
#include "surface/snow/snow_settings.h"
#include "surface/snow/snow_slides.h"
#include "surface/snow/snow_statistics.h"
#include "surface/snow/snow_tracers.h"
#include "tables/landuse_record.h"

namespace tolvo {

class StatisticsRegistry;

// The layered-snow properties the soil model hands over: the first snow-layer type of
// its layered-snow table, index 1..n.
struct LayeredSnowProperties {
  int n = 0;
  std::vector<double> thickness;    // m, largest thickness of each layer
  std::vector<double> dry_density;  // kg/m3 of fresh snow in each layer
};

class schneemodellklasse : public teilmodellklasse {
 public:
  // Throws the ErrorCode of a failure after its FATAL entry (the application stops the run).
  schneemodellklasse(DiagnosticsLog& log, StatisticsRegistry& registry, const ModelSettings& settings);

  // --- hand-overs, in the order the application makes them --------------------------------
  void SetCorrectedRadiation(ConstGridView grid) {
    if (ModuleSwitch != 0) inputs_.corrected_radiation = grid;
  }
  // The solid snow store; the evapotranspiration model draws the snow evaporation from it.
  GridView GetSolidSnowStorage() const { return ModuleSwitch != 0 ? state_.solid : GridView(); }
  int GetMethod() const { return ModuleSwitch > 0 ? settings_.method : 0; }
  // Binds the water input: with the interception first its throughfall, else precipitation.
  void SetWaterInput(bool interception_first);
  // Reads the lake switch of `section` and binds the lake and ponding grids (fails with 28
  // when a lake grid has no ponding grid).
  void ReadLakeModel(std::string_view section);
  void SetLayeredSnowFlag(bool heat_transfer) { heat_transfer_ = heat_transfer; }
  bool GetLayeredSnowFlag() const { return heat_transfer_; }
  // Binds the soil model's layered-snow stacks when `linked` (after SetLayeredSnowFlag).
  // `received`: the soil model's sum of the water input that entered its columns from above
  // over the step; with the pack, the outflow statistics show it.
  void LinkLayeredSnow(bool linked, const LayeredSnowProperties& properties, double fresh_snow_offset_K,
                       ConstGridView received = {});
  bool GetLayeredSnowLink() const { return layered_linked_; }
  void SetDumpOptions(const DumpOptions& options) { dump_options_ = options; }
  // The soil model's total runoff per tracer (row 0 water) and sub-basin, whose water row
  // the glacier outflow replaces; marks the model initialised.
  void SetSubbasinRunoffArray(std::span<std::vector<double>> runoff);
  // The "[snow_model]" section of the storage content file: the reader stores the file
  // name (read codes 2 and 4: none) and, with read code 1 and glaciers, reads the outflows
  // of the glacier linear storages; a missing file or section leaves the start values
  // (WARNING). Mismatching sub-basins fail with 71.
  void ReadStorageContent(const std::string& file, int read_code);
  // Writes the section on process 0 when a name was stored, appended when `append`, else
  // in a new file; whether it wrote. A file that cannot be written fails with 18.
  bool WriteStorageContent(bool append);
  // Whether an earlier writer of this run has written the storage content file, so that
  // DeleteModule appends the section rather than creating the file.
  void SetStorageAppend(bool append) { storage_append_ = append; }
  void ReportStorageMismatch(std::string_view item, double current, double stored);
  void CheckStorageValue(std::FILE* file, double current, std::string_view item);
  // The base tracer set-up, then each tracer's input concentration: its irrigation grid,
  // else its input grid (33 when neither exists).
  void InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry,
                   int capacity) override;

  // --- step ---------------------------------------------------------------------------------
  // First half of the step: accumulation and melt of every own cell (one OpenMP region
  // over rows), albedo, snow age, snow-cover days and permafrost thaw depth. Collective
  // (a barrier before the cell loop).
  void SnowTimeStep(const ModelDate& d);
  // Second half, after the soil sub-steps: response-unit copy, snow slides over own cells,
  // hand-over to the layered snow, per-cell statistics, end of the tables' step and grid
  // outputs. Collective.
  void SnowLateralStep(const ModelDate& d);
  // Seasonal factors of the step's date: melt (RMF), ice (Aice) and snow on glaciers (Asnow).
  double SeasonalMeltFactor(int day, int month) const;
  double SeasonalIceFactor(int day, int month) const;
  double SeasonalSnowOnGlacierFactor(int day, int month) const;
  // The layered-snow change of the cell's ordinary store; nothing for the glacier part.
  void ChangeLayeredSnowOfCell(int r, int c, bool glacier_part, double w, double amount, double T_air) const;
  // Copies the master cell's snow state to the other cells of every response unit.
  void CopySnowHruMasterValues();
  // The masters' outflow of the step (and its tracers' concentrations) in the other cells of
  // their units, right after the snow step: the sub-models below the snow take it in the
  // same step.
  void CopySnowOutflowOfMasters();
  void FlushStatistics();

  // --- glaciers and dumps in the step -------------------------------------------------------
  // The glacier statistics of an own zone cell (and, for the dynamic methods, its mass
  // balance of the step), into the table sums of `thread`, and its melt into the model's
  // glacier melt sums, which one thread adds to at a time.
  void AddGlacierCellStatistics(int r, int c, int thread);
  // Collective: reduces the step's glacier melt sums of the sub-basins to process 0, which
  // then steps the linear storages of ice, firn and snow on glaciers; their outflow
  // replaces the water row of `runoff` ([tracer][sub-basin], mm per step) in every
  // sub-basin with glaciers. Sets the sums of the total glacier melt table, whose step
  // every process then ends. The melt sums are the model's own, kept whether or not the
  // melt tables are written, so the runoff does not depend on the statistics codes.
  void ComputeGlacierOutflow(std::span<std::vector<double>> runoff);
  // Collective. On the evaluation date, in the step that ends the day: snow turns into
  // glacier and firn, and process 0 changes the glacier areas.
  void EndGlacierYear(const ModelDate& d);
  // Dump mode: writes the cell's file when its layered snow is inconsistent; true when the
  // run must stop with 199 (-closeAfterDump), which the step raises after its cell loop.
  // Not called from a parallel loop: the step calls it for the cells in row order.
  bool DumpSnowCell(int r, int c, const ModelDate& date);
  long long dump_count() const { return dump_count_; }
  void ReleaseTracers() override {
    if (ModuleSwitch == 0) return;
    snow_tracers_.clear();
    teilmodellklasse::ReleaseTracers();
  }
  void DeleteModule() override;

  // --- what the model holds -----------------------------------------------------------------
  const SnowSettings& snow_settings() const { return settings_; }
  const IceFirnSettings& ice_firn_settings() const { return ice_; }
  const PermafrostSettings& permafrost_settings() const { return permafrost_; }
  bool has_glaciers() const { return !glaciers_.fraction.empty(); }
  bool has_permafrost() const { return has_permafrost_; }
  RowRange storage_rows() const { return storage_rows_; }
  // Slide methods: the own zone cells from the highest to the lowest, and the largest
  // deposition (mm) of the own rows.
  std::span<const SlideCell> slide_order() const { return slide_order_; }
  ConstGridView max_deposition() const { return state_.max_deposition; }
  std::span<const GlacierSubbasinRecord> glacier_subbasins() const { return glacier_subbasins_; }
  int subbasin_count() const { return subbasins_.zone_count; }
  bool has_statistic(SnowTable t) const { return statistic(t) != nullptr; }
  int lake_switch() const { return lake_switch_; }
  std::span<const double> Qice_slr() const { return glacier_runoff_.Qice_slr(); }
  std::span<const double> Qfirn_slr() const { return glacier_runoff_.Qfirn_slr(); }
  std::span<const double> Qsnow_slr() const { return glacier_runoff_.Qsnow_slr(); }
  const GlacierList& glacier_list() const { return glacier_list_; }
  std::span<const ConstGridView> tracer_input() const { return tracer_input_; }

 private:
  zonalstatistic* statistic(SnowTable t) const { return statistics_.table(t); }

  void BindInputs();
  // One own cell of the snow step; a failed land-use albedo is returned, else an ok value.
  LanduseValue SnowCellStep(int r, int c, const SnowCellParameters& p, const SnowCellGrids& g) const;
  // The land-use albedo of layer 1 of the cell on the step's date; where no
  // land-use table or entry applies, the fallback.
  LanduseValue LanduseAlbedo(int r, int c, double fallback) const;
  double SnowAlbedo(double age_days, double T) const;
  // The ordinary snow store of cell (r, c) in the step: the snow model's melt method (one
  // call, or a night and a day call for long steps), the outflow over the holding capacity,
  // the energy-balance values and the layered-snow change.
  void OrdinaryStoreStep(int r, int c, const SnowCellParameters& p, const SnowCellGrids& grids, double T,
                         const LayeredSnow* layered) const;
  // A cell with a glacier fraction above 0: its ordinary and glacier snow store, then the
  // firn and ice melt of a snow-free glacier.
  void GlacierCellStep(int r, int c, const SnowCellParameters& p, const SnowCellGrids& grids) const;
  // The glacier part of the lateral step, after the melt tables have ended their step:
  // the linear-storage outflow into the soil model's runoff, the total glacier melt table
  // and the end of the glacier year. Collective.
  void GlacierLateralStep(const ModelDate& d);
  void SnowSlides();
  void HandOverToLayeredSnow();
  // The tracers of the ordinary snow store of cell (r, c): decay and the water input's
  // tracer before the snow computation (the pack holding `snow` mm), the tracer leaving
  // with "snowcover_outflow" after it.
  void TracersIntoSnow(int r, int c, double snow) const;
  void TracersOutOfSnow(int r, int c) const;
  // The snow-pack tracer values of an own cell without glacier into the tracers' tables.
  void AddTracerStatistics(int r, int c, int zone);
  void AddStepStatistics();
  void EndStatisticsStep(const ModelDate& d);
  void WriteStepOutputs();
  bool OwnCell(int r, int c) const;
  void MakeStatistic(StatisticsRegistry& registry, SnowTable t, const StatisticName& name, const char* quantity,
                     int precision, bool by_subbasin);
  void MakeSnowStatistics(StatisticsRegistry& registry);
  // Glacier set-up before the state grids: section, glacier grids, checks, tables, records.
  void SetUpGlaciers(StatisticsRegistry& registry);
  // Dynamic glaciers: every process checks the glacier codes of its own rows; the first
  // fault in row order stops all (collective).
  void CheckDynamicGlacierGrids();
  void MakeGlacierGrids();
  void WriteGlacierAreaWithItsState();
  void SetUpPermafrost(StatisticsRegistry& registry);
  void MakeStateGrids();
  void MakeSlideGrids();
  // The largest deposition (mm) of the cells of `rows`, from their slope.
  Grid MaxDeposition(RowRange rows) const;
  // Dynamic glacier methods: the glacier list on process 0, from the census of the cells
  // that every process computes (collective).
  void SetUpGlacierList();
  // Index of the cell's sub-basin, 0 outside.
  int SubbasinIndex(int r, int c) const;
  std::vector<char> DumpRecordOfCell(int r, int c, const ModelDate& date) const;

  // Opens the control file again for a further section (fails with its open error).
  void ReopenControlFile();
  // The next free grid-table entry (fails with 12 when none is left).
  int NextEntry();
  // Registers an owned grid at the next entry and returns its values.
  GridView RegisterOwned(Grid grid, std::string_view file, std::string_view identifier, int write_code, RowRange rows);
  // Which cells of its rows a grid made here stores: the basin's columns and their
  // neighbours (the cells the snow computes and reads), or every column.
  enum class GridStorage { kBasinColumns, kWholeRows };
  // An existing grid of the identifier, or a new one of `rows` with `value` in the cells
  // where `mask` is not nodata (nodata elsewhere), registered. Without a mask the grid
  // keeps whole rows.
  GridView UseOrCreate(std::string_view identifier, const GridOutputName& name, RowRange rows, ConstGridView mask,
                       double value, GridStorage storage = GridStorage::kBasinColumns);
  // The same with the zone grid as the mask, asked through the zone lookup.
  GridView UseOrCreateOverZone(std::string_view identifier, const GridOutputName& name, RowRange rows, double value);
  GridView UseOrCreateWhere(std::string_view identifier, const GridOutputName& name, RowRange rows,
                            const std::function<bool(int, int)>& valued, double value,
                            GridStorage storage = GridStorage::kBasinColumns);
  // A grid read from its file (holes filled; fatal when too big unless `holes_allowed`)
  // and registered.
  GridView ReadAndRegister(std::string_view identifier, const GridOutputName& name, double default_value,
                           bool holes_allowed, GridStorage storage = GridStorage::kBasinColumns);
  // A grid of `rows`; of the basin's columns only where the rows lie within the own rows.
  Grid NewGrid(RowRange rows, GridStorage storage = GridStorage::kBasinColumns) const;
  // A grid read over whole rows, cut to the columns the snow's grids store.
  Grid StoredPart(Grid read) const;
  ConstGridView Find(std::string_view identifier);
  ConstGridView required_grid(std::string_view identifier);
  GridView RequireWritable(std::string_view identifier);

  SnowSettings settings_;
  IceFirnSettings ice_;
  PermafrostSettings permafrost_;
  bool has_permafrost_ = false;
  RowRange storage_rows_{};
  // The columns the snow's grids store in each own row (indexed by row); empty: whole rows.
  std::vector<ColumnRange> stored_columns_;
  int landuse_layers_ = 1;
  RankedZones subbasins_;
  ConstGridView subbasin_grid_;  // "zonegrid_soilmodel"
  ConstGridView zone_grid_;
  ConstGridView elevation_;
  ConstGridView regions_, hru_units_, hru_masters_;
  // Slide methods: the own zone cells in the order of the slides, and the largest
  // deposition of the own rows unless the grid table has a grid of it.
  std::vector<SlideCell> slide_order_;
  Grid own_max_deposition_;
  // The columns a slide pass's work grids store in the own rows and their halo rows.
  std::vector<ColumnRange> slide_columns_;

  SnowStatistics statistics_;
  std::deque<Grid> owned_;
  std::vector<int> registered_;
  // How far the cell loop got in a row: its failure, and the column of the cell whose dump
  // the parallel pass left to the pass after it (0: none).
  struct SnowRowPass {
    LanduseValue failure;
    int left_at = 0;
  };
  std::vector<SnowRowPass> row_passes_;  // per own row of the cell loop
  // Dynamic glaciers: the firn stack and the glacier grids, written after the others.

  // The grids of the snow model (surface/snow/snow_grids.h) and the step's factors.
  SnowInputGrids inputs_;
  SnowStateGrids state_;
  GlacierGrids glaciers_;
  SnowStepFactors factors_;

  std::vector<GlacierSubbasinRecord> glacier_subbasins_;
  GlacierRunoff glacier_runoff_;
  GlacierList glacier_list_;  // process 0
  std::string storage_file_;
  bool storage_append_ = true;
  long long dump_count_ = 0;
  std::vector<ConstGridView> tracer_input_;  // per tracer 1..n
  std::vector<SnowTracer> snow_tracers_;     // per tracer, from index 0

  // Hand-overs.
  bool interception_first_ = false;
  std::span<std::vector<double>> subbasin_runoff_;
  bool heat_transfer_ = false;
  bool layered_linked_ = false;
  LayeredSnowProperties layered_properties_;
  LayeredSnow layered_;
  DumpOptions dump_options_;
  int lake_switch_ = 0;
  // The response units' masters' values of a step; its buffers are kept from step to step.
  ResponseUnitMasterValues hru_master_values_;
  // The water input (mm per step) that non-master cells of response units took over from
  // their masters beyond their own, summed over the cells and the run: a non-master cell
  // keeps the pack and the outflow of its master, which received the master's input, while
  // the sub-model above handed the cell its own.
  ExactSum hru_input_taken_over_;
  void WriteResponseUnitInputTakenOver();
};

}  // namespace tolvo
