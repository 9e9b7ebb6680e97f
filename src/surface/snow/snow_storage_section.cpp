// The snow model's section "[snow_model]" of the storage content file: the outflows of
// the glacier linear storages of every sub-basin, so that a run can go on from where an
// earlier run stopped. Values are written with 17 significant digits, so a run split at
// a date goes on with exactly the outflows of the continuous run.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/file_handle.h"
#include "framework/grid_file_format.h"
#include "framework/grid_table.h"
#include "framework/tracer_settings_record.h"
#include "surface/schneemodellklasse.h"

namespace tolvo {

namespace {

// Size of the buffer each storage line is read into; the kept storage file name is cut to one
// character less than this.
constexpr std::size_t kLineLength = 1200;
// Logged whenever reading gives up without a fatal error (file not opened, section not found); the
// three outflow vectors then keep the values they already had.
constexpr const char* kColdStart = "WARNING: glacier model will be run with cold start initialization values";

// The three outflows of a sub-basin in the order of the section.
struct OutflowItem {
  // Item name used in the fatal message when its value cannot be parsed.
  const char* name;
  // Points at the glacier runoff vector that the parsed value is written into, indexed by
  // sub-basin number 1..n.
  std::vector<double>* values;
};

}  // namespace

// Shared fatal report for every mismatch found while reading: the sub-basin count, a sub-basin
// code, or a checked value, with the model's value beside the file's.
void schneemodellklasse::ReportStorageMismatch(std::string_view item, double current, double stored) {
  fatal(log(), kStorageFileMismatch, "(snow model) error in storage file content reading ", item,
        ":\nvalue in actual control is:   ", current, "\nbut value in storage file is: ", stored, "\nTolvo throws...");
}

// Reads the next number and compares it with the model's value by relative difference to the
// stored value. For example, stored 100 and current 100.0005 differ by 5e-6 and pass, while
// 100.002 differs by 2e-5 and is reported. A stored 0 accepts only a current 0. A failed read is
// reported with nodata_value as the stored value.
void schneemodellklasse::CheckStorageValue(std::FILE* file, double current, std::string_view item) {
  double stored = 0;
  if (std::fscanf(file, "%lf", &stored) != 1) ReportStorageMismatch(item, current, geometry().nodata_value);
  const bool differs = stored != 0 ? std::abs((stored - current) / stored) > 1e-5 : current != 0;
  if (differs) ReportStorageMismatch(item, current, stored);
}

void schneemodellklasse::ReadStorageContent(const std::string& file, int read_code) {
  // Read codes 2 and 4, a switched-off module or an empty name leave storage_file_ unset here, so
  // WriteStorageContent writes nothing for them.
  if (ModuleSwitch == 0 || read_code == 2 || read_code == 4 || file.empty()) return;
  // The name is kept even for read code 0, so a run that reads nothing still writes the section at
  // its end.
  storage_file_ = file.substr(0, kLineLength - 1);
  // With read code 0, or with no outflow vector to fill, the file is not opened.
  if (read_code == 0 || glacier_runoff_.Qice_slr().empty() || glacier_runoff_.Qfirn_slr().empty() ||
      glacier_runoff_.Qsnow_slr().empty())
    return;
  const std::string path = PrefixPath(input_directory(), storage_file_);
  FilePtr in(std::fopen(path.c_str(), "rt"));
  if (!in) {
    log() << "WARNING: in snow/glacier model: error opening storage content file " << path << "[end-entry]";
    log() << kColdStart << "[end-entry]";
    return;
  }
  char line[kLineLength];
  // Counts lines as they are read, only so that fatal messages can name the offending line.
  long line_number = 0;  // of the line last read
  for (;;) {
    const bool read = std::fgets(line, sizeof line, in.get()) != nullptr;
    ++line_number;
    // A header on a final line without a newline sets feof in the same fgets call, so it is
    // reported as not found.
    if (!read || std::feof(in.get())) {
      log() << "WARNING: in snow/glacier model: [snow_model] not found in storage content file " << path
            << "[end-entry]";
      log() << kColdStart << "[end-entry]";
      return;
    }
    // The first line that contains the text anywhere counts as the section start, whether or not
    // it is bracketed.
    if (std::string_view(line).find("snow_model") != std::string_view::npos) break;
  }
  // Each line starts with its number(s); the rest of the line is a comment.
  const auto next_line = [&]() -> const char* {
    ++line_number;
    return std::fgets(line, sizeof line, in.get()) != nullptr ? line : nullptr;
  };
  const double nodata = geometry().nodata_value;
  // Parses the integer at the start of a line and sets end just past it, where the value is read
  // next. A missing line, a line without digits, or an out-of-range integer yields nodata. For
  // example, "3\t0.25(TG code and Qice_slr value)" gives 3 with end at the tab.
  const auto leading_integer = [&](const char* text, char** end) -> double {
    if (text == nullptr) return nodata;
    errno = 0;
    const long v = std::strtol(text, end, 10);
    return *end == text || errno != 0 ? nodata : static_cast<double>(v);
  };
  const int n = subbasins_.zone_count;
  char* end = nullptr;
  // A count or code that is no number: FATAL naming the file and the line.
  const auto require_number = [&](double v, const char* item) {
    if (v != nodata) return;
    fatal(log(), kStorageFileMismatch, "(snow model) error in storage file content reading: the ", item, " in ", path,
          ", line ", line_number, ", is not a number");
  };
  const double count = leading_integer(next_line(), &end);
  require_number(count, "number of subbasins");
  // The count must equal the model's number of sub-basins exactly; a file from a differently zoned
  // run is rejected.
  if (count != n) ReportStorageMismatch("number of subbasins", n, count);
  // The order must match the three lines per sub-basin that WriteStorageContent writes.
  const OutflowItem items[] = {{"Qice_slr", &glacier_runoff_.Qice_slr()},
                               {"Qfirn_slr", &glacier_runoff_.Qfirn_slr()},
                               {"Qsnow_slr", &glacier_runoff_.Qsnow_slr()}};
  // Lines must come in the written order: for each sub-basin i, three lines all coded i. Values go
  // to index i, so slot 0 is never touched.
  for (int i = 1; i <= n; ++i) {
    for (const OutflowItem& item : items) {
      const double code = leading_integer(next_line(), &end);
      require_number(code, "subbasin code");
      if (code != i) ReportStorageMismatch("subbasin code", i, code);
      char* value_end = nullptr;
      // strtod skips the tab and stops at the '(' of the trailing comment. For example,
      // "2\t1.5e-3(TG code and Qfirn_slr value)" gives 0.0015. Infinities and NaNs, which strtod
      // accepts, are rejected next.
      const double value = std::strtod(end, &value_end);
      if (value_end == end || !std::isfinite(value)) {
        fatal(log(), kStorageFileMismatch, "(snow model) error in storage file content reading: the ", item.name,
              " value of subbasin ", i, " in ", path, ", line ", line_number, ", is not a number");
      }
      (*item.values)[static_cast<std::size_t>(i)] = value;
    }
  }
}

// Writes only on rank 0, and only when a storage name was kept at read time. It returns false when
// it writes nothing. Append mode lets this section follow those of other models in the same file.
// Any open, write or close error is fatal.
bool schneemodellklasse::WriteStorageContent(bool append) {
  if (ModuleSwitch == 0 || storage_file_.empty() || rank() != 0) return false;
  const std::string path = StorageContentWritePath(storage_file_);
  const auto fail = [&] {
    fatal(log(), kWriteErrorCode, "(snow model) error writing the section [snow_model] of the storage content file ",
          path);
  };
  FilePtr out(std::fopen(path.c_str(), append ? "a" : "w"));
  if (!out) fail();
  std::FILE* f = out.get();
  const int n = subbasins_.zone_count;
  // The header contains the text that ReadStorageContent searches for, and the count line starts
  // with the integer it checks first.
  std::fprintf(f, "[snow_model]\n%d (number of subasins)\n", n);
  // A sub-basin beyond a vector's size is written as 0.
  const auto value = [](const std::vector<double>& v, int i) {
    return static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)] : 0.0;
  };
  for (int i = 1; i <= n; ++i) {
    // 17 significant digits round-trip a double, and the comment that follows the value is where
    // strtod stops on reading.
    std::fprintf(f, "%d\t%.17g(TG code and Qice_slr value)\n", i, value(glacier_runoff_.Qice_slr(), i));
    std::fprintf(f, "%d\t%.17g(TG code and Qfirn_slr value)\n", i, value(glacier_runoff_.Qfirn_slr(), i));
    std::fprintf(f, "%d\t%.17g(TG code and Qsnow_slr value)\n", i, value(glacier_runoff_.Qsnow_slr(), i));
  }
  // A blank line separates this section from any appended after it.
  std::fprintf(f, "\n");
  const bool written = std::ferror(f) == 0;
  // The stream error flag is taken before fclose, because close clears the stream. Releasing the
  // pointer first keeps FilePtr from closing the file a second time.
  if (std::fclose(out.release()) != 0 || !written) fail();
  return true;
}

