#pragma once
// Irrigation (section "[irrigation]"): every step it decides, for every cell whose
// "irrigation_codes" entry names a rule of the irrigation table, how much water [mm per
// step] the cell receives, takes it from groundwater (at most the soil model's
// "Max_Pumping" of the cell) or from surface water (at most what the rivers and the outlet
// reservoirs of the sub-basin held after the previous routing), mixes the tracer
// concentrations of irrigation water and precipitation, and adds the water to
// "precipitation". Every process applies the rules to its own cells; only the sub-basin
// sums of the surface-water demand travel to process 0, added in row order as one process
// walking the whole grid would add them, so that the demand is the same to the last bit
// whatever the number of processes. Process 0 serves the demand from the routing's rivers
// and reservoirs and sends every process each sub-basin's shares and the concentrations
// of its surface water. The surface-water table's zone records (process 0) are the demand
// the discharge routing withdraws later in the same step.
//
// Rules: schedules (methods 1 and 2: a daily amount on listed dates), soil moisture
// (method 3: start below the lower threshold, fill to the upper one) and the ratio of real
// to potential evapotranspiration (method 4). A started irrigation of methods 3 and 4
// repeats its amount each step while the need lasts (steps shorter than a day); the
// sub-model keeps these running amounts itself, so that the soil model's reset of
// "irrigation_amounts" does not stop them.
//
// The sub-model is inert with switch 0 or with hydrologic response units. Its grids and the
// routing's arrays it serves the demand from are bound once (irrigation_links.h); the
// routing's side of the hand-over is in irrigation_offers.h.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/matrix.h"
#include "framework/riverflow_record.h"
#include "framework/teilmodellklasse.h"
#include "framework/zonal_statistic.h"
#include "framework/zone_record.h"
#include "routing/irrigation/irrigation_links.h"
#include "routing/irrigation/row_order_zone_sums.h"
#include "routing/routing_arrays.h"
#include "tables/irrigation_table.h"

namespace tolvo {

class irrigationclass : public teilmodellklasse {
 public:
  irrigationclass(DiagnosticsLog& log, StatisticsRegistry& registry, const ModelSettings& settings);

  // Hand-overs; they do nothing while the sub-model is inert. The routing's arrays exist
  // on process 0 only; there a missing one fails with 60.
  void SetRunoffInput(std::span<const std::vector<double>> runoff);
  std::span<ZoneRecord> GetSurfaceWaterDemand();
  void SetRiverCellRecords(std::span<RiverflowRecord> table);
  void SetMaxIrrigation(const TracerRows* maxirrig, const TracerRows* from_reservoirs);
  void SetRoutingTarget(const RoutingTarget* target);
  void SetAbfrel(const AreaShares* abfrel);

  void InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry,
                   int capacity) override;
  // The soil model's tracer concentrations of the groundwater ("concstor_tracer_<i>_unsatzon_model").
  void LinkSoilTracerGrids();
  void FlushStatistics();
  void ReleaseTracers() override;
  void DeleteModule() override;

  // One step (collective).
  void RunStep(long long hour, long long day, long long month, long long year);

  bool inert() const { return ModuleSwitch == 0 || hru_; }
  const zonalstatistic* groundwater_statistic() const { return statistics_[0].get(); }
  const zonalstatistic* surface_statistic() const { return statistics_[1].get(); }
  // The running amount [mm per step] of every own cell.
  ConstGridView running_amounts() const { return running_.view(); }

 private:
  // The step (irrigation_step.cpp): the rules, the reallocation and the mixing run over the
  // own cells of every process, the service from rivers and reservoirs on process 0.
  bool IsOwnCell(int r, int c) const;
  // Whether this process irrigates cell (r, c): a cell of the run's domain that it computes,
  // with a zone. A cell of the zone grid outside the domain (the soil model's zone grid may
  // reach beyond the run's) takes no irrigation and counts in no sum, whichever process
  // holds its row.
  bool IsIrrigatedCell(int r, int c) const;
  void EvaluateRules(int month, int day);
  // Collective, once: the sub-basins' sums of the cell weights that the demand and the
  // reallocated amounts are spread over (process 0).
  void SumCellWeights();
  // Collective: process 0's shares of every sub-basin, whether water is short, and the
  // concentrations of its surface water reach every process.
  void ShareServiceDecision();
  double RuleAmount(const IrrigationRecord& rule, int r, int c, int month, int day) const;
  double CellWeight(int r, int c) const;
  void ServeFromRiversAndReservoirs();
  // What the outlet reservoir of sub-basin `s` offers, in millimetres over its cells.
  double ReservoirOffer(int s) const;
  void Reallocate();
  // Process 0: concentration of tracer t in the surface water the cells of sub-basin z receive.
  double SurfaceWaterConcentration(int t, int z) const;
  void MixAndAddToPrecipitation();
  int ZoneIndex(int r, int c) const;
  const IrrigationRecord* RuleOf(int r, int c) const;
  void AddToStatistics(int r, int c, int z, double groundwater, double surface);

  bool hru_ = false;
  int amounts_index_ = 0;
  const std::vector<IrrigationRecord>* table_ = nullptr;
  IrrigationGrids grids_;
  Grid running_;  // the process's rows
  std::string file_[2];
  int code_[2] = {0, 0};
  std::vector<ZoneRecord> zones_[2];  // 0 groundwater, 1 surface water
  std::unique_ptr<zonalstatistic> statistics_[2];
  IrrigationRoutingArrays routing_;
  // Per sub-basin: demand d, reservoir share r, river water left, river fraction f.
  std::vector<double> demand_, reservoir_share_, river_water_, fraction_;
  // Per sub-basin (process 0): the step's surface-water amounts and cell weights, the
  // demand the routing withdraws.
  std::vector<double> surface_sum_, weight_sum_;
  // Per sub-basin (process 0), fixed for the run: the weights of the cells the rules count
  // and of the cells of a positive zone code, which share a reallocation.
  std::vector<double> rule_weights_, reallocation_weights_;
  bool weights_summed_ = false;
  RowOrderZoneSums surface_terms_;
  // Per tracer 1..T and sub-basin 0..n: the concentration of the surface water the cells
  // receive; and the buffer that carries process 0's decision to the others.
  std::vector<double> surface_concentration_;
  std::vector<double> decision_;
  bool shortage_ = false;
  int n_zones_ = 0;
  // The step's statistics tables, closed with one exchange of their sums.
  StatisticsStepEnds step_ends_;
};

}  // namespace tolvo
