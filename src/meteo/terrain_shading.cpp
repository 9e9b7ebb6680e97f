#include "meteo/terrain_shading.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

namespace tolvo {
namespace {

// The value of pi the quadrant test of the walks has always used.
constexpr double kPi = 3.14159265359;

bool NorthernSun(double azimuth) { return azimuth <= kPi / 2 || azimuth > 3 * kPi / 2; }

}  // namespace

int ShadingRowDirection(ShadingSun sun) { return NorthernSun(sun.azimuth) ? 1 : -1; }

BandShading::BandShading(const ShadingTerrain& terrain, ShadingSun sun, RowRange walked, GridView shadow,
                         RowRange marked, std::span<double> heights, std::span<WalksIntoBand> leaving)
    : terrain_(terrain),
      walked_(walked),
      shadow_(shadow),
      marked_(marked),
      heights_(heights),
      leaving_(leaving) {
  const double a = sun.azimuth;
  const bool northern = NorthernSun(a);
  const bool eastern = a <= kPi;
  sun_row_ = northern ? 1 : terrain.nrows;
  sun_col_ = eastern ? terrain.ncols : 1;
  line_.dr = northern ? 1 : -1;
  line_.dc = eastern ? -1 : 1;
  const double sin_a = std::sin(a);
  const double cos_a = std::cos(a);
  const double tan_e = std::tan(sun.elevation);
  line_.columns_dominate = std::fabs(cos_a) <= 0.707106781;
  if (line_.columns_dominate) {
    line_.error_start = -(terrain.ncols / 2);
    line_.error_step = static_cast<long long>(std::floor(std::fabs(terrain.ncols * cos_a / sin_a)));
    line_.error_reset = terrain.ncols;
    line_.sink = tan_e * terrain.cellsize / std::fabs(sin_a);
  } else {
    line_.error_start = -(terrain.nrows / 2);
    line_.error_step = static_cast<long long>(std::floor(std::fabs(terrain.nrows * sin_a / cos_a)));
    line_.error_reset = terrain.nrows;
    line_.sink = tan_e * terrain.cellsize / std::fabs(cos_a);
  }
  assert(std::ranges::all_of(leaving, [](const WalksIntoBand& w) {
    return w.from_edge.empty() && w.from_sun_row.empty();
  }));
}

std::size_t BandShading::NextHandOver(int r) const {
  std::size_t next = 0;
  while (next < leaving_.size() && leaving_[next].row * line_.dr <= r * line_.dr) ++next;
  return next;
}

void BandShading::Walk(int r, int c, long long error, double height, bool from_sun_row) const {
  if (leaving_.empty()) {
    WalkOn<false>(r, c, error, height, from_sun_row);
  } else {
    WalkOn<true>(r, c, error, height, from_sun_row);
  }
}

template <bool kHandsOver>
void BandShading::WalkOn(int r, int c, long long error, double height, bool from_sun_row) const {
  const ShadingTerrain& t = terrain_;
  std::size_t next = kHandsOver ? NextHandOver(r) : 0;
  for (;;) {
    // About to step into the first row of a band beyond: hand the walk over as it stands.
    if constexpr (kHandsOver) {
      if (next < leaving_.size() && leaving_[next].row == r + line_.dr &&
          (!line_.columns_dominate || error + line_.error_step >= 0)) {
        for (; next < leaving_.size() && leaving_[next].row == r + line_.dr; ++next) {
          (from_sun_row ? leaving_[next].from_sun_row : leaving_[next].from_edge).push_back({c, error, height});
        }
      }
    }
    if (!line_.columns_dominate || height > t.nodata) height -= line_.sink;
    error += line_.error_step;
    if (line_.columns_dominate) {
      c += line_.dc;
      if (error >= 0) {
        r += line_.dr;
        error -= line_.error_reset;
      }
    } else {
      r += line_.dr;
      if (error >= 0) {
        c += line_.dc;
        error -= line_.error_reset;
      }
    }
    if (r < 1 || r > t.nrows || c < 1 || c > t.ncols || Beyond(r)) return;
    if (t.zone(r, c) == t.nodata) continue;
    const double ground = t.elevation(r, c);
    const bool shaded = height > ground;
    if (marked_.contains(r)) shadow_(r, c) = shaded ? 1 : 0;
    if (!shaded) height = ground;
  }
}

// The walks from every column of the sun-facing row share one line, so at each step they
// stand side by side in one row, and they never meet in a cell (each row is reached at
// one step, each column there by one walk), so their order does not matter.
void BandShading::WalkSideBySide(int r, long long error, int first, int last) const {
  const ShadingTerrain& t = terrain_;
  const int lowest = first;
  const int highest = last;
  std::size_t next = NextHandOver(r);
  int offset = 0;  // columns moved so far
  for (;;) {
    if (next < leaving_.size() && leaving_[next].row == r + line_.dr) {
      for (; next < leaving_.size() && leaving_[next].row == r + line_.dr; ++next) {
        for (int j = first; j <= last; ++j) {
          leaving_[next].from_sun_row.push_back({j + offset, error, heights_[static_cast<std::size_t>(j)]});
        }
      }
    }
    error += line_.error_step;
    r += line_.dr;
    if (error >= 0) {
      offset += line_.dc;
      error -= line_.error_reset;
    }
    if (r < 1 || r > t.nrows || Beyond(r)) return;
    // The walks still inside the grid: the others left it for good.
    first = std::max(lowest, 1 - offset);
    last = std::min(highest, t.ncols - offset);
    if (first > last) return;
    const std::span<const double> ground = t.elevation.row(r);
    const std::span<const double> zone = t.zone.row(r);
    const bool mark = marked_.contains(r);
    const std::span<double> shadow = mark ? shadow_.row(r) : std::span<double>();
    for (int j = first; j <= last; ++j) {
      const std::size_t c = static_cast<std::size_t>(j + offset);
      double height = heights_[static_cast<std::size_t>(j)] - line_.sink;
      if (zone[c] != t.nodata) {
        const bool shaded = height > ground[c];
        if (mark) shadow[c] = shaded ? 1 : 0;
        if (!shaded) height = ground[c];
      }
      heights_[static_cast<std::size_t>(j)] = height;
    }
  }
}

void BandShading::WalkEdgeStarts(RowRange starts) const {
  const int first = std::max(starts.first, walked_.first);
  const int last = std::min(starts.last, walked_.last);
  if (first > last) return;
  // From the rows away from the sun towards the sun-facing row, as the whole grid does.
  const int row_step = -line_.dr;
  const int far_row = line_.dr > 0 ? last : first;
  for (int r = far_row; first <= r && r <= last; r += row_step) {
    if (r != sun_row_) Walk(r, sun_col_, line_.error_start, terrain_.elevation(r, sun_col_), false);
  }
}

void BandShading::WalkEntering(const WalksIntoBand& entering) const {
  const int before = entering.row - line_.dr;
  for (const WalkAtBandEdge& w : entering.from_edge) Walk(before, w.column, w.error, w.height, false);
  if (entering.from_sun_row.empty()) return;
  if (line_.columns_dominate) {
    for (const WalkAtBandEdge& w : entering.from_sun_row) Walk(before, w.column, w.error, w.height, true);
    return;
  }
  // Side by side, under one error, in consecutive columns.
  for (const WalkAtBandEdge& w : entering.from_sun_row) heights_[static_cast<std::size_t>(w.column)] = w.height;
  const int first = entering.from_sun_row.front().column;
  const int last = entering.from_sun_row.back().column;
  assert(last - first + 1 == static_cast<int>(entering.from_sun_row.size()));
  WalkSideBySide(before, entering.from_sun_row.front().error, first, last);
}

void BandShading::WalkSunRow() const {
  if (!walked_.contains(sun_row_)) return;
  const ConstGridView elevation = terrain_.elevation;
  if (!line_.columns_dominate) {
    for (int c = 1; c <= terrain_.ncols; ++c) heights_[static_cast<std::size_t>(c)] = elevation(sun_row_, c);
    WalkSideBySide(sun_row_, line_.error_start, 1, terrain_.ncols);
    return;
  }
  // From the column edge away from the sun towards the sun-facing column.
  const int col_step = -line_.dc;
  const int far_col = line_.dc < 0 ? 1 : terrain_.ncols;
  for (int c = far_col;; c += col_step) {
    Walk(sun_row_, c, line_.error_start, elevation(sun_row_, c), true);
    if (c == sun_col_) break;
  }
}

void ShadeTerrain(ConstGridView elevation, ConstGridView zone, double nodata, double cellsize, ShadingSun sun,
                  GridView shadow, std::span<double> heights, RowRange marked) {
  if (marked.count() <= 0) return;
  const ShadingTerrain terrain{elevation, zone, nodata, cellsize, elevation.rows().last, elevation.ncols()};
  // The rows from the sun-facing edge to the far end of the band: a walk that starts
  // beyond the band never reaches it.
  const RowRange walked =
      ShadingRowDirection(sun) > 0 ? RowRange{1, marked.last} : RowRange{marked.first, terrain.nrows};
  const BandShading shading(terrain, sun, walked, shadow, marked, heights, {});
  shading.WalkEdgeStarts(walked);
  shading.WalkSunRow();
}

}  // namespace tolvo
