// The reservoirs and lakes of a routing sub-basin object: their set-up from the routing
// description and their place at the outlet in every routing step.
#include <algorithm>
#include <string>

#include "framework/grid_table.h"
#include "framework/teilmodellklasse.h"
#include "routing/routing_units.h"
#include "routing/routingclass.h"

namespace tolvo {

void routingclass::BindLakeGrids(SP_class& reservoir) {
  // The lake reads its cells from the store of the lake-cell exchange, which gathers them
  // from these grids: each must exist.
  RequireGrid("lake_codes");
  // A soil model with a layered surface store keeps the lake water in its top layer.
  if (FindGrid("ponding_storage", true) == 0) RequireGrid("ponding_storage_top");
  RequireGrid("max_ponding_storage");
  RequireGrid("zonegrid_soilmodel");
  RequireGrid("[elevation_model]");
  RequireGrid("real_transpiration0");
  const bool q_downext = FindGrid("q_downext", true) > 0;
  const bool baseflow = FindGrid("baseflow", true) > 0;
  RequireGrid("PrecOnLakes");
  // The soil model's tracer stacks must exist; the lake works on the copy of their surface
  // store that the lake-cell exchange brings to process 0.
  for (int k = 1; k <= setup_.n_tracers; ++k) RequireGrid("concstor_tracer_" + std::to_string(k) + "_unsatzon_model");
  const bool interception = FindGrid("interception_evaporation0", true) > 0;
  reservoir.BindLakeGrids(
      {.cells = setup_.lake_cells, .groundwater = q_downext && baseflow, .interception = interception});
}

void routingclass::SetSpeicherParams(int number, std::string_view block, std::size_t at, std::size_t end,
                                     int n_sub_intervals) {
  const BlockCounts& n = setup_.counts;
  if (n.ol + n.sumtrib + n.zl == 0 && subbasin_outflow_.empty()) {
    n_sub_intervals_ = n_sub_intervals;
    subbasin_outflow_ = TracerRows(setup_.n_tracers, n_sub_intervals);
  }
  const int k = number - n.ol - n.sumtrib - n.zl - n.al;
  SP_class& reservoir = reservoirs_[static_cast<std::size_t>(k)];
  reservoir.ReadParameters(block, at, end);
  // The rules cut a step into sub-steps of dTmin seconds.
  CheckSubStepCount(log(), "reservoir " + std::to_string(reservoir.code()) + ", dTmin", setup_.dt_min * 60,
                    reservoir.dtmin_s());
  reservoir.CreateOutputFile();
  // A lake's cells come to process 0 once every process has set up its cells (SetUpLakes).
  if (setup_.lake_model == 0) reservoir.SetLevelFromVolume(reservoir.content()[0]);
}

void routingclass::SetUpLakes() {
  for (int k = 1; k <= reservoir_count(); ++k) {
    SP_class& reservoir = reservoirs_[static_cast<std::size_t>(k)];
    reservoir.BuildLevelVolumeTable();
    if (setup_.readgrids != 0) reservoir.InitContentFromCells();
    reservoir.SetLevelFromVolume(reservoir.content()[0]);
  }
}

void routingclass::ReadReservoirRules(ControlFileStream& file) {
  for (int k = 1; k <= reservoir_count(); ++k) reservoirs_[static_cast<std::size_t>(k)].ReadRules(file);
}

void routingclass::ReadAbstractionRules(ControlFileStream& file) {
  for (int k = 1; k <= abstraction_count(); ++k) abstractions_[static_cast<std::size_t>(k)].ReadRules(file);
}

void routingclass::RegisterReservoirs(ReservoirMap& map) {
  for (int k = 1; k <= reservoir_count(); ++k) reservoirs_[static_cast<std::size_t>(k)].RegisterReservoir(map);
}

void routingclass::RegisterHydraulicConnection(HydraulicConnectionSet& set) {
  connections_ = &set;
  if (reservoir_count() >= 1) reservoirs_.back().RegisterSubbasin(set);
}

void routingclass::InitReservoirOutflow() {
  for (int k = 1; k <= reservoir_count(); ++k) reservoirs_[static_cast<std::size_t>(k)].CheckConnection();
  if (setup_.lake_model == 0) StartReservoirOutflow();
}

void routingclass::StartReservoirOutflow() {
  for (int k = 1; k <= reservoir_count(); ++k) {
    SP_class& reservoir = reservoirs_[static_cast<std::size_t>(k)];
    double outflow = reservoir.ComputeOutflow({}, 0.0, setup_.dt_min);
    if (outflow * setup_.dt_min * 60 > reservoir.content()[0]) outflow = reservoir.content()[0] / 60 / setup_.dt_min;
    reservoir.set_outflow(outflow);
  }
}

void routingclass::FlushOutputs() {
  for (int k = 1; k <= abstraction_count(); ++k) abstractions_[static_cast<std::size_t>(k)].FlushOutput(1);
  for (int k = 1; k <= reservoir_count(); ++k) reservoirs_[static_cast<std::size_t>(k)].FlushOutput(1);
}

double routingclass::OwnCubicMetres(double q_mm) const {
  return ToCubicMetresPerSecond(q_mm, setup_.area_km2 / setup_.scale_factor, setup_.dt_min);
}

double routingclass::OwnMillimetres(double q_m3s) const {
  return ToRoutingMillimetres(q_m3s, setup_.area_km2 / setup_.scale_factor, setup_.dt_min);
}

bool routingclass::Bypassed(int m) const {
  if (connections_ == nullptr || !IsTributaryChannel(m)) return false;
  const auto found = connections_->find(channels_[static_cast<std::size_t>(m)].source_code);
  return found != connections_->end() && found->second;
}

void routingclass::FeedInflowSlot(int z, double q_m3s, std::span<const double> concentrations) {
  SubIntervalFlows& flow = *sub_interval_flow_;
  // The receiving inflow channel turns m3/s into routing millimetres over its own area.
  for (int s = 1; s <= n_sub_intervals_; ++s) {
    flow(0, s, z) = q_m3s;
    for (int t = 1; t <= setup_.n_tracers; ++t) flow(t, s, z) = concentrations[static_cast<std::size_t>(t)];
  }
  (*routed_discharge_)[0][static_cast<std::size_t>(z)] = q_m3s;
}

double routingclass::TakeAbstractions(int own, const StepDate& date, bool irrigation) {
  const int T = setup_.n_tracers;
  const std::size_t so = static_cast<std::size_t>(own);
  TracerRows& routed = *routed_discharge_;
  double available = std::max(0.0, routed[0][so]);
  const SP_class* outlet = reservoir_count() > 0 ? &reservoirs_.back() : nullptr;
  if (outlet != nullptr) {
    // The content the outlet reservoir kept from the previous step, less what irrigation draws.
    const double irrigation_m3 =
        irrigation ? 60 * setup_.dt_min * OwnCubicMetres((*maxirrig_from_reservoirs_)[0][so]) : 0.0;
    available = OwnMillimetres((outlet->content()[0] - irrigation_m3) / setup_.dt_min / 60);
  }
  double abstracted = 0;
  // The records hold the concentrations of the water at the outlet before the step; the
  // inflow an internal abstraction feeds gets those of the river there (or, below an outlet
  // reservoir, those the reservoir's water had when the abstraction took it).
  for (int t = 1; t <= T; ++t) {
    const std::size_t st = static_cast<std::size_t>(t);
    abstraction_values_[st] = outlet != nullptr ? outlet->content()[st] : routed[t][so];
    abstraction_feed_[st] = routed[t][so];
  }
  for (int k = 1; k <= abstraction_count(); ++k) {
    AL_class& abstraction = abstractions_[static_cast<std::size_t>(k)];
    if (abstraction.mode() == AbstractionMode::kInternFromReservoir) continue;
    const double a = abstraction.ComputeAbstraction(routed, abstracted, available, date);
    if (outlet != nullptr) {
      // The reservoir step decides what the store can give; the abstraction is handed on then.
      planned_abstraction_mm_[static_cast<std::size_t>(k)] = a;
      continue;
    }
    routed[0][so] -= TakeFromSubIntervals(own, a);
    HandOnAbstraction(abstraction, OwnCubicMetres(a), date);
  }
  return abstracted;
}

void routingclass::HandOnAbstraction(AL_class& abstraction, double q_m3s, const StepDate& date) {
  abstraction_values_[0] = q_m3s;
  abstraction.BookUnmet(date);
  if (date.month >= 1) abstraction.AppendOutputRow(date, abstraction_values_);
  if (abstraction.mode() == AbstractionMode::kIntern || abstraction.mode() == AbstractionMode::kInternWithRule) {
    FeedInflowSlot(setup_.n_subbasins + abstraction.code(), q_m3s, abstraction_feed_);
  }
}

void routingclass::HandOnReservoirAbstractions(const StepDate& date, double planned_m3, double given_m3) {
  // A store clamped at its bottom gave less than the abstractions planned with its content
  // at the start of the step: each gets its share of what it gave, the rest stays unmet.
  const double kept = given_m3 < planned_m3 ? given_m3 / planned_m3 : 1.0;
  // The water left at the concentrations the store held when the abstractions took it: for
  // a lake, those of its cells' water after the step's rain, evaporation and seepage.
  const std::span<const double> withdrawn = reservoirs_.back().withdrawn();
  for (int t = 1; t <= setup_.n_tracers; ++t) {
    abstraction_feed_[static_cast<std::size_t>(t)] = withdrawn[static_cast<std::size_t>(t)];
    abstraction_values_[static_cast<std::size_t>(t)] = withdrawn[static_cast<std::size_t>(t)];
  }
  for (int k = 1; k <= abstraction_count(); ++k) {
    AL_class& abstraction = abstractions_[static_cast<std::size_t>(k)];
    if (abstraction.mode() == AbstractionMode::kInternFromReservoir) continue;
    const double planned = planned_abstraction_mm_[static_cast<std::size_t>(k)];
    const double given = kept == 1.0 ? planned : planned * kept;
    abstraction.AddUnmet(planned - given);
    HandOnAbstraction(abstraction, OwnCubicMetres(given), date);
  }
}

void routingclass::RouteReservoirs(int own, const StepDate& date, bool irrigation, double abstracted_mm) {
  const bool real_step = date.month >= 1;
  const int T = setup_.n_tracers;
  const std::size_t so = static_cast<std::size_t>(own);
  TracerRows& routed = *routed_discharge_;
  SubIntervalFlows& flow = *sub_interval_flow_;
  // Abstractions drawn from a reservoir take their water from the outlet reservoir alone,
  // so that none is drawn twice.
  reservoir_draws_.Bind(abstractions_, translation_cascade_);
  ReservoirDraws* draws = reservoir_draws_.any() ? &reservoir_draws_ : nullptr;
  for (int k = 1; k <= reservoir_count(); ++k) {
    SP_class& reservoir = reservoirs_[static_cast<std::size_t>(k)];
    const bool last = k == reservoir_count();
    const double irrigation_m3 =
        irrigation && last ? 60 * setup_.dt_min * OwnCubicMetres((*maxirrig_from_reservoirs_)[0][so]) : 0.0;
    for (int t = 1; t <= T; ++t) reservoir_inflow_[static_cast<std::size_t>(t)] = routed[t][so];
    // The irrigation received the outlet reservoir's water at the concentrations it offered.
    for (int t = 1; t <= T && irrigation_m3 > 0; ++t) {
      irrigation_offer_[static_cast<std::size_t>(t)] = (*maxirrig_from_reservoirs_)[t][so];
    }
    reservoir.ReservoirStep(
        {.inflow_m3s = OwnCubicMetres(routed[0][so]),
         .routed = reservoir_inflow_,
         .dt_min = setup_.dt_min,
         .irrigation_m3 = irrigation_m3,
         .irrigation_concentrations =
             irrigation_m3 > 0 ? std::span<const double>(irrigation_offer_) : std::span<const double>(),
         .abstraction_m3 = last && real_step ? 60 * setup_.dt_min * OwnCubicMetres(abstracted_mm) : 0.0,
         .draws = last ? draws : nullptr},
        date);
    // The fields received the irrigation planned with the reservoir's offer at the start of
    // the step; what the store could not give of it is owed, and the river pays it in the
    // next steps, so that the fields get no water from nowhere.
    const double short_m3 = irrigation_m3 - reservoir.balance(BalanceTerm::kIrrig).volume_m3;
    if (short_m3 > 0) {
      const double short_mm = OwnMillimetres(short_m3 / 60 / setup_.dt_min);
      irrigation_debt_mm_ += short_mm;
      // Its tracer, at the concentrations the irrigation received it, is owed with it.
      for (int t = 1; t <= T; ++t) {
        irrigation_debt_mass_[static_cast<std::size_t>(t)] += short_mm * irrigation_offer_[static_cast<std::size_t>(t)];
      }
    }
    // The outflow of a reservoir is constant over the sub-intervals of the step.
    routed[0][so] = OwnMillimetres(reservoir.outflow());
    for (int t = 1; t <= T; ++t) routed[t][so] = reservoir.content()[static_cast<std::size_t>(t)];
    for (int s = 1; s <= n_sub_intervals_; ++s) {
      for (int t = 0; t <= T; ++t) flow(t, s, own) = routed[t][so];
    }
    if (last && abstraction_count() > 0) {
      const double planned_m3 = real_step ? 60 * setup_.dt_min * OwnCubicMetres(abstracted_mm) : 0.0;
      HandOnReservoirAbstractions(date, planned_m3, real_step ? reservoir.abstraction_given_m3() : 0.0);
    }
    if (!real_step) continue;
    if (last && maxirrig_from_reservoirs_ != nullptr) {
      TracerRows& available = *maxirrig_from_reservoirs_;
      available[0][so] = OwnMillimetres(reservoir.content()[0] / 60 / setup_.dt_min);
      for (int t = 1; t <= T; ++t) available[t][so] = reservoir.content()[static_cast<std::size_t>(t)];
    }
    reservoir.AppendOutputRow(date.year, date.month, date.day, date.hour);
  }
  if (draws == nullptr) return;
  // What was drawn from the outlet reservoir enters the internal inflow of the same code,
  // with the reservoir's concentrations.
  for (int k = 1; k <= abstraction_count(); ++k) {
    AL_class& abstraction = abstractions_[static_cast<std::size_t>(k)];
    if (abstraction.mode() != AbstractionMode::kInternFromReservoir) continue;
    const std::span<double> current = abstraction.current();
    for (int t = 1; t <= T; ++t) current[static_cast<std::size_t>(t)] = routed[t][so];
    FeedInflowSlot(setup_.n_subbasins + abstraction.code(), current[0], current);
  }
}

}  // namespace tolvo
