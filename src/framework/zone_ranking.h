#pragma once
// Zone ranking: the zone grid divides the domain into zones identified by integer codes
// that the user chooses (0 to 32767). The ranking turns them into dense indices 1..n in
// ascending code order, builds the zone table with the cell count and area share of every
// zone, and records for every row the first and last column that hold a zone cell.
// Process 0 does the work from the zone grid and hands the results to every process; the
// others keep the column ranges of their own rows only. A zone grid that every process
// holds over its own rows only is ranked by held rows: the set-up ranks the run's zone
// grid so (unless it holds cells the ranking by held rows would not see or would refuse
// elsewhere), a sub-model the zone grid of its own (teilmodellklasse::RankZones).
//
// Both passes over the grid, the one that finds the codes and the one that sums the
// cells, visit the same cells: every row, every column.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/grid_distribution.h"
#include "framework/matrix.h"
#include "framework/zone_record.h"

namespace tolvo {

class modelobject;

inline constexpr int kLargestZoneCode = 32767;
inline constexpr int kMaxZones = 16000;

struct ZoneRanking {
  int zone_count = 0;
  int largest_code = 0;
  // Zone code -> dense index (0 for a code that does not occur); entries 0..largest_code.
  std::vector<int> code_index;
  // Entries 0..zone_count. Record k >= 1: n and RelCellSum the sum of the cell weights,
  // sx the number of cells, zonenwert the code (as the grid value), rel the share of n in
  // the sum over all zones. Record 0: rel the total area in km2 (sum of weights x
  // cellsize^2 / 10^6), everything else 0.
  std::vector<ZoneRecord> zones;
  // Entries 0..nrows (0 unused): first and last zone column of every row; {0, -1} for a
  // row without zone cells, and on processes other than 0 for every row outside own_rows.
  std::vector<ColumnRange> column_ranges;
};

// The soil model's ranking of the sub-basins of "zonegrid_soilmodel": the sub-models
// that number sub-basins (irrigation, groundwater, discharge routing) receive it through
// the application, so that all number the sub-basins alike.
using SoilSubbasinTable = ZoneRanking;

// The caller's texts: the line written when the ranking starts, and the FATAL texts
// (after "FATAL: ") written when its zone grid cannot be ranked.
struct ZoneRankingMessages {
  std::string ranking;         // "ranking zones from <file> for <ranking object>"
  std::string invalid_code;    // a code outside 0..32767 (fails with 3)
  std::string too_many_zones;  // more than 16000 zones (fails with 4)
  std::string no_zone_cell;    // no zone cell, or a zero sum of weights (fails with 7)
};

// Collective. `zone` is the zone grid, read on process 0 (the other processes pass an
// empty view); `zone_file_name` names it in the messages. With an empty `weights` view
// every cell weighs 1, otherwise its value in that grid, which every process holds at
// least over its own rows (process 0 gathers the other rows' weights for the sums).
// Geometry and nodata come from the reader. Process 0 writes the ranking line of `messages` and ranks; it fails with 3 (a
// code outside 0..32767), 4 (more than 16000 zones) or 7 (no zone cell, or a zero sum of
// weights), each after its FATAL text of `messages`, and with 3 after a FATAL entry naming
// the cell should the summing pass meet a code that was not ranked. Process 0's verdict
// reaches every process, so all fail with the same code and none waits for tables that
// do not come.
ZoneRanking RankZoneGrid(modelobject& reader, ConstGridView zone, std::string_view zone_file_name,
                         ConstGridView weights, RowRange own_rows, const ZoneRankingMessages& messages);
// Collective: the same tables from a zone grid that every process holds over its own rows
// (and halo) only, process 0 too. Each process looks at the cells it computes
// ("MPIRegions"; without a region grid process 0 at every cell it holds, the others at
// none): it checks their codes and finds their column ranges; the codes and ranges are merged over the processes, and the
// counts and weights are added in the grid's row order, process after process
// (framework/cell_order_relay.h), so that the sums are those of one process walking the
// whole grid whatever the number of processes. Only cells of the model domain count.
// Every process keeps the column ranges of every row. `weights` as in RankZoneGrid, read
// at the own cells only. Process 0 writes the ranking line and the FATAL texts of a code
// out of range (3, whichever process meets it), of more than 16000 zones (4) and of no
// zone cell (7); all processes fail with the same code.
ZoneRanking RankHeldZoneGrid(modelobject& reader, ConstGridView zone, ConstGridView weights,
                             const ZoneRankingMessages& messages);

// The same with the texts of the run's zone grid, ranked for the reader.
ZoneRanking RankZoneGrid(modelobject& reader, ConstGridView zone, std::string_view zone_file_name,
                         ConstGridView weights, RowRange own_rows);
// Process 0, while it reads the run's zone grid row by row: whether ranking by held rows
// gives what ranking the whole grid gives, with the same entries. It does when every cell
// that is not nodata lies in the domain (above nodata), holds a code of 0..32767, and the
// grid holds at most 16000 codes. Otherwise (a broken or unusual grid) the whole grid must
// be ranked: for its FATAL entry, which process 0 writes whichever cell fails, or for the
// cells beyond the domain it counts.
class HeldRankingCheck {
 public:
  explicit HeldRankingCheck(double nodata) : nodata_(nodata), present_(kLargestZoneCode + 1, 0) {}
  // The next row (columns 0..ncols, column 0 unused).
  void AddRow(std::span<const double> row);
  bool held_ranking_suffices() const { return suffices_; }

 private:
  double nodata_;
  std::vector<char> present_;
  int n_codes_ = 0;
  bool suffices_ = true;
};

// The run's zone grid ranked by held rows, with its texts; like RankZoneGrid, processes
// other than 0 keep the column ranges of their own rows only.
ZoneRanking RankHeldZoneGrid(modelobject& reader, ConstGridView zone, std::string_view zone_file_name,
                             RowRange own_rows);

}  // namespace tolvo
