/*
 * Reads the grid lists of a control file into the grid table and keeps those grids current during
 * the run. The set-up names the zone grid and elevation model, reads the [standard_grids] lines
 * into positions 3 onward, and then ReadStandardGridValues reads or default-fills their values.
 * After that, ReadVariableGrids places the [variable_grids] in a block of free entries taken from
 * the table. During the run, UpdatePeriodicGrids re-reads periodic standard grids from dated file
 * names, and RestoreSavedValues returns non-persistent ones to their set-up values; a re-read
 * land-use grid also renews the multilayer layer grids. GridLists holds the values, write codes,
 * read codes, positions and counts that tie both lists to the table.
 */
#include "setup/grid_lists.h"

#include <mpi.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/halo_exchange.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/zone_cells.h"
#include "tables/code_grids.h"
#include "tables/multilayer_landuse.h"

namespace tolvo {

namespace {

// Reads the values of a line item by item as a C scanf would: white space is skipped, a
// number is the longest leading part that forms one, a token runs to the next blank.
// After the first value that cannot be read every later one fails as well.
class LineScanner {
 public:
  // Holds a pointer to the text, so the string must outlive the scanner; copying a scanner copies
  // its position and its failed state, which lets a caller try a read on the copy and fall back to
  // the original.
  explicit LineScanner(const std::string& text, std::size_t position = 0) : text_(&text), pos_(position) {}

  // A token is any run of non-blank characters, so "a=b" or "3x" is one token; it fails only when
  // nothing but white space is left.
  std::optional<std::string> Token() {
    if (!SkipSpace()) return Fail<std::string>();
    const std::size_t start = pos_;
    while (pos_ < text_->size() && !IsSpace((*text_)[pos_])) ++pos_;
    return text_->substr(start, pos_ - start);
  }

  // strtol takes a leading sign and the longest run of digits, so "12abc" yields 12 and leaves
  // "abc" for the next read; "abc" fails because no character was used.
  std::optional<int> Int() {
    if (!SkipSpace()) return Fail<int>();
    const char* begin = text_->c_str() + pos_;
    char* end = nullptr;
    // errno is cleared first because strtol sets ERANGE only on overflow and leaves it unchanged
    // otherwise.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // On a 64-bit long, a value such as 3000000000 passes strtol but fails the int range test
    // here, and the position does not advance.
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return Fail<int>();
    pos_ += static_cast<std::size_t>(end - begin);
    return static_cast<int>(value);
  }

  std::optional<double> Real() {
    if (!SkipSpace()) return Fail<double>();
    const char* begin = text_->c_str() + pos_;
    char* end = nullptr;
    // strtod also accepts forms such as "1e-3", "inf" or "nan"; an out-of-range value is not
    // treated as a failure here, because errno is not checked.
    const double value = std::strtod(begin, &end);
    if (end == begin) return Fail<double>();
    pos_ += static_cast<std::size_t>(end - begin);
    return value;
  }

  // What follows the values read so far.
  std::string Rest() const { return text_->substr(std::min(pos_, text_->size())); }

 private:
  static bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
  // Returns false both after an earlier failure and when only white space remains, which makes
  // every read at the end of the line fail.
  bool SkipSpace() {
    if (failed_) return false;
    while (pos_ < text_->size() && IsSpace((*text_)[pos_])) ++pos_;
    return pos_ < text_->size();
  }
  template <typename T>
  std::optional<T> Fail() {
    failed_ = true;
    return std::nullopt;
  }

