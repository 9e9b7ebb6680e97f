#include "framework/grid_file_rows.h"

#include <optional>

#include "framework/error_code.h"
#include "framework/fatal.h"

namespace tolvo {

[[noreturn]] void ShortBinaryGrid(DiagnosticsLog& log, const std::string& path) {
  fatal(log, kGridReadError, "error reading double grid ", path);
}

AsciiGridRows::AsciiGridRows(DiagnosticsLog& log, std::FILE* file, const std::string& path, int ncols)
    : log_(log), path_(path), ncols_(ncols), scanner_(file) {
  // The header was read through a scanner of its own, which read ahead.
  std::rewind(file);
  for (int i = 0; i < 6; ++i) {
    scanner_.SkipWord();
    scanner_.Number();
  }
}

void AsciiGridRows::Read(int r, std::span<double> row) {
  for (int c = 1; c <= ncols_; ++c) {
    const long long line = scanner_.Line();
    // A cell's value is a whole word: "1.5.2" read as 1.5 and 0.2 would shift every later
    // cell of the grid by one.
    const std::optional<double> value = scanner_.WholeNumber();
    if (!value) {
      const std::string word = scanner_.PeekWord();
      fatal(log_, kGridReadError, "error reading ascii grid ", path_, " in ASCII-Format in row ", r, ", col ", c,
            (word.empty() ? ": the file ends there" : ": \"" + word + "\" is no number"));
    }
    row[static_cast<std::size_t>(c)] = *value;
    CountValue(line, r);
  }
}

void AsciiGridRows::Finish(int nrows) {
  const std::string extra = scanner_.PeekWord();
  if (extra.empty()) return;
  const long long extra_line = scanner_.Line();
  while (!scanner_.PeekWord().empty() && scanner_.Line() == current_.line) {
    CountValue(current_.line, current_.row);
    scanner_.SkipWord();
  }
  if (long_line_.line != 0) {
    fatal(log_, kGridReadError, "error reading ascii grid ", path_, " in ASCII-Format in row ", long_line_.row,
          ": its line ", long_line_.line, " holds ", long_line_.values, " values, but a row has ", ncols_,
          " (ncols); every value after it would stand in the wrong cell");
  }
  fatal(log_, kGridReadError, "error reading ascii grid ", path_, " in ASCII-Format after row ", nrows, ", col ",
        ncols_, ": \"", extra, "\" on line ", extra_line, " stands beyond the ", nrows, " rows (nrows) of the header");
}

// The values may be spread over the lines in any way; the first line that holds more
// values than a row has is kept to name where an excess of values comes from.
void AsciiGridRows::CountValue(long long line, int r) {
  if (line != current_.line) current_ = {.line = line, .row = r};
  ++current_.values;
  if (long_line_.line == 0 && current_.values > ncols_) long_line_ = current_;
  if (long_line_.line == current_.line) long_line_.values = current_.values;
}

bool ReadByRows(GridFileFormat format) {
  return format == GridFileFormat::Ascii || format == GridFileFormat::DoubleBinary ||
         format == GridFileFormat::FloatBinary;
}

GridFileRows GridRowsOf(DiagnosticsLog& log, std::FILE* file, const std::string& path, GridFileFormat format,
                        int ncols) {
  if (format == GridFileFormat::DoubleBinary) {
    return GridFileRows(std::in_place_type<BinaryGridRows<double>>, log, file, path, ncols);
  }
  if (format == GridFileFormat::FloatBinary) {
    return GridFileRows(std::in_place_type<BinaryGridRows<float>>, log, file, path, ncols);
  }
  return GridFileRows(std::in_place_type<AsciiGridRows>, log, file, path, ncols);
}

}  // namespace tolvo
