#include "meteo/station_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {
namespace {

// Words before the values of a header or data row: four date captions or date fields and
// the additional columns.
std::size_t LeadingWords(int additional_columns) { return 4 + static_cast<std::size_t>(additional_columns); }

// A header word as a number: its leading number, as a C conversion reads it; nothing
// when it does not begin with one.
std::optional<double> LeadingNumber(std::string_view word) {
  // Unlike WholeDouble in the data rows, trailing text is allowed here: "450m" reads as 450, while
  // "m450" gives nothing.
  const std::string text(word);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  return value;
}

std::string Location(std::string_view file_name, long long line_number) {
  return std::string(file_name) + ", line " + std::to_string(line_number);
}

[[noreturn]] void RaiseRowError(DiagnosticsLog& log, std::string_view file_name, long long line_number,
                                const std::string& what) {
  fatal(log, kMeteoInputFileError, "error reading " + Location(file_name, line_number) + ": " + what);
}

void OpenOrRaise(DiagnosticsLog& log, MeteoTextFile& text, const std::string& file_name, const std::string& message) {
  if (!text.Open(file_name)) fatal(log, kMeteoInputFileError, message + file_name);
}

void CloseOrRaise(DiagnosticsLog& log, MeteoTextFile& text, const std::string& file_name) {
  if (!text.Close()) fatal(log, kMeteoFileCloseError, "error closing " + file_name);
}

std::string DateText(const ModelDate& d) {
  return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
}

bool SameDate(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

// The n station values after the date of a row, by the value rule.
void ParseStationValues(DiagnosticsLog& log, const DataRowDate& row, const StationFileState& file, double nodata,
                        long long line_number, std::span<double> target) {
  // The values fill target[0..n-1]. Callers pass either the part after element 0 of the 1-based
  // station array or one row of the block cache.
  const int n = file.n_stations;
  if (row.rest.size() < static_cast<std::size_t>(n)) {
    RaiseRowError(
        log, file.file_name, line_number,
        "the row holds " + std::to_string(row.rest.size()) + " values for " + std::to_string(n) + " stations");
  }
  for (int i = 0; i < n; ++i) {
    const std::string_view word = row.rest[static_cast<std::size_t>(i)];
    const std::optional<double> value = WholeDouble(word);
    // Infinities and NaN are rejected too, so every stored value comes from a finite number.
    if (!value || !std::isfinite(*value)) {
      RaiseRowError(log, file.file_name, line_number,
                    "the value of station " + std::to_string(i + 1) + " (" + std::string(word) + ") is no number");
    }
    target[static_cast<std::size_t>(i)] = PresentOrMissing(*value, nodata);
  }
  // Words after the values (a remark) are skipped; a further number means that the row
  // has a column the header names no station for, and which column belongs to which
  // station can no longer be told.
  if (row.rest.size() > static_cast<std::size_t>(n)) {
    const std::string_view word = row.rest[static_cast<std::size_t>(n)];
    // E.g. with 3 stations and the rest "1 2 3 4 x", "4" is a number, and the run of numbers gives
    // 4 values for 3 stations. The rest "1 2 3 ok" passes.
    if (WholeDouble(word)) {
      std::size_t numbers = static_cast<std::size_t>(n);
      while (numbers < row.rest.size() && WholeDouble(row.rest[numbers])) ++numbers;
      RaiseRowError(log, file.file_name, line_number,
                    "the row holds " + std::to_string(numbers) + " values for the " + std::to_string(n) +
                        " stations of the header; \"" + std::string(word) +
                        "\" after the last station's value has no station");
    }
  }
}

bool IsBlank(std::string_view line) { return SplitWords(line).empty(); }

std::string DateHourText(const ModelDate& d) { return DateText(d) + " " + std::to_string(d.hour) + " h"; }

// Checks that a data row follows the row before: later, and without a gap wider than the
// interval of the first two rows (which gets a WARNING: the steps in between have no data).
void CheckRowFollows(DiagnosticsLog& log, StationFileState& file, const ModelDate& date, long long line_number) {
  // The first row after a start or rewind has no previous row and is only recorded.
  if (file.previous_row) {
    // HoursOf makes hour 24 equal to hour 0 of the next day, so such a pair gives step 0 and is
    // rejected.
    const long long step = HoursOf(date) - HoursOf(*file.previous_row);
    if (step <= 0) {
      RaiseRowError(log, file.file_name, line_number,
                    "the date " + DateHourText(date) + " does not follow the date " + DateHourText(*file.previous_row) +
                        " of the row before (rows must ascend in time, each once)");
    }
    // The first interval seen becomes the reference. A wider step later only warns, and a narrower
    // one passes silently.
    if (!file.row_interval_h) {
      file.row_interval_h = step;
    } else if (step > *file.row_interval_h) {
      log << "WARNING: " << Location(file.file_name, line_number) << ": the data jump from "
          << DateHourText(*file.previous_row) << " to " << DateHourText(date)
          << "; the steps in between have no data and are left out"
          << "[end-entry]";
    }
  }
  file.previous_row = date;
}

}  // namespace

long long HoursOf(const ModelDate& d) {
  const long long y = d.year;
  // Counts the days before year y from year 0 by the Gregorian rule, with year 0 a leap year: y =
  // 1 gives 365 + 1 - 1 + 1 = 366. In this file the result serves only differences of dates.
  long long days = 365 * y + (y + 3) / 4 - (y + 99) / 100 + (y + 399) / 400;
  for (long long m = 1; m < d.month; ++m) days += DaysInMonth(y, m);
  return (days + d.day - 1) * 24 + d.hour;
}

bool AllPresentEqual(std::span<const double> values, double nodata) {
  bool any = false;
  double low = 0;
  double high = 0;
  // Index 0 is skipped, and !(v >= -nodata) also skips NaN. The result is true when no value is
  // present or all present values are equal.
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double v = values[i];
    if (!(v >= -nodata)) continue;
    if (!any) {
      low = high = v;
      any = true;
    } else {
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  return !any || low == high;
}

DataRowDate ParseDataRowDate(DiagnosticsLog& log, std::string_view line, int additional_columns,
                             std::string_view file_name, long long line_number) {
  DataRowDate row;
  std::vector<std::string_view> words = SplitWords(line);
  if (words.size() < LeadingWords(additional_columns)) {
    RaiseRowError(log, file_name, line_number,
                  "the row holds " + std::to_string(words.size()) + " words, fewer than the 4 of its date and the " +
                      std::to_string(additional_columns) + " additional columns");
  }
  long long fields[4] = {0, 0, 0, 0};
  const char* names[4] = {"year", "month", "day", "hour"};
  for (int k = 0; k < 4; ++k) {
    const std::optional<long long> value = WholeInteger(words[static_cast<std::size_t>(k)]);
    // Month, day and hour within the range of int keep every date key far from overflow.
    const bool in_range =
        value && (k == 0 || (*value >= std::numeric_limits<int>::min() && *value <= std::numeric_limits<int>::max()));
    if (!in_range) {
      RaiseRowError(
          log, file_name, line_number,
          std::string("the ") + names[k] + " (" + std::string(words[static_cast<std::size_t>(k)]) + ") is no integer");
    }
    fields[k] = *value;
  }
  // Year, month and day all 0 mark the end of the data. Such a row skips the calendar check, and
  // its year 0 passes the range check.
  row.end_of_data = fields[0] == 0 && fields[1] == 0 && fields[2] == 0;
  row.date = {row.end_of_data ? 0 : StationYear(fields[0]), fields[1], fields[2], fields[3]};
  if (row.date.year < 0 || row.date.year > kLastFileYear) {
    RaiseRowError(log, file_name, line_number,
                  "the year " + std::string(words[0]) + " lies outside 0 to " + std::to_string(kLastFileYear));
  }
  if (!row.end_of_data) {
    const ModelDate& d = row.date;
    const int days = DaysInMonth(d.year, d.month);
    // Hour 24 is allowed. days == 0 rejects a month for which DaysInMonth knows no days.
    if (days == 0 || d.day < 1 || d.day > days || d.hour < 0 || d.hour > 24) {
      RaiseRowError(log, file_name, line_number,
                    "the date " + std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) +
                        " " + std::to_string(d.hour) +
                        " h is no date (months 1 to 12, days of the month, hours 0 "
                        "to 24)");
    }
  }
  // rest starts after the date and the additional columns. For a row with 2 additional columns and
  // 3 values, rest holds just the 3 values.
  row.rest.assign(words.begin() + static_cast<std::ptrdiff_t>(LeadingWords(additional_columns)), words.end());
  return row;
}

void ReadStationHeader(const MeteoFileContext& context, StationFileState& file) {
  DiagnosticsLog& log = context.log;
  log << "reading station description for " << std::string(context.input_name) << " from " << file.file_name << " ..."
      << "[end-entry]";
  MeteoTextFile text;
  OpenOrRaise(log, text, file.file_name, "\nerror opening ");
  const std::size_t lead = LeadingWords(file.additional_columns);
  const auto missing_line = [&](int line_number) {
    fatal(log, kMeteoInputFileError,
          "station data file " + file.file_name + " ends before line " + std::to_string(line_number) +
              " (lines 2, 3 and 4 give the altitudes and the x and y coordinates of the stations)");
  };
  text.ReadLine();
  const std::optional<std::string> altitudes = text.ReadLine();
  if (!altitudes) missing_line(2);
  const std::vector<std::string_view> words = SplitWords(*altitudes);
  int n = 0;
  for (std::size_t w = lead; w < words.size() && LeadingNumber(words[w]); ++w) ++n;
  // The altitudes end at the first word that is no number; a number after it means that
  // a station's altitude is no number, which would drop that station and all after it.
  for (std::size_t w = lead + static_cast<std::size_t>(n) + 1; w < words.size(); ++w) {
    if (!LeadingNumber(words[w])) continue;
    fatal(log, kMeteoInputFileError,
          "error reading " + Location(file.file_name, 2) + ": the altitude of station " + std::to_string(n + 1) + " (" +
              std::string(words[lead + static_cast<std::size_t>(n)]) + ") is no number");
  }
  file.n_stations = n;
  // Arrays are 1-based with element 0 unused. values start missing (-nodata - 1) until a row is
  // read.
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  file.altitude.assign(size, 0.0);
  file.x.assign(size, 0.0);
  file.y.assign(size, 0.0);
  file.values.assign(size, -context.nodata - 1);
  log << " (" << n << ") Stationen "
      << "[end-entry]";
  CloseOrRaise(log, text, file.file_name);

  // The file is reopened to read the three lines from the start, and each must hold n values after
  // the leading words.
  OpenOrRaise(log, text, file.file_name, "error opening file ");
  text.ReadLine();
  for (std::vector<double>* target : {&file.altitude, &file.x, &file.y}) {
    const std::optional<std::string> line = text.ReadLine();
    // line_number() is that of the last line read, so + 1 names the missing one.
    if (!line) missing_line(static_cast<int>(text.line_number()) + 1);
    const std::vector<std::string_view> row = SplitWords(*line);
    if (row.size() < lead + static_cast<std::size_t>(n)) {
      fatal(log, kMeteoInputFileError,
            "error reading " + Location(file.file_name, text.line_number()) + ": the line holds " +
                std::to_string(row.size() < lead ? 0 : row.size() - lead) + " values after its " +
                std::to_string(lead) + " leading words for " + std::to_string(n) + " stations");
    }
    for (int i = 1; i <= n; ++i) {
      const std::string_view word = row[lead + static_cast<std::size_t>(i) - 1];
      const std::optional<double> value = LeadingNumber(word);
      if (!value || !std::isfinite(*value)) {
        fatal(log, kMeteoInputFileError,
              "error reading " + Location(file.file_name, text.line_number()) + ": the value of station " +
                  std::to_string(i) + " (" + std::string(word) + ") is no number");
      }
      (*target)[static_cast<std::size_t>(i)] = *value;
    }
  }
  CloseOrRaise(log, text, file.file_name);
}

StartRowPosition SeekStartRow(const MeteoFileContext& context, const StationFileState& file,
                              const StartRowVisitor& take_row) {
  DiagnosticsLog& log = context.log;
  const ModelDate& start = context.start;
  log << "looking for starting date " << DateText(start) << " for " << std::string(context.input_name) << " in "
      << file.file_name << "[end-entry]";
  MeteoTextFile text;
  OpenOrRaise(log, text, file.file_name, "\nerror opening file ");
  for (int k = 0; k < 5; ++k) text.ReadLine();
  std::string progress;
  StartRowPosition found;
  for (;;) {
    const LinePosition row_start = text.position();
    const std::optional<std::string> line = text.ReadLine();
    if (!line) {
      log << progress << "[end-entry]";
      fatal(log, kMeteoStartDateMissing,
            "\nfile " + file.file_name + " dosnt contain date " + DateText(start) + ", hour " +
                std::to_string(start.hour) + "(feof)!");
    }
    if (IsBlank(*line)) continue;
    const DataRowDate row = ParseDataRowDate(log, *line, file.additional_columns, file.file_name, text.line_number());
    const bool at_start = !row.end_of_data && SameDate(row.date, start);
    // take_row sees every regular row up to and including the start row, and is told which one is
    // the start. End marks are neither passed on nor stop the search.
    if (!row.end_of_data) take_row(row, text.line_number(), at_start);
    if (row.date.day == 1 && (row.date.hour == 0 || row.date.hour > 23)) progress += ".";
    if (!at_start) continue;
    // row is where the start row begins, and after is where the next row begins.
    found = {row_start, text.position()};
    break;
  }
  log << progress << "[end-entry]";
  CloseOrRaise(log, text, file.file_name);
  return found;
}

void SeekStationStart(const MeteoFileContext& context, StationFileState& file) {
  // Values are reset to missing. The visitor then parses only the start row into values[1..n] and
  // takes its date.
  std::fill(file.values.begin(), file.values.end(), -context.nodata - 1);
  const StartRowPosition found =
      SeekStartRow(context, file, [&](const DataRowDate& row, long long line_number, bool at_start) {
        if (!at_start) return;
        ParseStationValues(context.log, row, file, context.nodata, line_number,
                           std::span<double>(file.values).subspan(1));
        file.date = row.date;
      });
  // The start row becomes the previous row and the interval is unset. The first loaded row must
  // therefore come later than the start, and its step sets the reference interval.
  file.previous_row = file.date;
  file.row_interval_h.reset();
  file.start_row = found.row;
  file.next_block = found.after;
  // all_equal stays false until NextStationRecord computes it from a loaded row.
  file.all_equal = false;
}

void SizeStationBlock(StationFileState& file) {
  // Bytes per cached row are one 8-byte value per station plus one, plus 32; e.g. 9 stations give
  // 112 bytes. At least one row fits, whatever the station count.
  const long long record_bytes = (static_cast<long long>(file.n_stations) + 1) * 8 + 32;
  file.capacity = static_cast<int>(std::max(1LL, kStationBlockBytes / record_bytes));
  file.record_dates.assign(static_cast<std::size_t>(file.capacity), ModelDate{});
  file.record_ends.assign(static_cast<std::size_t>(file.capacity), 0);
  file.record_values.assign(static_cast<std::size_t>(file.capacity) * static_cast<std::size_t>(file.n_stations), 0.0);
  file.loaded = 0;
  // index 1 over loaded 0 makes the first NextStationRecord load a block.
  file.index = 1;
}

bool LoadStationBlock(const MeteoFileContext& context, StationFileState& file) {
  DiagnosticsLog& log = context.log;
  MeteoTextFile text;
  OpenOrRaise(log, text, file.file_name, "\nerror opening file ");
  if (!text.SeekTo(file.next_block)) {
    fatal(log, kMeteoInputFileError, "\nerror opening file " + file.file_name);
  }
  const std::size_t n = static_cast<std::size_t>(file.n_stations);
  int loaded = 0;
  while (loaded < file.capacity) {
    const std::optional<std::string> line = text.ReadLine();
    if (!line) break;
    // Blank lines neither count as rows nor use cache space.
    if (IsBlank(*line)) continue;
    const DataRowDate row = ParseDataRowDate(log, *line, file.additional_columns, file.file_name, text.line_number());
    const std::size_t k = static_cast<std::size_t>(loaded);
    // The values of row k sit at record_values[k * n] to record_values[k * n + n - 1].
    std::span<double> values = std::span<double>(file.record_values).subspan(k * n, n);
    file.record_dates[k] = row.date;
    file.record_ends[k] = row.end_of_data ? 1 : 0;
    ++loaded;
    // The data end with this row: what follows it is not read.
    if (row.end_of_data) break;
    // The order check runs before the values are parsed. An end row is stored with its flag but
    // gets neither values nor an order check.
    CheckRowFollows(log, file, row.date, text.line_number());
    ParseStationValues(log, row, file, context.nodata, text.line_number(), values);
  }
  // The block keeps its capacity when the file ends: a later block (after a rewind) can
  // fill it again.
  file.loaded = loaded;
  file.index = loaded > 0 ? 1 : 0;
  file.next_block = text.position();
  CloseOrRaise(log, text, file.file_name);
  return loaded > 0;
}

void NextStationRecord(const MeteoFileContext& context, StationFileState& file, long long end_key, bool& end_of_data) {
  // The end key is compared with the date handed out last, so the row that reaches it is the last
  // returned.
  if (DateKey(file.date) >= end_key) {
    end_of_data = true;
    return;
  }
  const auto ended = [&] {
    context.log << "WARNING: the data of " << file.file_name << " end with the row of " << DateHourText(file.date)
                << ", before the end of the run"
                << "[end-entry]";
    end_of_data = true;
  };
  // An index outside 1..loaded means the block is used up or a rewind forced a reload. An empty
  // load or an end row ends the data with a WARNING.
  if (file.index < 1 || file.index > file.loaded) {
    if (!LoadStationBlock(context, file)) ended();
    if (end_of_data) return;
  }
  const std::size_t k = static_cast<std::size_t>(file.index) - 1;
  if (file.record_ends[k] != 0) {
    ended();
    return;
  }
  file.date = file.record_dates[k];
  const std::size_t n = static_cast<std::size_t>(file.n_stations);
  // The row's n values go to values[1..n], leaving element 0 untouched.
  std::copy_n(file.record_values.begin() + static_cast<std::ptrdiff_t>(k * n), n, file.values.begin() + 1);
  // all_equal is recomputed for each row handed out.
  file.all_equal = AllPresentEqual(file.values, context.nodata);
  if (!end_of_data) ++file.index;
}

void RewindStationFile(StationFileState& file, const ModelDate& start) {
  file.next_block = file.saved_start_row;
  // loaded + 1 forces a reload from saved_start_row on the next call. previous_row is cleared so
  // the first row after the rewind is not compared with the last row before it, while
  // row_interval_h is kept.
  file.index = file.loaded + 1;
  file.date = start;
  file.previous_row.reset();
}

}  // namespace tolvo
