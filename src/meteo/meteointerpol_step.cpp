// The per-step work of a meteorological input: the result grid of the current record,
// cell by cell, with its post-processing, response-unit copies and zone statistics.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/parallel.h"
#include "framework/zone_index.h"
#include "meteo/meteointerpol.h"
#include "meteo/regression_kernels.h"
#include "meteo/result_postprocess.h"
#include "setup/response_unit_masters.h"

namespace tolvo {
namespace {

// Day, month, year and hour with no zero padding, separated by dots and a space.
std::string DateText(const ModelDate& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour);
}

}  // namespace

// Must run before the first Interpolate. published_ starts as nodata, so cells that have nothing
// to interpolate before any computed step keep nodata. Each thread gets one scratch buffer of
// PointScratchSize doubles, and each own row one RowPass; an empty strip gives zero passes.
void meteointerpol::PrepareStepData(const ModelSettings& settings) {
  zone_table_ = settings.zones;
  hrus_ = settings.hrus;
  const RowRange rows = strip();
  published_ = NewCellGrid();
  published_.fill(geometry().nodata_value);
  const std::size_t scratch = static_cast<std::size_t>(PointScratchSize());
  cell_scratch_.assign(static_cast<std::size_t>(row_thread_count()), std::vector<double>(scratch, 0.0));
  row_passes_.assign(static_cast<std::size_t>(std::max(rows.count(), 0)), RowPass{});
}

// The mesh is built from the rotated first-file stations; an irregular layout ends the run. The
// splines span the own row strip and get -nodata as their nodata threshold.
void meteointerpol::BuildStationMesh() {
  const StationPoints s = rotated_stations(0);
  std::optional<StationMesh> mesh = tolvo::BuildStationMesh(s.x, s.y, station_geometry_.spacing());
  if (!mesh) {
    fatal(log(), kStationMeshError,
          "Error converting the station coordinates into a grid:\nThe actual version of Tolvo-Ulx accepts "
          "only station meshs\nwith an equal number of more or less equally spaced stations\nin each column, "
          "whereas the total number of both, rows \nand columns, are each virtually unlimited\n");
  }
  mesh_ = std::move(mesh);
  mesh_values_.assign(mesh_->station.size(), 0.0);
  const RowRange rows = strip();
  const StationGeometry& sg = station_geometry_;
  splines_ = std::make_unique<TSplines>(*mesh_, sg.interpolation_x(), sg.interpolation_y(), zone_grid_, rows,
                                        geometry(), -section_.nodata, row_thread_count());
  // Only the residual-spline method needs a second grid, for the gradient spline.
  if (method_ == InterpolationMethod::kSplineResiduals) gradient_spline_ = NewCellGrid();
}

// Reorders the station values of the given file into mesh order, where mesh_->station[k] is the
// file index of the k-th mesh node. A failure in either column preparation or evaluation prints
// the two coinciding abscissas and raises the error.
void meteointerpol::EvaluateSplines(int slot, GridView out) {
  const std::vector<double>& values = station_files_[static_cast<std::size_t>(slot)].values;
  for (std::size_t k = 0; k < mesh_values_.size(); ++k) {
    mesh_values_[k] = values[static_cast<std::size_t>(mesh_->station[k])];
  }
  SplineFault fault = splines_->PrepareColumns(mesh_values_);
  if (!fault.failed) fault = splines_->Evaluate(out);
  if (!fault.failed) return;
  std::cout << "The two input coordinates " << fault.x_low << " (index " << fault.low << ") \n"
            << "and " << fault.x_high << " (index " << fault.high << ") for the 1-D-Splineevaluation are the same!"
            << std::endl;
  RaiseError(kSplineAbscissaError);
}

void meteointerpol::WriteResultGrid() { WriteGridOutputs(result_index_, true, false); }

