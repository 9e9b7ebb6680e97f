/*
 * Builds one meteorological input and moves its files through time. The constructor runs Construct
 * inside a try block. Construct looks up the cell grids, reads the section, registers the result
 * grid and creates the statistics table, and only then opens and positions the method's files. Any
 * exception frees the grid-table entries registered so far and is rethrown. ReadNextRecord
 * advances every file the method reads and takes the current date from the leading file: station
 * file 0, the regression file or the grid list. RewindInput returns the files to the start date,
 * and DeleteModule releases grids, entries and files.
 */
#include "meteo/meteointerpol.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "meteo/elevation_regression.h"
#include "meteo/meteo_description.h"

namespace tolvo {
namespace {

// Joins the fields as day.month.year, a space and the hour, for the date-mismatch message.
std::string DateLine(const ModelDate& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour);
}

// -(int)N - 1 without overflow: the placeholder date of files not yet positioned.
long long PlaceholderDate(double nodata) {
  // A non-finite N gives 0; otherwise N is truncated and clamped to the int range before negation.
  // For example, N = 9999.5 gives -10000, and N = 1e12 gives -2147483648.
  const double whole = std::isfinite(nodata) ? std::clamp(std::trunc(nodata), double{INT_MIN}, double{INT_MAX}) : 0;
  return -static_cast<long long>(whole) - 1;
}

}  // namespace

meteointerpol::meteointerpol(DiagnosticsLog& log, StatisticsRegistry& registry, int registry_capacity,
                             const std::string& input_name, const ModelSettings& settings, int result_grid_index)
    : modelobject(log, settings.compiled_control_file, settings.formats, settings.input_directory,
                  settings.output_directory),
      input_name_(input_name),
      result_index_(result_grid_index) {
  // The object name is cut to kMaxNameLength characters, while input_name_ keeps the full name for
  // file contexts and grid names.
  set_name(input_name.substr(0, kMaxNameLength));
  AdoptRunSettings(settings);
  log << "file "
      << "meteoint"
      << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  // On failure the catch frees the rotated coordinate grids, and the scenario and result entries
  // only when scenario_index_ or result_registered_ show that they were registered.
  try {
    Construct(settings, registry, registry_capacity);
  } catch (...) {
    // The grid table must not keep views of this object's grids, whatever stopped it.
    station_geometry_.FreeRotatedGrids(*this);
    if (scenario_index_ > 0) FreeGridEntry(scenario_index_);
    if (result_registered_) FreeGridEntry(result_index_);
    // The same exception is rethrown, so the caller still receives the failure.
    throw;
  }
}

meteointerpol::~meteointerpol() = default;

// Bundles the log, input name, nodata bound and run start date that the free file functions need;
// a new context is built on each call.
MeteoFileContext meteointerpol::file_context() { return {log(), input_name_, section_.nodata, start_date()}; }

void meteointerpol::Construct(const ModelSettings& settings, StatisticsRegistry& registry, int registry_capacity) {
  log() << "DEBUG: initializing interpolator for " << input_name_ << "[end-entry]";
  // The cell grids and the section come first because the result grid, scenario grid and
  // statistics table depend on section values and on rel_cell_area_.
  LookUpCellGrids(settings);
  ReadSection();
  RegisterResultGrid();
  if (section_.monthly_scenario_grids()) ReadStartMonthScenarioGrid();

  // Every file date and the current date start as the placeholder, so no record counts as real
  // until a file is positioned. The branches below then overwrite the current date.
  const long long placeholder = PlaceholderDate(section_.nodata);
  for (StationFileState& file : station_files_) file.date = {placeholder, placeholder, placeholder, placeholder};
  current_date() = {placeholder, placeholder, placeholder, placeholder};
  end_of_data_ = false;

  // An unknown method stops here, after the result grid is registered, so the constructor's catch
  // must free that entry.
  CheckMethod();
  BuildStatisticsDescription();
  CreateStatisticsTable(settings, registry, registry_capacity);

  // Each branch sets the current date from the file it positioned. When a method both interpolates
  // station data and reads a regression file, the regression file's date is taken last.
  if (interpolates_station_data(method_)) {
    OpenStationFiles();
    PrepareStationGeometry();
    current_date() = station_files_[0].date;
  }
  if (reads_regression_file(method_)) {
    regression_.file_name = section_.regression_file;
    OpenRegressionFile();
    regression_.saved_start_row = regression_.start_row;
    SizeRegressionBlock(regression_);
    current_date() = regression_.date;
  }
  if (method_ == InterpolationMethod::kReadGrids) OpenGridList();

  // The scaling grid is optional: only an index above 0 sets it, so without one scaling_grid_
  // stays an empty view.
  const int scaling = FindGrid("ScalingGrid_" + input_name_, false);
  if (scaling > 0) scaling_grid_ = (*grids())[scaling].values;
  PrepareStepData(settings);
}

