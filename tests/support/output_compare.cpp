/*
 * Compares two folders of run output file by file and searches a folder for NaN or infinite
 * values, naming where in a file the first difference or such value sits. FilesUnder lists each
 * folder's regular files minus those matching excluded patterns. Each pair of files is then judged
 * as text when every byte is printable or whitespace, and compared word by word. Otherwise a pair
 * is judged as a binary grid or stack recognised from its header and size, and compared value by
 * value. Numbers agree within a relative tolerance, positions are turned into rows, columns and
 * levels where a layout is recognised, and every result is a string that is empty when nothing is
 * found.
 */
#include "support/output_compare.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

#include "support/test_support.h"

namespace tolvo::test {

namespace fs = std::filesystem;

// Patterns are later matched with std::regex_match against a whole relative path with '/'
// separators, so "\\.stdin" leaves out only a top-level file of that name.
std::vector<ExcludedFiles> PerProcessFiles() {
  return {
      {.pattern = "Tolvo_Diag_[0-9]+\\.xml",
       .reason = "each process's diagnostics log holds times of the day, run times and its own messages"},
      {.pattern = "modell_[0-9]+.*",
       .reason = "each process logs the cells it owns, so the lines move between processes with the decomposition"},
      {.pattern = "out/([a-z]+_)?storage\\.ste_[1-9][0-9]*",
       .reason = "the storage content file of a process other than 0 holds only that process's cells"},
      {.pattern = "out/MPIRegions_[0-9]+", .reason = "the decomposition grid says which process computes each cell"},
      {.pattern = "\\.stdin", .reason = "the test's own input to the job"},
  };
}

std::vector<ExcludedFiles> InputFilesOf(const fs::path& source) {
  std::vector<ExcludedFiles> inputs;
  // Without an error_code argument, the iterator throws std::filesystem::filesystem_error when
  // `source` cannot be opened.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), source).generic_string();
    // The path as a pattern: every character that means something to a regular expression is escaped.
    std::string pattern;
    for (char ch : relative) {
      // Example: "out/a.asc" becomes "out/a\.asc", so the dot matches only a dot; '/' and '-' mean
      // nothing outside brackets and stay as they are.
      if (std::strchr(".^$|()[]{}*+?\\", ch) != nullptr) pattern += '\\';
      pattern += ch;
    }
    inputs.push_back({.pattern = pattern, .reason = "an input of the run"});
  }
  return inputs;
}

std::vector<ExcludedFiles> PerProcessAndInputFiles(const fs::path& source) {
  std::vector<ExcludedFiles> excluded = PerProcessFiles();
  const std::vector<ExcludedFiles> inputs = InputFilesOf(source);
  // Order does not matter: FilesUnder leaves a file out when any pattern matches.
  excluded.insert(excluded.end(), inputs.begin(), inputs.end());
  return excluded;
}

namespace {

// The regular files under `folder` that are not excluded, as relative paths in order.
std::set<std::string> FilesUnder(const fs::path& folder, const std::vector<ExcludedFiles>& excluded) {
  std::vector<std::regex> patterns;
  // Each pattern is compiled once per call rather than once per file.
  for (const ExcludedFiles& e : excluded) patterns.emplace_back(e.pattern);
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), folder).generic_string();
    const bool left_out = std::any_of(patterns.begin(), patterns.end(),
                                      [&](const std::regex& pattern) { return std::regex_match(relative, pattern); });
    // A std::set keeps the paths sorted, so the first difference reported does not depend on the
    // order of directory iteration.
    if (!left_out) files.insert(relative);
  }
  return files;
}

bool IsText(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up count as text, so UTF-8 passes; an empty file is text because all_of
    // holds on an empty range.
    return byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte != 0x7f);
  });
}

// The shape of a binary grid or stack: the size of its values (8 or 4 bytes), its columns
// and rows, and the values per cell (1 for a grid, the levels 0..L of a stack).
struct BinaryLayout {
  std::size_t value_size = 0;
  long long ncols = 0;
  long long nrows = 0;
  long long per_cell = 0;
};

// Header values precede the cell values in both grid and stack files.
constexpr long long kHeaderValues = 12;

