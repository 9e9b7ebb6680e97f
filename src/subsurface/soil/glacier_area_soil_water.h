#pragma once
// The soil water of a cell whose glacierised share changes at the end of the glacier year.
//
// A cell's soil column θ_k [m³/m³] (layers k = 1..L of thickness d_k [m]) is the soil beside
// the glacier, the unglacierised part 1 − f of the cell. The soil under the glacier takes
// part in no flux and counts as saturated (θs_k), as the model log's mean water contents
// count it. The cell's soil water, per layer d_k (θ_k (1 − f) + θs_k f) [m over the cell],
// is kept when f changes:
// - a shrinking glacier leaves saturated soil behind, whose water joins the soil beside it;
// - a growing glacier covers soil and saturates it: the soil beside the glacier hands it
//   the water it lacks, each layer that of its own depth down to its residual content θr_k,
//   and what a dry layer cannot give the rest of the column gives, each layer in proportion
//   to its water above θr_k.
// A cell that the glacier covers entirely has no soil beside the glacier left to give.

#include <span>

namespace tolvo {

struct SoilLayersOfCell {
  std::span<double> theta;              // levels 1..L used (entry 0 untouched)
  std::span<const double> theta_sat;    // 1..L
  std::span<const double> theta_res;    // 1..L
  std::span<const double> thickness_m;  // 1..L
  int n_layers = 0;
};

// Changes θ of the cell for the glacier share going from `f_old` to `f_new` (each limited to
// 0..1) and returns the water [mm over the cell] that the soil beside the glacier could not
// give to saturate the soil the glacier covered (0 for a shrinking glacier).
double KeepSoilWaterOverGlacierArea(const SoilLayersOfCell& soil, double f_old, double f_new);

// A tracer of the same cell's column (levels 0..L: the surface store and the layers) for
// the same change, after the water's: the soil under the glacier carries no tracer, so the
// column beside the glacier keeps the cell's tracer mass. An amount [c · mm over the part
// beside the glacier] is rescaled to the new part; an evaporating tracer's concentration
// in a layer takes the layer's new water (θ over the part beside the glacier, before and
// after); at the surface it stays, as the surface store keeps its water. A cell that the
// glacier covers entirely keeps its values, having no part left to hold them over.
void KeepSoilTracerOverGlacierArea(std::span<double> values, bool evaporating, std::span<const double> theta_before,
                                   std::span<const double> theta_after, double f_old, double f_new);

}  // namespace tolvo