void meteointerpol::LookUpCellGrids(const ModelSettings& settings) {
  grid_table& table = *grids();
  // The zone grid sits at kZoneGridIndex, and the elevation grid is taken from the entry right
  // after it.
  zone_grid_ = table[kZoneGridIndex].values;
  elevation_ = table[kZoneGridIndex + 1].values;
  // The response-unit grids are required only when spin_up is positive; otherwise their views stay
  // empty.
  if (settings.spin_up > 0) {
    hru_grid_ = table[RequireGrid("HydrologicResponseUnits")].values;
    master_hru_grid_ = table[RequireGrid("MasterHydrologicResponseUnits")].values;
  }
  const int relcell = FindGrid("RelCellArea", false);
  // A missing RelCellArea grid is fatal because the zone statistics table is built on
  // rel_cell_area_.
  if (relcell <= 0) {
    fatal(log(), kRelCellAreaMissing,
          "\n-----------------------------------------------------------\nTolvo-Ulx no longer works "
          "without a RelCellArea-Grid.\nIf this message appears, then something is wrong with the code,\nso "
          "please contact the author.\n-----------------------------------------------------------\n\n");
  }
  rel_cell_area_ = table[relcell].values;
  const ConstGridView x = table[RequireGrid("CoordX")].values;
  const ConstGridView y = table[RequireGrid("CoordY")].values;
  station_geometry_.SetMapCoordinates(x, y);
}

void meteointerpol::RegisterResultGrid() {
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  // columns_ must be set before any cell grid is allocated, since NewCellGrid passes it to
  // AllocateGrid.
  columns_ = ZoneNeighbourhoodColumns(rows);
  // Every process holds its own rows, also of ready grids: process 0 reads each of them
  // whole only for the moment of the read, to fill its holes and hand the rows out.
  result_ = NewCellGrid();
  // The grid is filled with the grid nodata value, so the registered grid reads as nodata until
  // the first step.
  result_.fill(g.nodata_value);
  RegisterGrid(result_index_, section_.result_file, result_.view(), {}, 0, input_name_, section_.write_code, rows.first,
               rows.last);
  // This flag is set right after registration, so a failure later in Construct frees this entry.
  result_registered_ = true;
}

Grid meteointerpol::NewCellGrid() const {
  const GridGeometry& g = geometry();
  const RowRange rows = strip();
  return AllocateGrid(log(), rows.first, rows.last, g.ncols, g.nrows, columns_);
}

void meteointerpol::ReadStartMonthScenarioGrid() {
  const int month = static_cast<int>(start_date().month);
  // The month is clamped to 1..12 to index month_files, whose entry 0 is unused. scenario_month_
  // keeps the unclamped month.
  const std::string& file = section_.month_files[static_cast<std::size_t>(std::clamp(month, 1, 12))];
  ReadGrid(grid_input(), file, scenario_grid_, {.fill_mode = kFillFromNeighbours, .allocate = true});
  RegisterGrid(result_index_ + 1, file, scenario_grid_.view(), {}, 0, "scenariogrid_" + input_name_, 0,
               scenario_grid_.rows().first, scenario_grid_.rows().last);
  // The scenario grid takes the entry right after the result grid; a scenario_index_ above 0 marks
  // it for freeing.
  scenario_index_ = result_index_ + 1;
  scenario_month_ = month;
}

