/*
 * Sets up and tears down one routing sub-basin object. The constructor sizes the channel records,
 * the weights and the per-tracer scratch, and builds the inflow, abstraction and reservoir records
 * its block asks for. InitChannel must then run for each channel; channel 1 also allocates the
 * object's per-sub-interval rows. InitAreaShares turns drainage shares into channel weights, and
 * SetFlowArrays needs the cascade lengths InitChannel computed. Arrays are indexed from 1, with
 * index 0 meaning the own sub-basin among channels and the discharge itself among tracer rows, and
 * DeleteModule releases everything in a fixed order.
 */
#include "routing/routingclass.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "framework/error_code.h"
#include "framework/linear_storage.h"
#include "framework/zone_index.h"
#include "routing/routing_units.h"
#include "routing/wq_table_file.h"

namespace tolvo {
namespace {

// Zero-filled storage for a channel; when memory cannot be had, logs the numbered
// allocation error and fails with 1.
template <typename T>
std::vector<T> ChannelArray(DiagnosticsLog& log, std::size_t n, int number) {
  // std::vector<T>(n) value-initialises, so every element starts at 0. Both a failed allocation
  // and a size beyond max_size fall through to the same numbered log entry.
  try {
    return std::vector<T>(n);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  log << "FATAL: memory allocation error " << number << " "
      << "[end-entry]";
  RaiseError(kGeneralError);
}

}  // namespace

routingclass::routingclass(DiagnosticsLog& log, const RoutingObjectSetup& setup)
    : modelobject(log, setup.control_file, {}, setup.input_directory, setup.output_directory), setup_(setup) {
  // abfrel is read at once to seed weight 0, and it is rewritten later by InitAreaShares.
  assert(setup.abfrel != nullptr);
  set_name("routingmodel");
  set_grid_table(setup.grids);
  set_geometry(setup.geometry);
  set_strip(setup.strip);
  const BlockCounts& n = setup.counts;
  try {
    channels_.resize(static_cast<std::size_t>(n.ol + n.sumtrib + n.zl) + 1);
    // The weights vector has room for the group members ("&") as well. InitAreaShares fills and
    // normalises only entries 0..OL+ST.
    channel_weights_.assign(static_cast<std::size_t>(n.ol + n.sumtrib + n.ampersand + n.zl) + 1, 0.0);
  } catch (const std::bad_alloc&) {
    log << "FATAL: routing: memory allocation error 16 "
        << "[end-entry]";
    RaiseError(kGeneralError);
  }
  // Decay factors start at 1.0 per tracer, so nothing decays until a sub-channel sets its own
  // factor.
  decay_.assign(static_cast<std::size_t>(setup.n_tracers) + 1, 1.0);
  irrigation_debt_mass_.assign(static_cast<std::size_t>(setup.n_tracers) + 1, 0.0);
  irrigation_held_.assign(static_cast<std::size_t>(setup.n_tracers) + 1, 0.0);
  irrigation_tracer_.assign(static_cast<std::size_t>(setup.n_tracers) + 1, 0.0);
  channels_[0].source_code = setup.own_code;
  // The own sub-basin's raw share is only a start value; InitAreaShares replaces it with the
  // normalised weight.
  channel_weights_[0] = setup.abfrel->relative_area[static_cast<std::size_t>(SubbasinIndex(setup.own_code))];
  // Without inflows these arrays stay empty. Every later loop over inflows runs to counts.zl, so
  // it never touches them.
  if (n.zl > 0) {
    inflow_slots_.assign(static_cast<std::size_t>(n.zl) + 1, 0);
    inflow_kinds_.assign(static_cast<std::size_t>(n.zl) + 1, InflowKind{});
    inflow_values_ = TracerRows(setup.n_tracers, n.zl);
  }
  if (n.al > 0) {
    abstractions_ = std::vector<AL_class>(static_cast<std::size_t>(n.al) + 1);
    abstraction_values_.assign(static_cast<std::size_t>(setup.n_tracers) + 1, 0.0);
    abstraction_feed_.assign(static_cast<std::size_t>(setup.n_tracers) + 1, 0.0);
    planned_abstraction_mm_.assign(static_cast<std::size_t>(n.al) + 1, 0.0);
    const AbstractionSetup abstraction_setup{.log = &log,
                                             .tracers = setup.tracers,
                                             .n_tracers = setup.n_tracers,
                                             .owner_code = setup.own_code,
                                             .area_km2 = setup.area_km2,
                                             .scale_factor = setup.scale_factor,
                                             .dt_min = setup.dt_min,
                                             .output_directory = setup.output_directory};
    // Every abstraction gets the same setup (owner code, area, scale factor, step). Slot 0 stays
    // default-built and unused.
    for (int k = 1; k <= n.al; ++k) abstractions_[static_cast<std::size_t>(k)].SetUp(abstraction_setup);
  }
  if (n.sp > 0) {
    reservoirs_ = std::vector<SP_class>(static_cast<std::size_t>(n.sp) + 1);
    reservoir_inflow_.assign(static_cast<std::size_t>(setup.n_tracers) + 1, 0.0);
    irrigation_offer_.assign(static_cast<std::size_t>(setup.n_tracers) + 1, 0.0);
    const ReservoirSetup reservoir_setup{.n_tracers = setup.n_tracers,
                                         .tracers = setup.tracers,
                                         .subbasin_code = setup.own_code,
                                         .code_index = setup.code_index,
                                         .column_ranges = setup.column_ranges,
                                         .geometry = setup.geometry,
                                         .lake_flow_control = setup.lake_model,
                                         .output_directory = setup.output_directory};
    for (int k = 1; k <= n.sp; ++k) {
      SP_class& reservoir = reservoirs_[static_cast<std::size_t>(k)];
      reservoir.SetUp(log, reservoir_setup);
      // Lake grids are bound only when the lake model is on; plain reservoirs never touch the lake
      // cell store.
      if (setup.lake_model != 0) BindLakeGrids(reservoir);
    }
  }
}

int routingclass::SubbasinIndex(int code) const {
  // The code must index code_index directly; a code with no sub-basin maps to index 0.
  assert(code >= 0 && static_cast<std::size_t>(code) < setup_.code_index.size());
  return zone_index_of(setup_.code_index, code);
}

void routingclass::AllocateRows(Channel& channel) {
  // One extra element lets table rows 1..R be indexed directly. Each array has its own error
  // number (1017..1029), so the log shows which allocation failed.
  const std::size_t n = static_cast<std::size_t>(channel.range.row_count()) + 1;
  WQTable& table = channel.table;
  table.q = ChannelArray<double>(log(), n, 1017);
  table.q_step = ChannelArray<double>(log(), n, 1018);
  table.Q = ChannelArray<double>(log(), n, 1019);
  table.v = ChannelArray<double>(log(), n, 1020);
  table.vm = ChannelArray<double>(log(), n, 1021);
  table.vf = ChannelArray<double>(log(), n, 1022);
  table.t = ChannelArray<double>(log(), n, 1023);
  table.Rm = ChannelArray<double>(log(), n, 1024);
  table.Rf = ChannelArray<double>(log(), n, 1025);
  table.dm = ChannelArray<double>(log(), n, 1026);
  table.df = ChannelArray<double>(log(), n, 1027);
  table.element_count = ChannelArray<int>(log(), n, 1028);
  table.flood_plain_share = ChannelArray<double>(log(), n, 1029);
}

void routingclass::AllocateState(Channel& channel) {
  // reach_count + 2 entries per reach array, and qaus is a flat reaches × (K + 2) block. For
  // example, reach_count 3 and K 4 give 5 × 6 = 30 doubles.
  const std::size_t reaches = static_cast<std::size_t>(channel.table.reach_count) + 2;
  channel.qaus_width = static_cast<std::size_t>(n_sub_intervals_) + 2;
  const double qaus_size = static_cast<double>(reaches) * static_cast<double>(channel.qaus_width);
  // The product is first formed in double. At 1e18 or more, SIZE_MAX is requested instead, so the
  // size_t multiplication cannot wrap into a short array; the request then fails and is logged as
  // error 1030.
  channel.qaus = ChannelArray<double>(log(), qaus_size < 1e18 ? reaches * channel.qaus_width : SIZE_MAX, 1030);
  channel.qvzuq = ChannelArray<double>(log(), reaches, 1031);
  channel.fill_position = ChannelArray<int>(log(), reaches, 1032);
  try {
    channel.overlap_store = TracerRows(setup_.n_tracers, static_cast<int>(reaches) - 1);
    channel.outflow_concentration = TracerRows(setup_.n_tracers, static_cast<int>(reaches * channel.qaus_width) - 1);
  } catch (const std::bad_alloc&) {
    log() << "FATAL: memory allocation error " << 1033 << " "
          << "[end-entry]";
    RaiseError(kGeneralError);
  }
}

void routingclass::InitChannel(int m, int source_code, std::span<const int> code_list, int n_sub_intervals,
                               bool observed_substitution, const ChannelValues& values, const WQRange& range,
                               bool scaled) {
  // m must be a channel this object was sized for in the constructor.
  assert(m >= 1 && m <= channel_count());
  assert(range.qmin > 0 && range.qmax > range.qmin && range.intervals >= 1 && n_sub_intervals >= 1);
  Channel& channel = channels_[static_cast<std::size_t>(m)];
  channel.source_code = source_code;
  channel.code_list.clear();
  // Only group channels keep a member list. Clearing it for the others keeps a reused record from
  // carrying old members into the weights and cascades.
  if (IsGroupChannel(m)) channel.code_list.assign(code_list.begin(), code_list.end());
  channel.parameters = WithDefaults(values);
  channel.range = range;
  // The sub-interval count and the substitution flag belong to the whole object, so each call
  // overwrites them. AllocateState below sizes qaus with the value just set.
  n_sub_intervals_ = n_sub_intervals;
  observed_substitution_ = observed_substitution;
  // The outflow and inflow rows are allocated once, with channel 1, at K sub-intervals;
  // DeleteModule frees them together with channel 1.
  if (m == 1) {
    subbasin_outflow_ = TracerRows(setup_.n_tracers, n_sub_intervals);
    channel_inflow_ = TracerRows(setup_.n_tracers, n_sub_intervals);
  }
  AllocateRows(channel);

  channel.log_step = range.log_step();
  // Tributary channels divide their table discharges by the scale factor, while inflow channels
  // pass 1.0 and keep them as given.
  FillWQRows(channel.table, channel.parameters, range, setup_.dt_min, scaled ? setup_.scale_factor : 1.0);
  const int n_rows = range.row_count();
  // The reach count comes from the travel times of the first and last table rows. AllocateState
  // needs it, so the order of these calls matters.
  channel.table.reach_count =
      ReachCount(channel.table.t[1], channel.table.t[static_cast<std::size_t>(n_rows)], setup_.dt_min);
  AllocateState(channel);
  // kh_h and kv_h are converted only after FillWQRows has already been given the parameters as
  // read.
  channel.parameters.kh_h = linear_storage_coefficient(1, channel.parameters.kh_h);
  channel.parameters.kv_h = linear_storage_coefficient(1, channel.parameters.kv_h);
  // A cascade whose length an int cannot count could never be allocated either.
  if (!CountElements(channel.table, n_sub_intervals, setup_.dt_min)) {
    log() << "FATAL: memory allocation error " << 1030 << " "
          << "[end-entry]";
    RaiseError(kGeneralError);
  }
}

int routingclass::RowIndex(int m, double q_mm) const {
  return tolvo::RowIndex(q_mm, setup_.dt_min, channels_[static_cast<std::size_t>(m)].range);
}

// For a group channel with source 12 and list {13, 14}, the loop adds ", 13" and the tail adds "
// and 14", giving "subbasins 12, 13 and 14".
std::string routingclass::TableTitle(int m) const {
  const Channel& channel = channels_[static_cast<std::size_t>(m)];
  const std::string outlet = " to the outlet of subbasin " + std::to_string(setup_.own_code);
  const std::string head = "waterlevel-discharge-table for the channel of ";
  if (!IsTributaryChannel(m)) return head + "inflow " + std::to_string(channel.source_code) + outlet;
  if (!IsGroupChannel(m)) return head + "subbasin " + std::to_string(channel.source_code) + outlet;
  std::string title = head + "subbasins " + std::to_string(channel.source_code);
  const std::vector<int>& list = channel.code_list;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) title += ", " + std::to_string(list[i]);
  if (!list.empty()) title += " and " + std::to_string(list.back());
  return title + outlet;
}

void routingclass::WriteWQTables() {
  for (int m = 1; m <= channel_count(); ++m) {
    const Channel& channel = channels_[static_cast<std::size_t>(m)];
    char buffer[64];
    if (IsTributaryChannel(m)) {
      // %.3d pads to at least three digits: tributary tables are named by sub-basin index (index 7
      // gives wq_table.007), inflow tables by inflow code.
      std::snprintf(buffer, sizeof buffer, "wq_table.%.3d", SubbasinIndex(channel.source_code));
    } else {
      std::snprintf(buffer, sizeof buffer, "wq_tabZL.%.3d", channel.source_code);
    }
    const std::string file_name = buffer;
    // A file that fails to open is only logged; the loop moves on to the next channel.
    if (!WriteWQTableFile(file_name, TableTitle(m), channel, n_sub_intervals_)) {
      log() << "FATAL: error opening file " << file_name << " (check user rights or disk space)"
            << "[end-entry]";
    }
  }
}

void routingclass::InitAreaShares() {
  AreaShares& abfrel = *setup_.abfrel;
  std::vector<double>& share = abfrel.relative_area;
  // share_of reads a sub-basin's entry in relative_area, looked up by code through SubbasinIndex.
  const auto share_of = [&](int code) { return share[static_cast<std::size_t>(SubbasinIndex(code))]; };
  const int own = SubbasinIndex(setup_.own_code);
  const int n_tributary_channels = setup_.counts.ol + setup_.counts.sumtrib;

  channel_weights_[0] = share[static_cast<std::size_t>(own)];
  double sum = channel_weights_[0];
  // Example: own share 0.1, channel 1's source 0.2, and a group channel of 0.3 + 0.1 give a sum of
  // 0.7. With scale factor 1 the weights become about 0.143, 0.286 and 0.571.
  for (int m = 1; m <= n_tributary_channels; ++m) {
    const Channel& channel = channels_[static_cast<std::size_t>(m)];
    double weight = share_of(channel.source_code);
    for (int code : channel.code_list) weight += share_of(code);
    channel_weights_[static_cast<std::size_t>(m)] = weight;
    sum += weight;
  }
  if (sum > 0) {
    for (int m = 0; m <= n_tributary_channels; ++m) {
      channel_weights_[static_cast<std::size_t>(m)] =
          channel_weights_[static_cast<std::size_t>(m)] / sum * setup_.scale_factor;
    }
  } else {
    // A sub-basin without cells and without tributaries drains nothing: its outlet weighs 0.
    log() << "WARNING: routing sub-basin " << setup_.own_code
          << " has no area in the zone grid and no tributaries; its routing weights are 0"
          << "[end-entry]";
    std::fill(channel_weights_.begin(), channel_weights_.begin() + n_tributary_channels + 1, 0.0);
  }
  // The own entry now holds the object's whole drainage share (0.7 above). A downstream object
  // that runs later in routing order and lists this sub-basin as a tributary therefore sums its
  // whole catchment.
  share[static_cast<std::size_t>(own)] = sum;
  abfrel.scale[static_cast<std::size_t>(own)] = setup_.scale_factor;

  // Entry 0 of the shares is used as the basin area in km2. Without one, the area check is
  // skipped.
  const double basin_km2 = share[0];
  if (basin_km2 <= 0) return;
  const double zone_km2 = sum * basin_km2;
  if (setup_.area_km2 < zone_km2 - 0.001 || setup_.area_km2 > zone_km2 + 0.001) {
    log() << "INFO: Basin " << setup_.own_code << ": area in contr.file: " << setup_.area_km2 << " <-> zone-grid "
          << zone_km2 << " (adjusted to the latter)"
          << "[end-entry]";
    // The abstractions are rescaled to the zone-grid area before A itself is replaced.
    for (int k = 1; k <= abstraction_count(); ++k) abstractions_[static_cast<std::size_t>(k)].RescaleArea(zone_km2);
    setup_.area_km2 = zone_km2;
  }
}

void routingclass::FillCascade(int f, int length, bool observed_water) {
  TranslationCascades& cascades = *translation_cascade_;
  for (int t = 0; t <= setup_.n_tracers; ++t) {
    // Each tracer's cascade for flow index f takes the current routed value. Only row 0, the
    // discharge, may be replaced by an observation.
    double value = (*routed_discharge_)[t][static_cast<std::size_t>(f)];
    if (t == 0 && observed_water) {
      // An observation replaces the simulated discharge only where the gauge has a value.
      const double observed = observed_ring_->current(gauge_columns_[static_cast<std::size_t>(f)]);
      if (observed > setup_.geometry.nodata_value) value = ObservedInRoutingUnits(f, observed);
    }
    std::vector<double>& cascade = cascades(t, f);
    // The cascade gets length + 1 copies of the value, and element 0 is then zeroed.
    cascade.assign(static_cast<std::size_t>(length) + 1, value);
    cascade[0] = 0;
  }
}

void routingclass::SetFlowArrays(TracerRows& routed_discharge, SubIntervalFlows& sub_interval_flow,
                                 TranslationCascades& translation_cascade, const ObservedRing* observed_ring,
                                 std::span<const int> gauge_columns) {
  // Only pointers and a span are kept, so these arrays must outlive every later routing call of
  // this object.
  routed_discharge_ = &routed_discharge;
  sub_interval_flow_ = &sub_interval_flow;
  translation_cascade_ = &translation_cascade;
  observed_ring_ = observed_ring;
  gauge_columns_ = gauge_columns;
  const int n = setup_.n_subbasins;
  const int n_tributary_channels = setup_.counts.ol + setup_.counts.sumtrib;
  for (int j = 1; j <= setup_.counts.zl; ++j) {
    // Inflow slots come after the n sub-basin indices. Example: a slot of 2 with 40 sub-basins is
    // flow index 42.
    const int f = n + inflow_slots_[static_cast<std::size_t>(j)];
    // The inflow's start value [m3/s] becomes routing millimetres over the inflow channel's
    // catchment. For example, 10 m3/s over 100 km2 at 60 min gives 10 × 0.06 × 60 / 100 = 0.36.
    routed_discharge[0][static_cast<std::size_t>(f)] =
        ToRoutingMillimetres(inflow_values_[0][static_cast<std::size_t>(j)],
                             channel(n_tributary_channels + j).parameters.catchment_km2, setup_.dt_min);
  }
  try {
    for (int m = 1; m <= n_tributary_channels; ++m) {
      const Channel& channel = channels_[static_cast<std::size_t>(m)];
      // A cascade spans K sub-intervals plus the channel's translation length.
      const int length = n_sub_intervals_ + channel.table.cascade_length;
      std::vector<int> members(channel.code_list);
      members.push_back(channel.source_code);
      for (int code : members) {
        const int f = SubbasinIndex(code);
        // Substitution needs the object flag, a linked ring and a nonzero gauge column for this
        // flow index.
        const bool observed =
            observed_substitution_ && observed_ring_ != nullptr && gauge_columns_[static_cast<std::size_t>(f)] != 0;
        FillCascade(f, length, observed);
      }
    }
    for (int j = 1; j <= setup_.counts.zl; ++j) {
      const int f = n + inflow_slots_[static_cast<std::size_t>(j)];
      FillCascade(f, n_sub_intervals_ + channel(n_tributary_channels + j).table.cascade_length, false);
    }
  } catch (const std::bad_alloc&) {
    log() << "FATAL: error allocating memory for flow-arrays"
          << "[end-entry]";
    RaiseError(kGeneralError);
  }
}

void routingclass::SetMaxIrrig(TracerRows& maxirrig, TracerRows& maxirrig_from_reservoirs, const TracerRows& received) {
  maxirrig_ = &maxirrig;
  maxirrig_from_reservoirs_ = &maxirrig_from_reservoirs;
  irrigation_received_ = &received;
}

int routingclass::MaxCascadeLength(int a) const {
  // Negative a is raised to 0, so the result is never below 0.
  int largest = std::max(a, 0);
  for (int m = 1; m <= channel_count(); ++m) {
    largest = std::max(largest, channels_[static_cast<std::size_t>(m)].table.cascade_length);
  }
  return largest;
}

double routingclass::MaxOverSubIntervals(std::span<const double> values) const {
  // Index 0 is unused, and values must hold at least K + 1 entries.
  double largest = values[1];
  for (int s = 2; s <= n_sub_intervals_; ++s) largest = std::max(largest, values[static_cast<std::size_t>(s)]);
  return largest;
}

void routingclass::DeleteModule() {
  log() << " free memory TG " << setup_.own_code;
  for (int m = 1; m <= channel_count(); ++m) {
    Channel& channel = channels_[static_cast<std::size_t>(m)];
    if (IsTributaryChannel(m)) {
      // Cascades are reset only when SetFlowArrays has linked them. Tributary channels clear those
      // of every member and of the source.
      if (translation_cascade_ != nullptr) {
        for (int t = 0; t <= setup_.n_tracers; ++t) {
          for (int code : channel.code_list) (*translation_cascade_)(t, SubbasinIndex(code)) = {};
          (*translation_cascade_)(t, SubbasinIndex(channel.source_code)) = {};
        }
      }
      log() << ", OL " << m << " (Subb. " << channel.source_code;
      for (int code : channel.code_list) log() << ", " << code;
      log() << ")";
    } else {
      if (translation_cascade_ != nullptr) {
        // Inflow channels follow the OL + ST tributary channels, so m - OL - ST gives the inflow
        // number 1..ZL.
        const int inflow = m - setup_.counts.ol - setup_.counts.sumtrib;
        const int f = setup_.n_subbasins + inflow_slots_[static_cast<std::size_t>(inflow)];
        for (int t = 0; t <= setup_.n_tracers; ++t) (*translation_cascade_)(t, f) = {};
      }
      log() << ", (only ZL's)";
    }
    if (m == 1) {
      channel_inflow_ = TracerRows();
      subbasin_outflow_ = TracerRows();
    }
    // Each channel record is reset before the vector itself is cleared at the end.
    channel = Channel();
  }
  if (setup_.counts.zl > 0) {
    log() << ", --> ZLs...";
    for (int j = 1; j <= setup_.counts.zl; ++j) log() << " " << inflow_slots_[static_cast<std::size_t>(j)] << ",";
    inflow_slots_.clear();
    inflow_kinds_.clear();
    inflow_values_ = TracerRows();
    inflow_readers_.clear();
  }
  // Abstractions and reservoirs flush their buffered output rows before their records are
  // destroyed.
  for (int k = 1; k <= abstraction_count(); ++k) abstractions_[static_cast<std::size_t>(k)].FlushOutput(1);
  abstractions_.clear();
  if (!reservoirs_.empty()) {
    log() << ", --> SPs...";
    for (int k = 1; k <= reservoir_count(); ++k) {
      reservoirs_[static_cast<std::size_t>(k)].FlushOutput(1);
      log() << " " << k << " ";
    }
    reservoirs_.clear();
  }
  log() << " Rest...";
  channels_.clear();
  channel_weights_.clear();
  // The base class is released last; all the pieces above are logged as one entry that ends with "
  // ok".
  modelobject::DeleteModule();
  log() << " ok"
        << "[end-entry]";
}

}  // namespace tolvo