// The order matters: splines and the read grid must fill result_ before InterpolateCells, which
// reads those values per cell. HRU copies and statistics must follow the cell loop.
void meteointerpol::Interpolate(const ModelDate& date) {
  CheckStepDate(date);
  if (regions_.empty()) {
    const int index = FindGrid("MPIRegions", false);
    // The region grid is looked up only while regions_ is empty, and only an index above 0 is
    // taken.
    if (index > 0) regions_ = (*grids())[index].values;
  }
  LogStepLine(date);
  if (section_.szen_use == 1) PrepareScenarioDay(date);
  if (uses_station_mesh(method_)) {
    EvaluateSplines(0, result_.view());
    if (method_ == InterpolationMethod::kSplineResiduals) EvaluateSplines(1, gradient_spline_.view());
  }
  if (method_ == InterpolationMethod::kReadGrids) ReadReadyGrid();
  if (statistic_) statistic_->BeginStep();
  InterpolateCells();
  // A step also counts as kept when the first station file holds no value at all, even if the cell
  // loop ran.
  NoteKeptStep(date, kept_step_ || NoStationValuePresent());
  CopyResponseUnitMasters();
  AddStatistics();
  if (statistic_) statistic_->EndStep(date.year, date.month, date.day, date.hour, 1);
}

// Consecutive kept steps grow one span with its first date, last date and step count. The first
// computed step after them reports the span, clears it and becomes the date the kept grid came
// from.
void meteointerpol::NoteKeptStep(const ModelDate& date, bool kept) {
  if (kept) {
    if (!kept_span_) kept_span_ = KeptSpan{.first = date, .last = date};
    kept_span_->last = date;
    ++kept_span_->steps;
    return;
  }
  ReportKeptSpan();
  last_computed_ = date;
}

// Only for methods that interpolate station data; otherwise this is always false. Slots 1 to
// n_stations are scanned, so a file with no stations also yields true.
bool meteointerpol::NoStationValuePresent() const {
  if (!interpolates_station_data(method_)) return false;
  const StationFileState& file = station_files_[0];
  const double n = section_.nodata;
  for (int k = 1; k <= file.n_stations; ++k) {
    if (file.values[static_cast<std::size_t>(k)] >= -n) return false;
  }
  return true;
}

// Reports a span at most once, because the span is cleared before anything is written.
void meteointerpol::ReportKeptSpan() {
  if (!kept_span_) return;
  const KeptSpan span = *kept_span_;
  kept_span_.reset();
  // A missing hour now and then is bridged by the hour before, as intended; a whole day
  // of it (a day of rain turned into the last hour's intensity for 24 hours) is worth a word.
  const long long interval_h = std::max<long long>(DataIntervalMinutes().value_or(60) / 60, 1);
  // For hourly data a span from hour 0 to hour 23 gives 23 + 1 = 24 and is reported; a span one
  // step shorter is not.
  if (HoursOf(span.last) - HoursOf(span.first) + interval_h < 24) return;
  const auto date_text = [](const ModelDate& d) {
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
           std::to_string(d.hour) + " h";
  };
  // Only the plain regression method names the regression file; all other methods name the first
  // station file.
  const std::string source = method_ == InterpolationMethod::kRegression
                                 ? "the regression parameters of " + section_.regression_file + " are"
                                 : "every station value of " + station_files_[0].file_name + " is";
  log() << "WARNING: " << input_name_ << ": " << source << " missing from " << date_text(span.first) << " to "
        << date_text(span.last) << " (" << span.steps << " steps); the grid kept "
        << (last_computed_ ? "the values of " + date_text(*last_computed_) : std::string("the nodata value"))
        << " all that time"
        << "[end-entry]";
}

// Ends the run when the requested step differs from this input's own current date in hour, day,
// month or year.
void meteointerpol::CheckStepDate(const ModelDate& date) {
  const ModelDate& own = current_date();
  if (own.hour == date.hour && own.day == date.day && own.month == date.month && own.year == date.year) return;
  const std::string rule(77, '-');
  fatal(log(), kMeteoStepDateError, rule, "\nerror in date columns of ", input_name_,
        "\n\nfirst Meteo data set (this is the set from which data is get:\n", DateText(date), ". h\n\nbut in ",
        input_name_, ":\n", DateText(own), ". h\n\n", rule, "\n");
}

