#include "setup/spin_up.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/grid_table.h"
#include "framework/grid_writer.h"
#include "framework/modelobject.h"

namespace tolvo {

namespace {

constexpr const char* kUnitsIdentifier = "HydrologicResponseUnits";
constexpr const char* kMastersIdentifier = "MasterHydrologicResponseUnits";
constexpr const char* kMadeUnitsFile = "All_HydrologicResponseUnits";
constexpr const char* kMadeMastersFile = "Master_HydrologicResponseUnits";

int TakeFreeEntry(modelobject& reader, int start, const char* what) {
  return reader.grids()->TakeFreeEntries(1, {.first = start}, reader.log(),
                                         "when trying to create " + std::string(what) +
                                             " grid: no free grid found in memory (max position " +
                                             std::to_string(kLastGridIndex + 1) + ")");
}

// Calls f(r, c) for the cells of rows `rows` within each row's zone-column range, rows top
// to bottom and columns left to right.
template <typename F>
void ScanCells(const modelobject& reader, RowRange rows, F&& f) {
  const int ncols = reader.geometry().ncols;
  std::span<const ColumnRange> ranges;
  if (const DomainLayout* layout = reader.domain_layout()) ranges = layout->column_ranges;
  for (int r = rows.first; r <= rows.last; ++r) {
    ColumnRange range{1, ncols};
    if (!ranges.empty()) {
      range = static_cast<std::size_t>(r) < ranges.size() ? ranges[static_cast<std::size_t>(r)] : ColumnRange{};
    }
    for (int c = std::max(range.first, 1); c <= std::min(range.last, ncols); ++c) f(r, c);
  }
}

// The units this process meets, in the order of their first cells.
class LocalUnits {
 public:
  struct Unit {
    std::string key;
    int row;
    int col;
  };
  // The local number (1-based) of the unit with the key; a new key starts a unit at (r, c).
  int Number(const std::string& key, int r, int c) {
    const auto [it, added] = numbers_.try_emplace(key, static_cast<int>(units_.size()) + 1);
    if (added) units_.push_back({key, r, c});
    return it->second;
  }
  const std::vector<Unit>& units() const { return units_; }

 private:
  std::unordered_map<std::string, int> numbers_;
  std::vector<Unit> units_;
};

// Collective: the unit list of the whole grid from the units every process met. A key met
// on several processes is one unit whose master cell is the first of its cells in the scan
// order of the whole grid; units are numbered in the order of their master cells.
std::vector<HruRecord> AgreeOnUnits(const std::vector<LocalUnits::Unit>& local) {
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);

  std::vector<int> cells;  // row, column, key length per unit
  std::string keys;
  for (const LocalUnits::Unit& unit : local) {
    cells.insert(cells.end(), {unit.row, unit.col, static_cast<int>(unit.key.size())});
    keys += unit.key;
  }
  const std::array<int, 2> counts = {static_cast<int>(cells.size()), static_cast<int>(keys.size())};
  std::vector<int> all_counts(2 * static_cast<std::size_t>(size));
  MPI_Gather(counts.data(), 2, MPI_INT, all_counts.data(), 2, MPI_INT, 0, MPI_COMM_WORLD);

  std::vector<int> cell_counts(static_cast<std::size_t>(size));
  std::vector<int> key_counts(static_cast<std::size_t>(size));
  std::vector<int> cell_offsets(static_cast<std::size_t>(size));
  std::vector<int> key_offsets(static_cast<std::size_t>(size));
  int total_cells = 0;
  int total_keys = 0;
  for (std::size_t p = 0; p < cell_counts.size(); ++p) {
    cell_counts[p] = all_counts[2 * p];
    key_counts[p] = all_counts[2 * p + 1];
    cell_offsets[p] = total_cells;
    key_offsets[p] = total_keys;
    total_cells += cell_counts[p];
    total_keys += key_counts[p];
  }
  std::vector<int> all_cells(static_cast<std::size_t>(std::max(total_cells, 1)));
  std::string all_keys(static_cast<std::size_t>(std::max(total_keys, 1)), '\0');
  MPI_Gatherv(cells.data(), counts[0], MPI_INT, all_cells.data(), cell_counts.data(), cell_offsets.data(), MPI_INT, 0,
              MPI_COMM_WORLD);
  MPI_Gatherv(keys.data(), counts[1], MPI_CHAR, all_keys.data(), key_counts.data(), key_offsets.data(), MPI_CHAR, 0,
              MPI_COMM_WORLD);

