#include "subsurface/groundwater/groundwater_kernels.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <optional>

#include "framework/collective.h"
#include "framework/parallel.h"

namespace tolvo {

double AquiferDomain::ice(int r, int c) const {
  if (glacier.empty()) return 0;
  return std::clamp(glacier(r, c), 0.0, 1.0);
}

namespace {

bool has_value(ConstGridView g, int r, int c) { return !g.empty() && g(r, c) > kNodata; }

// Conducting thickness of a top-layer cell narrowed by frozen ground.
double unfrozen(const FrozenGround& f, int r, int c, double b) {
  if (!f.frozen_depth.empty()) {
    return has_value(f.frozen_depth, r, c) ? std::max(0.0, b - f.frozen_depth(r, c) * f.frozen_scaling) : b;
  }
  if (!f.thaw_depth.empty() && has_value(f.thaw_depth, r, c)) return std::min(b, -f.thaw_depth(r, c));
  return b;
}

// Saturated thickness of a cell: the conducting thickness reduced by the unsaturated part
// above the head, the whole thickness where the layer is full.
double saturated(const AquiferLayer& l, int r, int c, double b) {
  return l.h(r, c) <= l.top(r, c) + 0.01 ? b + (l.h(r, c) - l.top(r, c)) : l.thickness(r, c);
}

// Transmissivity of the face between (r, c) and its neighbour (rn, cn) in the direction
// whose conductivity grid is k.
double FaceTransmissivity(const AquiferDomain& d, const AquiferLayer& l, const FrozenGround& f, bool top_layer,
                          ConstGridView k, int r, int c, int rn, int cn) {
  const bool exists = d.exists(rn, cn);
  double b = l.thickness(r, c);
  double bn = exists && d.ice(rn, cn) < 1 ? l.thickness(rn, cn) : 0.0;
  if (top_layer) {
    b = unfrozen(f, r, c, b);
    if (exists) bn = unfrozen(f, rn, cn, bn);
  }
  double tc = d.ice(r, c) == 0 ? saturated(l, r, c, b) * k(r, c) : 0.0;
  const bool linked = exists && d.has_zone(rn, cn) && !d.closed(r, c, rn, cn);
  double tn = linked && d.ice(rn, cn) == 0 ? saturated(l, rn, cn, bn) * k(rn, cn) : 0.0;
  if (tc <= 0) tc = tn > 0 && l.h(rn, cn) > l.h(r, c) && k(r, c) > 0 && d.ice(r, c) == 0 ? tn : 0.0;
  if (linked && tn <= 0) tn = tc > 0 && l.h(r, c) > l.h(rn, cn) && k(rn, cn) > 0 && d.ice(rn, cn) == 0 ? tc : 0.0;
  return tc + tn > 0 ? 2 * tc * tn / (tc + tn) : 0.0;
}

}  // namespace

void ComputeLayerTransmissivities(const AquiferDomain& d, const AquiferLayer& layer, const FrozenGround& frozen,
                                  RowRange rows) {
  const bool top_layer = !frozen.frozen_depth.empty() || !frozen.thaw_depth.empty();
  for_each_row(rows, d.ncols, [&](int r) {
    assert(layer.ty.stored_columns(r) == layer.tx.stored_columns(r));
    const ColumnRange stored = StoredCells(layer.tx, r);
    for (int c = stored.first; c <= stored.last; ++c) {
      if (!d.active(r, c)) {
        layer.tx(r, c) = 0;
        layer.ty(r, c) = 0;
        continue;
      }
      layer.tx(r, c) = FaceTransmissivity(d, layer, frozen, top_layer, layer.kx, r, c, r, c + 1);
      layer.ty(r, c) = FaceTransmissivity(d, layer, frozen, top_layer, layer.ky, r, c, r + 1, c);
    }
  });
}

void ComputeLayerLeakage(const AquiferDomain& d, const AquiferLayer& upper, const AquiferLayer& lower, RowRange rows) {
  for_each_row(rows, d.ncols, [&](int r) {
    const ColumnRange stored = StoredCells(upper.leakage, r);
    for (int c = stored.first; c <= stored.last; ++c) {
      if (!d.own(r, c)) continue;
      if (!d.active(r, c)) {
        upper.leakage(r, c) = 0;
        continue;
      }
      const double hl = lower.h(r, c);
      const double hn = upper.h(r, c);
      const double tl = lower.top(r, c);
      const double delta = hl <= hn && hl < tl ? std::min(tl - hn, 0.0) : hl - hn;
      upper.leakage(r, c) = std::clamp(delta, -1.0, 1.0) * upper.kolmation(r, c);
    }
  });
}

void ApplyFixedHeads(const AquiferDomain& d, const AquiferLayer& layer, RowRange rows) {
  for_each_row(rows, d.ncols, [&](int r) {
    for (int c = 1; c <= d.ncols; ++c) {
      if (!d.active(r, c) || !has_value(layer.fixed_head, r, c)) continue;
      const double fixed = layer.fixed_head(r, c);
      layer.h(r, c) = fixed;
      layer.h_old(r, c) = fixed;
      layer.h_prev(r, c) = fixed;
    }
  });
}

void SorHalfSweep(const AquiferDomain& d, const AquiferLayer& l, ConstGridView storage_top, ConstGridView leakage_above,
                  const SorParameters& p, int colour, RowRange rows, RowSweeps per_row) {
  const double a = p.alpha;
  // Each thread sweeps one band of rows: the cells a row updates share cache lines with the
  // cells the rows above and below read.
  for_each_row_band(rows, d.ncols / 2, [&](int r) {
    // The rows the sweep of row r reads, each taken once from its grid's table: the row
    // itself, and the heads and north faces of the rows beside it. Empty for a grid
    // that is not given (or a row beyond the grid, which is never read).
    const std::span<const double> fixed_head = l.fixed_head.held_row(r);
    const std::span<const double> fixed_flux = l.fixed_flux.held_row(r);
    const std::span<double> h_row = l.h.row(r);
    const std::span<double> h_old_row = l.h_old.row(r);
    const std::span<double> h_prev_row = l.h_prev.held_row(r);
    const std::span<double> iterate = l.iterate.held_row(r);
    const std::array<std::span<const double>, 3> heads = {l.h.held_row(r - 1), h_row, l.h.held_row(r + 1)};
    const std::array<std::span<const double>, 3> old_heads = {l.h_old.held_row(r - 1), h_old_row,
                                                              l.h_old.held_row(r + 1)};
    const std::span<const double> tx = l.tx.held_row(r);
    const std::span<const double> ty = l.ty.held_row(r);
    const std::span<const double> ty_north = l.ty.held_row(r - 1);
    const std::span<const double> top = l.top.held_row(r);
    const std::span<const double> storage = l.storage.held_row(r);
    const std::span<const double> storage_of_top = storage_top.held_row(r);
    const std::span<const double> leakage = l.leakage.held_row(r);
    const std::span<const double> leakage_from_above = leakage_above.held_row(r);
    SweepResult out;
    for (int c = 1 + (r + 1 + colour) % 2; c <= d.ncols; c += 2) {
      if (!d.active(r, c)) continue;
      if (!fixed_head.empty() && fixed_head[c] > kNodata) {
        const double fixed = fixed_head[c];
        h_row[c] = fixed;
        h_old_row[c] = fixed;
        h_prev_row[c] = fixed;
        continue;
      }
      const double dx = d.width(r, c);
      const double dy = d.height(r, c);
      const double h = h_row[c];
      const double h0 = h_old_row[c];
      // The time-weighted head of the neighbour in row r + dr, column cn.
      const auto weighted = [&](int dr, int cn) {
        const auto k = static_cast<std::size_t>(dr + 1);
        return d.exists(r + dr, cn) ? a * heads[k][cn] + (1 - a) * old_heads[k][cn] : h;
      };
      // The faces to the west and north are stored at the neighbour; one outside the basin
      // carries no water, and its value is not read: in a halo row no exchange brings it.
      const double ce = dy / dx * tx[c];
      const double cw = c > 1 && d.has_zone(r, c - 1) ? dy / dx * tx[c - 1] : 0.0;
      const double cs = dx / dy * ty[c];
      const double cn = r > 1 && d.has_zone(r - 1, c) ? dx / dy * ty_north[c] : 0.0;
      const double sum_c = ce + cw + cs + cn;
      const bool full = h0 >= top[c];
      const double s = full ? storage[c] : storage_of_top[c];
      double w = s / p.dt_s * h0 + leakage[c];
      if (!leakage_from_above.empty()) w -= leakage_from_above[c];
      if (!fixed_flux.empty() && fixed_flux[c] > kNodata) w += fixed_flux[c];
      const double denominator = s * dx * dy / p.dt_s + a * sum_c;
      // A cell that neither stores nor conducts water has no head of its own to solve.
      if (!(denominator > 0)) continue;
      const double numerator = w * dx * dy + ce * weighted(0, c + 1) + cw * weighted(0, c - 1) +
                               cs * weighted(1, c) + cn * weighted(-1, c) - (1 - a) * sum_c * h0;
      const double target = numerator / denominator;
      double change = std::abs(target - h);
      if (full) change /= 5;
      out.max_change = std::max(out.max_change, change);
      if (p.adaptive) {
        const double previous = iterate[c];
        double omega = 1;
        if (previous != h) {
          omega = 1 + (target - h) / (h - previous);
          if (omega <= 0) omega = 1;
        }
        omega = std::min(omega, 2.0);
        h_row[c] = h + omega * (target - h);
        iterate[c] = h;
        out.omega_sum += omega;
        out.omega_count += 1;
      } else {
        h_row[c] = p.relaxation != 1 ? h + (target - h) * p.relaxation : target;
      }
    }
    per_row[static_cast<std::size_t>(r)] = out;
  });
}

RowSolverWorkspace::RowSolverWorkspace(int n_threads, int ncols)
    : n_threads_(std::max(1, n_threads)),
      width_(static_cast<std::size_t>(ncols) + 2),
      values_(static_cast<std::size_t>(n_threads_) * 5 * width_, 0.0) {}

void RowSolverWorkspace::Reserve(int n_threads) {
  if (n_threads <= n_threads_) return;
  n_threads_ = n_threads;
  values_.resize(static_cast<std::size_t>(n_threads_) * 5 * width_, 0.0);
}

std::span<double> RowSolverWorkspace::part(int t, int k) {
  return std::span<double>(values_).subspan((static_cast<std::size_t>(t) * 5 + static_cast<std::size_t>(k)) * width_,
                                            width_);
}

double ExplicitFlowRatio(const AquiferDomain& d, const AquiferLayer& l, double dt_s, RowRange rows) {
  double largest = 0;
  const int team = row_team_size(rows, d.ncols);
  const int chunk = row_chunk(d.ncols);
#pragma omp parallel for schedule(dynamic, chunk) num_threads(team) if (team > 1) reduction(max : largest)
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= d.ncols; ++c) {
      if (!d.active(r, c) || has_value(l.fixed_head, r, c)) continue;
      const double s = l.storage(r, c);
      if (!(s > 0)) continue;
      const double dy = d.height(r, c);
      if (r > 1 && d.has_zone(r - 1, c)) {
        largest = std::max(largest, l.ty(r - 1, c) * dt_s / (s * dy * d.height(r - 1, c)));
      }
      if (r < d.nrows) largest = std::max(largest, l.ty(r, c) * dt_s / (s * dy * d.height(r + 1, c)));
    }
  }
  return largest;
}