// An interval of 0 or less disables the line and 1 logs every step. Otherwise the hour plus the
// truncated shift must be a multiple: with interval 6 and shift 0, hours 0, 6, 12 and 18 are
// logged.
void meteointerpol::LogStepLine(const ModelDate& date) {
  const int interval = GetLogInterval();
  if (interval <= 0) return;
  const long long shift = static_cast<long long>(std::trunc(hour_shift_));
  if (interval != 1 && (date.hour + shift) % interval != 0) return;
  log() << std::setw(20) << input_name_ << " " << DateText(date) << ". h "
        << (section_.szen_use == 1 ? "using scenarios!" : "") << "[end-entry]";
}

void meteointerpol::PrepareScenarioDay(const ModelDate& date) {
  // Scenario tables are updated every step; monthly grids are reread only when the month changes.
  if (!section_.monthly_scenario_grids()) {
    UpdateScenarioDay(section_.scenario_table, date);
    return;
  }
  // Folds month numbers into 1..12, so 14 becomes 2; month_files is indexed by this value.
  const int month = static_cast<int>((date.month - 1) % 12 + 1);
  if (month == scenario_month_) return;
  // The previous month's registered entry is freed before the grid is replaced and registered
  // again under the same index.
  FreeGridEntry(scenario_index_);
  scenario_grid_ = Grid();
  const std::string& file = section_.month_files[static_cast<std::size_t>(month)];
  ReadGrid(grid_input(), file, scenario_grid_,
           {.fill_mode = kFillFromNeighbours, .allocate = true, .log = true, .strict_fill = true});
  RegisterGrid(scenario_index_, file, scenario_grid_.view(), {}, 0, "scenariogrid_" + input_name_, 0,
               scenario_grid_.rows().first, scenario_grid_.rows().last);
  scenario_month_ = month;
}

void meteointerpol::ReadReadyGrid() {
  const std::string& name = grid_list_.grid_name;
  // "-9999" in the list means the last valid grid is reused; the run ends if no valid grid has
  // been seen yet.
  if (name == "-9999") {
    if (last_valid_grid_.empty()) {
      fatal(log(), kNoReadyGrid,
            "interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and no "
            "last valid grid name present (i.e., simulation starts, when input list file contains -9999 only)");
    }
  } else {
    last_valid_grid_ = name;
  }
  // The grid is read over whole own rows, its holes filled from the cells around them, and
  // the result keeps the columns it stores.
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  Grid read = AllocateGrid(log(), rows.first, rows.last, g.ncols, g.nrows);
  ReadGrid(grid_input(), last_valid_grid_, read, {.fill_mode = kFillFromNeighbours});
  CopyStoredColumns(std::as_const(read).view(), result_.view());
}

// Decides whether the step is computed or keeps the published grid, and resets all_equal_step_ on
// every call.
meteointerpol::StepKind meteointerpol::PrepareStationValues() {
  const double n = section_.nodata;
  all_equal_step_ = false;
  switch (method_) {
    case InterpolationMethod::kRegression:
    case InterpolationMethod::kElevationRegression:
      // Regression methods compute only when the first intercept is present.
      return regression_.parameters[kA1] >= -n ? StepKind::kCompute : StepKind::kKeep;
    case InterpolationMethod::kReadGrids: return StepKind::kCompute;
    case InterpolationMethod::kInverseDistance:
    case InterpolationMethod::kInverseDistanceRegression:
    case InterpolationMethod::kThiessen:
    case InterpolationMethod::kBilinear:
    case InterpolationMethod::kBilinearResiduals:
    case InterpolationMethod::kBicubicSpline:
    case InterpolationMethod::kSplineResiduals:
    case InterpolationMethod::kInverseDistanceElevation:
    case InterpolationMethod::kThiessenLapseRate: break;
  }
  StationFileState& file = station_files_[0];
  if (!file.all_equal) return StepKind::kCompute;
  std::vector<double>& v = file.values;
  // When all stations carry one value but slot 1 is missing, the first present later value is
  // moved into slot 1, because only slot 1 is read in the all-equal path.
  if (file.n_stations >= 1 && v[1] < -n) {
    for (int k = 2; k <= file.n_stations; ++k) {
      if (v[static_cast<std::size_t>(k)] >= -n) {
        v[1] = v[static_cast<std::size_t>(k)];
        break;
      }
    }
  }
  if (file.n_stations < 1 || v[1] < -n) return StepKind::kKeep;
  // The lapse-rate method still runs per cell, because each station altitude changes the result
  // even when the station values are equal.
  all_equal_step_ = method_ != InterpolationMethod::kThiessenLapseRate;
  return StepKind::kCompute;
}

