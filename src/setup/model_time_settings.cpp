/*
 * Reads the settings that hold for the whole run: the output interval, output switches and
 * directories, the subbasin output list, the coordinates, the names of the meteorological
 * variables, the model time span and the substep count. ReadOutputSettings opens the named file,
 * reads its sections in a fixed sequence and closes it; the keyword lines must follow the four
 * values of "[output_interval]" directly. ReadSubsteps opens and closes its own file.
 * ReadModelTime reads from whatever file the reader has open. Values out of range end in control
 * file errors, except a negative min_to_int_end and a folder name without its closing "/", which
 * are corrected with a warning.
 */
#include "setup/model_time_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {
namespace {

constexpr std::size_t kMaxMeteoNameLength = 200;

void OpenOrFail(modelobject& reader, const std::string& control_file) {
  if (!reader.OpenControlFile(control_file)) {
    fatal(reader.log(), kControlFileOpenError, "Error opening ", control_file);
  }
}

// Switches and directories of the keyword lines after the fourth output value; the list
// ends at the end of the file, at an empty line or at a line without line end.
void ReadOutputKeywords(modelobject& reader, OutputSettings& settings) {
  static constexpr std::array<const char*, 5> kKeywords = {"WriteAsciiGrids", "WriteDoubleGrids", "WriteNetcdfGrids",
                                                           "InitialStateDirectory", "DefaultOutputDirectory"};
  ControlFileStream& file = reader.control_file();
  bool had_line_end = false;
  while (std::optional<std::string> line = file.ReadLine(had_line_end)) {
    const std::size_t start = line->find_first_not_of(" \t");
    if (!had_line_end || start == std::string::npos) break;
    const std::string_view text = std::string_view(*line).substr(start);
    // Keywords are tried in list order as substrings: the first one found in the line decides what
    // the line sets, and a line naming none is skipped.
    const auto keyword = std::find_if(kKeywords.begin(), kKeywords.end(),
                                      [&](const char* k) { return text.find(k) != std::string_view::npos; });
    if (keyword == kKeywords.end()) continue;
    // The value is the first blank-delimited token after the first "=" of the line; with no "=",
    // or nothing after it, the value stays empty.
    const std::size_t equals = text.find('=');
    std::string value;
    if (equals != std::string_view::npos) {
      const std::string_view rest = text.substr(equals + 1);
      const std::size_t begin = rest.find_first_not_of(" \t");
      if (begin != std::string_view::npos) {
        const std::size_t end = rest.find_first_of(" \t", begin);
        value = std::string(rest.substr(begin, end == std::string_view::npos ? end : end - begin));
      }
    }
    const int index = static_cast<int>(keyword - kKeywords.begin());
    // Entries 3 and 4 of the list are the directories; the others are 0/1 switches.
    if (index >= 3) {
      if (value.empty() || value.size() > kMaxLineLength) reader.ControlFileItemError(*keyword, "");
      // File names are put after the directory as they stand. A name given without its
      // closing "/" may be meant as a prefix of the file names ("runs/a_"), but when it names
      // an existing folder the files would land beside it as "out<name>": the "/" is added.
      std::error_code no_throw;
      // The non-throwing overload makes a path that cannot be checked count as no folder instead
      // of raising an exception.
      if (!value.ends_with('/') && std::filesystem::is_directory(value, no_throw)) {
        reader.log() << "WARNING: " << *keyword << "=" << value << " in " << reader.control_file_name()
                     << " names the folder " << value << " without its closing \"/\"; \"" << value
                     << "/\" is used, so that the files are found in the folder rather than beside it as \"" << value
                     << "<file name>\""
                     << "[end-entry]";
        value += '/';
      }
      (index == 3 ? settings.initial_state_directory : settings.output_directory) = value;
      continue;
    }
    const std::optional<int> flag = ParseIntPrefix(value);
    // Switches accept only 0 or 1: a value such as 2 is an error rather than being taken as on.
    if (!flag || (*flag != 0 && *flag != 1)) reader.ControlFileItemError(*keyword, "");
    bool& target = index == 0   ? settings.formats.ascii
                   : index == 1 ? settings.formats.doubles
                                : settings.formats.netcdf;
    target = *flag == 1;
  }
}

void ReadOutputInterval(modelobject& reader, OutputSettings& settings) {
  reader.FindSection("[output_interval]", true);
  ControlFileStream& file = reader.control_file();
  const std::optional<std::string> token = file.ReadToken();
  const std::optional<int> interval = token ? ParseIntPrefix(*token) : std::nullopt;
  if (!interval) reader.ControlFileItemError("output control", "");
  settings.log_interval_hours = *interval;
  // The rest of the interval line is skipped, so any text after the integer is ignored.
  file.SkipLine();
  reader.ReadItem(settings.search_radius_warning, "search radius warning switch in [output_interval]");
  // Any non-zero value turns the warning on, whereas the third switch is on only for exactly 1.
  if (settings.search_radius_warning != 0) settings.search_radius_warning = 1;
  reader.ReadItem(settings.third_switch, "third output switch in [output_interval]");
  if (settings.third_switch != 1) settings.third_switch = 0;
  reader.ReadItem(settings.min_to_int_end, "min_to_int_end in [output_interval]");
  // The finite check comes first because NaN < 0 is false, so a NaN would otherwise slip past the
  // correction of negative values below.
  if (!std::isfinite(settings.min_to_int_end)) {
    reader.ControlFileValueError("[output_interval]", "min_to_int_end (fourth value)", settings.min_to_int_end,
                                 "minutes from the hour of the meteorological data to the end of the step, 0 or more");
  }
  if (settings.min_to_int_end < 0) {
    reader.log() << "WARNING: min_to_int_end (fourth value of [output_interval]) " << settings.min_to_int_end
                 << " is negative; 0 is used"
                 << "[end-entry]";
    settings.min_to_int_end = 0;
  }
  ReadOutputKeywords(reader, settings);
}

void ReadOutputList(modelobject& reader, OutputSettings& settings) {
  reader.FindSection("[output_list]", true);
  int count = 0;
  reader.ReadItemKeepLine(count, "number of subbasins in output list");
  for (int i = 1; i <= count; ++i) {
    int code = 0;
    reader.ReadItem(code, "codes in output-list");
    settings.output_list.push_back(code);
  }
  // greater_equal finds the first pair that does not strictly rise, so the codes must ascend
  // without duplicates: 3, 5, 5 fails while 3, 5, 7 passes. An empty list, or one with a single
  // code, always passes.
  if (std::adjacent_find(settings.output_list.begin(), settings.output_list.end(), std::greater_equal<int>()) !=
      settings.output_list.end()) {
    fatal(reader.log(), kOutputListOrder,
          "\nError in control file: order of subbasin codes in output_list!\nif output should be "
          "written for a specified set of subbasins,\n(specified by a statcode of 5 for averaging in time "
          "or 6 for summing in time)\nthan the codes has to be arranged in ascendend order\n.look in "
          "[output_list]\n");
  }
}

void ReadCoordinatesAndInputs(modelobject& reader, OutputSettings& settings) {
  reader.FindSection("[coordinates]", true);
  reader.ReadItem(settings.latitude, "geographic latitude");
  reader.ReadItem(settings.longitude, "geographic longitude");
  reader.ReadItem(settings.reference_meridian, "reference meridian");
  reader.ReadItem(settings.time_shift, "time shift of data time to lokal time");
  // Latitude must be finite and lie within [-90, 90], so 90.5 is rejected.
  if (!std::isfinite(settings.latitude) || std::abs(settings.latitude) > 90) {
    reader.ControlFileValueError("[coordinates]", "geographic latitude (first value)", settings.latitude,
                                 "degrees from -90 to 90");
  }
  // The values are copied in so that one loop can name whichever item fails.
  const struct {
    double value;
    const char* item;
  } others[] = {{settings.longitude, "geographic longitude (second value)"},
                {settings.reference_meridian, "reference meridian (third value)"},
                {settings.time_shift, "time shift of data time to lokal time (fourth value)"}};
  for (const auto& other : others) {
    if (!std::isfinite(other.value)) reader.ControlFileValueError("[coordinates]", other.item, other.value, "a number");
  }

  reader.FindSection("[meteo_data_count]", true);
  int count = 0;
  // The count from [meteo_data_count] sets how many names are read from [meteo_names]; a count of
  // 0 or less reads none.
  reader.ReadItem(count, "number of meteorological variables");
  reader.FindSection("[meteo_names]", true);
  for (int i = 1; i <= count; ++i) {
    std::string name;
    reader.ReadItem(name, "name of meteorological variable", kMaxMeteoNameLength);
    settings.meteo_names.push_back(std::move(name));
  }
}

}  // namespace