  const std::string* text_;
  std::size_t pos_;
  bool failed_ = false;
};

// The value text of a keyword: the keyword text from the keyword's first occurrence on,
// cut after its first "="; none when the keyword does not occur.
std::optional<std::string> KeywordValues(const std::string& keywords, std::string_view keyword) {
  const std::size_t at = keywords.find(keyword);
  if (at == std::string::npos) return std::nullopt;
  std::string text = keywords.substr(at);
  if (const std::size_t equals = text.find('='); equals != std::string::npos) text.erase(0, equals + 1);
  return text;
}

// Each keyword is looked up on its own in the whole text, so their order on the line does not
// matter. For "fillcode = 4 readcode=1", fillcode reads 4 from " 4 readcode=1" and readcode reads
// 1. A keyword that is present but has no readable value stores 0, 0.0 or "".
void ReadKeywords(const std::string& keywords, StandardGridLine& line) {
  const auto integer = [&](std::string_view keyword, auto&& store) {
    if (const std::optional<std::string> text = KeywordValues(keywords, keyword)) {
      store(LineScanner(*text).Int().value_or(0));
    }
  };
  integer("fillcode", [&](int v) { line.fill_code = v; });
  integer("readcode", [&](int v) { line.read_code = v; });
  if (const std::optional<std::string> text = KeywordValues(keywords, "defaultValue")) {
    line.default_value = LineScanner(*text).Real().value_or(0.0);
  }
  integer("writecode", [&](int v) { line.write_code = v; });
  if (const std::optional<std::string> text = KeywordValues(keywords, "outname")) {
    line.outname = LineScanner(*text).Token().value_or("");
  }
  if (const std::optional<std::string> text = KeywordValues(keywords, "statfile")) {
    line.statfile = LineScanner(*text).Token().value_or("");
  }
  integer("statcode", [&](int v) { line.statcode = v; });
  if (const std::optional<std::string> text = KeywordValues(keywords, "periodicity")) {
    LineScanner values(*text);
    // The periodicity is set as soon as the keyword occurs, even if none of its values can be
    // read. For "periodicity = 2 D 6" it holds count 2, unit "D" and step 6.
    Periodicity& periodicity = line.periodicity.emplace();
    periodicity.count = values.Int().value_or(0);
    periodicity.unit = values.Token().value_or("");
    periodicity.step = values.Int().value_or(0);
    // The persistence keyword is read only together with periodicity; its first integer is the
    // flag, where any non-zero value counts as persistent, and its second is the number of steps.
    if (const std::optional<std::string> persistence = KeywordValues(keywords, "persistent")) {
      LineScanner flags(*persistence);
      periodicity.persistent = flags.Int().value_or(0) != 0;
      periodicity.persistence_steps = flags.Int().value_or(0);
    }
  }
}

// The next line that holds more than white space; none at the end of the file.
std::optional<std::string> NextLine(ControlFileStream& stream) {
  bool had_line_end = false;
  while (std::optional<std::string> line = stream.ReadLine(had_line_end)) {
    if (std::any_of(line->begin(), line->end(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); })) {
      return line;
    }
  }
  return std::nullopt;
}

// First and last column of the process's own cells in row r.
ColumnRange OwnColumns(const RunContext& run, int r) {
  const DomainLayout* layout = run.domain_layout;
  // Without a domain layout, or with no column ranges in it, the process owns whole rows from
  // column 1 to ncols.
  if (layout == nullptr || layout->column_ranges.empty()) return {1, run.geometry.ncols};
  // The column ranges are indexed directly by the row number r.
  return layout->column_ranges[static_cast<std::size_t>(r)];
}

// Whether the process computes the domain cell (r, c).
bool ComputesCell(const RunContext& run, int r, int c) {
  const DomainLayout* layout = run.domain_layout;
  // With no layout or no region map, every cell counts as computed by this process.
  return layout == nullptr || layout->regions.empty() || layout->regions(r, c) == run.rank;
}

// Sets every stored cell of `target` in `rows` to `value` where `filled(r, c)`, else to
// nodata.
template <typename Filled>
void FillStoredCells(GridView target, RowRange rows, double value, double nodata, Filled&& filled) {
  // The stored columns are clamped to 1..ncols, and the column number indexes the row span
  // directly, so position 0 of each row is never written.
  for_each_row(rows, target.ncols(), [&filled, target, value, nodata](int r) {
    const ColumnRange stored = target.stored_columns(r);
    const std::span<double> row = target.row(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, target.ncols()); ++c) {
      row[static_cast<std::size_t>(c)] = filled(r, c) ? value : nodata;
    }
  });
}

std::string NoFreeGridEntryMessage() {
  return "no free grid found in memory (an Position " + std::to_string(kLastGridIndex + 1) + ")\n";
}

// Closes the reader's control-file stream when the reading ends, also by a failure.
class ControlFileCloser {
 public:
  // Declared right after the file is opened, so the stream closes on every way out of the reading
  // that unwinds the stack.
  explicit ControlFileCloser(modelobject& reader) : reader_(reader) {}
  ~ControlFileCloser() { reader_.CloseControlFile(); }
  ControlFileCloser(const ControlFileCloser&) = delete;
  ControlFileCloser& operator=(const ControlFileCloser&) = delete;

 private:
  modelobject& reader_;
};

// Copies only the columns the process owns in its strip rows; halo rows and cells outside the own
// columns keep what the target held.
void CopyOwnCells(const RunContext& run, ConstGridView from, GridView to) {
  for_each_row(run.strip, run.geometry.ncols, [&run, from, to](int r) {
    const ColumnRange columns = OwnColumns(run, r);
    const std::span<const double> source = from.row(r);
    const std::span<double> target = to.row(r);
    for (int c = std::max(columns.first, 1); c <= columns.last; ++c) target[c] = source[c];
  });
}

}  // namespace

