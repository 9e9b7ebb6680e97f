/*
 * Sets up and runs terrain shading split across processes that each hold a band of rows. The
 * constructor shares every process's band and held rows, widens each band over unheld rows with
 * WalkedRowsOfBands, works out for both walk directions who hands walks to whom, and fetches the
 * walked rows this process lacks from process 0. Shade walks the walks that start in its own rows,
 * receives and walks those its provider hands it, walks the sun row, and then hands on the walks
 * that leave its band. Rows are reached through 1-based pointer tables, so the shading sees its
 * own grid rows and copied rows alike. Each walk travels as three doubles, after a header of two
 * counts.
 */
#include "meteo/joint_shading.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <map>
#include <numeric>
#include <utility>

#include "framework/collective.h"
#include "framework/error_code.h"

namespace tolvo {
namespace {

// Values of one walk in a message: column, line error, shadow height.
constexpr std::size_t kWalkValues = 3;

// The rows of `walked` outside `held`: below and above it.
std::array<RowRange, 2> MissingRows(RowRange walked, RowRange held) {
  if (walked.count() <= 0) return {RowRange{1, 0}, RowRange{1, 0}};
  // When the walked and held ranges do not overlap, every walked row is missing and is reported as
  // the lower part.
  if (Intersect(walked, held).count() <= 0) return {walked, RowRange{1, 0}};
  // Example: walked 1..40 and held 10..30 give 1..9 and 31..40.
  return {RowRange{walked.first, std::min(walked.last, held.first - 1)},
          RowRange{std::max(walked.first, held.last + 1), walked.last}};
}

}  // namespace

std::vector<RowRange> WalkedRowsOfBands(std::span<const RowRange> bands, int nrows) {
  std::vector<RowRange> walked(bands.size(), RowRange{1, 0});
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < bands.size(); ++k) {
    if (bands[k].count() > 0) order.push_back(k);
  }
  // With no band at all, every process walks nothing.
  if (order.empty()) return walked;
  // Stable, so bands that start on the same row keep their rank order.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return bands[a].first < bands[b].first; });
  // Rows that no band holds go with the band reaching furthest before them.
  int covered = 0;  // rows 1..covered are walked by the bands so far
  std::size_t reach = order.front();
  for (const std::size_t k : order) {
    RowRange band = bands[k];
    // The first band in row order also takes rows 1..first-1.
    if (covered == 0) band.first = 1;
    // Rows between the covered rows and this band's start go to the band that reaches furthest so
    // far. Example: with bands 5..10 and 15..20 in 25 rows, the first band becomes 1..10 and then
    // 1..14, and the second stays 15..20.
    if (band.first > covered + 1) walked[reach].last = band.first - 1;
    walked[k] = band;
    // A band lying inside rows already covered leaves reach unchanged.
    if (band.last > covered) {
      covered = band.last;
      reach = k;
    }
  }
  // Rows after the last covered row go to the band that reaches furthest; in the example above,
  // the second band becomes 15..25.
  if (covered < nrows) walked[reach].last = nrows;
  return walked;
}