// memcpy reads the value without any need for alignment; the caller keeps (index + 1) * value_size
// within the bytes. A float is widened to double.
double ValueAt(std::string_view bytes, std::size_t value_size, long long index) {
  const std::size_t at = static_cast<std::size_t>(index) * value_size;
  if (value_size == sizeof(double)) {
    double value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
  }
  float value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// A whole number from 1 to below 1e8 is accepted, which also keeps the later cast to long long in
// range.
bool IsCount(double value) { return std::isfinite(value) && value >= 1 && value < 1e8 && value == std::floor(value); }

// The layout whose header agrees with the file's size, if any: cells x values per cell +
// twelve header values.
std::optional<BinaryLayout> BinaryLayoutOf(std::string_view bytes) {
  // Doubles are tried first, and the first size whose header fits wins. Example: a 4 x 3 grid of
  // doubles holds 12 + 12 values (192 bytes), so values == cells gives per_cell 1; a stack with 2
  // as its twelfth header value holds 12 + 36 values, and 36 == 12 x 3 gives per_cell 3.
  for (const std::size_t size : {sizeof(double), sizeof(float)}) {
    if (bytes.size() % size != 0 || bytes.size() < kHeaderValues * size) continue;
    const double ncols = ValueAt(bytes, size, 0);
    const double nrows = ValueAt(bytes, size, 1);
    if (!IsCount(ncols) || !IsCount(nrows)) continue;
    const auto values = static_cast<long long>(bytes.size() / size) - kHeaderValues;
    const auto cells = static_cast<long long>(ncols) * static_cast<long long>(nrows);
    // The twelfth header value is taken as the highest level L of a stack, so a cell holds L + 1
    // values.
    const double highest_level = ValueAt(bytes, size, kHeaderValues - 1);
    long long per_cell = 0;
    if (values == cells) {
      per_cell = 1;
    } else if (IsCount(highest_level + 1) && values == cells * (static_cast<long long>(highest_level) + 1)) {
      per_cell = static_cast<long long>(highest_level) + 1;
    } else {
      continue;
    }
    return BinaryLayout{.value_size = size,
                        .ncols = static_cast<long long>(ncols),
                        .nrows = static_cast<long long>(nrows),
                        .per_cell = per_cell};
  }
  return std::nullopt;
}

// Where value `index` of a binary grid or stack sits.
std::string BinaryPosition(const BinaryLayout& layout, long long index) {
  if (index < kHeaderValues) return "header value " + std::to_string(index + 1);
  // Example: ncols 4, per_cell 3, index 29: 17 values past the header gives cell 5, that is row 2,
  // column 2, level 2.
  const long long cell = (index - kHeaderValues) / layout.per_cell;
  std::string text =
      "row " + std::to_string(cell / layout.ncols + 1) + ", column " + std::to_string(cell % layout.ncols + 1);
  if (layout.per_cell > 1) text += ", level " + std::to_string((index - kHeaderValues) % layout.per_cell);
  return text;
}

std::string Number(double value) {
  std::ostringstream text;
  // Seventeen significant digits keep two different doubles from printing alike.
  text.precision(17);
  text << value;
  return text.str();
}

bool Agree(double a, double b, double relative_tolerance) {
  // Exact equality covers equal infinities and zeros. NaN never equals anything, so two NaN values
  // disagree here.
  if (a == b) return true;
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  // The tolerance is scaled by the larger magnitude. With 1e-6, 1000 and 1000.0005 agree (5e-4 <=
  // 1e-3); 0 against any nonzero value disagrees for tolerances below 1.
  return std::fabs(a - b) <= relative_tolerance * std::max(std::fabs(a), std::fabs(b));
}

// A final newline adds no empty last line, and an empty line in the middle is kept. A '\r' stays
// in its line, but Words treats it as space.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])) != 0) ++at;
    const std::size_t begin = at;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])) == 0) ++at;
    if (at > begin) words.push_back(line.substr(begin, at - begin));
  }
  return words;
}

