#pragma once
// The code grids of the control file ("landuse", "irrigation_codes", "soil_types") hold
// table codes. During set-up each is checked against its table and its codes are
// replaced by table indices, so that every sub-model indexes a table directly with a
// grid value; with a multilayer land-use table the layer codes of its entries are
// checked against the land-use table and replaced by land-use indices as well.
//
// A code is the integer part of a cell value; a value that is not a whole number is
// checked and converted by that same rule (20.7 counts as code 20 and becomes its index).
// Only domain cells (zone value above nodata) are checked (irrigation: only those whose
// code is also above 0); the replacement covers every cell the grid stores. Entries whose
// code differs from their index are logged as "<code> replaced by <index> ...".
//
// Every process calls each check at the same point of the set-up. Each process checks the
// rows it computes; process 0 reports the first bad cell of the whole grid in row order,
// and on a bad code every process raises the same error code. Otherwise every process
// replaces the codes of the rows it holds, and the halo rows are exchanged.

#include <string_view>

#include "framework/matrix.h"
#include "tables/irrigation_table.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_table.h"

namespace tolvo {

class modelobject;

// A code grid of the grid table: its values (the process's rows, at least those it
// computes) with the file name and identifier that name it in messages.
struct CodeGrid {
  GridView values;
  std::string_view file_name;
  std::string_view identifier;
};

// Checks and converts "landuse": against the multilayer table when there is one (whose
// layer codes are then checked against the land-use table, converted and shared with
// every process), otherwise against the land-use table. Called in stage 13.
void check_landuse_Codes(modelobject& reader, const CodeGrid& grid, ConstGridView zone, const LanduseTable& landuse,
                         MultilayerLanduseTable* multilayer);
// Checks and converts "irrigation_codes" (stage 15, only when irrigation is on).
void check_irrig_Codes(modelobject& reader, const CodeGrid& grid, ConstGridView zone, const IrrigationTable& table);
// Checks and converts "soil_types" (stage 16).
void check_SOIL_Codes(modelobject& reader, const CodeGrid& grid, ConstGridView zone, const SoilTable& table);

}  // namespace tolvo
