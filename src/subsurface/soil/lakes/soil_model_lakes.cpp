// Lakes in the soil model (section "[lake_model]"): a lake cell holds open water above a
// saturated column, so at the start of a run it is filled to saturation in layers
// 1..L−1 with the water table at the surface (level 1, distance 0). A warm start resets
// a lake cell only while it still holds ponding water above the method's threshold.
// A run that continues from the state grids a lake run wrote (read codes 1 and 3, with
// the mark of the storage content file) keeps the columns as they were left, so that it
// goes on exactly as the unbroken run. Method 2 also sinks the terrain of every lake cell
// by its largest ponding depth and flattens the cells it resets (slope 0, no drains, no
// irrigation).
// A lake whose reservoir the discharge routing computes keeps its water on its cells
// whatever their largest ponding depth; the cells of any other lake overflow.

#include <optional>
#include <utility>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/grid_file_format.h"
#include "framework/grid_table.h"
#include "framework/halo_exchange.h"
#include "subsurface/soil/lake_section_texts.h"
#include "subsurface/soil/lakes/soil_lakes.h"
#include "subsurface/soil/state/soil_storage_section.h"
#include "subsurface/soil/unsatzonmodellklasse.h"
#include "tables/soil_table.h"

namespace tolvo {

void unsatzonmodellklasse::initLakes(const std::string& section) {
  if (FindGrid("lake_codes", true) == 0) {
    log() << "INFO: no LAKE-grid was found in " << name() << "\n"
          << "Lake modelling is switched off for " << name() << "."
          << "[end-entry]";
    return;
  }
  if (!OpenControlFile(control_file_name())) {
    log() << "FATAL: error opening " << control_file_name() << "[end-entry]";
    RaiseError(kControlFileOpenError);
  }
  FindSection(section, true);
  ReadItem(lakes_.lake_switch, "flow control parameter for " + section);
  if (settings().spin_up > 0) lakes_.lake_switch = 0;
  if (lakes_.lake_switch == 0) {
    CloseControlFile();
    return;
  }
  if (settings_.pond == Ponding::kNotSet) {
    log() << "ERROR:\n\n=======================================\n"
          << PondUseRequiredText(section, name()) << "[end-entry]";
    CloseControlFile();
    RaiseError(kSoilLakeSettingsError);
  }
  int method = 0;
  ReadItem(method, "initialization method for " + section);
  CloseControlFile();
  grids_.lake_codes = (*grids())[FindGrid("lake_codes", true)].values;
  const std::optional<LakeStartMethod> start = lake_start_method_of(method);
  if (!start) {
    log() << "FATAL: \n\n=======================================\n"
          << LakeMethodInvalidText(section, std::nullopt) << "[end-entry]";
    RaiseError(kSoilLakeSettingsError);
  }
  lakes_.start_method = *start;
  switch (*start) {
    case LakeStartMethod::kKeepGrids: ResetLakeCells(kLakeResetPondingMethod1, false); return;
    case LakeStartMethod::kLowerTerrain: {
      ResetLakeCells(kLakeResetPondingMethod2, true);
      GatherGrid(context(), (*grids())[2].values);
      // The neighbours of a lake cell that another process computes read its lowered
      // terrain and flat slope in their halo, as one process reads them.
      grid_table& table = *grids();
      ExchangeHalo(context(), table[2].values);
      ExchangeHalo(context(), table[FindGrid("slope_angle", true)].values);
      return;
    }
  }
}

// Resets the lake cells the read code and their ponding select; `flatten` (method 2) also
// sinks the terrain of every own lake cell and flattens the reset ones.
void unsatzonmodellklasse::ResetLakeCells(double threshold_mm, bool flatten) {
  grid_table& table = *grids();
  const GridView elevation = table[2].values;
  const GridView slope = flatten ? table[FindGrid("slope_angle", true)].values : GridView();
  const int irrigation_index = FindGrid("irrigation_amounts", true);
  const GridView irrigation = irrigation_index > 0 ? table[irrigation_index].values : GridView();
  const GridView drains = grids_.drainage_depth.empty() ? GridView() : grids_.drainage_level.view();
  const GridView ponding = grids_.ponding_storage.view();
  const GridView distance = grids_.groundwater_distance.view();
  const GridView level = grids_.groundwater_level.view();
  const StackView theta = grids_.theta.stack_view();
  const int read_code = settings_.storage_read_code;
  // Stored columns of an earlier lake run are already the lakes' own state.
  const bool resets_column = !((read_code == 1 || read_code == 3) && stored_lake_columns_are_own_state(PrefixPath(
                                                                         input_directory(), settings_.storage_file)));
  for (int r = strip().first; r <= strip().last; ++r) {
    for (int c = 1; c <= geometry().ncols; ++c) {
      if (!IsOwnCell(r, c) || !(grids_.lake_codes(r, c) >= 0)) continue;
      const double pond_mm = ponding.empty() ? 0 : ponding(r, c);
      if (resets_lake_cell(read_code, pond_mm, threshold_mm)) {
        if (resets_column) {
          distance(r, c) = 0;
          level(r, c) = 1;
          const SoilRecord& soil = SoilOf(r, c);
          const std::span<double> column = theta.levels(r, c);
          for (int k = 1; k < n_layers_ && k <= soil.layerCount; ++k) {
            column[static_cast<std::size_t>(k)] = soil.theta_sat[static_cast<std::size_t>(k)];
          }
        }
        if (flatten) {
          slope(r, c) = 0;
          if (!drains.empty()) drains(r, c) = -1;
          if (!irrigation.empty()) irrigation(r, c) = 0;
        }
      }
      if (flatten && !grids_.max_ponding.empty()) elevation(r, c) -= grids_.max_ponding(r, c) / 1000;
    }
  }
}

void unsatzonmodellklasse::setLakesWithOutlet(std::vector<int> codes) { lakes_.set_with_outlet(std::move(codes)); }

}  // namespace tolvo
