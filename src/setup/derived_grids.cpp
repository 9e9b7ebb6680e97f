#include "setup/derived_grids.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/grid_distribution.h"
#include "framework/grid_table.h"
#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/zone_cells.h"

namespace tolvo {

namespace {

constexpr double kDegreesPerRadian = 57.29577951307855;
// Largest difference accepted between a given relative cell area and the one of the
// given cell sizes.
constexpr double kRelCellAreaTolerance = 1e-5;

grid_entry& EntryAt(modelobject& reader, int position) { return (*reader.grids())[position]; }

std::string FileNameAt(modelobject& reader, int position) {
  return EntryAt(reader, position).file_name.value_or(std::string{});
}

// Makes a grid of zeros over `rows` (in each row only `columns` of it where given),
// registers it with write code 0 and counts it.
void MakeGrid(modelobject& reader, DerivedGrids::Member& member, int position, const std::string& file_name,
              std::string_view identifier, RowRange rows, int& grid_count, std::span<const ColumnRange> columns = {}) {
  const GridGeometry& g = reader.geometry();
  member.made = columns.empty() ? reader.matrix(rows.first, rows.last, 1, g.ncols, g.nrows)
                                : AllocateGrid(reader.log(), rows.first, rows.last, g.ncols, g.nrows, columns);
  member.values = member.made.view();
  member.position = position;
  member.given = false;
  reader.RegisterGrid(position, file_name, member.values, {}, 0, identifier, 0, rows.first, rows.last);
  ++grid_count;
}

// Uses the grid of the lists at `position`.
void UseGiven(modelobject& reader, DerivedGrids::Member& member, int position) {
  member.values = EntryAt(reader, position).values;
  member.position = position;
  member.given = true;
}

// Writes a made grid once under its file name; its write code stays 0 for the run.
void WriteOnce(modelobject& reader, int position) {
  grid_entry& entry = EntryAt(reader, position);
  entry.ones = 1;
  reader.WriteGridOutputs(position, true, false);
  entry.ones = 0;
}

// The first of `n` consecutive free entries (by file name, up to `last`); fails with 12
// after a FATAL entry of `text`, the position and `end`.
int TakeEntries(modelobject& reader, int n, int last, const char* text, const char* end) {
  const std::string message = std::string(text) + " (at position " + std::to_string(kLastGridIndex + 1) + ")" + end;
  return reader.grids()->TakeFreeEntries(n, {.last = last}, reader.log(), message);
}

// Zone-column range of row r from the zone ranking; every column without one.
ColumnRange ZoneColumns(const modelobject& reader, int r) {
  const int ncols = reader.geometry().ncols;
  const DomainLayout* layout = reader.domain_layout();
  if (layout == nullptr || layout->column_ranges.empty()) return {1, ncols};
  if (r < 0 || static_cast<std::size_t>(r) >= layout->column_ranges.size()) return {};
  const ColumnRange range = layout->column_ranges[static_cast<std::size_t>(r)];
  return {std::max(range.first, 1), std::min(range.last, ncols)};
}

}  // namespace

std::string DerivedGridFileName(std::string_view source_file, std::string_view suffix) {
  const std::size_t slash = source_file.rfind('/');
  const std::size_t dot = source_file.rfind('.');
  const bool has_dot = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  std::string name(has_dot ? source_file.substr(0, dot) : source_file);
  name += suffix;
  return name;
}

SlopeAspect TerrainSlopeAspect(double z_north, double z_south, double z_west, double z_east, double cellsize) {
  const double dy = (z_north - z_south) / (2 * cellsize);
  const double dx = (z_east - z_west) / (2 * cellsize);
  SlopeAspect result;
  if (dx != 0 || dy != 0) result.slope = std::atan(std::sqrt(dx * dx + dy * dy)) * kDegreesPerRadian;
  if (dx == 0) {
    result.aspect = dy > 0 ? 180 : 0;
  } else {
    result.aspect = 180 - std::atan(dy / dx) * kDegreesPerRadian + (dx / std::fabs(dx)) * 90;
  }
  return result;
}

void FillFromNeighbours(int r, int c, GridView grid, const GridGeometry& geometry) {
  const RowRange held = grid.rows();
  double sum = 0;
  int count = 0;
  for (int rr = std::max({r - 1, 1, held.first}); rr <= std::min({r + 1, geometry.nrows, held.last}); ++rr) {
    for (int cc = std::max(c - 1, 1); cc <= std::min(c + 1, geometry.ncols); ++cc) {
      if (rr == r && cc == c) continue;
      const double v = grid(rr, cc);
      if (v == geometry.nodata_value) continue;
      sum += v;
      ++count;
    }
  }
  if (count > 0) grid(r, c) = sum / count;
}

double ZoneColumnsMaximum(const ZoneCells& zone, int r, std::span<const double> elevation_row, double maximum) {
  const std::span<const ZoneCells::Run> runs = zone.row(r);
  if (runs.empty()) return maximum;
  for (int c = runs.front().first; c <= runs.back().last; ++c) {
    maximum = std::max(maximum, elevation_row[static_cast<std::size_t>(c)]);
  }
  return maximum;
}

void DerivedGrids::FindMaxElevation(double found_on_process0) {
  max_elevation_ = found_on_process0;
  MPI_Bcast(&max_elevation_, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

// --- cell sizes ---------------------------------------------------------------------------

namespace {

// The first cell whose sizes cannot be right.
struct CellSizeFault {
  enum class Kind { None, XZero, YZero, AreaMismatch };
  Kind kind = Kind::None;
  int r = 0;
  int c = 0;
  double x = 0;
  double y = 0;
  double product = 0;
  double area = 0;
};

// What the sizes of a cell follow from: the zone grid and the grids of the lists (empty
// where a grid is made), which every process holds over its own rows and their halo.
struct CellSizeSources {
  ZoneLookup zone;
  ConstGridView given_x;
  ConstGridView given_y;
  ConstGridView given_area;
  double cellsize = 0;
  double nodata = 0;
};

struct CellSizes {
  double x = 0;
  double y = 0;
  double area = 0;
  CellSizeFault::Kind fault = CellSizeFault::Kind::None;
};

// The sizes (m) and relative area of cell (r, c) of the zone; a cell outside it has
// nodata in all three. Given values stay; a size not given follows from the other and the
// relative area, or is the model's cell size when the relative area is to be made from
// the sizes; without any, both sizes follow from the relative area (1 when it is made).
CellSizes SizesOfCell(const CellSizeSources& s, int r, int c) {
  const double cs = s.cellsize;
  if (!s.zone.in_zone(r, c)) return {s.nodata, s.nodata, s.nodata};
  const bool x_given = !s.given_x.empty();
  const bool y_given = !s.given_y.empty();
  const bool r_given = !s.given_area.empty();
  CellSizes cell;
  cell.x = x_given ? s.given_x(r, c) : 0.0;
  cell.y = y_given ? s.given_y(r, c) : 0.0;
  cell.area = r_given ? s.given_area(r, c) : 1.0;
  if (x_given && cell.x == 0) {
    cell.fault = CellSizeFault::Kind::XZero;
  } else if (!x_given && y_given && cell.y == 0) {
    cell.fault = CellSizeFault::Kind::YZero;
  } else if (x_given && y_given) {
    const double product = cell.x * cell.y / (cs * cs);
    if (!r_given) {
      cell.area = product;
    } else if (std::fabs(cell.area - product) > kRelCellAreaTolerance) {
      cell.fault = CellSizeFault::Kind::AreaMismatch;
    }
  } else if (x_given || y_given) {
    double& missing = x_given ? cell.y : cell.x;
    const double known = x_given ? cell.x : cell.y;
    if (r_given) {
      missing = cs * cell.area * cs / known;
    } else {
      missing = cs;
      cell.area = known * cs / (cs * cs);
    }
  } else {
    cell.x = cell.y = std::sqrt(cs * cs * cell.area);
  }
  return cell;
}

CellSizeSources CellSizeSourcesOf(const modelobject& reader, const DerivedGrids::Member& x,
                                  const DerivedGrids::Member& y, const DerivedGrids::Member& area) {
  const GridGeometry& g = reader.geometry();
  return {.zone = ZoneLookupOf(reader.context()),
          .given_x = x.given ? ConstGridView(x.values) : ConstGridView{},
          .given_y = y.given ? ConstGridView(y.values) : ConstGridView{},
          .given_area = area.given ? ConstGridView(area.values) : ConstGridView{},
          .cellsize = g.cellsize,
          .nodata = g.nodata_value};
}

void SetIfHeld(GridView grid, int r, int c, double value) {
  if (!grid.empty() && grid.holds(r, c)) grid(r, c) = value;
}

// Collective: the first faulty cell of the whole grid in row order, whichever process met
// it, on every process; none when no process met one.
CellSizeFault FirstFaultOfProcesses(const modelobject& reader, const CellSizeFault& mine) {
  struct {
    double cell;
    int rank;
  } local{std::numeric_limits<double>::infinity(), reader.rank()}, first{};
  if (mine.kind != CellSizeFault::Kind::None) {
    local.cell = static_cast<double>(mine.r - 1) * reader.geometry().ncols + (mine.c - 1);
  }
  MPI_Allreduce(&local, &first, 1, MPI_DOUBLE_INT, MPI_MINLOC, MPI_COMM_WORLD);
  if (first.cell == std::numeric_limits<double>::infinity()) return {};
  std::array<double, 7> detail{static_cast<double>(mine.kind),
                               static_cast<double>(mine.r),
                               static_cast<double>(mine.c),
                               mine.x,
                               mine.y,
                               mine.product,
                               mine.area};
  MPI_Bcast(detail.data(), static_cast<int>(detail.size()), MPI_DOUBLE, first.rank, MPI_COMM_WORLD);
  return {.kind = static_cast<CellSizeFault::Kind>(detail[0]),
          .r = static_cast<int>(detail[1]),
          .c = static_cast<int>(detail[2]),
          .x = detail[3],
          .y = detail[4],
          .product = detail[5],
          .area = detail[6]};
}

}  // namespace

void DerivedGrids::MakeCellSizeGrids(modelobject& reader, int& grid_count) {
  const GridGeometry& g = reader.geometry();
  // Grids that the lists do not give are made, in consecutive free entries.
  const int found_x = reader.FindGrid("CellSizeX", false);
  const int found_y = reader.FindGrid("CellSizeY", false);
  const bool make_area = reader.rel_cell_area().empty();
  const int n_made = (found_x == 0) + (found_y == 0) + make_area;
  int next = TakeEntries(reader, std::max(n_made, 1), kLastGridIndex, "no free grid found in memory", "");

  // Made cell sizes and relative areas are held over the own rows and their halo, on
  // process 0 as elsewhere, in each row in the columns of the zone's cells and their
  // neighbours, and given ones over the same rows: the sub-models weigh and size the cells
  // they compute and their neighbours only, the coordinates take the sizes of each row from
  // a process holding it, and the whole grids process 0 writes take the weights of other
  // rows from the processes computing them (WholeGridWeights).
  const RowRange size_rows = reader.context().strip_with_halo();
  const std::vector<ColumnRange> size_columns = reader.ZoneNeighbourhoodColumns(size_rows);
  const std::string zone_file = FileNameAt(reader, kZoneGridIndex);
  if (found_x > 0) {
    UseGiven(reader, cell_size_x_, found_x);
  } else {
    MakeGrid(reader, cell_size_x_, next++, DerivedGridFileName(zone_file, ".$csx"), "CellSizeX", size_rows, grid_count,
             size_columns);
  }
  if (found_y > 0) {
    UseGiven(reader, cell_size_y_, found_y);
  } else {
    MakeGrid(reader, cell_size_y_, next++, DerivedGridFileName(zone_file, ".$csy"), "CellSizeY", size_rows, grid_count,
             size_columns);
  }
  if (make_area) {
    MakeGrid(reader, rel_cell_area_, next++, DerivedGridFileName(zone_file, ".$rca"), "RelCellArea", size_rows,
             grid_count, size_columns);
  } else {
    UseGiven(reader, rel_cell_area_, reader.RequireGrid("RelCellArea"));
  }

  const CellSizeSources sources = CellSizeSourcesOf(reader, cell_size_x_, cell_size_y_, rel_cell_area_);
  const GridView xs = cell_size_x_.values;
  const GridView ys = cell_size_y_.values;
  const GridView ra = rel_cell_area_.values;

  reader.log() << "Checking cell sizes for variable Cells..."
               << "[end-entry]";
  // Each process checks and completes the rows it holds (a halo row is checked by its
  // neighbour too); the first fault of the whole grid is reported.
  CellSizeFault fault;
  const RowRange scanned = Intersect(size_rows, sources.zone.rows());
  for (int r = scanned.first; r <= scanned.last && fault.r == 0; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      const CellSizes cell = SizesOfCell(sources, r, c);
      if (cell.fault != CellSizeFault::Kind::None) {
        fault = {cell.fault, r, c};
        if (cell.fault == CellSizeFault::Kind::AreaMismatch) {
          fault.x = cell.x;
          fault.y = cell.y;
          fault.product = cell.x * cell.y / (g.cellsize * g.cellsize);
          fault.area = cell.area;
        }
        break;
      }
      // Outside the zone every grid, a given one too, is nodata.
      const bool outside = !sources.zone.in_zone(r, c);
      if (outside || !cell_size_x_.given) SetIfHeld(xs, r, c, cell.x);
      if (outside || !cell_size_y_.given) SetIfHeld(ys, r, c, cell.y);
      if (outside || !rel_cell_area_.given) SetIfHeld(ra, r, c, cell.area);
    }
  }

  fault = FirstFaultOfProcesses(reader, fault);
  switch (fault.kind) {
    case CellSizeFault::Kind::None: break;
    case CellSizeFault::Kind::XZero:
      reader.log() << "FATAL: cell size in x direction is zero at row " << fault.r << ", column " << fault.c
                   << ",\nread from file " << FileNameAt(reader, cell_size_x_.position) << "\n"
                   << "[end-entry]";
      break;
    case CellSizeFault::Kind::YZero:
      reader.log() << "FATAL: cell size in y direction is zero at row " << fault.r << ", column " << fault.c
                   << ",\nread from file " << FileNameAt(reader, cell_size_y_.position) << "[end-entry]";
      break;
    case CellSizeFault::Kind::AreaMismatch:
      reader.log() << "FATAL: cell sizes and relative cell area do not match at row " << fault.r << ", column "
                   << fault.c << ":\nCellSizeX " << fault.x << " (read from file "
                   << FileNameAt(reader, cell_size_x_.position) << ") times CellSizeY " << fault.y
                   << " (read from file " << FileNameAt(reader, cell_size_y_.position) << ") divided by cellsize^2 is "
                   << fault.product << ",\nbut RelCellArea is " << fault.area << " (read from file "
                   << FileNameAt(reader, rel_cell_area_.position) << ")"
                   << "[end-entry]";
      break;
  }
  if (fault.kind != CellSizeFault::Kind::None) RaiseError(kCellSizeErrorCode);

  if (!rel_cell_area_.given) {
    reader.set_rel_cell_area(rel_cell_area_.values);
    WriteOnce(reader, rel_cell_area_.position);
  }
  if (!cell_size_x_.given) WriteOnce(reader, cell_size_x_.position);
  if (!cell_size_y_.given) WriteOnce(reader, cell_size_y_.position);
}

// --- coordinates --------------------------------------------------------------------------

namespace {

// Collective: the rows of the coordinate grids, made on process 0 row by row from the
// bottom row up (the y coordinates sum the cell sizes from there) and handed to the
// processes that hold them, bottom row first; no process holds more than its rows. Where
// the coordinates sum cell sizes (`sized`), the sizes of each row come from the lowest
// rank that holds the row, as `row_sizes(r, x, y)` sets them there (columns 0..ncols); a
// row that no process holds has no cell of the domain, so its sizes are nodata.
// `row_coordinates(r, size_x, size_y_below, x, y)` sets the coordinates of row r
// (columns 0..ncols) on process 0 from the x sizes of the row and the y sizes of the row
// below it.
template <typename RowSizes, typename RowCoordinates>
void HandOutCoordinateRows(const modelobject& reader, GridView x_grid, GridView y_grid, bool sized, RowSizes row_sizes,
                           RowCoordinates row_coordinates) {
  const GridGeometry& g = reader.geometry();
  const int size = reader.process_count();
  const RowRange mine = x_grid.empty() ? RowRange{1, 0} : x_grid.rows();
  const auto width = static_cast<std::size_t>(g.ncols) + 1;
  std::vector<double> message(2 * width);
  const std::span<double> x(message.data(), width);
  const std::span<double> y(message.data() + width, width);
  std::vector<int> held(2 * static_cast<std::size_t>(size));
  const std::array<int, 2> own{mine.first, mine.last};
  MPI_Allgather(own.data(), 2, MPI_INT, held.data(), 2, MPI_INT, MPI_COMM_WORLD);
  const auto rows_of = [&held](int k) {
    return RowRange{held[2 * static_cast<std::size_t>(k)], held[2 * static_cast<std::size_t>(k) + 1]};
  };
  const auto size_source = [&](int r) {
    for (int k = 0; k < size; ++k) {
      if (rows_of(k).contains(r)) return k;
    }
    return -1;
  };
  if (reader.rank() != 0) {
    // Process 0 takes the sizes and sends the coordinates of a process's rows in the order
    // it makes them.
    for (int r = mine.last; r >= mine.first; --r) {
      if (sized && size_source(r) == reader.rank()) {
        row_sizes(r, x, y);
        MPI_Send(message.data(), static_cast<int>(message.size()), MPI_DOUBLE, 0, r, MPI_COMM_WORLD);
      }
      MPI_Recv(message.data(), static_cast<int>(message.size()), MPI_DOUBLE, 0, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      std::ranges::copy(x, x_grid.row(r).begin());
      std::ranges::copy(y, y_grid.row(r).begin());
    }
    return;
  }
  // The sizes of the row and of the row below it, x then y.
  std::vector<double> sizes(2 * width, g.nodata_value);
  std::vector<double> sizes_below(2 * width, g.nodata_value);
  for (int r = g.nrows; r >= 1; --r) {
    const int source = sized ? size_source(r) : -1;
    if (source == 0) {
      row_sizes(r, std::span(sizes).first(width), std::span(sizes).subspan(width));
    } else if (source > 0) {
      MPI_Recv(sizes.data(), static_cast<int>(sizes.size()), MPI_DOUBLE, source, r, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    } else {
      std::ranges::fill(sizes, g.nodata_value);
    }
    row_coordinates(r, std::span<const double>(sizes).first(width), std::span<const double>(sizes_below).subspan(width),
                    x, y);
    std::swap(sizes, sizes_below);
    if (mine.contains(r)) {
      std::ranges::copy(x, x_grid.row(r).begin());
      std::ranges::copy(y, y_grid.row(r).begin());
    }
    for (int k = 1; k < size; ++k) {
      if (rows_of(k).contains(r)) {
        MPI_Send(message.data(), static_cast<int>(message.size()), MPI_DOUBLE, k, r, MPI_COMM_WORLD);
      }
    }
  }
}

}  // namespace

void DerivedGrids::MakeCoordinateGrids(modelobject& reader, int& grid_count) {
  const GridGeometry& g = reader.geometry();
  const double cs = g.cellsize;
  const double nodata = g.nodata_value;
  const int first = TakeEntries(reader, 2, kLastGridIndex, "no free grid found in memory", "");
  const RowRange rows = reader.strip();
  const std::string zone_file = FileNameAt(reader, kZoneGridIndex);
  MakeGrid(reader, coord_x_, first, DerivedGridFileName(zone_file, ".$cx"), "CoordX", rows, grid_count);
  MakeGrid(reader, coord_y_, first + 1, DerivedGridFileName(zone_file, ".$cy"), "CoordY", rows, grid_count);

  // Process 0 knows the zone cells of every row and makes the coordinates of each row in
  // turn from the sizes of its cells, which the process holding the row works out. The
  // coordinates are anchored at the bottom row, so that they do not depend on the bands:
  // without cell sizes they are those of the model's cell size; with them x sums the sizes
  // along the row, y those below the cell (the bottom row and the first column keep the
  // model's).
  const bool sized = !reader.rel_cell_area().empty() && !cell_size_x_.values.empty() && !cell_size_y_.values.empty();
  const CellSizeSources sources = CellSizeSourcesOf(reader, cell_size_x_, cell_size_y_, rel_cell_area_);
  const ZoneLookup& zone = sources.zone;
  const auto row_sizes = [&](int r, std::span<double> x, std::span<double> y) {
    for (int c = 1; c <= g.ncols; ++c) {
      const CellSizes cell = SizesOfCell(sources, r, c);
      x[static_cast<std::size_t>(c)] = cell.x;
      y[static_cast<std::size_t>(c)] = cell.y;
    }
  };
  const auto size_or_cs = [&](double size) { return size > nodata ? size : cs; };
  const int first_summed_column = std::max(ZoneColumns(reader, g.nrows).first + 1, 2);
  // y of the row below, before the cells outside the zone grid are set to nodata.
  std::vector<double> y_below(static_cast<std::size_t>(g.ncols) + 1);
  const auto row_coordinates = [&](int r, std::span<const double> size_x, std::span<const double> size_y_below,
                                   std::span<double> x, std::span<double> y) {
    for (int c = 1; c <= g.ncols; ++c) {
      x[static_cast<std::size_t>(c)] = (c - 1) * cs + g.xllcorner;
      y[static_cast<std::size_t>(c)] = (g.nrows - r) * cs + g.yllcorner;
    }
    if (sized) {
      if (r == g.nrows) {
        for (int c = first_summed_column; c <= g.ncols; ++c) {
          const auto i = static_cast<std::size_t>(c);
          x[i] = x[i - 1] + size_or_cs(size_x[i - 1]);
        }
      } else {
        x[1] = g.xllcorner;
        for (int c = 2; c <= g.ncols; ++c) {
          const auto i = static_cast<std::size_t>(c);
          x[i] = x[i - 1] + size_or_cs(size_x[i - 1]);
          y[i] = y_below[i] + size_or_cs(size_y_below[i]);
        }
      }
    }
    std::ranges::copy(y, y_below.begin());
    for (int c = 1; c <= g.ncols; ++c) {
      if (!zone.valued(r, c)) x[static_cast<std::size_t>(c)] = y[static_cast<std::size_t>(c)] = nodata;
    }
  };
  HandOutCoordinateRows(reader, coord_x_.values, coord_y_.values, sized, row_sizes, row_coordinates);
  WriteOnce(reader, coord_x_.position);
  WriteOnce(reader, coord_y_.position);
}

// --- slope and aspect ---------------------------------------------------------------------

namespace {

// Slope and aspect of row r before the fill passes: none on the grid's border and next to
// a cell without elevation.
void InitialTerrainRow(ConstGridView z, const GridGeometry& g, int r, GridView slope, GridView aspect) {
  const double nodata = g.nodata_value;
  const auto set = [&](int c, double slope_value, double aspect_value) {
    slope(r, c) = slope_value;
    aspect(r, c) = aspect_value;
  };
  if (r == 1 || r == g.nrows) {
    for (int c = 1; c <= g.ncols; ++c) set(c, nodata, nodata);
    return;
  }
  set(1, nodata, nodata);
  set(g.ncols, nodata, nodata);
  for (int c = 2; c <= g.ncols - 1; ++c) {
    const double zn = z(r - 1, c);
    const double zs = z(r + 1, c);
    const double zw = z(r, c - 1);
    const double ze = z(r, c + 1);
    if (zn == nodata || zs == nodata || zw == nodata || ze == nodata) {
      set(c, nodata, nodata);
    } else {
      const SlopeAspect terrain = TerrainSlopeAspect(zn, zs, zw, ze, g.cellsize);
      set(c, terrain.slope, terrain.aspect);
    }
  }
}

// One fill pass over `rows` in order: cells with an elevation but without a value take the
// mean of their neighbours.
void TerrainFillPass(ConstGridView z, const GridGeometry& g, RowRange rows, GridView slope, GridView aspect) {
  for (int r = rows.first; r <= rows.last; ++r) {
    for (int c = 1; c <= g.ncols; ++c) {
      if (z(r, c) == g.nodata_value) continue;
      if (aspect(r, c) == g.nodata_value) FillFromNeighbours(r, c, aspect, g);
      if (slope(r, c) == g.nodata_value) FillFromNeighbours(r, c, slope, g);
    }
  }
}

std::vector<double> RowOf(ConstGridView grid, int r) {
  const std::span<const double> row = grid.row(r);
  return {row.begin(), row.end()};
}

void SetRow(GridView grid, int r, const std::vector<double>& values) {
  assert(values.size() == grid.row(r).size());
  std::ranges::copy(values, grid.row(r).begin());
}

}  // namespace

TerrainRows ComputeTerrainRows(ConstGridView z, const GridGeometry& geometry, RowRange rows,
                               const TerrainRowState* above, int hand_on_row) {
  const GridGeometry& g = geometry;
  const bool has_above = rows.first > 1;
  assert(!has_above || above != nullptr);
  assert(hand_on_row == 0 || (hand_on_row >= rows.first - 1 && hand_on_row <= rows.last));
  // The first pass over the last row of the stretch reads the next row as it was before
  // the pass; the second pass reads it as the first pass left it, which needs the row
  // after it.
  const RowRange work{std::max(rows.first - 1, 1), std::min(rows.last + 2, g.nrows)};
  TerrainRows out;
  out.slope = Grid(work.first, work.last, g.ncols, g.nrows);
  out.aspect = Grid(work.first, work.last, g.ncols, g.nrows);
  const GridView slope = out.slope.view();
  const GridView aspect = out.aspect.view();
  for (int r = rows.first; r <= work.last; ++r) InitialTerrainRow(z, g, r, slope, aspect);

  const int before = rows.first - 1;
  if (has_above) {
    SetRow(slope, before, above->slope_first);
    SetRow(aspect, before, above->aspect_first);
  }
  TerrainFillPass(z, g, {rows.first, std::min(rows.last + 1, g.nrows)}, slope, aspect);
  const bool hands_on_own_row = hand_on_row >= rows.first;
  if (hands_on_own_row) {
    out.handed_on.slope_first = RowOf(slope, hand_on_row);
    out.handed_on.aspect_first = RowOf(aspect, hand_on_row);
  }
  if (has_above) {
    SetRow(slope, before, above->slope_second);
    SetRow(aspect, before, above->aspect_second);
  }
  TerrainFillPass(z, g, rows, slope, aspect);
  if (hands_on_own_row) {
    out.handed_on.slope_second = RowOf(slope, hand_on_row);
    out.handed_on.aspect_second = RowOf(aspect, hand_on_row);
  } else if (has_above && hand_on_row == before) {
    out.handed_on = *above;
  }
  return out;
}

TerrainAboveTheBands::TerrainAboveTheBands(const GridGeometry& geometry, int last, int stretch_rows)
    : geometry_(geometry), last_(last), stretch_rows_(stretch_rows) {
  assert(stretch_rows >= 1);
  if (last_ >= 1) StartStretch({});
}

void TerrainAboveTheBands::StartStretch(ConstGridView previous) {
  const int end = std::min(first_ + stretch_rows_ - 1, last_);
  window_ = {std::max(first_ - 1, 1), std::min(end + 3, geometry_.nrows)};
  Grid rows(window_.first, window_.last, geometry_.ncols, geometry_.nrows);
  if (!previous.empty()) {
    for (int r = window_.first; r <= std::min(window_.last, previous.rows().last); ++r) {
      std::ranges::copy(previous.row(r), rows.view().row(r).begin());
    }
  }
  rows_ = std::move(rows);
}

void TerrainAboveTheBands::AddRow(int r, std::span<const double> row) {
  if (first_ > last_ || !window_.contains(r)) return;
  std::ranges::copy(row, rows_.view().row(r).begin());
  // The last stretches may need no row beyond those passed already.
  while (first_ <= last_ && r >= window_.last) {
    const int end = std::min(first_ + stretch_rows_ - 1, last_);
    state_ =
        ComputeTerrainRows(std::as_const(rows_).view(), geometry_, {first_, end}, first_ > 1 ? &state_ : nullptr, end)
            .handed_on;
    first_ = end + 1;
    if (first_ <= last_) StartStretch(std::as_const(rows_).view());
  }
}

namespace {

// The state of a row travels as one message; elevation rows travel tagged with their row
// number (1 and above).
constexpr int kTerrainStateTag = 0;

void SendTerrainState(const TerrainRowState& state, int to) {
  std::vector<double> message;
  for (const std::vector<double>* row :
       {&state.slope_first, &state.aspect_first, &state.slope_second, &state.aspect_second}) {
    message.insert(message.end(), row->begin(), row->end());
  }
  MPI_Send(message.data(), static_cast<int>(message.size()), MPI_DOUBLE, to, kTerrainStateTag, MPI_COMM_WORLD);
}

TerrainRowState ReceiveTerrainState(int from, int ncols) {
  const auto width = static_cast<std::size_t>(ncols) + 1;
  std::vector<double> message(4 * width);
  MPI_Recv(message.data(), static_cast<int>(message.size()), MPI_DOUBLE, from, kTerrainStateTag, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
  TerrainRowState state;
  std::size_t k = 0;
  for (std::vector<double>* row :
       {&state.slope_first, &state.aspect_first, &state.slope_second, &state.aspect_second}) {
    row->assign(message.begin() + static_cast<std::ptrdiff_t>(k * width),
                message.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
    ++k;
  }
  return state;
}

// Where every process computes slope and aspect. Bands follow each other downwards from
// the highest rank to process 0. A process computes from the first of its held rows on,
// starting from the state of the row before it (handed on by the process above, or by
// process 0 for the rows above the top band), and on to the last of its held rows or to
// the row whose state the process below needs, whichever lies lower.
struct TerrainBands {
  std::vector<RowRange> held;  // per rank: own rows and their halo rows

  int RowBefore(int rank) const { return held[static_cast<std::size_t>(rank)].first - 1; }
  RowRange Computed(int rank) const {
    const RowRange h = held[static_cast<std::size_t>(rank)];
    return {h.first, rank > 0 ? std::max(h.last, RowBefore(rank - 1)) : h.last};
  }
  // Elevation rows needed to compute the rows of `rank`.
  RowRange ElevationRows(int rank, int nrows) const {
    const RowRange computed = Computed(rank);
    return {std::max(computed.first - 1, 1), std::min(computed.last + 3, nrows)};
  }
};

TerrainBands GatherTerrainBands(const modelobject& reader) {
  const RowRange held = reader.context().strip_with_halo();
  TerrainBands bands;
  if (reader.process_count() < 2) {
    bands.held.push_back(held);
    return bands;
  }
  const std::array<int, 2> mine{held.first, held.last};
  std::vector<int> all(2 * static_cast<std::size_t>(reader.process_count()));
  MPI_Allgather(mine.data(), 2, MPI_INT, all.data(), 2, MPI_INT, MPI_COMM_WORLD);
  for (std::size_t k = 0; k < all.size(); k += 2) bands.held.push_back({all[k], all[k + 1]});
  return bands;
}

// Process 0 hands out the elevation model's rows as its source visits them: every other
// process receives those it computes from (every column with its value), process 0 keeps
// its own and follows the rows above the top band. A source that fails releases every
// process still waiting for a row with an empty message; all processes then fail with
// its code together.
Grid HandOutElevationRows(const modelobject& reader, const ElevationRowSource& elevation_rows,
                          const TerrainBands& bands, TerrainAboveTheBands* above) {
  const GridGeometry& g = reader.geometry();
  const int ncols = g.ncols;
  const RowRange mine = bands.ElevationRows(reader.rank(), g.nrows);
  Grid z = AllocateGrid(reader.log(), mine.first, mine.last, ncols, g.nrows);
  int code = 0;
  if (reader.rank() == 0) {
    int handed_out = 0;
    try {
      elevation_rows([&](int r, std::span<const double> row) {
        if (above != nullptr) above->AddRow(r, row);
        if (mine.contains(r)) std::ranges::copy(row, z.view().row(r).begin());
        for (int k = 1; k < reader.process_count(); ++k) {
          if (bands.ElevationRows(k, g.nrows).contains(r)) {
            MPI_Send(row.data() + 1, ncols, MPI_DOUBLE, k, r, MPI_COMM_WORLD);
          }
        }
        handed_out = r;
      });
    } catch (const ErrorCode& error) {
      code = error.code;
      for (int k = 1; k < reader.process_count(); ++k) {
        const RowRange rows = bands.ElevationRows(k, g.nrows);
        if (rows.last > handed_out) {
          MPI_Send(nullptr, 0, MPI_DOUBLE, k, std::max(rows.first, handed_out + 1), MPI_COMM_WORLD);
        }
      }
    }
  } else {
    for (int r = mine.first; r <= mine.last; ++r) {
      MPI_Status status;
      MPI_Recv(z[r] + 1, ncols, MPI_DOUBLE, 0, r, MPI_COMM_WORLD, &status);
      int count = 0;
      MPI_Get_count(&status, MPI_DOUBLE, &count);
      if (count < ncols) break;
    }
  }
  const int agreed = broadcast_from_process_zero(code);
  if (agreed != 0) RaiseError(agreed);
  return z;
}

// Collective: slope and aspect over this process's held rows, the same values for any
// number of processes.
TerrainRows TerrainOfHeldRows(const modelobject& reader, const ElevationRowSource& elevation_rows) {
  const GridGeometry& g = reader.geometry();
  const int rank = reader.rank();
  const int size = reader.process_count();
  const TerrainBands bands = GatherTerrainBands(reader);
  const int top = size - 1;
  const bool rows_above = rank == 0 && bands.RowBefore(top) >= 1;
  std::optional<TerrainAboveTheBands> above_bands;
  if (rows_above) above_bands.emplace(g, bands.RowBefore(top));
  const Grid elevation = HandOutElevationRows(reader, elevation_rows, bands, above_bands ? &*above_bands : nullptr);
  const ConstGridView z = elevation.view();

  TerrainRowState above;
  if (rows_above) {
    if (size > 1) {
      SendTerrainState(above_bands->state(), top);
    } else {
      above = above_bands->state();
    }
  }
  const int before = bands.RowBefore(rank);
  if (before >= 1 && size > 1) above = ReceiveTerrainState(rank == top ? 0 : rank + 1, g.ncols);
  const int hand_on = rank > 0 ? bands.RowBefore(rank - 1) : 0;
  assert(hand_on == 0 || hand_on >= before);
  TerrainRows rows =
      ComputeTerrainRows(z, g, bands.Computed(rank), before >= 1 ? &above : nullptr, hand_on >= 1 ? hand_on : 0);
  if (hand_on >= 1) SendTerrainState(rows.handed_on, rank - 1);
  return rows;
}

}  // namespace

void DerivedGrids::make_Slope_and_Aspect(modelobject& reader, int& grid_count,
                                         const ElevationRowSource& elevation_rows) {
  elevation_position_ = reader.FindGrid("[elevation_model]", false);
  if (elevation_position_ == 0) return;
  const int slope_found = reader.FindGrid("slope_angle", false);
  const int aspect_found = reader.FindGrid("slope_aspect", false);
  if (slope_found > 0) UseGiven(reader, slope_angle_, slope_found);
  if (aspect_found > 0) UseGiven(reader, slope_aspect_, aspect_found);
  if (slope_found > 0 && aspect_found > 0) return;

  // The sub-models read slope and aspect in the cells they compute (the soil model, the
  // radiation correction, the snow slides and deposition, the lakes), so a made grid keeps
  // the columns of the zone's cells and their neighbours.
  const RowRange rows = reader.context().strip_with_halo();
  const std::vector<ColumnRange> columns = reader.ZoneNeighbourhoodColumns(rows);
  const std::string dem_file = FileNameAt(reader, elevation_position_);
  if (slope_found == 0) {
    // Up to 1000, the entry that no grid can hold: a full table fails at the registration.
    const int position = TakeEntries(reader, 1, kLastGridIndex + 1, "no free grid found in memeory", "");
    MakeGrid(reader, slope_angle_, position, DerivedGridFileName(dem_file, ".$sl"), "slope_angle", rows, grid_count,
             columns);
  }
  if (aspect_found == 0) {
    const int position = TakeEntries(reader, 1, kLastGridIndex + 1, "no free grid left", "\n");
    MakeGrid(reader, slope_aspect_, position, DerivedGridFileName(dem_file, ".$ex"), "slope_aspect", rows, grid_count,
             columns);
  }
  reader.log() << "calculating the lokal topography (aspect, slope ...).. "
               << "[end-entry]";

  const TerrainRows terrain = TerrainOfHeldRows(reader, elevation_rows);
  for (int r = rows.first; r <= rows.last; ++r) {
    if (slope_found == 0) CopyStoredColumns(terrain.slope.view(), slope_angle_.values, r);
    if (aspect_found == 0) CopyStoredColumns(terrain.aspect.view(), slope_aspect_.values, r);
  }
  if (aspect_found == 0) WriteOnce(reader, slope_aspect_.position);
  if (slope_found == 0) WriteOnce(reader, slope_angle_.position);
}

}  // namespace tolvo