  // Process 0: the first cell of every key, then the keys in the order of those cells.
  std::vector<int> merged_cells;
  std::string merged_keys;
  if (rank == 0) {
    std::map<std::string, std::pair<int, int>> first_cell;
    std::size_t at = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(total_cells); i += 3) {
      const std::pair<int, int> cell{all_cells[i], all_cells[i + 1]};
      const auto length = static_cast<std::size_t>(all_cells[i + 2]);
      std::string key = all_keys.substr(at, length);
      at += length;
      const auto [it, added] = first_cell.try_emplace(std::move(key), cell);
      if (!added) it->second = std::min(it->second, cell);
    }
    std::vector<std::tuple<int, int, const std::string*>> order;
    for (const auto& [key, cell] : first_cell) order.emplace_back(cell.first, cell.second, &key);
    std::sort(order.begin(), order.end());
    for (const auto& [row, col, key] : order) {
      merged_cells.insert(merged_cells.end(), {row, col, static_cast<int>(key->size())});
      merged_keys += *key;
    }
  }

  std::array<int, 2> merged_counts = {static_cast<int>(merged_cells.size()), static_cast<int>(merged_keys.size())};
  MPI_Bcast(merged_counts.data(), 2, MPI_INT, 0, MPI_COMM_WORLD);
  merged_cells.resize(static_cast<std::size_t>(merged_counts[0]));
  merged_keys.resize(static_cast<std::size_t>(merged_counts[1]));
  MPI_Bcast(merged_cells.data(), merged_counts[0], MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(merged_keys.data(), merged_counts[1], MPI_CHAR, 0, MPI_COMM_WORLD);

  std::vector<HruRecord> list{HruRecord{}};
  std::size_t at = 0;
  for (std::size_t i = 0; i < merged_cells.size(); i += 3) {
    const auto length = static_cast<std::size_t>(merged_cells[i + 2]);
    list.push_back(
        {static_cast<long long>(list.size()), merged_keys.substr(at, length), merged_cells[i], merged_cells[i + 1], 0});
    at += length;
  }
  return list;
}

// A class above the limit: the first such cell of the process in its scan.
struct ClassFailure {
  bool failed = false;
  int row = 0;
  int col = 0;
  int grid = 0;  // position in the section, 0-based
  double hru_class = 0;
};

// Collective: when any process met a class above the limit, every process logs the first
// such cell of the whole grid (by its scan order) and fails with 1031, so the entry is
// the same whatever the number of processes and none waits for a failed one.
void AgreeOnClassFailure(modelobject& reader, const ClassFailure& local, const std::vector<HruClassGrid>& grids) {
  struct {
    double cell;
    int rank;
  } mine{std::numeric_limits<double>::infinity(), reader.rank()}, first{};
  if (local.failed) {
    mine.cell = (static_cast<double>(local.row) - 1) * reader.geometry().ncols + local.col;
  }
  MPI_Allreduce(&mine, &first, 1, MPI_DOUBLE_INT, MPI_MINLOC, MPI_COMM_WORLD);
  if (first.cell == std::numeric_limits<double>::infinity()) return;
  std::array<double, 4> detail = {static_cast<double>(local.row), static_cast<double>(local.col),
                                  static_cast<double>(local.grid), local.hru_class};
  MPI_Bcast(detail.data(), 4, MPI_DOUBLE, first.rank, MPI_COMM_WORLD);
  fatal(reader.log(), kHruClassTooLarge, "Creating HRUs resulted in a re-classify result of ", detail[3], " for grid ",
        grids[static_cast<std::size_t>(detail[2])].identifier, " at row=", static_cast<int>(detail[0]),
        " and col=", static_cast<int>(detail[1]),
        ". Only 10'000 Classes are allowed for each grid. Choose a larger class width or use lg2 spacing "
        "to reduce the amount of HRUs.");
}

std::string FileForRank(const std::string& file, int rank) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "_%03d", rank);
  return file + suffix;
}

