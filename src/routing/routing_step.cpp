// The routing step of a routing sub-basin object: translation of every channel's inflow
// through a cascade of storage elements whose number follows the travel time of the
// discharge (the waterlevel-discharge table), then two parallel linear reservoirs for the
// main channel and the flood plain (outflow(j) = a*outflow(j-1) + (1-a)*inflow(j) with
// a = exp(-1/k), the discrete linear reservoir; Chow, Maidment & Mays 1988, Applied
// Hydrology, ch. 8), and the sum of the channels at the outlet. Where the travel time
// changes, the water the cascade gains or loses goes through each sub-channel's overlap
// store back to its outflow, so that the channels keep their water.
#include <algorithm>
#include <cmath>

#include "framework/error_code.h"
#include "framework/linear_storage.h"
#include "framework/tracer_settings_record.h"
#include "routing/routing_network.h"
#include "routing/routing_units.h"
#include "routing/routingclass.h"

namespace tolvo {

namespace {

// Gives the water of sub-channel s's overlap store back to the translation's outflow of
// the step, positions first+1..first+K of flow index f's cascades, with its tracer mass.
// Water the store holds is shared equally among the K sub-intervals. Water it owes is
// taken from the sub-intervals that carry water, in proportion to it and at most all of
// it, so that no discharge turns negative; what they cannot give stays owed for the next
// steps. Store rows: water [routing mm, summed over elements], tracer mass (water times
// concentration). What is written equals what leaves the store, so channel and store
// together keep their water and tracer mass to round-off.
void ReturnOverlap(TranslationCascades& cascades, int f, int first, int K, TracerRows& store, std::size_t s) {
  const double owed = store[0][s];
  if (owed == 0) return;
  std::vector<double>& water = cascades(0, f);
  const auto position = [&](int j) { return static_cast<std::size_t>(first + j); };
  double available = 0;
  for (int j = 1; j <= K; ++j) available += std::max(0.0, water[position(j)]);
  // Share of each sub-interval's water taken (owed < 0) or water added to each (owed > 0).
  const double taken = owed < 0 ? (available > 0 ? std::min(1.0, -owed / available) : 0.0) : 0.0;
  if (owed < 0 && taken == 0) return;
  const auto change = [&](double u) { return owed > 0 ? owed / K : -taken * std::max(0.0, u); };
  for (int t = 1; t <= store.tracer_count(); ++t) {
    std::vector<double>& tracer = cascades(t, f);
    // The store's tracer travels with its water.
    const double concentration = store[t][s] / owed;
    for (int j = 1; j <= K; ++j) {
      const double u = water[position(j)];
      const double w = u + change(u);
      const double c = w != 0 ? (u * tracer[position(j)] + change(u) * concentration) / w : 0.0;
      store[t][s] -= w * c - u * tracer[position(j)];
      tracer[position(j)] = c;
    }
  }
  for (int j = 1; j <= K; ++j) {
    const double u = water[position(j)];
    water[position(j)] = u + change(u);
    store[0][s] -= water[position(j)] - u;
  }
}

// Decays the tracer of a sub-channel's block after the shift by its residence time in
// this step, counted in half sub-intervals with decay g each: an element that left before
// the step ends (positions 1..K of the block, leaving in the middle of that sub-interval)
// decays until it left, the others until the step's end; an element that entered in this
// step (staged at X..X+K-1 before the shift) from the middle of its sub-interval on, the
// others from the step's start. An element thus decays over exactly its travel time. A
// tracer of no half-life (g = 0) is gone at once, also where the travel time is 0.
void DecayInTransit(std::vector<double>& cascade, int base, int block_length, int X, int K, double g) {
  for (int x = 1; x <= block_length; ++x) {
    const int source = base + x + K;
    const int departure = x <= K ? 2 * x - 1 : 2 * K;
    const int arrival = source >= X && source < X + K ? 2 * (source - X + 1) - 1 : 0;
    cascade[static_cast<std::size_t>(base + x)] *= g == 0 ? 0.0 : std::pow(g, departure - arrival);
  }
}

}  // namespace

void routingclass::SetInflow(int m, const InflowEntry& inflow, const ModelDate& start) {
  const int j = m - setup_.counts.ol - setup_.counts.sumtrib;
  const std::size_t sj = static_cast<std::size_t>(j);
  inflow_slots_[sj] = inflow.code;
  inflow_kinds_[sj] = inflow.kind;
  if (inflow.kind != InflowKind::kExternal) {
    inflow_values_[0][sj] = inflow.kind == InflowKind::kConstant ? inflow.constant_m3s : 0.0;
    return;
  }
  const int T = setup_.n_tracers;
  if (inflow_readers_.size() <= sj) inflow_readers_.resize(static_cast<std::size_t>(setup_.counts.zl) + 1);
  inflow_readers_[sj] = std::make_unique<timeseries_file>(log());
  timeseries_file& reader = *inflow_readers_[sj];
  reader.Open(inflow.file, 100000);
  if (reader.state() == kTimeseriesOpenFailed) {
    log() << "FATAL: error opening " << inflow.file << " for inflow " << j << "[end-entry]";
    RaiseError(kAbstractionFileError);
  }
  const auto readable = [&] {
    return reader.state() == kTimeseriesMoreBlocks || reader.state() == kTimeseriesLastBlock;
  };
  // The start row counts the file's lines, header lines included.
  long long row = reader.header_lines();
  while (row < inflow.start_row - 1 && readable()) {
    reader.NextRecord();
    ++row;
  }
  if (!readable()) {
    log() << "FATAL: error searching in " << inflow.file << " for row " << inflow.start_row
          << "\nactual reached row: " << row << "[end-entry]";
    RaiseError(kTimeSeriesSearchError);
  }
  bool found = false;
  while (readable()) {
    int year = 0, month = 0, day = 0, hour = 0;
    reader.GetDate(year, month, day, hour);
    if (year < 1000) year += 1900;
    if (year == start.year && month == start.month && day == start.day && hour == start.hour) {
      found = true;
      break;
    }
    reader.NextRecord();
  }
  if (!found) {
    log() << "FATAL: starting date " << start.day << "." << start.month << "." << start.year << ", " << start.hour
          << ". h in " << inflow.file << " not found (search started at row " << inflow.start_row << ")"
          << "[end-entry]";
    RaiseError(kTimeSeriesSearchError);
  }
  if (inflow.first_column + T - 4 > reader.value_count()) {
    log() << "FATAL: there is not the required number of columns in " << inflow.file << " for reading ZL[" << j
          << "] and the follwoing " << T << " tracer values starting from column " << inflow.first_column
          << "[end-entry]";
    RaiseError(kTimeSeriesSearchError);
  }
  // The values are always those of the value columns 0..T; another first column only
  // widens the column check above.
  if (inflow.first_column != 5) {
    log() << "WARNING: inflow " << inflow.code << " names column " << inflow.first_column << " of " << inflow.file
          << " as its first value column; the inflow is read from column 5 (the first after the date) on"
          << "[end-entry]";
  }
  for (int t = 0; t <= T; ++t) {
    const double v = reader.GetValue(t);
    inflow_values_[t][sj] = v <= -9998 ? 0.0 : v;
  }
}

void routingclass::ReadInflowRows(const StepDate& date) {
  TracerRows& routed = *routed_discharge_;
  const int T = setup_.n_tracers;
  const auto value = [](double v) { return v <= -9998 ? 0.0 : v; };
  for (int j = 1; j <= setup_.counts.zl; ++j) {
    const std::size_t sj = static_cast<std::size_t>(j);
    if (inflow_kinds_[sj] != InflowKind::kExternal) continue;
    timeseries_file& reader = *inflow_readers_[sj];
    const std::size_t f = static_cast<std::size_t>(setup_.n_subbasins + inflow_slots_[sj]);
    if (reader.state() != kTimeseriesMoreBlocks && reader.state() != kTimeseriesLastBlock) {
      log() << "FATAL: error reading from " << reader.file_name() << " (or from its buffer) for inflow "
            << inflow_slots_[sj] << "\nreached end of file!"
            << "[end-entry]";
      RaiseError(kInflowFileEnded);
    }
    int year = 0, month = 0, day = 0, hour = 0;
    reader.GetDate(year, month, day, hour);
    if (year < 1000) year += 1900;
    if (year != date.year || month != date.month || day != date.day || hour != date.hour) {
      log() << "FATAL: error comparing dates in " << reader.file_name() << ":\n     read: " << year << "." << month
            << "." << day << ", " << hour << ". h,\nshould be: " << date.year << "." << date.month << "." << date.day
            << ", " << date.hour << ". h.\n"
            << "[end-entry]";
      RaiseError(kInflowDateMismatch);
    }
    for (int t = 1; t <= T; ++t) routed[t][f] = value(reader.GetValue(t));
    const double area =
        channels_[static_cast<std::size_t>(setup_.counts.ol + setup_.counts.sumtrib + j)].parameters.catchment_km2;
    routed[0][f] = ToRoutingMillimetres(value(reader.GetValue(0)), area, setup_.dt_min);
    reader.NextRecord();
  }
}

void routingclass::SetSubIntervalCount(int n_sub_intervals) {
  n_sub_intervals_ = n_sub_intervals;
  if (subbasin_outflow_.empty()) subbasin_outflow_ = TracerRows(setup_.n_tracers, n_sub_intervals);
}

void routingclass::SetAblaufModus(int number, std::string_view block, std::size_t at, int n_sub_intervals,
                                  const ModelDate& start) {
  const BlockCounts& n = setup_.counts;
  n_sub_intervals_ = n_sub_intervals;
  if (n.ol + n.sumtrib + n.zl == 0 && subbasin_outflow_.empty()) {
    subbasin_outflow_ = TracerRows(setup_.n_tracers, n_sub_intervals);
  }
  const int k = number - n.ol - n.sumtrib - n.zl;
  abstractions_[static_cast<std::size_t>(k)].ReadDefinition(block, at, start);
}

int routingclass::FlowIndex(int m) const {
  if (IsTributaryChannel(m)) return SubbasinIndex(channels_[static_cast<std::size_t>(m)].source_code);
  const int j = m - setup_.counts.ol - setup_.counts.sumtrib;
  return setup_.n_subbasins + inflow_slots_[static_cast<std::size_t>(j)];
}

std::optional<double> routingclass::Observed(int f) const {
  if (!observed_substitution_ || observed_ring_ == nullptr || f > setup_.n_subbasins) return std::nullopt;
  const int column = gauge_columns_[static_cast<std::size_t>(f)];
  if (column <= 0) return std::nullopt;
  const double value = observed_ring_->current(column);
  if (value > setup_.geometry.nodata_value) return ObservedInRoutingUnits(f, value);
  return std::nullopt;
}

double routingclass::ObservedInRoutingUnits(int f, double value) const {
  if (!observed_in_m3s_) return value;
  const AreaShares& abfrel = *setup_.abfrel;
  const std::size_t sf = static_cast<std::size_t>(f);
  const double area_km2 = abfrel.relative_area[sf] * abfrel.relative_area[0] / abfrel.scale[sf];
  return ToRoutingMillimetres(value, area_km2, setup_.dt_min);
}

void routingclass::FillChannels() {
  const int K = n_sub_intervals_;
  for (int m = 1; m <= channel_count(); ++m) {
    Channel& channel = channels_[static_cast<std::size_t>(m)];
    const double q = (*routed_discharge_)[0][static_cast<std::size_t>(FlowIndex(m))];
    const int r = RowIndex(m, q);
    const std::vector<int>& elements = channel.table.element_count;
    for (int s = 1; s <= channel.table.reach_count; ++s) {
      for (int j = 1; j <= K; ++j) {
        channel.Qaus(s, j) = q;
        for (int t = 1; t <= setup_.n_tracers; ++t) {
          channel.outflow_concentration[t][channel.QausIndex(s, j)] =
              (*routed_discharge_)[t][static_cast<std::size_t>(FlowIndex(m))];
        }
      }
      channel.qvzuq[static_cast<std::size_t>(s)] = 0;
      for (int t = 0; t <= setup_.n_tracers; ++t) channel.overlap_store[t][static_cast<std::size_t>(s)] = 0;
      channel.fill_position[static_cast<std::size_t>(s)] =
          K + (K + elements[1]) * (s - 1) + elements[static_cast<std::size_t>(r)];
    }
  }
}

double routingclass::TakeFromSubIntervals(int i, double amount) {
  if (amount <= 0) return 0;
  SubIntervalFlows& flow = *sub_interval_flow_;
  const int K = n_sub_intervals_;
  double smallest = flow(0, 1, i);
  double total = 0;
  for (int s = 1; s <= K; ++s) {
    smallest = std::min(smallest, flow(0, s, i));
    total += std::max(0.0, flow(0, s, i));
  }
  if (smallest >= amount) {
    for (int s = 1; s <= K; ++s) flow(0, s, i) -= amount;
    return amount;
  }
  // Some sub-intervals carry less than the amount: the step's water is taken from every
  // sub-interval in proportion to its flow, at most all of it, so that none turns negative.
  const double wanted = amount * K;
  const double kept = total > wanted ? 1 - wanted / total : 0.0;
  for (int s = 1; s <= K; ++s) {
    if (flow(0, s, i) > 0) flow(0, s, i) *= kept;
  }
  return total > wanted ? amount : total / K;
}

void routingclass::SubIntervalMass(int i, std::span<double> mass) const {
  SubIntervalFlows& flow = *sub_interval_flow_;
  for (int t = 1; t <= setup_.n_tracers; ++t) {
    double sum = 0;
    for (int s = 1; s <= n_sub_intervals_; ++s) sum += flow(0, s, i) * flow(t, s, i);
    mass[static_cast<std::size_t>(t)] = sum / n_sub_intervals_;
  }
}

void routingclass::GiveIrrigationTracer(int i, std::span<const double> held, std::span<double> given) {
  SubIntervalFlows& flow = *sub_interval_flow_;
  const int K = n_sub_intervals_;
  double water = 0;
  for (int s = 1; s <= K; ++s) water += flow(0, s, i);
  for (int t = 1; t <= setup_.n_tracers; ++t) {
    const std::size_t st = static_cast<std::size_t>(t);
    double kept = 0;
    for (int s = 1; s <= K; ++s) kept += flow(0, s, i) * flow(t, s, i);
    kept /= K;
    if (water <= 0) {
      // No water is left to hold a tracer: the river gave all it had.
      given[st] -= held[st] - kept;
      continue;
    }
    // The water left keeps what the river held less what the fields received, never less
    // than nothing; its sub-intervals keep their proportions of concentration.
    const double keep = std::max(0.0, held[st] - given[st]);
    if (kept > 0) {
      const double factor = keep / kept;
      for (int s = 1; s <= K; ++s) flow(t, s, i) *= factor;
    } else {
      for (int s = 1; s <= K; ++s) flow(t, s, i) = keep * K / water;
    }
    given[st] -= held[st] - keep;
  }
}

void routingclass::WithdrawUpstreamIrrigation() {
  SubIntervalFlows& flow = *sub_interval_flow_;
  TracerRows& maxirrig = *maxirrig_;
  const AreaShares& abfrel = *setup_.abfrel;
  const double own_area_km2 = setup_.area_km2 / setup_.scale_factor;
  const int T = irrigation_received_ != nullptr ? setup_.n_tracers : 0;
  const auto withdraw = [&](int code) {
    const int i = SubbasinIndex(code);
    const std::size_t si = static_cast<std::size_t>(i);
    if (maxirrig[0][si] != 0) return;
    for (int t = 0; t <= setup_.n_tracers; ++t) maxirrig[t][si] = flow(t, 1, i);
    if (T > 0) SubIntervalMass(i, irrigation_held_);
    // The river gives at most what flows; the cells already received the demand, so what
    // it could not give is owed by the outlet (over its own reference area).
    const double taken = TakeFromSubIntervals(i, demand_[si].sx);
    const double unmet = demand_[si].sx - taken;
    const double area_km2 = abfrel.relative_area[si] * abfrel.relative_area[0] / abfrel.scale[si];
    if (unmet > 0 && own_area_km2 > 0) irrigation_debt_mm_ += unmet * area_km2 / own_area_km2;
    if (T == 0) return;
    // The cells received the river's water at the concentrations it offered them: the water
    // taken gives that tracer, and what it could not give is owed with the water.
    for (int t = 1; t <= T; ++t) {
      irrigation_tracer_[static_cast<std::size_t>(t)] = taken * (*irrigation_received_)[t][si];
    }
    if (taken > 0) GiveIrrigationTracer(i, irrigation_held_, irrigation_tracer_);
    if (own_area_km2 <= 0) return;
    for (int t = 1; t <= T; ++t) {
      const std::size_t st = static_cast<std::size_t>(t);
      const double owed = irrigation_tracer_[st] + unmet * (*irrigation_received_)[t][si];
      if (owed != 0) irrigation_debt_mass_[st] += owed * area_km2 / own_area_km2;
    }
  };
  for (int m = 1; m <= setup_.counts.ol + setup_.counts.sumtrib; ++m) {
    const Channel& channel = channels_[static_cast<std::size_t>(m)];
    for (int code : channel.code_list) withdraw(code);
    withdraw(channel.source_code);
  }
}

double routingclass::PrepareInflow(int m, int f) {
  SubIntervalFlows& flow = *sub_interval_flow_;
  const int K = n_sub_intervals_;
  if (!IsTributaryChannel(m)) {
    const int j = m - setup_.counts.ol - setup_.counts.sumtrib;
    if (inflow_kinds_[static_cast<std::size_t>(j)] != InflowKind::kInternal) return 0;
    // The abstraction that feeds the slot left m3/s there.
    const double area = channels_[static_cast<std::size_t>(m)].parameters.catchment_km2;
    for (int s = 1; s <= K; ++s) flow(0, s, f) = ToRoutingMillimetres(flow(0, s, f), area, setup_.dt_min);
    for (int t = 0; t <= setup_.n_tracers; ++t) (*routed_discharge_)[t][static_cast<std::size_t>(f)] = flow(t, 1, f);
    return 0;
  }
  if (!IsGroupChannel(m)) return 0;
  const Channel& channel = channels_[static_cast<std::size_t>(m)];
  const AreaShares& abfrel = *setup_.abfrel;
  const auto weight = [&](int i) {
    return abfrel.relative_area[static_cast<std::size_t>(i)] / abfrel.scale[static_cast<std::size_t>(i)];
  };
  const auto value = [&](int i, int s) { return Observed(i).value_or(flow(0, s, i)); };
  const auto for_members = [&](auto&& visit) {
    for (int code : channel.code_list) visit(SubbasinIndex(code));
    visit(f);
  };
  double weight_sum = 0;
  for_members([&](int i) { weight_sum += weight(i); });
  for (int s = 1; s <= K; ++s) {
    double water = 0;
    for_members([&](int i) { water += weight(i) * value(i, s); });
    for (int t = 1; t <= setup_.n_tracers; ++t) {
      double load = 0;
      for_members([&](int i) { load += weight(i) * value(i, s) * flow(t, s, i); });
      // Without water the group carries no tracer.
      flow(t, s, f) = water == 0 ? 0.0 : load / water;
    }
    flow(0, s, f) = water / weight_sum;
  }
  return weight_sum;
}

void routingclass::RouteSubChannel(int m, int f, int S, int block_length) {
  Channel& channel = channels_[static_cast<std::size_t>(m)];
  const int K = n_sub_intervals_;
  const int T = setup_.n_tracers;
  TranslationCascades& cascades = *translation_cascade_;
  TracerRows& inflow = channel_inflow_;
  std::vector<double>& water = cascades(0, f);
  const auto at = [](std::vector<double>& v, int x) -> double& { return v[static_cast<std::size_t>(x)]; };
  const std::size_t sS = static_cast<std::size_t>(S);

  const int r1 = RowIndex(m, MaxOverSubIntervals(inflow[0]));
  const int E = channel.table.element_count[static_cast<std::size_t>(r1)];
  // Decay of every tracer over half a sub-interval; the translation counts residence times
  // in half sub-intervals, each arrival and departure lying in the middle of its sub-interval.
  for (int k = 1; k <= T; ++k) {
    const TracerSettingsRecord& tracer = setup_.tracers[static_cast<std::size_t>(k)];
    decay_[static_cast<std::size_t>(k)] = decay_over_step(tracer, setup_.dt_min / K / 2);
  }

  const int base = block_length * (S - 1);
  const int X = base + 1 + K + E;
  const int p = channel.fill_position[sS];
  TracerRows& store = channel.overlap_store;
  if (p + 1 < X) {
    // The travel time has grown: the gap takes the smaller of the last stored and the
    // first incoming value. That water did not flow in; the overlap store owes it.
    const bool incoming = inflow[0][1] <= at(water, p);
    const double v = incoming ? inflow[0][1] : at(water, p);
    const double borrowed = v * (X - p - 1);
    store[0][sS] -= borrowed;
    for (int t = 0; t <= T; ++t) {
      std::vector<double>& cascade = cascades(t, f);
      const double value = incoming ? inflow[t][1] : at(cascade, p);
      if (t > 0) store[t][sS] -= borrowed * value;
      for (int x = p + 1; x < X; ++x) at(cascade, x) = value;
    }
  }
  // The travel time has shrunk: the elements from X to p are overwritten by the inflow or
  // fall behind the new fill position; the overlap store keeps their water and tracer mass.
  for (int x = X; x <= p; ++x) {
    const double e = at(water, x);
    store[0][sS] += e;
    for (int t = 1; t <= T; ++t) store[t][sS] += e * at(cascades(t, f), x);
  }
  for (int j = 1; j <= K; ++j) {
    const int x = X + j - 1;
    for (int t = 0; t <= T; ++t) at(cascades(t, f), x) = inflow[t][static_cast<std::size_t>(j)];
  }
  for (int t = 0; t <= T; ++t) {
    std::vector<double>& cascade = cascades(t, f);
    for (int x = base + 1; x <= base + block_length; ++x) at(cascade, x) = at(cascade, x + K);
    if (t > 0 && decay_[static_cast<std::size_t>(t)] != 1)
      DecayInTransit(cascade, base, block_length, X, K, decay_[static_cast<std::size_t>(t)]);
  }
  channel.fill_position[sS] = X - 1;
  ReturnOverlap(cascades, f, base, K, store, sS);

  double largest = at(water, base + 1);
  for (int x = base + 2; x <= base + K; ++x) largest = std::max(largest, at(water, x));
  const int r2 = RowIndex(m, largest);
  const double sigma = channel.table.flood_plain_share[static_cast<std::size_t>(r2)];
  const double sigma_before = channel.qvzuq[sS];
  const double a_main = channel.parameters.kh_h;
  const double a_flood = channel.parameters.kv_h;
  // The water the two linear storages hold before this step's inflow, V = a / (1 - a) times
  // their last outflow (the discrete linear reservoir's continuity); its tracers mix with
  // the inflow's, after decaying over the step.
  const double hold_main = linear_storage_content_per_outflow(a_main) * (1 - sigma_before);
  const double hold_flood = linear_storage_content_per_outflow(a_flood) * sigma_before;
  for (int j = 1; j <= K; ++j) {
    const double u = at(water, base + j);
    const double y = channel.Qaus(S, j);
    const double out = side_by_side_linear_storages_outflow(a_flood, sigma_before * y, sigma * u, a_main,
                                                            (1 - sigma_before) * y, (1 - sigma) * u);
    inflow[0][static_cast<std::size_t>(j)] = out;
    channel.Qaus(S, j) = out;
    const double stored = (hold_main + hold_flood) * y;
    for (int t = 1; t <= T; ++t) {
      const std::size_t st = static_cast<std::size_t>(t);
      const double g = decay_[st];
      double& c = channel.outflow_concentration[t][channel.QausIndex(S, j)];
      c = MixConcentration(g == 1 ? c : c * std::pow(g, 2 * K), at(cascades(t, f), base + j), stored, u);
      inflow[t][static_cast<std::size_t>(j)] = c;
    }
  }
  channel.qvzuq[sS] = sigma;
}

void routingclass::AddToOutlet(int m, double group_weight) {
  const Channel& channel = channels_[static_cast<std::size_t>(m)];
  const AreaShares& abfrel = *setup_.abfrel;
  const int own = SubbasinIndex(setup_.own_code);
  double factor = 0;
  if (!IsTributaryChannel(m)) {
    factor = channel.parameters.catchment_km2 / setup_.area_km2 * setup_.scale_factor;
  } else if (IsGroupChannel(m)) {
    factor = setup_.scale_factor / abfrel.relative_area[static_cast<std::size_t>(own)] * group_weight;
  } else {
    factor = channel_weights_[static_cast<std::size_t>(m)] /
             abfrel.scale[static_cast<std::size_t>(SubbasinIndex(channel.source_code))];
  }
  for (int s = 1; s <= n_sub_intervals_; ++s) {
    const std::size_t ss = static_cast<std::size_t>(s);
    const double x = subbasin_outflow_[0][ss];
    const double c = channel_inflow_[0][ss] * factor;
    for (int t = 1; t <= setup_.n_tracers; ++t) {
      subbasin_outflow_[t][ss] = MixConcentration(subbasin_outflow_[t][ss], channel_inflow_[t][ss], x, c);
    }
    subbasin_outflow_[0][ss] = x + c;
  }
}

void routingclass::PublishOutlet(int own) {
  SubIntervalFlows& flow = *sub_interval_flow_;
  TracerRows& routed = *routed_discharge_;
  const int T = setup_.n_tracers;
  double total = 0;
  for (int t = 0; t <= T; ++t) subbasin_outflow_[t][0] = 0;
  for (int s = 1; s <= n_sub_intervals_; ++s) {
    for (int t = 0; t <= T; ++t) flow(t, s, own) = subbasin_outflow_[t][static_cast<std::size_t>(s)];
    total += subbasin_outflow_[0][static_cast<std::size_t>(s)];
  }
  if (total > 0) {
    for (int t = 1; t <= T; ++t) {
      double mean = 0;
      for (int s = 1; s <= n_sub_intervals_; ++s) {
        mean += subbasin_outflow_[0][static_cast<std::size_t>(s)] / total *
                subbasin_outflow_[t][static_cast<std::size_t>(s)];
      }
      subbasin_outflow_[t][0] = mean;
    }
  }
  routed[0][static_cast<std::size_t>(own)] = total / n_sub_intervals_;
  for (int t = 1; t <= T; ++t) routed[t][static_cast<std::size_t>(own)] = subbasin_outflow_[t][0];
}

void routingclass::OutletConcentrations(int own) {
  TracerRows& routed = *routed_discharge_;
  const std::size_t so = static_cast<std::size_t>(own);
  if (!(routed[0][so] > 0)) return;
  SubIntervalMass(own, irrigation_held_);
  for (int t = 1; t <= setup_.n_tracers; ++t) {
    routed[t][so] = irrigation_held_[static_cast<std::size_t>(t)] / routed[0][so];
  }
}

void routingclass::WithdrawOutletIrrigation(int own) {
  TracerRows& maxirrig = *maxirrig_;
  TracerRows& routed = *routed_discharge_;
  const std::size_t so = static_cast<std::size_t>(own);
  if (maxirrig[0][so] != 0) return;
  const double rel = demand_[so].rel;
  // A sub-basin without area share has no demand to serve.
  if (rel == 0) return;
  const double share = setup_.abfrel->relative_area[so];
  // The irrigation of the next step plans with the discharge the river keeps after paying
  // what it owes.
  maxirrig[0][so] = share / rel * std::max(0.0, routed[0][so] - irrigation_debt_mm_) / setup_.scale_factor;
  for (int t = 1; t <= setup_.n_tracers; ++t) maxirrig[t][so] = routed[t][so];
  // The irrigation decided on the previous step's discharge: what a river that carries
  // less now cannot give stays owed and is taken in the next steps, so that the cells get
  // no water from nowhere.
  const double own_demand = rel / share * demand_[so].sx * setup_.scale_factor;
  const double w = own_demand + irrigation_debt_mm_;
  const int T = irrigation_received_ != nullptr ? setup_.n_tracers : 0;
  if (T > 0) SubIntervalMass(own, irrigation_held_);
  const double taken = TakeFromSubIntervals(own, std::min(w, std::max(0.0, routed[0][so])));
  irrigation_debt_mm_ = w - taken;
  routed[0][so] = std::max(0.0, routed[0][so] - taken);
  // The tracer the cells received with this step's water, at the concentrations the river
  // offered them, and the tracer owed with earlier water go with the water taken, in
  // proportion to it; the rest stays owed.
  bool gives = false;
  for (int t = 1; t <= T; ++t) {
    const std::size_t st = static_cast<std::size_t>(t);
    irrigation_debt_mass_[st] += own_demand * (*irrigation_received_)[t][so];
    irrigation_tracer_[st] = w > 0 ? irrigation_debt_mass_[st] * (taken / w) : irrigation_debt_mass_[st];
    irrigation_debt_mass_[st] -= irrigation_tracer_[st];
    gives = gives || irrigation_tracer_[st] != 0;
  }
  if (!gives) return;
  GiveIrrigationTracer(own, irrigation_held_, irrigation_tracer_);
  for (int t = 1; t <= T; ++t) {
    irrigation_debt_mass_[static_cast<std::size_t>(t)] += irrigation_tracer_[static_cast<std::size_t>(t)];
  }
  OutletConcentrations(own);
}

void routingclass::RouteTimeStep(int year, int month, int day, int hour) {
  const bool real_step = month >= 1;
  const bool irrigation = real_step && !demand_.empty() && maxirrig_ != nullptr;
  const int K = n_sub_intervals_;
  const int T = setup_.n_tracers;
  const int own = SubbasinIndex(setup_.own_code);
  SubIntervalFlows& flow = *sub_interval_flow_;
  if (irrigation && setup_.counts.ol + setup_.counts.sumtrib > 0) WithdrawUpstreamIrrigation();

  for (int s = 1; s <= K; ++s) {
    const std::size_t ss = static_cast<std::size_t>(s);
    subbasin_outflow_[0][ss] = flow(0, s, own) * channel_weights_[0];
    for (int t = 1; t <= T; ++t) subbasin_outflow_[t][ss] = flow(t, s, own);
  }

  for (int m = 1; m <= channel_count(); ++m) {
    Channel& channel = channels_[static_cast<std::size_t>(m)];
    const int f = FlowIndex(m);
    if (real_step && !river_records_.empty() && IsTributaryChannel(m)) WithdrawReinfiltration(m);
    const double group_weight = PrepareInflow(m, f);
    const int block_length = K + channel.table.element_count[1];
    const std::optional<double> observed = IsGroupChannel(m) ? std::nullopt : Observed(f);
    for (int s = 1; s <= K; ++s) {
      const std::size_t ss = static_cast<std::size_t>(s);
      channel_inflow_[0][ss] = observed.value_or(flow(0, s, f));
      for (int t = 1; t <= T; ++t) channel_inflow_[t][ss] = flow(t, s, f);
    }
    if (Bypassed(m)) {
      // A source hydraulically connected to this object's lake passes its water unrouted.
      for (int t = 0; t <= T; ++t) {
        std::vector<double>& cascade = (*translation_cascade_)(t, f);
        for (int s = 1; s <= K; ++s) cascade[static_cast<std::size_t>(s)] = flow(t, s, f);
      }
    } else {
      for (int S = channel.table.reach_count; S >= 1; --S) RouteSubChannel(m, f, S, block_length);
    }
    AddToOutlet(m, group_weight);
  }
  PublishOutlet(own);
  if (irrigation) WithdrawOutletIrrigation(own);
  const StepDate date{.year = year, .month = month, .day = day, .hour = hour};
  const double abstracted = abstraction_count() > 0 ? TakeAbstractions(own, date, irrigation) : 0.0;
  if (reservoir_count() > 0) RouteReservoirs(own, date, irrigation, abstracted);
}

}  // namespace tolvo
