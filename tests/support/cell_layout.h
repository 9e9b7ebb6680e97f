#pragma once
// A decomposition of a small grid as the set-up makes it for a domain of any shape: the
// domain cells dealt out in row-major order in runs of nearly equal size, the highest rank
// first; bands may share rows, and with fewer domain cells than processes the lowest ranks
// compute none. The region grid (over the band and halo rows, as every process holds it
// in a run), the strip grid ("MPIHelper"), the halo lists, the zone-column range of every
// row and the rows this process holds.

#include <functional>
#include <vector>

#include "framework/grid_distribution.h"
#include "framework/halo_exchange.h"
#include "framework/matrix.h"

namespace tolvo::test {

class CellLayout {
 public:
  using InDomain = std::function<bool(int r, int c)>;
  CellLayout(int rank, int size, int nrows, int ncols, InDomain in_domain);
  CellLayout(const CellLayout&) = delete;
  CellLayout& operator=(const CellLayout&) = delete;

  const DomainLayout& layout() const { return layout_; }
  // The rows of this process's cells (empty when it has none).
  RowRange band() const { return band_; }
  // Every row on process 0, the band and its halo rows elsewhere (one row for a process
  // without cells).
  RowRange held() const { return held_; }
  // The rank computing cell (r, c); nodata (as an int) outside the domain.
  int Owner(int r, int c) const { return owner_[Index(r, c)]; }
  bool InDomainCell(int r, int c) const { return in_domain_(r, c); }

 private:
  std::size_t Index(int r, int c) const { return static_cast<std::size_t>(r) * (ncols_ + 1) + c; }
  int ChunkEnd(int k, int cells) const;
  RowRange Band(int rank) const;
  void FillRootStripRow(int r);
  void FillOwnStripRow(int r);
  void BuildHaloLists();
  std::vector<StripRecord> ReceiveListOf(int rank) const;

  int rank_;
  int size_;
  int nrows_;
  int ncols_;
  InDomain in_domain_;
  std::vector<int> owner_;
  std::vector<ColumnRange> column_ranges_;
  std::vector<StripRecord> receive_;
  std::vector<StripRecord> send_;
  RowRange band_;
  RowRange held_;
  Grid regions_;
  Grid helper_;
  DomainLayout layout_;
};

}  // namespace tolvo::test
