#pragma once
// A reservoir or lake of a routing sub-basin ("SP" entry of the routing description). It
// holds a water volume [m3] and one concentration per tracer, takes the routed inflow of
// its sub-basin, releases the outflow its rules give (reservoir_rules.h) and hands that
// outflow back to the routing object as the sub-basin's output. It keeps a balance of
// nine terms per step and writes one output row per step.
//
// With lake flow control the reservoir is a lake: the grid cells whose "lake_codes" value
// is its code. The ponding water on these cells is the lake water; the level-volume table
// of the lake's terrain (level_volume_table.h) converts between volume and level, and
// after each step the level is laid over the cells as a flat water surface. Without lake
// flow control the reservoir is a plain store: level, area and all depths stay 0.
//
// Reservoirs live on process 0 only and are used from one thread. They must not move once
// registered: the reservoir map points into them.

#include <array>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/matrix.h"
#include "framework/run_context.h"
#include "routing/lakes/lake_cell_store.h"
#include "routing/level_volume_table.h"
#include "routing/reservoir_rules.h"

namespace tolvo {

class ControlFileStream;
class DiagnosticsLog;
struct ColumnRange;
struct TracerSettingsRecord;

// What a hydraulic connection reads of the reservoir it connects to.
struct ReservoirLink {
  const double* level = nullptr;    // [m a.s.l.]
  const double* dv_rate = nullptr;  // volume change rate [m3/s]
  const double* area = nullptr;     // water surface [m2]
};
// Reservoir code -> its link; the first reservoir registered under a code stays.
using ReservoirMap = std::map<int, ReservoirLink>;
// Sub-basin code -> whether the last reservoir of its routing object is hydraulically
// connected.
using HydraulicConnectionSet = std::map<int, bool>;

// The nine terms of the balance of a step, in the order the output rows hold them
// (after the inflow and outflow).
enum class BalanceTerm { kAbstr, kIrrig, kPrec, kQin, kQout, kQgw, kEtr, kDv, kErr };
inline constexpr int kBalanceTerms = 9;
struct BalanceValue {
  double depth_mm = 0;  // over the water surface
  double rate_m3s = 0;
  double volume_m3 = 0;
};

// What a lake reads and writes of its cells: process 0's store of every lake cell
// (lake_cell_store.h), whose ponding [mm] and tracer stores the lake writes; it reads the
// cells' terrain, largest ponding depth, zone, real transpiration of open water [mm per
// step], water input [mm per step] and, when both are bound, drainage to and base flow
// from groundwater [m/s]. With `interception` the canopy evaporation within the
// transpiration [mm per step] is bound: the canopy took it before the water input, so it
// never reached the lake. Per tracer the store holds the surface store of the lake cells as
// the soil model keeps it (level 0 of its tracer stack): an evaporating tracer's
// concentration [c], any other's amount [c · mm].
struct LakeGrids {
  LakeCellStore* cells = nullptr;
  bool groundwater = false;
  bool interception = false;
};

// What the owning routing object hands to its reservoirs.
struct ReservoirSetup {
  int n_tracers = 0;
  std::span<const TracerSettingsRecord> tracers{};  // entries 0..n
  int subbasin_code = 0;
  std::span<const int> code_index{};             // sub-basin code -> index
  std::span<const ColumnRange> column_ranges{};  // rows 0..nrows
  GridGeometry geometry{};
  int lake_flow_control = 0;
  std::string output_directory{};
};

// The inflow of a step as the routing object hands it over.
struct ReservoirInflow {
  double inflow_m3s = 0;           // Q
  std::span<const double> routed;  // concentration of the inflow per tracer 1..n (entry 0 unused)
  double dt_min = 0;
  double irrigation_m3 = 0;  // irrigation water taken from the reservoir in the step
  // Concentration per tracer 1..n (entry 0 unused) at which the irrigation received the
  // water: the store's concentration when irrigation planned with it. A lake draws its
  // irrigation at these, since rain and evaporation on its cells change the cells' mix
  // after the irrigation took the water. Empty: the store's own concentrations.
  std::span<const double> irrigation_concentrations{};
  double abstraction_m3 = 0;        // abstractions taken from the reservoir in the step
  ReservoirDraws* draws = nullptr;  // abstractions drawn in the sub-steps of the rules; none: null
};

class SP_class {
 public:
  SP_class() = default;
  SP_class(const SP_class&) = delete;
  SP_class& operator=(const SP_class&) = delete;
  SP_class(SP_class&&) = default;
  SP_class& operator=(SP_class&&) = default;
  ~SP_class() = default;

  void SetUp(DiagnosticsLog& log, const ReservoirSetup& setup);
  void BindLakeGrids(LakeGrids grids) { lake_ = std::move(grids); }

  // Name prefixed by the directory unless absolute ("/", "~") or no directory is given.
  static std::string PrefixPath(std::string_view directory, std::string_view name);

  // Reads the entry whose "SP" keyword stands at `at` of the block text, searching its keys
  // ("file", "V0", "C0", optional "dTmin") from behind the code up to `end` (the next entry
  // of the block). A missing key, or "C0" with fewer numbers than tracers, fails with 35.
  void ReadParameters(std::string_view block, std::size_t at, std::size_t end);
  // Reads the rules from the reservoir's section; a missing section fails with 34.
  void ReadRules(ControlFileStream& file);
  // Positions the control file at the line after `header`; fails with 34 when missing.
  void SeekSection(ControlFileStream& file, const std::string& header);

