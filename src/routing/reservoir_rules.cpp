/*
 * Parses the rule sections of the control file and computes a reservoir's step outflow from them.
 * ReadReservoirRules reads a section's first line: a row count of at least 1 selects ReadTable,
 * otherwise the next line must open a HydraulicConnection block. ReadTable reads the rows, then
 * the keyword lines, and only then derives the slopes. Each outflow function splits the step into
 * sub-steps. In each sub-step the inflow is added first, then the outflow leaves, clamped at an
 * empty store, and only then are the draws taken. The functions return the mean of the sub-step
 * outflows.
 */
#include "routing/reservoir_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "framework/control_file_stream.h"
#include "framework/date.h"
#include "framework/diagnostics_log.h"
#include "framework/error_code.h"

namespace tolvo {
namespace {

// These character sets decide how far LeadingNumbers skips past each number it reads; weekdays
// accept only the digits 1 to 7.
constexpr std::string_view kRealCharacters = "0123456789.eE+-";
constexpr std::string_view kWeekdayCharacters = "1234567";
constexpr std::string_view kHourCharacters = "1234567890";

// The numbers at the start of `text`, one after another: each is read from the start of
// the remaining text, then the run of number characters that wrote it is cut off.
std::vector<double> LeadingNumbers(std::string_view text, std::string_view number_characters,
                                   std::size_t at_most = std::string_view::npos) {
  std::vector<double> numbers;
  // A null-terminated copy is needed because strtod reads from c_str.
  std::string rest(text);
  while (numbers.size() < at_most) {
    const std::size_t start = rest.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) break;
    const char* begin = rest.c_str() + start;
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // Reading stops at the first token strtod cannot read, so "3 1 x 5" gives only 3 and 1.
    if (end == begin) break;
    numbers.push_back(value);
    // For example, with rest "12 5" and real characters, the run ends after "12", the erase leaves
    // " 5", and the next pass reads 5.
    std::size_t cut = rest.find_first_not_of(" \t", start);
    while (cut < rest.size() && number_characters.find(rest[cut]) != std::string_view::npos) ++cut;
    // A number written with characters outside the run (as "1e5" read as weekdays)
    // still moves on past what was read.
    cut = std::max(cut, static_cast<std::size_t>(end - rest.c_str()));
    rest.erase(0, cut);
  }
  return numbers;
}

std::string FormatNumber(double value) {
  // Default stream formatting keeps six significant digits.
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string SectionName(int code) { return "[abstraction_rule_reservoir_" + std::to_string(code) + "]"; }

[[noreturn]] void RuleError(DiagnosticsLog& log, const std::string& section, const std::string& owner,
                            const std::string& what, int error) {
  log << "FATAL: " << section << " of " << owner << ": " << what << "[end-entry]";
  RaiseError(error);
}

HydraulicConnection ReadConnection(ControlFileStream& file, std::string text, int code, DiagnosticsLog& log) {
  // The added line end lets the value search below find an end for a key that stands on the header
  // line itself.
  text += "\n";
  // Lines are appended until a "}" appears anywhere in the gathered text; running out of lines
  // first is fatal.
  while (text.find('}') == std::string::npos) {
    bool had_line_end = false;
    std::optional<std::string> line = file.ReadLine(had_line_end);
    if (!line) {
      log << "FATAL: the HydraulicConnection block of reservoir " << code << " has no closing \"}\""
          << "[end-entry]";
      RaiseError(kOtherExceptionCode);
    }
    text += *line + "\n";
  }
  const auto value = [&](std::string_view key) -> std::optional<double> {
    // Finds the first occurrence of the key. Its value is the first number between the following
    // "=" and the next ";" or line end.
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t equals = text.find('=', at);
    if (equals == std::string::npos) return std::nullopt;
    const std::size_t end = text.find_first_of(";\n", equals + 1);
    const std::vector<double> numbers =
        LeadingNumbers(std::string_view(text).substr(equals + 1, end - equals - 1), kRealCharacters, 1);
    if (numbers.empty()) return std::nullopt;
    return numbers[0];
  };
  const std::optional<double> target = value("TargetReservoir");
  const std::optional<double> width = value("ChannelWidth");
  const std::optional<double> bottom = value("ChannelBottom");
  const std::optional<double> length = value("ChannelLength");
  const std::optional<double> strickler = value("RoughnessCoeff");
  if (!target || !width || !bottom || !length || !strickler) {
    log << "FATAL: reading HydraulicConnection parameters for SP " << code << ": some values could not be read\n"
        << text << "[end-entry]";
    RaiseError(kReservoirConnectionError);
  }
  // The target reservoir code is truncated to an int.
  return {.target_reservoir = static_cast<int>(*target),
          .width_m = *width,
          .bottom_m = *bottom,
          .length_m = *length,
          .strickler = *strickler};
}

// Fills target from index 1 with at most nc numbers after "="; entries not given keep their
// defaults and extra numbers are ignored. A line without "=" changes nothing.
template <typename T>
void ReadKeywordValues(const std::string& line, std::string_view characters, std::vector<T>& target, int nc) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  const std::vector<double> numbers =
      LeadingNumbers(std::string_view(line).substr(equals + 1), characters, static_cast<std::size_t>(nc));
  for (std::size_t j = 0; j < numbers.size(); ++j) target[j + 1] = static_cast<T>(numbers[j]);
}

void ReadKeywordLines(ControlFileStream& file, RuleTable& table) {
  for (;;) {
    bool had_line_end = false;
    std::optional<std::string> line = file.ReadLine(had_line_end);
    // Keyword lines end at end of file, at an empty line, or at any line with "[" such as the next
    // section header.
    if (!line || line->empty() || line->find('[') != std::string::npos) return;
    if (line->find("TargetCap") != std::string::npos) {
      ReadKeywordValues(*line, kRealCharacters, table.target_cap, table.nc);
    } else if (line->find("WeekDays") != std::string::npos) {
      ReadKeywordValues(*line, kWeekdayCharacters, table.week_days, table.nc);
    } else if (line->find("start_hour") != std::string::npos) {
      ReadKeywordValues(*line, kHourCharacters, table.start_hour, table.nc);
    } else if (line->find("stop_hour") != std::string::npos) {
      ReadKeywordValues(*line, kHourCharacters, table.stop_hour, table.nc);
    } else if (line->find("TableIndex") != std::string::npos) {
      const std::size_t equals = line->find('=');
      // flow_index becomes true only when "Flow" appears after the "=".
      table.flow_index = equals != std::string::npos && line->find("Flow", equals) != std::string::npos;
    }
  }
}

RuleTable ReadTable(ControlFileStream& file, const std::vector<double>& first_line, const std::string& section,
                    const std::string& owner, DiagnosticsLog& log) {
  RuleTable table;
  // For example, the first line "3 1 120 240" gives m = 3, nc = 3 and column days 1, 120, 240; a
  // first line "3" alone gives nc = 1 with day 1.
  table.m = static_cast<int>(first_line[0]);
  table.nc = std::max(static_cast<int>(first_line.size()) - 1, 1);
  const std::size_t columns = static_cast<std::size_t>(table.nc) + 1;
  const std::size_t rows = static_cast<std::size_t>(table.m) + 1;
  table.day.assign(columns, 1);
  if (table.nc > 1) {
    for (int j = 1; j <= table.nc; ++j)
      table.day[static_cast<std::size_t>(j)] = static_cast<int>(first_line[static_cast<std::size_t>(j)]);
  }
  table.index.assign(rows, 0.0);
  table.value.assign(columns, std::vector<double>(rows, 0.0));
  table.slope.assign(columns, std::vector<double>(rows, 0.0));
  for (int i = 1; i <= table.m; ++i) {
    bool had_line_end = false;
    std::optional<std::string> line = file.ReadLine(had_line_end);
    // Each row must hold the index value plus nc column values; numbers beyond these are not read.
    const std::vector<double> numbers = line ? LeadingNumbers(*line, kRealCharacters, columns) : std::vector<double>{};
    if (numbers.size() < columns) {
      RuleError(log, section, owner,
                "row " + std::to_string(i) + " of the rule table holds " + std::to_string(numbers.size()) +
                    " numbers; expected the index value and " + std::to_string(table.nc) + " column values",
                kReservoirRuleSectionError);
    }
    for (std::size_t j = 0; j < columns; ++j) {
      // Rejects NaN, infinities and negative numbers in any column.
      if (!std::isfinite(numbers[j]) || numbers[j] < 0) {
        RuleError(log, section, owner,
                  "row " + std::to_string(i) + " of the rule table holds " + FormatNumber(numbers[j]) + " in column " +
                      std::to_string(j + 1) + "; expected finite numbers of at least 0",
                  kReservoirRuleSectionError);
      }
    }
    // Equal index values are allowed; only a fall is fatal.
    if (i > 1 && numbers[0] < table.index[static_cast<std::size_t>(i) - 1]) {
      RuleError(log, section, owner,
                "row " + std::to_string(i) + " of the rule table has the index value " + FormatNumber(numbers[0]) +
                    " below the " + FormatNumber(table.index[static_cast<std::size_t>(i) - 1]) +
                    " of the row before; expected index values that do not fall",
                kReservoirRuleSectionError);
    }
    table.index[static_cast<std::size_t>(i)] = numbers[0];
    for (std::size_t j = 1; j < columns; ++j) table.value[j][static_cast<std::size_t>(i)] = numbers[j];
  }
  // These defaults are set after the rows and before the keyword lines: -1 means no cap and no
  // weekday window.
  table.target_cap.assign(columns, -1.0);
  table.week_days.assign(columns, -1);
  table.start_hour.assign(columns, -1);
  table.stop_hour.assign(columns, -1);
  ReadKeywordLines(file, table);
  for (std::size_t j = 1; j < columns; ++j) {
    // Slopes exist for rows 1 to m-1; row m keeps slope 0.
    for (std::size_t i = 1; i < static_cast<std::size_t>(table.m); ++i) {
      const double d_index = table.index[i + 1] - table.index[i];
      const double d_value = table.value[j][i + 1] - table.value[j][i];
      const double numerator = table.flow_index ? d_index : d_value;
      const double denominator = table.flow_index ? d_value : d_index;
      // Example with a volume index: index 0 and 1000 with values 0 and 5 give slope 0.005. With a
      // flow index and the roles swapped, the slope is again 0.005 m3/s per m3. Two equal rows
      // give slope 0, which avoids dividing by zero.
      table.slope[j][i] = denominator == 0 ? 0.0 : numerator / denominator;
    }
  }
  return table;
}

// A quantity of column j blended at the columns of `blend`.
template <typename F>
double Blended(const ColumnBlend& blend, F&& of_column) {
  if (blend.g == 1) return of_column(1);
  // For example, with g = 2 and w = 0.25 the result is 0.25 times column 2 plus 0.75 times column
  // 1.
  return of_column(blend.g) * blend.w + of_column(blend.g - 1) * (1 - blend.w);
}

}  // namespace