namespace {

// What a cell of the layer gains per area without lateral flow [m/s]: its fixed flux and
// the leakage from the layer below less the leakage into the layer above.
double vertical_source(const AquiferLayer& l, ConstGridView leakage_above, int r, int c) {
  double q = has_value(l.fixed_flux, r, c) ? l.fixed_flux(r, c) : 0.0;
  if (!l.kolmation.empty()) q += l.leakage(r, c);
  if (!leakage_above.empty()) q -= leakage_above(r, c);
  return q;
}

bool conducts(const AquiferDomain& d, const AquiferLayer& l, int r, int c) {
  return l.tx(r, c) > 0 || l.ty(r, c) > 0 || (c > 1 && d.has_zone(r, c - 1) && l.tx(r, c - 1) > 0) ||
         (r > 1 && d.has_zone(r - 1, c) && l.ty(r - 1, c) > 0);
}

// Whether the neighbour (rn, cn) of (r, c) exchanges water across their face.
bool exchanges(const AquiferDomain& d, int r, int c, int rn, int cn) {
  return d.exists(rn, cn) && d.has_zone(rn, cn) && d.ice(rn, cn) < 1 && !d.closed(r, c, rn, cn);
}

// The tridiagonal system of a run of cells in the work arrays of one thread, indexed by
// column.
struct Tridiagonal {
  std::span<double> lower, diagonal, upper, rhs, x;
};

Tridiagonal SystemOf(RowSolverWorkspace& work, int t) {
  return {work.lower(t), work.diagonal(t), work.upper(t), work.rhs(t), work.solution(t)};
}

std::size_t at(int c) { return static_cast<std::size_t>(c); }

// The equations of the cells first..last of row r: the east-west flow implicit, the
// north-south flow from the heads `start` and the vertical source explicit.
void SetUpSegment(const AquiferDomain& d, const AquiferLayer& l, ConstGridView start, ConstGridView leakage_above,
                  double dt_s, int r, int first, int last, const Tridiagonal& s) {
  for (int c = first; c <= last; ++c) {
    const double dx = d.width(r, c);
    const double dy = d.height(r, c);
    const double storage = l.storage(r, c);
    const double aw = exchanges(d, r, c, r, c - 1) ? l.tx(r, c - 1) / d.width(r, c - 1) : 0.0;
    const double ae = exchanges(d, r, c, r, c + 1) ? l.tx(r, c) / d.width(r, c + 1) : 0.0;
    const double fn =
        exchanges(d, r, c, r - 1, c) ? (start(r - 1, c) - start(r, c)) * l.ty(r - 1, c) / dy / d.height(r - 1, c) : 0.0;
    const double fs =
        exchanges(d, r, c, r + 1, c) ? (start(r + 1, c) - start(r, c)) * l.ty(r, c) / dy / d.height(r + 1, c) : 0.0;
    const double q = vertical_source(l, leakage_above, r, c);
    const std::size_t i = at(c);
    s.diagonal[i] = -dx * storage / dt_s - aw - ae;
    s.lower[i] = aw;
    s.upper[i] = ae;
    s.rhs[i] = dx * (-storage * l.h(r, c) / dt_s - fn - fs - q);
  }
}

// One step of the forward elimination: cell i takes the eliminated cell before it, whose
// diagonal, upper coefficient and right-hand side are given.
void EliminateStep(const Tridiagonal& s, std::size_t i, double diagonal, double upper, double rhs) {
  const double m = s.lower[i] / diagonal;
  s.diagonal[i] -= m * upper;
  s.rhs[i] -= m * rhs;
}

// Forward elimination of the cells from..to, each taking the cell before it.
void Eliminate(const Tridiagonal& s, int from, int to) {
  for (std::size_t i = at(from); i <= at(to); ++i) {
    EliminateStep(s, i, s.diagonal[i - 1], s.upper[i - 1], s.rhs[i - 1]);
  }
}

// Back substitution from the solution of cell `last` down to cell `first`.
void BackSubstitute(const Tridiagonal& s, int first, int last) {
  for (std::size_t i = at(last); i > at(first); --i) {
    s.x[i - 1] = (s.rhs[i - 1] - s.upper[i - 1] * s.x[i]) / s.diagonal[i - 1];
  }
}

// Writes the solution of the cells first..last as their heads; returns the largest change.
double StoreSegment(const AquiferLayer& l, int r, int first, int last, const Tridiagonal& s) {
  double largest = 0;
  for (int c = first; c <= last; ++c) {
    const double value = s.x[at(c)];
    largest = std::max(largest, std::abs(value - l.h(r, c)));
    l.h(r, c) = value;
  }
  return largest;
}

// Neighbours beyond the ends of a run that still conduct (a fixed head, or a cell of
// another process whose run does not go on into this one) enter with their known heads:
// the west end's unless `west_linked`, the east end's unless `east_linked`.
void AddKnownHeads(const AquiferLayer& l, int r, int first, int last, const Tridiagonal& s, bool west_linked,
                   bool east_linked) {
  const std::size_t f = at(first);
  const std::size_t e = at(last);
  if (!west_linked && s.lower[f] != 0) s.rhs[f] -= s.lower[f] * l.h(r, first - 1);
  if (!east_linked && s.upper[e] != 0) s.rhs[e] -= s.upper[e] * l.h(r, last + 1);
}

// Solves the segment of row r from column first to last; returns its largest change.
double SolveSegment(const AquiferDomain& d, const AquiferLayer& l, ConstGridView start, ConstGridView leakage_above,
                    double dt_s, int r, int first, int last, RowSolverWorkspace& work, int t) {
  const Tridiagonal s = SystemOf(work, t);
  SetUpSegment(d, l, start, leakage_above, dt_s, r, first, last, s);
  AddKnownHeads(l, r, first, last, s, false, false);
  Eliminate(s, first + 1, last);
  s.x[at(last)] = s.rhs[at(last)] / s.diagonal[at(last)];
  BackSubstitute(s, first, last);
  return StoreSegment(l, r, first, last, s);
}

// Whether cell (r, c) belongs to a run of the row-wise solution: an active cell without a
// fixed head that conducts.
bool InRun(const AquiferDomain& d, const AquiferLayer& l, int r, int c) {
  return d.active(r, c) && !has_value(l.fixed_head, r, c) && conducts(d, l, r, c);
}

// Walks the cells of row r from column `from` to `to`: a cell without a fixed head that
// does not conduct takes its vertical source alone, a fixed head its head, and each run of
// conducting cells goes to `run(first, last)`, which returns its largest change. Returns the
// largest change of the row.
template <typename Run>
double WalkRow(const AquiferDomain& d, const AquiferLayer& l, ConstGridView leakage_above, double dt_s, int r,
               int from, int to, Run&& run) {
  double largest = 0;
  int c = from;
  while (c <= to) {
    if (!d.active(r, c)) {
      ++c;
      continue;
    }
    if (has_value(l.fixed_head, r, c)) {
      l.h(r, c) = l.fixed_head(r, c);
      ++c;
      continue;
    }
    if (!conducts(d, l, r, c)) {
      const double q = vertical_source(l, leakage_above, r, c);
      if (q != 0 && l.storage(r, c) > 0) {
        const double rise = q * dt_s / l.storage(r, c);
        l.h(r, c) += rise;
        largest = std::max(largest, std::abs(rise));
      }
      ++c;
      continue;
    }
    const int first = c;
    int last = c;
    while (last + 1 <= to && InRun(d, l, r, last + 1) && !d.closed(r, first, r, last + 1)) ++last;
    largest = std::max(largest, run(first, last));
    c = last + 1;
  }
  return largest;
}

// A row whose cells this process computes in part, between the parts of the processes
// computing the cells west and east of it (the decomposition deals the cells in row order,
// so a band shares at most its first and its last row). A run of conducting cells that
// crosses a border is one tridiagonal system, as on one process: its forward elimination
// passes from the west part to the east part, its back substitution back.
struct SharedRow {
  int row = 0;
  int first = 0;  // this process's first and last cell of the row
  int last = 0;
  int west = -1;  // the process computing the cell west of `first` (-1: none)
  int east = -1;  // the process computing the cell east of `last` (-1: none)
  bool west_linked = false;  // whether a run goes on across the west border
  bool east_linked = false;
  bool shared() const { return west >= 0 || east >= 0; }
};

SharedRow ShareOfRow(const AquiferDomain& d, int r) {
  SharedRow share{.row = r};
  for (int c = 1; c <= d.ncols; ++c) {
    if (!d.has_zone(r, c) || !d.own(r, c)) continue;
    if (share.first == 0) share.first = c;
    share.last = c;
  }
  if (share.first == 0) return share;
  const auto other = [&](int c) {
    return c >= 1 && c <= d.ncols && d.has_zone(r, c) && !d.own(r, c) ? static_cast<int>(d.regions(r, c)) : -1;
  };
  share.west = other(share.first - 1);
  share.east = other(share.last + 1);
  return share;
}

// The forward elimination's hand-over across a border: the eliminated diagonal, upper
// coefficient and right-hand side of the west part's last cell.
constexpr std::size_t kHandOver = 3;

// The rows of the band this process shares (its first and last row, or its one row), and
// for each border whether a run crosses it: the processes beside a border tell each other
// whether their cell there belongs to a run.
std::array<SharedRow, 2> SharedRowsOf(const AquiferDomain& d, const AquiferLayer& l, RowRange rows) {
  std::array<SharedRow, 2> shared{};
  if (rows.count() < 1 || d.regions.empty()) return shared;
  shared[0] = ShareOfRow(d, rows.first);
  if (rows.count() > 1) shared[1] = ShareOfRow(d, rows.last);
  std::array<double, 4> mine{};
  std::array<double, 4> theirs{};
  std::array<SentValues, 4> sends;
  std::array<ReceivedValues, 4> receives;
  std::size_t n = 0;
  const auto tell = [&](int row, int column, int peer) {
    mine[n] = InRun(d, l, row, column) ? 1 : 0;
    sends[n] = {std::span<const double>(&mine[n], 1), peer};
    receives[n] = {std::span<double>(&theirs[n], 1), peer};
    ++n;
  };
  for (const SharedRow& s : shared) {
    if (s.west >= 0) tell(s.row, s.first, s.west);
    if (s.east >= 0) tell(s.row, s.last, s.east);
  }
  exchange_with_peers(std::span(sends).first(n), std::span(receives).first(n));
  n = 0;
  const auto linked = [&](int row, int west_column) {
    const bool both = mine[n] == 1 && theirs[n] == 1;
    ++n;
    return both && !d.closed(row, west_column, row, west_column + 1);
  };
  for (SharedRow& s : shared) {
    if (s.west >= 0) s.west_linked = linked(s.row, s.first - 1);
    if (s.east >= 0) s.east_linked = linked(s.row, s.last);
  }
  return shared;
}

// The part of a shared row this process solves, in two halves: Begin solves every run but
// one that goes on east, whose forward elimination it hands east; Finish takes the head of
// the east part's first cell and completes that run. A run that goes on from the west
// waits for the west part's hand-over and, once solved, sends its first head back.
class SharedRowSolution {
 public:
  SharedRowSolution(const AquiferDomain& d, const AquiferLayer& l, ConstGridView start, ConstGridView leakage_above,
                    double dt_s, const SharedRow& share, RowSolverWorkspace& work, int t)
      : d_(d), l_(l), start_(start), above_(leakage_above), dt_s_(dt_s), share_(share), s_(SystemOf(work, t)) {}

