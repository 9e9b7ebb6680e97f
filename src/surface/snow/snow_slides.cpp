/*
 * Runs one snow-slide pass over a process's band. The constructor resets the output grids, turns
 * tracer storage into mass and normalises each zone cell's outgoing shares. Round takes every
 * ready cell, and Finish adds the late arrivals and puts deposits back into the stores. Work grids
 * (shares, taken flags, outflows) cover the held rows so halo exchanges can fill them, while the
 * per-cell vectors cover only own rows, addressed by Index. The caller exchanges share_grids once,
 * then alternates Round with outflow_grids exchanges until no process has cells waiting, and only
 * then calls Finish.
 */
#include "surface/snow/snow_slides.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tolvo {
namespace {

// Scales a store (total, liquid, solid) to the new total, keeping its liquid share; an
// empty store takes the new total as solid snow.
void ScaleStore(double& total, double& liquid, double& solid, double new_total) {
  // Example: total 10, liquid 2 and new total 8 give liquid 1.6 and solid 6.4; a total of zero or
  // below has no share to keep.
  if (total > 0) {
    const double liquid_share = liquid / total;
    total = new_total;
    liquid = new_total * liquid_share;
    solid = new_total - liquid;
  } else {
    liquid = 0;
    total = new_total;
    solid = new_total;
  }
}

// A grid of zeros over the held rows; none on a process without rows.
Grid HeldGrid(const SlideSetting& s) {
  if (s.held_rows.count() <= 0) return {};
  // With held columns, the work grids store only the columns of the zones and their neighbours in
  // each row.
  Grid grid = s.held_columns.empty() ? Grid(s.held_rows.first, s.held_rows.last, s.ncols, s.nrows)
                                     : Grid(s.held_rows.first, s.held_rows.last, s.ncols, s.nrows, s.held_columns);
  // Zero matters here: a zero share sends nothing, and a zero in taken_ marks a cell not yet
  // taken.
  grid.fill(0);
  return grid;
}

}  // namespace

void SortForSlides(std::vector<SlideCell>& cells, ConstGridView elevation) {
  std::sort(cells.begin(), cells.end(),
            [elevation](const SlideCell& a, const SlideCell& b) { return TakenBefore(elevation, a, b); });
}

