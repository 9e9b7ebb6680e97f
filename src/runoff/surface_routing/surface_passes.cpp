/*
 * Runs the cell kernels of surface_flow.h over a process's rows, mostly with for_each_row, and
 * applies them through ForOwnCells to the cells the process owns. The land-use lookups take a
 * cell's record from the highest layer that has one; PrepareVegetation fills the date's residue
 * cover and stem diameter, which VegetationAt reads in the flow-path pass, so it has to run first.
 * SettleCellBalances works in two loops: every cell's exchanges first, then every cell's balance.
 * Row-parallel reductions (the vegetation failure, the Courant minimum) write one entry per row
 * and then scan the rows serially in order, so thread scheduling does not change the result.
 * Curvature is computed first and its gaps filled after a halo exchange.
 */
#include "runoff/surface_routing/surface_passes.h"

#include <algorithm>

#include "framework/parallel.h"
#include "tables/landuse_table.h"

namespace tolvo {
namespace {

// Calls body(c) for every own cell of row r.
template <typename Body>
void ForOwnCells(const SurfaceGrids& g, const SurfaceParameters& p, const SurfaceCells& cells, int r, Body&& body) {
  // Columns run 1..ncols; IsOwnCell decides whether the cell lies in the basin and in this
  // process's region.
  for (int c = 1; c <= p.ncols; ++c) {
    if (IsOwnCell(g, p.nodata, cells.rank, r, c)) body(c);
  }
}

}  // namespace

// The table index of the highest layer that has a record at the cell, with its layer
// number; 0 when no layer has one.
int CellLanduseIndex(const SurfaceLanduse& landuse, int r, int c, int& layer) {
  // Without a table no code can be a valid index; `layer` is left as the caller set it.
  if (landuse.table == nullptr) return 0;
  // Searches from the highest layer down, and the first valid code wins: with code 5 in layer 1
  // and code 7 in layer 2, the result is 7 with layer 2.
  for (int k = static_cast<int>(landuse.layers.size()); k >= 1; --k) {
    const ConstGridView& codes = landuse.layers[static_cast<std::size_t>(k) - 1];
    // An empty view means the layer's grid is absent; lower layers are still searched.
    if (codes.empty()) continue;
    const double code = codes(r, c);
    if (code == -9999) continue;
    const int index = static_cast<int>(code);
    // The code is truncated to an int (3.7 gives 3). Codes outside 1..size count as no record, and
    // the search goes on to lower layers.
    if (index < 1 || index > landuse.table->size()) continue;
    layer = k;
    return index;
  }
  return 0;
}

// Index 0 means no record; any other index addresses the table directly, from 1.
const LanduseRecord* CellLanduseRecord(const SurfaceLanduse& landuse, int r, int c, int& layer) {
  const int index = CellLanduseIndex(landuse, r, c, layer);
  return index > 0 ? &(*landuse.table)[index] : nullptr;
}

std::vector<CellVegetation> VegetationOfRecords(const LanduseTable* table) {
  // The vector has one element more than the table, so an element's index equals the table index.
  // Element 0, and the single element that exists without a table, keep the CellVegetation
  // defaults.
  std::vector<CellVegetation> vegetation(table != nullptr ? static_cast<std::size_t>(table->size()) + 1 : 1);
  for (std::size_t index = 1; index < vegetation.size(); ++index) {
    const LanduseRecord& record = (*table)[static_cast<int>(index)];
    CellVegetation& veg = vegetation[index];
    // Residue cover and stem diameter depend on the cell and the date, so they are not set here;
    // VegetationAt adds them per cell.
    veg.cultivation = record.GetSRCultivation();
    veg.k_st = record.GetSRKST();
    veg.crop_dist_x = record.GetSRCropDistX();
    veg.crop_dist_y = record.GetSRCropDistY();
    veg.c_wr = record.GetSRCWR();
    record.GetSRRoughCoeff1(veg.rough1[0], veg.rough1[1], veg.rough1[2]);
    record.GetSRRoughCoeff2(veg.rough2[0], veg.rough2[1], veg.rough2[2]);
  }
  return vegetation;
}

CellVegetation VegetationAt(const SurfaceLanduse& landuse, int r, int c) {
  int layer = 0;
  const int index = CellLanduseIndex(landuse, r, c, layer);
  if (index == 0) return CellVegetation{};
  // A copy by value, so setting the cell's residue and stem values leaves the shared per-record
  // element unchanged.
  CellVegetation veg = landuse.vegetation[static_cast<std::size_t>(index)];
  // Only conserving (1) and non-conserving (2) cultivation read the date grids; other kinds keep
  // residue 0.5 and stem 0.
  if (veg.cultivation == 1 || veg.cultivation == 2) {
    veg.residue_cover = landuse.residue_cover(r, c);
    veg.stem_diameter = landuse.stem_diameter(r, c);
  }
  return veg;
}

VegetationFailure PrepareVegetation(const SurfaceGrids& g, const SurfaceLanduse& landuse, const SurfaceCells& cells,
                                    double nodata, int day, int month, int year,
                                    std::span<VegetationFailure> row_status) {
  // Rows run in parallel; each row writes only its own status entry and its own cells.
  for_each_row(cells.rows, g.zone.ncols(), [&](int r) {
    VegetationFailure& status = row_status[static_cast<std::size_t>(r)];
    // The entry is reset so that a failure from an earlier date does not carry over.
    status = {};
    for (int c = 1; c <= g.zone.ncols(); ++c) {
      if (!IsOwnCell(g, nodata, cells.rank, r, c)) continue;
      int layer = 0;
      const LanduseRecord* record = CellLanduseRecord(landuse, r, c, layer);
      // The defaults are written before the record is checked, so cells without a record, or of
      // cultivation 3, hold 0.5 and 0 for this date.
      landuse.residue_cover(r, c) = 0.5;
      landuse.stem_diameter(r, c) = 0;
      if (record == nullptr) continue;
      const int type = record->GetSRCultivation();
      if (type != 1 && type != 2) continue;
      const double altitude = g.dem(r, c);
      const LanduseValue residue = record->ResidueCoverAt(day, month, year, layer, altitude, r, c);
      // Only non-conserving cultivation asks for a stem diameter; conserving cultivation takes a
      // default-constructed value.
      const LanduseValue stem =
          type == 2 ? record->StemDiameterAt(day, month, year, layer, altitude, r, c) : LanduseValue{};
      // Only the row's first failure is kept, and residue is checked before stem.
      for (const LanduseValue& v : {residue, stem}) {
        if (!v.ok() && !status.failed) status = {v, true};
      }
      // The cell takes the returned values whether or not they reported a failure; the failure
      // reaches the caller through the row status.
      landuse.residue_cover(r, c) = residue.value;
      landuse.stem_diameter(r, c) = stem.value;
    }
  });
  // Rows are scanned in ascending order, so the failure returned is that of the lowest failing
  // row, whichever thread met it.
  for (int r = cells.rows.first; r <= cells.rows.last; ++r) {
    if (row_status[static_cast<std::size_t>(r)].failed) return row_status[static_cast<std::size_t>(r)];
  }
  return {};
}

void LoadDirectRunoff(const SurfaceGrids& g, const SurfaceParameters& p, const SurfaceCells& cells,
                      const SurfaceTracerGrids& tracers, bool keep_storage) {
  for_each_row(cells.rows, g.zone.ncols(), [&](int r) {
    ForOwnCells(g, p, cells, r, [&](int c) {
      const double q = g.directflow(r, c);
      // With keep_storage the storage left from before is kept, with a negative storage clipped to
      // 0.
      const double kept = keep_storage ? std::max(g.storage(r, c), 0.0) : 0.0;
      // Water [mm] is the new runoff plus the kept storage: q 2 mm and kept 3 mm give 5 mm, so a
      // head of 0.005 m, or DEM + 0.005 under method 6.
      const double water = q + kept;
      if (p.method == SurfaceRoutingMethod::kHeadDriven) {
        g.head(r, c) = water / 1000 + g.dem(r, c);
        // Under method 6 the head at the start of the sub-step equals the new head.
        g.head_old(r, c) = g.head(r, c);
      } else {
        g.head(r, c) = water / 1000;
      }
      g.storage(r, c) = water;
      for (std::size_t t = 0; t < tracers.size(); ++t) {
        // The surface carries concentrations: a load over the cell is spread over its runoff.
        const double handed = tracers.runoff_conc[t](r, c);
        // A load is turned into a concentration by dividing it by the runoff, with 0 when there is
        // no runoff: a load of 10 c·mm over q 2 mm gives 5. The mix below weights by water: 2 mm
        // at 5 with 3 mm kept at 10 gives (10 + 30) / 5 = 8.
        const double conc =
            t < tracers.runoff_is_load.size() && tracers.runoff_is_load[t] != 0 ? (q > 0 ? handed / q : 0.0) : handed;
        // The soil model's runoff has decayed over the whole step already.
        tracers.storage_conc[t](r, c) = kept > 0 ? (q * conc + kept * tracers.handover[t](r, c)) / water : conc;
        // The hand-over and runoff tracer grids are cleared once taken into the surface, so a
        // later call cannot count them again.
        tracers.handover[t](r, c) = 0;
        tracers.runoff_conc[t](r, c) = 0;
      }
      // The runoff now lives in the storage; SettleCellBalances refills directflow on river cells.
      g.directflow(r, c) = 0;
    });
  });
}

void RouteFlowPaths(const SurfaceGrids& g, const SurfaceParameters& p, const SurfaceLanduse& landuse,
                    const SurfaceCells& cells, int i, int refresh, std::span<FpeThreadRecord> fpe) {
  // Each thread reports to its own record, indexed by the thread number; a record is started once,
  // on the first row its thread takes.
  for_each_row_by_thread(cells.rows, g.zone.ncols(), [&](int r, int t) {
    FpeThreadRecord& record = fpe[static_cast<std::size_t>(t)];
    if (!record.started()) record.begin_loop();
    ForOwnCells(g, p, cells, r, [&](int c) {
      // Per cell, in this order: the surface's slope and aspect, then the weights, which may turn
      // `kind` to kOther, then the fluxes with that kind. The vegetation is read from the grids
      // PrepareVegetation filled.
      const SlopeAspect surface = SurfaceSlopeAspect(g, p, r, c);
      CellKind kind = surface.kind;
      FlowPathWeights(g, p, r, c, kind, i, surface);
      CellDirectionalFluxes(g, p, VegetationAt(landuse, r, c), r, c, i, refresh, kind, &record);
    });
  });
}

// Caps every own cell's outgoing fluxes for the coming sub-step of dt seconds.
void LimitOutflows(const SurfaceGrids& g, const SurfaceParameters& p, const SurfaceCells& cells, double dt) {
  for_each_row(cells.rows, g.zone.ncols(),
               [&](int r) { ForOwnCells(g, p, cells, r, [&](int c) { LimitOutflowToStorage(g, p, r, c, dt); }); });
}

double CourantTimeStep(const SurfaceGrids& g, const SurfaceParameters& p, const SurfaceCells& cells,
                       std::span<double> row_minimum) {
  // Each row records its smallest cell step; a row without own cells, or without flow, keeps
  // kNoFlowTimeStep.
  for_each_row(cells.rows, g.zone.ncols(), [&](int r) {
    double step = kNoFlowTimeStep;
    ForOwnCells(g, p, cells, r, [&](int c) { step = std::min(step, CellCourantTimeStep(g, p, r, c)); });
    row_minimum[static_cast<std::size_t>(r)] = step;
  });
  // The serial minimum over the rows is the process's step: rows with 40 s and 25 s give 25 s. The
  // reduction across processes is the caller's.
  double step = kNoFlowTimeStep;
  for (int r = cells.rows.first; r <= cells.rows.last; ++r)
    step = std::min(step, row_minimum[static_cast<std::size_t>(r)]);
  return step;
}

namespace {

// Fills q_in and q_out [m3] and the tracer inflow masses of each own cell, reading the neighbours'
// concentrations through the read-only views.
void CellExchanges(const SurfaceGrids& g, const SurfaceParameters& p, const SurfaceCells& cells, double dt,
                   const SurfaceTracerGrids& tracers) {
  for_each_row(cells.rows, g.zone.ncols(), [&](int r) {
    ForOwnCells(g, p, cells, r,
                [&](int c) { CellInflowOutflow(g, p, r, c, dt, tracers.storage_conc_read, tracers.inflow_mass); });
  });
}

}  // namespace

void SettleCellBalances(const SurfaceGrids& g, const SurfaceParameters& p, const SurfaceCells& cells, double dt,
                        const SurfaceTracerGrids& tracers) {
  // The exchanges of every cell first: they read the neighbours' concentrations before
  // any cell's balance changes them.
  CellExchanges(g, p, cells, dt, tracers);
  // cs2 turns a volume into millimetres over the cell: 0.5 m3 on a 10 m cell is 0.5 * 1000 / 100 =
  // 5 mm.
  const double cs2 = p.cellsize * p.cellsize;
  for_each_row(cells.rows, g.zone.ncols(), [&](int r) {
    ForOwnCells(g, p, cells, r, [&](int c) {
      const double q_in = g.q_in(r, c) * 1000 / cs2;
      double q_out = g.q_out(r, c) * 1000 / cs2;
      double s = g.storage(r, c);
      // For the moment the concentration grid holds the tracer mass in c·mm: inflow mass over cs2,
      // less the outflow and plus the storage, both at the concentration from the start of the
      // sub-step.
      for (std::size_t t = 0; t < tracers.size(); ++t) {
        const double conc = tracers.storage_conc[t](r, c);
        tracers.storage_conc[t](r, c) = tracers.inflow_mass[t](r, c) / cs2 - q_out * conc + conc * s;
      }
      // When the outflow exceeds what the cell holds, the outflow is cut by the shortfall: S 2, in
      // 1, out 4 gives s = -1, so out becomes 3 and S 0.
      s = q_in + s - q_out;
      if (s < 0) {
        q_out += s;
        s = 0;
      }
      // From here on q_in and q_out hold millimetres instead of cubic metres.
      g.q_in(r, c) = q_in;
      g.q_out(r, c) = q_out;
      for (std::size_t t = 0; t < tracers.size(); ++t) {
        GridView conc = tracers.storage_conc[t];
        // The mass is divided back by the new storage; an empty cell gets concentration 0.
        conc(r, c) = s > 0 ? conc(r, c) / s : 0;
      }
      // A river cell passes its whole storage into directflow, adding to what is there, and its
      // tracer mass (c·mm) into the runoff grid; its surface is then empty, with head 0.
      if (IsRiverCell(g, r, c)) {
        g.directflow(r, c) += s;
        for (std::size_t t = 0; t < tracers.size(); ++t) {
          tracers.runoff_conc[t](r, c) += tracers.storage_conc[t](r, c) * s;
          tracers.storage_conc[t](r, c) = 0;
        }
        s = 0;
        g.head(r, c) = 0;
      } else {
        g.directflow(r, c) = 0;
        for (std::size_t t = 0; t < tracers.size(); ++t) tracers.runoff_conc[t](r, c) = 0;
        // Any other cell keeps its water on the surface; its head is the depth in metres, and
        // directflow and the runoff tracer are cleared.
        g.head(r, c) = s / 1000;
      }
      g.storage(r, c) = s;
    });
  });
}

void PlanCurvature(GridView curvature, ConstGridView dem, const SurfaceParameters& p, const SurfaceCells& cells) {
  const double nodata = p.nodata;
  const RowRange rows = cells.rows;
  // Without own rows nothing is written, not even the halo.
  if (rows.count() <= 0) return;
  // The halo rows hold no curvature until the exchange brings that of the neighbouring
  // processes' cells; the cells it does not bring (outside the basin) stay without one, so
  // that the filling of gaps at the band's edge takes none of them for a curvature.
  const RowRange held = curvature.rows();
  // Only rows the grid holds and that lie within 1..nrows are reset; columns are clipped to the
  // stored ones.
  for (int r = std::max(held.first, 1); r <= std::min(held.last, p.nrows); ++r) {
    if (rows.contains(r)) continue;
    const ColumnRange stored = curvature.stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, p.ncols); ++c) curvature(r, c) = nodata;
  }
  // The cells the curvature grid stores; the edge rows and columns have no 3 x 3 block.
  for (int r = rows.first; r <= rows.last; ++r) {
    const ColumnRange stored = curvature.stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, p.ncols); ++c) {
      // Cells on the grid's outer rows or columns have no 3 x 3 block and get nodata.
      if (r == 1 || r == p.nrows || c == 1 || c == p.ncols) {
        curvature(r, c) = nodata;
        continue;
      }
      // The block runs row by row from the north-west, the order PlanCurvatureOfBlock expects.
      const std::array<double, 9> block{dem(r - 1, c - 1), dem(r - 1, c), dem(r - 1, c + 1),
                                        dem(r, c - 1),     dem(r, c),     dem(r, c + 1),
                                        dem(r + 1, c - 1), dem(r + 1, c), dem(r + 1, c + 1)};
      curvature(r, c) = PlanCurvatureOfBlock(block, p.cellsize, nodata);
    }
  }
}

