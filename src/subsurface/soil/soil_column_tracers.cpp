#include "subsurface/soil/soil_column_tracers.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace tolvo {

SoilTracerScratch::SoilTracerScratch(int n)
    : storage_(7 * (static_cast<std::size_t>(n) + 1), 0.0), layers_(static_cast<std::size_t>(n) + 1) {
  const std::size_t m = static_cast<std::size_t>(n) + 1;
  std::span<double> all(storage_);
  theta_start_ = all.subspan(0, m);
  before_ = all.subspan(m, m);
  work_ = {all.subspan(2 * m, m), all.subspan(3 * m, m), all.subspan(4 * m, m), all.subspan(5 * m, m),
           all.subspan(6 * m, m)};
}

ColumnTracerStep::ColumnTracerStep(const SoilColumnTracerSet& set, SoilTracerScratch& scratch, int r, int c, int n,
                                   std::span<const double> d, int sub_steps_after)
    : set_(set), scratch_(scratch), r_(r), c_(c), n_(n), d_(d), sub_steps_after_(std::max(sub_steps_after, 0)) {}

// The column's stores decay at the end of every water iteration, so they have decayed over
// the whole model step when it ends. What leaves the column during the step goes on to
// sub-models that keep their water by whole steps (the flow-time zones and storages of the
// runoff, the channels, the reservoirs): it takes with it the decay the step still owes,
// or that part of the step would decay nowhere.
double ColumnTracerStep::decay_owed(const SoilTracer& tracer, bool iteration_decayed) const {
  if (tracer.decay == 1) return 1;
  const double iterations_left = n_iterations_ - iteration_ + (iteration_decayed ? 0.0 : 1.0);
  return std::pow(tracer.decay, iterations_left / n_iterations_ + sub_steps_after_);
}

void ColumnTracerStep::begin_sub_step() {
  iteration_ = 0;
  pending_mm_ = set_.groundwater && !set_.pending_hand_back.empty() ? set_.pending_hand_back(r_, c_) * 1000 : 0.0;
  pending_start_mm_ = pending_mm_;
  for (std::size_t i = 0; i < set_.tracers.size() && i < c_exchange_.size(); ++i) {
    const SoilColumnTracer& t = set_.tracers[i];
    c_exchange_[i] = set_.groundwater && !t.groundwater.empty() ? t.groundwater(r_, c_) : 0.0;
  }
  for (const SoilColumnTracer& t : set_.tracers) {
    t.direct_runoff(r_, c_) = 0;
    t.interflow(r_, c_) = 0;
    if (!t.other_exports.empty()) t.other_exports(r_, c_) = 0;
    if (!t.base_flow.empty()) t.base_flow(r_, c_) = 0;
  }
}

void ColumnTracerStep::begin_iteration(std::span<const double> theta, int G, double nW, double input_mm,
                                       double silting_mm, bool ponding, double pond_mm) {
  for (int k = 0; k <= n_; ++k)
    scratch_.theta_start()[static_cast<std::size_t>(k)] = theta[static_cast<std::size_t>(k)];
  // A sub-step's decay is spread over its water iterations.
  n_iterations_ = std::max(nW, 1.0);
  decay_exponent_ = 1 / n_iterations_;
  ++iteration_;
  for (const SoilColumnTracer& t : set_.tracers) {
    const std::span<double> A = t.storage.levels(r_, c_);
    if (set_.groundwater && !t.groundwater.empty()) {
      // The saturated zone from the water-table layer down holds the aquifer's water: the
      // aquifer mixed its tracer over that water (the last transport left the zone at one
      // concentration), so the zone takes the aquifer's mixed concentration, a tracer held
      // as a concentration too: had its water-table layer kept its own, the tracer of that
      // layer's water would differ between the two books.
      const double c_gw = t.groundwater(r_, c_);
      for (int k = std::max(G, 1); k <= n_; ++k) {
        const auto i = static_cast<std::size_t>(k);
        A[i] = t.tracer.evaporating ? c_gw : theta[i] * c_gw * d_[i] * 1000;
      }
    }
    // The silting-up model mixes the surface water the surface routing left into the water
    // input; the input then carries that model's concentration.
    const ConstGridView input = set_.silting_direct && !t.silting.empty() ? t.silting : t.input;
    const double c_in = input.empty() ? 0.0 : std::max(input(r_, c_), 0.0);
    const double water = input_mm + (ponding || set_.silting_to_surface ? silting_mm : 0.0);
    tracer_surface_input(t.tracer, A[0], c_in, water, ponding, pond_mm);
  }
}

void ColumnTracerStep::end_sub_step([[maybe_unused]] double hand_back_mm, [[maybe_unused]] double undrawn_mm) const {
  if (!set_.groundwater || set_.pending_hand_back.empty()) return;
  assert(std::abs(pending_mm_ - (pending_start_mm_ - hand_back_mm + undrawn_mm)) <=
         1e-9 * std::max({1.0, std::abs(pending_start_mm_), std::abs(hand_back_mm)}));
}

void ColumnTracerStep::withdraw_input(double mm) {
  for (const SoilColumnTracer& t : set_.tracers) {
    if (t.tracer.evaporating) continue;
    const double c_in = t.input.empty() ? 0.0 : std::max(t.input(r_, c_), 0.0);
    double& store = t.storage.levels(r_, c_)[0];
    store = std::max(store - mm * c_in, 0.0);
  }
}

