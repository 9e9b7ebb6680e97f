// An abstraction's definition, its amount per step and its buffered output file.
#include "routing/al_class.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "framework/file_handle.h"
#include "framework/grid_file_format.h"
#include "framework/signals.h"
#include "framework/tracer_settings_record.h"
#include "routing/routing_units.h"

namespace tolvo {
namespace {

// Values at or below this count as missing in time-series files.
constexpr double kMissingLimit = -9998;

// A number word may end with the ")" that closes the entry.
std::string CutUnit(std::string word) {
  // Everything from the first ")" on is dropped: "2.5)" becomes "2.5"; a word without ")" is
  // returned unchanged.
  const std::size_t p = word.find(')');
  if (p != std::string::npos) word.erase(p);
  return word;
}

// Where the entry that begins at `at` ends: at the next entry of the block.
std::size_t EntryEnd(std::string_view block, std::size_t at) {
  // The search starts two characters past `at`, so the "AL" of the entry itself is skipped; the
  // earliest later keyword wins. In "AL 3 = intern 0 0.5 10 SP 2" read from 0, the entry ends
  // where "SP" begins; without a later keyword it ends with the block.
  std::size_t end = block.size();
  for (std::string_view keyword : {"AL", "SP", "OL", "ZL", "SUMTRIB"}) {
    const std::size_t next = block.find(keyword, std::min(at + 2, block.size()));
    if (next != std::string_view::npos) end = std::min(end, next);
  }
  return end;
}

// A whitespace-delimited reader over the text of a routing description block.
class WordCursor {
 public:
  // Clamping the start lets a cursor placed past the text return empty words instead of reading
  // out of range.
  WordCursor(std::string_view text, std::size_t at) : text_(text), at_(std::min(at, text.size())) {}
  // Moves just past the next occurrence of `what`; false when there is none.
  bool SkipPast(std::string_view what) {
    // When `what` is absent the position stays where it was, so the following reads continue from
    // there.
    const std::size_t found = text_.find(what, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + what.size();
    return true;
  }
  // Leading whitespace is skipped; at the end of the text the word is empty.
  std::string Word() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    const std::size_t begin = at_;
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    return std::string(text_.substr(begin, at_ - begin));
  }
  // The next word as a number; 0 when it does not read as one.
  double Number() { return std::strtod(Word().c_str(), nullptr); }
  // The next word as a whole finite number; none when it is not one.
  std::optional<double> WholeNumber() {
    // The number must fill the whole word once a closing ")" is cut: "12" and "12)" pass, "12x",
    // "" and "inf" do not. Fractions such as "0.5" are accepted.
    const std::string word = CutUnit(Word());
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || end != word.c_str() + word.size() || !std::isfinite(value)) return std::nullopt;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t at_;
};

// A word or name ends at its first ")".
std::string CutAtParenthesis(std::string word) {
  const std::size_t p = word.find(')');
  if (p != std::string::npos) word.erase(p);
  return word;
}

// Matches by substring, so "m^3/s", "m3/s" and "m3s" count, as does any word that contains one of
// them.
bool IsCubicMetresUnit(std::string_view unit) {
  return unit.find("m^3/s") != std::string_view::npos || unit.find("m3/s") != std::string_view::npos ||
         unit.find("m3s") != std::string_view::npos;
}

}  // namespace

void AL_class::SetUp(const AbstractionSetup& setup) {
  setup_ = setup;
  // One current value per tracer 0..n_tracers, starting at 0.
  current_.assign(static_cast<std::size_t>(setup.n_tracers) + 1, 0.0);
}

void AL_class::ReadDefinition(std::string_view block, std::size_t at, const ModelDate& start) {
  DiagnosticsLog& log = *setup_.log;
  // The entry's words end where the next entry begins: a missing word is missing, not the
  // first word of the next entry.
  WordCursor cursor(block.substr(0, EntryEnd(block, at)), at);
  // For "AL 7 = extern out.txt" the code is 7 and the mode word is "extern".
  cursor.SkipPast("AL");
  code_ = static_cast<int>(cursor.Number());
  cursor.SkipPast("=");
  const std::string word = CutAtParenthesis(cursor.Word());
  if (word == "intern") {
    mode_ = AbstractionMode::kIntern;
  } else if (word == "extern") {
    mode_ = AbstractionMode::kExtern;
    // The output file name is the word right after the mode word.
    output_file_ = cursor.Word();
  } else if (word == "from_file") {
    mode_ = AbstractionMode::kFromFile;
    // From a file the entry reads, each after its own "=", the input file, its value column and
    // the output file, in that order.
    cursor.SkipPast("input_file");
    cursor.SkipPast("=");
    input_file_ = CutAtParenthesis(cursor.Word());
    cursor.SkipPast("=");
    input_column_ = static_cast<int>(cursor.Number());
    cursor.SkipPast("=");
    output_file_ = cursor.Word();
  } else if (word == "intern_with_rule") {
    mode_ = AbstractionMode::kInternWithRule;
  } else if (word == "extern_with_rule") {
    mode_ = AbstractionMode::kExternWithRule;
    output_file_ = cursor.Word();
  } else if (word == "intern_with_rule_from_reservoir") {
    mode_ = AbstractionMode::kInternFromReservoir;
  } else {
    // Any mode word other than the six listed is fatal.
    log << "FATAL: the modus \"" << word << "\" is not supported for abstraction " << code_ << "[end-entry]";
    RaiseError(kAbstractionModeError);
  }
  // Every mode cuts the output name at ")"; a mode that names no output keeps an empty name.
  output_file_ = CutAtParenthesis(output_file_);
  const auto refuse = [&](const std::string& what) {
    log << "FATAL: routing description of abstraction " << code_ << " (\"" << word << "\"): " << what << "[end-entry]";
    RaiseError(kAbstractionModeError);
  };
  const bool names_output = mode_ == AbstractionMode::kExtern || mode_ == AbstractionMode::kFromFile ||
                            mode_ == AbstractionMode::kExternWithRule;
  if (names_output && output_file_.empty()) refuse("no name of its output file");

  // Only these two modes read three numbers, in the order minimum flow, share and largest
  // abstraction; each must be at least 0, and the share at most 1.
  if (mode_ == AbstractionMode::kIntern || mode_ == AbstractionMode::kExtern) {
    const auto value = [&](const char* label) {
      const std::optional<double> number = cursor.WholeNumber();
      if (!number || *number < 0) refuse(std::string("the ") + label + " is no number of at least 0");
      return *number;
    };
    minimum_flow_ = value("minimum flow");
    share_ = value("share of the flow above the minimum");
    maximum_ = value("largest abstraction");
    if (share_ > 1) {
      std::ostringstream text;
      text << "the share of the flow above the minimum is " << share_ << "; expected at most 1 (100 %)";
      refuse(text.str());
    }
    // The word after the three numbers decides the unit: a cubic-metres form converts the minimum
    // and the maximum to routing millimetres over the reference area and step length; any other
    // word leaves them as written. The share is a fraction and stays.
    if (IsCubicMetresUnit(CutAtParenthesis(cursor.Word()))) {
      minimum_flow_ = ToRoutingMillimetres(minimum_flow_, ReferenceArea(), setup_.dt_min);
      maximum_ = ToRoutingMillimetres(maximum_, ReferenceArea(), setup_.dt_min);
    }
  }
  // The input must be positioned before the first step; the output file is created for every mode
  // that has an output.
  if (mode_ == AbstractionMode::kFromFile) OpenInput(start);
  if (has_output()) CreateOutputFile();
}

void AL_class::OpenInput(const ModelDate& start) {
  DiagnosticsLog& log = *setup_.log;
  input_ = std::make_unique<timeseries_file>(log);
  input_->Open(input_file_, 1000000);
  if (input_->state() == kTimeseriesOpenFailed) {
    log << "FATAL: error opening " << input_file_ << " for abstraction " << code_ << "[end-entry]";
    RaiseError(kAbstractionFileError);
  }
  // A column outside the file would be read as the nodata value on every step.
  if (input_column_ < 0 || input_column_ >= input_->value_count()) {
    log << "FATAL: input column " << input_column_ << " of abstraction " << code_ << " is not a value column of "
        << input_file_ << " (it has the value columns 0.." << input_->value_count() - 1 << ")"
        << "[end-entry]";
    RaiseError(kTimeSeriesSearchError);
  }
  // Records are skipped until one carries the start date; years up to 999 get 1900 added, so 95 is
  // read as 1995. A file that runs out first is fatal.
  while (input_->state() == kTimeseriesMoreBlocks || input_->state() == kTimeseriesLastBlock) {
    int year = 0, month = 0, day = 0, hour = 0;
    input_->GetDate(year, month, day, hour);
    if (year <= 999) year += 1900;
    if (year == start.year && month == start.month && day == start.day && hour == start.hour) return;
    input_->NextRecord();
  }
  log << "FATAL: starting date " << start.day << "." << start.month << "." << start.year << ", " << start.hour
      << ". h in " << input_file_ << " not found."
      << "[end-entry]";
  RaiseError(kTimeSeriesSearchError);
}

void AL_class::CreateOutputFile() {
  DiagnosticsLog& log = *setup_.log;
  output_file_ = PrefixPath(setup_.output_directory, output_file_);
  std::string header = "YY\tMM\tDD\tHH\tm^3/s";
  for (int k = 1; k <= setup_.n_tracers; ++k) header += "\t" + setup_.tracers[static_cast<std::size_t>(k)].name;
  header += "\n";
  // The header line stands both before and after the line "abstraction_<code>"; with one tracer
  // "Cl" it reads "YY MM DD HH m^3/s Cl", tab separated.
  const std::string text = header + "abstraction_" + std::to_string(code_) + "\n" + header;
  FilePtr file(std::fopen(output_file_.c_str(), "w"));
  const bool written = file && std::fputs(text.c_str(), file.get()) >= 0;
  // A file that cannot be opened, written or closed is fatal.
  if (!written || std::fclose(file.release()) != 0) {
    log << "FATAL: error opening " << output_file_ << " for abstraction " << code_ << "[end-entry]";
    RaiseError(kAbstractionFileError);
  }
  // Each buffered row is costed at 8 bytes per value plus 32; with 2 tracers that is 3 * 8 + 32 =
  // 56 bytes. The capacity is at least one row, and each row holds 4 date fields and n_tracers + 1
  // values.
  const std::uint64_t row_bytes = (static_cast<std::uint64_t>(setup_.n_tracers) + 1) * 8 + 32;
  capacity_ = std::max<std::uint64_t>(1, kBufferBytes / row_bytes);
  rows_.assign(capacity_ * (static_cast<std::size_t>(setup_.n_tracers) + 5), 0.0);
  rows_used_ = 0;
  values_per_row_ = 0;
}

void AL_class::ReadRules(ControlFileStream& file) {
  // Only the three rule modes read a rule table, so only they advance the control file; the
  // abstractions must be read in the order of their tables there.
  if (mode_ != AbstractionMode::kInternWithRule && mode_ != AbstractionMode::kExternWithRule &&
      mode_ != AbstractionMode::kInternFromReservoir) {
    return;
  }
  rules_ = ReadAbstractionRuleTable(file, code_, *setup_.log);
  if (mode_ != AbstractionMode::kInternFromReservoir) return;
  // Rule columns are indexed 1..nc.
  for (int j = 1; j <= rules_->nc; ++j) {
    const std::size_t sj = static_cast<std::size_t>(j);
    if (rules_->start_hour[sj] < 0 || rules_->stop_hour[sj] < 0) {
      *setup_.log << "WARNING: column " << j << " of [abstraction_rule_abstraction_" << code_
                  << "] gives no start_hour and stop_hour: abstraction " << code_
                  << " takes nothing from the reservoir in its season"
                  << "[end-entry]";
    }
  }
}

void AL_class::SetRuleTarget(int target, int source, double target_area_km2, double target_scale,
                             double conversion_km2) {
  target_ = target;
  source_ = source;
  target_area_km2_ = target_area_km2;
  target_scale_ = target_scale;
  conversion_km2_ = conversion_km2;
  // Without a rule table, or without both a target and a source, no caps are checked.
  if (!rules_ || target_ <= 0 || source_ <= 0) return;
  for (int j = 1; j <= rules_->nc; ++j) {
    // A negative cap makes EvaluateRule return 0 for any flow that is not negative: cap -1 with a
    // flow of 2 gives max(0, -1 - 2) = 0.
    if (rules_->target_cap[static_cast<std::size_t>(j)] < 0) {
      *setup_.log << "WARNING: column " << j << " of [abstraction_rule_abstraction_" << code_
                  << "] gives no TargetCap while the receiving sub-basin has a tributary: abstraction " << code_
                  << " takes nothing in its season"
                  << "[end-entry]";
    }
  }
}

double AL_class::EvaluateRule(const TracerRows& routed, const StepDate& date, double x_m3s) {
  step_date_ = date;
  if (!rules_) return 0;
  // The rule column is chosen by day of year counted without leap days, so 1 March always falls on
  // the same column.
  const ColumnBlend blend = BlendAt(*rules_, DayOfYearWithoutLeapDays(date.month, date.day));
  double result = RuleTableLookup(*rules_, blend, x_m3s);
  if (target_ > 0 && source_ > 0) {
    // The receiving sub-basin takes no more than its cap together with its own flow.
    const double o =
        ToCubicMetresPerSecond(routed[0][static_cast<std::size_t>(source_)], conversion_km2_, setup_.dt_min);
    const double cap = rules_->target_cap[static_cast<std::size_t>(blend.g)];
    // The receiving sub-basin's own flow counts against the cap: cap 10, own flow 4 and rule 8
    // give 10 - 4 = 6.
    if (result + o > cap) result = std::max(0.0, cap - o);
  }
  // The lookup works in m3/s; the result goes back in routing millimetres.
  return ToRoutingMillimetres(result, ReferenceArea(), setup_.dt_min);
}

double AL_class::EvaluateRuleAtTime(TranslationCascades* cascade, const StepDate& date, double volume_m3) {
  step_date_ = date;
  // Start-up routings (month 0 or below) take nothing; unlike EvaluateRule, the result stays in
  // the units of the rule table.
  if (!rules_ || date.month <= 0) return 0;
  const ColumnBlend blend = BlendAt(*rules_, DayOfYearWithoutLeapDays(date.month, date.day));
  const auto g = static_cast<std::size_t>(blend.g);
  const long days = rules_->week_days[g];
  // A week-day list of -1 means every day; otherwise only listed days and hours from start_hour to
  // stop_hour take water.
  if (days != -1 && !WeekDayListed(days, date)) return 0;
  if (!(rules_->start_hour[g] <= date.hour && date.hour <= rules_->stop_hour[g])) return 0;
  double result = RuleTableLookup(*rules_, blend, volume_m3);
  if (target_ > 0 && source_ > 0) {
    const std::vector<double>* entering = cascade != nullptr ? &(*cascade)(0, source_) : nullptr;
    // The source's own flow is the second entry of its tracer-0 cascade; without a cascade or with
    // a shorter one it counts as 0.
    const double source_mm = entering != nullptr && entering->size() > 1 ? (*entering)[1] : 0.0;
    const double o = ToCubicMetresPerSecond(source_mm, conversion_km2_, setup_.dt_min);
    const double cap = rules_->target_cap[g];
    if (result + o > cap) result = std::max(0.0, cap - o);
  }
  return result;
}

double AL_class::ComputeAbstraction(const TracerRows& routed, double& abstracted, double available,
                                    const StepDate& date) {
  step_date_ = date;
  // `abstracted` holds what earlier abstractions took this step, so each abstraction only sees
  // what they left.
  const double remaining = available - abstracted;
  double a = 0;
  // What the mode asks for; the shares above a minimum flow ask only for what flows.
  std::optional<double> demand;
  switch (mode_) {
    case AbstractionMode::kIntern:
    case AbstractionMode::kExtern: {
      double t = 0;
      if (remaining >= minimum_flow_) {
        // The minimum flow stays in the channel; the share applies to the flow above it.
        const double x = (available - minimum_flow_) * share_;
        // For example available 10, minimum 2, share 0.5: x = 4. With nothing taken yet the
        // remainder 10 - 4 = 6 stays above the minimum, so t = 4; after 5 already taken the
        // remainder 5 - 4 = 1 falls below it, so t = 5 - 2 = 3.
        t = remaining - x < minimum_flow_ ? std::max(0.0, remaining - minimum_flow_) : std::max(0.0, x);
      }
      a = std::min(maximum_, t);
      break;
    }
    case AbstractionMode::kFromFile: {
      double v = input_->GetValue(input_column_);
      // Missing values (at or below -9998) demand nothing.
      if (v <= kMissingLimit) v = 0;
      demand = std::max(0.0, ToRoutingMillimetres(v, ReferenceArea(), setup_.dt_min));
      a = std::min(remaining, *demand);
      // Start-up routings repeat the first step's record.
      if (date.month > 0) input_->NextRecord();
      break;
    }
    case AbstractionMode::kInternWithRule:
    case AbstractionMode::kExternWithRule:
      demand =
          std::max(0.0, EvaluateRule(routed, date, ToCubicMetresPerSecond(available, ReferenceArea(), setup_.dt_min)));
      a = std::min(remaining, *demand);
      break;
    case AbstractionMode::kInternFromReservoir:
    // This mode takes nothing here; its water is computed by EvaluateRuleAtTime.
    case AbstractionMode::kUndefined: break;
  }
  // Never more than the water that flows: what could not be taken is unmet.
  a = std::max(0.0, a);
  // Only modes that set a demand can leave water unmet; the share modes always book 0.
  unmet_mm_ = demand ? *demand - a : 0.0;
  abstracted += a;
  return a;
}

void AL_class::AppendOutputRow(const StepDate& date, std::span<const double> values) {
  if (!has_output()) return;
  // A full buffer is written before the row is added, and the forced flush also reports the unmet
  // water so far.
  if (rows_used_ >= capacity_) FlushOutput(1);
  const std::size_t width = static_cast<std::size_t>(setup_.n_tracers) + 5;
  double* row = rows_.data() + rows_used_ * width;
  row[0] = date.year;
  row[1] = date.month;
  row[2] = date.day;
  row[3] = date.hour;
  // `values` must hold n_tracers + 1 entries, one per tracer 0..n_tracers.
  for (int t = 0; t <= setup_.n_tracers; ++t) row[4 + t] = values[static_cast<std::size_t>(t)];
  ++rows_used_;
  values_per_row_ = static_cast<std::uint64_t>(setup_.n_tracers) + 1;
}

void AL_class::BookUnmet(const StepDate& date) {
  // Start-up steps (month below 1) and steps with nothing unmet are not booked.
  if (date.month < 1 || !(unmet_mm_ > 0)) return;
  if (!(unmet_m3_ > 0)) first_unmet_ = date;
  last_unmet_ = date;
  // The unmet depth becomes m3/s and is then multiplied by the step's seconds: 0.5 m3/s over 60
  // minutes adds 1800 m3.
  unmet_m3_ += ToCubicMetresPerSecond(unmet_mm_, ReferenceArea(), setup_.dt_min) * setup_.dt_min * 60;
}

void AL_class::ReportUnmet() {
  if (!(unmet_m3_ > 0) || setup_.log == nullptr) return;
  const auto when = [](const StepDate& d) {
    return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year) + " " +
           std::to_string(d.hour) + ". h";
  };
  *setup_.log << "INFO: abstraction " << code_ << " of routing object " << setup_.owner_code << " could not take "
              << unmet_m3_ << " m^3 of the water it asked for (steps from " << when(first_unmet_) << " to "
              << when(last_unmet_) << ")"
              << "[end-entry]";
  // The sum is reset, so each report covers the steps since the one before.
  unmet_m3_ = 0;
}