ReservoirRules ReadReservoirRules(ControlFileStream& file, int code, DiagnosticsLog& log) {
  bool had_line_end = false;
  std::optional<std::string> first = file.ReadLine(had_line_end);
  // The first line is consumed in every case; a missing line counts as having no row count.
  const std::vector<double> numbers = first ? LeadingNumbers(*first, kRealCharacters) : std::vector<double>{};
  ReservoirRules rules;
  if (!numbers.empty() && numbers[0] >= 1) {
    rules.table = ReadTable(file, numbers, SectionName(code), "reservoir " + std::to_string(code), log);
    return rules;
  }
  // Only the line directly after the first can open the connection block, and that header line
  // becomes the start of the block's text.
  std::optional<std::string> second = file.ReadLine(had_line_end);
  if (!second || second->find("HydraulicConnection") == std::string::npos) {
    log << "WARNING: " << SectionName(code) << " of reservoir " << code
        << " holds neither a rule table (rows >= 1) nor a HydraulicConnection: the reservoir releases no water, "
           "whatever it holds"
        << "[end-entry]";
    return rules;
  }
  rules.connection = ReadConnection(file, *second, code, log);
  return rules;
}

void SeekRuleSection(ControlFileStream& file, const std::string& header, DiagnosticsLog& log) {
  // Rewinding makes the search independent of where earlier reads left the file and of the order
  // of sections.
  file.Rewind();
  for (;;) {
    bool had_line_end = false;
    std::optional<std::string> line = file.ReadLine(had_line_end);
    // A header without a line end closes the file: there is no section after it.
    if (!line || !had_line_end) break;
    const std::size_t first = line->find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const std::size_t last = line->find_first_of(" \t\r", first);
    // The header must equal the line's first word exactly; text after a space, tab or carriage
    // return is ignored.
    if (line->substr(first, last == std::string::npos ? std::string::npos : last - first) == header) return;
  }
  log << "FATAL: section " << header << " not found in control file"
      << "[end-entry]";
  RaiseError(kReservoirRuleSectionError);
}

