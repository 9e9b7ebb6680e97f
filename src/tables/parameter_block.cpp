/*
 * Reads values from the text of a control-file entry block, which runs from a line with the
 * entry's code and name to the first line that holds a closing brace. A value is found at the
 * first plain occurrence of its key and taken from the first '=' after it up to a ';'. The Scan
 * functions read one number or integer from the front of a view and advance the view past it. The
 * lists use indices from 1, with element 0 holding a derived value: the last value, the last day
 * minus 366, or the count. Failures are thrown as BlockReadFailure, whose detail this code leaves
 * empty only for a missing key.
 */
#include "tables/parameter_block.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "framework/control_file_stream.h"

namespace tolvo {

namespace {

// Whitespace skipped before a number; it also ends an entry's name.
constexpr std::string_view kNumberSpace = " \t\r\n\v\f";
constexpr std::string_view kLineEnds = "\r\n";

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Returns an empty view when the text is all whitespace.
std::string_view SkipSpace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kNumberSpace);
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::size_t CountDigits(std::string_view text, std::size_t from) {
  std::size_t n = 0;
  while (from + n < text.size() && IsDigit(text[from + n])) ++n;
  return n;
}

std::string Quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

}  // namespace

std::optional<std::string> ReadControlLine(ControlFileStream& file) {
  if (file.AtEnd()) return std::nullopt;
  std::string line = file.ReadRestOfLine();
  // An empty line read as the file reaches its end counts as the end, not as a line.
  if (line.empty() && file.AtEnd()) return std::nullopt;
  return line;
}

// Joins lines, each ended by '\n', until the text holds a '}' anywhere, so a first line that
// already closes the block is returned alone; gives nothing if the file ends first.
std::optional<std::string> CollectBlockText(ControlFileStream& file, std::string_view first_line) {
  std::string text(first_line);
  text.push_back('\n');
  while (text.find('}') == std::string::npos) {
    std::optional<std::string> line = ReadControlLine(file);
    if (!line) return std::nullopt;
    text += *line;
    text.push_back('\n');
  }
  return text;
}

// The key is matched as a plain substring at its first occurrence, with no check of what stands
// around it.
std::optional<std::size_t> FindKey(std::string_view text, std::string_view key) {
  const std::size_t position = text.find(key);
  if (position == std::string_view::npos) return std::nullopt;
  return position;
}

std::optional<std::size_t> FindLastKey(std::string_view text, std::string_view key) {
  const std::size_t position = text.rfind(key);
  if (position == std::string_view::npos) return std::nullopt;
  return position;
}

// For "a = 3; b = 4;" with the key at 0, '=' is at 2 and ';' at 5, giving " 3". A ';' before the
// '=' ends nothing, and with no ';' the value runs to the end of the text.
std::string_view ValueTextAt(std::string_view text, std::size_t key_position) {
  const std::size_t equals = text.find('=', key_position);
  if (equals == std::string_view::npos) {
    // No assignment: the value text begins at the key itself, where no number stands.
    const std::size_t semicolon = text.find(';', key_position);
    return text.substr(key_position,
                       semicolon == std::string_view::npos ? std::string_view::npos : semicolon - key_position);
  }
  const std::size_t semicolon = text.find(';', key_position);
  if (semicolon == std::string_view::npos || semicolon < equals) return text.substr(equals + 1);
  return text.substr(equals + 1, semicolon - equals - 1);
}

std::string_view BlockValueText(std::string_view text, std::string_view key) {
  const std::optional<std::size_t> position = FindKey(text, key);
  // Thrown without detail, so the caller logs its own message for a missing key.
  if (!position) throw BlockReadFailure{};
  return ValueTextAt(text, *position);
}

// The body includes the '{' itself; text without one is returned whole.
std::string_view BlockBody(std::string_view block_text) {
  const std::size_t brace = block_text.find('{');
  return brace == std::string_view::npos ? block_text : block_text.substr(brace);
}

// Takes an optional sign, digits with an optional fraction, and an exponent only when digits
// follow the 'e', so "2e" reads 2 and leaves "e"; a lone sign or "." is no number. "  -1.5e3;"
// gives -1500 and leaves ";"; on failure the text is left as it was.
std::optional<double> ScanNumber(std::string_view& text) {
  const std::string_view rest = SkipSpace(text);
  std::size_t n = 0;
  const bool plus = !rest.empty() && rest[0] == '+';
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) ++n;
  const std::size_t whole = CountDigits(rest, n);
  n += whole;
  std::size_t fraction = 0;
  if (n < rest.size() && rest[n] == '.') {
    fraction = CountDigits(rest, n + 1);
    if (whole + fraction > 0) n += 1 + fraction;
  }
  if (whole + fraction == 0) return std::nullopt;
  if (n < rest.size() && (rest[n] == 'e' || rest[n] == 'E')) {
    std::size_t e = n + 1;
    if (e < rest.size() && (rest[e] == '+' || rest[e] == '-')) ++e;
    const std::size_t exponent = CountDigits(rest, e);
    if (exponent > 0) n = e + exponent;
  }
  // std::from_chars takes no leading '+', so that sign is skipped.
  const std::size_t from = plus ? 1 : 0;
  double value = 0;
  const auto [end, error] = std::from_chars(rest.data() + from, rest.data() + n, value);
  // Overflow is thrown as a failure instead of being treated as no number.
  if (error == std::errc::result_out_of_range) {
    throw BlockReadFailure{"number out of range: " + std::string(rest.substr(0, n))};
  }
  if (error != std::errc{} || end != rest.data() + n) return std::nullopt;
  text = rest.substr(n);
  return value;
}

