/*
 * Interpolates station-mesh values onto the model cells with natural cubic splines, first up each
 * mesh column and then across each work-raster row. The constructor copies the mesh nodes into
 * bottom-up column order, sizes a work raster over the mesh's extent and calls MapCells, which
 * records the work cell of every mapped cell of the process and the window of work cells it needs.
 * PrepareColumns must run for each new set of values before Evaluate. Evaluate builds the row
 * splines of the window rows on several threads and then copies the window values to the cells.
 */
#include "meteo/cubic_splines.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/parallel.h"

namespace tolvo {

void NaturalSecondDerivatives(std::span<const double> x, std::span<const double> y, std::span<double> y2,
                              std::span<double> u) {
  // Tridiagonal solve for the natural spline: the forward sweep keeps the elimination factors in
  // y2 and the right-hand sides in u, and the back sweep turns them into second derivatives. With
  // one or two nodes both ends stay 0, so two nodes give a straight line.
  const std::size_t n = x.size();
  if (n == 0) return;
  y2[0] = 0;
  u[0] = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2;
    y2[i] = (sig - 1) / p;
    const double d = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
    u[i] = (6 * d / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  y2[n - 1] = 0;
  for (std::size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
}

namespace {

// Work raster row or column of a coordinate, kept within int.
int WorkIndex(double v) { return static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9)); }

}  // namespace

TSplines::TSplines(const StationMesh& mesh, ConstGridView x, ConstGridView y, ConstGridView zone, RowRange rows,
                   const GridGeometry& geometry, double present_from, int n_threads)
    : n_rows_(mesh.n_rows),
      n_cols_(mesh.n_cols),
      rows_(rows),
      ncols_(geometry.ncols),
      nodata_(geometry.nodata_value),
      present_from_(present_from) {
  // Node k = (j - 1) * n_rows + (n_rows - i) puts mesh row n_rows, the bottom row, first in each
  // column. With 3 rows, mesh node (3, 2) goes to slot 3 and node (1, 2) to slot 5.
  const std::size_t nodes = static_cast<std::size_t>(n_rows_) * static_cast<std::size_t>(n_cols_);
  node_x_.resize(nodes);
  node_y_.resize(nodes);
  node_v_.resize(nodes);
  node_y2_.resize(nodes);
  node_u_.resize(nodes);
  node_of_station_order_.resize(nodes);
  // Columns from the bottom, so that y ascends along each column.
  for (int j = 1; j <= n_cols_; ++j) {
    for (int i = n_rows_; i >= 1; --i) {
      const std::size_t k =
          static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(n_rows_) + static_cast<std::size_t>(n_rows_ - i);
      node_of_station_order_[k] = mesh.node(i, j);
      node_x_[k] = mesh.x[mesh.node(i, j)];
      node_y_[k] = mesh.y[mesh.node(i, j)];
    }
  }
  if (nodes == 0) return;
  // The x range is read from the outer mesh columns and the y range from the bottom and top mesh
  // rows.
  xmin_ = mesh.x[mesh.node(n_rows_, 1)];
  ymin_ = mesh.y[mesh.node(n_rows_, 1)];
  double xmax = xmin_;
  double ymax = ymin_;
  for (int i = 1; i <= n_rows_; ++i) {
    xmin_ = std::min(xmin_, mesh.x[mesh.node(i, 1)]);
    xmax = std::max(xmax, mesh.x[mesh.node(i, n_cols_)]);
  }
  for (int j = 1; j <= n_cols_; ++j) {
    ymin_ = std::min(ymin_, mesh.y[mesh.node(n_rows_, j)]);
    ymax = std::max(ymax, mesh.y[mesh.node(1, j)]);
  }
  cs_ = geometry.cellsize / 1.0;
  // Extents are rounded to whole cells, plus one: a span of 1060 m at cs 100 gives 10.6 + 0.49999,
  // truncated to 11, so 12 work rows.
  work_rows_ = WorkIndex((ymax - ymin_) / cs_ + 0.49999) + 1;
  work_cols_ = WorkIndex((xmax - xmin_) / cs_ + 0.49999) + 1;
  // Each scratch row holds one entry per mesh column, and there is at least one of them.
  scratch_.resize(static_cast<std::size_t>(std::max(n_threads, 1)));
  for (RowScratch& s : scratch_) {
    for (std::vector<double>* v : {&s.x, &s.v, &s.y2, &s.u}) v->resize(static_cast<std::size_t>(n_cols_));
  }
  MapCells(x, y, zone);
}

void TSplines::MapCells(ConstGridView x, ConstGridView y, ConstGridView zone) {
  // A cell is mapped only if its zone and both coordinates are above nodata.
  const double limit = nodata_ + 0.01;
  const auto mapped = [&](int r, int c) { return zone(r, c) > limit && x(r, c) > limit && y(r, c) > limit; };
  // Each row's cells from its first to its last mapped cell, row after row.
  std::size_t n_cells = 0;
  for (int r = rows_.first; r <= rows_.last; ++r) {
    ColumnRange columns;
    for (int c = 1; c <= ncols_; ++c) {
      if (!mapped(r, c)) continue;
      if (columns.empty()) columns.first = c;
      columns.last = c;
    }
    mapped_columns_.push_back(columns);
    // row_start_ gives each row's offset into the cell arrays. An empty range adds no cells.
    row_start_.push_back(n_cells);
    n_cells += static_cast<std::size_t>(std::max(columns.last - columns.first + 1, 0));
  }
  std::vector<long long> work(n_cells, -1);  // work row * (C_w + 1) + work column
  // The window starts inverted so that the first mapped cell's min and max pull it in.
  win_row0_ = work_rows_;
  win_row1_ = 1;
  win_col0_ = work_cols_;
  win_col1_ = 1;
  // Packing the work cell as wr * (work_cols + 1) + wc decodes uniquely because wc lies in
  // 1..work_cols. With work_cols 9, cell (3, 4) packs to 34.
  const long long stride = static_cast<long long>(work_cols_) + 1;
  std::size_t cell = 0;
  for (int r = rows_.first; r <= rows_.last; ++r) {
    const ColumnRange columns = mapped_columns_[static_cast<std::size_t>(r - rows_.first)];
    for (int c = columns.first; c <= columns.last; ++c, ++cell) {
      if (!mapped(r, c)) continue;
      // Work rows count from the top: y is rounded to the nearest work row, so y = ymin lands in
      // work_rows. x is truncated: x - xmin = 250 at cs 100 gives column 3.
      const int wr = work_rows_ - WorkIndex((y(r, c) - ymin_) / cs_ + 0.4999);
      const int wc = WorkIndex((x(r, c) - xmin_) / cs_) + 1;
      // Cells that fall off the work raster keep -1 and later get nodata.
      if (wr < 1 || wr > work_rows_ || wc < 1 || wc > work_cols_) continue;
      work[cell] = wr * stride + wc;
      win_row0_ = std::min(win_row0_, wr);
      win_row1_ = std::max(win_row1_, wr);
      win_col0_ = std::min(win_col0_, wc);
      win_col1_ = std::max(win_col1_, wc);
    }
  }
  // The window is widened by one work cell on each side where the raster allows.
  if (win_row0_ > 1) --win_row0_;
  if (win_row1_ < work_rows_) ++win_row1_;
  if (win_col0_ > 1) --win_col0_;
  if (win_col1_ < work_cols_) ++win_col1_;
  const long long win_cols = std::max(win_col1_ - win_col0_ + 1, 0);
  const long long win_rows = std::max(win_row1_ - win_row0_ + 1, 0);
  needed_.assign(static_cast<std::size_t>(win_rows * win_cols), 0);
  window_values_.assign(needed_.size(), nodata_);
  row_faults_.assign(static_cast<std::size_t>(win_rows), SplineFault{});
  cell_window_.assign(n_cells, -1);
  for (std::size_t k = 0; k < n_cells; ++k) {
    if (work[k] < 0) continue;
    const long long wr = work[k] / stride;
    const long long wc = work[k] % stride;
    // The packed work cell is converted into a row-major index within the window.
    const long long index = (wr - win_row0_) * win_cols + (wc - win_col0_);
    cell_window_[k] = index;
    needed_[static_cast<std::size_t>(index)] = 1;
  }
}

SplineFault TSplines::PrepareRuns(std::span<const double> x, std::span<const double> v, std::span<double> y2,
                                  std::span<double> u) const {
  const std::size_t n = x.size();
  // A run is a maximal stretch of present values. An absent value gets nodata, and a run of one
  // node gets a second derivative of 0.
  for (std::size_t a = 0; a < n;) {
    if (!present(v[a])) {
      y2[a++] = nodata_;
      continue;
    }
    std::size_t b = a;
    while (b + 1 < n && present(v[b + 1])) ++b;
    for (std::size_t k = a; k < b; ++k) {
      // The first repeated abscissa ends the pass. Its node numbers are 1-based positions in the
      // span, and later runs are left unprepared.
      if (x[k + 1] == x[k]) return {true, x[k], x[k + 1], static_cast<int>(k) + 1, static_cast<int>(k) + 2};
    }
    const std::size_t len = b - a + 1;
    NaturalSecondDerivatives(x.subspan(a, len), v.subspan(a, len), y2.subspan(a, len), u.subspan(a, len));
    a = b + 1;
  }
  return {};
}

double TSplines::ValueAt(std::span<const double> x, std::span<const double> v, std::span<const double> y2,
                         double xv) const {
  const std::size_t n = x.size();
  // The half-open test [x0, x_last) also rejects NaN. upper_bound makes lo the last node at or
  // below xv.
  if (n < 2 || !(xv >= x[0]) || !(xv < x[n - 1])) return nodata_;
  const std::size_t hi = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), xv) - x.begin());
  if (hi == 0 || hi >= n) return nodata_;
  const std::size_t lo = hi - 1;
  // Both ends must be present, which holds only when they lie in the same run, so no value spans a
  // gap.
  if (!present(v[lo]) || !present(v[hi])) return nodata_;
  return SplinePiece(x[lo], x[hi], v[lo], v[hi], y2[lo], y2[hi], xv);
}

