#pragma once
// Discharge routing (section "[routing_model]"): routes the runoff of every sub-basin
// through the channel network of the routing description to the basin outlet.
//
// All routing is computed by process 0. On every other process the object exists and
// answers the application's calls, but it is switched off (module switch 0, the switch as
// read kept in SwitchAsRead) and holds no network: its getters return null.
//
// On process 0 with a module switch other than 0 the constructor reads, in this order,
// the section's third line (the range of the waterlevel-discharge tables and the number K
// of sub-intervals of a step), the names of the statistics table and of the
// observed-discharge file, the gauge columns and the R-square offset; counts the keywords
// of the routing description and logs its summary; and sets up the arrays it owns and
// hands over (routing_arrays.h) and the grid "PrecOnLakes". Switch 1 routes; switch 2
// also lets observed discharge replace simulated upstream discharge where a gauge exists.
//
// The shell owns its section's values (routing_settings.h), the routing objects and the
// network arrays; its components: the observed discharge and the routed-discharge table
// (observed/), the exchange of the lake cells between the processes (lakes/) and what the
// routing offers the irrigation and takes back as its demand (irrigation/irrigation_offers.h).

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/date.h"
#include "framework/goodness_of_fit.h"
#include "framework/grid_table.h"
#include "framework/teilmodellklasse.h"
#include "routing/irrigation/irrigation_offers.h"
#include "routing/lakes/lake_cell_exchange.h"
#include "routing/observed/observed_discharge.h"
#include "routing/observed/routed_discharge_table.h"
#include "routing/routing_arrays.h"
#include "routing/routing_description.h"
#include "routing/routing_settings.h"
#include "routing/routingclass.h"
#include "routing/wq_table.h"

namespace tolvo {

struct TracerSettingsRecord;
struct BlockEntries;
struct SubbasinCodes;

class abflussmodellklasse : public teilmodellklasse {
 public:
  // Throws the ErrorCode of a failure.
  abflussmodellklasse(DiagnosticsLog& log, StatisticsRegistry& registry, const ModelSettings& settings,
                      int storage_read_code, int n_tracers, std::span<TracerSettingsRecord> tracers);

  // Lake model: reads the routing's values of `section` ("[lake_model]"): the lake flow
  // control and, with lakes on, the readgrids value. Lakes stay off without a grid
  // "lake_codes" or with hydrologic response units.
  void ReadLakeModel(const std::string& section);
  // On every process (collective): binds the lake grids, lists the lake cells of every
  // process in process 0's store of the lake cells, sets up the lakes on them there (their
  // level-volume tables, start contents, levels and start outflows) and hands process 0's
  // ponding of the lake cells to their owners.
  void LinkLakeGrids(bool interception_first);
  // Takes the runoff per sub-basin [tracer 0..T][sub-basin 0..n] (mm per step; tracers:
  // concentrations), read anew every step. Active module only; no runoff fails with 43.
  void SetRunoffInput(std::span<const std::vector<double>> runoff);
  // Links the irrigation demand records per sub-basin (0..n) into every routing object.
  void SetIrrigationDemand(std::span<ZoneRecord> demand);
  // Links the soil model's river records (one per sub-basin index) when the module is
  // active, and fills the records of every sub-basin that a routing channel carries.
  void SetRiverCellRecords(std::span<RiverflowRecord> table);
  // Sets the routed-discharge unit (1: m3/s) when active; the module switch.
  int SetDischargeUnit(int unit);
  // Start-up: links the flow arrays into the routing objects, sets the channels to the
  // steady state of the first runoff and routes it through the network until it has
  // travelled through every channel (unless the state is read from storage grids).
  void InitRouting(int module_switch = 1);
  // One step on every process; the routing itself on process 0.
  void RunStep(long long hour, long long day, long long month, long long year);
  // The routing section of the storage content file (routing_state.cpp). Reading keeps
  // the name for the end of the run and replaces the state of the start-up routings,
  // unless the read code is 0, 2 or 4 or no name is given; it fails with 64 when the file
  // cannot be opened and 71 when the section is missing or does not fit the network.
  // Writing, at the end of a fully set-up run, goes to the kept name or "storage.ftz" in
  // the output directory; a file that cannot be created is only warned about.
  void ReadStorageContent(const std::string& file, int read_code);
  // After the storage content file was read (every process calls it): the lake cells take
  // the ponding of the stored lake volumes.
  void HandStoredLakesToCells(const std::string& file, int read_code);
  void WriteStorageContent();
  // Writes the buffered rows of the routed-discharge table, of every tracer table and of
  // every abstraction and reservoir.
  void FlushStatistics();
  // Per tracer: its decay factors over a step and over a sub-interval (from its
  // half-life; 0 for a half-life that is not positive) and its table of the routed
  // concentration per sub-basin. Called by the constructor on the routing process.
  void InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry,
                   int capacity) override;
  // Releases the tracer tables, writing their remaining rows.
  void ReleaseTracers() override;
  // Whether DeleteModule wrote the routing section of the storage content file.
  bool wrote_storage_content() const { return wrote_storage_content_; }