  void Begin() {
    const int r = share_.row;
    largest_ = WalkRow(d_, l_, above_, dt_s_, r, share_.first, share_.last, [&](int first, int last) {
      const bool from_west = share_.west_linked && first == share_.first;
      const bool to_east = share_.east_linked && last == share_.last;
      SetUpSegment(d_, l_, start_, above_, dt_s_, r, first, last, s_);
      AddKnownHeads(l_, r, first, last, s_, from_west, to_east);
      if (from_west) {
        std::array<double, kHandOver> west{};
        receive_from_peer(west, share_.west);
        EliminateStep(s_, at(first), west[0], west[1], west[2]);
      }
      Eliminate(s_, first + 1, last);
      if (to_east) {
        const std::size_t e = at(last);
        const std::array<double, kHandOver> hand_over{s_.diagonal[e], s_.upper[e], s_.rhs[e]};
        send_to_peer(hand_over, share_.east);
        open_ = {first, last};
        return 0.0;
      }
      s_.x[at(last)] = s_.rhs[at(last)] / s_.diagonal[at(last)];
      return Complete(first, last);
    });
  }

  // Returns the largest change of the row.
  double Finish() {
    if (open_.last >= open_.first) {
      double east_head = 0;
      receive_from_peer(std::span<double>(&east_head, 1), share_.east);
      const std::size_t e = at(open_.last);
      s_.x[e] = (s_.rhs[e] - s_.upper[e] * east_head) / s_.diagonal[e];
      largest_ = std::max(largest_, Complete(open_.first, open_.last));
    }
    return largest_;
  }

