/*
 * Prepares the geometry of station interpolation for one input. Prepare runs its steps in a fixed
 * order: the mesh orientation may overwrite the section's slope and ratio, then the slope is
 * turned into radians, the cell coordinates are rotated into two grid-table entries, the
 * anisotropy is checked and the station coordinates are rotated, and then the mean spacing and the
 * corner stations are found. SetMapCoordinates must come first, because the rotation and the
 * corner search read the coordinate views it sets. FreeRotatedGrids undoes the rotation and points
 * the interpolation back at the map coordinates.
 */
#include "meteo/station_geometry/station_geometry.h"

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_table.h"

namespace tolvo {

StationPoints rotated_station_points(const StationFileState& file) {
  // The rotated vectors are empty when the ratio is 1, so the map coordinates serve then; the
  // values are the file's current values in both cases.
  if (file.x_rotated.empty()) return {file.x, file.y, file.values};
  return {file.x_rotated, file.y_rotated, file.values};
}

void StationGeometry::SetMapCoordinates(ConstGridView x, ConstGridView y) {
  coord_x_ = x;
  coord_y_ = y;
  // Until RotateCoordinateGrids runs, the kernels interpolate at the map coordinates.
  interp_x_ = coord_x_;
  interp_y_ = coord_y_;
}

void StationGeometry::Prepare(modelobject& owner, const std::string& input_name, InterpolationMethod method,
                              MeteoSection& section, std::span<StationFileState> files, ConstGridView zone_grid) {
  EstimateMeshOrientation(method, section, files[0]);
  // This comes after EstimateMeshOrientation, which may have replaced the slope, and before the
  // rotation, which reads it through rotation_frame.
  anisotropy_slope_ = section.anisotropy_slope * kMeteoDegreesToRadians;
  RotateCoordinateGrids(owner, input_name, method, section);
  PrepareAnisotropy(owner, method, section, files);
  // The spacing uses the station coordinates rotated just before it, and the corner search uses
  // this spacing, so these steps cannot be reordered.
  MeanStationSpacing(owner, files[0]);
  if (uses_corner_stations(method)) ChooseLookupStations(owner, method, files, zone_grid);
}

void StationGeometry::EstimateMeshOrientation(InterpolationMethod method, MeteoSection& section,
                                              const StationFileState& first) {
  if (!estimates_mesh_orientation(method)) return;
  const MeshOrientation orientation = tolvo::EstimateMeshOrientation(first.x, first.y);
  section.anisotropy_slope = orientation.slope_degrees;
  section.anisotropy_ratio = orientation.ratio;
}

void StationGeometry::RotateCoordinateGrids(modelobject& owner, const std::string& input_name,
                                            InterpolationMethod method, const MeteoSection& section) {
  // The negated test also skips a NaN ratio; a ratio of 1 or more leaves the interpolation on the
  // map coordinates.
  if (!(section.anisotropy_ratio < 1) || !interpolates_station_data(method)) return;
  // Two consecutive entries are taken: x at index and y at index + 1, and FreeRotatedGrids relies
  // on that pairing.
  const int index = owner.grids()->TakeFreeEntries(2, {.taken_by = grid_table::TakenBy::kIdentifier}, owner.log(),
                                                   "no more free grids in memeory, (max. 1000)!");
  const GridGeometry& g = owner.geometry();
  const RowRange rows = owner.strip();
  rotated_x_ = Grid(rows.first, rows.last, g.ncols, g.nrows);
  rotated_y_ = Grid(rows.first, rows.last, g.ncols, g.nrows);
  const std::string x_name = "CoordXRot_" + input_name;
  const std::string y_name = "CoordYRot_" + input_name;
  owner.RegisterGrid(index, x_name, rotated_x_.view(), {}, 0, x_name, 0, rows.first, rows.last);
  rotated_index_ = index;
  owner.RegisterGrid(index + 1, y_name, rotated_y_.view(), {}, 0, y_name, 0, rows.first, rows.last);
  const RotationFrame frame = rotation_frame(g);
  const GridView out_x = rotated_x_.view();
  const GridView out_y = rotated_y_.view();
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      // Only the x grid is tested for nodata, and such a cell gets nodata in both rotated grids.
      if (coord_x_(r, c) == g.nodata_value) {
        out_x(r, c) = g.nodata_value;
        out_y(r, c) = g.nodata_value;
        continue;
      }
      const Point2 p = RotatePoint(frame, coord_x_(r, c), coord_y_(r, c));
      out_x(r, c) = p.x;
      out_y(r, c) = p.y;
    }
  }
  // From here on the kernels and ChooseLookupStations work in the rotated frame.
  interp_x_ = rotated_x_.view();
  interp_y_ = rotated_y_.view();
}

