// Grid lookup and registration of the model object: the operations on the shared grid
// table through which objects publish their grids and find the grids of others.

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/grid_table.h"
#include "framework/modelobject.h"

namespace tolvo {

std::vector<ColumnRange> modelobject::ZoneNeighbourhoodColumns(RowRange rows) const {
  const DomainLayout* layout = domain_layout();
  if (layout == nullptr || layout->column_ranges.empty() || rows.count() <= 0) return {};
  return NeighbourhoodColumns(layout->column_ranges, rows, geometry().ncols);
}

namespace {

bool IdentifierIs(const grid_entry& entry, std::string_view identifier) {
  return entry.identifier && *entry.identifier == identifier;
}

}  // namespace

int modelobject::FindGrid(std::string_view identifier, bool keep_searching) {
  assert(grids() != nullptr);
  const grid_table& table = *grids();
  if (IdentifierIs(table.zone_grid(), identifier)) return kZoneGridIndex;
  for (int i = 2; i <= kLastGridIndex; ++i) {
    const grid_entry& entry = table[i];
    // Without keep-searching the scan ends at the first entry without values (a stack,
    // or a grid whose values are not attached yet); with it, at the first unused entry.
    if (!entry.file_name) return 0;
    if (!keep_searching && !entry.has_values()) return 0;
    if (IdentifierIs(entry, identifier)) return i;
  }
  return 0;
}

int modelobject::ScanForGrid(std::string_view identifier) const {
  assert(grids() != nullptr);
  const grid_table& table = *grids();
  for (int i = 1; i <= kLastGridIndex; ++i) {
    const grid_entry& entry = table[i];
    if (i >= 2 && !entry.identifier) return 0;
    if (IdentifierIs(entry, identifier)) return i;
  }
  return 0;
}

int modelobject::RequireGrid(std::string_view identifier) {
  if (const int index = ScanForGrid(identifier); index > 0) return index;
  const std::string id(identifier);
  fatal(log(), kMissingGrid, "\n---------------- !!! ERROR !!!  --------------------------\n", id,
        " not found in memory,\nThese data are needed within ", name(),
        " \nif they are interpolated data, please specify an interpolator for\n", id,
        " in the control file or read it in as a standardfile,\n"
        "-----------------------------------------------------------\n");
}

void modelobject::NoneOfGridsFound(const std::string& alternatives) {
  fatal(log(), kMissingGrid, "\n---------------- !!! ERROR !!!  ------------------------------------\n", "Wether ",
        alternatives, " \nwhere found in memory,\n", "One of these data sets has to be present within ", name(), " \n",
        "If the data are to be interpolated, please specify an interpolatior for\n", alternatives,
        " in the control file,\n", "or read it as a standard grid \n",
        "-----------------------------------------------------------------------\n");
}

int modelobject::RequireFirstGrid(std::span<const std::string_view> identifiers) {
  assert(!identifiers.empty());
  if (identifiers.size() == 1) return RequireGrid(identifiers.front());
  for (const std::string_view identifier : identifiers) {
    if (const int index = ScanForGrid(identifier); index > 0) return index;
  }
  std::string alternatives(identifiers.front());
  for (std::size_t i = 1; i < identifiers.size(); ++i) {
    alternatives += i + 1 < identifiers.size() ? ", " : " or ";
    alternatives += identifiers[i];
  }
  NoneOfGridsFound(alternatives);
}

int modelobject::RequireOneOf3Grids(std::string_view a, std::string_view b, std::string_view c) {
  const std::string_view identifiers[] = {a, b, c};
  return RequireFirstGrid(identifiers);
}

int modelobject::RequireOneOf4Grids(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
  const std::string_view identifiers[] = {a, b, c, d};
  return RequireFirstGrid(identifiers);
}

void modelobject::RegisterGrid(int index, std::string_view file_name, GridView values, StackView stack, int levels,
                               std::string_view identifier, int write_code, long long first_row, long long last_row) {
  assert(grids() != nullptr);
  // Only entries 1..999 can hold a grid; anything else would lie outside the table or
  // where no lookup finds it.
  if (index < 1 || index > kLastGridIndex) {
    fatal(log(), kGridEntryError, "no free grid in memory,(max. ", kLastGridIndex + 1, ")!");
  }
  grid_entry& entry = (*grids())[index];
  // An entry is registered when it is free or already holds this grid (a set-up list
  // places a grid before its values are read); another grid's entry is never taken over.
  assert(!entry.identifier || *entry.identifier == identifier);
  // A re-registration keeps the names the entry already has.
  if (!entry.file_name) entry.file_name = std::string(file_name);
  if (!entry.outname) {
    entry.outname = std::string(file_name);
    entry.outname_owned = 1;
  }
  if (!entry.identifier) entry.identifier = std::string(identifier);

  entry.values = values;
  entry.stack = stack;
  entry.levels = levels;
  entry.step_count = 0;
  entry.min_max_started = 0;

  entry.ones = write_code % 10;
  entry.tens = (write_code % 100) / 10;
  const int hundreds = (write_code % 1000) / 100;
  entry.thousands = (write_code % 10000) / 1000;
  entry.minimum_flag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
  entry.maximum_flag = (hundreds == 2 || hundreds == 3) ? 1 : 0;
  entry.first_row = first_row;
  entry.last_row = last_row;

  if (entry.tens != 0) {
    entry.sum = NewAccumulator(values, first_row, last_row);
    entry.sum_name = *entry.file_name;
  }
  if (entry.minimum_flag != 0) {
    entry.minimum = NewAccumulator(values, first_row, last_row);
    entry.minimum_name = *entry.file_name;
  }
  if (entry.maximum_flag != 0) {
    entry.maximum = NewAccumulator(values, first_row, last_row);
    entry.maximum_name = *entry.file_name;
  }
  if (entry.thousands != 0) {
    entry.vegetation_period = NewAccumulator(values, first_row, last_row);
    entry.vegetation_period_name = *entry.file_name;
  }
  if (entry.ones == 8) WriteFilledGridAtRegistration(index);
}

Grid modelobject::NewAccumulator(ConstGridView values, long long first_row, long long last_row) {
  // Rows of the entry the grid does not hold are never accumulated, and store nothing.
  const GridGeometry& g = geometry();
  return AllocateGrid(log(), static_cast<int>(first_row), static_cast<int>(last_row), g.ncols, g.nrows,
                      StoredColumnsOf(values));
}

void modelobject::WriteFilledGridAtRegistration(int index) {
  // Write code 8: the current values are written at once, as filled at set-up.
  WriteGridOutputs(index, true, false);
}

void modelobject::FreeGridEntry(int index) {
  assert(grids() != nullptr);
  if (index < 0 || index >= grid_table::size()) return;
  grid_entry& entry = (*grids())[index];
  entry.file_name.reset();
  entry.identifier.reset();
  entry.ones = 0;
  entry.levels = 0;
  entry.values = {};
  entry.stack = {};
  entry.step_count = 0;
  // The accumulators and their names belong to the entry; the values and the stack
  // belong to their owner and stay.
  entry.sum = {};
  entry.sum_name.clear();
  entry.minimum = {};
  entry.minimum_name.clear();
  entry.maximum = {};
  entry.maximum_name.clear();
  entry.vegetation_period = {};
  entry.vegetation_period_name.clear();
  if (entry.outname_owned == 1) {
    entry.outname.reset();
    entry.outname_owned = 0;
  }
}

}  // namespace tolvo
