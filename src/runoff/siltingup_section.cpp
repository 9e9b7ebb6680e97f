// Reading of the section [SiltingUpModel] after its module switch and time step: the
// method, the two statistics, the names and write codes of the own grids, the minimum
// rain pause per sub-basin, the storage read code, and the parameters of method 2 or the
// formula block of method 3.

#include <string>

#include "framework/control_file_stream.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/zone_index.h"
#include "runoff/siltingupclass.h"

namespace tolvo {
namespace {

// Appended after the message of every rain-pause error. It shows how codes and values for groups
// of sub-basins are laid out in the control file.
constexpr const char* kRainPauseHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and the "
    "largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

constexpr std::string_view kExpressionKeyword = "SiltingUpExpressions";

// Space, tab, carriage return and line feed count as blanks. They are skipped before the opening
// bracket and removed from every formula.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Removes blanks everywhere, including inside a formula, so "X = a + 1" becomes "X=a+1". The
// constructor's search for "V=" relies on this, so it matches whatever the spacing was.
std::string WithoutBlanks(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (!IsBlank(c)) kept += c;
  }
  return kept;
}

// Only 2 and 3 pick their own methods. 1, 0, negative numbers and any other number fall back to
// the default parameters.
SiltingUpMethod MethodOf(int number) {
  switch (number) {
    case 2: return SiltingUpMethod::kOwnParameters;
    case 3: return SiltingUpMethod::kExpressions;
    default: return SiltingUpMethod::kDefaultParameters;  // any other number works as method 1
  }
}

}  // namespace