OutputSettings ReadOutputSettings(modelobject& reader, const std::string& control_file) {
  OpenOrFail(reader, control_file);
  OutputSettings settings;
  ReadOutputInterval(reader, settings);
  ReadOutputList(reader, settings);
  ReadCoordinatesAndInputs(reader, settings);
  reader.CloseControlFile();
  return settings;
}

ModelDate ClampModelDate(ModelDate date) {
  // Years up to 999 are taken as 1900 + year, so 95 becomes 1995. The month is clamped before the
  // day because the day's bound depends on it: 31.2.2001 becomes 28.2.2001, and month 13 becomes
  // 12.
  if (date.year <= 999) date.year += 1900;
  date.month = std::clamp<long long>(date.month, 1, 12);
  date.day = std::clamp<long long>(date.day, 1, DaysInMonth(date.year, date.month));
  return date;
}

namespace {

// The date as the model time states it: day.month.year hour h.
std::string DateText(const ModelDate& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
         std::to_string(d.hour) + " h";
}

// Hours run from 0 to 24 (24 ends a day); years from 0 to 9999, so that every date key
// (year * 93000 + ...) and every calendar sum stays far inside a 64-bit integer.
void CheckModelDate(modelobject& reader, const ModelDate& date, const char* which) {
  if (date.hour < 0 || date.hour > 24) {
    reader.ControlFileValueError("[model_time]", std::string(which) + " hour", std::to_string(date.hour),
                                 "an hour from 0 to 24");
  }
  if (date.year < 0 || date.year > kLastModelYear) {
    reader.ControlFileValueError(
        "[model_time]", std::string(which) + " year", std::to_string(date.year),
        "a year from 0 to " + std::to_string(kLastModelYear) + " (years up to 999 are taken as 1900 + year)");
  }
}

}  // namespace

