/*
 * Sets up and serves each sub-model from its control-file section. The constructor opens the
 * compiled control file, finds the section, reads the module switch and time step, and checks the
 * step and the sub-step count; it closes the file only for a module that is off. RunStep stores
 * the step's date, which DayFraction reads afterwards. Both ReportFPE overloads move a state
 * shared with a signal handler from 1 to 2 when they report, and from 2 back to 0 on a later call.
 * InitTracers gives each tracer a statistic and two grid-table entries, which ReleaseTracers frees
 * again; RankZones must be called on every process together.
 */
#include "framework/teilmodellklasse.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_file_format.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/statistics_registry.h"
#include "framework/storage_content_file.h"
#include "framework/tracer_settings_record.h"

namespace tolvo {
namespace {

// The most zones RankZones accepts; a larger count stops the run on every process.
constexpr int kMaxSubbasins = 10000;

// "%s%.3s%.5s.%.3s": path, tracer name, section name and extension, each cut.
std::string TracerFileName(const TracerSettingsRecord& tracer, const std::string& section, const std::string& ext) {
  // Each part is cut by substr; for example, tracer "chloride", section "soilmodel" and extension
  // "stat" give path + "chlsoilm.sta".
  return tracer.path + tracer.name.substr(0, 3) + section.substr(0, 5) + "." + ext.substr(0, 3);
}

}  // namespace

// A number as the input wrote it: whole numbers without a fraction or exponent.
std::string PlainNumber(double value) {
  char text[32];
  // %.15g drops trailing zeros, so 60 prints as "60" and 0.5 as "0.5".
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

void CheckSubStepCount(DiagnosticsLog& log, std::string_view where, double step_s, double sub_step_s) {
  // A sub-step of 0 gives infinity or NaN here, so the sign test below decides before the count. A
  // NaN count from a NaN step fails the comparison and is reported. Example: 86400 s cut into 0.5
  // s sub-steps gives 172800, more than 100000, so the run stops.
  const double count = step_s / sub_step_s;
  if (sub_step_s > 0 && count <= kMaxSubStepsPerStep) return;
  fatal(log, kTimeStepTooLong, std::string(where), ": a sub-step of ", PlainNumber(sub_step_s), " s cuts the step of ",
        PlainNumber(step_s), " s into ", (sub_step_s > 0 ? PlainNumber(std::ceil(count)) : "infinitely many"),
        " sub-steps; expected at most ", PlainNumber(kMaxSubStepsPerStep),
        " (a shorter time step or a longer sub-step)");
}

teilmodellklasse::teilmodellklasse(DiagnosticsLog& log, const std::string& section, const ModelSettings& settings,
                                   int sub_steps, bool section_required)
    : modelobject(log, settings.compiled_control_file, settings.formats, settings.input_directory,
                  settings.output_directory),
      SubSteps(sub_steps),
      settings_(&settings),
      section_(section) {
  // The run settings are taken before any check, and the name is cut to kMaxNameLength.
  AdoptRunSettings(settings);
  set_name(section.substr(0, kMaxNameLength));

  log << "DEBUG: initializing module " << section << "[end-entry]";
  // Without the control file no sub-model can be set up, so the run stops here.
  if (!OpenControlFile(settings.compiled_control_file)) {
    fatal(log, kControlFileOpenError, "error opening ", settings.compiled_control_file);
  }
  // A module whose section may be left out is switched off without it; that is no error.
  if (FindSection("[" + section + "]", section_required) == 0) {
    log << "INFO: section [" << section << "] not found in control file; module " << section << " is switched off"
        << "[end-entry]";
    // With the switch at 0, TimeStep and StepsPerDay stay 0 and no further item of the section is
    // read.
    ModuleSwitch = 0;
    CloseControlFile();
    return;
  }
  // The module switch and the time step are the first two items of the section, read in this
  // order.
  ReadItem(ModuleSwitch, "flow control parameter for " + section);
  ReadItem(TimeStep, "time interval for " + section);
  CheckTimeStep();
  CheckSubSteps();
  // For example, a step of 60 minutes gives 24 steps per day; a step of 0 gives 0 instead of a
  // division by zero.
  StepsPerDay = TimeStep > 0 ? 1440.0 / TimeStep : 0.0;
  // A module that is on leaves the control file open, so that further items can be read from it.
  if (ModuleSwitch == 0) CloseControlFile();
}

void teilmodellklasse::CheckTimeStep() {
  // A module that computes needs a time step of at least one minute, since the step is
  // counted in whole minutes (GetTimeStep), and one that a count of minutes can hold; one
  // that is off may leave it 0.
  if (ModuleSwitch != 0 && !(TimeStep >= 1 && TimeStep <= std::numeric_limits<int>::max())) {
    // The test is written as a negation so that a NaN time step also fails it.
    ControlFileValueError("[" + section_ + "]", "time interval for " + section_, TimeStep,
                          "a time step from 1 to " + std::to_string(std::numeric_limits<int>::max()) +
                              " minutes (second value of the section)");
  }
  // The sub-models count the seconds of a step in an int.
  constexpr double kLongestStepMin = std::numeric_limits<int>::max() / 60;
  // kLongestStepMin comes from integer division, so 35791394 minutes is the longest step whose
  // seconds still fit in an int.
  if (ModuleSwitch != 0 && TimeStep > kLongestStepMin) {
    fatal(log(), kTimeStepTooLong, "[", section_, "]: the time step of ", PlainNumber(TimeStep),
          " minutes has more seconds than a count of seconds can hold; expected at most ", PlainNumber(kLongestStepMin),
          " minutes");
  }
  // The shift is compared with the step converted to hours. The small margin keeps a shift equal
  // to the step, for example 1 against a 60-minute step, from failing on rounding.
  if (GetHourShift() <= TimeStep / 60 + 0.00001) return;
  fatal(log(), kTimeStepTooShort, "\n-------- error --------\n\nthe time step ", TimeStep,
        " minutes as given in the section for the module ", section_,
        " \nis shorter than the parameter min_to_int_end with ", min_to_int_end(),
        "\nThe fourth parameter in [output_interval] gives the shift in minutes from the hour\n"
        "written in the meteorological data to the end of the time step:\n"
        "0 when the hour of the meteorological data marks the end of the step,\n"
        "1440 (or the symbol $time) when it marks its start.\n"
        "The shift must not exceed the time step of any module.\n"
        "Please check the fourth value in [output_interval]\n"
        "and the time steps of all modules.\n"
        "\n"
        "-------- error --------");
}

void teilmodellklasse::CheckSubSteps() {
  // A sub-step of a module that computes lasts at least one minute: more sub-steps than the
  // step has minutes would make it shorter than the step's own unit.
  if (ModuleSwitch == 0 || SubSteps <= 1 || SubSteps <= TimeStep) return;
  ControlFileValueError("[soil_surface_groundwater_substeps]", "sub step counter", SubSteps,
                        "at most " + std::to_string(static_cast<long long>(TimeStep)) + ", the time step of " +
                            section_ + " in minutes, so that a sub-step lasts at least one minute");
}

void teilmodellklasse::ReportFPE(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                                 double a5) {
  // State 1 means a signal has come since the last report. It is written once, and the state is
  // left at 2, so the next call resets it to 0 and a new signal can be reported again.
  if (FpeReportState == 1) {
    WriteFpeEntry({.i1 = i1, .i2 = i2, .i3 = i3, .i4 = i4, .a1 = a1, .a2 = a2, .a3 = a3, .a4 = a4, .a5 = a5});
    FpeReportState = 2;
  } else {
    FpeReportState = 0;
  }
}

void teilmodellklasse::ReportFPE(const FpeLoopRecord& loop, int state_at_start) {
  // An empty loop made no call and so changes nothing.
  if (loop.calls == 0) return;
  // Only the handler writes the state during the loop, and only from 0 to 1.
  const std::optional<FpeCellCall>& reported = state_at_start == 1 ? loop.first : loop.signalled;
  if (FpeReportState == 1 && reported) {
    WriteFpeEntry(reported->call);
    FpeReportState = 2;
    // The next call after a report clears it.
    if (state_at_start == 1 ? loop.calls > 1 : loop.calls_after_signalled) FpeReportState = 0;
  } else if (FpeReportState == 2) {
    FpeReportState = 0;
  }
}

void teilmodellklasse::WriteFpeEntry(const FpeReportCall& c) {
  log() << "INFO: fpe in i1: " << c.i1 << ", i2: " << c.i2 << ", i3: " << c.i3 << ", i4: " << c.i4 << "\na1: " << c.a1
        << " a2: " << c.a2 << " a3: " << c.a3 << " a4: " << c.a4 << " a5: " << c.a5 << " "
        << "[end-entry]";
}

void teilmodellklasse::RunStep(long long hour, long long day, long long month, long long year) {
  if (ModuleSwitch == 0) return;
  current_date() = {year, month, day, hour};
  const int interval = GetLogInterval();
  // An interval of 0 or less writes no progress line and also keeps the modulo below from dividing
  // by zero.
  if (interval <= 0) return;
  // The cast truncates. For example, hour 23 with a shift of 1 gives 24, and with interval 6 the
  // line is written because 24 % 6 == 0.
  const long long shifted = static_cast<long long>(static_cast<double>(hour) + GetHourShift());
  if (interval == 1 || shifted % interval == 0) {
    log() << std::setw(20) << section_ << " " << day << "." << month << "." << year << " " << hour << ". h "
          << "(time of meteo data)"
          << "[end-entry]";
  }
}

DayNightSplit teilmodellklasse::DayFraction() const {
  const ModelDate& d = current_date();
  // The day, month and hour of the date stored by RunStep feed the split, so RunStep must have run
  // for the current step.
  return tolvo::DayFraction(static_cast<int>(d.day), static_cast<int>(d.month), static_cast<double>(d.hour),
                            GetHourShift(), TimeStep, settings_->site);
}

SunDirection teilmodellklasse::SunPositionAt(int day, int month, double hour) const {
  return SunPosition(day, month, settings_->site, hour);
}

void teilmodellklasse::InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers, StatisticsRegistry& registry,
                                   int capacity) {
  // TracerCount is set even for a count of 0 or less, and then nothing else is prepared.
  TracerCount = n_tracers;
  if (n_tracers <= 0) return;
  TracerSettings = tracers;
  TracerRecords.clear();
  // Entry 0 stays unused, so that tracers are indexed 1 to n_tracers, matching the indexing of
  // `tracers`.
  TracerRecords.resize(static_cast<std::size_t>(n_tracers) + 1);
  grid_table& table = *grids();
  const GridGeometry& g = geometry();
  const int relcell = FindGrid("RelCellArea", false);
  // Without a RelCellArea grid the statistic gets an empty weight view.
  const ConstGridView weights = relcell > 0 ? ConstGridView(table[relcell].values) : ConstGridView();
  const ConstGridView zone_grid = table.zone_grid().values;
  for (int i = 1; i <= n_tracers; ++i) {
    TracerSettingsRecord& s = tracers[static_cast<std::size_t>(i)];
    TracerRecord& t = TracerRecords[static_cast<std::size_t>(i)];
    // The decay factor depends on the step length, so it is computed once here rather than at
    // every step.
    if (s.radioactive == 1) s.decay_factor = decay_over_step(s, TimeStep);

    const ZoneTableView& zones = settings_->zones;
    // Each tracer takes its own copy of the run's zones, with cleared sums.
    t.zones.assign(zones.zones.begin(), zones.zones.end());
    ClearZoneSums(t.zones, zones.zone_count);

    t.statistic_file = TracerFileName(s, section_, s.statext);
    t.statistic =
        std::make_unique<zonalstatistic>(log(), weights, g.nrows, g.ncols, t.zones, zones.zone_count, s.statcode, 99,
                                         t.statistic_file, output_directory(), settings_->output_list);
    // snprintf cuts a description longer than the buffer instead of overrunning it.
    char quantity[300];
    std::snprintf(quantity, sizeof quantity, "tracer concentration for tracer %d (%s) ", i, s.name.c_str());
    t.statistic->WriteHeader(quantity, section_, registry, capacity);

    // The storage grid and the flux grid take two consecutive entries.
    const int free_entry = table.TakeFreeEntries(
        2, {.taken_by = grid_table::TakenBy::kIdentifier}, log(),
        "no free grid left. Please contact the author to set the number of available grids to a larger value 1000");
    // The identifier joins the tracer index and the section, so each tracer and sub-model gets its
    // own storage grid name.
    const std::string storage_id = "concstor_tracer_" + std::to_string(i) + "_" + section_;
    t.grid_file = TracerFileName(s, section_, s.gridext);
    // A read code of 1 continues the run from the stored concentrations; any other value starts
    // from zero.
    if (StorageGridsReadCode == 1) {
      ReadGrid(grid_input(), t.grid_file, t.storage, {.allocate = true, .log = true, .halo_rows = true});
    } else {
      // The halo rows, as a grid read from its file has them: cell passes that carry
      // tracers between neighbours read the neighbours' concentrations.
      const RowRange rows = strip_with_halo();
      t.storage = matrix(rows.first, rows.last, 1, g.ncols, g.nrows);
      GridView storage = t.storage.view();
      for (int r = rows.first; r <= rows.last; ++r) {
        for (int c = 1; c <= g.ncols; ++c) {
          // Cells that are nodata in the zone grid stay nodata; if there is no zone grid, every
          // cell starts at 0.
          storage(r, c) = zone_grid.empty() || zone_grid(r, c) == g.nodata_value ? g.nodata_value : 0.0;
        }
      }
    }
    // The storage grid spans the halo rows it was built or read with, and is registered under the
    // tracer's grid code.
    RegisterGrid(free_entry, t.grid_file, t.storage.view(), {}, 0, storage_id, s.gridcode, t.storage.rows().first,
                 t.storage.rows().last);
    t.storage_index = free_entry;

    t.flux = matrix(strip().first, strip().last, 1, g.ncols, g.nrows);
    // The flux grid covers only the process's own rows, in the entry right after the storage grid,
    // with grid code 0.
    t.flux_index = free_entry + 1;
    RegisterGrid(t.flux_index, t.grid_file, t.flux.view(), {}, 0,
                 "concflux_tracer_" + std::to_string(i) + "_" + section_, 0, strip().first, strip().last);
  }
}

void teilmodellklasse::ReleaseTracers() {
  // The loop starts at 1 to match the unused entry 0.
  for (int i = 1; i < static_cast<int>(TracerRecords.size()); ++i) {
    TracerRecord& t = TracerRecords[static_cast<std::size_t>(i)];
    // An index of 0 means the grid was never registered, so no grid-table entry is freed for it.
    if (t.storage_index > 0) FreeGridEntry(t.storage_index);
    t.storage = Grid();
    if (t.flux_index > 0) FreeGridEntry(t.flux_index);
    t.flux = Grid();
    if (t.statistic) t.statistic->Release();
    t.statistic.reset();
  }
  TracerRecords.clear();
}

RankedZones teilmodellklasse::RankZones() {
  const int index = RequireGrid("zonegrid_soilmodel");
  const grid_entry& entry = (*grids())[index];
  // The soil model's grid name stands in when the grid came from no file.
  const std::string file = entry.file_name.value_or("zonegrid_soilmodel");
  const int relcell = FindGrid("RelCellArea", false);
  const ConstGridView weights = relcell > 0 ? ConstGridView((*grids())[relcell].values) : ConstGridView();
  const ZoneRankingMessages messages{
      .ranking = "ranking zones from " + file + " for " + section_,
      .invalid_code =
          "wrong zone index in " + file + "!\n Zones have to range from 0 to " + std::to_string(kLargestZoneCode) + "!",
      .too_many_zones = "too much zones in " + file + ", (max. " + std::to_string(kMaxZones) + "!)",
      .no_zone_cell = "all cells in " + file + " are NODATA!"};
  // The sub-model's zones come from every cell of its zone grid that the run computes,
  // whatever the column ranges of the run's zone grid; every process holds only its own
  // rows of it.
  RankedZones ranked = RankHeldZoneGrid(*this, entry.values, weights, messages);
  // Every process holds the same count, so all fail together.
  if (ranked.zone_count > kMaxSubbasins) {
    // Only rank 0 writes the message, but every process raises the error, so all of them stop
    // together.
    if (rank() == 0) {
      log() << "FATAL: too much subbasins (" << ranked.zone_count << ") in " << section_ << " (max. " << kMaxSubbasins
            << "). Ende!"
            << "[end-entry]";
    }
    RaiseError(kTooManyZones);
  }
  // Record 0 of a sub-model's table carries zone code 1.
  ranked.zones[0].zonenwert = 1;
  return ranked;
}

void teilmodellklasse::SwitchOff(const std::string& reason) {
  log() << "INFO: module " << section_ << " is switched off: " << reason << "[end-entry]";
  ModuleSwitch = 0;
  CloseControlFile();
}

void teilmodellklasse::ReleaseStatisticGrid(StatisticGrid& grid) {
  if (grid.statistic) grid.statistic->Release();
  grid.statistic.reset();
  grid.zones.clear();
  if (grid.index > 0) FreeGridEntry(grid.index);
  grid.index = 0;
  grid.values = Grid();
}

std::string teilmodellklasse::StorageContentWritePath(const std::string& name) const {
  const std::string path = PrefixPath(output_directory(), name);
  // While the application writes the whole file, every section goes into the shared partial path,
  // which CommitStorageContentFile later renames into place.
  return storage_content_partial_ ? StorageContentPartialPath(path) : path;
}

void teilmodellklasse::DeleteModule() {
  // The tracer records, with their statistics and grids, are dropped before the base class deletes
  // the module.
  TracerRecords.clear();
  modelobject::DeleteModule();
}

}  // namespace tolvo