 private:
  double Complete(int first, int last) {
    BackSubstitute(s_, first, last);
    if (share_.west_linked && first == share_.first) {
      send_to_peer(std::span<const double>(&s_.x[at(first)], 1), share_.west);
    }
    return StoreSegment(l_, share_.row, first, last, s_);
  }

  const AquiferDomain& d_;
  const AquiferLayer& l_;
  ConstGridView start_;
  ConstGridView above_;
  double dt_s_;
  SharedRow share_;
  Tridiagonal s_;
  double largest_ = 0;
  ColumnRange open_{1, 0};
};

}  // namespace

double SolveRowsImplicitLayer(const AquiferDomain& d, const AquiferLayer& l, ConstGridView start,
                              ConstGridView leakage_above, double dt_s, RowRange rows, RowSolverWorkspace& work,
                              std::span<double> per_row_max) {
  const std::array<SharedRow, 2> shared = SharedRowsOf(d, l, rows);
  const auto is_shared = [&](int r) {
    return std::ranges::any_of(shared, [&](const SharedRow& s) { return s.shared() && s.row == r; });
  };
  for_each_row_by_thread(rows, d.ncols, [&](int r, int t) {
    if (is_shared(r)) return;
    per_row_max[static_cast<std::size_t>(r)] =
        WalkRow(d, l, leakage_above, dt_s, r, 1, d.ncols, [&](int first, int last) {
          return SolveSegment(d, l, start, leakage_above, dt_s, r, first, last, work, t);
        });
  });
  // The shared rows, on the calling thread, each with its own work arrays, ordered so that
  // a process waits only for the parts of its own rows: first a row whose run goes on east
  // alone hands its elimination east, then a row that goes on from the west is solved
  // (waiting for its west part, and for its east part where it goes on east too), then the
  // first row's run is completed with the head its east part sent back.
  work.Reserve(2);
  std::array<std::optional<SharedRowSolution>, 2> solutions;
  for (std::size_t k = 0; k < shared.size(); ++k) {
    if (shared[k].shared()) {
      solutions[k].emplace(d, l, start, leakage_above, dt_s, shared[k], work, static_cast<int>(k));
    }
  }
  const auto finish = [&](std::size_t k) {
    per_row_max[static_cast<std::size_t>(shared[k].row)] = solutions[k]->Finish();
  };
  for (std::size_t k = 0; k < shared.size(); ++k) {
    if (solutions[k] && shared[k].west < 0) solutions[k]->Begin();
  }
  for (std::size_t k = 0; k < shared.size(); ++k) {
    if (!solutions[k] || shared[k].west < 0) continue;
    solutions[k]->Begin();
    finish(k);
  }
  for (std::size_t k = 0; k < shared.size(); ++k) {
    if (solutions[k] && shared[k].west < 0) finish(k);
  }
  double largest = 0;
  for (int r = rows.first; r <= rows.last; ++r) largest = std::max(largest, per_row_max[static_cast<std::size_t>(r)]);
  return largest;
}

