#include "setup/region_grid.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/grid_table.h"
#include "framework/halo_exchange.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/zone_cells.h"

namespace tolvo {

namespace {

// A cell belongs to the zone when its zone value is above nodata (not NaN).
bool InZone(double zone_value, double nodata) { return zone_value > nodata; }

// The first of `n` consecutive free entries; fails with 12 after a FATAL entry that ends
// with `end`.
int TakeEntries(modelobject& reader, int n, const char* end) {
  return reader.grids()->TakeFreeEntries(
      n, {}, reader.log(),
      "no free grid found in memory (at position " + std::to_string(kLastGridIndex + 1) + ")" + end);
}

// The region code of a region value: truncated toward zero; 0 for a value outside the
// codes (NaN included), which the ranking refuses.
int RegionCode(double value) {
  if (!(value >= 1.0 && value < kLargestRegionCode + 1.0)) return 0;
  return static_cast<int>(value);
}

// The cells whose regions a process ranks: the zone cells that "MPIRegions" gives it in
// its own rows; without a region grid of the decomposition every zone cell of `rows` on
// process 0 and none elsewhere.
class RankedRegionCells {
 public:
  RankedRegionCells(const RunContext& run, RowRange rows) : rank_(run.rank), zone_(ZoneLookupOf(run)) {
    const DomainLayout* layout = run.domain_layout;
    if (layout != nullptr && !layout->regions.empty()) {
      regions_ = layout->regions;
      const RowRange own = layout->own_rows;
      rows_ = {std::max({own.first, rows.first, regions_.rows().first}),
               std::min({own.last, rows.last, regions_.rows().last})};
    } else if (run.rank == 0) {
      rows_ = rows;
    }
  }
  RowRange rows() const { return rows_; }
  bool ranks(int r, int c) const {
    return zone_.in_zone(r, c) && (regions_.empty() || static_cast<int>(regions_(r, c)) == rank_);
  }

 private:
  int rank_;
  ZoneLookup zone_;
  ConstGridView regions_;
  RowRange rows_{1, 0};
};

// Where a cell lies in the scan of the whole grid (rows top to bottom, columns left to
// right); infinity for none.
double ScanPosition(int r, int c, int ncols) { return (static_cast<double>(r) - 1) * ncols + c; }
constexpr double kNoCell = std::numeric_limits<double>::infinity();

// Collective: the ranking from the cells each process ranks, the same on every process:
// codes, indices and centroids, and the faults one scan of the whole grid meets first (a
// cell without a valid code, or the first cell of a region beyond the 30th). Every
// process gives the scan position of its first invalid cell and of the first cell of
// every code, reduced to their minimum, and per region the sums of the rows, the columns
// and the cells, added over the processes: integers, which the sums hold exactly in any
// order, so the centroids are those of one scan.
template <typename RegionOf>
RegionTables RankOwnCells(modelobject& reader, const RankedRegionCells& cells, RegionOf region_of,
                          const std::string& file_name) {
  const GridGeometry& g = reader.geometry();
  std::vector<double> first_cell(kLargestRegionCode + 1, kNoCell);  // per code; entry 0: the first invalid cell
  const RowRange rows = cells.rows();
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!cells.ranks(r, c)) continue;
      double& first = first_cell[static_cast<std::size_t>(RegionCode(region_of(r, c)))];
      first = std::min(first, ScanPosition(r, c, g.ncols));
    }
  }
  all_reduce_min(first_cell);

  std::vector<std::pair<double, int>> met;  // (first cell, code) of every valid code
  for (int code = 1; code <= kLargestRegionCode; ++code) {
    const double first = first_cell[static_cast<std::size_t>(code)];
    if (first != kNoCell) met.emplace_back(first, code);
  }
  std::sort(met.begin(), met.end());
  const double too_many_at = met.size() > kMaxRegions ? met[kMaxRegions].first : kNoCell;
  decide_on_process_zero(reader.rank(), [&] {
    if (first_cell[0] < too_many_at) {
      fatal(reader.log(), kInvalidZoneCode, "invalid region code in ", file_name, "!\n (codes has to be between 1 and ",
            kLargestRegionCode, ")!\n");
    }
    if (too_many_at != kNoCell) {
      fatal(reader.log(), kTooManyZones, "too much zones in ", file_name, ", (max. ", kMaxRegions, ")!\n");
    }
  });

  // Indices follow the codes in ascending order.
  RegionTables tables;
  std::vector<int> codes;
  for (const auto& [first, code] : met) codes.push_back(code);
  std::sort(codes.begin(), codes.end());
  tables.region_count = static_cast<int>(codes.size());
  tables.largest_code = codes.empty() ? 0 : codes.back();
  tables.code_index.assign(static_cast<std::size_t>(tables.largest_code) + 1, 0);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    tables.code_index[static_cast<std::size_t>(codes[i])] = static_cast<int>(i) + 1;
  }

  const auto n = static_cast<std::size_t>(tables.region_count) + 1;
  std::vector<double> sums(3 * n, 0.0);  // per index: rows, columns, cells
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (!cells.ranks(r, c)) continue;
      const auto k = static_cast<std::size_t>(tables.code_index[static_cast<std::size_t>(RegionCode(region_of(r, c)))]);
      sums[k] += r;
      sums[n + k] += c;
      sums[2 * n + k] += 1;
    }
  }
  all_reduce_sum(sums);
  tables.centroids.assign(n, RegionCentroidRecord{});
  for (std::size_t k = 1; k < n; ++k) {
    RegionCentroidRecord& centroid = tables.centroids[k];
    centroid.cell_count = sums[2 * n + k];
    centroid.mean_row = sums[k] / centroid.cell_count;
    centroid.mean_col = sums[n + k] / centroid.cell_count;
    centroid.row = static_cast<int>(centroid.mean_row);
    centroid.col = static_cast<int>(centroid.mean_col);
  }
  return tables;
}

