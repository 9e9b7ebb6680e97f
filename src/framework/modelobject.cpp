/*
 * Implements the shared base of the run's objects. At construction it reads the process's MPI rank
 * and process count. It reads the control file by position: FindSection places the stream at a
 * section, then ReadValue and the ReadItem forms take values token by token, and every token that
 * cannot be used becomes a fatal entry through ItemScanError or the ControlFile raisers. It also
 * appends to the model log on process 0, keeps the end date with its key, interpolates linearly
 * and copies a run's shared settings in AdoptRunSettings. Reads rely on the stream position
 * FindSection leaves, so a section is found before its items are read.
 */
#include "framework/modelobject.h"

#include <mpi.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"

namespace tolvo {

modelobject::modelobject(DiagnosticsLog& log, std::string control_file_name, OutputFormats formats,
                         std::string input_directory, std::string output_directory)
    : memory_handling(log),
      control_file_name_(std::move(control_file_name)),
      formats_(formats),
      input_directory_(std::move(input_directory)),
      output_directory_(std::move(output_directory)) {
  // The run context carries the log too, so code that is handed only the context reaches the same
  // log.
  context_.diagnostics = &log;
  int initialised = 0;
  // MPI may not be running when an object is built, so rank and process count are queried only
  // when MPI_Initialized reports that it is; otherwise they keep the values the RunContext starts
  // with.
  MPI_Initialized(&initialised);
  if (initialised) {
    MPI_Comm_rank(MPI_COMM_WORLD, &context_.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &context_.process_count);
  }
}

bool modelobject::OpenControlFile(const std::string& path) {
  // A fresh stream replaces the old one, so reopening starts reading at the beginning of the new
  // file.
  control_file_ = ControlFileStream(path);
  return control_file_.is_open();
}

int modelobject::FindSection(std::string_view section, bool fatal_at_end) {
  if (grids() != nullptr) grids()->NoteSoughtSection(section);
  // Each search starts from the top, so sections may be looked up in any order and more than once.
  control_file_.Rewind();
  // Only the first token of a line is compared. SkipLine drops the rest, so on a match the stream
  // is left at the line after the section header.
  while (std::optional<std::string> token = control_file_.ReadToken()) {
    control_file_.SkipLine();
    if (*token == section) break;
  }
  // The loop ends either on a match or when ReadToken yields nothing; a stream at its end
  // afterwards counts as not found.
  if (!control_file_.AtEnd()) return 1;
  if (fatal_at_end) ControlFileItemError(section, "(EOF)");
  return 0;
}

void modelobject::ItemScanError(std::string_view description, const std::string& token, std::string_view kind) {
  log() << "--> In ."
        << "\n"
        << "  Next line in Tolvo control file: "
        << "[end-entry]";
  log() << QuotedExcerpt(token) << "[end-entry]";
  // The entry names the control file and why the value was not taken.
  std::string why;
  // Three causes are told apart: no token at all, a text value (empty kind) that was too long, and
  // a number that did not scan.
  if (token.empty()) {
    why = "the control file ends before it";
  } else if (kind.empty()) {
    why = "\"" + QuotedExcerpt(token) + "\" is longer than such a name may be";
  } else {
    char* end = nullptr;
    // strtod serves only to tell how far a number reaches. For a double, "3e400" is consumed by
    // strtod and gives "lies beyond the range of", while "abc" is not and gives "does not begin
    // with".
    std::strtod(token.c_str(), &end);
    why = "\"" + QuotedExcerpt(token) + "\"" +
          (end != token.c_str() ? " lies beyond the range of " : " does not begin with ") + std::string(kind);
  }
  fatal(log(), kMissingControlItem, "error in control file, ", std::string(description), "; ", name(), "not found!\n",
        control_file_name_.empty() ? std::string() : control_file_name_ + ": ", why);
}

template <typename T, typename Parse>
int modelobject::ReadValue(T& target, std::string_view description, Parse parse, bool skip_rest) {
  const std::optional<std::string> token = control_file_.ReadToken();
  // The value is empty when the file has no more tokens or when the parser rejects the token.
  const auto value = token ? parse(*token) : std::nullopt;
  if (!value) {
    // The expected kind is chosen at compile time from T; a string target gets an empty kind,
    // which ItemScanError reports as a name that is too long.
    const char* kind = std::is_same_v<T, int>         ? "an integer (at most 2147483647 in magnitude)"
                       : std::is_same_v<T, long long> ? "an integer (at most 9223372036854775807 in magnitude)"
                       : std::is_same_v<T, double>    ? "a number (at most 1.8e308 in magnitude)"
                                                      : "";
    ItemScanError(description, token.value_or(""), kind);
  }
  // ItemScanError does not return, so value holds a result here.
  target = *value;
  // ReadItemKeepLine passes false, so further tokens on the same line remain for the next read.
  if (skip_rest) control_file_.SkipLine();
  // The return is the count of values read: 1 here and 2 for the pairs.
  return 1;
}

int modelobject::ReadItemKeepLine(int& target, std::string_view description) {
  return ReadValue(target, description, ParseIntPrefix, false);
}

int modelobject::ReadItem(int& target, std::string_view description) {
  return ReadValue(target, description, ParseIntPrefix);
}

int modelobject::ReadItem(long long& target, std::string_view description) {
  return ReadValue(target, description, ParseLongPrefix);
}

int modelobject::ReadItem(double& target, std::string_view description) {
  return ReadValue(target, description, ParseDoublePrefix);
}

int modelobject::ReadItem(std::string& target, std::string_view description, std::size_t max_length) {
  // Longer tokens are rejected rather than cut, so a name over max_length ends the run.
  return ReadValue(target, description, [max_length](const std::string& token) -> std::optional<std::string> {
    if (token.size() > max_length) return std::nullopt;
    return token;
  });
}

int modelobject::ReadItemPair(double& first, double& second, std::string_view description) {
  const std::optional<std::string> a = control_file_.ReadToken();
  const std::optional<double> x = a ? ParseDoublePrefix(*a) : std::nullopt;
  // The second token is read only after the first one parsed; a failure of either leaves y empty
  // and ends the run through ControlFileItemError, which names this object.
  const std::optional<std::string> b = x ? control_file_.ReadToken() : std::nullopt;
  const std::optional<double> y = b ? ParseDoublePrefix(*b) : std::nullopt;
  if (!y) ControlFileItemError(description, name());
  first = *x;
  second = *y;
  control_file_.SkipLine();
  return 2;
}

int modelobject::ReadItemPair(int& first, int& second, std::string_view description) {
  const std::optional<std::string> a = control_file_.ReadToken();
  const std::optional<int> x = a ? ParseIntPrefix(*a) : std::nullopt;
  const std::optional<std::string> b = x ? control_file_.ReadToken() : std::nullopt;
  const std::optional<int> y = b ? ParseIntPrefix(*b) : std::nullopt;
  if (!y) ControlFileItemError(description, name());
  first = *x;
  second = *y;
  control_file_.SkipLine();
  return 2;
}

int modelobject::ReadItemPair(std::string& word, int& code, std::string_view description) {
  const std::optional<std::string> a = control_file_.ReadToken();
  // The word itself is not parsed; only its length, at most kMaxLineLength, is checked before the
  // code is read.
  const std::optional<std::string> b = a && a->size() <= kMaxLineLength ? control_file_.ReadToken() : std::nullopt;
  const std::optional<int> y = b ? ParseIntPrefix(*b) : std::nullopt;
  if (!y) ControlFileItemError(description, name());
  word = *a;
  code = *y;
  control_file_.SkipLine();
  return 2;
}

void modelobject::ControlFileItemError(std::string_view item, std::string_view module) {
  fatal(log(), kMissingControlItem, "error in control file, ", std::string(item), "; ", std::string(module),
        "not found!");
}

void modelobject::ControlFileValueError(std::string_view section, std::string_view item, std::string_view value,
                                        std::string_view expected) {
  fatal(log(), kMissingControlItem, "error in control file, ", std::string(item), " in ", std::string(section), ": ",
        std::string(value), "; expected ", std::string(expected));
}

void modelobject::ControlFileValueError(std::string_view section, std::string_view item, double value,
                                        std::string_view expected) {
  std::ostringstream text;
  // Default stream formatting gives six significant digits, so 0.1234567 appears as 0.123457.
  text << value;
  ControlFileValueError(section, item, text.str(), expected);
}

void modelobject::WriteError(std::string_view file_name, int code) {
  fatal(log(), kWriteErrorCode, "write error ", std::string(file_name), " ! (", code, ")");
}

void modelobject::ReadError(std::string_view file_name, int code) {
  fatal(log(), kReadErrorCode, "read error ", std::string(file_name), " ! (", code, ")");
}

void modelobject::WriteModelLog(std::string_view text) {
  // Only process 0 writes, so the file opened is always modell_0.log; other ranks return at once.
  if (rank() != 0) return;
  std::ofstream file("modell_" + std::to_string(rank()) + ".log", std::ios::app);
  if (!file) return;
  const std::time_t now = std::time(nullptr);
  char stamp[64];
  ctime_r(&now, stamp);  // ends with a line end
  // Because the stamp ends with a line end, the ": " and the text begin the following line.
  file << stamp << ": " << text << "\n";
}

void modelobject::SetEndDate(long long year, long long month, long long day, long long hour) {
  end_date_ = {year, month, day, hour};
  // The key is recomputed together with the date, so end_date_key() is kept in step with
  // end_date().
  end_date_key_ = DateKey(end_date_);
}

double modelobject::LinearInterpolation(double x1, double y1, double x2, double y2, double x) {
  // Equal abscissae would divide by zero, so y1 is returned instead.
  if (x2 == x1) return y1;
  // The weights of y2 and y1 sum to 1. For (0, 10), (4, 30) and x = 1 the result is 1/4 * 30 + 3/4
  // * 10 = 15; an x outside [x1, x2] extrapolates along the same line.
  return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
}

// The base releases nothing itself; it only logs a debug entry with the object's name.
void modelobject::DeleteModule() { log() << "DEBUG: deleting module " << name() << "[end-entry]"; }

void modelobject::AdoptRunSettings(const ModelSettings& settings) {
  // Each shared setting is copied into this object's own context. The end date goes through
  // SetEndDate so its key is recomputed, and the start date is assigned through the reference that
  // start_date() returns.
  set_grid_table(settings.grids);
  set_geometry(settings.geometry);
  set_strip(settings.strip);
  set_domain_layout(settings.layout);
  set_min_to_int_end(settings.min_to_int_end);
  SetLogInterval(settings.log_interval);
  SetEndDate(settings.end_date.year, settings.end_date.month, settings.end_date.day, settings.end_date.hour);
  start_date() = settings.start_date;
}

}  // namespace tolvo