RuleTable ReadAbstractionRuleTable(ControlFileStream& file, int code, DiagnosticsLog& log) {
  const std::string section = "[abstraction_rule_abstraction_" + std::to_string(code) + "]";
  SeekRuleSection(file, section, log);
  bool had_line_end = false;
  std::optional<std::string> first = file.ReadLine(had_line_end);
  const std::vector<double> numbers = first ? LeadingNumbers(*first, kRealCharacters) : std::vector<double>{};
  // Unlike a reservoir section, an abstraction section has no fallback to a connection, so a
  // missing row count is fatal.
  if (numbers.empty() || numbers[0] < 1) {
    RuleError(log, section, "abstraction " + std::to_string(code), "the first line gives no row count of at least 1",
              kReservoirRuleSectionError);
  }
  return ReadTable(file, numbers, section, "abstraction " + std::to_string(code), log);
}

double RuleTableLookup(const RuleTable& table, const ColumnBlend& blend, double x) {
  const std::size_t sm = static_cast<std::size_t>(table.m);
  // Above the last row, the volume-indexed case returns column g at row m, without blending.
  if (!table.flow_index && x > table.index[sm]) return table.value[static_cast<std::size_t>(blend.g)][sm];
  // Searches from row m-1 down for the first row below x. For example, with index 0 and 1000,
  // values 0 and 5, and x = 400, row 1 gives 0 + 0.005 × 400 = 2.
  for (int i = table.m - 1; i >= 1; --i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (!table.flow_index) {
      if (x > table.index[si]) {
        return Blended(blend, [&](int j) {
          const std::size_t sj = static_cast<std::size_t>(j);
          return table.value[sj][si] + table.slope[sj][si] * (x - table.index[si]);
        });
      }
    } else {
      const double v = Blended(blend, [&](int j) { return table.value[static_cast<std::size_t>(j)][si]; });
      // In the flow-indexed case, x is compared with the blended volumes and the result is a flow
      // on the index side.
      if (x > v) {
        return table.index[si] +
               (x - v) * Blended(blend, [&](int j) { return table.slope[static_cast<std::size_t>(j)][si]; });
      }
    }
  }
  // Reached when x is at or below every row tested, including x equal to the first index value.
  return 0;
}

