#pragma once
// Glacier outflow and the end of the glacier year.
//
// The melt of ice, firn and snow on the glaciers of a sub-basin leaves through three
// linear storages (outflow in mm per step over the glacier area). On the evaluation date
// of the glacier year, snow above the largest snow pack a cell keeps turns into glacier:
// on glacier cells it joins the glacier's snow, which becomes the newest firn level; a
// cell without glacier whose pack exceeds that limit becomes a new glacier cell.

#include <span>
#include <vector>

#include "framework/date.h"
#include "framework/matrix.h"
#include "framework/zone_record.h"
#include "setup/glacier_subbasins.h"

namespace tolvo {

// The three linear storages of every sub-basin, index 1..n: outflow in mm per step over
// the glacier area, and the recession constants in steps.
struct GlacierStorages {
  std::span<double> ice, firn, snow;
  double kice = 1, kfirn = 1, ksnow = 1;
};

// The step's melt of a sub-basin's glacier statistics (records 1..n of the ice, firn and
// snow-on-ice tables after their step was reduced) through the linear storages. For each
// sub-basin with glaciers the storages take the mean melt over the glacierised share (one
// whose glacier left drains them over the whole sub-basin without inflow);
// record j of `total` gets the sub-basin's glacier outflow (0 without glaciers) and, where
// `water` is not empty, water[j] := the outflow in mm per step over the sub-basin. Entries
// of sub-basins without glaciers stay as they are.
void GlacierOutflowStep(std::span<const ZoneRecord> ice, std::span<const ZoneRecord> firn,
                        std::span<const ZoneRecord> snow, std::span<const GlacierSubbasinRecord> subbasins,
                        const GlacierStorages& storages, std::span<ZoneRecord> total, std::span<double> water);

// Whether the step of `date` ends the evaluation day (month, day) of the glacier year:
// (time step + minutes from the data hour to the step end) / 60 + hour > 24.001.
bool EndsGlacierEvaluationDay(const ModelDate& date, int month, int day, double dt_min, double min_to_int_end);

// Grids of one cell at the end of the glacier year; the snow stores in mm.
struct GlacierYearEndGrids {
  GridView fraction, codes, fraction_old, codes_old, mass_balance, old_mass_balance;
  GridView firn_total;
  StackView firn;                       // levels 1..L, newest in level 1; level 0 the total
  GridView total, solid, liquid;        // the ordinary store
  GridView total_g, solid_g, liquid_g;  // the snow on the glacier
};

struct GlacierYearEndSettings {
  double maxSnowPackToCreateGlacier = 1000;  // mm
  double relSizeNewGlacier = 0.25;
  double nodata = -9999;
};

// What the end of the year did in a cell.
struct GlacierYearEnd {
  double moved = 0;          // mm taken from the ordinary store into the glacier
  bool new_glacier = false;  // the cell became a glacier cell
};

// A cell without glacier share holds, in its mass balance grid, the balance of a glacier
// that vanished from it, in mm over the cell (0 in every other cell); nodata counts as 0.
inline double VanishedGlacierBalance(double mass_balance, double nodata) {
  return mass_balance != nodata ? mass_balance : 0.0;
}

// The end of the glacier year in cell (r, c). A cell that becomes a new glacier takes over
// the balance a vanished glacier left in it.
GlacierYearEnd EndGlacierYearInCell(const GlacierYearEndGrids& g, const GlacierYearEndSettings& s, int r, int c);

// The ordinary snow store of a cell (mm over its unglacierised part) keeps its water when
// the cell's glacier fraction changes from `f_old` to `f_new` (each limited to 0..1): it is
// rescaled to the new unglacierised part. A cell that becomes glacier all over hands its
// snow to the snow on the glacier (mm over the glacierised part), where it counts in the
// glacier mass balance as snowfall on the glacier would. The end of the glacier year calls
// it after the glacier's own snow has become firn, so no snow lies on the glacierised part
// that the change could leave without area. Uses total, solid, liquid, total_g, solid_g,
// liquid_g and mass_balance of `g`.
void KeepCellSnowOverNewArea(const GlacierYearEndGrids& g, int r, int c, double f_old, double f_new);

// The three linear storages of sub-basin j hold their water (outflow times the glacier
// area) when the glacierised share of the sub-basin changes from `fg_old` to `fg_new`:
// their outflows over the glacier area are rescaled. A sub-basin that lost all its glacier
// area keeps their water over the whole sub-basin, from where GlacierOutflowStep lets it
// drain without inflow (and a glacier that comes back takes it over its new area).
void KeepStoredMeltOverNewArea(const GlacierStorages& storages, std::size_t j, double fg_old, double fg_new);

}  // namespace tolvo
