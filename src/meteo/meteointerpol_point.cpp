// The value of a meteorological input at a single point, and its regression parameters.

#include "meteo/lookup_stations.h"
#include "meteo/meteointerpol.h"
#include "meteo/regression_kernels.h"
#include "meteo/result_postprocess.h"

namespace tolvo {

// Station values are read from index 1 up to n_stations, so the scratch buffer takes one slot more
// than the first station file has stations.
int meteointerpol::PointScratchSize() const { return station_files_[0].n_stations + 1; }

// Uses the stations of the first file in rotated coordinates, and takes the anisotropic kernel
// whenever the configured ratio is below 1.
double meteointerpol::InverseDistanceAt(std::span<double> scratch, double x, double y) const {
  const StationPoints s = rotated_stations(0);
  const IdwSettings& idw = station_geometry_.idw();
  return idw.ratio < 1 ? InverseDistanceAnisotropic(s, scratch, x, y, idw) : InverseDistance(s, scratch, x, y, idw);
}

// The missing marker is one below the negated nodata: with nodata 9999 it is -10000, and every
// value below -9999 counts as missing.
double meteointerpol::InterpolateAtPoint(std::span<double> scratch, double x, double y, double z) {
  const double n = section_.nodata;
  const double missing = -n - 1;
  const double grid_nodata = geometry().nodata_value;
  // With monthly scenario grids there is no table to update here, so a point then gets no scenario
  // adjustment at all.
  const bool scenario_table = section_.szen_use == 1 && !section_.monthly_scenario_grids();
  if (scenario_table) UpdateScenarioDay(section_.scenario_table, current_date());

  double xi = x;
  double yi = y;
  // Only the inverse-distance, bilinear and spline paths use the rotated coordinates; regression,
  // Thiessen and lapse rate keep the map coordinates x and y.
  if (section_.anisotropy_ratio < 1 && x != grid_nodata && y != grid_nodata) {
    const Point2 p = RotatePoint(station_geometry_.rotation_frame(geometry()), x, y);
    xi = p.x;
    yi = p.y;
  }
  const RegressionParameters& regression = regression_.parameters;
  // Residual plus gradient times elevation: residual 2, gradient -0.0065 and z 1000 give -4.5, and
  // missing if either part is missing.
  const auto both = [&](double first, double second) {
    return first < -n || second < -n ? missing : first + second * z;
  };

  double v = missing;
  switch (method_) {
    case InterpolationMethod::kInverseDistance: v = InverseDistanceAt(scratch, xi, yi); break;
    case InterpolationMethod::kRegression:
    case InterpolationMethod::kElevationRegression: v = RegressionAt(regression, n, grid_nodata, x, y, z); break;
    case InterpolationMethod::kInverseDistanceRegression:
    case InterpolationMethod::kInverseDistanceElevation: {
      const double w = InverseDistanceAt(scratch, xi, yi);
      const double r = RegressionAt(regression, n, grid_nodata, x, y, z);
      const double f = section_.idw_fraction;
      // Blends by idw_fraction when both parts exist: f 0.7, w 10, r 20 give 13. If only one
      // exists, that one is used; if neither exists, r is returned, which is itself missing.
      v = w >= -n && r >= -n ? f * w + (1 - f) * r : (w >= -n ? w : r);
      break;
    }
    case InterpolationMethod::kThiessen: v = ThiessenAt(stations(0), scratch, x, y, n); break;
    case InterpolationMethod::kBilinear:
    case InterpolationMethod::kBilinearResiduals: {
      const StationPoints first = rotated_stations(0);
      const CornerStations corners = CornersAround(first.x, first.y, xi, yi, station_geometry_.spacing());
      v = BilinearAt(first, corners, scratch, xi, yi, station_geometry_.idw());
      if (method_ == InterpolationMethod::kBilinearResiduals) {
        v = both(v, BilinearAt(rotated_stations(1), corners, scratch, xi, yi, station_geometry_.idw()));
      }
      break;
    }
    // At a single point the spline method falls back to ThiessenAt over the rotated stations, and
    // does not use the spline mesh.
    case InterpolationMethod::kBicubicSpline: v = ThiessenAt(rotated_stations(0), scratch, xi, yi, n); break;
    case InterpolationMethod::kSplineResiduals:
      v = both(ThiessenAt(rotated_stations(0), scratch, xi, yi, n),
               ThiessenAt(rotated_stations(1), scratch, xi, yi, n));
      break;
    // A read grid has no value at an arbitrary point, so this method always yields missing here.
    case InterpolationMethod::kReadGrids: v = missing; break;
    case InterpolationMethod::kThiessenLapseRate: {
      const LapseRateSettings& l = section_.lapse_rate;
      v = ThiessenLapseRateAt(stations(0), station_files_[0].altitude, x, y, z,
                              {l.lapse_rate, l.inversion_height, l.upper_lapse_rate, l.precipitation_type}, n);
      break;
    }
  }
  // Missing values return before scaling and scenario, so limits are never applied to the marker.
  if (v < -n) return missing;
  v = ScaleAndLimit(v, section_);
  if (scenario_table) v = ApplyScenario(v, NearestScenarioValue(section_.scenario_table, x, y), section_.szen_meth);
  return v;
}

// Only set 1 of a method with regression parameters is filled; every other request fills all bands
// with the missing marker and returns it. Slot 0 of intercepts and gradients is always missing,
// and the return value is the third gradient.
double meteointerpol::GetRegressionParameters(int set, RegressionBands& bands) const {
  const double missing = -section_.nodata - 1;
  if (set != 1 || !has_regression_parameters(method_)) {
    bands.lower_limit = missing;
    bands.upper_limit = missing;
    bands.intercepts.fill(missing);
    bands.gradients.fill(missing);
    return missing;
  }
  const RegressionParameters& p = regression_.parameters;
  bands.lower_limit = p[kL1];
  bands.upper_limit = p[kL2];
  bands.intercepts = {missing, p[kA1], p[kA2], p[kA3]};
  bands.gradients = {missing, p[kB1], p[kB2], p[kB3]};
  return p[kB3];
}

}  // namespace tolvo