// The search of one zone cell's disc for other regions.
struct DiscSearch {
  double w1 = 0;
  double w2 = 0;
  double w3 = 0;
  double r2 = 0;
  double r3 = 0;
  int q2_row = 0;
  int q2_col = 0;
  int q3_row = 0;
  int q3_col = 0;
};

DiscSearch SearchDisc(ConstGridView r1, int j, int k, int region_count, double o, double nodata) {
  const int nrows = r1.rows().last;
  const int ncols = r1.ncols();
  const int t = static_cast<int>(o);
  const double own = r1(j, k);
  DiscSearch s{o, o, o, 0, 0, j, k, j, k};
  for (int i = std::max(j - t, 1); i <= std::min(j + t, nrows); ++i) {
    const int h = static_cast<int>(std::sqrt(o * o - static_cast<double>((j - i) * (j - i))));
    const std::span<const double> row = r1.row(i);
    for (int l = std::max(k - h, 1); l <= std::min(k + h, ncols); ++l) {
      const double x = row[static_cast<std::size_t>(l)];
      if (x == own || !(x > nodata)) continue;
      if (s.r2 == 0) s.r2 = x;
      const double d = std::floor(std::sqrt(static_cast<double>((k - l) * (k - l) + (j - i) * (j - i))));
      if (x == s.r2) {
        if (s.w1 >= d) {
          s.w1 = d;
          s.w2 = d;
          s.q2_row = i;
          s.q2_col = l;
        }
      } else if (region_count >= 3) {
        if (s.r3 == 0) s.r3 = x;
        if (x == s.r3) {
          if (s.w3 >= d) {
            s.w3 = d;
            s.q3_row = i;
            s.q3_col = l;
          }
        } else if (s.w3 > s.w2) {
          if (s.w3 > d) {
            s.r3 = x;
            s.w3 = d;
            s.q3_row = i;
            s.q3_col = l;
          }
        } else if (s.w2 > d) {
          // The new R2 keeps the old W1: later cells of it are compared with that.
          s.r2 = x;
          s.w2 = d;
          s.q2_row = i;
          s.q2_col = l;
        }
      }
    }
  }
  return s;
}

struct ThreeWeights {
  double w1;
  double w2;
  double w3;
};

