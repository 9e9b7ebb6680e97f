#include "subsurface/groundwater/groundwater_tracers.h"

#include <algorithm>
#include <optional>

namespace tolvo {

namespace {

// Mass through one face: inflow at the neighbour's concentration, outflow at the cell's.
double face_mass(bool has, double volume, double c, double c_neighbour) {
  if (!has) return 0;
  return volume * (volume > 0 ? c_neighbour : c);
}

// The upwind rule of the header for a cell of stored volume `stored`, net inflow `inflow`
// (the sum of the faces' volumes) and concentration c; `neighbour` holds the concentration
// upwind of each face that brings water in.
double MixedConcentration(const MixingCell& v, double stored, double inflow, double c,
                          const std::array<double, 6>& neighbour) {
  double m = c * stored;
  for (int f = MixingCell::kEast; f <= MixingCell::kBelow; ++f) {
    const auto face = static_cast<MixingCell::Face>(f);
    m += face_mass(v.has(face), v.volume[static_cast<std::size_t>(f)], c, neighbour[static_cast<std::size_t>(f)]);
  }
  const double total = stored + inflow;
  // A cell whose faces drain more than its stored water held (its water came from a storage
  // change the stored volume does not show) keeps no tracer rather than a negative one.
  return total > 0 && m > 0 ? m / total : 0.0;
}

// The faces of CellVolumes in the order of MixingCell::Face.
std::array<const std::optional<double>*, 6> faces_of(const CellVolumes& v) {
  return {&v.east, &v.west, &v.south, &v.north, &v.above, &v.below};
}

}  // namespace

double UpwindMixedConcentration(const CellVolumes& v, double c, double c_east, double c_west, double c_south,
                                double c_north, double c_above, double c_below) {
  MixingCell cell;
  const auto faces = faces_of(v);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    if (!*faces[f]) continue;
    cell.faces |= static_cast<std::uint8_t>(1U << f);
    cell.volume[f] = **faces[f];
  }
  return MixedConcentration(cell, v.stored, v.inflow(), c, {c_east, c_west, c_south, c_north, c_above, c_below});
}

void DecayTracerLayer(const AquiferDomain& d, GridView concentration, double factor, RowRange rows,
                      ConstGridView soil_water) {
  const std::size_t cells = static_cast<std::size_t>(std::max(rows.count(), 0)) * static_cast<std::size_t>(d.ncols);
  for_each_tracer_row(rows, cells, [&](int r) {
    for (int c = 1; c <= d.ncols; ++c) {
      if (d.active(r, c) && (soil_water.empty() || soil_water(r, c) < 0)) concentration(r, c) *= factor;
    }
  });
}

void LayerMixing::Compute(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n, double dt_s,
                          RowRange rows) {
  rows_ = rows;
  parts_ = 1;
  share_ = 1;
  const std::size_t row_count = static_cast<std::size_t>(std::max(rows.count(), 0));
  const std::size_t grid_cells = row_count * static_cast<std::size_t>(d.ncols);
  row_start_.assign(row_count + 1, 0);
  row_largest_share_.assign(row_count, 0.0);
  row_takes_from_others_.assign(row_count, 0);
  for_each_tracer_row(rows, grid_cells, [&](int r) {
    std::size_t count = 0;
    for (int col = 1; col <= d.ncols; ++col) count += d.active(r, col) ? 1 : 0;
    row_start_[static_cast<std::size_t>(r - rows.first) + 1] = count;
  });
  for (std::size_t i = 0; i < row_count; ++i) row_start_[i + 1] += row_start_[i];
  cells_.resize(row_start_[row_count]);
  for_each_tracer_row(rows, grid_cells, [&](int r) {
    const std::size_t row = static_cast<std::size_t>(r - rows.first);
    std::size_t k = row_start_[row];
    double largest = 0;
    bool takes_from_others = false;
    for (int col = 1; col <= d.ncols; ++col) {
      if (!d.active(r, col)) continue;
      const CellVolumes v = LayerCellVolumes(d, layers, n, dt_s, r, col);
      MixingCell& cell = cells_[k++];
      cell.col = col;
      cell.faces = 0;
      cell.stored = v.stored;
      double out = 0;
      const auto faces = faces_of(v);
      for (std::size_t f = 0; f < faces.size(); ++f) {
        const std::optional<double>& face = *faces[f];
        cell.volume[f] = face.value_or(0.0);
        if (!face) continue;
        cell.faces |= static_cast<std::uint8_t>(1U << f);
        if (*face < 0) out -= *face;
        // The lateral neighbours of an inflow (the layers above and below: the same cell).
        static constexpr std::array<int, 4> kRowStep = {0, 0, 1, -1}, kColStep = {1, -1, 0, 0};
        if (*face > 0 && f < kRowStep.size() && !d.own(r + kRowStep[f], col + kColStep[f])) takes_from_others = true;
      }
      cell.inflow = v.inflow();
      cell.unheld = v.unheld;
      cell.part_inflow = cell.inflow;
      if (v.stored > 0) largest = std::max(largest, out / v.stored);
    }
    row_largest_share_[row] = largest;
    row_takes_from_others_[row] = takes_from_others ? 1 : 0;
  });
}

bool LayerMixing::TakesFromOtherProcesses() const {
  return std::ranges::any_of(row_takes_from_others_, [](char x) { return x != 0; });
}

double LayerMixing::LargestOutflowShare() const {
  double largest = 0;
  for (const double x : row_largest_share_) largest = std::max(largest, x);
  return largest;
}