ColumnBlend BlendAt(const RuleTable& table, int day_of_year) {
  // One column, or a day on or before the first column day, gives the default blend of column 1
  // alone.
  if (table.nc < 2 || day_of_year <= table.day[1]) return {};
  int g = table.nc;
  for (int j = 2; j <= table.nc; ++j) {
    if (day_of_year <= table.day[static_cast<std::size_t>(j)]) {
      g = j;
      break;
    }
  }
  const double from = table.day[static_cast<std::size_t>(g) - 1];
  const double to = table.day[static_cast<std::size_t>(g)];
  // For example, column days 1, 120, 240 and day 180 give g = 3 and w = (180 - 120) / 120 = 0.5;
  // equal column days give w = 1.
  return {.g = g, .w = to == from ? 1.0 : (day_of_year - from) / (to - from)};
}

bool WeekDayListed(long week_days, const StepDate& date) {
  // The hour that ends at `hour` began the hour before: hour 0 belongs to the day before.
  const int weekday = DayOfWeek(date.year, date.month, date.hour >= 1 ? date.day : date.day - 1);
  bool listed = false;
  // Reads the decimal digits from the last one, so 135 tests 5, then 3, then 1.
  for (long rest = week_days; rest > 0 && !listed; rest /= 10) listed = rest % 10 == weekday;
  return listed;
}