void StationGeometry::FreeRotatedGrids(modelobject& owner) {
  if (rotated_index_ <= 0) return;
  owner.FreeGridEntry(rotated_index_);
  // The y entry is freed only while its identifier is still set.
  if ((*owner.grids())[rotated_index_ + 1].identifier) owner.FreeGridEntry(rotated_index_ + 1);
  rotated_index_ = 0;
  interp_x_ = coord_x_;
  interp_y_ = coord_y_;
  rotated_x_ = Grid();
  rotated_y_ = Grid();
}

void StationGeometry::ClearLookupStations() {
  for (LookupStations& table : lookup_) table = LookupStations{};
}

void StationGeometry::PrepareAnisotropy(modelobject& owner, InterpolationMethod method, const MeteoSection& section,
                                        std::span<StationFileState> files) {
  const double ratio = section.anisotropy_ratio;
  idw_ = MakeIdwSettings(section.idw_weight, section.max_distance, ratio, section.nodata);
  if (!interpolates_station_data(method)) return;
  // The negated test also treats NaN as out of range; for example, a slope of 100 degrees gives
  // about 1.745 rad, which is more than pi/2 and so fatal.
  if (!(anisotropy_slope_ >= -kMeteoHalfPi && anisotropy_slope_ <= kMeteoHalfPi)) {
    fatal(owner.log(), kAnisotropyRange, "anisotropy slope has to range from -90 to +90 degree \n");
  }
  // A ratio of 1 passes, while 0 or 1.2 is fatal.
  if (!(ratio > 0 && ratio <= 1)) {
    fatal(owner.log(), kAnisotropyRange, "ratio of anisotropy has to range from +1 to >0 liegen");
  }
  const RotationFrame frame = rotation_frame(owner.geometry());
  for (int slot = 0; slot < station_file_count(method); ++slot) {
    StationFileState& file = files[static_cast<std::size_t>(slot)];
    file.x_rotated.clear();
    file.y_rotated.clear();
    // For a ratio of exactly 1 the vectors stay empty, so rotated_station_points falls back to the
    // map coordinates.
    if (ratio == 1) continue;
    file.x_rotated.assign(file.x.size(), 0.0);
    file.y_rotated.assign(file.y.size(), 0.0);
    // Index 0 stays 0, keeping the 1-based station layout.
    for (std::size_t k = 1; k < file.x.size(); ++k) {
      const Point2 p = RotatePoint(frame, file.x[k], file.y[k]);
      file.x_rotated[k] = p.x;
      file.y_rotated[k] = p.y;
    }
  }
}

void StationGeometry::MeanStationSpacing(modelobject& owner, const StationFileState& first) {
  owner.log() << "calculating average horizontal and vertical distance to the next station..."
              << "[end-entry]";
  const StationPoints s = rotated_station_points(first);
  spacing_ = tolvo::MeanStationSpacing(s.x, s.y);
  owner.log() << "avg. horizontal distance: " << spacing_.horizontal << " m"
              << "[end-entry]";
  owner.log() << "avg. vertical   distance: " << spacing_.vertical << " m"
              << "[end-entry]";
}

void StationGeometry::ChooseLookupStations(modelobject& owner, InterpolationMethod method,
                                           std::span<const StationFileState> files, ConstGridView zone_grid) {
  const int n_files = station_file_count(method);
  const int regions_index = owner.FindGrid("MPIRegions", false);
  // Without "MPIRegions" every zone cell of the strip is handled; with it, only the cells whose
  // region equals this rank.
  const ConstGridView regions =
      regions_index > 0 ? ConstGridView((*owner.grids())[regions_index].values) : ConstGridView();
  const GridGeometry& g = owner.geometry();
  const RowRange rows = owner.strip();
  // Every slot in use is resized to the strip first; a slot beyond n_files keeps its table.
  for (int f = 0; f < n_files; ++f) lookup_[static_cast<std::size_t>(f)] = LookupStations(rows, g.ncols);
  for (int f = 0; f < n_files; ++f) {
    LookupStations& table = lookup_[static_cast<std::size_t>(f)];
    const StationPoints s = rotated_station_points(files[static_cast<std::size_t>(f)]);
    owner.log() << "choosing look-up-stations...";
    for (int r = rows.first; r <= rows.last; ++r) {
      for (int c = 1; c <= g.ncols; ++c) {
        // Cells outside the zone get no corner stations.
        if (zone_grid(r, c) == g.nodata_value) continue;
        if (!regions.empty() && regions(r, c) != owner.rank()) continue;
        table.at(r, c) = CornersAround(s.x, s.y, interp_x_(r, c), interp_y_(r, c), spacing_);
      }
      // One dot is logged for each row of the strip.
      owner.log() << ".";
    }
    owner.log() << "[end-entry]";
  }
}

}  // namespace tolvo
