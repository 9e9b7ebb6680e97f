#pragma once
// The grids of other sub-models that surface routing reads or writes: views into the grid
// table (not owned), taken once at set-up by the routing's shell and bound from there into
// the views of the passes (SurfaceGrids), of the head-driven method (HeadGrids), of the
// sub-step balance (BalanceCells) and of the flow-time zones (ZoneFeedCells).
//
// Written by surface routing: "SurfStorSiltingUp" (the surface water left on a cell [mm])
// and "directflow" (the direct runoff that reaches the river cells [mm]). Everything else
// is read only. Grids that may be missing are empty then.

#include "framework/matrix.h"

namespace tolvo {

struct RoutingInputGrids {
  ConstGridView zone;           // the zone grid: nodata outside the basin
  ConstGridView dem;            // terrain elevation [m]
  ConstGridView regions;        // "MPIRegions": the process computing a cell; empty: all own
  ConstGridView rel_cell_area;  // "RelCellArea": the share of a cell in the basin; empty: 1
  ConstGridView cell_size_x;    // "CellSizeX", "CellSizeY" [m]: with "RelCellArea" only
  ConstGridView cell_size_y;
  GridView storage;           // "SurfStorSiltingUp" [mm]
  GridView directflow;        // "directflow" [mm]
  GridView interflow;         // "interflow" [mm], the soil model's
  ConstGridView river_depth;  // "river_depth", "river_width": > 0 on river cells
  ConstGridView river_width;
  ConstGridView flow_times;  // "flow_times": a cell's flow-time zone; empty: zone 1
};

}  // namespace tolvo
