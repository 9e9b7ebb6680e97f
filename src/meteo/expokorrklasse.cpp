/*
 * Computes, per step, slope-and-shade radiation factors and an exposure-corrected temperature for
 * the zone cells of this process's row strip. The constructor works in a fixed order because each
 * part needs the one before: it reads the section, binds the input grids, computes each cell's
 * surface normal, sets up shading and registers the output grids. RunStep copies the night
 * temperature and then does one of three things: it follows the temperature with the stored
 * correction term, it writes neutral factors for an undated step, or it runs the sub-step loop. In
 * that loop PrepareCells zeroes the sums, Shade and AccumulateSubStep add each sub-step's direct
 * radiation, and FinishStep turns the sums into factors and temperatures. During a spin-up with
 * response units only master cells are computed, and CopyResponseUnitMasters gives their values to
 * the other cells.
 */
#include "meteo/expokorrklasse.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/parallel.h"
#include "meteo/terrain_shading.h"

namespace tolvo {
namespace {

// Steps longer than this many minutes keep a copy of the temperature for the night.
constexpr double kNightTemperatureStep = 720;

// Maps the section's method number to the enum; only 1, 3 and 4 keep their own method, so 0, 5 or
// a negative number all give method 2.
RadiationCorrectionMethod MethodOf(int number) {
  switch (number) {
    case 1: return RadiationCorrectionMethod::kShading;
    case 3: return RadiationCorrectionMethod::kExposure;
    case 4: return RadiationCorrectionMethod::kExposureAndTemperature;
    default: return RadiationCorrectionMethod::kShadingAndTemperature;  // any other number works as method 2
  }
}

}  // namespace

// The registry argument is not used. columns_ must be set before any Register or NewCellGrid call,
// because every per-cell grid is allocated with these column ranges.
expokorrklasse::expokorrklasse(DiagnosticsLog& log, StatisticsRegistry& /*registry*/, const ModelSettings& settings)
    : teilmodellklasse(log, "radiation_correction", settings, 1) {
  grid_table& table = *grids();
  zone_ = table.zone_grid().values;
  // Without a region grid, IsActiveCell treats every zone cell of the strip as this process's own.
  if (const int regions = FindGrid("MPIRegions", false); regions > 0) regions_ = table[regions].values;
  if (const std::span<const ColumnRange> zone_columns = settings.zones.column_ranges; !zone_columns.empty()) {
    columns_ = NeighbourhoodColumns(zone_columns, strip(), geometry().ncols);
  }
  if (ModuleSwitch != 0) {
    log << "file "
        << "expokorr"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    // The section is read only with the module on; otherwise settings_ keeps its defaults.
    ReadSection();
    CloseControlFile();
    BindGrids();
  }
  // FindTemperature runs with the module off too, because the night temperature copy below needs
  // the temperature grid even then.
  FindTemperature();
  if (ModuleSwitch != 0) {
    const RowRange own = strip();
    // Shading is set up after ReadSection, whose method decides whether it shades, and after
    // BindGrids, because it reads the elevation grid.
    if (settings_.shades()) PrepareShading();
    Register(factor_, own, settings_.factor_file, "radiation_correction", settings_.factor_write_code);
    Register(shadow_, own, settings_.shadow_file, "Shadow", settings_.shadow_write_code);
    Register(ieff_max_, own, "Ieff_max", "Ieff_max", 0);
    // The corrected temperature and its term exist only when the method corrects temperature and a
    // temperature grid was found; later steps test corr_temperature_ for emptiness instead of the
    // method.
    if (settings_.corrects_temperature() && !temperature_.empty()) {
      Register(corr_temperature_, own, settings_.temperature_file, "corr_temperature",
               settings_.temperature_write_code);
      temperature_term_ = NewCellGrid();
      temperature_term_.fill(0);
    }
    // The first step computes.
    step_counter_ = settings_.steps_between;
  }
  if (!temperature_.empty() && TimeStep > kNightTemperatureStep) {
    Register(temperature_night_, strip(), "$$temperature_night$$", "temperature_night", 0);
  }
}

void expokorrklasse::ReadSection() {
  // The method number starts at 2 before ReadItem fills it; a sub-step count below 1 is reported
  // through ControlFileValueError.
  int method = 2;
  ReadItem(method, "methode of correction for ");
  settings_.method = MethodOf(method);
  ReadItem(settings_.temperature_file, "name of the TKORR-Grid for");
  ReadItem(settings_.temperature_write_code, "Writegrid TKORR for ");
  ReadItem(settings_.temperature_scaling, "scaling factor for Tkorr for ");
  ReadItem(settings_.factor_file, "name of the EXKORR-Grids for");
  ReadItem(settings_.factor_write_code, "Writegrid EXKORR for ");
  ReadItem(settings_.shadow_file, "name of the SHAPE-Grid for");
  ReadItem(settings_.shadow_write_code, "Writegrid SHAPE for ");
  ReadItem(settings_.steps_between, "number if timesteps for ");
  ReadItem(settings_.sub_steps, "number of splittings for ");
  if (settings_.sub_steps < 1) {
    ControlFileValueError("[radiation_correction]", "number of splittings", settings_.sub_steps,
                          "at least 1 sub-step per step");
  }
}

void expokorrklasse::BindGrids() {
  grid_table& table = *grids();
  elevation_ = table[RequireGrid("[elevation_model]")].values;
  aspect_ = table[RequireGrid("slope_aspect")].values;
  slope_ = table[RequireGrid("slope_angle")].values;
  // The response-unit grids are required only during a spin-up with a response-unit list;
  // otherwise hru_masters_ stays empty and every zone cell is computed.
  if (settings().spin_up != 0 && settings().hrus != nullptr) {
    hru_units_ = table[RequireGrid("HydrologicResponseUnits")].values;
    hru_masters_ = table[RequireGrid("MasterHydrologicResponseUnits")].values;
  }
  // The sunshine grid is optional; without it AccumulateSubStep passes 0.0 and FinishStep passes
  // 0.5.
  if (const int sunshine = FindGrid("sunshine_duration", true); sunshine > 0) sunshine_ = table[sunshine].values;
  // The surface normal of every cell, from its slope and aspect: level 0 east, 1 north, 2 up;
  // stored for the columns of the zone's cells only, the only cells that read it.
  const RowRange rows = strip();
  normals_ = AllocateStack(log(), rows.first, rows.last, geometry().ncols, 2, geometry().nrows,
                           settings().zones.column_ranges);
  const StackView normals = normals_.view();
  for_each_row(rows, geometry().ncols, [&](int r) {
    const ColumnRange columns = ColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      // Cells outside the zone get no normal; AccumulateSubStep reads normals only of active
      // cells, which are always zone cells.
      if (zone_(r, c) == geometry().nodata_value) continue;
      const UnitVector n = SurfaceNormal(aspect_(r, c), slope_(r, c));
      normals(r, c, 0) = n.east;
      normals(r, c, 1) = n.north;
      normals(r, c, 2) = n.up;
    }
  });
}