void meteointerpol::CheckMethod() {
  // interpolation_method_of yields nothing for a number outside the known methods, and that is
  // fatal.
  const std::optional<InterpolationMethod> method = interpolation_method_of(section_.method);
  if (method) {
    method_ = *method;
    return;
  }
  fatal(log(), kInterpolationMethodRange,
        "error! interpolation method has to range from 1..12 (here: ", section_.method, ")\n");
}

void meteointerpol::BuildStatisticsDescription() {
  // A zone grid without a file name gives an empty zone file name in the description.
  const std::string zone_file = (*grids())[kZoneGridIndex].file_name.value_or("");
  description_ = StatisticsDescription(method_, section_, input_name_, zone_file, control_file_name());
}

void meteointerpol::CreateStatisticsTable(const ModelSettings& settings, StatisticsRegistry& registry,
                                          int registry_capacity) {
  const GridGeometry& g = geometry();
  zones_.assign(settings.zones.zones.begin(), settings.zones.zones.end());
  // With no zones in the settings, one default ZoneRecord is used, so the statistics table always
  // has a zone.
  if (zones_.empty()) zones_.resize(1);
  statistic_ = std::make_unique<zonalstatistic>(log(), rel_cell_area_, g.nrows, g.ncols, zones_,
                                                settings.zones.zone_count, section_.statistics_code, 3,
                                                section_.statistics_file, output_directory(), settings.output_list);
  // Cells without a value (no station gave one) are left out of the sums.
  statistic_->WriteNodataWithoutValues(g.nodata_value);
  statistic_->WriteHeader(description_, "", registry, registry_capacity);
}

void meteointerpol::OpenStationFiles() {
  const int n_files = station_file_count(method_);
  // Each slot is read, positioned and sized in turn. Slot 1 is compared with slot 0 right after
  // its header is read, so a mismatch stops before the second file is positioned.
  for (int slot = 0; slot < n_files; ++slot) {
    StationFileState& file = station_files_[static_cast<std::size_t>(slot)];
    const StationFileLine& line = section_.station_files[static_cast<std::size_t>(slot)];
    file.file_name = line.file_name;
    file.section_line = line.line;
    file.additional_columns = line.additional_columns;
    ReadStationHeader(slot);
    if (slot == 1) CheckSecondStationFile();
    SeekStationStart(slot);
    file.saved_start_row = file.start_row;
    SizeStationBlock(file);
  }
}

void meteointerpol::CheckSecondStationFile() {
  const StationFileState& first = station_files_[0];
  const StationFileState& second = station_files_[1];
  if (second.n_stations != first.n_stations) {
    fatal(log(), kStationFilesDisagree, "\n------- Error 73 in Interpolation input data ---------\n",
          "meteorological station files ", second.file_name, " \nand ", first.file_name,
          " contain a different number of stations \n(", second.n_stations, " and ", first.n_stations, ", resp.)\n",
          "these data has to be identical in both files for interpolation method 6\n",
          "------- Program terminated due to input data error ---------\n\n");
  }
  // Stations are numbered from 1 in the header arrays, so entry 0 is never compared. Altitude and
  // coordinates must be exactly equal; any difference in the read numbers is fatal.
  for (int i = 1; i <= first.n_stations; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (second.altitude[k] == first.altitude[k] && second.x[k] == first.x[k] && second.y[k] == first.y[k]) continue;
    fatal(log(), kStationFilesDisagree, "\n------- Error 73 in Interpolation input data ---------\n",
          "Altitude and/or coordinates of station ", i, " are different in\nmeteorological station files ",
          second.file_name, "\nH: ", second.altitude[k], ",\tX: ", second.x[k], "\tY: ", second.y[k], "\nand\n",
          first.file_name, "\nH: ", first.altitude[k], ",\tX: ", first.x[k], "\tY: ", first.y[k], "\n",
          "These data has to be identical in both files for interpolation method 6\n",
          "------- Program terminated due to input data error ---------\n\n");
  }
}

void meteointerpol::PrepareStationGeometry() {
  station_geometry_.Prepare(*this, input_name_, method_, section_, station_files_, zone_grid_);
  // The station mesh is built after the geometry is prepared, since it follows the station
  // geometry.
  if (uses_station_mesh(method_)) BuildStationMesh();
}

StationPoints meteointerpol::stations(int slot) const {
  const StationFileState& file = station_files_[static_cast<std::size_t>(slot)];
  return {file.x, file.y, file.values};
}