// Rebuilds one layer grid from the land-use grid. In each owned cell that lies in the zone (its
// zone value is above nodata) and is computed by this process, the land-use value is read as a
// 1-based index into the multilayer records, and the cell takes that record's code for the layer;
// every other own cell gets nodata.
void RenewLanduseLayerGrid(const RunContext& run, GridView layer, int layer_number, ConstGridView landuse,
                           const MultilayerLanduseTable& multilayer) {
  const ConstGridView zone = run.grids->zone_grid().values;
  const double nodata = run.geometry.nodata_value;
  const std::span<const MultilayerLanduseRecord> records = multilayer.entries();
  for_each_row(run.strip, run.geometry.ncols,
               [&run, &multilayer, records, zone, landuse, layer, layer_number, nodata](int r) {
                 const ColumnRange columns = OwnColumns(run, r);
                 const std::span<const double> zone_row = zone.row(r);
                 const std::span<const double> landuse_row = landuse.row(r);
                 const std::span<double> row = layer.row(r);
                 for (int c = std::max(columns.first, 1); c <= columns.last; ++c) {
                   if (zone_row[c] > nodata && ComputesCell(run, r, c)) {
                     // After the code check every domain cell holds the index of a multilayer record.
                     const int index = static_cast<int>(landuse_row[c]);
                     assert(index >= 1 && index <= multilayer.size() && layer_number <= multilayer.layers());
                     // A land-use value of 3 selects records[2], the third record.
                     const MultilayerLanduseRecord& record = records[static_cast<std::size_t>(index - 1)];
                     // The layer codes are indexed by the layer number exactly as passed, with no
                     // shift by one.
                     row[c] = record.GetLayerCodes()[static_cast<std::size_t>(layer_number)];
                   } else {
                     row[c] = nodata;
                   }
                 }
               });
}

// The unit names the field whose fall marks the end of a period: for "D", the hour falls back each
// new day; for "M", the day of the month falls at a new month; for "Y", the month falls at a new
// year. The letters are tried in the order shown, so a unit holding several letters takes the
// first one that matches, and a unit with none of them is never re-read.
PeriodField WatchedField(std::string_view unit) {
  if (unit.find('H') != std::string_view::npos) return PeriodField::Hour;
  if (unit.find('D') != std::string_view::npos) return PeriodField::Hour;
  if (unit.find('M') != std::string_view::npos) return PeriodField::DayOfMonth;
  if (unit.find('Y') != std::string_view::npos) return PeriodField::Month;
  return PeriodField::None;
}

// Returns nothing only when the file name or the identifier is missing. A line without a fill code
// still parses, and the caller reports the missing code.
std::optional<StandardGridLine> ParseStandardGridLine(const std::string& line) {
  LineScanner scanner(line);
  std::optional<std::string> file_name = scanner.Token();
  std::optional<std::string> identifier = scanner.Token();
  if (!file_name || !identifier) return std::nullopt;
  StandardGridLine grid;
  grid.file_name = std::move(*file_name);
  grid.identifier = std::move(*identifier);
  // The old form is tried on a copy, so that if the fill code is not there, the keywords are taken
  // from just after the identifier. "a.asc id 4 readcode=1" gives fill code 4 and keywords "
  // readcode=1"; "a.asc id fillcode=4" fails the integer read and takes its fill code from the
  // keywords instead.
  LineScanner old_form = scanner;
  std::string keywords;
  if (const std::optional<int> fill_code = old_form.Int()) {
    grid.fill_code = fill_code;
    keywords = old_form.Rest();
  } else {
    keywords = scanner.Rest();
  }
  // The output name defaults to the file name before the keywords are read, so an "outname"
  // keyword overrides it.
  grid.outname = grid.file_name;
  ReadKeywords(keywords, grid);
  return grid;
}

// --- set-up -------------------------------------------------------------------------------

void GridLists::ReadStandardGrids(modelobject& reader) {
  // The table uses fixed positions: the zone grid sits at kZoneGridIndex and the elevation model
  // at 2, so standard grid k goes to position k + 2.
  grid_table& table = *reader.grids();
  const auto base_grid = [&](int position, const char* section) {
    reader.FindSection(section, true);
    std::string file_name;
    reader.ReadItem(file_name, " Name for ", kMaxLineLength);
    table[position].file_name = std::move(file_name);
    table[position].identifier = section;
  };
  base_grid(kZoneGridIndex, "[zone_grid]");
  base_grid(2, "[elevation_model]");

  reader.FindSection("[standard_grids]", true);
  int n = 0;
  reader.ReadItem(n, "couner/number of grids ");
  // A count of 0 names no grid; a negative count is no count at all, and the grids the
  // run needs would be missed later without a word on why.
  if (n < 0) {
    reader.ControlFileValueError("[standard_grids] of " + reader.control_file_name(), "couner/number of grids",
                                 std::to_string(n), "a count of 0 or more");
  }
  // With n standard grids the last position used is n + 2, which must not pass kLastGridIndex.
  if (n + 2 > kLastGridIndex) {
    reader.log() << "FATAL: " << NoFreeGridEntryMessage() << "[standard_grids] of " << reader.control_file_name()
                 << " declares " << n << " grids; the grid table holds at most " << kLastGridIndex - 2
                 << " besides the zone grid and the elevation model"
                 << "[end-entry]";
    RaiseError(kGridEntryError);
  }
  // Resetting standard_ to n default entries drops the values of any earlier reading; each entry
  // is then filled by its own line, in order.
  grid_count_ = n;
  standard_.clear();
  standard_.resize(static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) ReadStandardGridLine(reader, k);
}

