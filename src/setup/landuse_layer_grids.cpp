/*
 * Builds the land-use layer grids from "landuse" and a multilayer table. For each layer it
 * allocates a grid over the process's rows and halo and registers it in consecutive free
 * grid-table entries. It sets the process's own zone cells to their layer's code and every other
 * cell to nodata, then exchanges the halo. OwnZoneCells decides which cells are set, and LayerCode
 * looks each code up. A separate check reports a missing "ice_firn" grid.
 */
#include "setup/landuse_layer_grids.h"

#include <algorithm>
#include <string>
#include <vector>

#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/grid_table.h"
#include "framework/halo_exchange.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "setup/derived_grids.h"
#include "tables/multilayer_landuse.h"

namespace tolvo {

namespace {

// The cells whose layer codes this process sets: inside the zone grid and computed here.
class OwnZoneCells {
 public:
  explicit OwnZoneCells(const modelobject& reader)
      : zone_(reader.grids()->zone_grid().values), rank_(reader.rank()), nodata_(reader.geometry().nodata_value) {
    // Without a domain layout, regions_ stays empty and every zone cell counts as this process's.
    if (const DomainLayout* layout = reader.domain_layout()) regions_ = layout->regions;
  }
  bool Contains(int r, int c) const {
    // A zone value must exceed nodata; rows that the zone grid does not hold never count.
    if (zone_.empty() || !zone_.rows().contains(r) || !(zone_(r, c) > nodata_)) return false;
    return regions_.empty() || (regions_.rows().contains(r) && regions_(r, c) == rank_);
  }

 private:
  ConstGridView zone_;
  ConstGridView regions_;
  int rank_;
  double nodata_;
};

// The land-use code of layer `layer` of the multilayer entry that the "landuse" value
// selects; nodata for a value that selects no entry.
double LayerCode(const MultilayerLanduseTable& table, double landuse, int layer, double nodata) {
  const int index = static_cast<int>(landuse);
  if (index < 1 || index > table.size()) return nodata;
  const std::span<const int> codes = table[index].GetLayerCodes();
  // Layer codes are indexed from 1, with entry 0 unused: a span of 3 codes serves layers 1 and 2.
  if (layer < 1 || static_cast<std::size_t>(layer) >= codes.size()) return nodata;
  return codes[static_cast<std::size_t>(layer)];
}

}  // namespace

void LanduseCodeLayers::MakeLanduseLayerGrids(modelobject& reader, const MultilayerLanduseTable& table,
                                              int& grid_count) {
  const int n_layers = table.layers();
  layers_.assign(static_cast<std::size_t>(n_layers) + 1, GridView{});
  const int landuse = reader.FindGrid("landuse", false);
  if (landuse == 0) return;
  grid_table& grids = *reader.grids();
  const ConstGridView codes = grids[landuse].values;
  layers_[0] = grids[landuse].values;

  // The layer grids take consecutive free entries.
  const int first =
      grids.TakeFreeEntries(std::max(n_layers, 1), {}, reader.log(),
                            "no free grid found in memory (at position " + std::to_string(kLastGridIndex + 1) + ")\n");

  const GridGeometry& g = reader.geometry();
  const RowRange rows = reader.context().strip_with_halo();
  const std::vector<ColumnRange> columns = reader.ZoneNeighbourhoodColumns(rows);
  const OwnZoneCells cells(reader);
  for (int j = 1; j <= n_layers; ++j) {
    const std::string name = "landuse" + std::to_string(j);
    // A deque keeps earlier grids in place as new ones are added, so the views registered in the
    // grid table stay valid.
    Grid& grid = grids_.emplace_back(AllocateGrid(reader.log(), rows.first, rows.last, g.ncols, g.nrows, columns));
    const GridView layer = grid.view();
    reader.RegisterGrid(first + j - 1, name, layer, {}, 0, name, 0, rows.first, rows.last);
    layers_[static_cast<std::size_t>(j)] = layer;
    for (int r = rows.first; r <= rows.last; ++r) {
      const ColumnRange stored = layer.stored_columns(r);
      // Column 0 is never set, since the stored range is clipped to 1..ncols.
      for (int c = std::max(stored.first, 1); c <= std::min(stored.last, g.ncols); ++c) {
        // The landuse grid may hold fewer rows than the layer grid; cells in such rows get nodata
        // until the exchange.
        const bool own_cell = cells.Contains(r, c) && codes.rows().contains(r);
        layer(r, c) = own_cell ? LayerCode(table, codes(r, c), j, g.nodata_value) : g.nodata_value;
      }
    }
    ExchangeHalo(reader.context(), layer);
    ++grid_count;
  }
}

void check_ice_firn_grid(modelobject& reader) {
  const grid_table& grids = *reader.grids();
  int position = 1;
  for (; position <= kLastGridIndex; ++position) {
    const grid_entry& entry = grids[position];
    // Scanning stops at the first entry after the zone grid that has no file name. The logged
    // position is where the scan stopped, kLastGridIndex + 1 after a full table.
    if (position > 1 && !entry.file_name) break;
    if (entry.identifier && *entry.identifier == "ice_firn") return;
  }
  reader.log() << "INFO: ice-grid not found in memory (at position " << position << ")"
               << "[end-entry]";
}

}  // namespace tolvo
