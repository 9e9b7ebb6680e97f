#pragma once
// The interpolation method of a meteorological input, the first item of the input's
// control-file section, and what each method implies: the files it reads, the station
// geometry it prepares, and how the time loop and the precipitation correction treat its
// input. A number read from the control file becomes a method only through
// interpolation_method_of, which refuses any number outside 1..12.

#include <optional>

namespace tolvo {

enum class InterpolationMethod {
  kInverseDistance = 1,            // idw of the station values
  kRegression = 2,                 // regression parameters per step (regression file)
  kInverseDistanceRegression = 3,  // weighted combination of 1 and 2
  kThiessen = 4,                   // nearest station
  kBilinear = 5,                   // bilinear between stations
  kBilinearResiduals = 6,          // bilinear of residuals + gradients * elevation (two files)
  kBicubicSpline = 7,              // bicubic spline of the station values
  kSplineResiduals = 8,            // splines of residuals + gradients * elevation (two files)
  kReadGrids = 9,                  // ready grids of a grid list
  kElevationRegression = 10,       // elevation-dependent regression fitted every step
  kInverseDistanceElevation = 11,  // idw combined with the regression of 10
  kThiessenLapseRate = 12,         // nearest station corrected by a lapse rate
};

// The method the control file gives as `number`; nothing for a number outside 1..12.
constexpr std::optional<InterpolationMethod> interpolation_method_of(int number) {
  if (number < static_cast<int>(InterpolationMethod::kInverseDistance) ||
      number > static_cast<int>(InterpolationMethod::kThiessenLapseRate)) {
    return std::nullopt;
  }
  return static_cast<InterpolationMethod>(number);
}

// What a method reads and prepares; every flag false unless the method sets it.
struct InterpolationMethodTraits {
  bool station_data = false;       // reads station data files and advances through their records
  bool two_station_files = false;  // residuals and gradients over elevation in two station files
  bool regression_file = false;    // regression parameters of every step from a regression file
  bool fits_each_step = false;     // regression parameters fitted to the station values of every step
  bool station_values = false;     // the station values themselves are interpolated onto the cells
  bool mesh_orientation = false;   // the orientation of the station mesh replaces the anisotropy ellipse
  bool corner_stations = false;    // cells between corner stations chosen at construction
  bool station_mesh = false;       // cubic splines over a station mesh built at construction
};

constexpr InterpolationMethodTraits traits_of(InterpolationMethod method) {
  using enum InterpolationMethod;
  switch (method) {
    case kInverseDistance: return {.station_data = true, .station_values = true};
    case kRegression: return {.regression_file = true};
    case kInverseDistanceRegression: return {.station_data = true, .regression_file = true, .station_values = true};
    case kThiessen: return {.station_data = true, .station_values = true};
    case kBilinear:
      return {.station_data = true, .station_values = true, .mesh_orientation = true, .corner_stations = true};
    case kBilinearResiduals:
      return {.station_data = true,
              .two_station_files = true,
              .station_values = true,
              .mesh_orientation = true,
              .corner_stations = true};
    case kBicubicSpline:
      return {.station_data = true, .station_values = true, .mesh_orientation = true, .station_mesh = true};
    case kSplineResiduals:
      return {.station_data = true,
              .two_station_files = true,
              .station_values = true,
              .mesh_orientation = true,
              .station_mesh = true};
    case kReadGrids: return {};
    // The stations only carry the regression fitted to them.
    case kElevationRegression: return {.station_data = true, .fits_each_step = true};
    case kInverseDistanceElevation: return {.station_data = true, .fits_each_step = true, .station_values = true};
    case kThiessenLapseRate: return {.station_data = true, .station_values = true};
  }
  return {};
}

// Every method but the regression file alone (2) and the ready grids (9).
constexpr bool interpolates_station_data(InterpolationMethod method) { return traits_of(method).station_data; }
// 6 and 8; every other method names one file in its section (the grid list for 9).
constexpr bool reads_two_station_files(InterpolationMethod method) { return traits_of(method).two_station_files; }
constexpr int station_file_count(InterpolationMethod method) { return reads_two_station_files(method) ? 2 : 1; }
// 2 and 3.
constexpr bool reads_regression_file(InterpolationMethod method) { return traits_of(method).regression_file; }
// 10 and 11: the time loop has the regression fitted before the precipitation correction
// and the interpolation of each step.
constexpr bool fits_elevation_regression_each_step(InterpolationMethod method) {
  return traits_of(method).fits_each_step;
}
// The result depends on regression parameters, read (2, 3) or fitted (10, 11).
constexpr bool has_regression_parameters(InterpolationMethod method) {
  return reads_regression_file(method) || fits_elevation_regression_each_step(method);
}
// Every station-data method but the elevation regression alone (10).
constexpr bool interpolates_station_values(InterpolationMethod method) { return traits_of(method).station_values; }
// 5 to 8.
constexpr bool estimates_mesh_orientation(InterpolationMethod method) { return traits_of(method).mesh_orientation; }
// 5 and 6.
constexpr bool uses_corner_stations(InterpolationMethod method) { return traits_of(method).corner_stations; }
// 7 and 8.
constexpr bool uses_station_mesh(InterpolationMethod method) { return traits_of(method).station_mesh; }

}  // namespace tolvo