void ComputeLayerFlows(const AquiferDomain& d, const AquiferLayer& l, RowRange rows) {
  const auto flux = [&](int r, int c, int rn, int cn, ConstGridView k, double length) {
    if (!d.exists(rn, cn) || d.ice(rn, cn) >= 1) return 0.0;
    if (!d.has_zone(rn, cn)) return kNodata;
    return (l.h(r, c) - l.h(rn, cn)) * k(r, c) / length;
  };
  for_each_row(rows, d.ncols, [&](int r) {
    assert(l.qy.stored_columns(r) == l.qx.stored_columns(r));
    const ColumnRange stored = StoredCells(l.qx, r);
    for (int c = stored.first; c <= stored.last; ++c) {
      if (!d.own(r, c)) continue;
      if (!d.has_zone(r, c) || d.ice(r, c) >= 1) {
        l.qx(r, c) = 0;
        l.qy(r, c) = 0;
        continue;
      }
      l.qx(r, c) = flux(r, c, r, c + 1, l.kx, d.width(r, c));
      l.qy(r, c) = flux(r, c, r + 1, c, l.ky, d.height(r, c));
    }
  });
}

CellVolumes LayerCellVolumes(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n, double dt_s, int r,
                             int c, double alpha) {
  const AquiferLayer& l = layers[static_cast<std::size_t>(n)];
  const int n_layers = static_cast<int>(layers.size()) - 1;
  CellVolumes v;
  const double dx = d.width(r, c);
  const double dy = d.height(r, c);
  const auto weighted = [&](int rw, int cw) { return alpha * l.h(rw, cw) + (1 - alpha) * l.h_old(rw, cw); };
  const double h = weighted(r, c);
  const double h0 = l.h_old(r, c);
  const double b = l.thickness(r, c);
  // A lower layer that is full holds, besides its thickness, the water its head above the
  // top has pressed into it (S · (h − top)): the same water its balance and the inflows of
  // the faces count, so the tracer that comes or goes with that water stays counted. The
  // top layer's water above its top is the soil's surface water, which the soil model mixes.
  const double above_top = n > 1 ? h0 - l.top(r, c) : std::min(h0 - l.top(r, c), 0.0);
  const double sat = std::max(0.0, b + above_top);
  // The layer's own coefficient: a lower layer holds its own water, not the top layer's share.
  const bool own_water = l.mixing_water.empty() || l.mixing_water(r, c) < 0;
  v.stored = own_water ? l.storage(r, c) * dx * dy * sat : l.mixing_water(r, c) * dx * dy;
  if (n > 1 && own_water && !l.drained_storage.empty()) {
    const double t = l.top(r, c);
    const double below_top = std::min(l.h(r, c), t) - std::min(h0, t);
    if (below_top != 0) v.unheld = (l.drained_storage(r, c) - l.storage(r, c)) * below_top * dx * dy;
  }
  const auto lateral = [&](int rn, int cn, double t, double q, double length, double across,
                           bool north_south) -> std::optional<double> {
    if (!d.exists(rn, cn) || !d.has_zone(rn, cn) || q == kNodata) return std::nullopt;
    const ConstGridView heads = north_south ? l.ns_heads : l.ew_heads;
    const double difference = !heads.empty() ? heads(rn, cn) - heads(r, c) : weighted(rn, cn) - h;
    return difference / length * t * across * dt_s;
  };
  v.east = lateral(r, c + 1, l.tx(r, c), l.qx(r, c), dx, dy, false);
  if (c > 1) v.west = lateral(r, c - 1, l.tx(r, c - 1), l.qx(r, c - 1), dx, dy, false);
  v.south = lateral(r + 1, c, l.ty(r, c), l.qy(r, c), dy, dx, true);
  if (r > 1) v.north = lateral(r - 1, c, l.ty(r - 1, c), l.qy(r - 1, c), dy, dx, true);
  if (n > 1) v.above = -layers[static_cast<std::size_t>(n - 1)].leakage(r, c) * dx * dy * dt_s;
  if (n < n_layers) v.below = l.leakage(r, c) * dx * dy * dt_s;
  return v;
}