void FillCurvatureGaps(GridView curvature, ConstGridView dem, const SurfaceGrids& g, const SurfaceParameters& p,
                       const SurfaceCells& cells, std::vector<std::pair<int, double>>& fills) {
  // Means of the neighbours' computed values only, so that a gap's value does not depend
  // on where the rows of the processes begin.
  fills.clear();
  for (int r = cells.rows.first; r <= cells.rows.last; ++r) {
    const ColumnRange stored = curvature.stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, p.ncols); ++c) {
      // A cell counts as own here when its DEM has data and it is of this rank's region (or there
      // are no regions).
      const bool own = dem(r, c) != p.nodata && (g.regions.empty() || g.regions(r, c) == cells.rank);
      // Only own cells without a curvature are filled.
      if (!own || curvature(r, c) != p.nodata) continue;
      double sum = 0;
      int count = 0;
      for (int d = 1; d <= kDirections; ++d) {
        const int rr = r + kRowOffset[d];
        const int cc = c + kColOffset[d];
        // A neighbour the grid does not store (one beside a cell outside the basin) has no value.
        if (rr < 1 || rr > p.nrows || cc < 1 || cc > p.ncols || !curvature.holds(rr, cc) ||
            curvature(rr, cc) == p.nodata) {
          continue;
        }
        sum += curvature(rr, cc);
        ++count;
      }
      // The fills are collected first and written after the loop, so a filled cell does not feed
      // its neighbours' means. A cell is encoded as r * (ncols + 1) + c, and since c never exceeds
      // ncols it decodes uniquely: with ncols 99, r 3 c 5 gives 305, which yields 3 and 5.
      if (count > 0) fills.emplace_back(r * (p.ncols + 1) + c, sum / count);
    }
  }
  for (const auto& [cell, value] : fills) curvature(cell / (p.ncols + 1), cell % (p.ncols + 1)) = value;
}

}  // namespace tolvo
