#pragma once
// The interception storage of a cell whose glacierised share f changes at the end of the
// glacier year. The leaves' water S [mm] is held over the part of the cell beside the
// glacier, 1 - f, so the cell holds S (1 - f) [mm over the cell]; a cell with f at or above
// kFullyGlacierised has no vegetation left and holds nothing. The change keeps the cell's
// water: the store is spread over the new part beside the glacier, and a glacier that
// covers the whole cell leaves the store's water in it, in mm over the cell, for the cell's
// next step to let fall through.

namespace tolvo {

// The glacier share from which a cell counts as glacier all over.
inline constexpr double kFullyGlacierised = 0.99999;

// Rescales the store `stored_mm` [mm over the part beside the glacier] for the glacier share
// going from `f_old` to `f_new` (each limited to 0..1) to stored_mm (1 - f_old) / (1 - f_new);
// where f_new reaches kFullyGlacierised, to the cell's water stored_mm (1 - f_old) [mm over
// the cell].
void KeepInterceptionOverGlacierArea(double& stored_mm, double f_old, double f_new);

// The same change for an amount held per area beside the glacier that has no water to
// release (a tracer's mass in the store): rescaled while a part beside the glacier is left,
// kept where the glacier covers the cell.
void RescaleOverGlacierArea(double& per_area, double f_old, double f_new);

}  // namespace tolvo