// The word as a number, when all of it is one.
std::optional<double> NumberOf(std::string_view word) {
  const std::string text(word);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also reads forms such as "inf", "nan" or "1e5", so "1e5" against "100000" agrees as
  // numbers.
  if (text.empty() || end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// Where word `word` (from 0) of line `line` (from 0) of a text file sits: in an ASCII grid
// (six header lines) its row and column, in an ASCII stack (twelve header lines, then one
// value a line, levels 0..L of a cell together) its row, column and level.
std::string TextPosition(const std::vector<std::string_view>& lines, std::size_t line, std::size_t word) {
  // A header line that is missing, does not have exactly two words, or has a non-number as its
  // second word gives 0, which turns the stack branch off.
  const auto header_value = [&](std::size_t index) -> long long {
    if (index >= lines.size()) return 0;
    const std::vector<std::string_view> words = Words(lines[index]);
    const std::optional<double> value = words.size() == 2 ? NumberOf(words[1]) : std::nullopt;
    return value ? static_cast<long long>(*value) : 0;
  };
  const std::string plain = "line " + std::to_string(line + 1) + ", word " + std::to_string(word + 1);
  if (lines.empty()) return plain;
  if (lines[0].starts_with("ncols") && line >= 6) {
    return plain + " (row " + std::to_string(line - 5) + ", column " + std::to_string(word + 1) + ")";
  }
  const long long ncols = header_value(0);
  // Example: ncols 4 and highest level 2 give per_cell 3; line index 20 is value 8, cell 2, that
  // is row 1, column 3, level 2.
  const long long per_cell = header_value(11) + 1;
  if (lines[0].starts_with("stack_ncols") && line >= 12 && ncols > 0 && per_cell > 0) {
    const auto index = static_cast<long long>(line) - 12;
    const long long cell = index / per_cell;
    return plain + " (row " + std::to_string(cell / ncols + 1) + ", column " + std::to_string(cell % ncols + 1) +
           ", level " + std::to_string(index % per_cell) + ")";
  }
  return plain;
}

std::string CompareText(std::string_view a, std::string_view b, double relative_tolerance) {
  const std::vector<std::string_view> lines_a = Lines(a);
  const std::vector<std::string_view> lines_b = Lines(b);
  // Common lines are searched first, so a difference inside them is reported before a difference
  // in line count.
  const std::size_t common = std::min(lines_a.size(), lines_b.size());
  for (std::size_t l = 0; l < common; ++l) {
    if (lines_a[l] == lines_b[l]) continue;
    const std::vector<std::string_view> words_a = Words(lines_a[l]);
    const std::vector<std::string_view> words_b = Words(lines_b[l]);
    // Words are compared rather than whole lines, so lines that differ only in spacing or a
    // trailing '\r' pass.
    for (std::size_t w = 0; w < std::max(words_a.size(), words_b.size()); ++w) {
      if (w >= words_a.size() || w >= words_b.size()) {
        // The position names the first word that one of the lines lacks.
        return TextPosition(lines_a, l, w) + ": the lines have " + std::to_string(words_a.size()) + " and " +
               std::to_string(words_b.size()) + " words:\n  " + std::string(lines_a[l]) + "\n  " +
               std::string(lines_b[l]);
      }
      if (words_a[w] == words_b[w]) continue;
      const std::optional<double> x = NumberOf(words_a[w]);
      const std::optional<double> y = NumberOf(words_b[w]);
      // Numbers within tolerance pass; words that are not numbers must match exactly.
      if (x && y && Agree(*x, *y, relative_tolerance)) continue;
      return TextPosition(lines_a, l, w) + ": " + std::string(words_a[w]) + " against " + std::string(words_b[w]);
    }
  }
  if (lines_a.size() != lines_b.size()) {
    return "the files have " + std::to_string(lines_a.size()) + " and " + std::to_string(lines_b.size()) + " lines";
  }
  return "";
}

std::string CompareBinary(std::string_view a, std::string_view b, double relative_tolerance) {
  const std::optional<BinaryLayout> layout = BinaryLayoutOf(a);
  // The first differing byte is reported when a's layout is unknown, the sizes differ, or b's
  // header is not recognised. When one file is a prefix of the other, the reported byte equals the
  // shorter one's size. Otherwise both files are read with a's layout.
  if (!layout || a.size() != b.size() || BinaryLayoutOf(b).has_value() != layout.has_value()) {
    const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return "byte " + std::to_string(mismatch.first - a.begin()) + " differs (sizes " + std::to_string(a.size()) +
           " and " + std::to_string(b.size()) + " bytes)";
  }
  // Header values are compared too and reported as "header value N".
  const auto count = static_cast<long long>(a.size() / layout->value_size);
  for (long long i = 0; i < count; ++i) {
    const double x = ValueAt(a, layout->value_size, i);
    const double y = ValueAt(b, layout->value_size, i);
    if (!Agree(x, y, relative_tolerance))
      return BinaryPosition(*layout, i) + ": " + Number(x) + " against " + Number(y);
  }
  return "";
}

bool MeansNonFinite(std::string_view word) {
  while (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  std::string lower;
  for (char ch : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower == "nan" || lower == "inf" || lower == "infinity";
}

// The first word of a text that means NaN or infinity, with its position, or "". Words
// here end at every character that cannot be part of a number or a name, so "x=nan," and
// "(inf)" are found too.
std::string NonFiniteInText(std::string_view text) {
  const std::vector<std::string_view> lines = Lines(text);
  // '.', '+', '-' and '_' stay inside a word, so "1.5e-3" stays whole and "nan_count" is not taken
  // for NaN. The word number counts these words, not the ones split at whitespace.
  const auto in_word = [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '.' || ch == '+' || ch == '-' || ch == '_';
  };
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const std::string_view line = lines[l];
    std::size_t w = 0;
    for (std::size_t at = 0; at < line.size();) {
      if (!in_word(line[at])) {
        ++at;
        continue;
      }
      const std::size_t begin = at;
      while (at < line.size() && in_word(line[at])) ++at;
      const std::string_view word = line.substr(begin, at - begin);
      if (MeansNonFinite(word)) return TextPosition(lines, l, w) + ": " + std::string(word);
      ++w;
    }
  }
  return "";
}

// Only the first non-finite value is reported, header values included.
std::string NonFiniteInBinary(std::string_view bytes, const BinaryLayout& layout) {
  const auto count = static_cast<long long>(bytes.size() / layout.value_size);
  for (long long i = 0; i < count; ++i) {
    const double value = ValueAt(bytes, layout.value_size, i);
    if (!std::isfinite(value)) return BinaryPosition(layout, i) + ": " + Number(value);
  }
  return "";
}

}  // namespace

std::string FirstFileDifference(const fs::path& a, const fs::path& b, double relative_tolerance) {
  const std::string bytes_a = ReadFile(a.string());
  const std::string bytes_b = ReadFile(b.string());
  // Identical bytes return before any parsing.
  if (bytes_a == bytes_b) return "";
  // A text file paired with a binary one goes to CompareBinary.
  if (IsText(bytes_a) && IsText(bytes_b)) return CompareText(bytes_a, bytes_b, relative_tolerance);
  return CompareBinary(bytes_a, bytes_b, relative_tolerance);
}

std::string FirstOutputDifference(const fs::path& a, const fs::path& b, const std::vector<ExcludedFiles>& excluded,
                                  double relative_tolerance) {
  // Both folders are filtered by the same patterns.
  const std::set<std::string> files_a = FilesUnder(a, excluded);
  const std::set<std::string> files_b = FilesUnder(b, excluded);
  std::set<std::string> all = files_a;
  all.insert(files_b.begin(), files_b.end());
  for (const std::string& file : all) {
    // Files are visited in the sorted order of their paths across both folders, and only the first
    // difference is returned.
    if (!files_a.contains(file)) return file + ": only in " + b.string();
    if (!files_b.contains(file)) return file + ": only in " + a.string();
    const std::string difference = FirstFileDifference(a / file, b / file, relative_tolerance);
    if (!difference.empty()) return file + ", " + difference;
  }
  return "";
}

// Every file with a non-finite value gets one line of the result, naming its first such value. A
// binary file whose layout is not recognised is not searched.
std::string NonFiniteValues(const fs::path& folder, const std::vector<ExcludedFiles>& excluded) {
  std::string found;
  for (const std::string& file : FilesUnder(folder, excluded)) {
    const std::string bytes = ReadFile((folder / file).string());
    std::string where;
    if (IsText(bytes)) {
      where = NonFiniteInText(bytes);
    } else if (const std::optional<BinaryLayout> layout = BinaryLayoutOf(bytes)) {
      where = NonFiniteInBinary(bytes, *layout);
    }
    if (!where.empty()) found += file + ", " + where + "\n";
  }
  return found;
}

}  // namespace tolvo::test