void GridLists::ReadStandardGridLine(modelobject& reader, int k) {
  const std::optional<std::string> text = NextLine(reader.control_file());
  // A missing line (end of file) and a line without a file name or identifier lead to the same
  // error.
  const std::optional<StandardGridLine> line = text ? ParseStandardGridLine(*text) : std::nullopt;
  const std::string number = std::to_string(k);
  if (!line)
    reader.ControlFileItemError("\nerror reading a grid name or identifier " + number + " in\n", reader.name());
  if (!line->fill_code) {
    // A file name with a blank in it splits into a name, an identifier and a rest that
    // holds no fill code: say what was read, so that the split shows.
    reader.ControlFileItemError("\nerror reading the fillcode for standard grid " + number +
                                    " (found neither in old nor in new style standard grid definition) in the line \"" +
                                    *text + "\": read the file name \"" + line->file_name + "\" and the identifier \"" +
                                    line->identifier + "\" (names cannot contain blanks) in\n",
                                reader.name());
  }
  // Without the periodicity keyword, a default Periodicity is used, whose fields are also what the
  // grid entry receives.
  const Periodicity periodicity = line->periodicity.value_or(Periodicity{});
  if (line->file_name.size() > kMaxLineLength || line->identifier.size() > kMaxGridIdentifierLength ||
      line->outname.size() > kMaxLineLength || line->statfile.value_or("").size() > kMaxLineLength ||
      periodicity.unit.size() > kMaxPeriodUnitLength) {
    reader.ControlFileItemError(
        "\nfile name, identifier, output name, statistics file or period unit of standard grid " + number +
            " too long (at most 1200, 100, 1200, 1200 and 99 characters) in\n",
        reader.name());
  }

  // Besides the line's values, the entry's re-read state is reset: the counters that ReReadDue
  // advances, the dated name, and the pending restore.
  const int position = k + 2;
  grid_entry& entry = (*reader.grids())[position];
  entry.file_name = line->file_name;
  entry.identifier = line->identifier;
  entry.fillcode = *line->fill_code;
  entry.readcode = line->read_code;
  entry.defaultValue = line->default_value;
  entry.outname = line->outname;
  entry.outname_owned = 0;
  entry.statfile = line->statfile.value_or("");
  entry.statcode = line->statcode;
  entry.periodicity = periodicity.count;
  entry.periodicity_unit = periodicity.unit;
  entry.periodicity_step = periodicity.step;
  entry.persistent = periodicity.persistent;
  entry.persistence_steps = periodicity.persistence_steps;
  entry.dated_periodic_name.clear();
  entry.restore_pending = false;
  entry.steps_since_reread = 0;
  entry.period_end_counter = 0;
  entry.calendar_rise_counter = 0;
  entry.last_calendar_value = kNoWatchedValue;

  StandardGrid& grid = standard_[static_cast<std::size_t>(k - 1)];
  grid.write_code = line->write_code;
  // The watched field is worked out once here so that UpdatePeriodicGrids does not parse the unit
  // text at each step.
  grid.watched = WatchedField(periodicity.unit);

  grid_table& table = *reader.grids();
  if (line->identifier == "latitude") {
    // The log gives the grid's number k in the list, while the table records its table position k
    // + 2.
    reader.log() << "found latitude grid on position: " << k << "[end-entry]";
    table.latitude_present = true;
    table.latitude_index = position;
  }
  if (line->identifier == "longitude") {
    reader.log() << "found longitude grid on position: " << k << "[end-entry]";
    table.longitude_present = true;
    table.longitude_index = position;
  }
}

// Every grid except the two listed is read only in the process's own rows plus halo; those two go
// whole to process 0 (see whole_on_process0 in the reads below).
bool ReadByOwnRowsOnly(std::string_view identifier) {
  constexpr std::string_view kKeptWhole[] = {"river_links", "MPIRegions"};
  return std::ranges::find(kKeptWhole, identifier) == std::ranges::end(kKeptWhole);
}

