#pragma once
// The glaciers as the set-up first counts them: per glacier code its sub-basin (that of its
// first cell), its cells, its area and its elevation range, in the order in which a walk
// over the grid in row order meets the codes. Every process counts the cells it computes
// and hands the counts on to the process whose cells follow, so that process 0 ends with
// the list that one walk over the whole grid makes, sums added in the same order, while
// each process holds only its own rows of the glacier grids.
//
// A cell counts when its sub-basin value is not nodata and its glacier code is above 0; a
// code without a fraction adds no area. The first cell of a glacier sets its elevation
// range; later cells widen it only where they carry no firn. Units as in glacier_list.h.

#include <vector>

#include "framework/matrix.h"
#include "framework/run_context.h"
#include "surface/glacier/glacier_list.h"

namespace tolvo {

struct GlacierCensusGrids {
  ConstGridView fraction;    // "GlacierizedCells"
  ConstGridView codes;       // "GlacierCodes"
  ConstGridView firn_total;  // the grid of "firn_WE_stack", mm (empty: no firn)
  ConstGridView elevation;   // elevation model
  ConstGridView subbasin;    // "zonegrid_soilmodel"
};

// The first cell of a glacier met in another sub-basin than the glacier's first cell.
struct GlacierInTwoSubbasins {
  int code = 0;
  int first_subbasin = 0;  // of the glacier's first cell
  int r = 0, c = 0;
  int subbasin = 0;  // of the cell at row r, column c
};

struct GlacierCensus {
  // One record per glacier code in the order met, with code, subbasin, cell_count, area
  // and the elevation range counted; the other fields as `blank` gave them.
  std::vector<GlacierRecord> records;
  bool conflict = false;  // the walk stopped at `in_two_subbasins`
  GlacierInTwoSubbasins in_two_subbasins;
};

// Collective. Every process passes the grids over (at least) its own rows; `blank` is the
// record a new glacier starts from (its code and sub-basin are set here). The census is
// complete on process 0 only.
GlacierCensus TakeGlacierCensus(const RunContext& run, const GlacierCensusGrids& grids, const GlacierRecord& blank);

}  // namespace tolvo