// ReadItem consumes the control file in sequence, so the order of these reads is the order of the
// section's lines. Swapping two reads would hand one item's value to another. Method 1 reads
// nothing after the storage read code.
void siltingupclass::ReadSection() {
  ReadMethodAndStatistics();
  static constexpr const char* kGridItems[kSiltingUpGridCount][2] = {
      {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
      {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
      {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
      {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
      {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "}};
  // Name and write code alternate per grid: the name of grid 0, its write code, then the name of
  // grid 1, and so on.
  for (int g = 0; g < kSiltingUpGridCount; ++g) {
    ReadItem(settings_.grid_files[static_cast<std::size_t>(g)], kGridItems[g][0]);
    ReadItem(settings_.write_codes[static_cast<std::size_t>(g)], kGridItems[g][1]);
  }
  ReadMinimumRainPause();
  // The read code is kept in StorageGridsReadCode as well, because MakeOwnGrids tests that member
  // when deciding whether to read stored state grids.
  ReadItem(StorageGridsReadCode, "read control parameter for storage grids for ");
  settings_.storage_read_code = StorageGridsReadCode;

  switch (settings_.method) {
    case SiltingUpMethod::kDefaultParameters: break;
    case SiltingUpMethod::kOwnParameters: {
      SiltingUpParameters& p = settings_.parameters;
      ReadItem(p.a, "parameter A for method 2 (I_0) ");
      ReadItem(p.b, "parameter B for method 2 (I_inf) ");
      ReadItem(p.c, "parameter C for method 2 (I_inf) ");
      ReadItem(p.d, "parameter D for method 2 (I_inf) ");
      ReadItem(p.e, "parameter E for method 2 (C_v) ");
      ReadItem(p.f, "parameter F for method 2 (C_v) ");
      ReadItem(p.g, "parameter G for method 2 (C_v) ");
      ReadItem(p.h, "parameter H for method 2 (C_v) ");
      break;
    }
    // Method 3 reads a braced block of formulas instead of fixed parameters.
    case SiltingUpMethod::kExpressions: ReadExpressionBlock(); break;
  }
}

// PeekToken looks at the first token without consuming it. Only when it parses as an integer are
// the token and the rest of its line taken. Otherwise the token stays as the disposition
// statistic's file name and method 1 is used.
void siltingupclass::ReadMethodAndStatistics() {
  // The method line may be left out: a first line that does not begin with a number
  // already names the disposition statistic.
  const std::optional<std::string> first = control_file().PeekToken();
  const std::optional<int> method = first ? ParseIntPrefix(*first) : std::nullopt;
  if (method) {
    control_file().ReadToken();
    control_file().SkipLine();
  }
  settings_.method = MethodOf(method.value_or(1));
  // ModuleMethod mirrors the chosen method as the enum's integer value.
  ModuleMethod = static_cast<int>(settings_.method);
  ReadStatisticPair(settings_.disposition_statistic, settings_.disposition_statistic_code,
                    "name of the statistics for silting disposition SDISP ");
  ReadStatisticPair(settings_.runoff_statistic, settings_.runoff_statistic_code,
                    "name of the statistics for direct runoff from silting up model (QDSU) ");
}

// Reads the file name and then its numeric code. Either token missing, a code that does not parse,
// or a name longer than kMaxLineLength is reported as an item error. The rest of the line is
// skipped, so text may follow the two tokens.
void siltingupclass::ReadStatisticPair(std::string& file, int& code, const char* description) {
  const std::optional<std::string> a = control_file().ReadToken();
  const std::optional<std::string> b = a ? control_file().ReadToken() : std::nullopt;
  const std::optional<int> number = b ? ParseIntPrefix(*b) : std::nullopt;
  if (!number || a->size() > kMaxLineLength) ControlFileItemError(description, name());
  file = *a;
  code = *number;
  control_file().SkipLine();
}

void siltingupclass::RainPauseError(const std::string& what) {
  fatal(log(), kRainPauseBlockError, "\n-----------------error------------\n", what, kRainPauseHelp);
}

// Reads two parts: a line of ascending sub-basin codes, then a line with one value for each
// sub-basin that has a value of its own. Indices without their own value copy the value of the
// index before them. Example: codes 1..8 map to indices 1..8 and the code line is "3 8". Then
// indices 1, 3 and 8 read values v1, v3 and v8. Index 2 takes v1, and indices 4 to 7 take v3.
void siltingupclass::ReadMinimumRainPause() {
  const ZoneTableView& zones = settings().zones;
  const int n = zones.zone_count;
  const int largest = zones.largest_code;
  const auto index_of = [&](int code) { return zone_index_of(zones.code_index, code); };
  // own[i]: index i reads a value of its own; the others copy the index before them.
  std::vector<char> own(static_cast<std::size_t>(n) + 1, 0);
  // Entries stay -1 for indices that only copy a value. Entry 0 is never used.
  settings_.subbasin_code.assign(static_cast<std::size_t>(n) + 1, -1);
  int last_code = 0;
  int last_index = 0;
  for (;;) {
    const std::optional<std::string> token = control_file().ReadToken();
    const std::optional<int> code = token ? ParseIntPrefix(*token) : std::nullopt;
    if (!code) RainPauseError("error reading code[" + std::to_string(last_code) + "] for " + name());
    // A code must be positive, not above the largest code, and map to a sub-basin index.
    if (*code <= 0 || *code > largest || index_of(*code) <= 0) {
      RainPauseError("error! there is no code " + std::to_string(*code) + " (from " + control_file_name() +
                     ") for a subbasin in " + name());
    }
    const int index = index_of(*code);
    // The values go to the sub-basins in ascending order of their codes, so the codes
    // must ascend as well.
    if (last_index > 0 && index <= last_index) {
      RainPauseError("error! the sub-basin codes of the minimum rain pause must ascend: code " + std::to_string(*code) +
                     " follows code " + std::to_string(last_code) + " in " + name());
    }
    // Only on the first code. If it is not the smallest sub-basin, index 1 is added anyway, and
    // its code is found by scanning every code up to the largest.
    if (last_index == 0 && index != 1) {
      // The smallest sub-basin always has a value of its own.
      own[1] = 1;
      for (int c = 1; c <= largest; ++c) {
        if (index_of(c) == 1) settings_.subbasin_code[1] = c;
      }
    }
    own[static_cast<std::size_t>(index)] = 1;
    settings_.subbasin_code[static_cast<std::size_t>(index)] = *code;
    last_code = *code;
    last_index = index;
    // The list ends only when the largest code is reached, so the last code given must be the
    // largest one.
    if (*code >= largest) break;
  }
  control_file().SkipLine();

  settings_.minimum_rain_pause.assign(static_cast<std::size_t>(n) + 1, 0.0);
  // Values are read in index order, one for each index marked own. Index 1 is always marked, so
  // the copy below never reaches entry 0.
  for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i) {
    if (!own[i]) {
      settings_.minimum_rain_pause[i] = settings_.minimum_rain_pause[i - 1];
      continue;
    }
    const std::optional<std::string> token = control_file().ReadToken();
    const std::optional<double> value = token ? ParseDoublePrefix(*token) : std::nullopt;
    if (!value) {
      RainPauseError("error reading RainPause[" + std::to_string(settings_.subbasin_code[i]) + "] for " + name() +
                     " (minimum rainpause)");
    }
    settings_.minimum_rain_pause[i] = *value;
  }
  control_file().SkipLine();
}

// Scans lines until one begins with the keyword in its first column. An empty line or the end of
// the file before that is fatal. The block runs from "{" to the first "}". Text after that "}" is
// dropped. Each piece ending in ";" becomes a formula without blanks. Example: "{ X = 1; Y = X*2;
// Z }" gives "X=1" and "Y=X*2", plus a warning for "Z".
void siltingupclass::ReadExpressionBlock() {
  const std::string quoted_path = "\"" + control_file_name() + "\"";
  const auto bracket_error = [&](const char* which, const char* bracket, int code) {
    fatal(log(), code, "error looking for ", which, " bracket \"", bracket, "\" after \"", kExpressionKeyword,
          "\" in control file ", quoted_path);
  };
  bool had_line_end = false;
  std::string rest;
  for (;;) {
    const std::optional<std::string> line = control_file().ReadLine(had_line_end);
    if (!line || line->empty()) {
      log() << "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file "
            << quoted_path << "[end-entry]";
      RaiseError(kNoSiltingUpExpressions);
    }
    if (line->starts_with(kExpressionKeyword)) {
      rest = line->substr(kExpressionKeyword.size());
      break;
    }
  }
  // The block opens with "{" after nothing but blanks, on this line or a later one.
  std::size_t open = 0;
  // Lines holding only blanks are skipped while looking for the bracket.
  for (;;) {
    while (open < rest.size() && IsBlank(rest[open])) ++open;
    if (open < rest.size()) break;
    const std::optional<std::string> line = control_file().ReadLine(had_line_end);
    if (!line) bracket_error("opening", "{", kExpressionOpeningBracket);
    rest = *line;
    open = 0;
  }
  // The first non-blank character after the keyword must be the opening bracket.
  if (rest[open] != '{') bracket_error("opening", "{", kExpressionOpeningBracket);
  std::string body = rest.substr(open + 1);
  while (body.find('}') == std::string::npos) {
    const std::optional<std::string> line = control_file().ReadLine(had_line_end);
    if (!line) bracket_error("closing", "}", kExpressionClosingBracket);
    body += "\n" + *line;
  }
  body.resize(body.find('}'));

  std::size_t start = 0;
  // Two semicolons in a row add an empty formula.
  for (std::size_t end = body.find(';'); end != std::string::npos; end = body.find(';', start)) {
    settings_.expressions.push_back(WithoutBlanks(std::string_view(body).substr(start, end - start)));
    start = end + 1;
  }
  const std::string unclosed = WithoutBlanks(std::string_view(body).substr(start));
  if (!unclosed.empty()) {
    log() << "WARNING: the expression " << unclosed << " in " << name()
          << " is not closed by \";\" and is not evaluated"
          << "[end-entry]";
  }
}

}  // namespace tolvo
