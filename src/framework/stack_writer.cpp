#include "framework/stack_writer.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <new>
#include <span>
#include <string>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/grid_writer.h"
#include "framework/modelobject.h"
#include "framework/mpi_file_io.h"
#include "framework/signals.h"

namespace tolvo {

std::vector<CellStretch> StackCellsOfProcess(ConstGridView regions, RowRange held, RowRange rows, int ncols, int rank,
                                             bool highest_rank, double nodata) {
  std::vector<CellStretch> stretches;
  const auto take = [&](int r, int c, long long count) {
    const long long first = (static_cast<long long>(r) - 1) * ncols + (c - 1);
    if (!stretches.empty() && stretches.back().first_cell + stretches.back().cell_count == first) {
      stretches.back().cell_count += count;
    } else {
      stretches.push_back({first, count});
    }
  };
  bool flag = highest_rank;
  for (int r = rows.first; r <= rows.last; ++r) {
    if (!held.contains(r)) {
      if (flag) take(r, 1, ncols);
      continue;
    }
    const std::span<const double> owners = regions.empty() ? std::span<const double>() : regions.row(r);
    for (int c = 1; c <= ncols; ++c) {
      const double owner = owners.empty() ? rank : owners[static_cast<std::size_t>(c)];
      if (owner == nodata) {
        if (flag) take(r, c, 1);
      } else if (static_cast<int>(owner) == rank) {
        flag = true;
        take(r, c, 1);
      } else {
        flag = false;
      }
    }
  }
  return stretches;
}

namespace {
// Stack values and stretch lists travel between processes under this tag.
constexpr int kStackValuesTag = 4711;
}  // namespace

std::vector<RankedStretch> StretchesInFileOrder(std::span<const CellStretch> own, int rank, int process_count) {
  std::vector<long long> list;
  list.reserve(2 * own.size());
  for (const CellStretch& s : own) list.insert(list.end(), {s.first_cell, s.cell_count});
  if (rank != 0) {
    MPI_Send(list.data(), static_cast<int>(list.size()), MPI_LONG_LONG, 0, kStackValuesTag, MPI_COMM_WORLD);
    return {};
  }
  std::vector<RankedStretch> order;
  const auto take = [&](std::span<const long long> pairs, int q) {
    for (std::size_t k = 0; k + 1 < pairs.size(); k += 2) order.push_back({{pairs[k], pairs[k + 1]}, q});
  };
  take(list, 0);
  for (int q = 1; q < process_count; ++q) {
    MPI_Status status;
    MPI_Probe(q, kStackValuesTag, MPI_COMM_WORLD, &status);
    int count = 0;
    MPI_Get_count(&status, MPI_LONG_LONG, &count);
    list.resize(static_cast<std::size_t>(std::max(count, 0)));
    MPI_Recv(list.data(), count, MPI_LONG_LONG, q, kStackValuesTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    take(list, q);
  }
  std::ranges::sort(order, {}, [](const RankedStretch& s) { return s.cells.first_cell; });
  return order;
}

namespace {

// The values of the cells of the stretches, levels 0..L of a cell together; cells the
// stack does not hold (its other rows, and the columns beyond the basin's reach of a stack
// that stores column ranges) are nodata, and so are the cells outside the domain when
// `domain` (the region grid over the held rows) is given.
template <typename T>
std::vector<T> PackStretches(std::span<const CellStretch> stretches, ConstStackView stack, RowRange held, int ncols,
                             int highest_level, double nodata, ConstGridView domain = {}) {
  const auto per_cell = static_cast<std::size_t>(highest_level) + 1;
  std::size_t cells = 0;
  for (const CellStretch& s : stretches) cells += static_cast<std::size_t>(s.cell_count);
  std::vector<T> values;
  values.reserve(cells * per_cell);
  for (const CellStretch& s : stretches) {
    int r = static_cast<int>(s.first_cell / ncols) + 1;
    int c = static_cast<int>(s.first_cell % ncols) + 1;
    for (long long k = 0; k < s.cell_count; ++k) {
      if (held.contains(r) && stack.holds(r, c) && (domain.empty() || domain(r, c) != nodata)) {
        const std::span<const double> levels = stack.levels(r, c).first(per_cell);
        values.insert(values.end(), levels.begin(), levels.end());
      } else {
        values.insert(values.end(), per_cell, static_cast<T>(nodata));
      }
      if (++c > ncols) {
        c = 1;
        ++r;
      }
    }
  }
  return values;
}

// The rows a process scans and the rows whose values and owners it knows.
struct StackScan {
  RowRange rows;
  RowRange held;
  ConstGridView regions;
  bool highest_rank = false;
};

StackScan ScanOf(const modelobject& object, ConstStackView stack) {
  const int nrows = object.geometry().nrows;
  const int rank = object.rank();
  const DomainLayout* layout = object.domain_layout();
  StackScan scan;
  if (layout == nullptr || layout->regions.empty()) {
    // No decomposition: process 0 writes every cell, the others nothing.
    scan.highest_rank = rank == 0;
    scan.rows = rank == 0 ? RowRange{1, nrows} : RowRange{1, 0};
  } else {
    scan.regions = layout->regions;
    scan.highest_rank = rank == object.process_count() - 1;
    scan.rows = object.strip();
    if (scan.highest_rank) scan.rows.first = 1;
    if (rank == 0) scan.rows.last = nrows;
  }
  scan.held = stack.empty() ? RowRange{1, 0} : stack.rows();
  if (!scan.regions.empty()) {
    scan.held.first = std::max(scan.held.first, scan.regions.rows().first);
    scan.held.last = std::min(scan.held.last, scan.regions.rows().last);
  }
  return scan;
}

// The stretches of cells this process writes into a stack file and their values, in file
// order; with outside_as_nodata the cells outside the domain are nodata.
template <typename T>
struct PackedCells {
  std::vector<CellStretch> stretches;
  std::vector<T> values;
};

template <typename T>
PackedCells<T> PackOwnCells(modelobject& object, ConstStackView stack, int highest_level, bool outside_as_nodata) {
  const GridGeometry& g = object.geometry();
  const StackScan scan = ScanOf(object, stack);
  PackedCells<T> packed;
  packed.stretches = StackCellsOfProcess(scan.regions, scan.held, scan.rows, g.ncols, object.rank(), scan.highest_rank,
                                         g.nodata_value);
  try {
    packed.values = PackStretches<T>(packed.stretches, stack, scan.held, g.ncols, highest_level, g.nodata_value,
                                     outside_as_nodata ? scan.regions : ConstGridView());
  } catch (const std::bad_alloc&) {
    object.MemoryError(1);
  }
  return packed;
}

template <typename T>
void WriteBinaryStack(modelobject& object, const std::string& path, ConstStackView stack, int highest_level) {
  const GridGeometry& g = object.geometry();
  // Everything that can fail alone is done before the collective open.
  const PackedCells<T> packed = PackOwnCells<T>(object, stack, highest_level, false);
  const std::vector<CellStretch>& stretches = packed.stretches;
  const std::vector<T>& values = packed.values;

  MPI_File file = OpenForAllProcesses(object, path, MPI_MODE_CREATE | MPI_MODE_WRONLY);

  bool written = true;
  if (object.rank() == 0) {
    std::array<T, kGridHeaderCount> header;
    std::copy(object.grid_file_header().values.begin(), object.grid_file_header().values.end(), header.begin());
    written = WriteAt(file, 0, header.data(), header.size());
  }
  const auto per_cell = static_cast<long long>(highest_level) + 1;
  std::size_t begin = 0;
  for (const CellStretch& s : stretches) {
    if (!written) break;
    const auto count = static_cast<std::size_t>(s.cell_count * per_cell);
    const MPI_Offset offset = (kGridHeaderCount + s.first_cell * per_cell) * static_cast<MPI_Offset>(sizeof(T));
    written = WriteAt(file, offset, values.data() + begin, count);
    begin += count;
  }
  const MPI_Offset size =
      (kGridHeaderCount + static_cast<MPI_Offset>(g.ncols) * g.nrows * per_cell) * static_cast<MPI_Offset>(sizeof(T));
  const bool failed = any_process(!written) || any_process(MPI_File_set_size(file, size) != MPI_SUCCESS);
  const bool closed = MPI_File_close(&file) == MPI_SUCCESS;
  // An incomplete stack must not pass for a result.
  if (failed) EndAfterIncompleteWrite(object, path);
  if (any_process(!closed)) {
    fatal(object.log(), kOutputCloseError, "error closing ", path);
  }
}

void WriteAsciiStackHeader(OutputFile& file, const GridFileHeader& header) {
  static constexpr std::array<const char*, kGridHeaderCount> kKeywords{
      "stack_ncols", "nrows", "xll", "yll", "cs", "nodata", "cnt", "min", "max", "sum", "average", "numlevels"};
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    file.Text(kKeywords[i]);
    file.Char('\t');
    // The corners and the cell size (values 3 to 5) are map coordinates a later run
    // compares with its zone grid's: written so that they read back exactly.
    if (i >= 2 && i <= 4) {
      file.NumberGExact(header.values[i]);
    } else {
      file.NumberG(header.values[i]);
    }
    file.Char('\n');
  }
}

void WriteAsciiStack(modelobject& object, const std::string& path, ConstStackView stack, int highest_level) {
  const GridGeometry& g = object.geometry();
  OutputFile file(object, path, "w", "error opening " + path);
  WriteAsciiStackHeader(file, object.grid_file_header());
  const auto per_cell = static_cast<std::size_t>(highest_level) + 1;
  for (int r = 1; r <= g.nrows; ++r) {
    const bool held = !stack.empty() && stack.rows().contains(r);
    for (int c = 1; c <= g.ncols; ++c) {
      for (std::size_t l = 0; l < per_cell; ++l) {
        file.NumberG(held && stack.holds(r, c) ? stack.levels(r, c)[l] : g.nodata_value);
        file.Char('\n');
      }
    }
  }
  file.Close();
}

// Stack values travel between processes in messages of at most this many values, a
// count an int holds.
constexpr std::size_t kMessagePiece = std::size_t{1} << 28;

void SendValues(std::span<const double> values) {
  for (std::size_t begin = 0; begin < values.size(); begin += kMessagePiece) {
    const auto n = static_cast<int>(std::min(kMessagePiece, values.size() - begin));
    MPI_Send(values.data() + begin, n, MPI_DOUBLE, 0, kStackValuesTag, MPI_COMM_WORLD);
  }
}

void ReceiveValues(std::span<double> values, int from) {
  for (std::size_t begin = 0; begin < values.size(); begin += kMessagePiece) {
    const auto n = static_cast<int>(std::min(kMessagePiece, values.size() - begin));
    MPI_Recv(values.data() + begin, n, MPI_DOUBLE, from, kStackValuesTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}

// The ASCII stack of a run on several processes: each process packs its own cells as the
// binary form does; process 0 writes the stretches in file order, receiving each from the
// process that holds it. Cells that no process writes are nodata.
void WriteAsciiStackOfProcesses(modelobject& object, const std::string& path, ConstStackView stack, int highest_level) {
  const GridGeometry& g = object.geometry();
  const PackedCells<double> packed = PackOwnCells<double>(object, stack, highest_level, true);
  const std::vector<CellStretch>& stretches = packed.stretches;
  const std::vector<double>& values = packed.values;
  const std::vector<RankedStretch> order = StretchesInFileOrder(stretches, object.rank(), object.process_count());
  const auto per_cell = static_cast<std::size_t>(highest_level) + 1;
  if (object.rank() != 0) {
    std::size_t begin = 0;
    for (const CellStretch& s : stretches) {
      const std::size_t count = static_cast<std::size_t>(s.cell_count) * per_cell;
      SendValues(std::span<const double>(values).subspan(begin, count));
      begin += count;
    }
    return;
  }
  OutputFile file(object, path, "w", "error opening " + path);
  WriteAsciiStackHeader(file, object.grid_file_header());
  const auto write = [&](std::span<const double> cells) {
    for (const double v : cells) {
      file.NumberG(v);
      file.Char('\n');
    }
  };
  const auto write_nodata = [&](long long cells) {
    for (std::size_t k = 0; k < static_cast<std::size_t>(cells) * per_cell; ++k) {
      file.NumberG(g.nodata_value);
      file.Char('\n');
    }
  };
  std::vector<double> received;
  std::size_t own_begin = 0;
  long long next_cell = 0;
  for (const RankedStretch& s : order) {
    const std::size_t count = static_cast<std::size_t>(s.cells.cell_count) * per_cell;
    write_nodata(s.cells.first_cell - next_cell);
    if (s.rank == 0) {
      write(std::span<const double>(values).subspan(own_begin, count));
      own_begin += count;
    } else {
      received.resize(count);
      ReceiveValues(received, s.rank);
      write(received);
    }
    next_cell = s.cells.first_cell + s.cells.cell_count;
  }
  write_nodata(static_cast<long long>(g.nrows) * g.ncols - next_cell);
  file.Close();
}

void SetStackHeader(modelobject& object, int highest_level) {
  const GridGeometry& g = object.geometry();
  object.grid_file_header().values = {static_cast<double>(g.ncols),
                                      static_cast<double>(g.nrows),
                                      g.xllcorner,
                                      g.yllcorner,
                                      g.cellsize,
                                      g.nodata_value,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      static_cast<double>(highest_level)};
}

}  // namespace

void WriteStackFile(modelobject& object, std::string_view name, ConstStackView stack, int highest_level,
                    const OutputFormats& switches) {
  assert(highest_level >= 0 && (stack.empty() || stack.level_count() >= highest_level));
  ShieldFileWorkFromCtrlC();
  const std::string path = PrefixPath(object.output_directory(), name);
  const OutputForm form = ChooseOutputForm(switches);
  if (form == OutputForm::NetCdf) {
    if (object.rank() == 0) {
      object.netcdf_writer().WriteStack(stack, highest_level, object.geometry(), switches.doubles, path,
                                        CoordinateGridsOf(object.context()));
    }
    ArmCtrlCHandler();
    return;
  }
  SetStackHeader(object, highest_level);
  switch (form) {
    case OutputForm::Ascii:
      if (object.rank() == 0) WriteAsciiStack(object, path, stack, highest_level);
      break;
    case OutputForm::DoubleBinary: WriteBinaryStack<double>(object, path, stack, highest_level); break;
    case OutputForm::FloatBinary: WriteBinaryStack<float>(object, path, stack, highest_level); break;
    case OutputForm::NetCdf: break;
  }
  ArmCtrlCHandler();
}

void WriteDistributedStackFile(modelobject& object, std::string_view name, ConstStackView stack, int highest_level,
                               const OutputFormats& switches) {
  assert(!switches.netcdf);
  if (object.process_count() < 2 || ChooseOutputForm(switches) != OutputForm::Ascii) {
    WriteStackFile(object, name, stack, highest_level, switches);
    return;
  }
  assert(highest_level >= 0 && (stack.empty() || stack.level_count() >= highest_level));
  ShieldFileWorkFromCtrlC();
  SetStackHeader(object, highest_level);
  WriteAsciiStackOfProcesses(object, PrefixPath(object.output_directory(), name), stack, highest_level);
  ArmCtrlCHandler();
}

void modelobject::WriteStackFile(std::string_view name, ConstStackView stack, int highest_level, bool ascii,
                                 bool doubles, bool netcdf) {
  tolvo::WriteStackFile(*this, name, stack, highest_level, {.ascii = ascii, .doubles = doubles, .netcdf = netcdf});
}

}  // namespace tolvo