  // The hand-overs to the irrigation; null when the module is switched off.
  const RoutingTarget* GetRoutingTarget() const { return ModuleSwitch != 0 ? &routing_target_ : nullptr; }
  const AreaShares* GetAbfrel() const { return ModuleSwitch != 0 ? &abfrel_ : nullptr; }
  const TracerRows* GetMaxIrrig() const { return ModuleSwitch != 0 ? &irrigation_offers_.rivers() : nullptr; }
  const TracerRows* GetMaxIrrigFromReservoirs() const {
    return ModuleSwitch != 0 ? &irrigation_offers_.reservoirs() : nullptr;
  }

  // The end of the run: the routing section of the storage content file (only after a
  // finished set-up), the tracer tables, the goodness-of-fit blocks of the routed-discharge
  // table (with an observed-discharge file), the routing objects and the "PrecOnLakes" grid.
  void DeleteModule() override;

  // The module switch as read from the section (1 on process 0).
  int switch_as_read() const { return SwitchAsRead; }
  // Whether observed discharge replaces simulated discharge upstream (switch 2).
  bool observed_substitution() const { return ObservedSubstitution; }
  const WQRange& table_range() const { return routing_settings_.table_range; }
  int sub_interval_count() const { return routing_settings_.n_sub_intervals; }
  const DescriptionCounts& description_counts() const { return counts_; }
  std::span<const int> gauge_columns() const { return routing_settings_.gauge_columns; }
  int rsquare_offset() const { return routing_settings_.rsquare_offset; }
  const std::string& statistics_file() const { return routing_settings_.statistics_file; }
  int statistics_code() const { return routing_settings_.statistics_code; }
  const std::string& observed_file() const { return routing_settings_.observed_file; }
  // The sub-basin table the routing indexes its arrays by.
  const RankedZones& subbasins() const { return subbasins_; }
  int prec_on_lakes_index() const { return prec_on_lakes_index_; }
  int lake_flow_control() const { return lake_flow_control_; }
  int readgrids() const { return readgrids_; }
  std::span<const long long> lake_cells_per_rank() const { return lake_cells_.cells_per_rank(); }
  // On every process once the lake grids are linked: the codes (ascending) of the lakes
  // that a reservoir computes; empty without lake modelling.
  std::span<const int> lakes_with_outlet() const { return lake_cells_.lakes_with_outlet(); }
  const ReservoirMap& reservoir_map() const { return reservoir_map_; }
  const HydraulicConnectionSet& hydraulic_connections() const { return hydraulic_connections_; }
  TranslationCascades& translation_cascade() { return translation_cascade_; }
  SubIntervalFlows& sub_interval_flow() { return sub_interval_flow_; }
  TracerRows& routed_discharge() { return routed_discharge_; }
  std::span<const std::unique_ptr<routingclass>> routing_objects() const { return routing_objects_; }
  int observed_past_end() const { return observed_.past_end(); }
  const ObservedRing* observed_ring() const { return observed_.ring(); }
  DischargeUnit discharge_unit() const { return discharge_table_.unit(); }
  const FitSumTable* rsquare_sums(bool logarithmic) const { return observed_.fit_sums(logarithmic); }