SnowSlidePass::SnowSlidePass(const SlideSetting& setting, std::span<const SlideCell> order, SlideStores pack,
                             SlideStores glacier, GridView input_mass, GridView mobile_mass, GridView deposition,
                             std::vector<SlideTracer> tracers)
    : s_(setting),
      order_(order),
      pack_(pack),
      glacier_(glacier),
      input_(input_mass),
      mobile_(mobile_mass),
      deposition_(deposition) {
  for (Grid& g : share_) g = HeldGrid(s_);
  taken_ = HeldGrid(s_);
  outflow_ = HeldGrid(s_);
  // The per-cell work of the own rows holds the columns the work grids store in each row.
  std::size_t own_cells = 0;
  // One offset per own row; a row whose clamped column range is empty adds no cells, hence the max
  // with 0.
  for (int r = s_.own_rows.first; r <= s_.own_rows.last; ++r) {
    const ColumnRange columns = WorkColumns(r);
    row_start_.push_back(own_cells);
    own_cells += static_cast<std::size_t>(std::max(columns.last - columns.first + 1, 0));
  }
  released_.assign(own_cells, 0);
  moves_.assign(own_cells, 0);
  // Outside the zones the grids hold nodata in the cells they store.
  for (int r = s_.own_rows.first; r <= s_.own_rows.last; ++r) {
    // Every column is tested, but a grid is written only where it holds the cell, since grids may
    // store part of a row.
    for (int c = 1; c <= s_.ncols; ++c) {
      if (s_.zone(r, c) != s_.nodata) continue;
      for (const GridView& grid : {input_, mobile_, deposition_}) {
        if (grid.holds(r, c)) grid(r, c) = s_.nodata;
      }
    }
  }
  for (const SlideTracer& t : tracers) {
    TracerWork& w = tracers_.emplace_back();
    w.tracer = t;
    w.pack.assign(own_cells, 0);
    w.deposition.assign(own_cells, 0);
    w.mobile.assign(own_cells, 0);
    w.outflow = HeldGrid(s_);
  }
  for (const SlideCell& y : order_) {
    const int r = y.r;
    const int c = y.c;
    // Deposit, input and mobile snow accumulate from zero during Take and Arrivals.
    deposition_(r, c) = input_(r, c) = mobile_(r, c) = 0;
    const std::size_t i = Index(r, c);
    // An evaporating tracer is held as the concentration of the pack's water.
    for (TracerWork& w : tracers_) {
      // w.pack always holds mass per area: an evaporating tracer's concentration is multiplied by
      // the pack's water here, and Finish divides it back.
      w.pack[i] = w.tracer.storage(r, c) * (w.tracer.evaporating ? pack_.total(r, c) : 1.0);
    }
    const std::array<SlideCell, 4> to{{{r - 1, c}, {r, c - 1}, {r, c + 1}, {r + 1, c}}};
    std::array<double, 4> share{};
    double sum = 0;
    // Shares go only to neighbours inside the grid and in the same zone, then are normalised to
    // sum 1. Example: north 0.2, west 0.2, east 0.6 with west in another zone give sum 0.8 and
    // shares 0.25 and 0.75.
    for (std::size_t k = 0; k < 4; ++k) {
      const SlideCell n = to[k];
      const bool inside = n.r >= 1 && n.r <= s_.nrows && n.c >= 1 && n.c <= s_.ncols;
      const bool same_zone = inside && s_.zone(n.r, n.c) != s_.nodata && s_.zone(n.r, n.c) == s_.zone(r, c);
      share[k] = same_zone ? s_.fraction[k](r, c) : 0;
      sum += share[k];
    }
    // The negated test also catches a NaN sum; moves_ stays 0 and this cell's share grids stay
    // zero.
    if (!(sum > 0)) continue;  // the snow stays in the cell
    moves_[i] = 1;
    for (std::size_t k = 0; k < 4; ++k) share_[k](r, c) = share[k] / sum;
  }
  // pending_ indexes order_ in sort order, so an own earlier sender is always visited before its
  // receiver within a round.
  pending_.resize(order_.size());
  for (std::size_t k = 0; k < pending_.size(); ++k) pending_[k] = k;
  waiting_.reserve(pending_.size());
}

std::vector<GridView> SnowSlidePass::share_grids() {
  std::vector<GridView> grids;
  for (Grid& g : share_) grids.push_back(g.view());
  return grids;
}

std::vector<GridView> SnowSlidePass::outflow_grids() {
  // taken_ travels with the outflows so that Ready sees which halo cells of other processes have
  // been taken.
  std::vector<GridView> grids = {taken_.view(), outflow_.view()};
  for (TracerWork& w : tracers_) grids.push_back(w.outflow.view());
  return grids;
}

ColumnRange SnowSlidePass::WorkColumns(int r) const {
  // Held column ranges are clamped to the grid's columns so that Index and the grids stay in
  // range.
  if (s_.held_columns.empty()) return {1, s_.ncols};
  const ColumnRange stored = s_.held_columns[static_cast<std::size_t>(r)];
  return {std::max(stored.first, 1), std::min(stored.last, s_.ncols)};
}

std::size_t SnowSlidePass::Index(int r, int c) const {
  assert(r >= s_.own_rows.first && r <= s_.own_rows.last && WorkColumns(r).contains(c));
  const ColumnRange columns = WorkColumns(r);
  // Example: own rows starting at 5 and row 6 holding columns 3..7 put cell (6, 4) at
  // row_start_[1] + 1.
  return row_start_[static_cast<std::size_t>(r - s_.own_rows.first)] + static_cast<std::size_t>(c - columns.first);
}

double SnowSlidePass::ShareInto(int rn, int cn, int r, int c) const {
  if (rn < 1 || rn > s_.nrows || cn < 1 || cn > s_.ncols) return 0;
  // The sender's direction towards (r, c): it lies north, west, east or south of it.
  std::size_t k = 0;
  // k is the direction seen from the sender: one north of (r, c) passes south (3), one west passes
  // east (2), one east passes west (1), otherwise it lies south and passes north (0).
  if (rn < r) {
    k = 3;
  } else if (cn < c) {
    k = 2;
  } else if (cn > c) {
    k = 1;
  }
  // Reads the sender's share from the halo, so share_grids must be exchanged before the first
  // round.
  return share_[k](rn, cn);
}

