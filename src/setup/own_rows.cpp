#include "setup/own_rows.h"

#include <algorithm>
#include <utility>

#include "framework/grid_table.h"
#include "framework/modelobject.h"

namespace tolvo {

int WriteCodeOf(const grid_entry& entry) {
  const int hundreds = (entry.minimum_flag != 0 ? 1 : 0) + (entry.maximum_flag != 0 ? 2 : 0);
  return entry.ones + 10 * entry.tens + 100 * hundreds + 1000 * entry.thousands;
}

void RegisterOwnRowsOf(modelobject& reader, int index, ConstGridView whole, Grid& own) {
  const RowRange rows = reader.strip_with_halo();
  if (rows.count() <= 0 || whole.empty()) return;
  const GridGeometry& g = reader.geometry();
  Grid copy = reader.matrix(rows.first, rows.last, 1, g.ncols, g.nrows);
  const GridView to = copy.view();
  for (int r = rows.first; r <= rows.last; ++r) std::ranges::copy(whole.row(r), to.row(r).begin());
  const grid_entry& entry = (*reader.grids())[index];
  reader.RegisterGrid(index, entry.file_name.value_or(""), to, {}, 0, entry.identifier.value_or(""), WriteCodeOf(entry),
                      rows.first, rows.last);
  own = std::move(copy);
}

void KeepOwnRows(modelobject& reader, int index, Grid& grid) {
  const RowRange rows = reader.strip_with_halo();
  if (rows.count() <= 0 || grid.empty()) return;
  if (grid.rows().first == rows.first && grid.rows().last == rows.last) return;
  Grid own;
  RegisterOwnRowsOf(reader, index, std::as_const(grid).view(), own);
  grid = std::move(own);
}

}  // namespace tolvo