// Grids stored only in the columns near the zone; all others are stored as full rows. The two
// grids kept whole are never reduced.
bool ReadByStoredColumns(std::string_view identifier) {
  constexpr std::string_view kByCells[] = {"albedo",
                                           "soil_types",
                                           "flow_times",
                                           "river_depth",
                                           "river_width",
                                           "kolmation",
                                           "SurfStorSiltingUp",
                                           "T_Lower_Boundary_Condition",
                                           "max_ponding_storage",
                                           "irrigation_codes",
                                           "lake_codes",
                                           "landuse",
                                           "slope_angle",
                                           "slope_aspect"};
  // Numbered families: the groundwater model's layers, the snow slides' fractions, the
  // tracers' inputs.
  constexpr std::string_view kFamilies[] = {
      "aquifer_thickness_", "gw_k_x_",       "gw_k_y_",       "gw_storage_coeff_", "gw_boundary_fix_h_",
      "gw_boundary_fix_q_", "gw_kolmation_", "slidefraction", "concflux_tracer_"};
  if (!ReadByOwnRowsOnly(identifier)) return false;
  if (std::ranges::find(kByCells, identifier) != std::ranges::end(kByCells)) return true;
  // A prefix match, so "gw_k_x_3" or "slidefraction2" qualifies.
  return std::ranges::any_of(kFamilies,
                             [identifier](std::string_view family) { return identifier.starts_with(family); });
}

void GridLists::VisitRowsAsMade(modelobject& reader, int position,
                                const std::function<void(int, std::span<const double>)>& visit) const {
  const grid_entry& entry = (*reader.grids())[position];
  // f is the 1-based place among the variable grids; with first_variable_grid_ 10, position 12
  // gives f = 3. With no variable grids it stays 0, and so can never count as one.
  const int f = first_variable_grid_ > 0 ? position - first_variable_grid_ + 1 : 0;
  const bool variable = f >= 1 && f <= variable_grid_count_;
  const bool standard = position >= 3 && position <= standard_grid_count() + 2;
  // Positions outside both lists, such as the zone grid or the elevation model, produce no rows.
  if (!variable && !standard) return;
  // A variable grid is read only when its code is exactly 1, while a standard grid is read for any
  // code of 1 or more, matching the reading at set-up.
  if (variable ? variable_read_codes_[static_cast<std::size_t>(f)] == 1 : entry.readcode >= 1) {
    // The header goes to a record of its own, so that the set-up's header record keeps
    // that of the grid it read last.
    GridFileHeader header;
    const GridInput input = reader.grid_input();
    VisitGridRows({input.run, input.input_directory, input.reader_name, header, input.gif},
                  entry.file_name.value_or(""), {}, visit);
    return;
  }
  // As ReadStandardGridValue and ReadVariableGridLine fill a grid that is not read.
  const GridGeometry& geometry = reader.geometry();
  const ZoneLookup zone = ZoneLookupOf(reader.context());
  // A single row buffer of ncols + 1 values, with index 0 unused, is refilled and passed for every
  // row from 1 to nrows; the visitor must copy what it keeps.
  std::vector<double> row(static_cast<std::size_t>(geometry.ncols) + 1, geometry.nodata_value);
  for (int r = 1; r <= geometry.nrows; ++r) {
    for (int c = 1; c <= geometry.ncols; ++c) {
      // Variable grids are filled in zone cells, and standard grids in cells the zone lookup
      // counts as valued, as in the reads they mirror.
      const bool filled = variable ? zone.in_zone(r, c) : zone.valued(r, c);
      row[static_cast<std::size_t>(c)] = filled ? entry.defaultValue : geometry.nodata_value;
    }
    visit(r, row);
  }
}

void GridLists::FindStoredColumns(const modelobject& reader) {
  // Computed over the strip plus its halo rows, and redone before each list is read, because the
  // grids read next depend on it.
  stored_columns_ = reader.ZoneNeighbourhoodColumns(reader.context().strip_with_halo());
}

std::span<const ColumnRange> GridLists::ColumnsOf(std::string_view identifier) const {
  // An empty span means the grid is stored over full rows, as NewGrid then chooses.
  return ReadByStoredColumns(identifier) ? std::span<const ColumnRange>(stored_columns_)
                                         : std::span<const ColumnRange>();
}

Grid GridLists::NewGrid(modelobject& reader, RowRange rows, std::span<const ColumnRange> columns) {
  const GridGeometry& geometry = reader.geometry();
  // Without column ranges, the rows are allocated over every column from 1 to ncols.
  if (columns.empty()) return reader.matrix(rows.first, rows.last, 1, geometry.ncols, geometry.nrows);
  return AllocateGrid(reader.log(), rows.first, rows.last, geometry.ncols, geometry.nrows, columns);
}

void GridLists::ReadStandardGridValues(modelobject& reader) {
  FindStoredColumns(reader);
  for (int k = 1; k <= standard_grid_count(); ++k) ReadStandardGridValue(reader, k);
  reader.log() << "before reading variable grids" << reader.rank() << "[end-entry]";
  // Every process must reach this barrier, so no process starts the variable grids while another
  // is still reading standard ones.
  MPI_Barrier(MPI_COMM_WORLD);
}

