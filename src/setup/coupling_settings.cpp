/*
 * Reads the "[ExternalCoupling]" section of the compiled control file into a CouplingSettings. It
 * takes the mode, the two semaphore files, the wait interval, the period letter and the external
 * time step, then three counted lists: grids to read, grids to write and statistics to write. List
 * entries are read token by token, and the first missing or unreadable item ends the run through
 * SectionError with kCouplingSectionError. Write codes are parsed into an exchange kind with
 * per-period file flags. Once all reading is done, every write grid whose code accumulates gets an
 * accumulator laid over the process's held rows.
 */
#include "setup/coupling_settings.h"

#include <algorithm>
#include <optional>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/modelobject.h"

namespace tolvo {
namespace {

constexpr const char* kErrorHead = "FATAL: -----------------error------------\n";
constexpr const char* kPossibleReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// Writes one log entry from the error head, the item text, the reader's name and the possible
// reason, then raises kCouplingSectionError. It never returns, so a caller may dereference its
// optionals right after the check.
[[noreturn]] void SectionError(modelobject& reader, const char* what) {
  reader.log() << kErrorHead << what << reader.name() << kPossibleReason << "[end-entry]";
  RaiseError(kCouplingSectionError);
}

// The list entries are read token by token, so that an entry may stand on one line or
// on several; a missing or overlong token, or a number that does not scan, is nothing.
std::optional<std::string> NameToken(ControlFileStream& in, std::size_t max_length) {
  // An overlong token counts as missing rather than being cut short, so the whole entry fails with
  // the section error.
  std::optional<std::string> token = in.ReadToken();
  if (!token || token->size() > max_length) return std::nullopt;
  return token;
}

std::optional<int> IntToken(ControlFileStream& in) {
  const std::optional<std::string> token = in.ReadToken();
  // A token that is present but does not scan as an integer also gives nothing, and that fails the
  // entry in the same way as a missing token.
  return token ? ParseIntPrefix(*token) : std::nullopt;
}

// Only these five upper-case letters are accepted; 'I' stands for the model step. A lower-case
// letter gives nothing, so ReadPeriod fails.
std::optional<CouplingPeriod> PeriodOf(char letter) {
  switch (letter) {
    case 'I': return CouplingPeriod::Step;
    case 'H': return CouplingPeriod::Hour;
    case 'D': return CouplingPeriod::Day;
    case 'M': return CouplingPeriod::Month;
    case 'Y': return CouplingPeriod::Year;
    default: return std::nullopt;
  }
}

// The period letter is the first character of its line, blanks included.
CouplingPeriod ReadPeriod(modelobject& reader) {
  // A whole line is read rather than a token, so the letter must be the line's first character; a
  // line such as " D", with a leading blank, fails.
  bool had_line_end = false;
  const std::optional<std::string> line = reader.control_file().ReadLine(had_line_end);
  const std::optional<CouplingPeriod> period = line && !line->empty() ? PeriodOf(line->front()) : std::nullopt;
  if (!period) SectionError(reader, "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid ");
  return *period;
}

std::vector<ExternalReadGrid> ReadReadGrids(modelobject& reader, int count) {
  ControlFileStream& in = reader.control_file();
  std::vector<ExternalReadGrid> grids;
  // Each field is read only if the one before it succeeded, so the first failure skips the
  // remaining reads and the entry gives a single error.
  for (int i = 0; i < count; ++i) {
    const std::optional<std::string> file = NameToken(in, kMaxCouplingNameLength);
    const std::optional<std::string> identifier = file ? NameToken(in, kMaxCouplingNameLength) : std::nullopt;
    const std::optional<int> fill = identifier ? IntToken(in) : std::nullopt;
    const std::optional<int> rename = fill ? IntToken(in) : std::nullopt;
    if (!rename) SectionError(reader, "error reading external (read) grid name/entity/fill code/rename code ");
    grids.push_back({*file, *identifier, *fill, *rename});
  }
  // After the last entry the rest of its line is skipped, so the next ReadItem starts on a fresh
  // line; with a count of 0 no entry line is consumed.
  if (count > 0) in.SkipLine();
  return grids;
}

// Three names per entry: file, internal name, write code.
struct NameTriple {
  std::string file;
  std::string name;
  std::string code;
};

// Works like ReadReadGrids, but the third token is a write code with its own, separate length
// limit, and the caller supplies the error text.
std::vector<NameTriple> ReadTriples(modelobject& reader, int count, const char* error_text) {
  ControlFileStream& in = reader.control_file();
  std::vector<NameTriple> entries;
  for (int i = 0; i < count; ++i) {
    const std::optional<std::string> file = NameToken(in, kMaxCouplingNameLength);
    const std::optional<std::string> name = file ? NameToken(in, kMaxCouplingNameLength) : std::nullopt;
    const std::optional<std::string> code = name ? NameToken(in, kMaxCouplingWriteCodeLength) : std::nullopt;
    if (!code) SectionError(reader, error_text);
    entries.push_back({*file, *name, *code});
  }
  if (count > 0) in.SkipLine();
  return entries;
}

// 0 at the zone cells of the process's own rows, nodata at every other held cell.
Grid MakeAccumulator(modelobject& reader, ConstGridView zone_grid) {
  const GridGeometry& g = reader.geometry();
  // Without a zone grid the accumulator covers the strip and stays nodata everywhere; with one, it
  // covers the zone grid's held rows, halo rows included.
  const RowRange held = zone_grid.empty() ? reader.strip() : zone_grid.rows();
  Grid accumulator = reader.matrix(held.first, held.last, 1, g.ncols, g.nrows);
  accumulator.fill(g.nodata_value);
  if (zone_grid.empty()) return accumulator;
  // Only rows that are both held and owned get zeros. For example, held rows 10..51 with strip
  // 11..50 give zeros on rows 11..50, while rows 10 and 51 stay nodata.
  const RowRange own{std::max(held.first, reader.strip().first), std::min(held.last, reader.strip().last)};
  for (int r = own.first; r <= own.last; ++r) {
    const std::span<const double> zone = zone_grid.row(r);
    const std::span<double> sums = accumulator.view().row(r);
    // Columns run from 1 to ncols and index each row span directly, so entry 0 of a row is never
    // touched.
    for (int c = 1; c <= g.ncols; ++c) {
      if (zone[static_cast<std::size_t>(c)] != g.nodata_value) sums[static_cast<std::size_t>(c)] = 0.0;
    }
  }
  return accumulator;
}

}  // namespace

// The inverse of PeriodOf. The final return is reached only for a value outside the five
// enumerators.
char PeriodLetter(CouplingPeriod period) {
  switch (period) {
    case CouplingPeriod::Step: return 'I';
    case CouplingPeriod::Hour: return 'H';
    case CouplingPeriod::Day: return 'D';
    case CouplingPeriod::Month: return 'M';
    case CouplingPeriod::Year: return 'Y';
  }
  return 'I';
}

// "Sum" and "Mean" must match exactly, and any text starting with "SumTotal" selects SumTotal. The
// suffix sets the file flags: "SumTotal_DMY" sets day, month and year; "SumTotal_MY" sets month
// and year; "SumTotal_D" sets day only; plain "SumTotal" sets none. Any other text keeps the kind
// WriteCode starts with.
WriteCode ParseWriteCode(const std::string& text) {
  WriteCode code{.text = text};
  if (text == "Sum") {
    code.kind = ExchangeKind::Sum;
  } else if (text == "Mean") {
    code.kind = ExchangeKind::Mean;
  } else if (text.starts_with("SumTotal")) {
    code.kind = ExchangeKind::SumTotal;
    code.day_file = text.starts_with("SumTotal_D");
    code.month_file = text.starts_with("SumTotal_M") || text.starts_with("SumTotal_DM");
    code.year_file = text == "SumTotal_Y" || text == "SumTotal_MY" || text.starts_with("SumTotal_DMY");
  }
  return code;
}

bool CouplingSettings::HasExternalGroundwaterTable() const {
  // Matches the identifier exactly, over the read grids only.
  return std::ranges::any_of(read_grids, [](const ExternalReadGrid& g) { return g.identifier == "GWTableExtern"; });
}

CouplingSettings GetCouplingParameters(modelobject& reader, const std::string& compiled_control_file,
                                       ConstGridView zone_grid) {
  CouplingSettings settings;
  if (!reader.OpenControlFile(compiled_control_file)) {
    fatal(reader.log(), kCouplingControlFileOpenError, "error opening ", compiled_control_file);
  }
  // A missing section returns default-constructed settings, and the optional search does not treat
  // that as an error.
  if (reader.FindSection("[ExternalCoupling]", false) == 0) return settings;

  reader.ReadItem(settings.mode, "Coupling mode ");
  // A mode of 0 stops reading here, so the rest of the section is not required.
  if (settings.mode == 0) return settings;
  reader.ReadItem(settings.wait_file, "name of the semaphore file ");
  reader.ReadItem(settings.wait_interval_ms, "wait interval for scanning for external grids ");
  settings.period = ReadPeriod(reader);
  reader.ReadItem(settings.external_time_step_min, "the external model's timestep in minutes ");

  // The same count variable is overwritten by each of the three list counts.
  int count = 0;
  reader.ReadItem(count, "number external grids (to read)");
  settings.read_grids = ReadReadGrids(reader, count);

  reader.ReadItem(count, "number external grids (to write)");
  for (NameTriple& entry : ReadTriples(reader, count, "error reading external (write) grid name/entity/Writecode")) {
    // Each write grid starts with an empty accumulator, which is filled in at the end of this
    // function.
    settings.write_grids.push_back({std::move(entry.file), std::move(entry.name), ParseWriteCode(entry.code), {}});
  }

  reader.ReadItem(count, "number external Stats (to write)");
  for (NameTriple& entry :
       ReadTriples(reader, count, "error reading external (write) Statfile name/entity/writecode")) {
    settings.statistics.push_back({std::move(entry.file), std::move(entry.name), ParseWriteCode(entry.code)});
  }

  reader.ReadItem(settings.inform_file, "semaphore file name for informing the external model ");
  reader.ReadItem(settings.inform_text, "semaphore Content for informing the external model ");

  // Accumulators are made only after every item has been read, and only for codes whose
  // accumulates() is true.
  for (ExternalWriteGrid& grid : settings.write_grids) {
    if (grid.code.accumulates()) grid.accumulator = MakeAccumulator(reader, zone_grid);
  }
  return settings;
}

}  // namespace tolvo