void AL_class::FlushOutput(int force) {
  // A force of 0 or below writes nothing and reports nothing.
  if (force > 0) ReportUnmet();
  if (has_output() && force > 0 && rows_used_ > 0) WriteBufferedRows();
}

void AL_class::WriteBufferedRows() {
  DiagnosticsLog& log = *setup_.log;
  ShieldFileWorkFromCtrlC();
  log << "flushing to disk: " << output_file_ << " (" << kBufferBytes << " buffersize)"
      << "[end-entry]";
  // Rows are appended after the header, and the file is closed after each flush.
  FilePtr file(std::fopen(output_file_.c_str(), "a+"));
  if (!file) {
    ArmCtrlCHandler();
    log << "FATAL: error opening reservoir file " << output_file_ << "[end-entry]";
    RaiseError(kAbstractionAppendError);
  }
  const std::size_t width = static_cast<std::size_t>(setup_.n_tracers) + 5;
  for (std::uint64_t j = 0; j < rows_used_; ++j) {
    const double* row = rows_.data() + j * width;
    // The date fields print as whole numbers at least two characters wide, and each row gets as
    // many values as the last appended row had.
    std::fprintf(file.get(), "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
    for (std::uint64_t v = 0; v < values_per_row_; ++v) std::fprintf(file.get(), "\t%lg", row[4 + v]);
    std::fputc('\n', file.get());
  }
  file.reset();
  rows_used_ = 0;
  values_per_row_ = 0;
  ArmCtrlCHandler();
}

void AL_class::RescaleArea(double zone_area_km2) {
  // The limits scale by the old area over the new: from 100 km2 to 50 km2 they double. The minimum
  // and maximum change; the share stays.
  const double factor = setup_.area_km2 / zone_area_km2;
  minimum_flow_ *= factor;
  maximum_ *= factor;
  setup_.area_km2 = zone_area_km2;
}

}  // namespace tolvo