// The blend of the own region with R2 and R3 for the cell (j, k): inverse distances less
// a threshold g that grows with the smallest term, normalised to 1.
ThreeWeights ThreeRegionBlend(const DiscSearch& s, int j, int k, double o) {
  const auto distance = [&](int i, int l) {
    return std::sqrt(static_cast<double>((j - i) * (j - i) + (k - l) * (k - l)));
  };
  const double d2 = distance(s.q2_row, s.q2_col);
  const double d3 = distance(s.q3_row, s.q3_col);
  const auto positive = [](double v) { return v <= 0 ? 1.0 : v; };
  const double a = positive(o - std::min(d2, d3));
  const double b = positive(d2 + o);
  const double c = positive(d3 + o);
  const double m = std::min({a, b, c});
  const double g = (0.9 - 0.5 * std::cos(m / o * 1.5707963)) / (2 * o);
  const double pa = std::max(0.0, 1 / a - g);
  const double pb = std::max(0.0, 1 / b - g);
  const double pc = std::max(0.0, 1 / c - g);
  const double sum = pa + pb + pc;  // above 0: a <= max(o, 1) keeps 1/a above g
  ThreeWeights w{pa / sum, pb / sum, 0};
  if (w.w1 + w.w2 > 1) w.w2 = 1 - w.w1;
  w.w3 = 1 - (w.w1 + w.w2);
  return w;
}

void WeighCell(const RegionWeightGridViews& g, int j, int k, int region_count, double o, double nodata) {
  if (!InZone(g.zone(j, k), nodata)) {
    // R1 is nodata here already; writing it again could race with a neighbour's search.
    g.w1(j, k) = nodata;
    if (region_count >= 2) g.r2(j, k) = g.w2(j, k) = nodata;
    if (region_count >= 3) g.r3(j, k) = g.w3(j, k) = nodata;
    return;
  }
  if (region_count < 2) {
    g.w1(j, k) = 1;
    return;
  }
  const DiscSearch s = SearchDisc(g.r1, j, k, region_count, o, nodata);
  const double w = std::clamp(s.w1 / (2 * o) + 0.5, 0.5, 1.0);
  g.r2(j, k) = s.r2;
  if (region_count == 2) {
    g.w1(j, k) = w;
    g.w2(j, k) = 1 - w;
    return;
  }
  g.r3(j, k) = s.r3;
  if (s.r3 > 0) {
    const ThreeWeights blend = ThreeRegionBlend(s, j, k, o);
    g.w1(j, k) = blend.w1;
    g.w2(j, k) = blend.w2;
    g.w3(j, k) = blend.w3;
    return;
  }
  g.w1(j, k) = w;
  g.w2(j, k) = s.r2 > 0 ? 1 - w : 0;
  g.w3(j, k) = 0;
}

}  // namespace