bool ColumnActive(const RuleTable& table, int g, const StepDate& date) {
  if (date.month < 1) return false;
  const long days = table.week_days[static_cast<std::size_t>(g)];
  // Without a weekday key the column is active at every hour. With weekdays but no hour keys it
  // never is, since the hour is never at most -1.
  if (days == -1) return true;
  // The hour window is inclusive at both ends and taken from column g alone, even when the blend
  // mixes two columns.
  return WeekDayListed(days, date) && table.start_hour[static_cast<std::size_t>(g)] <= date.hour &&
         date.hour <= table.stop_hour[static_cast<std::size_t>(g)];
}

double RuleTableOutflow(const RuleTable& table, const OutflowStep& step, const StepDate& date,
                        const LevelVolumeTable* lake, ReservoirDraws* draws) {
  const double T = 60 * step.dt_min;
  // For example, a 60-minute step with 60-second sub-steps gives 60 sub-steps; a sub-step longer
  // than the step gives none, and the store and the draws are left untouched.
  const int n_sub = static_cast<int>(std::floor(T / step.dtmin_s));
  if (n_sub <= 0) return 0;
  const ColumnBlend blend = BlendAt(table, DayOfYearWithoutLeapDays(date.month, date.day));
  const bool active = ColumnActive(table, blend.g, date);
  const int m = table.m;
  const std::size_t sm = static_cast<std::size_t>(m);
  // The cap is blended like the table; the default -1 and any value at or below 0 leave the
  // outflow uncapped.
  const double cap = Blended(blend, [&](int j) { return table.target_cap[static_cast<std::size_t>(j)]; });
  const double Q = step.inflow_m3s;
  const double dt = step.dtmin_s;
  double V = step.volume_m3;
  double mean = 0;
  for (int s = 0; s < n_sub; ++s) {
    // The sub-step's inflow enters the store before the rule reads the volume.
    const double v = V + Q * dt;
    double u = 0;
    // Above the last row the release ignores the column's active window. It continues the last
    // segment's slope, then replaces or raises that value by the lake rule below.
    if (!table.flow_index && v > table.index[sm]) {
      u = Blended(blend, [&](int j) {
        const std::size_t sj = static_cast<std::size_t>(j);
        return table.slope[sj][sm - 1] * (v - table.index[sm]) + table.value[sj][sm];
      });
      if (lake == nullptr) {
        u = Q;
      } else if (lake->count() > 0) {
        // For example, m = 5 with three level-volume entries compares against level entry 2.
        const std::size_t position = std::min(sm, static_cast<std::size_t>(lake->count()) - 1);
        // A lake at or below that level keeps the table's value, even when that value is below the
        // inflow; a lake with an empty level-volume table always keeps it.
        if (LevelFromVolume(*lake, v) > lake->levels[position] + 0.5) u = std::max(Q, u);
      }
    } else if (active) {
      for (int i = m - 1; i >= 1; --i) {
        const std::size_t si = static_cast<std::size_t>(i);
        if (!table.flow_index) {
          if (v > table.index[si]) {
            u = Blended(blend, [&](int j) {
              const std::size_t sj = static_cast<std::size_t>(j);
              return table.slope[sj][si] * (v - table.index[si]) + table.value[sj][si];
            });
            break;
          }
        } else {
          const double x = Blended(blend, [&](int j) { return table.value[static_cast<std::size_t>(j)][si]; });
          if (v > x) {
            u = Blended(blend, [&](int j) { return table.slope[static_cast<std::size_t>(j)][si]; }) * (v - x) +
                table.index[si];
            break;
          }
        }
      }
    }
    if (cap > 0 && u > cap) u = cap;
    V = v - u * dt;
    // A release larger than the store holds is cut down so that the store ends exactly empty.
    if (V < 0) {
      u += V / dt;
      V = 0;
    }
    mean += std::max(u, 0.0) / n_sub;
    // Draws take their water only after the sub-step's outflow has left the store.
    if (draws != nullptr) V = draws->DrawSubStep(V, dt);
  }
  return mean;
}