void ColumnTracerStep::transport(TracerColumnFlows flows, double baseflow_share, double pumped_mm) {
  flows.theta0 = scratch_.theta_start();
  // The top aquifer's part below the soil column.
  const double aquifer_depth_m =
      set_.aquifer_thickness.empty()
          ? 0.0
          : set_.aquifer_thickness(r_, c_) - (flows.z[0] - flows.z[static_cast<std::size_t>(n_)]);
  const int N = deepest_transported_layer(flows);
  const TracerWork w = scratch_.work();
  limit_layer_outflows(flows, N, w);
  double interflow_rate = 0;
  for (int k = 1; k < flows.G; ++k) interflow_rate += flows.I[static_cast<std::size_t>(k)];
  const bool pending = set_.groundwater && !set_.pending_hand_back.empty();
  double pending_after = pending_mm_;
  for (std::size_t i = 0; i < set_.tracers.size(); ++i) {
    const SoilColumnTracer& t = set_.tracers[i];
    SoilTracer tracer = t.tracer;
    tracer.decay = std::pow(t.tracer.decay, decay_exponent_);
    TracerAquifer aquifer;
    double c_gw = 0;
    if (set_.groundwater && !t.groundwater.empty()) {
      c_gw = t.groundwater(r_, c_);
      pending_after = pending_mm_;
      aquifer = {.thickness = aquifer_depth_m,
                 .c_gw = &c_gw,
                 .c_exchange = &c_exchange_[i],
                 .pending_mm = pending ? &pending_after : nullptr,
                 .owed = pending && !t.groundwater_owed.empty() ? &t.groundwater_owed(r_, c_) : nullptr,
                 .pumped_mm = pumped_mm};
    }
    // Re-infiltrating river water brings the routing's concentration of the linked river.
    const double c_river =
        river_ != nullptr && i + 1 < river_->flow_mm.size() ? std::max(river_->flow_mm[i + 1], 0.0) : 0.0;
    const TracerExports e = transport_tracer(tracer, flows, N, w, t.storage.levels(r_, c_), scratch_.before(), c_river,
                                             aquifer, scratch_.layers());
    report_fpe(static_cast<int>(i) + 1, N);
    if (aquifer.c_gw != nullptr) {
      t.groundwater(r_, c_) = c_gw;
      // The aquifer's water the column exchanges with decays through the sub-step as well.
      c_exchange_[i] *= tracer.decay;
    }
    if (!t.other_exports.empty()) t.other_exports(r_, c_) += e.baseflow + e.exfiltration + e.bottom - e.river_input;
    // Interflow and baseflow left before this iteration's decay.
    const double owed = decay_owed(t.tracer, false);
    if (!t.base_flow.empty()) {
      t.base_flow(r_, c_) += owed * (set_.groundwater ? e.exfiltration : e.baseflow * baseflow_share);
    }
    if (tracer.evaporating) {
      t.interflow(r_, c_) = interflow_rate > 0 ? owed * e.interflow / flows.F / interflow_rate : 0.0;
    } else {
      t.interflow(r_, c_) += owed * e.interflow;
    }
  }
  if (pending) pending_mm_ = pending_after;
}

void ColumnTracerStep::report_fpe(int tracer, int N) {
  // Per layer what left with interflow, baseflow and exfiltration, then the layer count.
  FpeThreadRecord& fpe = scratch_.fpe();
  const std::span<const TracerExports> layers = scratch_.layers();
  for (int k = 1; k <= N; ++k) {
    const TracerExports& l = layers[static_cast<std::size_t>(k)];
    fpe.report(r_, c_,
               {.i1 = r_,
                .i2 = c_,
                .i3 = k,
                .i4 = tracer,
                .a1 = l.interflow,
                .a2 = l.baseflow,
                .a3 = l.exfiltration,
                .a4 = 0,
                .a5 = 0});
  }
  fpe.report(r_, c_, {.i1 = r_, .i2 = c_, .i3 = n_, .i4 = tracer, .a1 = 0, .a2 = 0, .a3 = 0, .a4 = 0, .a5 = 0});
}

void ColumnTracerStep::surface_runoff(double Q, double F, bool ponding, double pond_rate, double silting_mm) {
  for (const SoilColumnTracer& t : set_.tracers) {
    double& store = t.storage.levels(r_, c_)[0];
    // The surface store has decayed over this iteration; the silting-up water arrives in it
    // and leaves at once.
    double value = decay_owed(t.tracer, true) * (ponding ? tracer_ponding_overflow(t.tracer, store, Q, pond_rate, F)
                                                         : tracer_direct_runoff(t.tracer, store, Q, F));
    if (set_.silting_direct && !t.silting.empty() && silting_mm > 0) {
      const double c_silt = decay_owed(t.tracer, false) * t.silting(r_, c_);
      if (t.tracer.evaporating) {
        value = silting_mm + Q * F > 0 ? (c_silt * silting_mm + value * Q * F) / (silting_mm + Q * F) : 0.0;
      } else {
        value += silting_mm * c_silt;
      }
    }
    if (t.tracer.evaporating) {
      t.direct_runoff(r_, c_) = value;
    } else {
      t.direct_runoff(r_, c_) += value;
    }
  }
}

}  // namespace tolvo