// Gives every scanned cell its unit's number and every master cell of this process the
// number in the master grid. `cell_units` holds the local unit of each scanned cell in
// scan order (0: no unit).
void NumberCells(const modelobject& reader, RowRange rows, const std::vector<int>& cell_units, const LocalUnits& local,
                 const std::vector<HruRecord>& list, GridView units, GridView masters) {
  std::unordered_map<std::string_view, long long> ids;
  for (std::size_t k = 1; k < list.size(); ++k) ids.emplace(list[k].key, list[k].id);
  std::vector<long long> id_of_local(local.units().size() + 1, 0);
  for (std::size_t u = 0; u < local.units().size(); ++u) {
    const LocalUnits::Unit& unit = local.units()[u];
    const long long id = ids.at(unit.key);
    id_of_local[u + 1] = id;
    const HruRecord& record = list[static_cast<std::size_t>(id)];
    if (record.master_row == unit.row && record.master_col == unit.col) {
      masters(unit.row, unit.col) = static_cast<double>(id);
    }
  }
  std::size_t n = 0;
  ScanCells(reader, rows, [&](int r, int c) {
    const int u = cell_units[n++];
    if (u > 0) units(r, c) = static_cast<double>(id_of_local[static_cast<std::size_t>(u)]);
  });
}

// Row r of a grid as the scan of a process computing every row leaves it in a new grid
// (zeros): nodata in the columns of the row's zone-column range, 0 in the others.
void ScannedOnly(const modelobject& reader, int r, std::span<double> row) {
  const int ncols = reader.geometry().ncols;
  std::fill(row.begin() + 1, row.begin() + 1 + ncols, 0.0);
  ScanCells(reader, {r, r}, [&](int, int c) { row[static_cast<std::size_t>(c)] = reader.geometry().nodata_value; });
}

// The rows of a grid of the lists outside every band (they hold no zone cell) as the set-up
// made them, on process 0: what the grid holds there when one process reads it whole.
class MarginRows {
 public:
  // Collective. `rows_as_made` is asked on process 0, when there are such rows.
  MarginRows(modelobject& reader, int index, const GridRowsAsMade& rows_as_made);
  // Row r as read, when r is a margin row.
  void CopyTo(int r, std::span<double> row) const {
    const auto at = rows_.find(r);
    if (at != rows_.end()) std::ranges::copy(at->second, row.begin());
  }

 private:
  std::map<int, std::vector<double>> rows_;
};

