/*
 * Stores each row of a zone grid as runs of columns and answers cell lookups from them. Rows come
 * either from a whole grid in the first constructor or one at a time through AddRow. The runs of
 * all rows sit in one flat array, with begins_ marking where each row starts. value() finds a cell
 * by binary search over its row's runs. ZoneLookupOf pairs a run's zone grid with process 0's
 * runs.
 */
#include "framework/zone_cells.h"

#include <bit>
#include <cstdint>

#include "framework/grid_distribution.h"
#include "framework/grid_table.h"
#include "framework/run_context.h"

namespace tolvo {

namespace {

// Comparing bits lets runs of a NaN value merge, which == never would, and keeps 0 and -0 apart.
bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

ZoneCells::ZoneCells(ConstGridView zone, double nodata) : nodata_(nodata) {
  if (zone.empty()) return;
  const RowRange rows = zone.rows();
  first_row_ = rows.first;
  begins_.reserve(static_cast<std::size_t>(rows.count()) + 1);
  begins_.push_back(0);
  for (int r = rows.first; r <= rows.last; ++r) AddRow(zone.row(r));
  Finish();
}

ZoneCells::ZoneCells(int first_row, double nodata) : first_row_(first_row), nodata_(nodata), begins_{0} {}

void ZoneCells::AddRow(std::span<const double> values) {
  const double proper_above = std::max(nodata_, kNodata);
  bool open = false;
  for (int c = 1; c < static_cast<int>(values.size()); ++c) {
    const double value = values[static_cast<std::size_t>(c)];
    // A nodata cell closes the open run. With columns 1, 2 and 4 holding 7, 7 and 9 (all above
    // both limits) and column 3 holding nodata, the row gets runs {1,2} and {4,4}, both
    // kZoneProper.
    if (value == nodata_) {
      open = false;
      continue;
    }
    const double kept = value > proper_above ? kZoneProper : value;
    if (open && SameBits(runs_.back().value, kept)) {
      runs_.back().last = c;
    } else {
      runs_.push_back({c, c, kept});
      open = true;
    }
  }
  begins_.push_back(runs_.size());
}

std::span<const ZoneCells::Run> ZoneCells::row(int r) const {
  const auto i = static_cast<std::size_t>(r - first_row_);
  return std::span<const Run>(runs_).subspan(begins_[i], begins_[i + 1] - begins_[i]);
}

double ZoneCells::value(int r, int c) const {
  const std::span<const Run> runs = row(r);
  // The first run that ends at or after c.
  const auto run = std::ranges::lower_bound(runs, c, {}, &Run::last);
  // Gaps between runs read as nodata. With runs {1,2} and {4,4}, c = 3 finds {4,4}, whose first
  // column exceeds 3.
  if (run == runs.end() || run->first > c) return nodata_;
  return run->value;
}

ZoneLookup ZoneLookupOf(const RunContext& run) {
  const ConstGridView grid = run.grids != nullptr ? ConstGridView(run.grids->zone_grid().values) : ConstGridView();
  const ZoneCells* runs = run.domain_layout != nullptr ? &run.domain_layout->zone_cells : nullptr;
  return {grid, runs, run.geometry.nodata_value};
}

}  // namespace tolvo
