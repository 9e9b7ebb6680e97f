/*
 * Reads the tracer species of the "[substance_transport]" section of the control file into a table
 * of settings records, one per tracer. The constructor runs ReadSection, which opens the file,
 * reads the tracer count and then one line per tracer; each line is first named by TracerName for
 * the duplicate check and then parsed by ReadTracer. ReadTracer uses a TracerLine, which finds
 * keywords in that line and reads their values with the strtod/strtol-based helpers of the
 * anonymous namespace. Each parse failure writes a log entry and then raises a fatal error. The
 * table keeps entry 0 empty so that tracer i sits at index i, and DeleteModule empties it.
 */
#include "setup/tracer_settings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {

namespace {

constexpr std::size_t kMaxTracerLine = 1199;
constexpr std::size_t kMaxTracerWord = 299;

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  return text;
}

// The whitespace-delimited word at the start of text (after blanks); empty when none.
std::string_view LeadingWord(std::string_view text) {
  text = SkipBlanks(text);
  std::size_t end = 0;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(0, end);
}

// A real number at the start of text (after blanks), as a "%lf" conversion reads it, and
// the text behind it.
std::optional<double> LeadingNumber(std::string_view text, std::string_view* rest = nullptr) {
  // strtod needs a NUL-terminated string and a string_view need not end in one, so the text is
  // copied first; strtod skips leading blanks itself.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) return std::nullopt;
  // The offset of end in the copy is also the offset in text, so rest views the original text
  // behind the number, e.g. " 12.5 d" leaves " d".
  if (rest != nullptr) *rest = text.substr(static_cast<std::size_t>(end - copy.c_str()));
  return value;
}

