/*
 * Keeps per glacier its counted cells, area and elevation range, converts between area and volume
 * by volume = VAscaling * area^VAexponent, and spreads an area change over elevation bands of
 * cells. ComputeCellsToAdd turns the area change into cells. BuildBands needs the elevation range
 * counted first, then AddCellToBand fills the bands. FractionPerCall gives the fraction per cell
 * that DistributeOverBands adds into the fraction and code spans of GlacierCellValues.
 */
#include "surface/glacier/glacier_list.h"

#include <cmath>
#include <iostream>

namespace tolvo {

namespace {

// A rest this small counts as placed; it is also the least a pass must place for another pass to
// run.
constexpr double kPlaced = 1e-5;
constexpr int kDistributionPasses = 5;
// Code of a cell the distribution emptied; being negative, later passes leave it alone.
constexpr double kLeftGlacier = -9999;

}  // namespace

void GlacierBand::AddCell(std::size_t place) {
  ++cell_count;
  cells.push_back({.place = place, .mark = 0});
}

void GlacierBand::Clear() {
  cell_count = 0;
  cells.clear();
}

// Marks each cell that cannot move further toward x: full cells when growing, empty ones when
// shrinking. Marks stay until Clear; x of 0 marks nothing.
long GlacierBand::CountChangeable(std::span<const double> fraction, double x) {
  if (x == 0) return 0;
  long n = 0;
  for (Cell& cell : cells) {
    const double f = fraction[cell.place];
    if ((x > 0 && f < 1) || (x < 0 && f > 0)) {
      ++n;
    } else {
      cell.mark = 1;
    }
  }
  return n;
}

// Each pass spreads the rest evenly over the cells that took their whole share last pass, capping
// at 1 and emptying cells that would drop below 0. E.g. cells at 0.9, 0.2, 0.2, 0.2 with F 0.3:
// the first caps at 1, placing 0.1, and the others reach 0.5, leaving 0.2 for three cells. Returns
// what stays unplaced.
double GlacierBand::Distribute(const GlacierCellValues& g, double F) const {
  long k = 0;
  for (const Cell& cell : cells) k += cell.mark == 0 ? 1 : 0;
  double T = static_cast<double>(k) * F;
  double R = T;
  for (int pass = 1; pass <= kDistributionPasses; ++pass) {
    const double share = k > 0 ? T / static_cast<double>(k) : 0;
    R = T;
    k = 0;
    for (const Cell& cell : cells) {
      if (cell.mark != 0) continue;
      double& f = g.fraction[cell.place];
      double& code = g.codes[cell.place];
      const double d = f + share;
      if (d < 0 && code >= 0) {
        R += f;  // the cell leaves the glacier: only its former fraction is placed
        f = 0;
        code = kLeftGlacier;
      } else if (d <= 1 || code < 0) {
        if (code >= 0) {
          f = d;
          R -= share;
          ++k;
        }
      } else {
        R -= share - (d - 1);
        f = 1;
      }
    }
    // The last pass reports, whether or not it placed the rest.
    if (pass == kDistributionPasses) {
      std::cerr << "error: could not remove or add the required number of cells for the glacier\n";
      break;
    }
    // Stops when the rest is placed or this pass placed nothing.
    if (std::abs(R) <= kPlaced || std::abs(T - R) <= kPlaced) break;
    T = R;
  }
  return R;
}

GlacierRecord::GlacierRecord(int code, int numElevBands, int extraWeightFactorBand0, int subbasin, double c,
                             double gamma, double volume, double area, double cell_size)
    : code(code),
      cell_size(cell_size),
      area(area),
      volume(volume),
      reference_area(area),
      reference_volume(volume),
      VAscaling(c),
      VAexponent(gamma),
      numElevBands(numElevBands),
      extraWeightFactorBand0(extraWeightFactorBand0),
      subbasin(subbasin) {}

long GlacierRecord::AddCell(bool widen_range, double fraction, double z, double cell_area_m2) {
  ++cell_count;
  // Area in km², from the cell area in m².
  area += fraction * cell_area_m2 / 1e6;
  if (cell_count == 1) {
    min_elevation = max_elevation = z;
  } else if (widen_range) {
    if (z > max_elevation) max_elevation = z;
    if (z < min_elevation) min_elevation = z;
  }
  return cell_count;
}

void GlacierRecord::ResetCount() {
  cell_count = 0;
  area = 0;
  min_elevation = kNoElevation;
  max_elevation = -kNoElevation;
}

double GlacierRecord::VolumeFromArea() {
  const double a = area > kMinimumStartArea ? area : kMinimumStartArea;  // NaN too
  volume = VAscaling * std::pow(a, VAexponent);
  return volume;
}

// The area follows the volume down to none: a volume raised to that of the smallest glacier
// would keep a small glacier at one area whatever its balance.
double GlacierRecord::AreaFromVolume() {
  // A volume of 0 restarts volume and reference from the current area, or from kMinimumArea when
  // there is none.
  if (volume == 0) {
    reference_area = area;
    volume = VAscaling * std::pow(area > 0 ? area : kMinimumArea, VAexponent);
    reference_volume = volume;
  }
  // A negative volume counts as 0.
  area = std::pow(std::max(volume, 0.0) / VAscaling, 1 / VAexponent);
  return area;
}

double GlacierRecord::ReferenceAreaFromVolume() {
  if (reference_volume == 0) reference_volume = VAscaling * std::pow(std::max(reference_area, 0.0), VAexponent);
  reference_area = std::pow(std::max(reference_volume, 0.0) / VAscaling, 1 / VAexponent);
  return reference_area;
}

double GlacierRecord::ComputeCellsToAdd() {
  // Area change in km² to cells, e.g. (1.5 - 1.0) * 1e6 / (100 * 100) = 50 cells.
  cells_to_add = (area - reference_area) * 1e6 / (cell_size * cell_size);
  remainder = 0;
  return cells_to_add;
}

void GlacierRecord::BuildBands() {
  bands.clear();
  if (numElevBands < 1) return;
  const double width = (max_elevation - min_elevation) / numElevBands;
  bands.reserve(static_cast<std::size_t>(numElevBands));
  for (int k = 0; k < numElevBands; ++k) {
    bands.emplace_back(min_elevation + k * width, min_elevation + (k + 1) * width);
  }
}

void GlacierRecord::ClearBands() {
  for (GlacierBand& band : bands) band.Clear();
  changeable_count = 0;
}

void GlacierRecord::AddCellToBand(std::size_t place, double z) {
  const std::size_t n = bands.size();
  for (std::size_t k = 0; k < n; ++k) {
    GlacierBand& band = bands[k];
    // Elevations at or beyond the range go to the end bands; a cell no band takes is dropped
    // uncounted.
    if (band.Contains(z) || (z >= max_elevation && k + 1 == n) || (z <= min_elevation && k == 0)) {
      band.AddCell(place);
      ++changeable_count;
      return;
    }
  }
}

long GlacierRecord::CountChangeableCells(std::span<const double> fraction, double x) {
  long n = 0;
  for (GlacierBand& band : bands) n += band.CountChangeable(fraction, x);
  return n;
}

// Band k weighs n - k and band 0 weighs extraWeightFactorBand0 * n more, as often as
// DistributeOverBands passes each band over calls for m = 0..n-1, so F times the weighted count
// places x. E.g. n 2, factor 1, with 3 and 2 changeable cells: 6 + 6 + 2 = 14.
double GlacierRecord::FractionPerCall(std::span<const double> fraction, bool use_x, double x) {
  if (!use_x) x = cells_to_add;
  const auto n = static_cast<double>(bands.size());
  double calls = 0;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    const auto N_k = static_cast<double>(bands[k].CountChangeable(fraction, x));
    calls += (n - static_cast<double>(k)) * N_k;
    if (k == 0) calls += extraWeightFactorBand0 * N_k * n;
  }
  return calls > 0 ? x / calls : 0;
}

double GlacierRecord::DistributeOverBands(const GlacierCellValues& g, int m, double F) const {
  double rest = 0;
  for (int k = 0; k <= m && k < static_cast<int>(bands.size()); ++k) {
    const GlacierBand& band = bands[static_cast<std::size_t>(k)];
    rest += band.Distribute(g, F);
    if (k == 0) {
      for (int e = 0; e < extraWeightFactorBand0; ++e) rest += band.Distribute(g, F);
    }
  }
  return rest;
}

}  // namespace tolvo