// The base class initialises first. Inputs and settings are then 1-based by tracer, while
// snow_tracers_ is 0-based, so snow_tracers_[t-1] belongs to tracer t, as AddTracerStatistics
// assumes.
void schneemodellklasse::InitTracers(int n_tracers, std::span<TracerSettingsRecord> tracers,
                                     StatisticsRegistry& registry, int capacity) {
  if (ModuleSwitch == 0) return;
  teilmodellklasse::InitTracers(n_tracers, tracers, registry, capacity);
  // Slot 0 is left empty; a negative tracer count still gives one slot.
  tracer_input_.assign(static_cast<std::size_t>(std::max(n_tracers, 0)) + 1, ConstGridView{});
  for (int t = 1; t <= n_tracers; ++t) {
    const std::string base = "concflux_tracer_" + std::to_string(t) + "_";
    // After the interception the snow takes the tracer of the throughfall, as it takes its water.
    const int index = interception_first_
                          ? RequireOneOf3Grids(base + "interception_model", base + "irrigation", base + "input")
                          : RequireOneOf3Grids(base + "irrigation", base + "input", "!!_no_entry_!!");
    // The grid view is taken once here and reused for every step.
    tracer_input_[static_cast<std::size_t>(t)] = (*grids())[index].values;
  }
  // The snow model's own decay over its step, whatever other models write into the
  // shared tracer settings.
  snow_tracers_.clear();
  for (int t = 1; t <= n_tracers; ++t) {
    // tracers must hold entries 1..n_tracers, like TracerRecords.
    const TracerSettingsRecord& s = tracers[static_cast<std::size_t>(t)];
    TracerRecord& record = TracerRecords[static_cast<std::size_t>(t)];
    // Only the value 1 switches radioactivity, or evaporation below, on; any other value leaves it
    // off.
    const bool radioactive = s.radioactive == 1;
    // Decay over one step comes from the half-life and TimeStep; a non-radioactive tracer gets the
    // factor 1, which SnowTracerIn never applies.
    snow_tracers_.push_back({.storage = record.storage.view(),
                             .outflow_concentration = record.flux.view(),
                             .input = tracer_input_[static_cast<std::size_t>(t)],
                             .radioactive = radioactive,
                             .evaporating = s.evaporating == 1,
                             .decay_factor = radioactive ? decay_by_ln2(s.half_time, TimeStep) : 1.0,
                             .max_conc = s.max_conc});
  }
}

}  // namespace tolvo
