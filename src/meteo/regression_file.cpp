/*
 * Reads the regression parameter files of the meteorological input, in text or binary form, and
 * steps through them one record per time step. OpenRegressionFile tells the form from the file's
 * first bytes and scans from the start for the record of the run's start date. SizeRegressionBlock
 * then sizes the record cache, and NextRegressionRecord hands out records, loading them in blocks
 * through LoadRegressionBlock from next_block, which every load moves on. The file is reopened and
 * closed for each load, so RegressionFileState holds all that persists between calls, and
 * RewindRegressionFile only resets that state.
 */
#include "meteo/regression_file.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {
namespace {

// One decoded record. A text end mark leaves parameters zero-initialized, while a binary end mark
// still copies its parameter bytes.
struct RegressionRecord {
  ModelDate date;
  bool end_of_data = false;
  RegressionParameters parameters{};
};

// Every parse error goes through here, naming the file and the line or record. The [[noreturn]]
// mark lets callers use a value right after a failed check.
[[noreturn]] void RaiseRecordError(DiagnosticsLog& log, const RegressionFileState& file, const std::string& where,
                                   const std::string& what) {
  fatal(log, kMeteoInputFileError, "error reading regression file " + file.file_name + ", " + where + ": " + what);
}

// The date of a record from its four fields: the end mark, the year rule and the year's
// range; month, day and hour within the range of int.
ModelDate RecordDate(DiagnosticsLog& log, const RegressionFileState& file, const std::string& where,
                     const long long (&fields)[4], bool& end_of_data) {
  // Only month, day and hour are bounded here. The year field goes through RegressionYear and is
  // checked against 0 to kLastFileYear afterwards.
  for (int k = 1; k < 4; ++k) {
    if (fields[k] < std::numeric_limits<int>::min() || fields[k] > std::numeric_limits<int>::max()) {
      RaiseRecordError(log, file, where, "the date field " + std::to_string(fields[k]) + " is out of range");
    }
  }
  // Year, month and day all 0 mark the end of the data. That year is set to 0 without
  // RegressionYear, so it passes the year check.
  end_of_data = fields[0] == 0 && fields[1] == 0 && fields[2] == 0;
  const ModelDate date{end_of_data ? 0 : RegressionYear(fields[0]), fields[1], fields[2], fields[3]};
  if (date.year < 0 || date.year > kLastFileYear) {
    RaiseRecordError(log, file, where,
                     "the year " + std::to_string(fields[0]) + " lies outside 0 to " + std::to_string(kLastFileYear));
  }
  return date;
}

RegressionRecord ParseTextRecord(DiagnosticsLog& log, const RegressionFileState& file, const std::string& line,
                                 long long line_number) {
  const std::string where = "line " + std::to_string(line_number);
  const std::vector<std::string_view> words = SplitWords(line);
  if (words.size() < 4) RaiseRecordError(log, file, where, "the line holds no date");
  long long fields[4];
  for (std::size_t k = 0; k < 4; ++k) {
    const std::optional<long long> value = WholeInteger(words[k]);
    if (!value) RaiseRecordError(log, file, where, "the date field " + std::string(words[k]) + " is no integer");
    fields[k] = *value;
  }
  RegressionRecord record;
  record.date = RecordDate(log, file, where, fields, record.end_of_data);
  if (record.end_of_data) return record;
  // An end mark needs only its four date words. Any other record needs one more word per parameter
  // after them.
  if (words.size() < 4 + record.parameters.size()) {
    RaiseRecordError(log, file, where,
                     "the line holds " + std::to_string(words.size() - 4) + " of the 11 regression parameters");
  }
  for (std::size_t k = 0; k < record.parameters.size(); ++k) {
    const std::optional<double> value = WholeDouble(words[4 + k]);
    if (!value) {
      RaiseRecordError(
          log, file, where,
          "regression parameter " + std::to_string(k + 1) + " (" + std::string(words[4 + k]) + ") is no number");
    }
    record.parameters[k] = *value;
  }
  return record;
}

RegressionRecord DecodeBinaryRecord(DiagnosticsLog& log, const RegressionFileState& file,
                                    const unsigned char (&bytes)[kRegressionRecordBytes], long long number) {
  long long fields[4];
  for (std::size_t k = 0; k < 4; ++k) {
    std::int64_t value = 0;
    // The four date fields are 8-byte integers at bytes 0 to 31, copied in the machine's byte
    // order. The parameters follow from byte 32.
    std::memcpy(&value, bytes + 8 * k, sizeof value);
    fields[k] = value;
  }
  RegressionRecord record;
  record.date = RecordDate(log, file, "record " + std::to_string(number), fields, record.end_of_data);
  std::memcpy(record.parameters.data(), bytes + 32, sizeof record.parameters);
  return record;
}

// The next record of the open file; nothing at its end (a partial binary record at the
// end of the file is no record).
std::optional<RegressionRecord> ReadRecord(DiagnosticsLog& log, const RegressionFileState& file, MeteoTextFile& input) {
  if (file.text) {
    for (;;) {
      const std::optional<std::string> line = input.ReadLine();
      if (!line) return std::nullopt;
      // Blank lines are skipped, so the line number in a message is that of the parsed line.
      if (SplitWords(*line).empty()) continue;
      return ParseTextRecord(log, file, *line, input.line_number());
    }
  }
  unsigned char bytes[kRegressionRecordBytes];
  const long offset = input.position().offset;
  if (!input.ReadBytes(bytes, sizeof bytes)) return std::nullopt;
  // Records are numbered from 1 by their offset: a record starting at twice kRegressionRecordBytes
  // is record 3.
  return DecodeBinaryRecord(log, file, bytes, offset / static_cast<long>(kRegressionRecordBytes) + 1);
}

}  // namespace

