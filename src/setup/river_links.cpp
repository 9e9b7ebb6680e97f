/*
 * Gathers the river-link cells of the zone, groups them by link id with the highest cell first,
 * and orders the links by size. It stamps each cell with its region and position in the link, and
 * broadcasts process 0's links cell by cell as raw records. Each process then sorts the cells into
 * those it holds for other owners and those of its own links lying in other regions.
 */
#include "setup/river_links.h"

#include <mpi.h>

#include <algorithm>
#include <utility>

#include "framework/diagnostics_log.h"

namespace tolvo {

// Keeps the link's owner and each cell's copy equal, since the lists read both.
void RiverLink::SetOwner(int rank) {
  ownerRank = rank;
  for (RiverLinkCell& cell : cells) cell.ownerRank = rank;
}

std::vector<RiverLink> CollectRiverLinks(ConstGridView zone, ConstGridView river_links, ConstGridView elevation,
                                         double nodata) {
  std::vector<RiverLinkCell> found;
  const RowRange rows = zone.rows();
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= zone.ncols(); ++c) {
      const double id = river_links(r, c);
      if (zone(r, c) > nodata && id > 0) {
        // The id is truncated toward zero.
        found.push_back({.row = r, .col = c, .linkId = static_cast<int>(id), .elevation = elevation(r, c)});
      }
    }
  }
  return CollectRiverLinks(std::move(found));
}

std::vector<RiverLink> CollectRiverLinks(std::vector<RiverLinkCell> found) {
  // Stable, so cells of equal id and elevation keep the row-major scan order.
  std::ranges::stable_sort(found, [](const RiverLinkCell& a, const RiverLinkCell& b) {
    if (a.linkId != b.linkId) return a.linkId < b.linkId;
    return a.elevation > b.elevation;
  });
  std::vector<RiverLink> links;
  for (const RiverLinkCell& cell : found) {
    // After the sort, cells of one id are adjacent, so a new link starts at each change of id.
    if (links.empty() || links.back().linkId != cell.linkId) links.emplace_back(cell.linkId);
    links.back().AddCell(cell);
  }
  // Stable: links 2 and 5 with 3 cells and link 9 with 7 end as 9, 2, 5.
  std::ranges::stable_sort(links, [](const RiverLink& a, const RiverLink& b) { return a.cellCount > b.cellCount; });
  return links;
}

void StampLinkCells(std::vector<RiverLink>& links, const StripRuns& regions) {
  for (RiverLink& link : links) {
    int k = 0;
    for (RiverLinkCell& cell : link.cells) {
      cell.regionRank = RowOwners(regions, cell.row).at(cell.col);
      // Positions follow the order from highest to lowest cell.
      cell.index = k++;
    }
  }
}

namespace {

RiverLinkCellRecord ToRecord(const RiverLinkCell& cell) {
  return {cell.row, cell.col, cell.linkId, cell.regionRank, cell.ownerRank, cell.index, cell.elevation};
}

RiverLinkCell FromRecord(const RiverLinkCellRecord& record) {
  return {.row = record.row,
          .col = record.col,
          .linkId = record.linkId,
          .regionRank = record.regionRank,
          .ownerRank = record.ownerRank,
          .elevation = record.elevation,
          .index = record.index};
}

}  // namespace

void BroadcastRiverLinks(std::vector<RiverLink>& links, DiagnosticsLog& log, int rank) {
  int link_count = static_cast<int>(links.size());
  // Process 0 keeps its links; the others append to their empty lists.
  MPI_Bcast(&link_count, 1, MPI_INT, 0, MPI_COMM_WORLD);
  log << "After broadcasting numLinks: " << link_count << " for instance: " << rank << "[end-entry]";
  std::vector<RiverLinkCellRecord> records;
  for (int j = 0; j < link_count; ++j) {
    int cell_count = rank == 0 ? links[j].cellCount : 0;
    MPI_Bcast(&cell_count, 1, MPI_INT, 0, MPI_COMM_WORLD);
    records.resize(static_cast<std::size_t>(cell_count));
    if (rank == 0) std::ranges::transform(links[j].cells, records.begin(), ToRecord);
    // Each cell travels as 32 raw bytes, so the count is in bytes.
    MPI_Bcast(records.data(), cell_count * static_cast<int>(sizeof(RiverLinkCellRecord)), MPI_CHAR, 0, MPI_COMM_WORLD);
    if (rank == 0) continue;
    // The link id and owner are taken from the first record; an empty link gets 0 for both.
    RiverLink& link = links.emplace_back(cell_count > 0 ? records.front().linkId : 0);
    std::vector<RiverLinkCell> cells(records.size());
    std::ranges::transform(records, cells.begin(), FromRecord);
    link.SetCells(std::move(cells));
    // SetCells leaves cellCount as it was, so it is set here.
    link.cellCount = cell_count;
    link.ownerRank = cell_count > 0 ? records.front().ownerRank : 0;
  }
}

LinkCellLists BuildLinkCellLists(const std::vector<RiverLink>& links, int rank, int process_count) {
  LinkCellLists lists;
  for (const RiverLink& link : links) {
    for (const RiverLinkCell& cell : link.cells) {
      if (cell.regionRank != rank) continue;
      // Held lists grow only as far as the largest owner met.
      if (lists.heldLinkCells.size() <= static_cast<std::size_t>(link.ownerRank)) {
        lists.heldLinkCells.resize(static_cast<std::size_t>(link.ownerRank) + 1);
      }
      lists.heldLinkCells[link.ownerRank].push_back(cell);
    }
  }
  lists.ownedLinkCells.resize(static_cast<std::size_t>(process_count));
  for (const RiverLink& link : links) {
    for (const RiverLinkCell& cell : link.cells) {
      // A region rank outside 0..process_count - 1 is left out.
      if (cell.ownerRank == rank && cell.regionRank >= 0 && cell.regionRank < process_count) {
        lists.ownedLinkCells[cell.regionRank].push_back(cell);
      }
    }
  }
  return lists;
}

}  // namespace tolvo