bool SnowSlidePass::Ready(SlideCell y) const {
  const std::array<SlideCell, 4> from{{{y.r - 1, y.c}, {y.r, y.c - 1}, {y.r, y.c + 1}, {y.r + 1, y.c}}};
  for (const SlideCell& x : from) {
    if (!(ShareInto(x.r, x.c, y.r, y.c) > 0)) continue;
    // Only earlier senders with a positive share hold y back; a halo cell's taken flag is as
    // recent as the last exchange.
    if (TakenBefore(s_.elevation, x, y) && taken_(x.r, x.c) == 0) return false;
  }
  return true;
}

void SnowSlidePass::Arrivals(SlideCell y, bool earlier) {
  struct Arrival {
    SlideCell x;
    double share;
  };
  std::array<Arrival, 4> arrivals{};
  std::size_t n = 0;
  const std::array<SlideCell, 4> from{{{y.r - 1, y.c}, {y.r, y.c - 1}, {y.r, y.c + 1}, {y.r + 1, y.c}}};
  for (const SlideCell& x : from) {
    const double share = ShareInto(x.r, x.c, y.r, y.c);
    // Each call adds only one group, so every sender's outflow is added once across Take and
    // Finish.
    if (!(share > 0) || TakenBefore(s_.elevation, x, y) != earlier) continue;
    // Insert in the order in which the senders were taken.
    std::size_t k = n++;
    // Insertion sort over at most four senders keeps the sums in global take order, independent of
    // the band layout.
    for (; k > 0 && TakenBefore(s_.elevation, x, arrivals[k - 1].x); --k) arrivals[k] = arrivals[k - 1];
    arrivals[k] = {x, share};
  }
  const std::size_t i = Index(y.r, y.c);
  for (std::size_t k = 0; k < n; ++k) {
    const SlideCell x = arrivals[k].x;
    const double share = arrivals[k].share;
    // Example: deposit 3 plus share 0.5 of an outflow of 10 gives D 8; with limit 5, kept is
    // 0.625, deposition becomes 5 and 3 goes to mobile.
    const double D = deposition_(y.r, y.c) + share * outflow_(x.r, x.c);
    const double limit = s_.max_deposition(y.r, y.c);
    // The deposit over the limit moves on, carrying its share of the deposit's tracer.
    const double kept = limit >= D || !(D > 0) ? 1.0 : limit / D;
    // The tracer already deposited is rescaled together with the arrival, as the water deposit is
    // cut from D to limit.
    for (TracerWork& w : tracers_) {
      const double arriving = w.deposition[i] + share * w.outflow(x.r, x.c);
      w.deposition[i] = arriving * kept;
      w.mobile[i] += arriving - arriving * kept;
    }
    if (limit >= D) {
      deposition_(y.r, y.c) = D;
    } else {
      // When Finish calls this for an already taken cell, the excess stays in mobile_ and enters
      // the cell's stores.
      mobile_(y.r, y.c) += D - limit;
      deposition_(y.r, y.c) = limit;
    }
  }
}

