#pragma once
// The geometry of the station-data methods of a meteorological input, prepared once at
// construction: the orientation of a station mesh (methods 5 to 8, replaces the section's
// anisotropy slope and ratio), the cell coordinates turned into the frame of the
// anisotropy ellipse ("CoordXRot_<name>", "CoordYRot_<name>", registered when the ratio is
// below 1), the inverse-distance settings and the rotated station coordinates (code 54 for
// a slope or ratio out of range), the mean station spacing, and the corner stations of
// every own cell (methods 5 and 6).
//
// Reads the cell coordinates "CoordX" and "CoordY", the zone grid and "MPIRegions"; owns
// the rotated coordinate grids (and their grid-table entries) and the look-up stations;
// writes the rotated coordinates of the station files and the section's slope and ratio.
// Units: coordinates in metres of the map, the slope in radians.

#include <array>
#include <span>
#include <string>

#include "framework/matrix.h"
#include "framework/modelobject.h"
#include "meteo/inverse_distance.h"
#include "meteo/lookup_stations.h"
#include "meteo/meteo_section.h"
#include "meteo/station_file.h"

namespace tolvo {

// The stations of a file with the coordinates of the anisotropy frame (the map ones when
// the file has no rotated coordinates).
StationPoints rotated_station_points(const StationFileState& file);

class StationGeometry {
 public:
  // The map coordinates of the cells; the interpolation works in them until rotated.
  void SetMapCoordinates(ConstGridView x, ConstGridView y);

  // The whole preparation for the station-data method `method` of `section` over `files`
  // (slot 0 and, for methods 6 and 8, slot 1): mesh orientation, rotation, anisotropy
  // check, mean spacing and the look-up stations. Throws the error code of a failure after
  // its FATAL entry; the rotated grids stay registered until FreeRotatedGrids.
  void Prepare(modelobject& owner, const std::string& input_name, InterpolationMethod method, MeteoSection& section,
               std::span<StationFileState> files, ConstGridView zone_grid);

  // Releases the rotated grids and their grid-table entries; the interpolation goes back
  // to the map coordinates.
  void FreeRotatedGrids(modelobject& owner);
  void ClearLookupStations();

  ConstGridView map_x() const { return coord_x_; }
  ConstGridView map_y() const { return coord_y_; }
  // The coordinates the kernels interpolate at: the rotated grids when the ratio is below
  // 1, else the map ones.
  ConstGridView interpolation_x() const { return interp_x_; }
  ConstGridView interpolation_y() const { return interp_y_; }
  double anisotropy_slope_radians() const { return anisotropy_slope_; }
  const IdwSettings& idw() const { return idw_; }
  const StationSpacing& spacing() const { return spacing_; }
  const LookupStations& lookup(int slot) const { return lookup_[static_cast<std::size_t>(slot)]; }
  RotationFrame rotation_frame(const GridGeometry& g) const { return {anisotropy_slope_, g.xllcorner, g.yllcorner}; }

 private:
  void EstimateMeshOrientation(InterpolationMethod method, MeteoSection& section, const StationFileState& first);
  void RotateCoordinateGrids(modelobject& owner, const std::string& input_name, InterpolationMethod method,
                             const MeteoSection& section);
  void PrepareAnisotropy(modelobject& owner, InterpolationMethod method, const MeteoSection& section,
                         std::span<StationFileState> files);
  void MeanStationSpacing(modelobject& owner, const StationFileState& first);
  void ChooseLookupStations(modelobject& owner, InterpolationMethod method, std::span<const StationFileState> files,
                            ConstGridView zone_grid);

  ConstGridView coord_x_;
  ConstGridView coord_y_;
  double anisotropy_slope_ = 0;  // radians
  IdwSettings idw_;
  StationSpacing spacing_;
  ConstGridView interp_x_;
  ConstGridView interp_y_;
  Grid rotated_x_;
  Grid rotated_y_;
  int rotated_index_ = 0;  // entry of "CoordXRot_<name>" (the y grid follows), 0: none
  std::array<LookupStations, 2> lookup_;
};

}  // namespace tolvo