void GridLists::ReadStandardGridValue(modelobject& reader, int k) {
  const int position = k + 2;
  grid_entry& entry = (*reader.grids())[position];
  // A grid whose values are already present, or one named "river_links", is left to whatever holds
  // it, and so keeps no values here.
  if (entry.has_values() || entry.identifier == "river_links") return;
  const GridGeometry& geometry = reader.geometry();
  const std::string& identifier = *entry.identifier;
  Grid& values = standard_[static_cast<std::size_t>(k - 1)].values;
  const int write_code = standard_[static_cast<std::size_t>(k - 1)].write_code;

  const bool own_rows_only = ReadByOwnRowsOnly(identifier);
  const std::span<const ColumnRange> columns = ColumnsOf(identifier);
  if (entry.readcode < 1) {
    // A grid read whole gets the rows this process holds, if any, rather than its strip with halo.
    const RowRange rows = own_rows_only ? reader.context().strip_with_halo() : reader.held_rows_or_none();
    values = NewGrid(reader, rows, columns);
    const ZoneLookup zone = ZoneLookupOf(reader.context());
    FillStoredCells(values.view(), rows, entry.defaultValue, geometry.nodata_value,
                    [&zone](int r, int c) { return zone.valued(r, c); });
    reader.RegisterGrid(position, identifier, values.view(), {}, 0, identifier, write_code, rows.first, rows.last);
    // Filling covers the halo rows from the zone lookup, and the exchange then brings them in line
    // with the neighbours' own rows.
    ExchangeHalo(reader.context(), values.view());
  } else {
    ReadGrid(reader.grid_input(), *entry.file_name, values,
             {.fill_mode = entry.fillcode,
              .allocate = true,
              .log = true,
              .default_value = entry.defaultValue,
              .strict_fill = true,
              .whole_on_process0 = !own_rows_only,
              .halo_rows = true,
              .columns = columns});
    reader.RegisterGrid(position, *entry.file_name, values.view(), {}, 0, identifier, write_code, values.rows().first,
                        values.rows().last);
  }

  // A grid re-read for a while keeps its values from the set-up, to return to them when the
  // while has passed. Only the own cells go back (the halo is exchanged afterwards), so only
  // the own rows are kept; a grid that is never re-read keeps no copy.
  const RowRange own = reader.strip();
  // Needs a periodic grid that is not persistent and a process that owns at least one row; for the
  // others, saved_values stays empty.
  if (entry.periodicity > 0 && !entry.persistent && own.count() > 0) {
    entry.saved_values = NewGrid(reader, own, columns);
    const ConstGridView from = std::as_const(values).view();
    const GridView to = entry.saved_values.view();
    for_each_row(own, geometry.ncols, [from, to](int r) {
      const ColumnRange stored = to.stored_columns(r);
      // A row with no stored columns copies nothing; otherwise only its stored part is copied, at
      // the same column offsets.
      if (stored.empty()) return;
      const std::span<const double> row = from.row(r).subspan(static_cast<std::size_t>(stored.first),
                                                              static_cast<std::size_t>(stored.last - stored.first + 1));
      std::ranges::copy(row, to.row(r).begin() + stored.first);
    });
  }
}

int GridLists::ReadVariableGrids(modelobject& reader, const std::string& control_file) {
  if (!reader.OpenControlFile(control_file)) {
    reader.log() << "FATAL: error opening " << control_file << "[end-entry]";
    RaiseError(kControlFileOpenError);
  }
  const ControlFileCloser closer(reader);
  reader.FindSection("[variable_grids]", true);
  int m = 0;
  reader.ReadItem(m, " number of variable grids ");
  if (m < 0) {
    reader.ControlFileValueError("[variable_grids] of " + control_file, "number of variable grids", std::to_string(m),
                                 "a count of 0 or more");
  }
  FindStoredColumns(reader);
  // All variable-grid state is cleared first, so a failed or empty list leaves no positions from
  // an earlier call.
  variable_values_.clear();
  variable_read_codes_.clear();
  variable_grid_count_ = 0;
  first_variable_grid_ = 0;
  if (m > 0) {
    // The variable grids follow each other from the first free entry on.
    const int first = reader.grids()->TakeFreeEntries(
        m, {}, reader.log(),
        NoFreeGridEntryMessage() + "[variable_grids] of " + control_file + " declares " + std::to_string(m) +
            " grids, more than the grid table has free entries (it holds " + std::to_string(kLastGridIndex) +
            " grids in all)");
    first_variable_grid_ = first;
    // The read codes are indexed by f from 1 (index 0 unused), while the values are indexed by f -
    // 1.
    variable_read_codes_.assign(static_cast<std::size_t>(m) + 1, 0);
    variable_values_.resize(static_cast<std::size_t>(m));
    // Variable grid f goes to position first + f - 1; with first = 12, grids 1 to 3 land at 12, 13
    // and 14.
    for (int f = 1; f <= m; ++f) ReadVariableGridLine(reader, f, first + f - 1);
  }
  variable_grid_count_ = m;
  // grid_count_ then counts both lists, which is why UpdatePeriodicGrids caps its range at the
  // standard grids.
  grid_count_ += m;
  return m;
}

