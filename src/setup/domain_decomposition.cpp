/*
 * Divides the domain cells of the zone grid among the MPI processes and builds, on each process,
 * the grids and lists that the halo exchange works from. Every process reads or measures a speed
 * value, which process 0 gathers. Process 0 alone turns these values into weights, cell budgets
 * and owners of the river links, deals the cells row by row into its strip runs and works out each
 * process's band of rows. The bands, the rows of "MPIRegions" each process holds and the cell
 * counts then flow out from process 0, after which each process builds its strip runs, strip grid,
 * halo grid and receive list, and the handshake yields its send list. BuildMpiRegions pairs sends,
 * receives, broadcasts and barriers across processes, so every process must call it at the same
 * point; RegisterDecompositionGrids then publishes its three grids.
 */
#include "setup/domain_decomposition.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <span>
#include <utility>

#include "framework/control_file_stream.h"
#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_table.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "setup/halo_lists.h"

namespace tolvo {

namespace {

// The speed test fills three 1000 x 1000 matrices (rows and columns 1..1000) and times 30 runs of
// the kernel; the summed seconds become the speed value.
constexpr int kSpeedTestSize = 1000;
constexpr int kSpeedTestRuns = 30;

// Process 0: river links are used when the grid "river_links" exists and the soil model's
// surface-water interaction (fourth value of "[unsatzon_model]") is 2.
bool RiverLinksUsed(modelobject& reader, bool grid_present) {
  // The control file is opened afresh and scanned from its start; a file that cannot be opened is
  // reported as fatal.
  const std::string& name = reader.control_file_name();
  ControlFileStream file(name);
  if (!file.is_open()) {
    fatal(reader.log(), kControlFileOpenError, "Error opening ", name);
  }
  bool found = false;
  // The section header must be the first token of a line: each pass reads one line's first token
  // and skips the rest, so a header that follows other text on a line is not found.
  while (const std::optional<std::string> token = file.ReadToken()) {
    file.SkipLine();
    if (*token == "[unsatzon_model]") {
      found = true;
      break;
    }
  }
  // Without the section, links are not used, whether or not the grid is present.
  if (!found) return false;
  // Only the fourth value, the surface-water interaction, is used here. The first three
  // (module switch, time step, method) are checked by the soil model, which names them: a
  // time step beyond an int must not be reported as a wrong re-infiltration parameter.
  const auto refuse = [&](const std::string& why) {
    fatal(reader.log(), kMissingControlItem,
          "error in control file, looking for re-infiltration parameter in [unsatzon_model]; not found!\n", name, ": ",
          why);
  };
  // Each of the first three values is taken as the first token of its own line; only their
  // presence is checked, not their content.
  for (int i = 0; i < 3; ++i) {
    if (!file.ReadToken()) refuse("the section ends before its fourth value (the surface-water interaction)");
    file.SkipLine();
  }
  const std::optional<std::string> token = file.ReadToken();
  // The parse is attempted only when a token exists, so a section that ends early reaches the
  // refusal below instead of an empty optional being read.
  const std::optional<int> interaction = token ? ParseIntPrefix(*token) : std::nullopt;
  if (!token) refuse("the section ends before its fourth value (the surface-water interaction)");
  if (!interaction) {
    refuse("the fourth value of the section (the surface-water interaction) \"" + QuotedExcerpt(*token) +
           "\" is no integer");
  }
  // The fourth value is checked before the grid's presence, so a malformed section stops the run
  // even when "river_links" is absent; an interaction of 2 without the grid still gives false.
  return grid_present && *interaction == 2;
}

// Domain cells lie strictly above nodata: with nodata -9999, a cell of -9999 or -10000 is outside
// the domain, and a cell of 0 is inside.
bool InDomain(double zone_value, double nodata) { return zone_value > nodata; }

// The first and last row holding a cell of `rank`; empty when there is none.
RowRange RowsOfCells(ConstGridView regions, int rank) {
  // {1, 0} is the empty range, with no row counted; the loop and the callers detect it through
  // count().
  RowRange rows{1, 0};
  for (int r = regions.rows().first; r <= regions.rows().last; ++r) {
    const std::span<const double> row = regions.row(r);
    // The search starts after the first element, column 0, so only columns 1..ncols are examined.
    if (std::find(row.begin() + 1, row.end(), static_cast<double>(rank)) == row.end()) continue;
    if (rows.count() == 0) rows.first = r;
    rows.last = r;
  }
  return rows;
}

Grid NewGrid(modelobject& reader, RowRange rows, double fill) {
  const GridGeometry& g = reader.geometry();
  // The grid spans only `rows` in height but every column 1..ncols, and it starts out filled with
  // `fill`.
  Grid grid = reader.matrix(rows.first, rows.last, 1, g.ncols, g.nrows);
  grid.fill(fill);
  return grid;
}

// Collects every process's speed value on process 0, indexed by rank; the other processes send
// theirs, tagged with their rank, and get back a vector of zeros that only process 0's
// decomposition would read.
std::vector<double> GatherSpeedValues(modelobject& reader, double own) {
  const int size = reader.process_count();
  std::vector<double> values(static_cast<std::size_t>(size), 0.0);
  if (reader.rank() != 0) {
    MPI_Send(&own, 1, MPI_DOUBLE, 0, reader.rank(), MPI_COMM_WORLD);
    return values;
  }
  values[0] = own;
  // Receiving in rank order, with each sender's rank as the tag, puts each value in its own slot
  // whatever order the messages arrive in.
  for (int k = 1; k < size; ++k) MPI_Recv(&values[k], 1, MPI_DOUBLE, k, k, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  for (int k = 0; k < size; ++k) {
    reader.log() << "received MPI wtime: " << values[k] << " for instance: " << k << "[end-entry]";
  }
  return values;
}

// The domain cells of the zone runs.
long long DomainCells(const ZoneCells& zone, double nodata) {
  long long cells = 0;
  const RowRange rows = zone.rows();
  for (int r = rows.first; r <= rows.last; ++r) {
    for (const ZoneCells::Run& run : zone.row(r)) {
      if (InDomain(run.value, nodata)) cells += run.last - run.first + 1;
    }
  }
  return cells;
}

// Process 0: weights, links, budgets and the dealing of the cells into the pairs of
// "MPIRegions" (`regions`, every row); the bands.
std::vector<RowRange> DecomposeOnRoot(modelobject& reader, const DecompositionInput& input,
                                      const std::vector<double>& speed_values, StripRuns& regions,
                                      DomainDecomposition& result) {
  const GridGeometry& g = reader.geometry();
  // An unusable value is only reported here; SpeedWeights gives it an inverse of 1, so the run
  // goes on.
  for (std::size_t k = 0; k < speed_values.size(); ++k) {
    if (UsableSpeedValue(speed_values[k])) continue;
    reader.log() << "WARNING: MPI speed value " << speed_values[k] << " for instance: " << static_cast<int>(k)
                 << " is no positive finite number with a finite inverse (check MpiSpeedFactor.dat);"
                 << " it counts as an inverse of 1"
                 << "[end-entry]";
  }
  const std::vector<double> weights = SpeedWeights(speed_values);
  for (std::size_t k = 0; k < weights.size(); ++k) {
    reader.log() << "MPI performance weight: " << weights[k] << " for instance: " << static_cast<int>(k)
                 << "[end-entry]";
  }
  const bool links_used = RiverLinksUsed(reader, input.has_river_links);
  // When links are not used, the link cells are left out entirely, so they count as regular cells
  // below and are dealt like any other cell.
  const std::span<const RiverLinkCell> link_cells =
      links_used ? std::span<const RiverLinkCell>(input.link_cells) : std::span<const RiverLinkCell>();

  const auto n_link_cells = static_cast<long long>(link_cells.size());
  // Regular cells are the domain cells outside the links; only they draw on the budgets, while
  // each link cell goes with the band it lies in.
  const long long regular = DomainCells(input.zone, g.nodata_value) - n_link_cells;
  reader.log() << "MPI regular cells: " << regular << "\nMPI river cells: " << n_link_cells << "[end-entry]";
  // Without a cell there is nothing to share, whatever the number of processes.
  if (regular + n_link_cells == 0) {
    fatal(reader.log(), kAllNodata, "all cells in the zone grid are NODATA! The domain has no cell to compute.");
  }
  if (links_used) result.riverLinks = CollectRiverLinks({link_cells.begin(), link_cells.end()});

  // Budgets are taken from all cells, link cells included, and CellBudgets takes each owner's link
  // cells off its own budget; SettleBudgets then checks that the budgets add up to the regular
  // cells, with at least one cell each.
  std::vector<long long> budgets = CellBudgets(reader.context(), regular + n_link_cells, weights, result.riverLinks);
  SettleBudgets(reader.context(), budgets, regular);
  // The dealing fills `regions`, process 0's strip runs, and returns the band of each rank.
  std::vector<RowRange> bands = DealCells(input.zone, g.nodata_value, g.ncols, link_cells, budgets, regions);
  StampLinkCells(result.riverLinks, regions);
  return bands;
}

// Every process: the first and last rows of all bands, from process 0.
std::vector<RowRange> BroadcastBands(const std::vector<RowRange>& root_bands, int size) {
  // There is one slot more than there are processes, and each starts at -1; the other processes
  // pass an empty root_bands and keep -1 until the broadcast overwrites entries 0..size-1.
  std::vector<int> first(static_cast<std::size_t>(size) + 1, -1);
  std::vector<int> last(static_cast<std::size_t>(size) + 1, -1);
  for (std::size_t k = 0; k < root_bands.size(); ++k) {
    first[k] = root_bands[k].first;
    last[k] = root_bands[k].last;
  }
  // Two broadcasts in the same order on every process: first rows, then last rows.
  MPI_Bcast(first.data(), size, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Bcast(last.data(), size, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<RowRange> bands(static_cast<std::size_t>(size));
  for (int k = 0; k < size; ++k) bands[k] = {first[k], last[k]};
  return bands;
}

// Row r of "MPIRegions" (columns 0..ncols) from the pairs of process 0's strip runs.
void RegionsRow(const StripRuns& runs, int r, double nodata, std::span<double> row) {
  // Columns before the first pair and after the last stay nodata; the pairs are laid out back to
  // back from column leading(r) + 1. For example, leading 2 with pairs (3, 4 cells), (outside, 1),
  // (1, 2) gives rank 3 in columns 3..6, nodata in column 7 and rank 1 in columns 8..9.
  std::ranges::fill(row, nodata);
  std::size_t c = static_cast<std::size_t>(runs.leading(r)) + 1;
  for (const StripPair& pair : runs.pairs(r)) {
    const double owner = pair.first == RowOwners::kOutside ? nodata : pair.first;
    std::fill_n(row.begin() + static_cast<std::ptrdiff_t>(c), pair.length, owner);
    c += static_cast<std::size_t>(pair.length);
  }
}

// "MPIRegions" over `rows`, from the pairs of every row.
Grid RegionsOf(modelobject& reader, const StripRuns& runs, RowRange rows) {
  Grid grid = NewGrid(reader, rows, reader.geometry().nodata_value);
  for (int r = rows.first; r <= rows.last; ++r) RegionsRow(runs, r, reader.geometry().nodata_value, grid.view().row(r));
  return grid;
}

// Process 0 sends every other process its held rows of "MPIRegions" (made from the pairs
// of every row, one row at a time), one message per row.
void DistributeRegions(modelobject& reader, const std::vector<RowRange>& bands, const StripRuns& runs,
                       DomainDecomposition& result) {
  const GridGeometry& g = reader.geometry();
  if (reader.rank() == 0) {
    // One row buffer, column 0 included, is reused for every message; each blocking send has
    // finished with it before the next row is built.
    std::vector<double> row(static_cast<std::size_t>(g.ncols) + 1);
    for (int k = 1; k < reader.process_count(); ++k) {
      // Each process receives its band widened by the halo rows; the receiver's held_rows must be
      // this same range, so that every tagged send meets a receive.
      const RowRange held = WithHaloRows(bands[k], g.nrows);
      for (int r = held.first; r <= held.last; ++r) {
        RegionsRow(runs, r, g.nodata_value, row);
        // Only columns 1..ncols are sent, tagged with the row number, so the receiver matches the
        // rows one by one.
        MPI_Send(&row[1], g.ncols, MPI_DOUBLE, k, r, MPI_COMM_WORLD);
      }
    }
    return;
  }
  for (int r = result.held_rows.first; r <= result.held_rows.last; ++r) {
    MPI_Recv(&result.regions(r, 1), g.ncols, MPI_DOUBLE, 0, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}

// Process 0 counts the cells of every process: when processes share the grid, from its
// strip runs, which describe every cell of every row; alone, in "MPIRegions", which it
// then holds whole.
std::vector<long long> CountCells(const modelobject& reader, const DomainDecomposition& decomposition) {
  const GridGeometry& g = reader.geometry();
  const int size = reader.process_count();
  std::vector<long long> counts(static_cast<std::size_t>(size) + 1, 0);
  // When the grid is shared, process 0 holds "MPIRegions" only over its band and halo rows, so it
  // counts from the strip runs instead; pairs whose owner is not a rank in 0..size-1 are skipped.
  if (reader.rank() == 0 && size > 1) {
    const StripRuns& runs = decomposition.strip_runs;
    for (int r = 1; r <= g.nrows; ++r) {
      for (const StripPair& pair : runs.pairs(r)) {
        if (pair.first >= 0 && pair.first < size) counts[static_cast<std::size_t>(pair.first)] += pair.length;
      }
    }
  } else if (reader.rank() == 0) {
    const ConstGridView regions = decomposition.regions.view();
    for (int r = 1; r <= g.nrows; ++r) {
      // Alone, process 0 holds every row of "MPIRegions" and counts the cells it owns there.
      for (int c = 1; c <= g.ncols; ++c) counts[0] += regions(r, c) == 0;
    }
  }
  // Only entries 0..size-1 are sent, and the extra last entry stays 0; every process, process 0
  // included, must reach this broadcast.
  MPI_Bcast(counts.data(), size, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  return counts;
}

}  // namespace

DomainLayout DomainDecomposition::layout() const {
  DomainLayout layout;
  layout.own_rows = own_rows;
  layout.regions = regions.view();
  layout.strip_runs = strip_runs;
  layout.receive_list = receive_list;
  layout.send_list = send_list;
  layout.cell_counts = cell_counts;
  return layout;
}

void SpeedTestKernel(GridView a, GridView b, GridView c, int n) {
  // Each row writes only its own cells of the three matrices, so rows can run in parallel; for
  // example, r = 1 and col = 2 give x = 3 and a(1, 2) = cos 3.
  for_each_row(RowRange{1, n}, n, [&](int r) {
    for (int col = 1; col <= n; ++col) {
      const double x = static_cast<double>(r + col);
      a(r, col) = std::cos(x);
      b(r, col) = std::sin(x);
      c(r, col) = std::atan(std::sin(x) * std::cos(x));
    }
  });
}

double FindSpeedValue(modelobject& reader, const std::string& speed_file) {
  std::ifstream file(speed_file);
  // A readable file sets the value without timing; a first entry that is not a number gives 0,
  // which SpeedWeights treats as unusable, with an inverse of 1.
  if (file.is_open()) {
    double value = 0;
    if (!(file >> value)) value = 0;
    return value;
  }
  // The three matrices are allocated once and reused; only the kernel calls fall inside the timed
  // spans.
  Grid a = reader.matrix(1, kSpeedTestSize, 1, kSpeedTestSize, kSpeedTestSize);
  Grid b = reader.matrix(1, kSpeedTestSize, 1, kSpeedTestSize, kSpeedTestSize);
  Grid c = reader.matrix(1, kSpeedTestSize, 1, kSpeedTestSize, kSpeedTestSize);
  double total = 0;
  for (int run = 0; run < kSpeedTestRuns; ++run) {
    const double start = MPI_Wtime();
    SpeedTestKernel(a.view(), b.view(), c.view(), kSpeedTestSize);
    // The wall-clock seconds of the runs add up, so a slower process gets a larger value and
    // therefore fewer cells.
    total += MPI_Wtime() - start;
  }
  reader.log() << "MPI wtime: " << total << "for instance: " << reader.rank() << "[end-entry]";
  return total;
}

// For example, 2 is usable (inverse 0.5); 0, -1, NaN and infinity are not, and neither is a
// positive value so small that 1 / value overflows to infinity.
bool UsableSpeedValue(double value) { return value > 0 && std::isfinite(value) && std::isfinite(1.0 / value); }

std::vector<double> SpeedWeights(const std::vector<double>& speed_values) {
  std::vector<double> weights(speed_values.size());
  double sum = 0;
  for (std::size_t k = 0; k < speed_values.size(); ++k) {
    // Example: values {2, 4} give inverses {0.5, 0.25}, a sum of 0.75 and weights {2/3, 1/3}; an
    // unusable third value would add 1 to the sum first.
    weights[k] = UsableSpeedValue(speed_values[k]) ? 1.0 / speed_values[k] : 1.0;
    sum += weights[k];
  }
  if (!std::isfinite(sum)) {
    // Inverses near the largest double: scaled by the largest, their sum stays finite.
    const double largest = *std::ranges::max_element(weights);
    sum = 0;
    for (double& w : weights) {
      w /= largest;
      sum += w;
    }
  }
  // The sum is positive whenever there is any weight, since each inverse and each substitute 1 is
  // positive; an empty input returns an empty vector.
  for (double& w : weights) w /= sum;
  return weights;
}

std::vector<long long> CellBudgets(const RunContext& run, long long total_cells, const std::vector<double>& weights,
                                   std::vector<RiverLink>& links) {
  const int size = static_cast<int>(weights.size());
  std::vector<long long> budgets(static_cast<std::size_t>(size), 0);
  std::size_t j = 0;
  long long lower_budgets = 0;
  long long lower_link_cells = 0;
  for (int k = 0; k < size; ++k) {
    // Every rank but the last gets total x weight rounded, with halves rounded down by the +
    // 0.4999: 1000 x 0.3333 = 333.3 gives 333, while 0.5 gives 0. The last rank takes whatever
    // remains after the budgets and link cells already given out, so every cell is accounted for.
    long long budget = k < size - 1
                           ? static_cast<long long>(std::floor(static_cast<double>(total_cells) * weights[k] + 0.4999))
                           : total_cells - lower_budgets - lower_link_cells;
    const std::size_t first_link = j;
    // The loop always takes the next link while any are left, then keeps taking links while the
    // remaining budget exceeds the next link's cells; each link's cells come off the budget, which
    // never drops below 1. Example: a budget of 250 with links of 100, 120 and 50 cells takes the
    // first two (250 -> 150 -> 30) and stops, because 30 <= 50.
    while (j < links.size()) {
      links[j].SetOwner(k);
      budget = std::max(budget - links[j].cellCount, 1LL);
      ++j;
      if (j == links.size() || budget <= links[j].cellCount) break;
    }
    budgets[k] = budget;
    // lower_budgets and lower_link_cells together are what the last rank's remainder is taken
    // from.
    lower_budgets += budget;
    long long own_link_cells = 0;
    run.log() << "MPI num cells: " << budget << " for instance: " << k << "[end-entry]";
    for (std::size_t i = first_link; i < j; ++i) {
      run.log() << " + link cells: " << links[i].cellCount << " for river link " << links[i].linkId << "[end-entry]";
      own_link_cells += links[i].cellCount;
    }
    if (j > first_link) {
      run.log() << "        total: " << budget + own_link_cells << " for instance " << k << "[end-entry]";
    }
    lower_link_cells += own_link_cells;
  }
  return budgets;
}

void SettleBudgets(const RunContext& run, std::vector<long long>& budgets, long long regular_cells) {
  const auto size = static_cast<long long>(budgets.size());
  if (size < 2) return;
  // Each process needs at least one regular cell; this check also keeps the adjustment loop below
  // finite, because budgets of 1 each add up to no more than regular_cells.
  if (regular_cells < size) {
    fatal(run.log(), kDecompositionErrorCode, "MPI-Regions: ", regular_cells,
          " cells of the domain cannot be shared among ", size,
          " processes: every process needs at least one cell; run with fewer processes!");
  }
  long long sum = 0;
  bool below_one = false;
  for (long long b : budgets) {
    sum += b;
    below_one = below_one || b < 1;
  }
  // Budgets that already add up to the regular cells, with none below 1, are kept, and nothing is
  // logged.
  if (sum == regular_cells && !below_one) return;

  // Scale the positive budgets to the regular cells, at least one cell each; the rounding
  // difference goes to (or comes from) the largest budgets.
  long long positive = 0;
  for (long long b : budgets) positive += std::max(b, 0LL);
  for (long long& b : budgets) {
    // Negative budgets count as 0; when no budget is positive, every share is 0 and each budget
    // starts at 1.
    const double share = positive > 0 ? static_cast<double>(std::max(b, 0LL)) / static_cast<double>(positive) : 0.0;
    b = std::max(1LL, static_cast<long long>(std::floor(share * static_cast<double>(regular_cells))));
  }
  long long difference = regular_cells;
  for (long long b : budgets) difference -= b;
  // Each pass moves the whole remaining difference onto the largest budget, or takes from it as
  // much as leaves it at 1. Example: {0, 0, 10} over 3 regular cells scale to {1, 1, 3}; the
  // difference of -2 then brings the largest down to 1, giving {1, 1, 1}.
  while (difference != 0) {
    long long& largest = *std::ranges::max_element(budgets);
    const long long change = difference > 0 ? difference : -std::min(-difference, largest - 1);
    largest += change;
    difference -= change;
  }
  run.log() << "WARNING: MPI-Regions: the cell budgets did not deal every regular cell to a process of its own;"
            << " adjusted so that every process gets at least one cell"
            << "[end-entry]";
  for (long long k = 0; k < size; ++k) {
    run.log() << "WARNING: MPI num cells (adjusted): " << budgets[k] << " for instance: " << k << "[end-entry]";
  }
}

DecompositionInput DecompositionInputOf(ConstGridView zone, ConstGridView elevation, ConstGridView river_links,
                                        double nodata, std::string speed_file) {
  DecompositionInput input;
  input.zone = ZoneCells(zone, nodata);
  // An empty "river_links" view means the run has no such grid, and then no link cells are
  // gathered.
  input.has_river_links = !river_links.empty();
  input.speed_file = std::move(speed_file);
  if (!input.has_river_links) return input;
  const RowRange rows = zone.rows();
  // Rows are visited in ascending order and cells left to right, so link_cells comes out in
  // row-major order, the order in which DealCells matches them and SetLinkCellElevations searches
  // them.
  for (int r = rows.first; r <= rows.last; ++r) {
    AddLinkCells(input.zone, nodata, r, river_links.row(r), input.link_cells);
  }
  // Elevations are set in a second pass, once every row's cells are in the list.
  for (int r = rows.first; r <= rows.last; ++r) SetLinkCellElevations(input.link_cells, r, elevation.row(r));
  return input;
}

void AddLinkCells(const ZoneCells& zone, double nodata, int r, std::span<const double> links_row,
                  std::vector<RiverLinkCell>& cells) {
  for (const ZoneCells::Run& run : zone.row(r)) {
    if (!InDomain(run.value, nodata)) continue;
    for (int c = run.first; c <= run.last; ++c) {
      // Rows are indexed by column from 0, so column c sits at position c; a value of 3.7 gives
      // link id 3, because the cast truncates.
      const double id = links_row[static_cast<std::size_t>(c)];
      if (id > 0) cells.push_back({.row = r, .col = c, .linkId = static_cast<int>(id)});
    }
  }
}

void SetLinkCellElevations(std::span<RiverLinkCell> cells, int r, std::span<const double> elevation_row) {
  // Binary search by row number for the first cell of row r, which needs the cells sorted by row;
  // a row without link cells ends the loop at once.
  auto cell = std::ranges::lower_bound(cells, r, {}, &RiverLinkCell::row);
  for (; cell != cells.end() && cell->row == r; ++cell) {
    cell->elevation = elevation_row[static_cast<std::size_t>(cell->col)];
  }
}

std::vector<RowRange> DealCells(const ZoneCells& zone, double nodata, int ncols,
                                std::span<const RiverLinkCell> link_cells, std::vector<long long> budgets,
                                StripRuns& regions) {
  const int size = static_cast<int>(budgets.size());
  std::vector<RowRange> bands(static_cast<std::size_t>(size), RowRange{-1, -1});
  // Dealing starts with the highest rank, so it takes the first domain rows and process 0 takes
  // the last.
  int p = size - 1;
  int last_domain_row = -1;
  std::size_t next_link = 0;
  std::vector<double> row(static_cast<std::size_t>(ncols) + 1);
  // `regions` restarts at the zone's first row, so any earlier contents are discarded and rows are
  // appended in order.
  regions = StripRuns(zone.rows().first);
  const RowRange rows = zone.rows();
  for (int r = rows.first; r <= rows.last; ++r) {
    std::ranges::fill(row, nodata);
    for (const ZoneCells::Run& run : zone.row(r)) {
      if (!InDomain(run.value, nodata)) continue;
      for (int c = run.first; c <= run.last; ++c) {
        last_domain_row = r;
        RowRange& band = bands[p];
        // A band starts at the row of its first cell, whether that cell is regular or part of a
        // link.
        if (band.first < 0) band = {r, r};
        row[static_cast<std::size_t>(c)] = p;
        // Link cells are matched by walking link_cells in step with the dealing, which needs them
        // in row-major order and all inside the domain; a link cell takes the current rank and
        // uses no budget.
        const bool link_cell =
            next_link < link_cells.size() && link_cells[next_link].row == r && link_cells[next_link].col == c;
        if (link_cell) {
          ++next_link;
          continue;
        }
        // When a rank's budget runs out, its band ends on this row and the next lower rank starts,
        // possibly on the same row. Process 0 never passes on: its budget falls below 0 and never
        // meets 0 again, so it takes any cells left.
        if (--budgets[p] == 0) {
          band.last = r;
          p = std::max(p - 1, 0);
        }
      }
    }
    // Each row is turned into strip pairs as soon as it is dealt, so only one row of "MPIRegions"
    // exists at a time.
    AppendRootStripRow(row, nodata, regions);
  }
  // The cells after the last budget ran out (link cells below it) belong to the band that
  // was dealt last: it ends at the last domain row.
  if (bands[p].first > 0) bands[p].last = std::max(bands[p].last, last_domain_row);
  return bands;
}

std::vector<RowRange> AssignCells(ConstGridView zone, double nodata, ConstGridView river_links,
                                  std::vector<long long> budgets, GridView regions) {
  // The zone grid is passed as the elevation grid too, because DealCells reads no elevation.
  const DecompositionInput input = DecompositionInputOf(zone, zone, river_links, nodata, {});
  StripRuns runs;
  const std::vector<RowRange> bands =
      DealCells(input.zone, nodata, zone.ncols(), input.link_cells, std::move(budgets), runs);
  // The strip pairs are laid back out as rows of the caller's grid, one RegionsRow call per zone
  // row.
  for (int r = zone.rows().first; r <= zone.rows().last; ++r) RegionsRow(runs, r, nodata, regions.row(r));
  return bands;
}

DomainDecomposition BuildMpiRegions(modelobject& reader, const DecompositionInput& input) {
  const GridGeometry& g = reader.geometry();
  const int rank = reader.rank();
  const int size = reader.process_count();
  DomainDecomposition result;
  // Both ranges start as the whole grid; process 0 keeps held_rows at 1..nrows, and the other
  // processes narrow theirs once the bands are known.
  result.own_rows = {1, g.nrows};
  result.held_rows = {1, g.nrows};
  // Process 0 deals the cells row by row into the pairs of "MPIRegions" of every row, its
  // strip runs; it makes rows of the grid from them where it needs them.
  StripRuns root_runs;

  // Every process reads or times its speed value before the gather; a process without a speed file
  // spends its 30 kernel runs here.
  const std::vector<double> speed_values = GatherSpeedValues(reader, FindSpeedValue(reader, input.speed_file));
  std::vector<RowRange> root_bands;
  if (rank == 0) root_bands = DecomposeOnRoot(reader, input, speed_values, root_runs, result);

  // Every process takes part in the river-link step and in both barriers, in the same order, so
  // that the collective calls pair up.
  BroadcastRiverLinks(result.riverLinks, reader.log(), rank);
  MPI_Barrier(MPI_COMM_WORLD);
  result.link_cells = BuildLinkCellLists(result.riverLinks, rank, size);

  MPI_Barrier(MPI_COMM_WORLD);
  const std::vector<RowRange> bands = BroadcastBands(root_bands, size);
  // A band whose first row is not positive stays unset, so both ranges keep the whole grid.
  if (bands[rank].first > 0) {
    result.own_rows = bands[rank];
    if (rank != 0) result.held_rows = WithHaloRows(bands[rank], g.nrows);
  }
  // Process 0 builds its regions later from its strip runs; the other processes allocate theirs
  // over their held rows, filled with nodata, for the rows process 0 sends.
  if (rank != 0) result.regions = NewGrid(reader, result.held_rows, g.nodata_value);
  if (size > 1) DistributeRegions(reader, bands, root_runs, result);

  const RowRange walked = rank == 0 ? RowRange{1, g.nrows} : result.own_rows;
  if (rank == 0 && size > 1) {
    CheckStripRoom(reader.context(), root_runs);
    // root_runs is moved from here on, so the next line reads the runs through result.strip_runs.
    result.strip_runs = std::move(root_runs);
    // When the grid is shared, process 0 keeps "MPIRegions" only over its band and halo rows,
    // built from its strip runs.
    result.regions = RegionsOf(reader, result.strip_runs, WithHaloRows(result.own_rows, g.nrows));
  } else if (rank == 0) {
    // Alone, process 0 holds every row; its strip runs keep of a row the pairs that fit.
    result.regions = RegionsOf(reader, root_runs, result.held_rows);
    result.strip_runs = BuildStripRuns(reader.context(), rank, size, std::as_const(result.regions).view(), walked);
  } else {
    // The other processes build their strip runs from the rows they received, walking only their
    // own band.
    result.strip_runs = BuildStripRuns(reader.context(), rank, size, std::as_const(result.regions).view(), walked);
  }
  // The transfers walk the strip runs; the strip grid shows their pairs. Process 0 keeps
  // it over its band and halo rows when it shares the grid. Nothing reads it on the other
  // processes, which keep only its first band row: a grid-table entry must hold values, as
  // a look-up by identifier ends at the first entry without.
  const RowRange strip_grid_rows = rank != 0   ? RowRange{result.own_rows.first, result.own_rows.first}
                                   : size > 1 ? WithHaloRows(result.own_rows, g.nrows)
                                              : result.held_rows;
  result.helper = NewGrid(reader, strip_grid_rows, 0.0);
  FillStripGrid(result.strip_runs, result.helper.view(), g.nodata_value);
  // The halo of a process lies next to its own cells, which on process 0 lie in its band:
  // its halo grid covers the rows of its cells and one row on each side.
  const RowRange own_cell_rows =
      rank == 0 ? RowsOfCells(std::as_const(result.regions).view(), 0) : result.own_rows;
  const RowRange halo_rows =
      rank == 0 && own_cell_rows.count() > 0 ? WithHaloRows(own_cell_rows, g.nrows) : result.held_rows;
  result.halo = NewGrid(reader, halo_rows, g.nodata_value);
  BuildHaloGrid(reader.context(), rank, std::as_const(result.regions).view(), result.halo.view(),
                rank == 0 ? own_cell_rows : walked);

  // The counts, the receive list and the send list come last because they read the finished
  // regions, strip runs and halo grid; CountCells broadcasts, so every process must reach it.
  result.cell_counts = CountCells(reader, result);
  result.receive_list = BuildReceiveList(std::as_const(result.halo).view(), result.halo.rows());
  result.send_list = HaloHandshake(result.receive_list, rank, size);
  return result;
}

int RegisterDecompositionGrids(modelobject& reader, DomainDecomposition& decomposition) {
  const int index =
      reader.grids()->TakeFreeEntries(3, {}, reader.log(),
                                      "when trying to create MPI-Regions: no free grid found in memory (at position " +
                                          std::to_string(kLastGridIndex + 1) + ")");
  // The order of this table fixes the indices: "MPIRegions" at index, "MPIHelper" at index + 1 and
  // "MPIHalo" at index + 2.
  const std::pair<const char*, Grid*> grids[] = {
      {"MPIRegions", &decomposition.regions}, {"MPIHelper", &decomposition.helper}, {"MPIHalo", &decomposition.halo}};
  for (int i = 0; i < 3; ++i) {
    const RowRange rows = grids[i].second->rows();
    // Each grid is registered over the rows this process holds of it, which differ between the
    // three grids and between processes.
    reader.RegisterGrid(index + i, "", grids[i].second->view(), {}, 0, grids[i].first, 0, rows.first, rows.last);
  }
  return index;
}

}  // namespace tolvo