// Reads only digits, so "3.7" gives 3 and leaves ".7".
std::optional<int> ScanInteger(std::string_view& text) {
  const std::string_view rest = SkipSpace(text);
  std::size_t n = 0;
  const bool plus = !rest.empty() && rest[0] == '+';
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) ++n;
  const std::size_t digits = CountDigits(rest, n);
  if (digits == 0) return std::nullopt;
  n += digits;
  const std::size_t from = plus ? 1 : 0;
  int value = 0;
  const auto [end, error] = std::from_chars(rest.data() + from, rest.data() + n, value);
  if (error == std::errc::result_out_of_range) {
    throw BlockReadFailure{"integer out of range: " + std::string(rest.substr(0, n))};
  }
  if (error != std::errc{} || end != rest.data() + n) return std::nullopt;
  text = rest.substr(n);
  return value;
}

// Text without a number at its front reads as 0, not as a failure.
double ReadNumber(std::string_view text) { return ScanNumber(text).value_or(0.0); }

int ReadInteger(std::string_view text) { return ScanInteger(text).value_or(0); }

// A run of delimiters counts as one and yields no empty token; empty text or text of delimiters
// only gives no tokens.
std::vector<std::string_view> SplitTokens(std::string_view text, std::string_view delimiters) {
  std::vector<std::string_view> tokens;
  std::size_t start = text.find_first_not_of(delimiters);
  while (start != std::string_view::npos) {
    const std::size_t stop = text.find_first_of(delimiters, start);
    tokens.push_back(text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
    if (stop == std::string_view::npos) break;
    start = text.find_first_not_of(delimiters, stop);
  }
  return tokens;
}

double ReadBlockValue(std::string_view text, std::string_view key) { return ReadNumber(BlockValueText(text, key)); }

int ReadBlockInteger(std::string_view text, std::string_view key) { return ReadInteger(BlockValueText(text, key)); }

// Fills table[1..size-1] from the key's value and copies the last into table[0]: a span of 5 reads
// four numbers and sets table[0] = table[4]. Numbers beyond those are ignored, too few throw, and
// an empty span returns without looking for the key.
void ReadBlockValueList(std::string_view text, std::string_view key, std::span<double> table) {
  if (table.empty()) return;
  const std::size_t n = table.size() - 1;
  std::string_view rest = BlockValueText(text, key);
  for (std::size_t k = 1; k <= n; ++k) {
    const std::optional<double> value = ScanNumber(rest);
    if (!value) {
      throw BlockReadFailure{"parameter " + Quoted(key) + " holds " + std::to_string(k - 1) + " numbers, " +
                             std::to_string(n) + " expected"};
    }
    table[k] = *value;
  }
  table[0] = table[n];
}

// "90 180 270" gives {-96, 90, 180, 270}, element 0 being the last day minus 366. A value with no
// tokens gives an empty vector, without even element 0.
std::vector<int> ReadBlockDayList(std::string_view text, std::string_view key) {
  const std::string_view value_text = BlockValueText(text, key);
  const std::vector<std::string_view> tokens = SplitTokens(value_text, " \t;,");
  std::vector<int> days;
  if (tokens.empty()) return days;
  const auto not_a_day = [&key](std::string_view token) {
    return BlockReadFailure{"parameter " + Quoted(key) + ": \"" + std::string(token) +
                            "\" is not a day (days are integers separated by blanks)"};
  };
  // Every token must be one integer, and the integers read one after the other from the
  // value text must be those tokens: days separated by commas are refused too.
  std::string_view rest = value_text;
  days.resize(tokens.size() + 1);
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    std::string_view token = tokens[k];
    const std::optional<int> day = ScanInteger(token);
    // A token may go on after its integer only with line-break characters, which are no delimiters
    // here, so "12x" and "12\n15" are refused.
    if (!day || token.find_first_not_of(kLineEnds) != std::string_view::npos) throw not_a_day(tokens[k]);
    const std::optional<int> in_order = ScanInteger(rest);
    if (!in_order || *in_order != *day) throw not_a_day(tokens[k]);
    days[k + 1] = *day;
  }
  days[0] = days.back() - 366;
  return days;
}

// Element 0 is the count: " 3, 7, 12" gives {3, 3, 7, 12}. A token without a leading integer is
// skipped silently, and "7 8" counts as 7.
std::vector<int> ReadBlockIntegerList(std::string_view text, std::string_view key) {
  std::vector<int> list{0};
  for (std::string_view token : SplitTokens(BlockValueText(text, key), ",;")) {
    if (const std::optional<int> value = ScanInteger(token)) list.push_back(*value);
  }
  list[0] = static_cast<int>(list.size()) - 1;
  return list;
}

BlockHead ReadBlockHead(std::string_view block_text) {
  std::string_view rest = block_text;
  const std::optional<int> code = ScanInteger(rest);
  if (!code) throw BlockReadFailure{"the entry does not begin with its code"};
  rest = SkipSpace(rest);
  // The name is the run of non-whitespace after the code, so it cannot hold blanks.
  const std::string_view name = rest.substr(0, rest.find_first_of(kNumberSpace));
  if (name.empty()) throw BlockReadFailure{"the entry has no name"};
  if (name.size() > kMaxEntryNameLength) {
    throw BlockReadFailure{"the name of the entry is longer than " + std::to_string(kMaxEntryNameLength) +
                           " characters"};
  }
  return {*code, std::string(name)};
}

}  // namespace tolvo