  // Lakes: the lake's cells, their checks, its level-volume table and its table file
  // (written into the working directory). Nothing without lake flow control.
  void BuildLevelVolumeTable();
  double LevelFromVolume(double volume_m3) const;
  double VolumeFromLevel(double level_m) const;
  // Volume and concentrations of the ponding water of the lake cells into out[0..n];
  // returns the volume. A non-evaporating tracer's amount counts on every lake cell, also
  // one without ponding, so that the lake takes all of it. 0 without lake flow control.
  double CollectLakeContent(std::span<double> out) const;
  void InitContentFromCells() { CollectLakeContent(content_); }
  // Sets the level from the volume and lays it over the lake cells, with the store's
  // concentrations (a non-evaporating tracer's as the amount of each cell's ponding).
  void SetLevelFromVolume(double volume_m3);

  // Mean outflow of the step [m3/s] by the reservoir's rules; `draws` take their water in
  // the rules' sub-steps.
  double ComputeOutflow(const StepDate& date, double inflow_m3s, double dt_min, ReservoirDraws* draws = nullptr);
  // Fails with 29 when the reservoir's hydraulic connection has no target in the map, or
  // the reservoir is no lake (a connection needs levels and a water surface).
  void CheckConnection() const;
  // One step: the lake's cells, the rules, the volume, the balance. Returns the exchange
  // with groundwater [m3/s]. A start-up routing (date.year < 1) moves no water.
  double ReservoirStep(const ReservoirInflow& inflow, const StepDate& date);

  void RegisterReservoir(ReservoirMap& map);
  void RegisterSubbasin(HydraulicConnectionSet& set) const;

  // Output file: created with its header; rows buffered and appended by FlushOutput.
  void CreateOutputFile();
  void AppendOutputRow(int year, int month, int day, int hour);
  void FlushOutput(int flag);

  static double MixConcentration(double c1, double c2, double v1, double v2);

  int code() const { return code_; }
  std::span<double> content() { return content_; }
  std::span<const double> content() const { return content_; }
  double outflow() const { return outflow_; }
  void set_outflow(double q_m3s) { outflow_ = q_m3s; }
  double level() const { return level_; }
  const double& area() const { return area_; }
  double dtmin_s() const { return dtmin_s_; }
  const std::string& file_name() const { return file_name_; }
  const BalanceValue& balance(BalanceTerm term) const { return balance_[static_cast<std::size_t>(term)]; }
  // What the store gave of the abstraction volume handed to the last step [m3], without
  // the abstractions drawn in the sub-steps of its rules.
  double abstraction_given_m3() const { return abstraction_given_m3_; }
  // The concentrations [k] of the water that the abstraction took from the store in the
  // last step ([0] is the volume the store held before irrigation took its water [m3]).
  std::span<const double> withdrawn() const { return withdrawn_; }
  const ReservoirRules& rules() const { return rules_; }
  const LevelVolumeTable& level_volume_table() const { return table_; }
  bool is_lake() const { return setup_.lake_flow_control != 0; }
  bool connected() const { return rules_.connection.has_value(); }
  int buffer_capacity() const { return capacity_; }
  int values_per_row() const { return values_per_row_; }

 private:
  BalanceValue& term(BalanceTerm t) { return balance_[static_cast<std::size_t>(t)]; }
  // Whether tracer k's stores hold concentrations rather than amounts.
  bool evaporating(int k) const;
  // Runs f(i) over the lake's cells, i their place in the store, in the order of the
  // whole grid's rows and columns.
  template <typename F>
  void ForEachLakeCell(F&& f) const {
    for (const std::size_t i : lake_cells_) f(i);
  }
  std::span<double> cell_values(LakeQuantity q) const { return lake_.cells->values(q); }
  void GatherLakeBalance(double T);
  // Takes `irrigated_m3` out of the lake's tracer mass at the concentrations the
  // irrigation received; the water left keeps the rest of the mass.
  void DrawIrrigationTracers(double irrigated_m3, std::span<const double> concentrations);
  // The level [m] at which `volume_m3` stands over the lake cells' terrain, from the cells
  // themselves rather than the level-volume table.
  double LevelOnCells(double volume_m3) const;
  void WriteBufferedRows();

  DiagnosticsLog* log_ = nullptr;
  ReservoirSetup setup_;
  LakeGrids lake_;
  int code_ = 0;
  std::string file_name_;
  double dtmin_s_ = 60;
  std::vector<double> content_;           // [0] volume [m3], [k] concentration of tracer k
  std::vector<double> previous_content_;  // at the start of the step (lakes)
  std::vector<double> cell_content_;      // gathered from the lake cells
  std::vector<double> withdrawn_;         // what the abstraction took its water at
  double outflow_ = 0;
  double abstraction_given_m3_ = 0;
  double level_ = 0;
  double area_ = 0;
  std::array<BalanceValue, kBalanceTerms> balance_{};
  ReservoirRules rules_;
  LevelVolumeTable table_;
  // The lake's cells: the places in the store of the cells of its code within the box of
  // those that lie in the sub-basins.
  std::vector<std::size_t> lake_cells_;
  double target_level_ = 0;
  StepDate date_;
  const ReservoirMap* reservoir_map_ = nullptr;

  // Output rows: capacity rows of 4 date values and values_per_row_ values each.
  int capacity_ = 0;
  int rows_used_ = 0;
  int values_per_row_ = 0;
  std::vector<double> rows_;
};

}  // namespace tolvo