MarginRows::MarginRows(modelobject& reader, int index, const GridRowsAsMade& rows_as_made) {
  const GridGeometry& g = reader.geometry();
  // The bands follow each other without a gap, from the first row with zone cells to the
  // last.
  std::array<int, 2> bounds = {reader.strip().first, -reader.strip().last};
  MPI_Allreduce(MPI_IN_PLACE, bounds.data(), 2, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  const RowRange bands{bounds[0], -bounds[1]};
  // A failure to read them (after its FATAL entry) ends every process together.
  int code = 0;
  if (reader.rank() == 0 && (bands.first > 1 || bands.last < g.nrows)) {
    try {
      rows_as_made(index, [&](int r, std::span<const double> row) {
        if (!bands.contains(r)) rows_.emplace(r, std::vector<double>(row.begin(), row.end()));
      });
    } catch (const ErrorCode& error) {
      code = error.code;
    }
  }
  raise_agreed_error(code);
}

// A grid of the response units and its file: `held` over the rows the process holds,
// `outside(r, row)` the rows of no band on process 0.
struct UnitGridFile {
  GridView held;
  std::string file;
  std::function<void(int, std::span<double>)> outside;
};

// What process 0's own file of a unit grid shows: the whole grid, or its own rows and, of
// the others, what its scan set.
enum class OwnFileOfProcess0 { Whole, OwnRows };

// Process 0 alone: its own file of a unit grid, its rows and, in the rows it does not hold,
// what its scan would have set.
void WriteOwnRowsOfProcess0(modelobject& reader, const std::string& name, const UnitGridFile& grid) {
  const GridGeometry& g = reader.geometry();
  const ConstGridView held = grid.held;
  const ConstGridView weights = reader.rel_cell_area();
  // Its own rows of the coordinate grids, where the run has them (nodata in the others).
  const NetCDFGridWriter::CoordinateGrids coordinates = CoordinateGridsOf(reader.context());
  std::vector<double> row(static_cast<std::size_t>(g.ncols) + 1);
  std::array<std::vector<double>, 2> coordinate_rows;
  WriteGridFileByRows(reader, name, reader.output_formats(), [&](int r) -> GridFileRow {
    const std::span<const double> w = weights.held_row(r);
    const std::span<const double> latitude = FileRow(coordinates.latitude, r, g.nodata_value, coordinate_rows[0]);
    const std::span<const double> longitude = FileRow(coordinates.longitude, r, g.nodata_value, coordinate_rows[1]);
    if (held.rows().contains(r)) return {held.row(r), w, latitude, longitude};
    std::ranges::fill(row, g.nodata_value);
    grid.outside(r, row);
    return {row, w, latitude, longitude};
  });
}

// Collective. Every process writes its own files of the units and their masters (the
// file names with "_" and the rank in three digits) from the rows it holds; process 0's
// shows the whole grid or its own rows (`own_file`). Process 0 then writes the whole grids
// under the plain names, from the rows of every band.
void WriteUnitGrids(modelobject& reader, const UnitGridFile& units, const UnitGridFile& masters,
                    OwnFileOfProcess0 own_file) {
  const OutputFormats& f = reader.output_formats();
  // A process whose own file fails (after its FATAL entry) still hands its rows to process
  // 0, and all end together once the whole grids are written.
  int code = 0;
  const auto own_write = [&code](auto&& write) {
    try {
      if (code == 0) write();
    } catch (const ErrorCode& error) {
      code = error.code;
    }
  };
  for (const UnitGridFile* grid : {&units, &masters}) {
    const std::string own_name = FileForRank(grid->file, reader.rank());
    if (reader.rank() != 0) {
      own_write([&] { reader.WriteGridFile(own_name, grid->held, f.ascii, f.doubles, f.netcdf); });
    } else if (own_file == OwnFileOfProcess0::OwnRows) {
      own_write([&] { WriteOwnRowsOfProcess0(reader, own_name, *grid); });
    }
    if (own_file == OwnFileOfProcess0::Whole) WriteGridFileOfBands(reader, own_name, grid->held, f, grid->outside);
  }
  for (const UnitGridFile* grid : {&units, &masters}) {
    WriteGridFileOfBands(reader, grid->file, grid->held, f, grid->outside);
  }
  raise_agreed_error(code);
}

}  // namespace

double HruClass(double value, const HruClassGrid& grid) {
  const double v = grid.sqrt_spacing ? std::sqrt(std::fabs(value)) : value;
  // Adding 0 turns a class of -0 into 0, so that both give the same key.
  return std::floor(v / grid.class_width) + 0.0;
}

std::string HruKeyPart(double hru_class) {
  char text[64];
  std::snprintf(text, sizeof text, "%04.0f'", hru_class);
  return text;
}

namespace {

// The head of "[SpinUp]", read from the section's first value on: the switch and, when it
// is not 0, doTemperaturePreSpinUp, repeatCnt and numGrids. A value that does not scan
// stays empty, and so do those after it.
struct SpinUpHead {
  std::optional<int> spin_up, do_temperature_pre_spin_up, repeat_count, grid_count;
};

SpinUpHead ReadSpinUpHead(ControlFileStream& file) {
  const auto next_int = [&file](bool skip_rest) {
    const std::optional<std::string> token = file.ReadToken();
    const std::optional<int> value = token ? ParseIntPrefix(*token) : std::nullopt;
    if (skip_rest) file.SkipLine();
    return value;
  };
  SpinUpHead head;
  head.spin_up = next_int(true);
  if (!head.spin_up || *head.spin_up == 0) return head;
  head.do_temperature_pre_spin_up = next_int(false);
  if (!head.do_temperature_pre_spin_up) return head;
  head.repeat_count = next_int(true);
  if (!head.repeat_count) return head;
  head.grid_count = next_int(true);
  return head;
}

}  // namespace