void expokorrklasse::PrepareShading() {
  // A single process, or a run without a domain layout, shades alone with ShadeTerrain and needs
  // only a work row of ncols + 1 heights.
  if (process_count() < 2 || domain_layout() == nullptr) {
    walk_heights_.assign(static_cast<std::size_t>(geometry().ncols) + 1, 0.0);
    return;
  }
  // Process 0 reads the rows of the margins and gaps that no band holds again from the
  // files, without a log entry; the header goes to a record of its own.
  const auto file_rows = [this](int index) -> TerrainRowSource {
    return [this, index](const TerrainRowVisitor& visit) {
      GridFileHeader header;
      const GridInput input = grid_input();
      VisitGridRows({input.run, input.input_directory, input.reader_name, header, input.gif},
                    (*grids())[index].file_name.value_or(""), {}, visit);
    };
  };
  // Built by every process together; from then on Shade uses it instead of ShadeTerrain.
  joint_shading_ = std::make_unique<JointTerrainShading>(elevation_, zone_, geometry(), strip(), rank(),
                                                         process_count(),
                                                         TerrainFileRows{.elevation = file_rows(RequireGrid("[elevation_model]")),
                                                                         .zone = file_rows(kZoneGridIndex)});
}

void expokorrklasse::FindTemperature() {
  int index = FindGrid("temperature", true);
  // temperature_14 is used when no grid named temperature exists; with neither, temperature_ stays
  // empty and no temperature output is registered.
  if (index <= 0) index = FindGrid("temperature_14", true);
  if (index > 0) temperature_ = (*grids())[index].values;
}

