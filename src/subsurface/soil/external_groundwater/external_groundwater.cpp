/*
 * Moves an imposed groundwater table through a soil column, and sums the water that could be
 * pumped above field capacity. impose visits the cells of the process's rows and takes the old
 * table height as the surface height plus the stored distance. It hands the column to
 * move_to_external_table and writes back the new height, balance, layer and distance. The three
 * local helpers each change θ of one layer and return the water moved, which the mover sums into
 * the balance.
 */
#include "subsurface/soil/external_groundwater/external_groundwater.h"

#include <algorithm>
#include <vector>

namespace tolvo {
namespace {

// Drains layer k over the height h [m] from saturation to field capacity; the water lost [m].
double Drain(const ExternalTableColumn& col, int k, double h) {
  // Assumes the layer is saturated over h and removes the pore water between saturation and field
  // capacity over that height, spread over the whole thickness. E.g. θs 0.45, FC 0.30 and h 0.2 m
  // lose 0.03 m.
  const double lost = (col.theta_s[k] - col.theta_fc[k]) * h;
  col.theta[k] -= lost / col.d[k];
  return lost;
}

// Saturates layer k; the water gained [m].
double Saturate(const ExternalTableColumn& col, int k) {
  // Gives 0 for a layer that is already saturated.
  const double gained = (col.theta_s[k] - col.theta[k]) * col.d[k];
  col.theta[k] = col.theta_s[k];
  return gained;
}

// Fills layer k by `wanted` [m] of water, at most to saturation; the water gained [m].
double Fill(const ExternalTableColumn& col, int k, double wanted) {
  // Water beyond the pore space left is not taken; the layer is only saturated, and the smaller
  // gain is returned so that the balance books only what entered.
  if (col.theta[k] + wanted / col.d[k] > col.theta_s[k]) return Saturate(col, k);
  col.theta[k] += wanted / col.d[k];
  return wanted;
}

}  // namespace

ExternalTableMove move_to_external_table(const ExternalTableColumn& col, int r, double H, double D) {
  const std::span<const double> g = col.g;
  ExternalTableMove move{.balance_mm = 0, .level = r, .table_m = D};
  // n becomes the first layer from r whose bottom g_n is not above D. With g = 10, 9, 8, 7, r = 1
  // and D = 7.5, both g_1 and g_2 lie above D, so n = 3.
  if (H > D) {
    int n = r;
    while (n <= col.L && g[n] > D) ++n;
    // If D lies below the column bottom, the table is held at g_L in layer L, and only the water
    // down to g_L drains.
    if (n > col.L) {
      D = g[col.L];
      n = col.L;
    }
    double out = 0;
    // Within one layer only the slice H − D drains. Otherwise layer r drains from H to its bottom,
    // the layers between drain fully, and layer n drains from its top down to D: 0.5 + 1 + 0.5 m
    // in the example with H = 9.5.
    if (n == r) {
      out = Drain(col, r, H - D);
    } else {
      out = Drain(col, r, H - g[r]);
      for (int k = r + 1; k < n; ++k) out += Drain(col, k, col.d[k]);
      out += Drain(col, n, g[n - 1] - D);
    }
    move = {.balance_mm = -1000 * out, .level = n, .table_m = D};
    return move;
  }
  // A rising or unchanged table takes this path. Within layer r the wanted water is (D − H) times
  // the pore space left, so D = H moves nothing.
  double in = 0;
  if (r > 1 && D > g[r - 1]) {
    // When D lies above the top of layer r, w walks up to the layer holding D. It stops at layer 1
    // when D lies above the surface.
    int w = r - 1;
    while (w > 1 && D > g[w - 1]) --w;
    in = Saturate(col, r);
    // Layer r and the layers between it and w saturate whole. Layer w fills only up to D: with g =
    // 10, 9, 8, 7, r = 3 and D = 9.5, layers 3 and 2 saturate and layer 1 fills over 0.5 m.
    for (int k = w + 1; k < r; ++k) in += Saturate(col, k);
    in += Fill(col, w, (D - g[w]) * (col.theta_s[w] - col.theta[w]));
    // The height stays D as delivered, even above the surface; only the layer changes.
    move.level = w;
  } else {
    in = Fill(col, r, (D - H) * (col.theta_s[r] - col.theta[r]));
  }
  move.balance_mm = 1000 * in;
  return move;
}

double max_pumping_mm(const SoilRecord& soil, int r, std::span<const double> theta) {
  double sum = 0;
  // Layers run from max(r, 1) to one below the smaller of the horizon count and theta's size; 5
  // horizons with contents 0..5 give last = 4.
  const int last = std::min(soil.layerCount, static_cast<int>(theta.size())) - 1;
  for (int k = std::max(r, 1); k <= last; ++k) {
    const auto j = static_cast<std::size_t>(k);
    // θ is capped at θs, and a layer below field capacity adds nothing. E.g. d 0.5 m, θ 0.40 and
    // FC 0.30 give 50 mm.
    const double held = std::min(theta[j], soil.theta_sat[j]) - soil.ThetaForSuction(k, kDrainedSuctionM);
    if (held > 0) sum += 1000 * soil.thickness[j] * held;
  }
  return sum;
}

void ExternalGroundwater::impose(const ExternalTableCells& cells, const ExternalTableGrids& g) {
  // Set before any cell is visited, so it is true after any call, even one that changes no cell.
  applied_ = true;
  const double nodata = cells.nodata;
  std::vector<double> fc(static_cast<std::size_t>(cells.n_layers) + 1, 0.0);
  for (int r = cells.rows.first; r <= cells.rows.last; ++r) {
    for (int c = 1; c <= cells.ncols; ++c) {
      // Checked before ownership, so held cells that are not the process's own also get nodata.
      if (cells.zone(r, c) == nodata) {
        // Outside the basin: nodata in the cells the grids store.
        for (const GridView& grid : {g.balance, g.baseflow, g.distance}) {
          if (grid.holds(r, c)) grid(r, c) = nodata;
        }
        continue;
      }
      if (!cells.own(r, c)) continue;
      // With no delivered height the column stays unchanged and books zero.
      if (g.table(r, c) == nodata) {
        g.balance(r, c) = 0;
        continue;
      }
      const SoilRecord& soil = cells.soil(r, c);
      // fc is refilled only up to this L, so its entries left from earlier cells beyond L are
      // never read.
      const int L = std::min(cells.n_layers, soil.layerCount);
      for (int k = 1; k <= L; ++k) fc[static_cast<std::size_t>(k)] = soil.ThetaForSuction(k, kDrainedSuctionM);
      const std::span<const double> heights = g.heads.levels(r, c);
      const ExternalTableColumn column{.g = heights,
                                       .theta = g.theta.levels(r, c),
                                       .d = soil.thickness,
                                       .theta_s = soil.theta_sat,
                                       .theta_fc = fc,
                                       .L = L};
      // The stored layer, clamped to 1..L, locates the old table. Its height is the surface plus
      // the distance, which is negative below the surface.
      const int from = std::clamp(static_cast<int>(g.level(r, c)), 1, L);
      const ExternalTableMove move = move_to_external_table(column, from, heights[0] + g.distance(r, c), g.table(r, c));
      g.table(r, c) = move.table_m;
      g.balance(r, c) = move.balance_mm;
      g.level(r, c) = move.level;
      g.baseflow(r, c) = 0;
      // The distance comes from table_m, which is g_L when the delivered height lay below the
      // column.
      g.distance(r, c) = move.table_m - heights[0];
    }
  }
}

void update_max_pumping(const ExternalTableCells& cells, std::span<const ColumnRange> column_ranges,
                        GridView max_pumping, ConstGridView level, ConstStackView theta) {
  for (int r = cells.rows.first; r <= cells.rows.last; ++r) {
    // Only each row's sub-basin column range is visited; other cells keep their values.
    const ColumnRange range = column_ranges[static_cast<std::size_t>(r)];
    for (int c = range.first; c <= range.last; ++c) {
      max_pumping(r, c) = cells.own(r, c) ? max_pumping_mm(cells.soil(r, c), static_cast<int>(level(r, c)),
                                                           theta.levels(r, c))
                                          : cells.nodata;
    }
  }
}

}  // namespace tolvo