void OpenRegressionFile(const MeteoFileContext& context, RegressionFileState& file) {
  DiagnosticsLog& log = context.log;
  const ModelDate& start = context.start;
  const std::string date_text =
      std::to_string(start.day) + "." + std::to_string(start.month) + "." + std::to_string(start.year);
  log << "looking for starting date " << date_text << " for " << std::string(context.input_name) << " in "
      << file.file_name << "[end-entry]";
  MeteoTextFile input;
  if (!input.Open(file.file_name)) {
    fatal(log, kMeteoInputFileError, "\nerror opening file " + file.file_name);
  }
  unsigned char head[5] = {0, 0, 0, 0, 0};
  const bool has_head = input.ReadBytes(head, sizeof head);
  // The file counts as text when its first bytes match the text header's mark, with byte 2 not
  // compared. A text file then skips the rest of that header line; a binary file restarts at the
  // position passed to SeekTo.
  file.text = has_head && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o';
  if (file.text) {
    input.ReadLine();
  } else {
    input.SeekTo({0, 1});
  }
  // Each record read overwrites date, parameters and start_row. On success they hold the start
  // record, and start_row holds the position where it begins.
  file.date = {0, 0, 0, 0};
  std::string progress;
  for (;;) {
    const LinePosition record_start = input.position();
    const std::optional<RegressionRecord> record = ReadRecord(log, file, input);
    if (!record) {
      log << progress << "[end-entry]";
      fatal(log, kMeteoStartDateMissing,
            "\nEOF reached: " + file.file_name + ", date " + date_text + ", " + std::to_string(start.hour) +
                ". h not found!");
    }
    file.date = record->date;
    file.parameters = record->parameters;
    file.start_row = record_start;
    // One dot per record on the first of a month at hour 0 or past 23 shows the scan's progress in
    // the log.
    if (file.date.day == 1 && (file.date.hour == 0 || file.date.hour > 23)) progress += ".";
    // End marks do not stop the scan. Only a regular record with the exact start year, month, day
    // and hour does.
    if (!record->end_of_data && file.date.year == start.year && file.date.month == start.month &&
        file.date.day == start.day && file.date.hour == start.hour) {
      break;
    }
  }
  log << progress << "[end-entry]";
  // The next load begins right after the start record, so the first NextRegressionRecord returns
  // the step after the start.
  file.next_block = input.position();
  if (!input.Close()) fatal(log, kMeteoFileCloseError, "error closing " + file.file_name);
}

void SizeRegressionBlock(RegressionFileState& file) {
  // loaded 0 with index 1 lies outside 1..loaded, so the first NextRegressionRecord loads a block.
  file.capacity = kRegressionBlockRecords;
  file.record_dates.assign(static_cast<std::size_t>(file.capacity), ModelDate{});
  file.record_ends.assign(static_cast<std::size_t>(file.capacity), 0);
  file.record_parameters.assign(static_cast<std::size_t>(file.capacity), RegressionParameters{});
  file.loaded = 0;
  file.index = 1;
}

bool LoadRegressionBlock(const MeteoFileContext& context, RegressionFileState& file) {
  DiagnosticsLog& log = context.log;
  MeteoTextFile input;
  if (!input.Open(file.file_name) || !input.SeekTo(file.next_block)) {
    fatal(log, kMeteoInputFileError,
          file.text ? "\nerror opening file " + file.file_name
                    : "error opening regression file " + file.file_name + " in binary mode");
  }
  int loaded = 0;
  // An end mark is stored with its flag in record_ends and ends the block, so a later call stops
  // at it instead of reading past it.
  while (loaded < file.capacity) {
    const std::optional<RegressionRecord> record = ReadRecord(log, file, input);
    if (!record) break;
    const std::size_t k = static_cast<std::size_t>(loaded);
    file.record_dates[k] = record->date;
    file.record_ends[k] = record->end_of_data ? 1 : 0;
    file.record_parameters[k] = record->parameters;
    ++loaded;
    if (record->end_of_data) break;
  }
  // The block keeps its capacity when the file ends (see LoadStationBlock).
  file.loaded = loaded;
  file.index = loaded > 0 ? 1 : 0;
  file.next_block = input.position();
  if (!input.Close()) fatal(log, kMeteoFileCloseError, "error closing " + file.file_name);
  return loaded > 0;
}

void NextRegressionRecord(const MeteoFileContext& context, RegressionFileState& file, long long end_key,
                          bool check_end_key, bool& end_of_data) {
  // The end key is tested against the date already handed out, before advancing, so the record
  // whose key reaches end_key is the last one returned.
  if (check_end_key && DateKey(file.date) >= end_key) {
    end_of_data = true;
    return;
  }
  // An index past the loaded records means the block is used up or a rewind forced a reload. A
  // load that yields nothing ends the data.
  if (file.index < 1 || file.index > file.loaded) {
    if (!LoadRegressionBlock(context, file)) end_of_data = true;
    if (end_of_data) return;
  }
  const std::size_t k = static_cast<std::size_t>(file.index) - 1;
  if (file.record_ends[k] != 0) {
    end_of_data = true;
    return;
  }
  file.date = file.record_dates[k];
  file.parameters = file.record_parameters[k];
  // end_of_data is only ever set by this function, never cleared, and the index advances only
  // while it is false.
  if (!end_of_data) ++file.index;
}

void RewindRegressionFile(RegressionFileState& file, const ModelDate& start) {
  file.next_block = file.saved_start_row;
  // loaded + 1 lies past the block, so the next NextRegressionRecord reloads from saved_start_row
  // instead of using cached records.
  file.index = file.loaded + 1;
  file.date = start;
}

}  // namespace tolvo
