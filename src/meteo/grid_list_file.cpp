/*
 * Reads a list file whose data rows each pair a date with the name of a grid file.
 * SeekGridListStart finds the start row and keeps the file position after it. NextGridListRecord
 * advances one non-blank row per call, reopening the file at the saved position when it is closed.
 * RewindGridList closes the file and returns to the saved start. A row's grid name is its first
 * word after the date and the additional columns.
 */
#include "meteo/grid_list_file.h"

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {
namespace {

struct GridListRow {
  DataRowDate row;
  std::string grid_name;
};

// The grid file a row that does not end the data names, its first word after the date and
// the additional columns.
std::string GridNameOf(DiagnosticsLog& log, const DataRowDate& row, const StationFileState& header,
                       long long line_number) {
  // A data row with nothing after its date columns is fatal; the message gives the line number.
  if (row.rest.empty()) {
    fatal(log, kMeteoInputFileError,
          "error reading " + header.file_name + ", line " + std::to_string(line_number) +
              ": the row names no grid file (or -9999)");
  }
  return std::string(row.rest.front());
}

GridListRow ParseGridListRow(DiagnosticsLog& log, const std::string& line, const StationFileState& header,
                             long long line_number) {
  GridListRow result{ParseDataRowDate(log, line, header.additional_columns, header.file_name, line_number), {}};
  // End-of-data rows carry no grid name, so only other rows are checked.
  if (result.row.end_of_data) return result;
  result.grid_name = GridNameOf(log, result.row, header, line_number);
  return result;
}

bool IsBlank(const std::string& line) { return SplitWords(line).empty(); }

}  // namespace

void SeekGridListStart(const MeteoFileContext& context, const StationFileState& header, GridListState& list) {
  const StartRowPosition found =
      SeekStartRow(context, header, [&](const DataRowDate& row, long long line_number, bool at_start) {
        // Every row up to the start is checked for a grid name, but only the start row's name and
        // date are kept.
        const std::string grid_name = GridNameOf(context.log, row, header, line_number);
        if (!at_start) return;
        list.grid_name = grid_name;
        list.date = row.date;
      });
  list.start_row = found.row;
  list.position = found.after;
}

void NextGridListRecord(const MeteoFileContext& context, const StationFileState& header, GridListState& list,
                        long long end_key, bool& end_of_data) {
  DiagnosticsLog& log = context.log;
  const auto close = [&] {
    if (!list.list.Close()) fatal(log, kMeteoFileCloseError, "error closing " + header.file_name);
  };
  // A record date at or past the end key ends the data and closes the list, even when end_of_data
  // was already set.
  if (DateKey(list.date) >= end_key) {
    end_of_data = true;
    close();
    return;
  }
  if (end_of_data) return;
  if (!list.list.is_open()) {
    // The file is opened only when needed and moved to the position after the last record read;
    // failing either step is fatal.
    if (!list.list.Open(header.file_name) || !list.list.SeekTo(list.position)) {
      list.list.Close();
      fatal(log, kMeteoInputFileError, "\nerror opening file " + header.file_name);
    }
  }
  for (;;) {
    const std::optional<std::string> line = list.list.ReadLine();
    if (!line) break;
    if (IsBlank(*line)) continue;
    const GridListRow row = ParseGridListRow(log, *line, header, list.list.line_number());
    if (row.row.end_of_data) break;
    list.date = row.row.date;
    list.grid_name = row.grid_name;
    // Keeping the position after this row lets a closed file resume at the next row.
    list.position = list.list.position();
    return;
  }
  // Reaching the end of the file or an end-of-data row ends the data.
  end_of_data = true;
  close();
}

void RewindGridList(GridListState& list, const ModelDate& start) {
  // The next NextGridListRecord call reopens the file at the saved start row.
  list.list.Close();
  list.position = list.saved_start_row;
  list.date = start;
}

}  // namespace tolvo