JointTerrainShading::JointTerrainShading(ConstGridView elevation, ConstGridView zone, const GridGeometry& geometry,
                                         RowRange band, int rank, int process_count, const TerrainFileRows& files)
    : geometry_(geometry), band_(band), rank_(rank) {
  const auto size = static_cast<std::size_t>(process_count);
  const RowRange held = Intersect(elevation.rows(), zone.rows());
  // Every process's band and held rows, known to all.
  std::vector<int> rows(4 * size, 0);
  const auto me = static_cast<std::size_t>(rank);
  rows[4 * me] = band.first;
  rows[4 * me + 1] = band.last;
  rows[4 * me + 2] = held.first;
  rows[4 * me + 3] = held.last;
  // Each process fills only its own four slots and leaves the rest at 0, so the sum gives every
  // process the full table.
  all_reduce_sum(rows);
  std::vector<RowRange> bands(size);
  std::vector<RowRange> helds(size);
  for (std::size_t k = 0; k < size; ++k) {
    bands[k] = {rows[4 * k], rows[4 * k + 1]};
    helds[k] = {rows[4 * k + 2], rows[4 * k + 3]};
  }
  // Every process computes the same walked ranges from the same table, so the plans built below
  // agree across all processes.
  const std::vector<RowRange> walked = WalkedRowsOfBands(bands, geometry.nrows);
  walked_ = walked[me];

  // The band holding the row before another band along the walks hands it the walks: the
  // lowest such rank. Its band begins nearer the sun, so the hand-overs form no cycle.
  for (int direction = 0; direction < 2; ++direction) {
    const bool southwards = direction == 0;
    for (std::size_t k = 0; k < size; ++k) {
      if (walked[k].count() <= 0) continue;
      const int entry = southwards ? walked[k].first : walked[k].last;
      // before is the row the walks cross just before they enter band k.
      const int before = southwards ? entry - 1 : entry + 1;
      // A band entered at the grid's edge has no provider.
      if (before < 1 || before > geometry.nrows) continue;
      std::size_t provider = 0;
      while (provider < size && (provider == k || !walked[provider].contains(before))) ++provider;
      assert(provider < size);
      // Each process records only the pairs it takes part in: its own provider, and the bands it
      // provides for.
      if (k == me) {
        plans_[direction].provider = static_cast<int>(provider);
        plans_[direction].entry_row = entry;
      }
      if (provider == me) {
        plans_[direction].ranks.push_back(static_cast<int>(k));
        plans_[direction].rows.push_back(entry);
      }
    }
    // Ordered along the walks.
    Plan& plan = plans_[direction];
    // A permutation is sorted and both arrays are copied through it, so ranks and rows stay
    // paired.
    std::vector<std::size_t> order(plan.ranks.size());
    std::iota(order.begin(), order.end(), 0);
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
      // Index 0 is sorted by ascending entry row, index 1 by descending entry row.
      return southwards ? plan.rows[a] < plan.rows[b] : plan.rows[a] > plan.rows[b];
    });
    Plan sorted = plan;
    for (std::size_t i = 0; i < order.size(); ++i) {
      sorted.ranks[i] = plan.ranks[order[i]];
      sorted.rows[i] = plan.rows[order[i]];
    }
    plan = std::move(sorted);
  }

  TakeMissingRows(elevation, zone, walked, helds, files);
  heights_.assign(static_cast<std::size_t>(geometry.ncols) + 1, 0.0);
  // One reusable buffer per receiver of the larger plan, so HandOn can index messages_ by receiver
  // in either direction.
  messages_.resize(std::max(plans_[0].ranks.size(), plans_[1].ranks.size()));
}

namespace {

// Process 0: the rows of `wanted` that `grid` does not hold, columns 1..ncols, read again
// from the file by `source`.
std::map<int, std::vector<double>> RowsFromFile(ConstGridView grid, const std::vector<RowRange>& wanted,
                                                const TerrainRowSource& source, int ncols) {
  std::map<int, std::vector<double>> rows;
  // A row is needed when some process lacks it and this grid does not hold it; rows the grid holds
  // are sent from memory instead.
  const auto needed = [&](int r) {
    return !grid.rows().contains(r) && std::ranges::any_of(wanted, [r](RowRange part) { return part.contains(r); });
  };
  bool any = false;
  for (const RowRange part : wanted) {
    // The scan stops at the first needed row. Without one the file is not read again, and source
    // may be empty.
    for (int r = part.first; r <= part.last && !any; ++r) any = needed(r);
  }
  if (!any) return rows;
  assert(source);
  source([&](int r, std::span<const double> row) {
    // Column 0 of the file row is dropped, so each stored vector holds columns 1..ncols.
    if (needed(r)) rows[r].assign(row.begin() + 1, row.begin() + 1 + ncols);
  });
  return rows;
}

// Keeps copies of the rows of `part` in `taken` and enters them in `table`; row r's
// columns 1..ncols come from `values(r)`.
template <class Values>
void KeepRows(std::vector<Grid>& taken, std::vector<const double*>& table, RowRange part, int ncols, int nrows,
              Values values) {
  if (part.count() <= 0) return;
  Grid& copy = taken.emplace_back(part.first, part.last, ncols, nrows);
  for (int r = part.first; r <= part.last; ++r) {
    // Column 0 is set to 0 and columns 1..ncols are filled, so the copy is indexed like a grid
    // row.
    copy(r, 0) = 0;
    std::copy_n(values(r), ncols, copy[r] + 1);
    table[static_cast<std::size_t>(r)] = copy[r];
  }
}

}  // namespace

