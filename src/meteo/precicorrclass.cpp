/*
 * Applies a gauge catch correction to precipitation in one of two modes. In station mode the
 * station values and the elevation regression lines of a meteointerpol input are multiplied in
 * place, before that input interpolates them. In grid mode the precipitation grid is corrected
 * cell by cell after interpolation. The constructor chooses grid mode when there is no
 * precipitation input, when an input reads grids, when temperature or wind exists only as a grid,
 * or when the precipitation input is not a meteointerpol. CorrectPrecipitationGrid keeps an
 * uncorrected and a corrected copy of the grid, so that a cell the input did not renew is not
 * multiplied a second time.
 */
#include "meteo/precicorrclass.h"

#include <algorithm>
#include <limits>
#include <string>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_table.h"
#include "framework/parallel.h"
#include "meteo/meteointerpol.h"
#include "meteo/regression_kernels.h"

namespace tolvo {
namespace {

// The station values and the regression parameters of the step, which the station mode
// corrects in place before the input interpolates them; the next record brings
// uncorrected values again.
std::span<double> CurrentStationValues(meteointerpol& input) {
  // The input hands out its station file only as const. The cast lets the correction change the
  // very values the input will interpolate from; only file 0 is touched.
  auto& file = const_cast<StationFileState&>(input.station_file(0));
  return file.values;
}

void StoreRegressionBands(meteointerpol& input, const RegressionBands& bands) {
  // Only the three bands and the upper limit are written back; the lower limit stays as the input
  // holds it.
  auto& p = const_cast<RegressionParameters&>(input.regression_parameters());
  p[kA1] = bands.intercepts[1];
  p[kA2] = bands.intercepts[2];
  p[kA3] = bands.intercepts[3];
  p[kB1] = bands.gradients[1];
  p[kB2] = bands.gradients[2];
  p[kB3] = bands.gradients[3];
  p[kL2] = bands.upper_limit;
}

}  // namespace

// Binds the inputs and grids and settles the mode once. Every later entry point relies on
// grid_mode_ and on the buffers allocated here.
precicorrclass::precicorrclass(DiagnosticsLog& log, std::span<MeteoInput* const> inputs, const ModelSettings& settings)
    : modelobject(log, settings.compiled_control_file, settings.formats, settings.input_directory,
                  settings.output_directory),
      inputs_(inputs) {
  set_name("precipitation_correction");
  AdoptRunSettings(settings);
  column_ranges_ = settings.zones.column_ranges;
  ReadSection(settings);
  // With do_it 0 nothing is bound; CorrectStationData and CorrectPrecipitationGrid return at once
  // on the same test.
  if (settings_.do_it == 0) return;

  precipitation_ = InputNamed("precipitation");
  if (precipitation_ == nullptr) grid_mode_ = true;
  zone_ = grids()->zone_grid().values;
  precipitation_grid_ = (*grids())[RequireGrid("precipitation")].values;
  // BindVariable may switch to grid mode as a side effect, so these calls must come before the
  // mode checks below.
  temperature_grid_ = BindVariable("temperature", temperature_input_);
  wind_grid_ = BindVariable("wind_speed", wind_input_);
  for (const MeteoInput* input : {precipitation_, temperature_input_, wind_input_}) {
    if (input != nullptr && input->method() == InterpolationMethod::kReadGrids) grid_mode_ = true;
  }
  // Station values can only be corrected in an input that keeps them.
  if (!grid_mode_ && dynamic_cast<meteointerpol*>(precipitation_) == nullptr) grid_mode_ = true;

  if (grid_mode_) {
    const RowRange rows = strip();
    // Both copies cover only this instance's strip of rows, with columns 1..ncols.
    uncorrected_ = matrix(rows.first, rows.last, 1, geometry().ncols, geometry().nrows);
    corrected_ = matrix(rows.first, rows.last, 1, geometry().ncols, geometry().nrows);
    // Nothing equals NaN: on the first step every cell counts as renewed.
    corrected_.fill(std::numeric_limits<double>::quiet_NaN());
    return;
  }
  // The one scratch buffer is handed to each input in turn, so it must be as large as the largest
  // point scratch that any bound input asks for.
  int scratch = 0;
  for (const MeteoInput* input : {precipitation_, temperature_input_, wind_input_}) {
    if (input != nullptr) scratch = std::max(scratch, input->PointScratchSize());
  }
  scratch_.assign(static_cast<std::size_t>(scratch) + 1, 0.0);
}

void precicorrclass::ReadSection(const ModelSettings& settings) {
  if (!OpenControlFile(settings.compiled_control_file)) {
    fatal(log(), kControlFileOpenError, "error opening ", settings.compiled_control_file);
  }
  FindSection("[precipitation_correction]", true);
  ReadItem(settings_.do_it, "do_it fuer ");
  ReadItem(settings_.threshold, "Grenztemperatur fuer ");
  ReadItem(settings_.rain_constant, "Konstante Regen fuer ");
  ReadItem(settings_.rain_slope, "Anstieg Regen fuer ");
  ReadItem(settings_.snow_constant, "Konstante Schnee fuer ");
  ReadItem(settings_.snow_slope, "Anstieg Schnee fuer ");
  CloseControlFile();
}

MeteoInput* precicorrclass::InputNamed(std::string_view name) const {
  for (MeteoInput* input : inputs_) {
    if (input != nullptr && input->input_name() == name) return input;
  }
  return nullptr;
}

// With an input, its grid is required. Without one, a grid of that name is still used if it exists
// (an index above 0) and forces grid mode, since then only the grid supplies a value per cell.
// Otherwise the view stays empty and the variable counts as absent.
GridView precicorrclass::BindVariable(std::string_view name, MeteoInput*& input) {
  input = InputNamed(name);
  if (input != nullptr) return (*grids())[RequireGrid(name)].values;
  const int index = FindGrid(name, false);
  if (index <= 0) return {};
  grid_mode_ = true;
  return (*grids())[index].values;
}

// A missing temperature (below minus the input's nodata value) becomes threshold + 1 and so counts
// as rain; a missing wind becomes 0. With both missing the factor is rain_constant. Example:
// threshold 0, rain_constant 1.05, rain_slope 0.02 and wind 5 give 5 × 0.02 + 1.05 = 1.15.
double precicorrclass::FactorAtPoint(double x, double y, double z) {
  double t = 0;
  if (temperature_input_ != nullptr) {
    t = temperature_input_->InterpolateAtPoint(scratch_, x, y, z);
    if (t < -temperature_input_->nodata_value()) t = settings_.threshold + 1;
  }
  double w = 0;
  if (wind_input_ != nullptr) {
    w = wind_input_->InterpolateAtPoint(scratch_, x, y, z);
    if (w < -wind_input_->nodata_value()) w = 0;
  }
  return PrecipitationFactor(settings_, temperature_input_ != nullptr, t, w);
}

void precicorrclass::CorrectStationData() {
  if (settings_.do_it == 0 || grid_mode_) return;
  // The station values are corrected where they are interpolated themselves, the
  // regression where the result depends on one.
  if (interpolates_station_values(precipitation_->method())) CorrectStations();
  if (has_regression_parameters(precipitation_->method())) CorrectRegression();
}

void precicorrclass::CorrectStations() {
  // The constructor has already ensured that in station mode this cast succeeds.
  auto& input = dynamic_cast<meteointerpol&>(*precipitation_);
  const StationFileState& file = input.station_file(0);
  const std::span<double> values = CurrentStationValues(input);
  const double n = precipitation_->nodata_value();
  // Stations are numbered from 1; slot 0 of the arrays is not read.
  for (int j = 1; j <= file.n_stations; ++j) {
    const std::size_t i = static_cast<std::size_t>(j);
    const double factor = FactorAtPoint(file.x[i], file.y[i], file.altitude[i]);
    // A value below −N marks a missing measurement and stays as it is, so the nodata marker is
    // never scaled.
    if (values[i] >= -n) values[i] *= factor;
  }
}

void precicorrclass::CorrectRegression() {
  RegressionBands bands;
  precipitation_->GetRegressionParameters(1, bands);
  // The regression has no location, so x and y are passed as the grid's nodata value and only the
  // elevation varies between samples.
  const double nodata = geometry().nodata_value;
  // −N is the same missing-value limit that the station test uses.
  CorrectRegressionLines(bands, max_elevation_, -precipitation_->nodata_value(),
                         [&](double elevation) { return FactorAtPoint(nodata, nodata, elevation); });
  StoreRegressionBands(dynamic_cast<meteointerpol&>(*precipitation_), bands);
}

void precicorrclass::CorrectPrecipitationGrid() {
  if (settings_.do_it == 0) return;
  // The lookup is retried on every call until the grid exists; once found, cells of other ranks
  // are skipped.
  if (!regions_found_) {
    if (const int index = FindGrid("MPIRegions", false); index > 0) {
      regions_ = (*grids())[index].values;
      regions_found_ = true;
    }
  }
  if (uncorrected_.empty()) {
    // The superposition runs although station mode was chosen: the grid is corrected too.
    const RowRange rows = strip();
    uncorrected_ = matrix(rows.first, rows.last, 1, geometry().ncols, geometry().nrows);
    corrected_ = matrix(rows.first, rows.last, 1, geometry().ncols, geometry().nrows);
    corrected_.fill(std::numeric_limits<double>::quiet_NaN());
  }
  // Without a precipitation input, a value is present when it is above the grid's nodata.
  const double grid_nodata = geometry().nodata_value;
  // N falls back to 0 when there is no input; the lambda then tests against the grid's nodata
  // instead.
  const double n = precipitation_ != nullptr ? precipitation_->nodata_value() : 0.0;
  const auto present = [&](double p) { return precipitation_ != nullptr ? p >= -n : p > grid_nodata; };
  const bool has_temperature = !temperature_grid_.empty();
  const bool has_wind = !wind_grid_.empty();
  GridView precipitation = precipitation_grid_;
  GridView raw = uncorrected_.view();
  GridView done = corrected_.view();
  const int ncols = geometry().ncols;
  // Rows may be processed in parallel; each iteration writes only cells of its own row r.
  for_each_row(strip(), ncols, [&](int r) {
    const ColumnRange columns =
        column_ranges_.empty() ? ColumnRange{1, ncols} : column_ranges_[static_cast<std::size_t>(r)];
    for (int c = columns.first; c <= columns.last; ++c) {
      // Cells outside the basin keep their nodata, whatever the input's N.
      if (zone_(r, c) == grid_nodata || (!regions_.empty() && regions_(r, c) != rank())) continue;
      const double p = precipitation(r, c);
      // A cell that still holds what the last step made of it was not renewed.
      const double measured = p == done(r, c) ? raw(r, c) : p;
      double value = measured;
      // Example with factor 1.1: on step 1 p = 2.0 and done is NaN, so the grid gets 2.2, raw 2.0
      // and done 2.2. If the input leaves 2.2 in place, step 2 finds p == done, takes measured =
      // 2.0 and writes 2.2 again rather than 2.42.
      if (present(measured)) {
        const double t = has_temperature ? temperature_grid_(r, c) : 0.0;
        const double w = has_wind ? wind_grid_(r, c) : 0.0;
        value = measured * PrecipitationFactor(settings_, has_temperature, t, w);
      }
      precipitation(r, c) = value;
      raw(r, c) = measured;
      done(r, c) = value;
    }
  });
}

// Releases this module's buffers before the base class tears down the rest.
void precicorrclass::DeleteModule() {
  uncorrected_ = Grid();
  corrected_ = Grid();
  scratch_.clear();
  modelobject::DeleteModule();
}

}  // namespace tolvo