void expokorrklasse::Register(OwnGrid& grid, RowRange rows, const std::string& file, const std::string& identifier,
                              int write_code) {
  const GridGeometry& g = geometry();
  grid.index = grids()->TakeFreeEntries(1, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
                                        "no free grid left" + std::to_string(kLastGridIndex + 1));
  grid.values = NewCellGrid();
  const GridView values = grid.values.view();
  for (int r = rows.first; r <= rows.last; ++r) {
    const bool zone_row = !zone_.empty() && zone_.rows().contains(r);
    const ColumnRange stored = values.stored_columns(r);
    // Only the stored columns are written, clipped to 1..ncols; a row outside the zone grid's rows
    // is filled with nodata throughout.
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, g.ncols); ++c) {
      values(r, c) = zone_row && zone_(r, c) != g.nodata_value ? 0.0 : g.nodata_value;
    }
  }
  RegisterGrid(grid.index, file, grid.values.view(), {}, 0, identifier, write_code, rows.first, rows.last);
}

Grid expokorrklasse::NewCellGrid() {
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  return AllocateGrid(log(), rows.first, rows.last, g.ncols, g.nrows, columns_);
}

ConstGridView expokorrklasse::CorrectedRadiation() const {
  // Other non-zero switch values still compute the factors but hand out an empty view.
  if (ModuleSwitch != 1) return {};
  return factor_.values.view();
}

bool expokorrklasse::IsActiveCell(int r, int c) const {
  const double nodata = geometry().nodata_value;
  // A cell is computed when it is in the zone, belongs to this process's region if regions exist,
  // and is a response-unit master if masters exist.
  return zone_(r, c) != nodata && (regions_.empty() || regions_(r, c) == rank()) &&
         (hru_masters_.empty() || hru_masters_(r, c) != nodata);
}

ColumnRange expokorrklasse::ColumnsOf(int r) const {
  const auto& ranges = settings().zones.column_ranges;
  if (ranges.empty()) return {1, geometry().ncols};
  // Without per-row ranges every row spans all columns; a row beyond the range list gets a default
  // ColumnRange.
  return static_cast<std::size_t>(r) < ranges.size() ? ranges[static_cast<std::size_t>(r)] : ColumnRange{};
}

void expokorrklasse::RunStep(long long hour, long long day, long long month, long long year) {
  // The night copy comes before the module-switch test, so it is taken on every step, whether
  // computed or not.
  if (!temperature_night_.values.empty()) CopyNightTemperature();
  if (ModuleSwitch == 0) return;
  // With steps_between 3, the constructor's counter 3 makes step 1 compute and reset it to 1;
  // steps 2 and 3 raise it to 2 and 3 and only follow the temperature; step 4 computes again.
  if (step_counter_ < settings_.steps_between) {
    ++step_counter_;
    FollowTemperature();
    return;
  }
  step_counter_ = 1;
  // The base class step runs only on computed steps.
  teilmodellklasse::RunStep(hour, day, month, year);
  // A month or day outside the calendar ranges marks an undated step; without a date the sun's
  // position cannot be found, so neutral factors are written.
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    NeutralStep();
    return;
  }
  ComputeStep(hour, static_cast<int>(day), static_cast<int>(month));
}

void expokorrklasse::NeutralStep() {
  // The note is written once per run, not on every undated step.
  if (!undated_step_noted_) {
    log() << "INFO: " << section() << ": the steps of this run carry no date (no meteorological input); without "
          << "the sun's position the radiation is not corrected (factor 1)"
          << "[end-entry]";
    undated_step_noted_ = true;
  }
  // PrepareCells also sets the corrected temperature to the current one and zeroes Ieff_max, so a
  // neutral step leaves temperatures uncorrected.
  PrepareCells();
  ResetShade();
  GridView factor = factor_.values.view();
  GridView term = temperature_term_.view();
  const bool temperature = !term.empty();
  for_each_row(strip(), geometry().ncols, [&](int r) {
    const ColumnRange columns = ColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      factor(r, c) = 1;
      // A zero term keeps the steps in between uncorrected as well.
      if (temperature) term(r, c) = 0;
    }
  });
  CopyResponseUnitMasters();
  WriteGridOutputs(shadow_.index, true, false);
  WriteGridOutputs(factor_.index, true, false);
  if (!corr_temperature_.values.empty()) WriteGridOutputs(corr_temperature_.index, true, false);
}

void expokorrklasse::CopyNightTemperature() {
  GridView night = temperature_night_.values.view();
  for_each_row(strip(), geometry().ncols, [&](int r) {
    const ColumnRange columns = ColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      // Cells that are not active keep the value Register gave them.
      if (IsActiveCell(r, c)) night(r, c) = temperature_(r, c);
    }
  });
}

