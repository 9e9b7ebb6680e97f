// The soil model's layered snow pack: its settings, snow types and stacks.
#include <algorithm>
#include <string>

#include "framework/error_code.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/stack_reader.h"
#include "subsurface/soil/unsatzonmodellklasse.h"

namespace tolvo {

namespace {
constexpr const char* kLayeredSnowNeedsHeat =
    "ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], [heat_transfer] must be "
    "used as well.\n";
constexpr const char* kLayeredSnowNeedsHeat2 =
    "It is currently not implemented to rout water through the snow without accounting\n";
constexpr const char* kLayeredSnowNeedsHeat3 =
    "for the temperature of the snow pack. So you need to either switch heat_transfer on or LayeredSnowModel "
    "off\n-----------------\n";
}  // namespace

void unsatzonmodellklasse::OpenOwnControlFile() {
  // Closing first means the reader always starts from the top of the file, whatever was open
  // before; a failed open is fatal.
  CloseControlFile();
  if (!OpenControlFile(control_file_name())) {
    log() << "FATAL: error opening " << control_file_name() << "[end-entry]";
    RaiseError(kControlFileOpenError);
  }
}

bool unsatzonmodellklasse::readLayeredSnowModel() {
  // The settings are reset before reading, so a file without the section leaves the pack off and
  // returns false; the control file is closed on every way out.
  heat_.layered_snow = LayeredSnowSettings{};
  OpenOwnControlFile();
  if (FindSection("[LayeredSnowModel]", false) != 1) {
    CloseControlFile();
    return false;
  }
  int snow_switch = 0;
  ReadItem(snow_switch, "");
  heat_.layered_snow.pack = LayeredSnowOf(snow_switch);
  // The pack needs the heat model: the message is logged and the file closed before the error is
  // raised.
  if (heat_.layered_snow_on() && !isHeatTransferActive()) {
    // Say whether the heat section is switched off or missing: a misspelt header reads as
    // switched off.
    const bool heat_section_found = FindSection("[heat_transfer]", false) == 1;
    log() << kLayeredSnowNeedsHeat
          << (heat_section_found ? "" : "The control file has no section [heat_transfer] (check its spelling).\n")
          << kLayeredSnowNeedsHeat2 << kLayeredSnowNeedsHeat3 << "[end-entry]";
    CloseControlFile();
    RaiseError(kLayeredSnowWithoutHeat);
  }
  // The items after the switch are read only when the pack is on; otherwise the reset defaults
  // stay.
  if (heat_.layered_snow_on()) ReadLayeredSnowItems(*this, heat_.layered_snow);
  CloseControlFile();
  return heat_.layered_snow_on();
}

void unsatzonmodellklasse::readLayeredSnowProperties() {
  OpenOwnControlFile();
  heat_.snow_table = ReadLayeredSnowProperties(*this, settings_.heat);
  CloseControlFile();
}

void unsatzonmodellklasse::initLayeredSnowGrids() {
  heat_.count_snow_layers();
  // Without a snow table or without any snow layer no snow grid or stack is made at all.
  if (heat_.snow_table.empty() || heat_.n_snow < 1) return;
  // Snow type 1 alone gives the start state of every cell.
  const SoilRecord& type = heat_.snow_table[1];
  const RowRange own = strip();
  const int ncols = geometry().ncols;
  const double nodata = geometry().nodata_value;
  // The grids store the soil's columns, as the stacks do; a grid read from a file keeps
  // whole rows, which the reader fills.
  const auto allocate = [&](OwnedGrid& g, bool stack, bool read = false) {
    g.grid = read ? Grid(own.first, own.last, ncols, geometry().nrows) : grids_.new_grid(*this, own);
    g.grid.fill(nodata);
    if (stack) {
      g.stack = grids_.new_stack(*this, heat_.n_snow);
      g.stack.fill(nodata);
    }
  };
  const auto publish = [&](OwnedGrid& g, const std::string& identifier, SnowOutput o, bool stack) {
    const OutputGridSetting& out = heat_.layered_snow.output(o);
    // Each published grid takes one free entry of the grid table; when none is left, the given
    // message goes to the log.
    g.index = grids()->TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
                                       "no more free grids in memeory, (max. 1000)!");
    // A stack is registered with n_snow levels; a plain grid is registered with no stack and 0
    // levels.
    RegisterGrid(g.index, out.name, g.grid.view(), stack ? g.stack.view() : StackView(), stack ? heat_.n_snow : 0,
                 identifier, out.write_code, own.first, own.last);
  };
  const auto make = [&](OwnedGrid& g, const std::string& identifier, SnowOutput o, bool stack) {
    allocate(g, stack);
    publish(g, identifier, o, stack);
  };
  const bool heat = isHeatTransferActive();
  const int code = settings_.storage_read_code;
  if (code == 1 || code == 3) {
    const auto read = [&](OwnedGrid& g, const std::string& identifier, SnowOutput o) {
      allocate(g, true);
      const std::string& name = heat_.layered_snow.output(o).name;
      const int levels = ReadStack(grid_input(), name, g.stack, {.columns = grids_.columns()});
      // A stack read from a file must have exactly n_snow levels; any other count is fatal.
      if (levels != heat_.n_snow) {
        log() << (o == SnowOutput::Theta ? "FATAL: wrong number of snow levels in stack "
                                         : "FATAL: wrong number of levels in stack ")
              << name << " (there are " << levels << " level, it must be " << heat_.n_snow << "[end-entry]";
        RaiseError(kStackLevelError);
      }
      publish(g, identifier, o, true);
    };
    read(grids_.theta_snow, "theta_Snow", SnowOutput::Theta);
    read(grids_.geodetic_snow, "geodetic_height_Snow", SnowOutput::GeodeticHeights);
    read(grids_.hydraulic_snow, "hydraulic_heads_Snow", SnowOutput::HydraulicHeads);
    read(grids_.solid_snow, "SnowWaterEquivalentSolid", SnowOutput::Solid);
    read(grids_.liquid_snow, "SnowWaterEquivalentLiquid", SnowOutput::Liquid);
    read(grids_.thickness_snow, "SnowLayerThickness", SnowOutput::Thickness);
    read(grids_.density_snow, "SnowDensity", SnowOutput::Density);
    // The upper-index grid is read as a whole-row grid, not made by new_grid; cells the file lacks
    // are filled from their neighbours, with n_snow as the default.
    allocate(grids_.upper_index_snow, false, true);
    GridReadOptions options;
    options.fill_mode = kFillFromNeighbours;
    options.default_value = heat_.n_snow;
    options.strict_fill = true;
    ReadGrid(grid_input(), heat_.layered_snow.output(SnowOutput::UpperIndex).name, grids_.upper_index_snow.grid,
             options);
    publish(grids_.upper_index_snow, "upperIndexSnow", SnowOutput::UpperIndex, false);
    // Snow temperatures are read only with heat transfer on; either way nothing is left pending,
    // since the read state stands.
    if (heat) read(grids_.temperature_snow, "Temperature_Stack_Snow", SnowOutput::Temperature);
    heat_.snow_temperatures_pending = false;
  } else {
    make(grids_.geodetic_snow, "geodetic_height_Snow", SnowOutput::GeodeticHeights, true);
    make(grids_.theta_snow, "theta_Snow", SnowOutput::Theta, true);
    make(grids_.hydraulic_snow, "hydraulic_heads_Snow", SnowOutput::HydraulicHeads, true);
    make(grids_.solid_snow, "SnowWaterEquivalentSolid", SnowOutput::Solid, true);
    make(grids_.liquid_snow, "SnowWaterEquivalentLiquid", SnowOutput::Liquid, true);
    make(grids_.thickness_snow, "SnowLayerThickness", SnowOutput::Thickness, true);
    make(grids_.density_snow, "SnowDensity", SnowOutput::Density, true);
    make(grids_.upper_index_snow, "upperIndexSnow", SnowOutput::UpperIndex, false);
    if (heat) make(grids_.temperature_snow, "Temperature_Stack_Snow", SnowOutput::Temperature, true);
    // With heat on, the made temperature stack holds only nodata, so it is marked pending to be
    // set later.
    heat_.snow_temperatures_pending = heat;
    const ConstStackView soil_heights = grids_.geodetic_heads.stack.view();
    for (int r = own.first; r <= own.last; ++r) {
      for (int c = 1; c <= ncols; ++c) {
        if (!IsOwnCell(r, c)) continue;
        const auto level = [&](OwnedGrid& g, int l) -> double& {
          return g.stack.view().levels(r, c)[static_cast<std::size_t>(l)];
        };
        // The lowest snow level, n_snow, sits at the soil's top height, and each level above it
        // adds thickness[l]. Example: n_snow 2, soil top 500 m, thickness[1] and thickness[0] both
        // 0.1 give levels 2, 1, 0 at 500, 500.1 and 500.2.
        level(grids_.geodetic_snow, heat_.n_snow) = soil_heights.levels(r, c)[0];
        for (int l = heat_.n_snow - 1; l >= 0; --l) {
          level(grids_.geodetic_snow, l) =
              level(grids_.geodetic_snow, l + 1) + type.thickness[static_cast<std::size_t>(l)];
        }
        // Every snow layer starts at the residual water content of snow type 1.
        for (int l = 1; l <= heat_.n_snow; ++l)
          level(grids_.theta_snow, l) = type.theta_res[static_cast<std::size_t>(l)];
        for (int l = heat_.n_snow; l >= 1; --l) {
          // A layer's hydraulic head is the midpoint of its two bounding heights less the suction
          // at its water content; this needs the heights already set above.
          level(grids_.hydraulic_snow, l) = (level(grids_.geodetic_snow, l - 1) + level(grids_.geodetic_snow, l)) / 2 -
                                            type.SuctionForTheta(l, level(grids_.theta_snow, l));
        }
        // Level 0's head lies half of layer 1's thickness above layer 1's head.
        level(grids_.hydraulic_snow, 0) = type.thickness[1] / 2 + level(grids_.hydraulic_snow, 1);
        // Solid and liquid water start at 0 on every level, 0 through n_snow.
        for (int l = 0; l <= heat_.n_snow; ++l) level(grids_.solid_snow, l) = level(grids_.liquid_snow, l) = 0;
        // The upper index starts at n_snow, the lowest snow level.
        grids_.upper_index_snow.grid(r, c) = heat_.n_snow;
      }
    }
  }
  // The q_down grid and stack are made in both branches. The grid and levels 1 to n_snow start at
  // 0 for this process's cells, while level 0 keeps its nodata fill.
  make(grids_.q_down_snow, "q_down_Snow", SnowOutput::QDown, true);
  for (int r = own.first; r <= own.last; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!IsOwnCell(r, c)) continue;
      grids_.q_down_snow.grid(r, c) = 0;
      const std::span<double> q = grids_.q_down_snow.stack.view().levels(r, c);
      std::fill(q.begin() + 1, q.end(), 0.0);
    }
  }
  // The received-water grid is made here but neither filled nor registered.
  grids_.snow_water_received = grids_.new_grid(*this, own);
}

}  // namespace tolvo