void SnowSlidePass::Take(SlideCell y) {
  // Earlier senders' outflows must be in the deposit and mobile snow before F is formed.
  Arrivals(y, true);
  const int r = y.r;
  const int c = y.c;
  const std::size_t i = Index(r, c);
  // Without a glacier grid, m is 0 and the whole cell counts as pack.
  const double m = s_.glacier_fraction.empty() ? 0.0 : std::clamp(s_.glacier_fraction(r, c), 0.0, 1.0);
  const double frac = s_.slide_mass_frac;
  const double T = pack_.total(r, c);
  const bool glacier_snow = !glacier_.total.empty() && glacier_.total(r, c) > 0;
  bool released_now = false;
  input_(r, c) = 0;
  if ((T > 0 || glacier_snow) && s_.slope(r, c) >= s_.min_slide_slope) {
    if (m < 1 && T > 0) {
      // The pack depth refers to the non-glacier part, hence the 1 - m weight. Example: T 100,
      // frac 0.01, m 0 give input 1 and leave 99 in the pack.
      input_(r, c) = T * frac * (1 - m);
      ScaleStore(pack_.total(r, c), pack_.liquid(r, c), pack_.solid(r, c), T - frac * T);
      released_[i] = 1;
      released_now = true;
    }
    if (glacier_snow && m > 0) {
      const double Tg = glacier_.total(r, c);
      input_(r, c) += m * (Tg * frac);
      ScaleStore(glacier_.total(r, c), glacier_.liquid(r, c), glacier_.solid(r, c), Tg - frac * Tg);
    }
  }
  for (TracerWork& w : tracers_) {
    double in = 0;
    if (released_now) {
      // The tracer leaves the pack by the same frac and (1 - m) weight as the water.
      const double released = w.pack[i] * frac;
      w.pack[i] -= released;
      in = released * (1 - m);
    }
    w.mobile[i] += in;
  }
  // Example: input 1 and mobile 2 give F 3.
  const double F = input_(r, c) + mobile_(r, c);
  outflow_(r, c) = F;
  for (TracerWork& w : tracers_) w.outflow(r, c) = w.mobile[i];
  // A cell with outgoing shares passes F on and keeps nothing mobile; one without keeps F and the
  // tracer's mobile mass, which Finish puts into its stores.
  if (moves_[i] != 0) {
    mobile_(r, c) = 0;
    for (TracerWork& w : tracers_) w.mobile[i] = 0;
  } else {
    mobile_(r, c) = F;
  }
  // Set last, so Ready here and on other processes sees a final outflow.
  taken_(r, c) = 1;
}

std::size_t SnowSlidePass::Round() {
  waiting_.clear();
  // Cells taken earlier in this round count at once, since Take sets taken_ immediately.
  for (const std::size_t k : pending_) {
    const SlideCell y = order_[k];
    if (Ready(y)) {
      Take(y);
    } else {
      waiting_.push_back(k);
    }
  }
  // Zero means this process is done, but the caller still exchanges until every process reports
  // zero.
  std::swap(pending_, waiting_);
  return pending_.size();
}

void SnowSlidePass::Finish() {
  assert(pending_.empty());
  // Every outflow is final now, so the arrivals from later senders can be added.
  for (const SlideCell& y : order_) {
    Arrivals(y, false);
    // Deposited and stranded mobile snow enters the stores of its cell, on a glacier cell
    // both parts (each a depth over its own area).
    const int r = y.r;
    const int c = y.c;
    const std::size_t i = Index(r, c);
    const double G = s_.glacier_fraction.empty() ? 0.0 : std::clamp(s_.glacier_fraction(r, c), 0.0, 1.0);
    // A is a depth added to each store over its own area, so a partly glaciated cell puts it into
    // both.
    const double A = deposition_(r, c) + mobile_(r, c);
    if (G < 1) ScaleStore(pack_.total(r, c), pack_.liquid(r, c), pack_.solid(r, c), pack_.total(r, c) + A);
    if (G > 0) ScaleStore(glacier_.total(r, c), glacier_.liquid(r, c), glacier_.solid(r, c), glacier_.total(r, c) + A);
    // Only cells whose pack changed take new tracer values; the others keep theirs to the
    // last bit.
    if (!(released_[i] != 0 || (G < 1 && A > 0))) continue;
    for (TracerWork& w : tracers_) {
      // Only the pack gains tracer; the glacier stores carry none.
      if (G < 1) w.pack[i] += w.deposition[i] + w.mobile[i];
      // A pack left without water keeps the concentration it had.
      if (!w.tracer.evaporating) {
        w.tracer.storage(r, c) = w.pack[i];
      } else if (pack_.total(r, c) > 0) {
        // Back from mass to concentration by the pack's new water.
        w.tracer.storage(r, c) = w.pack[i] / pack_.total(r, c);
      }
    }
  }
}

}  // namespace tolvo