void GridLists::ReadVariableGridLine(modelobject& reader, int f, int position) {
  const std::optional<std::string> text = NextLine(reader.control_file());
  const std::string empty;
  // A missing line is scanned as empty text, so every value fails and the error below reports it.
  LineScanner scanner(text ? *text : empty);
  const std::optional<std::string> file_name = scanner.Token();
  const std::optional<std::string> identifier = scanner.Token();
  const std::optional<int> fill_code = scanner.Int();
  const std::optional<double> default_value = scanner.Real();
  const std::string number = std::to_string(f);
  // Once one read fails, all later ones fail too, so a missing default value also covers a missing
  // file name, identifier or fill code.
  if (!default_value) {
    std::string read = "\nfile for vargrid " + number +
                       " or the identifier or the fillcode or the defaultvalue (which is new in version 7.7)";
    if (text) {
      read += " in the line \"" + *text + "\": read the file name \"" + file_name.value_or("") +
              "\" and the identifier \"" + identifier.value_or("") + "\" (names cannot contain blanks)";
    }
    reader.ControlFileItemError(read + " in ", reader.name());
  }
  if (file_name->size() > kMaxLineLength || identifier->size() > kMaxGridIdentifierLength) {
    reader.ControlFileItemError(
        "\nfile name or identifier of vargrid " + number + " too long (at most 1200 and 100 characters) in ",
        reader.name());
  }
  int write_code = 0;
  int read_code = 0;
  // The write and read codes are separate items that follow the grid line, not values on that
  // line.
  reader.ReadItem(write_code, "Writegrid for a variable grid ");
  reader.ReadItem(read_code, "Readgrid for a variable grid ");
  variable_read_codes_[static_cast<std::size_t>(f)] = read_code;

  const GridGeometry& geometry = reader.geometry();
  Grid& values = variable_values_[static_cast<std::size_t>(f - 1)];
  const bool own_rows_only = ReadByOwnRowsOnly(*identifier);
  const std::span<const ColumnRange> columns = ColumnsOf(*identifier);
  // Only code 1 reads a file; any other code fills the zone cells with the default value from the
  // line.
  if (read_code == 1) {
    ReadGrid(reader.grid_input(), *file_name, values,
             {.fill_mode = *fill_code,
              .allocate = true,
              .log = true,
              .strict_fill = true,
              .whole_on_process0 = !own_rows_only,
              .halo_rows = true,
              .columns = columns});
  } else {
    const RowRange rows = own_rows_only ? reader.context().strip_with_halo() : reader.held_rows_or_none();
    values = NewGrid(reader, rows, columns);
    const ZoneLookup zone = ZoneLookupOf(reader.context());
    FillStoredCells(values.view(), rows, *default_value, geometry.nodata_value,
                    [&zone](int r, int c) { return zone.in_zone(r, c); });
  }
  reader.RegisterGrid(position, *file_name, values.view(), {}, 0, *identifier, write_code, values.rows().first,
                      values.rows().last);
  grid_entry& entry = (*reader.grids())[position];
  entry.fillcode = *fill_code;
  entry.defaultValue = *default_value;
  entry.readcode = read_code;
}

// --- during the run --------------------------------------------------------------------

void GridLists::UpdatePeriodicGrids(modelobject& reader, const ModelDate& date, int /*step_minutes*/) {
  grid_table& table = *reader.grids();
  // The range stops at the standard grids even after grid_count_ has grown by the variable grids,
  // which are never re-read.
  const int last = std::min(grid_count_ + 2, standard_grid_count() + 2);
  for (int position = 3; position <= last; ++position) {
    grid_entry& entry = table[position];
    if (entry.periodicity <= 0) continue;
    // standard_ is 0-based, and position 3 is its first entry.
    StandardGrid& grid = standard_[static_cast<std::size_t>(position - 3)];
    // A grid whose values another part of the set-up holds ("river_links") is not re-read.
    if (grid.values.empty()) continue;
    // A grid that is not due but is waiting to be restored counts steps after its re-read. With
    // persistence_steps 3, the third such step restores it; a count of 0 or less is never matched
    // by the increment.
    if (ReReadDue(entry, grid.watched, date)) {
      ReRead(reader, position, grid, date);
    } else if (entry.restore_pending) {
      ++entry.steps_since_reread;
      if (entry.steps_since_reread == entry.persistence_steps) RestoreSavedValues(reader, position);
    }
  }
}