SpinUpSection ReadSpinUpSection(modelobject& reader) {
  SpinUpSection section;
  if (reader.FindSection("[SpinUp]", false) == 0) return section;
  ControlFileStream& file = reader.control_file();
  const SpinUpHead head = ReadSpinUpHead(file);
  const auto required = [&](const std::optional<int>& value, const char* description) {
    if (!value) reader.ControlFileItemError(description, "");
    return *value;
  };
  const int spin_up = required(head.spin_up, "SpinUp-switch not found");
  if (spin_up == 0) return section;
  section.settings.spin_up = spin_up;
  section.settings.do_temperature_pre_spin_up =
      required(head.do_temperature_pre_spin_up, "doTemperaturePreSpinUp not found");
  section.settings.repeat_count = required(head.repeat_count, "repeatCnt not found");
  const int grid_count = required(head.grid_count, "numGrids not found");
  section.classify = grid_count != 0;
  for (int g = 1; g <= grid_count; ++g) {
    const std::string identifier = file.ReadToken().value_or("");
    const std::optional<std::string> width_token = identifier.empty() ? std::nullopt : file.ReadToken();
    const double width = (width_token ? ParseDoublePrefix(*width_token) : std::nullopt).value_or(0.0);
    const std::string spacing = width_token ? file.ReadToken().value_or("") : std::string();
    // A class width of 0 (or one that does not scan) or one that is not finite would class
    // every value alike or not at all.
    if (spacing.empty() || width == 0 || !std::isfinite(width)) {
      reader.ControlFileItemError(" error reading HRU defintions ", "");
    }
    file.SkipLine();
    section.grids.push_back({identifier, width, spacing.find("sqrt") != std::string::npos});
  }
  return section;
}

SpinUpSettings HydrologicResponseUnits::InitSpinUp(modelobject& reader,
                                                   const std::function<void()>& count_registered_grid,
                                                   const GridRowsAsMade& rows_as_made) {
  reader.log() << "DEBUG: Creating HRUs"
               << "[end-entry]";
  list_.assign(1, HruRecord{});
  const std::string name = reader.control_file_name();
  if (!reader.OpenControlFile(name)) {
    fatal(reader.log(), kControlFileOpenError, "Error opening ", name);
  }
  const SpinUpSection section = ReadSpinUpSection(reader);
  reader.CloseControlFile();
  if (section.settings.spin_up == 0) return {};
  if (section.classify) {
    ClassifyFromGrids(reader, section.grids, count_registered_grid);
  } else {
    NumberFromGrid(reader, count_registered_grid, rows_as_made);
  }
  return section.settings;
}