void expokorrklasse::FollowTemperature() {
  if (corr_temperature_.values.empty()) return;
  GridView corrected = corr_temperature_.values.view();
  const ConstGridView term = temperature_term_.view();
  for_each_row(strip(), geometry().ncols, [&](int r) {
    const ColumnRange columns = ColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      // The current temperature plus the last computed term; for example, 12.0 °C with a term of
      // -0.8 gives 11.2 °C.
      if (IsActiveCell(r, c)) corrected(r, c) = temperature_(r, c) + term(r, c);
    }
  });
  CopyResponseUnitMasters();
}

void expokorrklasse::ComputeStep(long long hour, int day, int month) {
  const SunTimes times = SunriseSunset(day, month, settings().site);
  PrepareCells();
  // The step's end hour with the hour shift and the configured time shift added; MakeSubStepClock
  // divides the step into sub_steps parts from it.
  const double step_end = static_cast<double>(hour) + GetHourShift() + settings().time_shift;
  const SubStepClock clock = MakeSubStepClock(step_end, TimeStep, settings_.sub_steps);
  // The sum over sub-steps of direct radiation on a horizontal, unshaded surface; FinishStep
  // relates each cell's sum to it.
  double horizontal_sum = 0;
  for (int i = 0; i < clock.count; ++i) {
    const double centre = clock.centre(i);
    const SubStepDaylight light =
        DaylightOfSubStep(times.sunrise, times.sunset, centre - clock.length / 2, centre + clock.length / 2);
    SubStepSun sun;
    if (!light.night) {
      // The sun in the middle of the sub-step's daylight.
      const double hour_of_sun = centre + light.night_before_sunrise - light.night_fraction * clock.length / 2;
      const SunDirection direction = SunPositionAt(day, month, hour_of_sun);
      sun = SunOfSubStep(light, clock.length, direction.azimuth, direction.elevation);
      horizontal_sum += sun.horizontal();
    }
    // Shade is cleared on every sub-step, so the written Shadow grid holds only the current
    // sub-step's shade, and is fully lit at night.
    ResetShade();
    // No shading is computed during a spin-up with response-unit masters or by the methods without
    // shading; there the shadow stays 0.
    if (!sun.night && settings_.shades() && hru_masters_.empty()) Shade(sun);
    AccumulateSubStep(sun);
    // Written every sub-step; the last flag is false only for the final sub-step.
    WriteGridOutputs(shadow_.index, true, i + 1 < clock.count);
  }
  FinishStep(horizontal_sum);
  CopyResponseUnitMasters();
  // The factor and corrected temperature are written once, after the masters' values have been
  // copied.
  WriteGridOutputs(factor_.index, true, false);
  if (!corr_temperature_.values.empty()) WriteGridOutputs(corr_temperature_.index, true, false);
}

void expokorrklasse::PrepareCells() {
  const double nodata = geometry().nodata_value;
  GridView factor = factor_.values.view();
  GridView ieff = ieff_max_.values.view();
  GridView corrected = corr_temperature_.values.view();
  const bool temperature = !corrected.empty();
  for_each_row(strip(), geometry().ncols, [&](int r) {
    const ColumnRange columns = ColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      const bool active = IsActiveCell(r, c);
      // Inactive cells of the corrected temperature are set to nodata on every computed step.
      if (temperature) corrected(r, c) = active ? temperature_(r, c) : nodata;
      if (active) {
        // factor_ accumulates the sub-steps' radiation per cell until FinishStep replaces it with
        // the factor.
        factor(r, c) = 0;
        ieff(r, c) = 0;
      }
    }
  });
}

void expokorrklasse::ResetShade() {
  GridView shadow = shadow_.values.view();
  for_each_row(strip(), geometry().ncols, [&](int r) {
    const ColumnRange columns = ColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (IsActiveCell(r, c)) shadow(r, c) = 0;
    }
  });
}

void expokorrklasse::Shade(const SubStepSun& sun) {
  // Shading takes the sun's elevation angle, so the zenith angle is converted to pi/2 minus
  // zenith.
  const ShadingSun position{sun.azimuth, kSolarPi / 2 - sun.zenith};
  if (joint_shading_) {
    joint_shading_->Shade(position, shadow_.values.view());
    return;
  }
  ShadeTerrain(elevation_, zone_, geometry().nodata_value, geometry().cellsize, position, shadow_.values.view(),
               walk_heights_, strip());
}