double HeldOutflow(const OutflowStep& step, ReservoirDraws* draws) {
  const int n_sub = static_cast<int>(std::floor(60 * step.dt_min / step.dtmin_s));
  double V = step.volume_m3;
  for (int s = 0; s < n_sub && draws != nullptr; ++s) {
    // Each sub-step adds the inflow and passes the result to the draws; without draws the loop
    // does not run. The resulting volume is not returned.
    V = draws->DrawSubStep(V + step.inflow_m3s * step.dtmin_s, step.dtmin_s);
  }
  return 0;
}

double ConnectionOutflow(const HydraulicConnection& connection, const OutflowStep& step, double level_m, double area_m2,
                         double target_level_m, ReservoirDraws* draws) {
  const double T = 60 * step.dt_min;
  const int n_sub = static_cast<int>(std::floor(T / step.dtmin_s));
  if (n_sub <= 0) return 0;
  const double Q = step.inflow_m3s;
  const double dt = step.dtmin_s;
  const double b = connection.width_m;
  const double z = connection.bottom_m;
  double W = level_m;
  double V = step.volume_m3;
  double mean = 0;
  for (int s = 0; s < n_sub; ++s) {
    double q = 0;
    if (area_m2 > 0) {
      // The water surface area is held constant for the whole step, so the level rises by the
      // inflow volume divided by that area.
      W += Q * dt / area_m2;
      const double d = W - z;
      // The level difference is divided by the channel length; the target level stays fixed
      // through the step.
      const double I = (W - target_level_m) / connection.length_m;
      if (d > 0 && I != 0) {
        const double F = b * d;
        // This is the hydraulic radius of a rectangular section. For example, b = 2 and d = 1 give
        // F = 2 and R = 0.5; with k = 30 and I = 0.001, q ≈ 30 × 2 × 0.63 × 0.0316 ≈ 1.19 m3/s.
        const double R = F / (b + 2 * d);
        // copysign keeps the sign of I, so a target level above this reservoir's level gives a
        // negative flow.
        q = std::copysign(connection.strickler * F * std::pow(R, 2.0 / 3.0) * std::sqrt(std::fabs(I)), I);
      }
      W -= q * dt / area_m2;
      // An outflow stops at the channel bottom; a level already below it draws nothing in.
      if (q > 0 && W < z) {
        q = std::max(0.0, q - area_m2 * (z - W) / dt);
        W = z;
      }
    }
    // Without water surface, q stays 0 but the inflow still enters the store.
    V += Q * dt - q * dt;
    if (V < 0) {
      q += V / dt;
      V = 0;
    }
    // Negative sub-step flows enter the mean as they are, unlike the rule table, which counts only
    // releases of at least 0.
    mean += q / n_sub;
    if (draws != nullptr) V = draws->DrawSubStep(V, dt);
  }
  return mean;
}

}  // namespace tolvo