// An integer at the start of text (after blanks), with the given base (0: as "%i").
std::optional<int> LeadingInteger(std::string_view text, int base) {
  const std::string copy(text);
  char* end = nullptr;
  // strtol sets errno only on overflow, so errno is cleared first to tell ERANGE from a leftover
  // value.
  errno = 0;
  const long value = std::strtol(copy.c_str(), &end, base);
  // The long is also checked against the int range, because long may be wider than int.
  if (end == copy.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

bool Contains(std::string_view line, std::string_view keyword) { return line.find(keyword) != std::string_view::npos; }

// Parsing of one tracer line; every failure logs its entry and raises 56.
class TracerLine {
 public:
  // Only references and a view are stored, so the log and the line must outlive the parser.
  TracerLine(DiagnosticsLog& log, std::string_view line, int i) : log_(log), line_(line), i_(i) {}

  [[noreturn]] void Fail() const { RaiseError(kTracerParameterError); }

  // The text after the first "=" that follows keyword; message entries for a missing
  // keyword or "=" as the table of the section gives them.
  std::string_view ValueOf(std::string_view keyword) const {
    const std::size_t at = line_.find(keyword);
    if (at == std::string_view::npos) {
      log_ << "FATAL: error reading parameters for tracer " << i_ << ":\nneed a key word \"" << std::string(keyword)
           << " = xxxx\""
           << "[end-entry]";
      Fail();
    }
    // The "=" is searched from the end of the keyword, so any blanks may stand around it, e.g.
    // "min_conc=0.1" and "min_conc   =  0.1" both give the text after "=".
    const std::size_t equals = line_.find('=', at + keyword.size());
    if (equals == std::string_view::npos) {
      log_ << "FATAL: error reading " << std::string(keyword) << " for tracer " << i_ << ": no \""
           << std::string(keyword) << " =\" found!"
           << "[end-entry]";
      Fail();
    }
    return line_.substr(equals + 1);
  }

  double Number(std::string_view keyword, std::string_view end_of_message) const {
    const std::optional<double> value = LeadingNumber(ValueOf(keyword));
    if (!value) {
      log_ << "FATAL: error reading " << std::string(keyword) << " for tracer " << i_ << std::string(end_of_message)
           << "[end-entry]";
      Fail();
    }
    return *value;
  }

  // The text right after "keyword =" (one blank before "=").
  std::string_view AfterAssignment(std::string_view keyword) const {
    // Unlike ValueOf, this needs exactly one blank before "=", so "statcode=3" is not found and
    // fails as a missing keyword.
    const std::string pattern = std::string(keyword) + " =";
    const std::size_t at = line_.find(pattern);
    if (at == std::string_view::npos) {
      log_ << "FATAL: error reading " << std::string(keyword) << " for tracer " << i_ << ":\nneed a key word \""
           << std::string(keyword) << " = xxxx\""
           << "[end-entry]";
      Fail();
    }
    return line_.substr(at + pattern.size());
  }

  [[noreturn]] void Unreadable(std::string_view keyword) const {
    log_ << "FATAL: error reading " << std::string(keyword) << " for tracer " << i_ << "!"
         << "[end-entry]";
    Fail();
  }

  int Integer(std::string_view keyword) const {
    // Base 10 here, so "statcode = 012" reads 12, whereas the tracer count reads "012" as octal
    // 10.
    const std::optional<int> value = LeadingInteger(AfterAssignment(keyword), 10);
    if (!value) Unreadable(keyword);
    return *value;
  }

  // One word of at most 299 characters; a longer word is refused rather than cut.
  std::string Word(std::string_view keyword) const {
    const std::string_view word = LeadingWord(AfterAssignment(keyword));
    if (word.empty() || word.size() > kMaxTracerWord) Unreadable(keyword);
    return std::string(word);
  }

 private:
  DiagnosticsLog& log_;
  std::string_view line_;
  int i_;
};

std::string TracerName(std::string_view line) {
  // The name is the first three characters of the first word, padded with '_' and lowercased, e.g.
  // "Cl" gives "cl_" and "Chloride" gives "chl".
  std::string name(LeadingWord(line).substr(0, 3));
  name.resize(3, '_');
  for (char& ch : name) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return name;
}

}  // namespace

tracer_ini_class::tracer_ini_class(DiagnosticsLog& log, std::string control_file_name, int /*unused*/, int& n_tracers,
                                   std::span<TracerSettingsRecord>& tracers, OutputFormats formats,
                                   std::string input_directory, std::string output_directory)
    : modelobject(log, std::move(control_file_name), formats, std::move(input_directory), std::move(output_directory)) {
  set_name("tracer_ini");
  ReadSection();
  // The table holds n+1 entries, so the count excludes the empty entry 0; an empty table gives 0.
  n_tracers = tracers_.empty() ? 0 : static_cast<int>(tracers_.size()) - 1;
  // The caller's span views this object's own table, so it stays usable only until DeleteModule
  // empties it.
  tracers = tracers_;
}

int tracer_ini_class::ReadTracerCount() {
  constexpr std::string_view kDescription = " number of tracers in ";
  const std::optional<std::string> token = control_file().ReadToken();
  // As "%i": a leading 0 reads octal, 0x hexadecimal.
  const std::optional<int> count = token ? LeadingInteger(*token, 0) : std::nullopt;
  // A missing token is passed on as an empty string for the message.
  if (!count) ItemScanError(kDescription, token.value_or(""), "an integer (at most 2147483647 in magnitude)");
  // The rest of the count line is skipped, so the first tracer line is the line after it.
  control_file().SkipLine();
  return *count;
}

void tracer_ini_class::ReadSection() {
  if (!OpenControlFile(control_file_name())) {
    fatal(log(), kControlFileOpenError, "error opening ", control_file_name());
  }
  FindSection("[substance_transport]", true);
  const int n = ReadTracerCount();
  if (n > kMaxTracers) {
    fatal(log(), kTooManyTracers,
          "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)");
  }
  std::vector<TracerSettingsRecord> table;
  // A count of 0 or below leaves the table empty, so no tracer line is read.
  if (n > 0) {
    table.resize(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= n; ++i) {
      log() << "reading parameters for tracer " << i << " ..."
            << "[end-entry]";
      const std::string line = control_file().ReadRestOfLine();
      const std::string name = TracerName(line);
      // Entries 1..i-1 are already filled, so each name is compared with all earlier names, e.g.
      // "Chloride" and "chlorine" both give "chl" and are refused before the second line is
      // parsed.
      for (int k = 1; k < i; ++k) {
        const std::string& earlier = table[static_cast<std::size_t>(k)].name;
        if (name != earlier) continue;
        fatal(log(), kDuplicateTracerName, "\n----------- ERROR in substance_transport ---------\n\nsubstance #", i,
              " and substance #", k, " have the same\nfirst 3 chars (lowercase) in its name (", name, " <-> ", earlier,
              ")\n\n--------------------------------------------------\n");
      }
      table[static_cast<std::size_t>(i)] = ReadTracer(line, i, n);
      log() << "done."
            << "[end-entry]";
    }
  }
  // The file is closed only after every tracer line has been read.
  control_file() = ControlFileStream();  // closes the control file
  tracers_ = std::move(table);
}

TracerSettingsRecord tracer_ini_class::ReadTracer(const std::string& line, int i, int n) const {
  const TracerLine parse(log(), line, i);
  // The check comes before any keyword search, so an overlong line fails with this message alone.
  if (line.size() > kMaxTracerLine) {
    // A longer line would be split and its rest taken for the next tracer.
    log() << "FATAL: error reading parameters for tracer " << i << ":\nthe line is longer than " << kMaxTracerLine
          << " characters"
          << "[end-entry]";
    parse.Fail();
  }
  TracerSettingsRecord record;
  record.name = TracerName(line);

  // "radioactive" is a substring of "non_radioactive", so the longer keyword must be tested first
  // or every non-radioactive tracer would count as radioactive.
  if (Contains(line, "non_radioactive")) {
    record.radioactive = 0;
    record.half_time = -9999;
  } else if (Contains(line, "radioactive")) {
    record.radioactive = 1;
    const std::size_t at = line.find("half_time");
    if (at == std::string::npos) {
      log() << "FATAL: error in tracer_info_table tracer " << i << ": need a \""
            << "half_time"
            << " = xxxx d\" sequence!"
            << "[end-entry]";
      parse.Fail();
    }
    const std::size_t equals = line.find('=', at);
    if (equals == std::string::npos) {
      log() << "FATAL: error reading half_time for tracer " << i << ": no \""
            << "half_time"
            << " =\" found!"
            << "[end-entry]";
      parse.Fail();
    }
    std::string_view rest;
    // Only the first "=" after "half_time" counts; e.g. "half_time = 12.3 d" gives 12.3 with rest
    // " d".
    const std::optional<double> half_time = LeadingNumber(std::string_view(line).substr(equals + 1), &rest);
    // When no number is read, the unit stays empty, so the generic message below covers both a
    // missing number and a missing unit.
    const std::string_view unit = half_time ? LeadingWord(rest) : std::string_view{};
    if (unit.empty()) {
      log() << "FATAL: error reading "
            << "half_time"
            << " for tracer " << i << "[end-entry]";
      parse.Fail();
    }
    // The unit must be exactly the word "d"; "days" or "D" fails.
    if (unit != "d") {
      log() << "FATAL: error reading "
            << "half_time"
            << " for tracer " << i << ": no \"d\" for measure found!"
            << "[end-entry]";
      parse.Fail();
    }
    if (*half_time <= 0) {
      log() << "FATAL: error in "
            << "half_time"
            << " for tracer " << i << ": must be greater than 0!"
            << "[end-entry]";
      parse.Fail();
    }
    record.half_time = *half_time;
  } else {
    log() << "FATAL: error reading parameters for tracer " << i << ":\n need a key word \""
          << "radioactive"
          << "\" or \""
          << "non_radioactive"
          << "\"\n(may be, the number of tracers (" << n << ") is wrong?\n"
          << "[end-entry]";
    parse.Fail();
  }

  // Tested in the same order as above, since "evaporating" is contained in "non_evaporating".
  if (Contains(line, "non_evaporating")) {
    record.evaporating = 0;
  } else if (Contains(line, "evaporating")) {
    record.evaporating = 1;
  } else {
    log() << "FATAL: error reading parameters for tracer " << i << ":\n need a key word \""
          << "evaporating"
          << "\" or \""
          << "non_evaporating"
          << "\"\n(may be, the number of tracers (" << n << ") is wrong?"
          << "[end-entry]";
    parse.Fail();
  }

  // Numeric keywords read through ValueOf, so spacing around "=" is free, and any text after the
  // number is ignored.
  record.min_conc = parse.Number("min_conc", "");
  {
    // Unlike the original reading of this keyword, a value that is not a number is
    // refused like that of every other numeric keyword.
    std::string_view rest;
    const std::optional<double> max_conc = LeadingNumber(parse.ValueOf("max_conc"), &rest);
    if (!max_conc) {
      log() << "FATAL: error reading max_conc for tracer " << i << "[end-entry]";
      parse.Fail();
    }
    const std::string_view unit = LeadingWord(rest);  // none: kg/kg
    // The unit is only checked against this list; the value is stored as read, whatever unit
    // follows it.
    if (!unit.empty() && unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg") {
      log() << "FATAL: error reading max_conc for tracer " << i
            << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: "
            << std::string(unit) << "[end-entry]";
      parse.Fail();
    }
    record.max_conc = *max_conc;
  }
  record.soilini = parse.Number("soilini", "!");
  record.gwini = parse.Number("gwini", "!");
  record.statcode = parse.Integer("statcode");
  record.gridcode = parse.Integer("gridcode");
  // Only the first word after "path =" is kept, e.g. "path = /data/in x" gives "/data/in".
  record.path = parse.Word("path");
  record.statext = parse.Word("statext");
  record.gridext = parse.Word("gridext");
  return record;
}

void tracer_ini_class::DeleteModule() {
  // The table is freed before the base class does its own cleanup.
  tracers_ = {};
  modelobject::DeleteModule();
}

}  // namespace tolvo