SplineFault TSplines::PrepareColumns(std::span<const double> values) {
  // Gathers the values into the bottom-up column order, then fits one spline in y per column.
  for (std::size_t k = 0; k < node_v_.size(); ++k) node_v_[k] = values[node_of_station_order_[k]];
  const std::size_t len = static_cast<std::size_t>(n_rows_);
  for (int j = 0; j < n_cols_; ++j) {
    const std::size_t first = static_cast<std::size_t>(j) * len;
    const SplineFault fault = PrepareRuns(
        std::span<const double>(node_y_).subspan(first, len), std::span<const double>(node_v_).subspan(first, len),
        std::span<double>(node_y2_).subspan(first, len), std::span<double>(node_u_).subspan(first, len));
    if (fault.failed) return fault;
  }
  return {};
}

SplineFault TSplines::EvaluateRow(int wr, RowScratch& s) {
  // This is the y of work row wr: row work_rows lies at ymin, matching the rounding in MapCells.
  const double yr = ymin_ + static_cast<double>(work_rows_ - wr) * cs_;
  const std::size_t len = static_cast<std::size_t>(n_rows_);
  for (int j = 0; j < n_cols_; ++j) {
    const std::size_t first = static_cast<std::size_t>(j) * len;
    const std::span<const double> ny = std::span<const double>(node_y_).subspan(first, len);
    const std::span<const double> nx = std::span<const double>(node_x_).subspan(first, len);
    double x = nx[0];
    if (len >= 2) {
      // The column's x at yr is interpolated linearly between the bracketing nodes. The clamp
      // picks the end segment outside the column, so x is extrapolated there.
      std::size_t k = static_cast<std::size_t>(std::upper_bound(ny.begin(), ny.end(), yr) - ny.begin());
      k = std::clamp<std::size_t>(k, 1, len - 1) - 1;
      const double dy = ny[k + 1] - ny[k];
      x = dy != 0 ? nx[k] + (nx[k + 1] - nx[k]) * (yr - ny[k]) / dy : nx[k];
    }
    const auto sj = static_cast<std::size_t>(j);
    s.x[sj] = x;
    s.v[sj] = ValueAt(ny, std::span<const double>(node_v_).subspan(first, len),
                      std::span<const double>(node_y2_).subspan(first, len), yr);
  }
  // The row spline runs through the columns' (x, value) pairs.
  const SplineFault fault = PrepareRuns(s.x, s.v, s.y2, s.u);
  if (fault.failed) return fault;
  const std::size_t win_cols = static_cast<std::size_t>(win_col1_ - win_col0_ + 1);
  const std::size_t base = static_cast<std::size_t>(wr - win_row0_) * win_cols;
  for (std::size_t k = 0; k < win_cols; ++k) {
    if (needed_[base + k] == 0) continue;
    // xv is the left edge of work column win_col0_ + k, the edge from which MapCells truncated.
    // Only needed cells are evaluated.
    const double xv = xmin_ + static_cast<double>(static_cast<std::size_t>(win_col0_) + k - 1) * cs_;
    window_values_[base + k] = ValueAt(s.x, s.v, s.y2, xv);
  }
  return {};
}