double CellVolumes::inflow() const {
  double sum = 0;
  for (const std::optional<double>& f : {east, west, south, north, above, below}) sum += f.value_or(0.0);
  return sum;
}

namespace {

// The water a cell of the layer stored over the sub-step per area [m]. Without an unconfined
// coefficient the layer stores its own coefficient per metre of head. With it, the layer is
// confined above its top, storing its own coefficient, and drains below its top as the
// top layer does; a head that crosses the top stores each coefficient for its part on
// either side, so that the water a layer holds follows from its head alone.
double StoredWater(const AquiferLayer& l, ConstGridView unconfined_storage, int r, int c) {
  const double h = l.h(r, c);
  const double h0 = l.h_old(r, c);
  if (unconfined_storage.empty()) return l.storage(r, c) * (h - h0);
  const double t = l.top(r, c);
  return l.storage(r, c) * (std::max(h, t) - std::max(h0, t)) +
         unconfined_storage(r, c) * (std::min(h, t) - std::min(h0, t));
}

}  // namespace

void ComputeLayerBalance(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n, double dt_s,
                         ConstGridView unconfined_storage, RowRange rows, double alpha, bool add) {
  const AquiferLayer& l = layers[static_cast<std::size_t>(n)];
  for_each_row(rows, d.ncols, [&](int r) {
    for (int c = 1; c <= d.ncols; ++c) {
      if (!d.own(r, c) || !d.has_zone(r, c)) continue;
      if (d.ice(r, c) >= 1) {
        l.balance(r, c) = 0;
        continue;
      }
      const double area = d.width(r, c) * d.height(r, c);
      const CellVolumes v = LayerCellVolumes(d, layers, n, dt_s, r, c, alpha);
      // A fixed head holds its cell; a fixed flux feeds every other cell.
      const bool fed = !has_value(l.fixed_head, r, c) && has_value(l.fixed_flux, r, c);
      const double fed_m = fed ? l.fixed_flux(r, c) * dt_s : 0.0;
      const double balance = (StoredWater(l, unconfined_storage, r, c) - v.inflow() / area - fed_m) * 1000;
      l.balance(r, c) = add ? l.balance(r, c) + balance : balance;
    }
  });
}