void JointTerrainShading::TakeMissingRows(ConstGridView elevation, ConstGridView zone,
                                          std::span<const RowRange> walked, std::span<const RowRange> held,
                                          const TerrainFileRows& files) {
  const int ncols = geometry_.ncols;
  const auto row_values = static_cast<std::size_t>(ncols);
  // The tables are indexed by row 1..nrows; rows that are not walked stay nullptr.
  elevation_rows_.assign(static_cast<std::size_t>(geometry_.nrows) + 1, nullptr);
  zone_rows_.assign(elevation_rows_.size(), nullptr);
  if (walked_.count() > 0) {
    // Rows that are both walked and held are used in place, without a copy.
    const RowRange own = Intersect(walked_, held[static_cast<std::size_t>(rank_)]);
    for (int r = own.first; r <= own.last; ++r) {
      elevation_rows_[static_cast<std::size_t>(r)] = elevation.row(r).data();
      zone_rows_[static_cast<std::size_t>(r)] = zone.row(r).data();
    }
  }
  // Process 0 holds its band and halo: rows that another process walks beyond them (the
  // margins and gaps of the basin that no band holds) come from the files again.
  std::map<int, std::vector<double>> elevation_file_rows;
  std::map<int, std::vector<double>> zone_file_rows;
  int code = 0;
  if (rank_ == 0) {
    std::vector<RowRange> wanted;
    // Gathers the missing rows of every process, process 0's own included.
    for (std::size_t k = 0; k < walked.size(); ++k) {
      for (const RowRange part : MissingRows(walked[k], held[k])) {
        if (part.count() > 0) wanted.push_back(part);
      }
    }
    try {
      elevation_file_rows = RowsFromFile(elevation, wanted, files.elevation, ncols);
      zone_file_rows = RowsFromFile(zone, wanted, files.zone, ncols);
    } catch (const ErrorCode& error) {
      code = error.code;
    }
  }
  // A failed read (its entry written by process 0) ends every process together.
  code = broadcast_from_process_zero(code);
  if (code != 0) RaiseError(code);
  if (rank_ == 0) {
    // Its own walks beyond its band and halo.
    for (const RowRange part : MissingRows(walked_, held[0])) {
      KeepRows(taken_rows_, elevation_rows_, part, ncols, geometry_.nrows,
               [&](int r) { return elevation_file_rows.at(r).data(); });
      KeepRows(taken_rows_, zone_rows_, part, ncols, geometry_.nrows,
               [&](int r) { return zone_file_rows.at(r).data(); });
    }
  }
  std::vector<double> message;
  // Process 0 sends one message per other process that has missing rows, in rank order; every
  // other process takes part only in its own message.
  for (std::size_t k = 1; k < walked.size(); ++k) {
    const std::array<RowRange, 2> missing = MissingRows(walked[k], held[k]);
    std::size_t n_rows = 0;
    for (const RowRange part : missing) n_rows += static_cast<std::size_t>(std::max(part.count(), 0));
    if (n_rows == 0 || (rank_ != 0 && static_cast<std::size_t>(rank_) != k)) continue;
    // All elevation rows of both parts come first, then all zone rows. Example: 3 missing rows of
    // 100 columns make 600 doubles.
    message.assign(2 * n_rows * row_values, 0.0);
    if (rank_ == 0) {
      auto at = message.begin();
      const auto take = [&](ConstGridView grid, const std::map<int, std::vector<double>>& from_file) {
        for (const RowRange part : missing) {
          for (int r = part.first; r <= part.last; ++r) {
            // Rows that process 0 holds are copied from its grid; the others come from the rows
            // read from the file.
            at = grid.rows().contains(r) ? std::copy_n(grid.row(r).begin() + 1, ncols, at)
                                         : std::ranges::copy(from_file.at(r), at).out;
          }
        }
      };
      take(elevation, elevation_file_rows);
      take(zone, zone_file_rows);
      const SentValues send{message, static_cast<int>(k)};
      exchange_with_peers(std::span(&send, 1), {});
      continue;
    }
    const ReceivedValues receive{message, 0};
    exchange_with_peers({}, std::span(&receive, 1));
    const double* at = message.data();
    // Unpacked in the order they were packed: the elevation table's parts first, then the zone
    // table's, ncols values per row.
    for (std::vector<const double*>* table : {&elevation_rows_, &zone_rows_}) {
      for (const RowRange part : missing) {
        KeepRows(taken_rows_, *table, part, ncols, geometry_.nrows, [&](int) { return std::exchange(at, at + ncols); });
      }
    }
  }
}