SplineFault TSplines::Evaluate(GridView out) {
  if (scratch_.size() < static_cast<std::size_t>(row_thread_count())) {
    // Extra per-thread scratch is copied from the first entry, so it has the right sizes.
    scratch_.resize(static_cast<std::size_t>(row_thread_count()), scratch_.front());
  }
  if (win_row1_ >= win_row0_ && win_col1_ >= win_col0_ && n_cols_ > 0) {
    // Each row stores its fault in its own slot. Scanning the slots afterwards in row order
    // reports the topmost faulty row, whatever order the threads finish in.
    for_each_row_by_thread(RowRange{win_row0_, win_row1_}, win_col1_ - win_col0_ + 1, [&](int wr, int thread) {
      row_faults_[static_cast<std::size_t>(wr - win_row0_)] =
          EvaluateRow(wr, scratch_[static_cast<std::size_t>(thread)]);
    });
    for (const SplineFault& fault : row_faults_) {
      if (fault.failed) return fault;
    }
  }
  for_each_row(rows_, ncols_, [&](int r) {
    const std::size_t k = static_cast<std::size_t>(r - rows_.first);
    const ColumnRange mapped = mapped_columns_[k];
    const std::span<double> row = out.row(r);
    const ColumnRange stored = out.stored_columns(r);
    // Every stored column is written: with its work cell's value, or with nodata when it is
    // unmapped or off the raster.
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, ncols_); ++c) {
      const long long index =
          mapped.contains(c) ? cell_window_[row_start_[k] + static_cast<std::size_t>(c - mapped.first)] : -1;
      row[static_cast<std::size_t>(c)] = index >= 0 ? window_values_[static_cast<std::size_t>(index)] : nodata_;
    }
  });
  return {};
}

}  // namespace tolvo