// Counts rises and falls of the watched field. With unit "D" (hour watched), periodicity 1 and
// step 6: the hour falls from 23 to 0, setting period_end_counter to 1 and calendar_rise_counter
// to 1; hours 1 to 5 raise the rise counter to 6, so the re-read falls due at hour 5. An unchanged
// value (several steps in one hour) changes neither counter.
bool GridLists::ReReadDue(grid_entry& entry, PeriodField watched, const ModelDate& date) {
  long long value = 0;
  switch (watched) {
    case PeriodField::None: return false;
    case PeriodField::Hour: value = date.hour; break;
    case PeriodField::DayOfMonth: value = date.day; break;
    case PeriodField::Month: value = date.month; break;
  }
  if (value > entry.last_calendar_value) ++entry.calendar_rise_counter;
  if (value < entry.last_calendar_value) {
    ++entry.period_end_counter;
    entry.calendar_rise_counter = 1;
    // The N-th period passed without its re-read (the run began late in it, or the field
    // never rose M times): this period end begins the count again.
    if (entry.period_end_counter > entry.periodicity) entry.period_end_counter = 1;
  }
  // The value is kept even when no re-read falls due, so the next call compares against this step.
  entry.last_calendar_value = static_cast<int>(value);
  return entry.period_end_counter == entry.periodicity && entry.calendar_rise_counter == entry.periodicity_step;
}

void GridLists::ReRead(modelobject& reader, int position, StandardGrid& grid, const ModelDate& date) {
  grid_entry& entry = (*reader.grids())[position];
  std::vector<char> name(entry.file_name->size() + 64);
  // The date is appended as year, month, day and hour with zero padding; file "lai" at 6 o'clock
  // on 15 July 2001 gives "lai_2001071506".
  std::snprintf(name.data(), name.size(), "%s_%04lld%02lld%02lld%02lld", entry.file_name->c_str(), date.year,
                date.month, date.day, date.hour);
  entry.dated_periodic_name = name.data();
  ReadGrid(reader.grid_input(), entry.dated_periodic_name, grid.values,
           {.fill_mode = entry.fillcode,
            .log = true,
            .default_value = entry.defaultValue,
            .strict_fill = true,
            .whole_on_process0 = !ReadByOwnRowsOnly(*entry.identifier),
            .halo_rows = true});
  // The land-use codes are checked before the layer grids are rebuilt, because
  // RenewLanduseLayerGrid uses each value directly as a record index.
  if (position == landuse_.position) {
    // The sub-models and the layer grids read land-use values as table indices.
    if (landuse_.landuse != nullptr) {
      check_landuse_Codes(reader, CodeGrid{grid.values.view(), entry.dated_periodic_name, *entry.identifier},
                          reader.grids()->zone_grid().values, *landuse_.landuse, landuse_.multilayer);
    }
    RenewLanduseLayers(reader, std::as_const(grid.values).view());
  }
  ExchangeHalo(reader.context(), grid.values.view());
  // Both counters restart at 0, so the next period end makes period_end_counter 1, as described in
  // ReReadDue.
  entry.period_end_counter = 0;
  entry.calendar_rise_counter = 0;
  // A persistent grid keeps the re-read values until its next re-read; the others are marked to
  // return to the set-up values after persistence_steps further steps.
  if (!entry.persistent) {
    entry.steps_since_reread = 0;
    entry.restore_pending = true;
  }
}

void GridLists::RenewLanduseLayers(modelobject& reader, ConstGridView landuse) {
  if (landuse_.multilayer == nullptr) return;
  for (std::size_t j = 0; j < landuse_.layers.size(); ++j) {
    // Layer j of the list is given layer number j + 1.
    RenewLanduseLayerGrid(reader.context(), landuse_.layers[j], static_cast<int>(j) + 1, landuse, *landuse_.multilayer);
    // Neighbouring processes read the layer grids in their halo rows, as after set-up.
    ExchangeHalo(reader.context(), landuse_.layers[j]);
  }
}

void GridLists::RestoreSavedValues(modelobject& reader, int position) {
  grid_entry& entry = (*reader.grids())[position];
  // Only the own cells are copied back from the set-up copy; the halo is then filled by the
  // exchange, as the saving in ReadStandardGridValue assumes.
  CopyOwnCells(reader.context(), std::as_const(entry.saved_values).view(), entry.values);
  ExchangeHalo(reader.context(), entry.values);
  entry.restore_pending = false;
}

void GridLists::WriteStandardGrids(modelobject& reader, const ModelDate& date) {
  reader.current_date() = date;
  // Every entry the set-up filled before the variable grids; only the standard grids
  // among them carry a write code.
  const int last = variable_grid_count_ > 0 ? first_variable_grid_ - 1 : grid_count_ + 2;
  for (int position = 2; position <= last; ++position) reader.WriteGridOutputs(position, true, false);
}

void GridLists::WriteVariableGrids(modelobject& reader, const ModelDate& date) {
  reader.current_date() = date;
  // The variable grids occupy consecutive positions from first_variable_grid_, as
  // ReadVariableGrids placed them.
  for (int i = 0; i < variable_grid_count_; ++i) reader.WriteGridOutputs(first_variable_grid_ + i, true, false);
}

}  // namespace tolvo