void expokorrklasse::AccumulateSubStep(const SubStepSun& sun) {
  // A sub-step at night or with no direct radiation adds nothing and skips the per-cell loop.
  if (sun.night || sun.direct <= 0) return;
  GridView factor = factor_.values.view();
  const ConstGridView shadow = shadow_.values.view();
  const ConstStackView normals = normals_.view();
  const bool sunshine_known = !sunshine_.empty();
  for_each_row(strip(), geometry().ncols, [&](int r) {
    const ColumnRange columns = ColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const std::span<const double> n = normals.levels(r, c);
      factor(r, c) += DirectRadiationOnSlope(sun, {n[0], n[1], n[2]}, shadow(r, c), sunshine_known,
                                             sunshine_known ? sunshine_(r, c) : 0.0);
    }
  });
}

void expokorrklasse::FinishStep(double horizontal_sum) {
  GridView factor = factor_.values.view();
  GridView ieff = ieff_max_.values.view();
  GridView corrected = corr_temperature_.values.view();
  GridView term = temperature_term_.view();
  const bool temperature = !corrected.empty();
  const bool sunshine_known = !sunshine_.empty();
  const double scaling = settings_.temperature_scaling;
  for_each_row(strip(), geometry().ncols, [&](int r) {
    const ColumnRange columns = ColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const double on_slope = factor(r, c);
      // Ieff_max must take the raw sum before the factor overwrites it.
      ieff(r, c) = on_slope;
      factor(r, c) = RadiationFactor(on_slope, horizontal_sum);
      if (!temperature) continue;
      const double t = temperature_(r, c);
      // Without a sunshine grid the correction uses 0.5; the last argument tells whether the step
      // had any horizontal direct radiation.
      corrected(r, c) = ExposureCorrectedTemperature(t, factor(r, c), scaling, sunshine_known ? sunshine_(r, c) : 0.5,
                                                     horizontal_sum > 0);
      // Storing the term lets FollowTemperature apply this correction again on the steps in
      // between.
      term(r, c) = corrected(r, c) - t;
    }
  });
}

void expokorrklasse::CopyResponseUnitMasters() {
  if (hru_masters_.empty()) return;
  const std::vector<HruRecord>& units = *settings().hrus;
  // Up to four targets: the factor and Ieff_max always, then the corrected temperature and the
  // term when they exist; Exchange and CopyTo both use this order.
  std::array<GridView, 4> targets{factor_.values.view(), ieff_max_.values.view()};
  std::size_t n_targets = 2;
  if (!corr_temperature_.values.empty()) targets[n_targets++] = corr_temperature_.values.view();
  if (!temperature_term_.empty()) targets[n_targets++] = temperature_term_.view();
  const std::span<const GridView> copied(targets.data(), n_targets);
  std::array<ConstGridView, 4> sources;
  // Exchange takes const views, so the same grids are copied into a const array of equal length.
  std::ranges::copy(copied, sources.begin());
  // Collective; the predicate picks the computed cells as sources.
  hru_master_values_.Exchange(context(), units, std::span<const ConstGridView>(sources.data(), n_targets), {},
                              [&](int r, int c) { return IsActiveCell(r, c); });
  const double nodata = geometry().nodata_value;
  for (int r = strip().first; r <= strip().last; ++r) {
    const ColumnRange columns = ColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      // Only this process's zone cells that are not masters receive values; masters keep their
      // computed ones.
      if (zone_(r, c) == nodata || (!regions_.empty() && regions_(r, c) != rank()) || hru_masters_(r, c) != nodata) {
        continue;
      }
      const double unit = hru_units_(r, c);
      // Valid unit numbers run from 1 to size - 1: with 5 records, units 1 to 4 pass, and 0, 5 or
      // anything outside that range is fatal.
      if (!(unit >= 1 && unit < static_cast<double>(units.size()))) {
        fatal(log(), kUnknownResponseUnit, section(), ": the hydrologic response unit ", unit, " of cell (", r, ", ", c,
              ") is not in the list of response units");
      }
      hru_master_values_.CopyTo(static_cast<std::size_t>(unit), r, c, copied);
    }
  }
}

void expokorrklasse::DeleteModule() {
  // Entries with index 0 were never taken and are not freed; every own grid and work array is
  // released before the base class cleanup.
  for (OwnGrid* grid : {&factor_, &shadow_, &ieff_max_, &corr_temperature_, &temperature_night_}) {
    if (grid->index > 0) FreeGridEntry(grid->index);
    grid->index = 0;
    grid->values = Grid();
  }
  temperature_term_ = Grid();
  normals_ = Stack();
  walk_heights_.clear();
  joint_shading_.reset();
  teilmodellklasse::DeleteModule();
}

}  // namespace tolvo
