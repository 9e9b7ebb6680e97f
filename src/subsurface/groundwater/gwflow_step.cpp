// The step cycle of the groundwater flow model: the sub-step solution of every layer, the
// hand-back to the soil model, the control point records and the outputs.
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/grid_table.h"
#include "framework/halo_exchange.h"
#include "framework/parallel.h"
#include "subsurface/groundwater/gwflowclass.h"

namespace tolvo {

namespace {

constexpr double kOutsideGrid = -8888;
// More parts than this would stall the run; such a layer is far outside any sensible set-up.
constexpr int kMaxRowSolverParts = 100000;

}  // namespace

void gwflowclass::BeginStep(const ModelDate& d) {
  if (ModuleSwitch == 0) return;
  sub_step_ = 0;
  PendAtStepStart();
  if (omp_in_parallel()) {
    current_date() = d;
    return;
  }
  RunStep(d.hour, d.day, d.month, d.year);
}

bool gwflowclass::ProgressDue() const {
  const int interval = GetLogInterval();
  if (interval <= 0 || omp_in_parallel()) return false;
  const long long shifted = static_cast<long long>(static_cast<double>(current_date().hour) + GetHourShift());
  return interval == 1 || shifted % interval == 0;
}

void gwflowclass::TakeUndrawnHandBack() {
  if (undrawn_.empty() || deficit_.empty()) return;
  const GridView deficit = deficit_;
  for_each_row(strip(), domain_.ncols, [&](int r) {
    for (int c = 1; c <= domain_.ncols; ++c) {
      if (IsOwnZoneCell(r, c) && undrawn_(r, c) > 0) deficit(r, c) += undrawn_(r, c) / 1000;
    }
  });
}

void gwflowclass::StartSubStep(int n) {
  const AquiferLayer l = Layer(n);
  const bool top_layer = n == 1;
  const ConstGridView s = inputs_[1].storage;
  const ConstGridView deficit = deficit_;
  for_each_row(strip(), domain_.ncols, [&](int r) {
    for (int c = 1; c <= domain_.ncols; ++c) {
      if (!domain_.active(r, c)) continue;
      l.h_prev(r, c) = l.h_old(r, c);
      if (top_layer) {
        // The water the soil could not give is missing from the layer below its water table.
        l.h(r, c) = TopLayerHead(r, c);
        if (deficit(r, c) > 0 && s(r, c) > 0) l.h(r, c) -= deficit(r, c) / s(r, c);
      }
      l.iterate(r, c) = l.h(r, c);
      l.h_old(r, c) = l.h(r, c);
    }
  });
  ApplyFixedHeads(domain_, l, strip());
  // The soil columns hold the top layer's water where they stand and decay its tracer.
  tracers_.Decay(domain_, n, strip(), top_layer ? ConstGridView(soil_saturated_water_.view()) : ConstGridView());
  // The tracer owed with the deficit decays as the layer's water would have.
  for (int t = 1; top_layer && t <= tracers_.count(); ++t) {
    AquiferTracers::Tracer& tracer = tracers_.tracer(t);
    if (tracer.decay == 1 || tracer.owed.empty()) continue;
    const GridView owed = tracer.owed.view();
    for_each_row(strip(), domain_.ncols, [&](int r) {
      for (int c = 1; c <= domain_.ncols; ++c) {
        if (IsOwnZoneCell(r, c)) owed(r, c) *= tracer.decay;
      }
    });
  }
}

void gwflowclass::RunSubStep() {
  if (ModuleSwitch == 0) return;
  ++sub_step_;
  const int n_layers = settings_.n_layers;
  OweUndrawnTracer();
  TakeUndrawnHandBack();
  if (tracers_.count() > 0) MeasureSoilSaturatedWater();
  for (int n = 1; n < n_layers; ++n) ComputeLayerLeakage(domain_, Layer(n), Layer(n + 1), strip());
  // Each layer's start touches only its own cells, so the heads of all layers, the frozen
  // ground and ponding grids and the distance to the groundwater travel in one exchange.
  for (int n = 1; n <= n_layers; ++n) StartSubStep(n);
  std::vector<GridView>& halo = halo_grids_;
  halo.clear();
  for (int n = 1; n <= n_layers; ++n) {
    LayerGrids& g = layers_[static_cast<std::size_t>(n)];
    halo.insert(halo.end(), {g.h.view(), g.h_old.view(), g.h_prev.view()});
  }
  for (const int index : {thaw_index_, frozen_index_, pond_index_}) {
    if (index > 0) halo.push_back((*grids())[index].values);
  }
  halo.push_back(distance_);
  ExchangeHalos(context(), halo);
  for (int n = 1; n <= n_layers; ++n) {
    ComputeLayerTransmissivities(domain_, Layer(n), n == 1 ? frozen_ : FrozenGround{}, strip());
  }
  // The solution reads the transmissivities of the faces to the north in the halo row; the
  // flows travel with them for the cell balances. The solution leaves every layer's final
  // heads in its halo rows, which the flows and the balances read.
  halo.clear();
  for (int n = 1; n <= n_layers; ++n) {
    LayerGrids& g = layers_[static_cast<std::size_t>(n)];
    halo.insert(halo.end(), {g.qx.view(), g.qy.view(), g.tx.view(), g.ty.view()});
  }
  ExchangeHalos(context(), halo);
  SolveLayers();

  for (int n = 1; n <= n_layers; ++n) ComputeLayerFlows(domain_, Layer(n), strip());
  // The lower layers pass what a stopped iteration left unbalanced up to the top layer,
  // whose hand-back gives it to the soil.
  if (settings_.method == HeadSolver::kPointIteration) {
    for (int n = n_layers; n >= 2; --n) {
      CloseLayerBalanceThroughLeakage(domain_, layer_views_, n, dt_s(), settings_.alpha, inputs_[1].storage, strip());
    }
  }
  HandBackBaseflow();

  for (int n = 1; n <= n_layers; ++n) {
    const ConstGridView unconfined =
        settings_.method == HeadSolver::kPointIteration ? inputs_[1].storage : ConstGridView();
    const double alpha = settings_.method == HeadSolver::kPointIteration ? settings_.alpha : 1.0;
    // The balance grids hold the sum over the step's sub-steps.
    ComputeLayerBalance(domain_, layer_views_, n, dt_s(), unconfined, strip(), alpha, sub_step_ > 1);
    const GridView h = layer_views_[static_cast<std::size_t>(n)].h;
    for_each_row(strip(), domain_.ncols, [&](int r) {
      const ColumnRange stored = StoredCells(h, r);
      for (int c = stored.first; c <= stored.last; ++c) {
        if (domain_.own(r, c) && !domain_.has_zone(r, c)) h(r, c) = kNodata;
      }
    });
  }
  if (tracers_.count() > 0) MeasureSoilSaturatedWater();
  SettleOwedTracer();
  tracers_.Mix(context(), domain_, layer_views_, dt_s(), strip(), halo_rows_);
  RepayOwedTracer();
  RecordControlPoint();
}

void gwflowclass::SolveLayers() {
  const int n_layers = settings_.n_layers;
  if (n_layers < 1) return;
  const bool progress = ProgressDue();
  switch (settings_.method) {
    case HeadSolver::kPointIteration: {
      const SorParameters p{.dt_s = dt_s(),
                            .alpha = settings_.alpha,
                            .relaxation = settings_.sor_parameter,
                            .adaptive = settings_.adaptive_relaxation};
      work_.point_iteration->Solve(context(), domain_, layer_views_, 1, n_layers, inputs_[1].storage, p,
                                   {.max_iterations = settings_.max_iterations, .max_error = settings_.max_error},
                                   work_.halo_split, work_.halo);
      for (int n = 1; n <= n_layers; ++n) {
        work_.iterations[static_cast<std::size_t>(n)] = work_.point_iteration->layer(n).count;
      }
      if (progress) LogIterationProgress(work_.point_iteration->layers());
      return;
    }
    case HeadSolver::kRowImplicit: SolveLayersRowWise(progress); return;
    case HeadSolver::kNone: {
      // The heads stand as the sub-step started them, one pass without change.
      std::fill(work_.iterations.begin() + 1, work_.iterations.end(), 1);
      if (progress) {
        LogIterationProgress(std::vector<LayerIterations>(work_.iterations.size(), LayerIterations{.count = 1}));
      }
      return;
    }
  }
}

void gwflowclass::SolveLayersRowWise(bool progress) {
  // Each layer's row-wise solution reads the heads of no other layer, so the stability
  // ratios of all layers are agreed at once, and their heads travel together at the end.
  const int n_layers = settings_.n_layers;
  std::vector<double>& ratios = work_.layer_sums;
  ratios.assign(static_cast<std::size_t>(n_layers), 0.0);
  for (int n = 1; n <= n_layers; ++n) {
    ratios[static_cast<std::size_t>(n - 1)] = ExplicitFlowRatio(domain_, Layer(n), dt_s(), strip());
  }
  all_reduce_max(std::span<double>(ratios));
  for (int n = 1; n <= n_layers; ++n) {
    work_.iterations[static_cast<std::size_t>(n)] = 1;
    SolveRowsImplicit(n, ratios[static_cast<std::size_t>(n - 1)]);
    if (progress) {
      log() << "GWlevel " << n << ", MPI-rank " << rank() << ", Steps " << work_.row_parts[static_cast<std::size_t>(n)]
            << "[end-entry]";
    }
  }
  std::vector<GridView>& halo = halo_grids_;
  halo.clear();
  for (int n = 1; n <= n_layers; ++n) halo.push_back(layers_[static_cast<std::size_t>(n)].h.view());
  ExchangeHalos(context(), halo);
}

void gwflowclass::LogIterationProgress(std::span<const LayerIterations> iterations) {
  // The oscillation counts serve only the progress entries, which are due on every process
  // at the same steps; the counts of all layers are agreed at once.
  const int n_layers = settings_.n_layers;
  std::vector<double>& sums = work_.layer_sums;
  std::vector<double>& largest = work_.layer_largest;
  sums.assign(2 * static_cast<std::size_t>(n_layers), 0.0);
  largest.assign(static_cast<std::size_t>(n_layers), 0.0);
  for (int n = 1; n <= n_layers; ++n) {
    const Oscillations local =
        CountLayerOscillations(domain_, Layer(n), settings_.max_error, strip(), work_.row_oscillations);
    const std::size_t k = static_cast<std::size_t>(n - 1);
    // The count travels as a double, exact far beyond any grid's number of cells.
    sums[2 * k] = static_cast<double>(local.count);
    sums[2 * k + 1] = local.sum;
    largest[k] = local.largest;
  }
  all_reduce_sum(std::span<double>(sums));
  all_reduce_max(std::span<double>(largest));
  for (int n = 1; n <= n_layers; ++n) {
    const std::size_t k = static_cast<std::size_t>(n - 1);
    const LayerIterations& it = iterations[static_cast<std::size_t>(n)];
    const long count = static_cast<long>(sums[2 * k]);
    const double omega = settings_.adaptive_relaxation ? (it.omega_count > 0 ? it.omega_sum / it.omega_count : 0.0)
                                                       : settings_.sor_parameter;
    log() << "GWlevel " << n << ", MPI-rank " << rank() << ", Steps " << it.count << " err " << it.err << ", SOR "
          << omega << ", osc. at " << count
          << " points (av: " << (count > 0 ? sums[2 * k + 1] / static_cast<double>(count) : 0.0) << ", max "
          << largest[k] << ")"
          << "[end-entry]";
  }
}

double gwflowclass::SolveRowsImplicit(int n, double ratio) {
  const AquiferLayer l = Layer(n);
  const double dt = dt_s();
  work_.row_solver->Reserve(row_team_size(strip(), domain_.ncols));
  const ConstGridView above =
      n > 1 ? ConstGridView(layers_[static_cast<std::size_t>(n - 1)].leakage.view()) : ConstGridView();
  // The balance takes the north-south flows from the heads the solution took them from.
  AquiferLayer& balanced = layer_views_[static_cast<std::size_t>(n)];
  // The north-south flow is taken from the heads at the start of the solution; where it
  // would overshoot (ratio above 1/2) the sub-step is split into equal parts that keep it
  // stable.
  const int parts = ratio > 0.5 ? static_cast<int>(std::min<double>(std::ceil(2 * ratio), kMaxRowSolverParts)) : 1;
  int& last_parts = work_.row_parts[static_cast<std::size_t>(n)];
  if (parts != last_parts) {
    log() << "INFO: in modul " << section() << ": the row-wise solution of layer " << n << " splits each sub-step into "
          << parts << " parts to keep the north-south flow stable"
          << "[end-entry]";
    last_parts = parts;
  }
  if (parts == 1) {
    balanced.ns_heads = l.h_old;
    balanced.ew_heads = {};
    return SolveRowsImplicitLayer(domain_, l, l.h_old, above, dt, strip(), *work_.row_solver, work_.row_max);
  }
  // The flows of the parts are linear in the heads, so over the sub-step the north-south
  // flows are those of the parts' mean start heads, the east-west flows those of their mean
  // end heads.
  LayerGrids& g = layers_[static_cast<std::size_t>(n)];
  for (Grid* mean : {&g.ns_heads, &g.ew_heads}) {
    if (mean->empty()) *mean = NewGrid(halo_rows_);
    mean->fill(0.0);
  }
  const GridView ns = g.ns_heads.view();
  const GridView ew = g.ew_heads.view();
  double largest = 0;
  const GridView start = work_.start_heads.view();
  // The start heads and the means store the cells the heads store (or fewer): each loop
  // sets the cells its grid stores.
  for (int k = 1; k <= parts; ++k) {
    for_each_row(strip(), domain_.ncols, [&](int r) {
      const ColumnRange stored = StoredCells(start, r);
      for (int c = stored.first; c <= stored.last; ++c) start(r, c) = l.h(r, c);
    });
    // The heads of the first part's start are in the halo rows already; later parts take
    // the heads of the part before, which travel with the start heads.
    if (k > 1) {
      ExchangeHalos(context(), {l.h, start});
    } else {
      Exchange(start);
    }
    for_each_row(halo_rows_, domain_.ncols, [&](int r) {
      const ColumnRange stored = StoredCells(ns, r);
      for (int c = stored.first; c <= stored.last; ++c) ns(r, c) += start(r, c) / parts;
    });
    largest = std::max(largest, SolveRowsImplicitLayer(domain_, l, start, above, dt / parts, strip(), *work_.row_solver,
                                                       work_.row_max));
    for_each_row(strip(), domain_.ncols, [&](int r) {
      const ColumnRange stored = StoredCells(ew, r);
      for (int c = stored.first; c <= stored.last; ++c) ew(r, c) += l.h(r, c) / parts;
    });
  }
  // A row shared with another process has cells of that process beside this one's: their
  // mean end heads come from their owner.
  Exchange(ew);
  balanced.ns_heads = ns;
  balanced.ew_heads = ew;
  return largest;
}

// The top layer's loss (positive) or gain over the sub-step, as the rate the soil drains or
// fills its saturated layers by: the storage change (h0 - h)·S/dt. The point iteration may
// stop at its limits before the heads balance the flows; its storage change would then hand
// back more or less than the aquifer moved. There the net outflow of the cell through its
// faces (between the heads it ended with, time-weighted as it weights them), to the layer
// below and through its fixed flux, is handed back, so that the soil loses exactly what its
// neighbours, the lower layer and the boundary received; once converged the two agree. At a
// fixed head the aquifer, not the soil, gives or takes the water: nothing is handed back.
// A gain first repays what the soil could not give earlier (the deficit); only the rest
// fills the soil. The rates of the step's sub-steps are summed; "baseflow" keeps the rate
// the soil draws in this step, which the soil only reads.
void gwflowclass::HandBackBaseflow() {
  if (settings_.n_layers < 1) return;
  const AquiferLayer l = Layer(1);
  const ConstGridView s = inputs_[1].storage;
  const double dt = dt_s();
  const bool from_flows = settings_.method == HeadSolver::kPointIteration;
  const GridView sum = hand_back_sum_.view();
  const GridView deficit = deficit_;
  const bool first = sub_step_ <= 1;
  // The hand-back of the last step the soil draws in the sub-steps after this one.
  const double later = (SubSteps - sub_step_) * dt;
  const bool pend = !pending_.empty();
  const GridView pending = pend ? pending_.view() : GridView();
  const GridView mix_pending = pend ? mix_pending_.view() : GridView();
  const GridView repaid_now = pend ? repaid_.view() : GridView();
  for_each_row(strip(), domain_.ncols, [&](int r) {
    for (int c = 1; c <= domain_.ncols; ++c) {
      if (!IsOwnZoneCell(r, c)) continue;
      if (pend) {
        mix_pending(r, c) = baseflow_(r, c) * later + (first ? 0.0 : sum(r, c) * dt);
        repaid_now(r, c) = 0;
      }
      double rate = 0;
      if (domain_.ice(r, c) >= 1) {
        rate = 0;
      } else if (!from_flows || l.fixed_head(r, c) != kNodata) {
        rate = (l.h_old(r, c) - l.h(r, c)) * s(r, c) / dt;
      } else {
        const double area = domain_.width(r, c) * domain_.height(r, c);
        const double inflow =
            LayerCellVolumes(domain_, layer_views_, 1, dt, r, c, settings_.alpha).inflow() / (area * dt);
        rate = -(inflow + (l.fixed_flux(r, c) != kNodata ? l.fixed_flux(r, c) : 0.0));
      }
      if (rate < 0 && deficit(r, c) > 0) {
        const double repaid = std::min(deficit(r, c), -rate * dt);
        deficit(r, c) -= repaid;
        rate += repaid / dt;
        if (pend) repaid_now(r, c) = repaid;
      }
      sum(r, c) = first ? rate : sum(r, c) + rate;
      if (pend) pending(r, c) = baseflow_(r, c) * later + sum(r, c) * dt;
    }
  });
}

// The step's hand-back: the mean rate of its sub-steps, which the soil draws over every
// sub-step of the next step, so that it takes what the top layer lost, once.
void gwflowclass::HandOverStepBaseflow() {
  if (settings_.n_layers < 1 || sub_step_ == 0) return;
  const ConstGridView sum = hand_back_sum_.view();
  const double n = SubSteps;
  for_each_row(strip(), domain_.ncols, [&](int r) {
    for (int c = 1; c <= domain_.ncols; ++c) {
      if (IsOwnZoneCell(r, c)) baseflow_(r, c) = sum(r, c) / n;
    }
  });
}

void gwflowclass::RecordControlPoint() {
  if (!control_point_.holds_cell()) return;
  const int row = settings_.control_row;
  const int col = settings_.control_col;
  ControlPointRecord& record = control_point_.next_record();
  const ModelDate& d = current_date();
  record.year = d.year;
  record.month = d.month;
  record.day = d.day;
  record.hour = d.hour;
  // The control cell lies in the basin, so the grids store it and its neighbours; a cell
  // a grid does not store lies outside the basin and has no value.
  const auto value = [&](GridView g, int r, int c) {
    if (!domain_.exists(r, c)) return kOutsideGrid;
    return g.holds(r, c) ? g(r, c) : kNodata;
  };
  for (int n = 1; n <= settings_.n_layers; ++n) {
    const GridView h = layers_[static_cast<std::size_t>(n)].h.view();
    double* v = record.values.data() + 6 * (n - 1);
    v[1] = value(h, row, col);
    v[2] = value(h, row - 1, col);
    v[3] = value(h, row, col + 1);
    v[4] = value(h, row + 1, col);
    v[5] = value(h, row, col - 1);
    v[6] = value(baseflow_, row, col - 1);
  }
  if (control_point_.full()) AppendControlPointFluxes();
}

void gwflowclass::AppendControlPointFluxes() { control_point_.append(log()); }

void gwflowclass::EndStep(const ModelDate& d) {
  if (ModuleSwitch == 0) return;
  HandOverStepBaseflow();
  WriteGridOutputs(baseflow_index_, true, false);
  for (int n = 1; n <= settings_.n_layers; ++n) {
    const LayerGrids& g = layers_[static_cast<std::size_t>(n)];
    for (const int index : {g.h_index, g.h_old_index, g.qx_index, g.qy_index, g.balance_index}) {
      WriteGridOutputs(index, true, false);
    }
  }
  EndStepTracers(d);
}

void gwflowclass::FlushStatistics() {
  if (ModuleSwitch == 0) return;
  if (settings_.control_row >= 1) AppendControlPointFluxes();
  tracers_.FlushStatistics();
}

void gwflowclass::DeleteModule() {
  if (ModuleSwitch > 0) {
    if (settings_.control_row >= 1 && initialised() != 0) AppendControlPointFluxes();
    control_point_.clear();
    for (std::size_t n = 1; n < layers_.size(); ++n) {
      const LayerGrids& g = layers_[n];
      for (const int index : {g.h_index, g.h_old_index, g.h_prev_index, g.iterate_index, g.tx_index, g.ty_index,
                              g.qx_index, g.qy_index, g.balance_index, g.leakage_index, g.top_index}) {
        if (index > 0) FreeGridEntry(index);
      }
    }
    layers_.clear();
  }
  teilmodellklasse::DeleteModule();
}

}  // namespace tolvo