void HydrologicResponseUnits::ClassifyFromGrids(modelobject& reader, const std::vector<HruClassGrid>& grids,
                                                const std::function<void()>& count_registered_grid) {
  grid_table& table = *reader.grids();
  std::vector<ConstGridView> values;
  for (const HruClassGrid& grid : grids) {
    const int index = reader.RequireOneOf3Grids(grid.identifier, "[" + grid.identifier + "]", grid.identifier);
    values.push_back(table[index].values);
  }

  const GridGeometry& g = reader.geometry();
  const RowRange held = reader.strip_with_halo();
  const int units_index = TakeFreeEntry(reader, 1, "HRU");
  units_ = reader.matrix(held.first, held.last, 1, g.ncols, g.nrows);
  reader.RegisterGrid(units_index, kMadeUnitsFile, units_.view(), {}, 0, kUnitsIdentifier, 0, held.first, held.last);
  count_registered_grid();
  // The next entry without a file name, so that no grid of the table is replaced.
  const int masters_index = TakeFreeEntry(reader, units_index + 1, "HRU");
  masters_ = reader.matrix(held.first, held.last, 1, g.ncols, g.nrows);
  reader.RegisterGrid(masters_index, kMadeMastersFile, masters_.view(), {}, 0, kMastersIdentifier, 0, held.first,
                      held.last);
  count_registered_grid();

  const double nodata = g.nodata_value;
  const ConstGridView zone = table.zone_grid().values;
  const DomainLayout* layout = reader.domain_layout();
  const ConstGridView regions = layout != nullptr ? layout->regions : ConstGridView();
  const GridView units = units_.view();
  const GridView masters = masters_.view();

  LocalUnits local;
  std::vector<int> cell_units;
  ClassFailure failure;
  std::string key;
  ScanCells(reader, held, [&](int r, int c) {
    units(r, c) = nodata;
    masters(r, c) = nodata;
    int unit = 0;
    // Only the cells the process computes are classified: the classification grids may
    // be held over the own rows alone, so their values are looked at only there.
    const bool own = regions.empty() || (regions.rows().contains(r) && regions(r, c) == reader.rank());
    const bool classified = own && zone(r, c) > nodata && !values.empty() && values[0](r, c) != nodata;
    if (classified && !failure.failed) {
      key.clear();
      for (std::size_t k = 0; k < values.size(); ++k) {
        const double v = values[k](r, c);
        // The first further grid without a value ends the key.
        if (k > 0 && v == nodata) break;
        const double hru_class = HruClass(v, grids[k]);
        if (hru_class > kLargestHruClass) {
          failure = {true, r, c, static_cast<int>(k), hru_class};
          break;
        }
        key += HruKeyPart(hru_class);
      }
      if (!failure.failed) unit = local.Number(key, r, c);
    }
    cell_units.push_back(unit);
  });
  AgreeOnClassFailure(reader, failure, grids);

  list_ = AgreeOnUnits(local.units());
  NumberCells(reader, held, cell_units, local, list_, units, masters);
  // Process 0's own files show every row as it alone would have made them: its cells, and
  // of the other rows only what the scan sets.
  const auto scanned_only = [&reader](int r, std::span<double> row) { ScannedOnly(reader, r, row); };
  WriteUnitGrids(reader, {units, kMadeUnitsFile, scanned_only}, {masters, kMadeMastersFile, scanned_only},
                 OwnFileOfProcess0::OwnRows);
}

void HydrologicResponseUnits::NumberFromGrid(modelobject& reader, const std::function<void()>& count_registered_grid,
                                             const GridRowsAsMade& rows_as_made) {
  const int units_index = reader.FindGrid(kUnitsIdentifier, true);
  if (units_index == 0) {
    fatal(reader.log(), kHruGridMissing, "standard grid with identifier ", kUnitsIdentifier,
          " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)");
  }
  grid_table& table = *reader.grids();
  const GridGeometry& g = reader.geometry();
  const RowRange held = reader.strip_with_halo();
  const int masters_index = TakeFreeEntry(reader, 1, "HRUMaster");
  masters_ = reader.matrix(held.first, held.last, 1, g.ncols, g.nrows);
  reader.RegisterGrid(masters_index, kMastersIdentifier, masters_.view(), {}, 0, kMastersIdentifier, 0, held.first,
                      held.last);
  count_registered_grid();

  // Every process numbers the cells of its band, all columns of each row's zone-column
  // range, so that a row shared by two bands is numbered alike by both.
  const RowRange rows = reader.strip();
  const GridView units = table[units_index].values;
  const GridView masters = masters_.view();
  LocalUnits local;
  std::vector<int> cell_units;
  ScanCells(reader, rows, [&](int r, int c) {
    masters(r, c) = g.nodata_value;
    char key[512];
    std::snprintf(key, sizeof key, "%0.lf", units(r, c));
    cell_units.push_back(local.Number(key, r, c));
  });
  list_ = AgreeOnUnits(local.units());
  NumberCells(reader, rows, cell_units, local, list_, units, masters);
  // Rows of no band hold no zone cell: the units' grid keeps there what was read.
  const MarginRows read(reader, units_index, rows_as_made);
  const auto as_read = [&read](int r, std::span<double> row) { read.CopyTo(r, row); };
  const auto scanned_only = [&reader](int r, std::span<double> row) { ScannedOnly(reader, r, row); };
  WriteUnitGrids(reader, {units, table[units_index].file_name.value_or(""), as_read},
                 {masters, kMastersIdentifier, scanned_only}, OwnFileOfProcess0::Whole);
}

}  // namespace tolvo