void LayerMixing::Split(int parts) {
  parts_ = parts;
  share_ = 1.0 / parts;
  static constexpr std::array<MixingCell::Source, 6> kNeighbour = {MixingCell::kHere,       MixingCell::kHere,
                                                                   MixingCell::kSouthRow,   MixingCell::kNorthRow,
                                                                   MixingCell::kLayerAbove, MixingCell::kLayerBelow};
  static constexpr std::array<int, 6> kColumnStep = {1, -1, 0, 0, 0, 0};
  for_each_tracer_row(rows_, cells_.size(), [&](int r) {
    const std::size_t row = static_cast<std::size_t>(r - rows_.first);
    for (std::size_t k = row_start_[row]; k < row_start_[row + 1]; ++k) {
      MixingCell& cell = cells_[k];
      if (parts > 1) {
        // The sum as CellVolumes::inflow takes it (a face without a volume adds 0).
        double sum = 0;
        for (std::size_t f = 0; f < cell.volume.size(); ++f) {
          if (cell.has(static_cast<MixingCell::Face>(f))) cell.volume[f] *= share_;
          sum += cell.volume[f];
        }
        cell.part_inflow = sum;
      }
      // The faces' masses in the order of the faces: inflow at the neighbour's concentration,
      // outflow at the cell's. A face without a volume adds nothing (an added 0 would change
      // only the sign of a mass of 0, which keeps no tracer either way).
      cell.terms = 0;
      for (std::size_t f = 0; f < cell.volume.size(); ++f) {
        if (!cell.has(static_cast<MixingCell::Face>(f))) continue;
        MixingCell::Term& term = cell.term[cell.terms++];
        term.volume = cell.volume[f];
        const bool in = term.volume > 0;
        term.source = in ? kNeighbour[f] : MixingCell::kOwn;
        term.col = cell.col + (in ? kColumnStep[f] : 0);
      }
    }
  });
}

void LayerMixing::MixRow(int r, std::span<const TracerLayerConcentrations> c, std::span<const GridView> mixed,
                         int part) const {
  const double grown = (part - 1) * share_;
  // Up to four tracers at a time: their sums run side by side over the cell's terms.
  std::size_t k = 0;
  for (; k + 4 <= c.size(); k += 4) MixRowOf<4>(r, &c[k], &mixed[k], grown);
  switch (c.size() - k) {
    case 3: MixRowOf<3>(r, &c[k], &mixed[k], grown); break;
    case 2: MixRowOf<2>(r, &c[k], &mixed[k], grown); break;
    case 1: MixRowOf<1>(r, &c[k], &mixed[k], grown); break;
    default: break;
  }
}

template <std::size_t kTracers>
void LayerMixing::MixRowOf(int r, const TracerLayerConcentrations* c, const GridView* mixed, double grown) const {
  // The rows each source reads, per tracer (a missing layer: the cell's own row, which
  // gives its own concentration as UpwindMixedConcentration takes it).
  std::array<std::array<const double*, 6>, kTracers> rows{};
  std::array<double*, kTracers> out{};
  for (std::size_t t = 0; t < kTracers; ++t) {
    const ConstGridView here = c[t].here;
    const auto row_of = [&](ConstGridView g, int rn) {
      return !g.empty() && g.rows().contains(rn) ? g.row(rn).data() : nullptr;
    };
    const double* own = here.row(r).data();
    rows[t] = {own,
               own,
               row_of(here, r + 1),
               row_of(here, r - 1),
               c[t].above.empty() ? own : row_of(c[t].above, r),
               c[t].below.empty() ? own : row_of(c[t].below, r)};
    out[t] = mixed[t].row(r).data();
  }
  const std::size_t row = static_cast<std::size_t>(r - rows_.first);
  for (std::size_t k = row_start_[row]; k < row_start_[row + 1]; ++k) {
    const MixingCell& cell = cells_[k];
    const int col = cell.col;
    // The earlier parts' net inflow is in the cell's water.
    const double stored = parts_ > 1 ? cell.stored + grown * (cell.inflow - cell.unheld) : cell.stored;
    const double total = stored + cell.part_inflow - cell.unheld * share_;
    std::array<double, kTracers> m;
    for (std::size_t t = 0; t < kTracers; ++t) m[t] = rows[t][MixingCell::kOwn][col] * stored;
    for (std::size_t i = 0; i < cell.terms; ++i) {
      const MixingCell::Term& term = cell.term[i];
      for (std::size_t t = 0; t < kTracers; ++t) m[t] += term.volume * rows[t][term.source][term.col];
    }
    // A cell whose faces drain more than its stored water held (its water came from a
    // storage change the stored volume does not show) keeps no tracer rather than a
    // negative one.
    for (std::size_t t = 0; t < kTracers; ++t) out[t][col] = total > 0 && m[t] > 0 ? m[t] / total : 0.0;
  }
}

double LargestOutflowShare(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n, double dt_s,
                           RowRange rows) {
  LayerMixing mixing;
  mixing.Compute(d, layers, n, dt_s, rows);
  return mixing.LargestOutflowShare();
}

void MixTracerLayer(const AquiferDomain& d, std::span<const AquiferLayer> layers, int n, double dt_s,
                    const TracerLayerConcentrations& c, GridView mixed, RowRange rows, int parts, int part) {
  LayerMixing mixing;
  mixing.Compute(d, layers, n, dt_s, rows);
  mixing.Split(parts);
  for_each_tracer_row(rows, mixing.size(), [&](int r) { mixing.MixRow(r, {&c, 1}, {&mixed, 1}, part); });
}

}  // namespace tolvo