void JointTerrainShading::Shade(ShadingSun sun, GridView shadow) {
  // A process that walks no rows takes no part in the hand-overs.
  if (walked_.count() <= 0) return;
  // Index 0 is used when the walks run toward higher row numbers, matching the entry rows chosen
  // in the constructor.
  const Plan& plan = plans_[ShadingRowDirection(sun) > 0 ? 0 : 1];
  leaving_.resize(plan.ranks.size());
  // One outgoing list per receiver, labelled with that receiver's entry row and emptied of the
  // previous step's walks.
  for (std::size_t i = 0; i < leaving_.size(); ++i) {
    leaving_[i].row = plan.rows[i];
    leaving_[i].clear();
  }
  const ShadingTerrain terrain{ConstGridView(elevation_rows_.data(), walked_, geometry_.ncols),
                               ConstGridView(zone_rows_.data(), walked_, geometry_.ncols),
                               geometry_.nodata_value,
                               geometry_.cellsize,
                               geometry_.nrows,
                               geometry_.ncols};
  const BandShading shading(terrain, sun, walked_, shadow, band_, heights_, leaving_);
  // The walks of the own rows first: they come first in the order of the whole grid, and
  // they need nothing from the sunward bands.
  shading.WalkEdgeStarts(walked_);
  if (plan.provider >= 0) {
    // Waits for the provider to hand on, so the hand-overs run band by band along the walks.
    ReceiveEntering(plan);
    shading.WalkEntering(entering_);
  }
  shading.WalkSunRow();
  // Handed on last, after every walk in this band has run.
  if (!plan.ranks.empty()) HandOn(plan);
}

void JointTerrainShading::ReceiveEntering(const Plan& plan) {
  std::array<double, 2> counts{};
  const ReceivedValues header{counts, plan.provider};
  exchange_with_peers({}, std::span(&header, 1));
  // The counts travel as doubles: first the number of walks that go into from_edge, then the
  // number that go into from_sun_row.
  const auto n_edge = static_cast<std::size_t>(counts[0]);
  const auto n_sun = static_cast<std::size_t>(counts[1]);
  // Reuses the first message buffer; a process that hands to nobody may have none yet.
  std::vector<double>& values = messages_.empty() ? messages_.emplace_back() : messages_.front();
  // Three doubles per walk; for example, 4 edge walks and 2 sun-row walks give 18 values.
  values.resize(kWalkValues * (n_edge + n_sun));
  const ReceivedValues body{values, plan.provider};
  exchange_with_peers({}, std::span(&body, 1));
  entering_.row = plan.entry_row;
  entering_.clear();
  for (std::size_t i = 0; i < n_edge + n_sun; ++i) {
    const WalkAtBandEdge walk{static_cast<int>(values[kWalkValues * i]),
                              static_cast<long long>(values[kWalkValues * i + 1]), values[kWalkValues * i + 2]};
    (i < n_edge ? entering_.from_edge : entering_.from_sun_row).push_back(walk);
  }
}

void JointTerrainShading::HandOn(const Plan& plan) {
  const std::size_t n = plan.ranks.size();
  // Resized before the spans below are taken, so those spans stay valid through the exchange.
  headers_.resize(2 * n);
  std::vector<SentValues> sends(n);
  for (std::size_t i = 0; i < n; ++i) {
    const WalksIntoBand& walks = leaving_[i];
    headers_[2 * i] = static_cast<double>(walks.from_edge.size());
    headers_[2 * i + 1] = static_cast<double>(walks.from_sun_row.size());
    sends[i] = {std::span<const double>(headers_).subspan(2 * i, 2), plan.ranks[i]};
  }
  // All headers are sent first, so each receiver knows the size of its body before the body
  // arrives.
  exchange_with_peers(sends, {});
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double>& values = messages_[i];
    values.clear();
    // Edge walks come first, then sun-row walks, which is how ReceiveEntering splits them by the
    // header counts.
    for (const auto* list : {&leaving_[i].from_edge, &leaving_[i].from_sun_row}) {
      for (const WalkAtBandEdge& w : *list) {
        values.insert(values.end(), {static_cast<double>(w.column), static_cast<double>(w.error), w.height});
      }
    }
    sends[i] = {values, plan.ranks[i]};
  }
  exchange_with_peers(sends, {});
}

}  // namespace tolvo