StationPoints meteointerpol::rotated_stations(int slot) const {
  return rotated_station_points(station_files_[static_cast<std::size_t>(slot)]);
}

void meteointerpol::ComputeElevationRegression(int file) {
  // Only file 0 of a method that fits each step is fitted. The fit uses map coordinates, the
  // altitudes of station file 0 and the section's regression settings.
  if (!fits_elevation_regression_each_step(method_) || file != 0) return;
  regression_.parameters =
      FitElevationRegression(stations(0), station_files_[0].altitude, section_.elevation_regression, section_.nodata);
}

void meteointerpol::OpenGridList() {
  StationFileState& header = station_files_[0];
  const StationFileLine& line = section_.station_files[0];
  header.file_name = line.file_name;
  header.section_line = line.line;
  header.additional_columns = line.additional_columns;
  ReadStationHeader(0);
  SeekGridListStart();
  grid_list_.saved_start_row = grid_list_.start_row;
  // The first column places GIF images; a list without columns gives none, and reading a
  // GIF image then fails as for any object without a georeference.
  // Process 0 reads the images whole and masks every row with the zone grid.
  const ZoneCells* beyond = domain_layout() != nullptr ? &domain_layout()->zone_cells : nullptr;
  // The georeference comes from the header's first column (x, y and altitude of entry 1); a list
  // without columns gets kNoGeoreference for all three.
  if (header.n_stations >= 1) {
    SetGifGeoreference(zone_grid_, header.x[1], header.y[1], header.altitude[1], beyond);
  } else {
    SetGifGeoreference(zone_grid_, kNoGeoreference, kNoGeoreference, kNoGeoreference, beyond);
  }
  header.all_equal = false;
  // The grid list's date, found while seeking the start, becomes the current date.
  current_date() = grid_list_.date;
}

void meteointerpol::ReadStationHeader(int slot) {
  tolvo::ReadStationHeader(file_context(), station_files_[static_cast<std::size_t>(slot)]);
}

void meteointerpol::SeekStationStart(int slot) {
  tolvo::SeekStationStart(file_context(), station_files_[static_cast<std::size_t>(slot)]);
}

void meteointerpol::SeekGridListStart() { tolvo::SeekGridListStart(file_context(), station_files_[0], grid_list_); }

void meteointerpol::OpenRegressionFile() { tolvo::OpenRegressionFile(file_context(), regression_); }

void meteointerpol::LoadStationBlock(int slot) {
  // A block that cannot be loaded ends the input rather than failing.
  if (!tolvo::LoadStationBlock(file_context(), station_files_[static_cast<std::size_t>(slot)])) end_of_data_ = true;
}

void meteointerpol::LoadRegressionBlock() {
  if (!tolvo::LoadRegressionBlock(file_context(), regression_)) end_of_data_ = true;
}

void meteointerpol::NextStationRecord(int slot) {
  tolvo::NextStationRecord(file_context(), station_files_[static_cast<std::size_t>(slot)], end_date_key(),
                           end_of_data_);
}

void meteointerpol::NextGridListRecord() {
  tolvo::NextGridListRecord(file_context(), station_files_[0], grid_list_, end_date_key(), end_of_data_);
}

void meteointerpol::NextRegressionRecord() {
  // With method 3 the station file's dates end the input.
  const bool check_end_key = method_ != InterpolationMethod::kInverseDistanceRegression;
  tolvo::NextRegressionRecord(file_context(), regression_, end_date_key(), check_end_key, end_of_data_);
}

void meteointerpol::ReadNextRecord() {
  using enum InterpolationMethod;
  // Station file 0 is advanced first and sets the current date. The second file follows, so that
  // CheckStationDates compares both with that date.
  if (interpolates_station_data(method_)) {
    NextStationRecord(0);
    current_date() = station_files_[0].date;
    if (reads_two_station_files(method_)) NextStationRecord(1);
    CheckStationDates();
  }
  if (method_ == kRegression) {
    NextRegressionRecord();
    current_date() = regression_.date;
  } else if (method_ == kInverseDistanceRegression && !end_of_data_) {
    NextRegressionRecord();
    CheckRegressionDate();
  }
  if (method_ == kReadGrids) {
    NextGridListRecord();
    current_date() = grid_list_.date;
  }
  // Data that end within a span without values: the span is reported before the run ends.
  if (end_of_data_) ReportKeptSpan();
}

