#include "surface/glacier/glacier_census.h"

#include <algorithm>
#include <numeric>
#include <span>

#include "framework/cell_order_relay.h"
#include "framework/collective.h"
#include "framework/grid_distribution.h"

namespace tolvo {
namespace {

// What travels from process to process: a head (whether the walk stopped at a glacier in
// two sub-basins, then that glacier's code, first sub-basin, row, column and the cell's
// sub-basin), then per glacier code, in ascending code order, the place of its first cell
// in the walk (-1: not met yet), its sub-basin, its cell count, its area and its lowest
// and highest elevation.
constexpr std::size_t kHead = 6;
constexpr std::size_t kPerCode = 6;

// Every glacier code above 0 of a counted cell on any process, ascending, known to all.
std::vector<int> CodesOfAllProcesses(const RunContext& run, std::vector<int> mine) {
  std::ranges::sort(mine);
  mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
  if (run.process_count <= 1) return mine;
  const std::vector<int> counts = gather_on_process_zero(static_cast<int>(mine.size()));
  std::vector<int> displs(counts.size(), 0);
  for (std::size_t p = 1; p < counts.size(); ++p) displs[p] = displs[p - 1] + counts[p - 1];
  std::vector<int> all(run.rank == 0 ? static_cast<std::size_t>(std::reduce(counts.begin(), counts.end())) : 0);
  gather_on_process_zero(mine, all, counts, displs);
  std::ranges::sort(all);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  all.resize(static_cast<std::size_t>(broadcast_from_process_zero(static_cast<int>(all.size()))));
  broadcast_from_process_zero(std::span<int>(all));
  return all;
}

// The cells this process counts: those it computes ("MPIRegions"); without a region grid
// process 0 every cell of the rows that all the grids hold, the others none.
struct OwnCells {
  RowRange rows{1, 0};
  ConstGridView regions;
  int rank = 0;
  bool operator()(int r, int c) const { return regions.empty() || static_cast<int>(regions(r, c)) == rank; }
};

OwnCells OwnCellsOf(const RunContext& run, const GlacierCensusGrids& g) {
  const DomainLayout* layout = run.domain_layout;
  OwnCells own{.regions = layout != nullptr ? layout->regions : ConstGridView(), .rank = run.rank};
  if (g.codes.empty() || g.subbasin.empty() || (own.regions.empty() && run.rank != 0)) return own;
  own.rows = {
      std::max({g.codes.rows().first, g.subbasin.rows().first, g.fraction.rows().first, g.elevation.rows().first}),
      std::min({g.codes.rows().last, g.subbasin.rows().last, g.fraction.rows().last, g.elevation.rows().last})};
  if (!g.firn_total.empty()) {
    own.rows = {std::max(own.rows.first, g.firn_total.rows().first), std::min(own.rows.last, g.firn_total.rows().last)};
  }
  if (!own.regions.empty()) {
    own.rows = {std::max({own.rows.first, layout->own_rows.first, own.regions.rows().first}),
                std::min({own.rows.last, layout->own_rows.last, own.regions.rows().last})};
  }
  return own;
}

int Code(double value) { return static_cast<int>(value); }

}  // namespace

GlacierCensus TakeGlacierCensus(const RunContext& run, const GlacierCensusGrids& g, const GlacierRecord& blank) {
  const double nodata = run.geometry.nodata_value;
  const int ncols = run.geometry.ncols;
  const OwnCells own = OwnCellsOf(run, g);
  const auto counted = [&](int r, int c) { return own(r, c) && g.subbasin(r, c) != nodata && g.codes(r, c) > 0; };

  std::vector<int> mine;
  for (int r = own.rows.first; r <= own.rows.last; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      // A code is kept once for each run of cells that carry it.
      if (counted(r, c) && (mine.empty() || mine.back() != Code(g.codes(r, c)))) mine.push_back(Code(g.codes(r, c)));
    }
  }
  const std::vector<int> codes = CodesOfAllProcesses(run, std::move(mine));

  std::vector<double> state(kHead + kPerCode * codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    double* s = state.data() + kHead + kPerCode * i;
    s[0] = -1;
    s[4] = GlacierRecord::kNoElevation;
    s[5] = -GlacierRecord::kNoElevation;
  }
  receive_from_earlier_cells(state);
  const double cell_area = blank.cell_size * blank.cell_size;
  for (int r = own.rows.first; r <= own.rows.last && state[0] == 0; ++r) {
    for (int c = 1; c <= ncols; ++c) {
      if (!counted(r, c)) continue;
      const int code = Code(g.codes(r, c));
      const int subbasin = Code(g.subbasin(r, c));
      const auto i = static_cast<std::size_t>(std::ranges::lower_bound(codes, code) - codes.begin());
      double* s = state.data() + kHead + kPerCode * i;
      if (s[0] < 0) {
        s[0] = static_cast<double>(r - 1) * ncols + (c - 1);
        s[1] = subbasin;
      } else if (Code(s[1]) != subbasin) {
        const double head[kHead] = {1,
                                    static_cast<double>(code),
                                    s[1],
                                    static_cast<double>(r),
                                    static_cast<double>(c),
                                    static_cast<double>(subbasin)};
        std::ranges::copy(head, state.begin());
        break;
      }
      GlacierRecord glacier;
      glacier.cell_count = static_cast<long>(s[2]);
      glacier.area = s[3];
      glacier.min_elevation = s[4];
      glacier.max_elevation = s[5];
      const bool no_firn = g.firn_total.empty() || g.firn_total(r, c) == 0;
      glacier.AddCell(no_firn, std::max(g.fraction(r, c), 0.0), g.elevation(r, c), cell_area);
      s[2] = static_cast<double>(glacier.cell_count);
      s[3] = glacier.area;
      s[4] = glacier.min_elevation;
      s[5] = glacier.max_elevation;
    }
  }
  send_to_later_cells(state);

  GlacierCensus census;
  if (run.rank != 0) return census;
  if (state[0] != 0) {
    census.conflict = true;
    census.in_two_subbasins = {.code = Code(state[1]),
                               .first_subbasin = Code(state[2]),
                               .r = Code(state[3]),
                               .c = Code(state[4]),
                               .subbasin = Code(state[5])};
    return census;
  }
  std::vector<std::size_t> met;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (state[kHead + kPerCode * i] >= 0) met.push_back(i);
  }
  std::ranges::sort(met, {}, [&](std::size_t i) { return state[kHead + kPerCode * i]; });
  for (const std::size_t i : met) {
    const double* s = state.data() + kHead + kPerCode * i;
    GlacierRecord& glacier = census.records.emplace_back(blank);
    glacier.code = codes[i];
    glacier.subbasin = Code(s[1]);
    glacier.cell_count = static_cast<long>(s[2]);
    glacier.area = s[3];
    glacier.min_elevation = s[4];
    glacier.max_elevation = s[5];
  }
  return census;
}

}  // namespace tolvo