// A kept step republishes, over the stored columns of each own row, the grid of the last computed
// step.
void meteointerpol::PublishKeptValues() {
  const ConstGridView published = published_.view();
  const GridView result = result_.view();
  for_each_row(strip(), geometry().ncols, [&](int r) { CopyStoredColumns(published, result, r); });
}

void meteointerpol::InterpolateCells() {
  kept_step_ = PrepareStationValues() == StepKind::kKeep;
  if (kept_step_) {
    PublishKeptValues();
    return;
  }
  // Scratch per thread, made again only when a run raises its number of threads.
  if (cell_scratch_.size() < static_cast<std::size_t>(row_thread_count())) {
    // New buffers are copies of the first one, so they have the same size.
    cell_scratch_.resize(static_cast<std::size_t>(row_thread_count()), cell_scratch_.front());
  }
  const RowRange rows = strip();
  // Each row writes only its own RowPass slot, so threads share no pass state.
  for_each_row_by_thread(rows, geometry().ncols, [&](int r, int thread) {
    row_passes_[static_cast<std::size_t>(r - rows.first)] =
        InterpolateRow(r, 1, cell_scratch_[static_cast<std::size_t>(thread)], false);
  });
  // The rows left at a search-radius warning are finished here, in row order, so that the
  // warnings reach the log in the order of the cells whatever the number of threads.
  for (int r = rows.first; r <= rows.last; ++r) {
    RowPass& pass = row_passes_[static_cast<std::size_t>(r - rows.first)];
    if (pass.left_at == 0) continue;
    // The second pass runs one row at a time on the first scratch buffer and resumes at the stored
    // column, this time with logging allowed.
    const RowPass rest = InterpolateRow(r, pass.left_at, cell_scratch_.front(), true);
    pass.without_station = pass.without_station || rest.without_station;
  }
  // The warning about cells without a station value is written at most once per run.
  if (without_station_warned_) return;
  for (const RowPass& pass : row_passes_) {
    if (!pass.without_station) continue;
    log() << "WARNING: " << input_name_ << ": cells without any station value in reach keep their previous value "
          << "(the nodata value before they have one); this is reported once per run"
          << "[end-entry]";
    without_station_warned_ = true;
    break;
  }
}

meteointerpol::RowPass meteointerpol::InterpolateRow(int r, int first, std::span<double> scratch, bool may_log) {
  const GridGeometry& g = geometry();
  const double n = section_.nodata;
  // With no zone column ranges the whole row is scanned; otherwise only the zone's columns for
  // that row are scanned.
  const ColumnRange columns = zone_table_.column_ranges.empty()
                                  ? ColumnRange{1, g.ncols}
                                  : zone_table_.column_ranges[static_cast<std::size_t>(r)];
  const GridView result = result_.view();
  const ConstGridView published = published_.view();
  RowPass pass;
  for (int c = std::max(first, columns.first); c <= columns.last; ++c) {
    // Cells outside the zones, in another rank's region, or with a nodata master-HRU entry get
    // nodata and are not interpolated.
    if (zone_grid_(r, c) == g.nodata_value || (!regions_.empty() && regions_(r, c) != rank()) ||
        (!master_hru_grid_.empty() && master_hru_grid_(r, c) == g.nodata_value)) {
      result(r, c) = g.nodata_value;
      continue;
    }
    bool unreached = false;
    const double v = CellValue(r, c, scratch, unreached);
    if (unreached) {
      if (!may_log) {
        // A stopped row always records a column of at least 1, so left_at 0 means the row
        // finished.
        pass.left_at = c;
        return pass;
      }
      WarnSearchRadius(r, c);
    }
    // A missing value keeps the previously published cell. The read-grid method is exempt and
    // passes its value to post-processing unchanged.
    if (v < -n && method_ != InterpolationMethod::kReadGrids) {
      result(r, c) = published(r, c);
      pass.without_station = true;
      continue;
    }
    result(r, c) = PostProcess(v, r, c);
  }
  // What this step publishes, kept for the steps and cells that have nothing to interpolate.
  CopyStoredColumns(result, published_.view(), r);
  return pass;
}