std::string RegionFileStem(std::string_view file_name) {
  const std::size_t slash = file_name.find_last_of('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos || dot < base) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

namespace {

// Collective: the ranking of the region grid at `index`, the same on every process. A made
// grid holds region 1 in every zone cell, so it is ranked without looking at it.
RegionTables RankRegions(modelobject& reader, int index, bool made) {
  const grid_table& table = *reader.grids();
  const std::string file_name = table[index].file_name.value_or("");
  if (reader.rank() == 0) {
    reader.log() << "ranking regions from " << file_name << " for " << reader.name() << "[end-entry]";
  }
  const GridGeometry& g = reader.geometry();
  if (made) {
    const RankedRegionCells cells(reader.context(), {1, g.nrows});
    return RankOwnCells(
        reader, cells, [](int, int) { return 1.0; }, file_name);
  }
  const ConstGridView regions = table[index].values;
  const RankedRegionCells cells(reader.context(), regions.empty() ? RowRange{1, 0} : regions.rows());
  return RankOwnCells(
      reader, cells, [regions](int r, int c) { return regions(r, c); }, file_name);
}

}  // namespace

RegionTables RankRegionGrid(modelobject& reader, int index) { return RankRegions(reader, index, false); }

namespace {

// R1 becomes nodata outside the zone (in the cells it stores), so that no disc search finds
// a region there.
void MaskRegionsOutsideZone(const ZoneLookup& zone, GridView r1_grid, double nodata) {
  for_each_row(r1_grid.rows(), r1_grid.ncols(), [&](int r) {
    const std::span<double> r1 = r1_grid.row(r);
    const ColumnRange stored = r1_grid.stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, r1_grid.ncols()); ++c) {
      if (!zone.in_zone(r, c)) r1[static_cast<std::size_t>(c)] = nodata;
    }
  });
}

// The weights of the cells of `rows` within their column ranges. Each cell reads R1 only
// and writes its own cells: the rows are independent.
void WeighRegionCells(const RegionWeightGridViews& grids, RowRange rows, std::span<const ColumnRange> column_ranges,
                      int region_count, double distance_cells, double nodata) {
  const int ncols = grids.w1.ncols();
  for_each_row(rows, ncols, [&](int r) {
    if (static_cast<std::size_t>(r) >= column_ranges.size()) return;
    const ColumnRange range = column_ranges[static_cast<std::size_t>(r)];
    for (int c = std::max(range.first, 1); c <= std::min(range.last, ncols); ++c) {
      WeighCell(grids, r, c, region_count, distance_cells, nodata);
    }
  });
}

// Collective: the rows of R1, masked to the zone, that the disc searches of this
// process's held rows `held` reach, `reach` rows above and below them. Each row comes from
// the first process (by rank) that computes cells of it, which holds the region grid over
// the whole row; a row that no process computes has no zone cell and stays nodata.
Grid RegionRowsFromOwners(const modelobject& reader, ConstGridView regions, RowRange held, int reach) {
  const GridGeometry& g = reader.geometry();
  const int size = reader.process_count();
  const int rank = reader.rank();
  const RowRange own = reader.strip();
  const std::array<int, 4> mine{own.first, own.last, held.first, held.last};
  std::vector<int> all(4 * static_cast<std::size_t>(size));
  MPI_Allgather(mine.data(), 4, MPI_INT, all.data(), 4, MPI_INT, MPI_COMM_WORLD);
  const auto range = [&](int p, int at) {
    return RowRange{all[4 * static_cast<std::size_t>(p) + at], all[4 * static_cast<std::size_t>(p) + at + 1]};
  };
  const auto reached = [&](int p) {
    const RowRange rows = range(p, 2);
    if (rows.count() <= 0) return RowRange{1, 0};
    return RowRange{std::max(rows.first - reach, 1), std::min(rows.last + reach, g.nrows)};
  };
  const auto sender_of = [&](int r) {
    for (int p = 0; p < size; ++p) {
      const RowRange rows = range(p, 0);
      if (rows.count() > 0 && rows.contains(r)) return p;
    }
    return -1;
  };
  const auto width = static_cast<std::size_t>(g.ncols);

  // The rows this process sends, masked, one message per process that reaches them.
  const ZoneLookup zone = ZoneLookupOf(reader.context());
  const double nodata = g.nodata_value;
  std::vector<std::vector<double>> sent(static_cast<std::size_t>(size));
  for (int k = 0; k < size; ++k) {
    if (k == rank) continue;
    const RowRange rows = reached(k);
    std::vector<double>& packed = sent[static_cast<std::size_t>(k)];
    for (int r = rows.first; r <= rows.last; ++r) {
      if (sender_of(r) != rank) continue;
      for (int c = 1; c <= g.ncols; ++c) packed.push_back(zone.in_zone(r, c) ? regions(r, c) : nodata);
    }
  }
  const RowRange rows = reached(rank);
  Grid received;
  if (rows.count() > 0) {
    received = Grid(rows.first, rows.last, g.ncols, g.nrows);
    received.fill(nodata);
  }
  std::vector<std::vector<double>> arriving(static_cast<std::size_t>(size));
  for (int r = rows.first; r <= rows.last; ++r) {
    const int p = sender_of(r);
    if (p == rank) {
      for (int c = 1; c <= g.ncols; ++c) received(r, c) = zone.in_zone(r, c) ? regions(r, c) : nodata;
    } else if (p >= 0) {
      arriving[static_cast<std::size_t>(p)].resize(arriving[static_cast<std::size_t>(p)].size() + width);
    }
  }
  std::vector<SentValues> sends;
  std::vector<ReceivedValues> receives;
  for (int p = 0; p < size; ++p) {
    sends.push_back({sent[static_cast<std::size_t>(p)], p});
    receives.push_back({arriving[static_cast<std::size_t>(p)], p});
  }
  exchange_with_peers(sends, receives);
  std::vector<std::size_t> taken(static_cast<std::size_t>(size), 0);
  for (int r = rows.first; r <= rows.last; ++r) {
    const int p = sender_of(r);
    if (p == rank || p < 0) continue;
    const auto from = static_cast<std::size_t>(p);
    std::copy_n(arriving[from].begin() + static_cast<std::ptrdiff_t>(taken[from]), width,
                received.view().row(r).begin() + 1);
    taken[from] += width;
  }
  return received;
}

// A grid of zeros over `rows` that keeps, in each row, the columns of the zone's cells and
// their neighbours: only the zone's cells are weighed, and only the superposition of the
// cells a process computes reads the weights. Whole rows while the zone ranking is not
// known.
Grid NewRegionGrid(modelobject& reader, RowRange rows) {
  const GridGeometry& g = reader.geometry();
  const std::vector<ColumnRange> columns = reader.ZoneNeighbourhoodColumns(rows);
  if (columns.empty()) return reader.matrix(rows.first, rows.last, 1, g.ncols, g.nrows);
  return AllocateGrid(reader.log(), rows.first, rows.last, g.ncols, g.nrows, columns);
}

}  // namespace

