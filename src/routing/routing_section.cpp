// The values of the section [routing_model] that the discharge routing reads after its
// module switch and time step, in their order in the file.
#include <climits>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "framework/control_file_stream.h"
#include "framework/error_code.h"
#include "framework/zone_index.h"
#include "routing/abflussmodellklasse.h"

namespace tolvo {
namespace {

std::optional<double> NextReal(ControlFileStream& file) {
  const std::optional<std::string> token = file.ReadToken();
  return token ? ParseDoublePrefix(*token) : std::nullopt;
}

std::optional<int> NextInt(ControlFileStream& file) {
  const std::optional<std::string> token = file.ReadToken();
  return token ? ParseIntPrefix(*token) : std::nullopt;
}

// A table range the waterlevel-discharge tables can be built from: rows spaced by a finite
// positive logarithmic step, a row count an int holds, and at least one sub-interval.
bool UsableTableRange(const WQRange& range, int n_sub_intervals) {
  return range.qmin > 0 && range.qmax > range.qmin && std::isfinite(range.qmax) && range.intervals >= 1 &&
         range.intervals < INT_MAX && n_sub_intervals >= 1;
}

}  // namespace

void abflussmodellklasse::ReadTableRange() {
  ControlFileStream& file = control_file();
  // The four values are read in a chain: each is read only when the one before it was found, so a
  // value missing anywhere leaves sub_intervals empty and gives the single fatal message below.
  std::optional<double> qmin = NextReal(file);
  std::optional<double> qmax = qmin ? NextReal(file) : std::nullopt;
  std::optional<double> intervals = qmax ? NextReal(file) : std::nullopt;
  std::optional<int> sub_intervals = intervals ? NextInt(file) : std::nullopt;
  if (!sub_intervals) {
    log() << "FATAL: values for min/max specific discharge and/or discharge and time interval splitting   \n"
             "not found in control file"
          << "[end-entry]";
    RaiseError(kMissingControlItem);
  }
  // Discards the rest of the line, such as a label after the four values, so that the next item
  // starts on the following line.
  file.SkipLine();
  routing_settings_.table_range = {.qmin = *qmin, .qmax = *qmax, .intervals = *intervals};
  routing_settings_.n_sub_intervals = *sub_intervals;
  // The values are stored before they are checked. The message reports the values as read, next to
  // the allowed ranges. For example, qmin 0.01, qmax 1000, 100 intervals and 2 sub-intervals pass,
  // but qmax 0.01 fails because qmax must exceed qmin.
  if (!UsableTableRange(routing_settings_.table_range, routing_settings_.n_sub_intervals)) {
    std::ostringstream values;
    values << "qmin " << *qmin << ", qmax " << *qmax << ", intervals " << *intervals << ", sub-intervals "
           << *sub_intervals;
    ControlFileValueError("[" + section() + "]",
                          "min/max specific discharge, intervals and sub-intervals of the waterlevel-discharge "
                          "tables (third line)",
                          values.str(),
                          "qmin > 0 l/s/km2, a finite qmax > qmin, intervals from 1 to " + std::to_string(INT_MAX - 1) +
                              " and at least 1 sub-interval");
  }
}

void abflussmodellklasse::ReadStatisticsSettings() {
  ControlFileStream& file = control_file();
  const std::string statistics_item = "name of the Qstatfiles for " + section();
  const std::optional<std::string> statistics_file = file.ReadToken();
  // The file name and the code share one line. The code is read only when a name was found, and a
  // name longer than kMaxLineLength counts as a faulty item just as a missing code does.
  const std::optional<int> code = statistics_file ? NextInt(file) : std::nullopt;
  if (!code || statistics_file->size() > kMaxLineLength) ControlFileItemError(statistics_item, name());
  file.SkipLine();
  routing_settings_.statistics_file = *statistics_file;
  routing_settings_.statistics_code = *code;

  ReadItem(routing_settings_.observed_file, "name of spec.discharge files for " + section());
  // The number of descriptors is stored first, and it also tells ReadGaugeColumns how many gauge
  // lines follow. A count of 0 or less reads no gauge line.
  int n_descriptors = 0;
  ReadItem(n_descriptors, "number column descriptors for " + section());
  routing_settings_.n_gauge_descriptors = n_descriptors;
  ReadGaugeColumns(n_descriptors);
  ReadItem(routing_settings_.rsquare_offset, "Zeitoffset fuer Beginn der R-square-Berechnung fuer " + section());
}

void abflussmodellklasse::ReadGaugeColumns(int n_descriptors) {
  ControlFileStream& file = control_file();
  // Each line holds a sub-basin code and then its column in the observed-discharge file. The rest
  // of the line is skipped after the pair.
  for (int i = 1; i <= n_descriptors; ++i) {
    const std::optional<int> code = NextInt(file);
    if (!code) {
      log() << "FATAL: error reading a subbasin index for column indexing in routing model"
            << "[end-entry]";
      RaiseError(kMissingControlItem);
    }
    const std::optional<int> column = NextInt(file);
    if (!column) {
      log() << "FATAL: error reading a column number for column indexing in routing model"
            << "[end-entry]";
      RaiseError(kMissingControlItem);
    }
    // A gauge belongs to a sub-basin of the zone table; any other code would index
    // nothing (or beyond the table).
    const int index = zone_index_of(subbasins_.code_index, *code);
    // An index of 0 or less means the code is not in the zone table.
    if (index <= 0) {
      log() << "FATAL: the subbasin code " << *code << " for column indexing in routing model is no subbasin code"
            << "[end-entry]";
      RaiseError(kMissingControlItem);
    }
    // The column is stored under the sub-basin's index, not its code. For example, code 17 at
    // index 3 with column 5 sets gauge_columns[3] = 5. A later line for the same sub-basin
    // overwrites the earlier one.
    routing_settings_.gauge_columns[static_cast<std::size_t>(index)] = *column;
    file.SkipLine();
  }
}

}  // namespace tolvo