// Map coordinates feed regression and Thiessen, while the precomputed interpolation coordinates
// feed the distance, bilinear and spline kernels.
double meteointerpol::CellValue(int r, int c, std::span<double> scratch, bool& unreached) {
  const double n = section_.nodata;
  const double missing = -n - 1;
  const double grid_nodata = geometry().nodata_value;
  const StationGeometry& sg = station_geometry_;
  const IdwSettings& idw = sg.idw();
  const double x = sg.map_x()(r, c);
  const double y = sg.map_y()(r, c);
  const double xi = sg.interpolation_x()(r, c);
  const double yi = sg.interpolation_y()(r, c);
  const double z = elevation_(r, c);
  const RegressionParameters& regression = regression_.parameters;
  const bool warn = search_radius_warning_ != 0;

  // With one shared value, only the residual methods still need per-cell work: the common value
  // plus the gradient times elevation.
  if (all_equal_step_) {
    const double equal = station_files_[0].values[1];
    if (method_ == InterpolationMethod::kBilinearResiduals) {
      const double g = BilinearAt(rotated_stations(1), sg.lookup(1).at(r, c), scratch, xi, yi, idw);
      return g < -n ? missing : equal + g * z;
    }
    if (method_ == InterpolationMethod::kSplineResiduals) {
      double g = gradient_spline_.view()(r, c);
      // Where the gradient spline left nodata, inverse distance over the second station file
      // supplies the gradient.
      if (g == grid_nodata) {
        const StationPoints s = rotated_stations(1);
        g = idw.ratio < 1 ? InverseDistanceAnisotropic(s, scratch, xi, yi, idw)
                          : InverseDistance(s, scratch, xi, yi, idw);
      }
      return g < -n ? missing : equal + g * z;
    }
    return equal;
  }

  switch (method_) {
    case InterpolationMethod::kInverseDistance: {
      const double w = InverseDistanceAt(scratch, xi, yi);
      // Flags an unreached cell only when search-radius warnings are on and inverse distance found
      // no station.
      unreached = warn && w < -n;
      return w;
    }
    case InterpolationMethod::kRegression:
    case InterpolationMethod::kElevationRegression: return RegressionAt(regression, n, grid_nodata, x, y, z);
    case InterpolationMethod::kInverseDistanceRegression:
    case InterpolationMethod::kInverseDistanceElevation: {
      const double w = InverseDistanceAt(scratch, xi, yi);
      unreached = warn && w < -n;
      // Without regression parameters this step, the cell takes the inverse-distance value alone.
      if (regression[kA1] < -n) return w;
      const double rv = RegressionAt(regression, n, grid_nodata, x, y, z);
      const double f = section_.idw_fraction;
      return w >= -n ? f * w + (1 - f) * rv : rv;
    }
    case InterpolationMethod::kThiessen: return ThiessenAt(stations(0), scratch, x, y, n);
    case InterpolationMethod::kBilinear:
      return BilinearAt(rotated_stations(0), sg.lookup(0).at(r, c), scratch, xi, yi, idw);
    case InterpolationMethod::kBilinearResiduals: {
      const double residual = BilinearAt(rotated_stations(0), sg.lookup(0).at(r, c), scratch, xi, yi, idw);
      const double gradient = BilinearAt(rotated_stations(1), sg.lookup(1).at(r, c), scratch, xi, yi, idw);
      return residual < -n || gradient < -n ? missing : residual + gradient * z;
    }
    case InterpolationMethod::kBicubicSpline: {
      // result_ already holds the spline values; cells the spline left as nodata fall back to
      // inverse distance.
      const double s = result_.view()(r, c);
      return s == grid_nodata ? InverseDistanceAt(scratch, xi, yi) : s;
    }
    case InterpolationMethod::kSplineResiduals: {
      const double s = result_.view()(r, c);
      const double g = gradient_spline_.view()(r, c);
      return s == grid_nodata || g == grid_nodata ? InverseDistanceAt(scratch, xi, yi) : s + g * z;
    }
    // The value was already copied into result_ by ReadReadyGrid.
    case InterpolationMethod::kReadGrids: return result_.view()(r, c);
    case InterpolationMethod::kThiessenLapseRate: {
      const LapseRateSettings& l = section_.lapse_rate;
      return ThiessenLapseRateAt(stations(0), station_files_[0].altitude, x, y, z,
                                 {l.lapse_rate, l.inversion_height, l.upper_lapse_rate, l.precipitation_type}, n);
    }
  }
  return missing;
}