 private:
  std::string storage_file_;
  // The irrigation water the rivers and reservoirs offer the next step, in the routing
  // state when the run irrigates from surface water.
  void WriteIrrigationOffers(std::FILE* file);
  void ReadIrrigationOffers(std::FILE* file, const std::string& name);
  bool wrote_storage_content_ = false;
  // The soil model's sub-basin table as the settings hand it over; without it (the soil
  // model off) the zones of "zonegrid_soilmodel" ranked as the soil model would (collective).
  void TakeSoilSubbasinTable();
  void AllocateSubbasinArrays();
  void ReadTableRange();
  void ReadStatisticsSettings();
  void ReadGaugeColumns(int n_descriptors);
  void RegisterPrecOnLakes();
  // Second reading of the routing description (routing_objects.cpp).
  std::string NextDescriptionLine(const char* eof_message, bool& had_line_end);
  void CheckBlockLine(const std::string& line, bool had_line_end);
  void SkipToDescription();
  void BuildRoutingObjects();
  void BuildRoutingObject(int k, const std::string& text, const BlockEntries& entries, const SubbasinCodes& codes,
                          int& tributary_position);
  void WarnAboutRoutingOrder();
  // Fails when the outflow of a sub-basin reaches it again through the sub-basins below.
  void RefuseRoutingCycles();
  // Observed discharge and the routed-discharge table (routing_observed.cpp).
  void SetUpStatisticsTable();
  void OpenObservedDischarge();
  void CompareWithObserved();
  void WriteStatisticsRow(long long year, long long month, long long day, long long hour);
  // Routed discharge of sub-basin i in the unit of the table and the comparison.
  double DischargeInUnit(int i) const;
  // Run step pieces (routing_run.cpp).
  void FillSubIntervalFlow();
  void StartUpRoutings();
  // The hours the start-up routings cover: over every routing object, the travel time at
  // the smallest discharge (w-q row 1, in whole hours) of its slowest channel, summed. The
  // sum bounds every path through the network from above, so that the channels are full
  // whatever way the water takes, internal abstractions and their inflows included.
  double StartUpHours() const;
  // Pairs every internal inflow with the one internal abstraction of the same code in
  // another routing object; fails with 300..303 when the pairing is not one to one.
  void ConnectInternalInflows();
  void SetUpReservoirs();
  // Lake cells (routing_lakes.cpp): their grids to process 0 before the routing, their
  // ponding back to the owners after it. Collective.
  void GatherLakeCells();
  // With lakes and tracers: the grid-table entries of the soil model's tracer stacks,
  // whose surface store holds the lakes' tracers.
  void FindLakeTracerStacks();
  // Collective: the store lists the lake cells of every process and takes their ponding
  // and tracers; process 0 sets up its lakes on them.
  void CollectLakeCells();
  void ScatterLakePonding();
  LakeCellGrids lake_cell_grids() const;
  [[noreturn]] void NoRunoffError();

  // The soil model's sub-basin table: indices 1..n by ascending code.
  RankedZones subbasins_;
  int n_tracers_ = 0;
  std::span<TracerSettingsRecord> tracers_;
  StatisticsRegistry* registry_ = nullptr;
  int readgrids_ = 0;
  int SwitchAsRead = 0;
  bool ObservedSubstitution = false;

  DischargeRoutingSettings routing_settings_;
  DescriptionCounts counts_;

  AreaShares abfrel_;
  RoutingTarget routing_target_;
  IrrigationOffers irrigation_offers_;
  TranslationCascades translation_cascade_;
  SubIntervalFlows sub_interval_flow_;
  std::vector<std::unique_ptr<routingclass>> routing_objects_;

  std::span<const std::vector<double>> runoff_input_;
  TracerRows routed_discharge_;
  std::span<RiverflowRecord> river_records_;

  RoutedDischargeTable discharge_table_;
  ObservedDischarge observed_;
  ModelDate date_{};  // of the step

  Grid prec_on_lakes_;
  int prec_on_lakes_index_ = 0;

  // Reservoirs and lakes.
  ReservoirMap reservoir_map_;
  HydraulicConnectionSet hydraulic_connections_;
  int lake_flow_control_ = 0;
  LakeCellExchange lake_cells_;
  // The grid-table entries of the lake cells' exchange (its tracer storages from the
  // entries below).
  LakeCellGrids lake_grids_;
  std::vector<int> tracer_storage_indices_;  // per tracer 1..T
};

}  // namespace tolvo