void meteointerpol::CheckStationDates() {
  const int n_files = station_file_count(method_);
  const ModelDate& d = current_date();
  bool same = true;
  for (int slot = 0; slot < n_files; ++slot) {
    const ModelDate& f = station_files_[static_cast<std::size_t>(slot)].date;
    // All four fields of every file must match. With one file this compares file 0 with itself,
    // since the current date was just taken from it.
    same = same && f.year == d.year && f.month == d.month && f.day == d.day && f.hour == d.hour;
  }
  if (same) return;
  log() << "FATAL: error reading date from stationfiles:"
        << "[end-entry]";
  for (int slot = 0; slot < n_files; ++slot) {
    const StationFileState& file = station_files_[static_cast<std::size_t>(slot)];
    log() << "file " << file.file_name << ": YYYY=" << file.date.year << ", MM=" << file.date.month
          << ", DD=" << file.date.day << ", HH=" << file.date.hour << "[end-entry]";
  }
  log() << ""
        << "[end-entry]";
  // Every file's date is logged before the error is raised, so the log shows which file disagrees.
  RaiseError(kStationFilesDisagree);
}

void meteointerpol::CheckRegressionDate() {
  const ModelDate& station = current_date();
  const ModelDate& regression = regression_.date;
  if (station.year == regression.year && station.month == regression.month && station.day == regression.day &&
      station.hour == regression.hour) {
    return;
  }
  const std::string rule(77, '-');
  fatal(log(), kMeteoRegressionDateError, rule, "\nerror in date column of ", input_name_,
        " for IDW*Regress \n\nDate from station/regress file ", station_files_[0].file_name, ":\n", DateLine(station),
        " h\n\nbut date from regres file ", regression_.file_name, ":\n", DateLine(regression), " h\n\n", rule, "\n");
}

void meteointerpol::EndAtCurrentDate() {
  const ModelDate& d = current_date();
  SetEndDate(d.year, d.month, d.day, d.hour);
}

void meteointerpol::RewindInput() {
  // end_of_data_ is cleared first so that the next ReadNextRecord reads again. Every file the
  // method reads is rewound to the run's start date.
  end_of_data_ = false;
  const ModelDate start = start_date();
  if (interpolates_station_data(method_)) {
    for (int slot = 0; slot < station_file_count(method_); ++slot) {
      RewindStationFile(station_files_[static_cast<std::size_t>(slot)], start);
    }
  }
  if (reads_regression_file(method_)) RewindRegressionFile(regression_, start);
  if (method_ == InterpolationMethod::kReadGrids) RewindGridList(grid_list_, start);
}

void meteointerpol::FlushStatistics() {
  if (statistic_) statistic_->FlushRows();
}

void meteointerpol::DeleteModule() {
  // A span of kept steps that is still open is reported before anything is freed.
  ReportKeptSpan();
  log() << "DEBUG: deleting interpolator for " << input_name_ << "[end-entry]";
  station_geometry_.FreeRotatedGrids(*this);
  station_geometry_.ClearLookupStations();
  splines_.reset();
  mesh_.reset();
  mesh_values_.clear();
  gradient_spline_ = Grid();
  published_ = Grid();
  cell_scratch_.clear();
  // Each grid-table entry is freed before its grid is reset, so the table never holds a view of a
  // released grid.
  if (scenario_index_ > 0) FreeGridEntry(scenario_index_);
  scenario_grid_ = Grid();
  scenario_index_ = 0;
  if (result_registered_) FreeGridEntry(result_index_);
  result_registered_ = false;
  result_ = Grid();
  if (statistic_) statistic_->Release();
  statistic_.reset();
  grid_list_.list.Close();
  // The file states are reset only after the statistics and grids are released, and the base
  // class's DeleteModule runs last.
  for (StationFileState& file : station_files_) file = StationFileState{};
  regression_ = RegressionFileState{};
  modelobject::DeleteModule();
}

}  // namespace tolvo