void ComputeRegionWeights(const RegionWeightGridViews& grids, std::span<const ColumnRange> column_ranges,
                          int region_count, double distance_cells, double nodata) {
  MaskRegionsOutsideZone(ZoneLookup(grids.zone, nullptr, nodata), grids.r1, nodata);
  WeighRegionCells(grids, grids.r1.rows(), column_ranges, region_count, distance_cells, nodata);
}

void RegionGrids::MakeRegionWeightGrids(modelobject& reader, const std::function<void()>& count_registered_grid) {
  tables_ = {};

  region_index_ = reader.FindGrid("regression_regions", true);
  const bool made = region_index_ == 0;
  if (made) {
    region_index_ = TakeEntries(reader, 1, "\n");
    MakeOneRegionGrid(reader, region_index_, count_registered_grid);
  }
  ReadTransitionDistance(reader);
  const double distance = tables_.transition_distance;
  tables_ = RankRegions(reader, region_index_, made);
  tables_.transition_distance = distance;

  const std::string region_file = (*reader.grids())[region_index_].file_name.value_or("");
  RegisterWeightGrids(reader, region_file, count_registered_grid);
  MakeRegionWeights(reader);
  SpreadAndWrite(reader);
}

void RegionGrids::MakeOneRegionGrid(modelobject& reader, int index,
                                    const std::function<void()>& count_registered_grid) {
  const GridGeometry& g = reader.geometry();
  const grid_table& table = *reader.grids();
  const std::string file_name = RegionFileStem(table.zone_grid().file_name.value_or("")) + ".$r1";
  const RowRange held = reader.context().strip_with_halo();
  // One region needs no disc search: the grid is read in the zone's cells only and keeps
  // their columns and those of their neighbours, as the weights do.
  made_regions_ = NewRegionGrid(reader, held);
  const ConstGridView zone = table.zone_grid().values;
  const GridView regions = made_regions_.view();
  for (int r = held.first; r <= held.last; ++r) {
    const ColumnRange stored = regions.stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, g.ncols); ++c) {
      const bool in_zone = zone.rows().contains(r) && InZone(zone(r, c), g.nodata_value);
      regions(r, c) = in_zone ? 1 : g.nodata_value;
    }
  }
  reader.RegisterGrid(index, file_name, regions, {}, 0, "regression_regions", 0, held.first, held.last);
  count_registered_grid();
}

void RegionGrids::ReadTransitionDistance(modelobject& reader) {
  const std::string& name = reader.control_file_name();
  if (!reader.OpenControlFile(name)) {
    fatal(reader.log(), kControlFileOpenError, "error opening ", name);
  }
  reader.FindSection("[region_transition_distance]", true);
  reader.ReadItem(tables_.transition_distance, "transition distance (if or if not using a region grid) ");
  reader.CloseControlFile();
  if (tables_.transition_distance <= 0) tables_.transition_distance = kSmallestTransitionDistance;
}

