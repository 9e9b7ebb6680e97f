/*
 * Builds the start state of one soil column. ComputeGeodeticHeads turns layer thicknesses into
 * bottom heights g, and every later step reads depths as g[0] - g[k], so it has to run first. The
 * number of unsaturated layers, taken from a divisor or a water-table depth, then sets the
 * equilibrium water contents, and those set the hydraulic heads. Further helpers find the
 * groundwater surface, the drain layer, the water above a depth, and start temperatures for soil
 * and snow.
 */
#include "subsurface/soil/soil_start_state.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "subsurface/soil/soil_settings.h"
#include "tables/soil_table.h"

namespace tolvo {
namespace {

// Spans hold levels 0..L, so the layer count is one less than the size.
int LayerCount(std::span<const double> column) { return static_cast<int>(column.size()) - 1; }

}  // namespace

void ComputeGeodeticHeads(double elevation_m, std::span<const double> thickness_m, std::span<double> g) {
  assert(thickness_m.size() >= g.size());
  g[0] = elevation_m;
  // Example: elevation 100 with thicknesses 0.2 and 0.3 gives g = 100, 99.8, 99.5.
  for (std::size_t k = 1; k < g.size(); ++k) g[k] = g[k - 1] - thickness_m[k];
}

int UnsaturatedLayersFromDivisor(int n_layers, double divisor) {
  assert(divisor > 0);
  // Example: L = 10 and divisor 3 give floor(9 / 3) + 1 = 4; the clamp keeps at least one layer
  // unsaturated.
  const double n = std::floor(static_cast<double>(n_layers - 1) / divisor) + 1;
  return static_cast<int>(std::clamp(n, 1.0, static_cast<double>(n_layers)));
}

int UnsaturatedLayersAboveDepth(std::span<const double> g, double depth_m) {
  const int n_layers = LayerCount(g);
  if (depth_m <= g[0] - g[1]) return 0;
  int n = 0;
  for (int k = 1; k <= n_layers; ++k) {
    // Example: bottoms at depths 0.2, 0.5 and 1.0 with depth 0.6 count 2 layers.
    if (g[0] - g[static_cast<std::size_t>(k)] < depth_m) ++n;
  }
  return std::min(n, n_layers);
}

void ComputeStartWaterContent(const SoilRecord& soil, std::span<const double> g, int n, std::span<double> theta) {
  const int n_layers = LayerCount(g);
  assert(n >= 0 && n <= n_layers);
  const auto& d = soil.thickness;
  // The layer middle g[i] + d[i] / 2 uses soil.thickness, so it matches g only while g was built
  // from the same thicknesses.
  theta[0] = soil.theta_sat[1];
  // The water table lies in the middle of the first saturated layer, or at the column
  // bottom when every layer is unsaturated.
  const double table_height = n < n_layers ? g[static_cast<std::size_t>(n + 1)] + d[static_cast<std::size_t>(n + 1)] / 2
                                           : g[static_cast<std::size_t>(n_layers)];
  for (int k = 1; k <= n_layers; ++k) {
    const auto i = static_cast<std::size_t>(k);
    theta[i] = k <= n ? soil.ThetaForSuction(k, (g[i] + d[i] / 2) - table_height) : soil.theta_sat[i];
  }
}

void InitialSoilTemperatures(std::span<const double> g, double T_air, double T_lower, std::span<double> T) {
  assert(T.size() >= g.size());
  const int n_layers = LayerCount(g);
  T[0] = T_lower;
  const double depth = g[0] - g[static_cast<std::size_t>(n_layers)];
  for (int i = 1; i <= n_layers; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // With zero column depth f is 0 and every layer takes the air temperature.
    const double f = depth > 0 ? (g[0] - (g[k - 1] + g[k]) / 2) / depth : 0.0;
    T[k] = f * T_lower + (1 - f) * T_air;
  }
}

int InitialSnowTemperatures(std::span<const double> solid, std::span<const double> thickness,
                            std::span<const double> heights, double T_air, double T_soil_top, double nodata,
                            std::span<double> T) {
  const int S = static_cast<int>(T.size()) - 1;
  assert(solid.size() >= T.size() && thickness.size() >= T.size() && heights.size() >= T.size());
  const auto at = [](std::span<const double> v, int i) { return v[static_cast<std::size_t>(i)]; };
  int U = S + 1;
  // Scans up from level S while solid snow continues, so U stays S + 1 when level S holds none.
  for (int i = S; i >= 1 && at(solid, i) > 0; --i) U = i;
  if (U <= S) {
    // Depth runs from the top of layer U, its bottom height plus its thickness, down to the soil
    // surface at heights[S].
    const double depth = at(thickness, U) + at(heights, U) - at(heights, S);
    for (int i = U; i <= S; ++i) {
      const double d =
          i == U ? at(thickness, U) / 2 : at(thickness, U) + at(heights, U) - (at(heights, i - 1) + at(heights, i)) / 2;
      // With no depth f is 1, and every layer takes the soil temperature.
      const double f = depth > 0 ? d / depth : 1.0;
      T[static_cast<std::size_t>(i)] = std::min(T_air * (1 - f) + T_soil_top * f, 0.0);
    }
  }
  for (int i = 0; i < U; ++i) T[static_cast<std::size_t>(i)] = nodata;
  return U;
}

void ComputeHydraulicHeads(const SoilRecord& soil, std::span<const double> g, std::span<const double> theta,
                           std::span<double> h) {
  h[0] = g[0];
  for (std::size_t k = 1; k < g.size(); ++k) {
    h[k] = (g[k - 1] + g[k]) / 2 - soil.SuctionForTheta(static_cast<int>(k), theta[k]);
  }
}

GroundwaterSurface FindGroundwaterSurface(std::span<const double> theta, std::span<const double> theta_sat,
                                          std::span<const double> g) {
  const int n_layers = LayerCount(g);
  GroundwaterSurface s{0, theta[1], g[static_cast<std::size_t>(n_layers)] - g[0]};
  int state = 0;  // 0 below the first saturated layer, 1 in saturated layers, 2 above them
  for (int k = n_layers - 1; k >= 1; --k) {
    const auto i = static_cast<std::size_t>(k);
    // Level L is never tested itself; each saturated layer moves the surface up to its top.
    if (theta[i] > 0.9995 * theta_sat[i] && state != 2) {
      s = {k, theta[i - 1], g[i - 1] - g[0]};
      state = 1;
    } else if (state == 1 || theta_sat[i] != theta[static_cast<std::size_t>(n_layers)]) {
      state = 2;
    }
  }
  return s;
}

int DrainageLayer(std::span<const double> g, double drainage_depth_m) {
  const int n_layers = LayerCount(g);
  // Example: drainage 1.01 m gives D = 1.0, and with bottoms at 0.2, 0.5 and 1.0 layer 3 is
  // chosen.
  const double depth = drainage_depth_m - 0.01;
  if (depth <= 0) return 0;
  for (int k = 1; k <= n_layers; ++k) {
    if (g[0] - g[static_cast<std::size_t>(k)] >= depth) return k;
  }
  return n_layers;
}

double WaterInDepthRange(std::span<const double> g, std::span<const double> theta, double depth_m) {
  const int n_layers = LayerCount(g);
  const double bottom = std::min(depth_m, g[0] - g[static_cast<std::size_t>(n_layers)]);
  double water = 0;
  for (int k = 1; k <= n_layers; ++k) {
    const auto i = static_cast<std::size_t>(k);
    const double top = g[0] - g[i - 1];
    const double part = std::min(g[0] - g[i], bottom) - top;
    // Layers are scanned from the top down, so the first layer wholly below the range ends the
    // sum.
    if (part <= 0) break;
    // Example: bottoms at 0.2 and 0.5, depth 0.3 and theta 0.4 and 0.3 give 0.2·0.4 + 0.1·0.3 =
    // 0.11 m.
    water += part * theta[i];
  }
  return water;
}

void PrepareSoilForHeat(SoilRecord& soil, const HeatTransferSettings& heat) {
  const auto complete = [](std::vector<double>& values, double fallback) {
    for (double& v : values) {
      if (v < 0) v = fallback;
    }
  };
  complete(soil.DryDensity, heat.rho_dry_soil);
  complete(soil.DryHeatCapacity, heat.c_dry_soil);
  complete(soil.DryThermalConduct, heat.lam_dry_soil);
  if (soil.KMinFrozenSoil < 0) {
    soil.KMinFrozenSoil = heat.k_min;
    // When k_min is not positive the logarithm is left as it was.
    if (heat.k_min > 0) soil.logKMinFrozenSoil = std::log(heat.k_min);
  }
  // Runs over levels 0..layerCount inclusive, after the dry-soil defaults have been filled in.
  for (int l = 0; l <= soil.layerCount; ++l) soil.BuildFreezingTables(l, heat.factor);
}

}  // namespace tolvo