ModelTime ReadModelTime(modelobject& reader) {
  reader.FindSection("[model_time]", true);
  ModelTime time;
  reader.ReadItem(time.start.hour, "starting hour in [model_time]");
  reader.ReadItem(time.start.day, "starting day in [model_time]");
  reader.ReadItem(time.start.month, "starting month in [model_time]");
  reader.ReadItem(time.start.year, "starting year in [model_time]");
  reader.ReadItem(time.end.hour, "end hour in [model_time]");
  reader.ReadItem(time.end.day, "end day in [model_time]");
  reader.ReadItem(time.end.month, "end month in [model_time]");
  reader.ReadItem(time.end.year, "end year in [model_time]");
  // The checks run on the dates as written, before clamping, so years up to 999 pass and then
  // become 1900 to 2899.
  CheckModelDate(reader, time.start, "start");
  CheckModelDate(reader, time.end, "end");
  time.start = ClampModelDate(time.start);
  time.end = ClampModelDate(time.end);
  // The dates are compared after clamping, so an end of 31.2 counts as the last day of February;
  // an end equal to the start is accepted.
  if (DateKey(time.end) < DateKey(time.start)) {
    reader.ControlFileValueError("[model_time]", "end date", DateText(time.end),
                                 "a date not before the start date " + DateText(time.start));
  }
  return time;
}

int ReadSubsteps(modelobject& reader, const std::string& control_file) {
  OpenOrFail(reader, control_file);
  int count = 1;
  // The section is optional; without it, one substep is used.
  if (reader.FindSection("[soil_surface_groundwater_substeps]", false) != 0) {
    const std::optional<std::string> token = reader.control_file().ReadToken();
    const std::optional<int> value = token ? ParseIntPrefix(*token) : std::nullopt;
    if (!value) {
      reader.ControlFileItemError("sub step counter from [soil_surface_groundwater_substeps] not found", "");
    }
    count = value.value_or(1);
    // A count of zero or less is rejected.
    if (count < 1) {
      reader.ControlFileValueError("[soil_surface_groundwater_substeps]", "sub step counter", std::to_string(count),
                                   "a count of 1 or more");
    }
  }
  reader.CloseControlFile();
  return count;
}

}  // namespace tolvo