void RegionGrids::RegisterWeightGrids(modelobject& reader, const std::string& region_file,
                                      const std::function<void()>& count_registered_grid) {
  struct Made {
    const char* identifier;
    const char* suffix;
    int least_regions;
  };
  static constexpr std::array<Made, 5> kGrids = {{{"regression_weights1", ".$w1", 1},
                                                  {"regression_regions2", ".$r2", 2},
                                                  {"regression_weights2", ".$w2", 2},
                                                  {"regression_regions3", ".$r3", 3},
                                                  {"regression_weights3", ".$w3", 3}}};
  const RowRange held = reader.context().strip_with_halo();
  const std::string stem = RegionFileStem(region_file);
  grids_.reserve(kGrids.size());
  const auto made_here = [&](const Made& made) {
    return made.least_regions <= 1 || tables_.region_count >= made.least_regions;
  };
  const auto n_made = static_cast<int>(std::find_if_not(kGrids.begin(), kGrids.end(), made_here) - kGrids.begin());
  // The grids take consecutive free entries, so no grid of the table is replaced.
  int index = TakeEntries(reader, n_made, "") - 1;
  for (const Made& made : kGrids) {
    if (!made_here(made)) break;
    ++index;
    Grid grid = NewRegionGrid(reader, held);
    reader.RegisterGrid(index, stem + made.suffix, grid.view(), {}, 0, made.identifier, 0, held.first, held.last);
    count_registered_grid();
    grids_.push_back(std::move(grid));
    indices_.push_back(index);
  }
}

void RegionGrids::MakeRegionWeights(modelobject& reader) {
  const GridGeometry& g = reader.geometry();
  const grid_table& table = *reader.grids();
  const GridView regions = table[region_index_].values;
  if (reader.rank() == 0) {
    reader.log() << "generating region weight grids"
                 << "[end-entry]";
    MaskRegionsOutsideZone(ZoneLookupOf(reader.context()), regions, g.nodata_value);
  }
  // The disc search of a cell reaches as many rows above and below it as the transition
  // distance holds cells; one region needs no search. Every process, process 0 included,
  // takes the rows its held rows reach from the processes that compute them.
  const double distance_cells = tables_.transition_distance / g.cellsize;
  const RowRange held = reader.context().strip_with_halo();
  Grid received;
  if (tables_.region_count >= 2 && reader.process_count() > 1) {
    received = RegionRowsFromOwners(reader, regions, held, static_cast<int>(distance_cells));
  }
  const auto grid = [&](std::size_t i) { return i < grids_.size() ? grids_[i].view() : GridView(); };
  const RegionWeightGridViews views{table.zone_grid().values,
                                    received.empty() ? regions : received.view(),
                                    grid(0),
                                    grid(1),
                                    grid(2),
                                    grid(3),
                                    grid(4)};
  std::vector<ColumnRange> full_rows;
  std::span<const ColumnRange> ranges;
  if (const DomainLayout* layout = reader.domain_layout(); layout != nullptr && !layout->column_ranges.empty()) {
    ranges = layout->column_ranges;
  } else {
    full_rows.assign(static_cast<std::size_t>(g.nrows) + 1, ColumnRange{1, g.ncols});
    ranges = full_rows;
  }
  if (held.count() > 0) WeighRegionCells(views, held, ranges, tables_.region_count, distance_cells, g.nodata_value);
  if (reader.rank() != 0) return;
  for (int r = 1; r <= g.nrows; ++r) reader.log() << ".";
  reader.log() << "[end-entry]";
}

void RegionGrids::SpreadAndWrite(modelobject& reader) {
  grid_table& table = *reader.grids();
  // W1 alone, then R2 with W2, then R3 with W3: each process computed its held rows; the
  // halo cells take their owners' values, then each group is written once through the
  // current-value output of its entries.
  const auto spread_and_write = [&](std::size_t first, std::size_t last) {
    if (last >= indices_.size()) return;
    for (std::size_t i = first; i <= last; ++i) {
      ExchangeHalo(reader.context(), grids_[i].view());
      table[indices_[i]].ones = 1;
    }
    for (std::size_t i = first; i <= last; ++i) reader.WriteGridOutputs(indices_[i], true, false);
    for (std::size_t i = first; i <= last; ++i) table[indices_[i]].ones = 0;
  };
  spread_and_write(0, 0);
  spread_and_write(1, 2);
  spread_and_write(3, 4);
}

}  // namespace tolvo