void meteointerpol::WarnSearchRadius(int r, int c) {
  // The inverse-distance message has one space more after the colon than the others.
  const char* prefix = method_ == InterpolationMethod::kInverseDistance ? "WARNING:  at x=" : "WARNING: at x=";
  log() << prefix << station_geometry_.interpolation_x()(r, c) << ", y=" << station_geometry_.interpolation_y()(r, c)
        << " "
        << "no station within the specified search radius!"
        << "[end-entry]";
}

// Scaling and limits come first, then the scenario from the monthly grid or the nearest table
// entry, and then the optional per-cell scaling grid.
double meteointerpol::PostProcess(double v, int r, int c) const {
  v = ScaleAndLimit(v, section_);
  if (section_.szen_use == 1) {
    const double s = section_.monthly_scenario_grids()
                         ? scenario_grid_.view()(r, c)
                         : NearestScenarioValue(section_.scenario_table, station_geometry_.map_x()(r, c),
                                                station_geometry_.map_y()(r, c));
    v = ApplyScenario(v, s, section_.szen_meth);
  }
  if (!scaling_grid_.empty()) v *= scaling_grid_(r, c);
  return v;
}

void meteointerpol::CopyResponseUnitMasters() {
  // Nothing happens without both a master-HRU grid and an HRU list.
  if (master_hru_grid_.empty() || hrus_ == nullptr) return;
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  const GridView result = result_.view();
  const std::vector<HruRecord>& units = *hrus_;
  const auto computes = [&](int r, int c) {
    return zone_grid_(r, c) != g.nodata_value && (regions_.empty() || regions_(r, c) == rank());
  };
  ResponseUnitMasterValues& masters = hru_master_values_;
  const ConstGridView copied[] = {result};
  // Exchanges master values across processes before any copy, so the masters are available
  // everywhere.
  masters.Exchange(context(), units, copied, {}, computes);
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      // Only computed cells whose master-HRU entry is nodata take the value of their unit's
      // master.
      if (!computes(r, c) || master_hru_grid_(r, c) != g.nodata_value) continue;
      const double unit = hru_grid_(r, c);
      // Slot 0 of the unit list is unused: with 5 records, units 1 to 4 are valid and anything
      // else ends the run.
      if (!(unit >= 1 && unit < static_cast<double>(units.size()))) {
        fatal(log(), kHruClassTooLarge, input_name_, ": the cell in row ", r, ", column ", c,
              " belongs to the hydrologic response unit ", unit, ", which is not in the list of ", units.size() - 1,
              " units");
      }
      const GridView targets[] = {result};
      masters.CopyTo(static_cast<std::size_t>(unit), r, c, targets);
    }
  }
}

// Adds every computed, non-nodata result cell of this rank to the statistics, keyed by the zone's
// index in the code table.
void meteointerpol::AddStatistics() {
  if (!statistic_ || !statistic_->enabled()) return;
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  const ConstGridView result = result_.view();
  for (int r = rows.first; r <= rows.last; ++r) {
    const ColumnRange columns = zone_table_.column_ranges.empty()
                                    ? ColumnRange{1, g.ncols}
                                    : zone_table_.column_ranges[static_cast<std::size_t>(r)];
    for (int c = columns.first; c <= columns.last; ++c) {
      const double zone = zone_grid_(r, c);
      if (zone == g.nodata_value || (!regions_.empty() && regions_(r, c) != rank())) continue;
      if (result(r, c) == g.nodata_value) continue;
      statistic_->AddValue(r, c, zone_index_of(zone_table_.code_index, zone), result(r, c), 1);
    }
  }
}

}  // namespace tolvo