void CloseLayerBalanceThroughLeakage(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n, double dt_s,
                                     double alpha, ConstGridView unconfined_storage, RowRange rows) {
  const AquiferLayer& l = layers[static_cast<std::size_t>(n)];
  const AquiferLayer& above = layers[static_cast<std::size_t>(n - 1)];
  for_each_row(rows, d.ncols, [&](int r) {
    for (int c = 1; c <= d.ncols; ++c) {
      if (!d.active(r, c) || has_value(l.fixed_head, r, c)) continue;
      const double area = d.width(r, c) * d.height(r, c);
      const CellVolumes v = LayerCellVolumes(d, layers, n, dt_s, r, c, alpha);
      const double q = has_value(l.fixed_flux, r, c) ? l.fixed_flux(r, c) : 0.0;
      const double received = (v.inflow() - v.above.value_or(0.0)) / (area * dt_s) + q;
      above.leakage(r, c) = received - StoredWater(l, unconfined_storage, r, c) / dt_s;
    }
  });
}

Oscillations CountLayerOscillations(const AquiferDomain& d, const AquiferLayer& l, double limit, RowRange rows,
                                    std::span<Oscillations> per_row) {
  for_each_row(rows, d.ncols, [&](int r) {
    Oscillations o;
    for (int c = 1; c <= d.ncols; ++c) {
      if (!d.own(r, c) || !d.has_zone(r, c)) continue;
      const double before = l.h_old(r, c) - l.h_prev(r, c);
      const double now = l.h(r, c) - l.h_old(r, c);
      if ((before > limit && now < -limit) || (before < -limit && now > limit)) {
        o.count += 1;
        o.sum += std::abs(now);
        o.largest = std::max(o.largest, std::abs(now));
      }
    }
    per_row[static_cast<std::size_t>(r)] = o;
  });
  Oscillations total;
  for (int r = rows.first; r <= rows.last; ++r) {
    const Oscillations& o = per_row[static_cast<std::size_t>(r)];
    total.count += o.count;
    total.sum += o.sum;
    total.largest = std::max(total.largest, o.largest);
  }
  return total;
}

}  // namespace tolvo
