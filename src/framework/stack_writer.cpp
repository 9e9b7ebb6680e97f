#include "framework/stack_writer.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>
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

// The stretches of every process, known to every process, in file order.
std::vector<RankedStretch> AllStretches(std::span<const CellStretch> own, int process_count) {
  std::vector<long long> list;
  list.reserve(2 * own.size());
  for (const CellStretch& s : own) list.insert(list.end(), {s.first_cell, s.cell_count});
  const int n = static_cast<int>(list.size());
  std::vector<int> counts(static_cast<std::size_t>(process_count));
  MPI_Allgather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
  std::vector<int> displs(static_cast<std::size_t>(process_count), 0);
  for (std::size_t q = 1; q < displs.size(); ++q) displs[q] = displs[q - 1] + counts[q - 1];
  std::vector<long long> all(static_cast<std::size_t>(displs.back() + counts.back()));
  MPI_Allgatherv(list.data(), n, MPI_LONG_LONG, all.data(), counts.data(), displs.data(), MPI_LONG_LONG,
                 MPI_COMM_WORLD);
  std::vector<RankedStretch> stretches;
  stretches.reserve(all.size() / 2);
  for (int q = 0; q < process_count; ++q) {
    const auto from = static_cast<std::size_t>(displs[static_cast<std::size_t>(q)]);
    for (std::size_t k = from; k + 1 < from + static_cast<std::size_t>(counts[static_cast<std::size_t>(q)]); k += 2) {
      if (all[k + 1] > 0) stretches.push_back({{all[k], all[k + 1]}, q});
    }
  }
  std::ranges::sort(stretches, {}, [](const RankedStretch& s) { return s.cells.first_cell; });
  return stretches;
}

// Calls visit(row, first cell, cell count) for the pieces of a stretch within each row.
template <typename Visit>
void ForEachRowPiece(const CellStretch& s, int ncols, Visit visit) {
  long long cell = s.first_cell;
  const long long end = s.first_cell + s.cell_count;
  while (cell < end) {
    const long long row_end = (cell / ncols + 1) * ncols;
    const long long piece_end = std::min(end, row_end);
    visit(static_cast<int>(cell / ncols) + 1, cell, piece_end - cell);
    cell = piece_end;
  }
}

}  // namespace

SharedRowWrite::SharedRowWrite(std::span<const CellStretch> own, int nrows, int ncols, int rank, int process_count)
    : own_(own.begin(), own.end()), ncols_(ncols) {
  const std::vector<RankedStretch> all = AllStretches(own, process_count);
  // The writer of a row: the process whose stretch holds its first cell. A row whose
  // first cell no stretch holds goes with the row before it (the first rows with the
  // first row that has a writer, all rows to process 0 when none has), so that every
  // process writes one run of rows.
  std::vector<int> writer(static_cast<std::size_t>(nrows) + 1, -1);
  {
    std::size_t k = 0;
    for (int r = 1; r <= nrows; ++r) {
      const long long first = static_cast<long long>(r - 1) * ncols;
      while (k < all.size() && all[k].cells.first_cell + all[k].cells.cell_count <= first) ++k;
      if (k < all.size() && all[k].cells.first_cell <= first) {
        writer[static_cast<std::size_t>(r)] = all[k].rank;
      } else if (r > 1) {
        writer[static_cast<std::size_t>(r)] = writer[static_cast<std::size_t>(r) - 1];
      }
    }
    const auto first_known = std::ranges::find_if(writer.begin() + 1, writer.end(), [](int w) { return w >= 0; });
    const int lead = first_known == writer.end() ? 0 : *first_known;
    for (auto w = writer.begin() + 1; w != writer.end() && *w < 0; ++w) *w = lead;
  }
  for (int r = 1; r <= nrows; ++r) {
    if (writer[static_cast<std::size_t>(r)] != rank) continue;
    if (!part_.blocks.empty() && part_.blocks.back().first_row + part_.blocks.back().row_count == r) {
      ++part_.blocks.back().row_count;
    } else {
      part_.blocks.push_back({r, 1, 1, ncols});
    }
  }
  // Every process knows every writer, so each counts the runs of rows of all.
  std::vector<int> runs(static_cast<std::size_t>(process_count), 0);
  for (int r = 1; r <= nrows; ++r) {
    const int w = writer[static_cast<std::size_t>(r)];
    if (r == 1 || w != writer[static_cast<std::size_t>(r) - 1]) ++runs[static_cast<std::size_t>(w)];
  }
  part_.n_calls = runs.empty() ? 0 : *std::ranges::max_element(runs);
  std::size_t offset = 0;
  for (const GridBlock& block : part_.blocks) {
    block_offsets_.push_back(offset);
    offset += block.cell_count();
  }
  cell_count_ = offset;

  // The pieces of other processes' stretches in the rows of this one come to it, and the
  // pieces of its own in the rows of others go to them; both sides list them by process,
  // then in file order.
  std::vector<std::vector<CellStretch>> sends(static_cast<std::size_t>(process_count));
  std::vector<std::vector<CellStretch>> receives(static_cast<std::size_t>(process_count));
  for (const RankedStretch& s : all) {
    ForEachRowPiece(s.cells, ncols, [&](int r, long long first, long long count) {
      const int w = writer[static_cast<std::size_t>(r)];
      if (s.rank == rank && w != rank) sends[static_cast<std::size_t>(w)].push_back({first, count});
      if (s.rank != rank && w == rank) receives[static_cast<std::size_t>(s.rank)].push_back({first, count});
    });
  }
  const auto flatten = [](const std::vector<std::vector<CellStretch>>& by_process, std::vector<CellStretch>& pieces,
                          std::vector<int>& counts, std::vector<int>& offsets) {
    int total = 0;
    for (const std::vector<CellStretch>& list : by_process) {
      int n = 0;
      for (const CellStretch& s : list) n += static_cast<int>(s.cell_count);
      offsets.push_back(total);
      counts.push_back(n);
      total += n;
      pieces.insert(pieces.end(), list.begin(), list.end());
    }
  };
  flatten(sends, send_pieces_, send_counts_, send_offsets_);
  flatten(receives, receive_pieces_, receive_counts_, receive_offsets_);
}

std::optional<std::size_t> SharedRowWrite::BlockOf(int r) const {
  for (std::size_t b = 0; b < part_.blocks.size(); ++b) {
    const GridBlock& block = part_.blocks[b];
    if (r >= block.first_row && r < block.first_row + block.row_count) return b;
  }
  return std::nullopt;
}

void SharedRowWrite::Fill(int level, const std::function<double(int, int, int)>& value, double nodata,
                          std::span<double> values) const {
  assert(values.size() == cell_count_);
  const auto total = [](const std::vector<int>& counts, const std::vector<int>& offsets) {
    return counts.empty() ? std::size_t{0} : static_cast<std::size_t>(offsets.back() + counts.back());
  };
  std::vector<double> sent;
  sent.reserve(total(send_counts_, send_offsets_));
  for (const CellStretch& s : send_pieces_) {
    for (long long cell = s.first_cell; cell < s.first_cell + s.cell_count; ++cell) {
      sent.push_back(value(static_cast<int>(cell / ncols_) + 1, static_cast<int>(cell % ncols_) + 1, level));
    }
  }
  std::vector<double> received(total(receive_counts_, receive_offsets_));
  all_to_all(sent, send_counts_, send_offsets_, received, receive_counts_, receive_offsets_);

  std::ranges::fill(values, nodata);
  // Places the cells of a piece of row r from column `first_col` on; in column order the
  // cells of a row lie a block's row count apart.
  const auto place = [&](int r, int first_col, long long count, auto&& value_of) {
    const std::optional<std::size_t> b = BlockOf(r);
    if (!b) return;
    const GridBlock& block = part_.blocks[*b];
    const auto stride = static_cast<std::size_t>(block.row_count);
    std::size_t at = block_offsets_[*b] + static_cast<std::size_t>(first_col - 1) * stride +
                     static_cast<std::size_t>(r - block.first_row);
    for (int c = first_col; c < first_col + count; ++c, at += stride) values[at] = value_of(r, c);
  };
  for (const CellStretch& s : own_) {
    ForEachRowPiece(s, ncols_, [&](int r, long long first, long long count) {
      place(r, static_cast<int>(first % ncols_) + 1, count, [&](int row, int c) { return value(row, c, level); });
    });
  }
  std::size_t next = 0;
  for (const CellStretch& s : receive_pieces_) {
    ForEachRowPiece(s, ncols_, [&](int r, long long first, long long count) {
      place(r, static_cast<int>(first % ncols_) + 1, count, [&](int, int) { return received[next++]; });
    });
  }
}

namespace {
// Stack values and stretch lists travel between processes under this tag, process 0's
// requests for a stretch under the other.
constexpr int kStackValuesTag = 4711;
constexpr int kStretchRequestTag = 4712;
}  // namespace

long long CellsPerPiece(std::size_t values_per_piece, std::size_t values_per_cell) {
  assert(values_per_cell > 0);
  return static_cast<long long>(std::max<std::size_t>(1, values_per_piece / values_per_cell));
}

void AskForStretch(int q) { MPI_Send(nullptr, 0, MPI_BYTE, q, kStretchRequestTag, MPI_COMM_WORLD); }

void AwaitStretchRequest() { MPI_Recv(nullptr, 0, MPI_BYTE, 0, kStretchRequestTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE); }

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

// The rows a process scans and the rows whose values and owners it knows.
struct StackScan {
  RowRange rows;
  RowRange held;
  ConstGridView regions;
  bool highest_rank = false;
};

// Appends the values of the cells of a stretch to `values`, levels 0..L of a cell together;
// cells the stack does not hold (its other rows, and the columns beyond the basin's reach
// of a stack that stores column ranges) are nodata, and so are the cells outside the domain
// when the scan has a region grid.
template <typename T>
void PackCells(const CellStretch& s, ConstStackView stack, const StackScan& scan, int ncols, int highest_level,
               double nodata, std::vector<T>& values) {
  const auto per_cell = static_cast<std::size_t>(highest_level) + 1;
  int r = static_cast<int>(s.first_cell / ncols) + 1;
  int c = static_cast<int>(s.first_cell % ncols) + 1;
  for (long long k = 0; k < s.cell_count; ++k) {
    if (scan.held.contains(r) && stack.holds(r, c) && (scan.regions.empty() || scan.regions(r, c) != nodata)) {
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

// The stretches of cells this process writes into a stack file, in file order, and a
// buffer for the values of one piece of them. The cells outside the domain are nodata: no
// process computes them, and what a process holds there differs with the process count.
template <typename T>
struct OwnPieces {
  StackScan scan;
  std::vector<CellStretch> stretches;
  long long cells_per_piece = 1;
  std::vector<T> values;

  // The values of `piece` (a piece of a stretch), levels 0..L of a cell together.
  std::span<const T> Pack(const CellStretch& piece, ConstStackView stack, const GridGeometry& g, int highest_level) {
    values.clear();
    PackCells(piece, stack, scan, g.ncols, highest_level, g.nodata_value, values);
    return values;
  }
};

template <typename T>
OwnPieces<T> OwnPiecesOf(modelobject& object, ConstStackView stack, int highest_level, std::size_t values_per_piece) {
  const GridGeometry& g = object.geometry();
  const auto per_cell = static_cast<std::size_t>(highest_level) + 1;
  OwnPieces<T> own;
  own.scan = ScanOf(object, stack);
  own.stretches = StackCellsOfProcess(own.scan.regions, own.scan.held, own.scan.rows, g.ncols, object.rank(),
                                      own.scan.highest_rank, g.nodata_value);
  own.cells_per_piece = CellsPerPiece(values_per_piece, per_cell);
  long long largest = 0;
  for (const CellStretch& s : own.stretches) largest = std::max(largest, std::min(s.cell_count, own.cells_per_piece));
  try {
    own.values.reserve(static_cast<std::size_t>(largest) * per_cell);
  } catch (const std::bad_alloc&) {
    object.MemoryError(1);
  }
  return own;
}

template <typename T>
void WriteBinaryStack(modelobject& object, const std::string& path, ConstStackView stack, int highest_level,
                      std::size_t values_per_piece) {
  const GridGeometry& g = object.geometry();
  // Everything that can fail alone is done before the collective open.
  OwnPieces<T> own = OwnPiecesOf<T>(object, stack, highest_level, values_per_piece);

  MPI_File file = OpenForAllProcesses(object, path, MPI_MODE_CREATE | MPI_MODE_WRONLY);

  bool written = true;
  if (object.rank() == 0) {
    std::array<T, kGridHeaderCount> header;
    std::copy(object.grid_file_header().values.begin(), object.grid_file_header().values.end(), header.begin());
    written = WriteAt(file, 0, header.data(), header.size());
  }
  const auto per_cell = static_cast<long long>(highest_level) + 1;
  for (const CellStretch& s : own.stretches) {
    ForEachPiece(s, own.cells_per_piece, [&](const CellStretch& piece) {
      if (!written) return;
      const std::span<const T> values = own.Pack(piece, stack, g, highest_level);
      const MPI_Offset offset = (kGridHeaderCount + piece.first_cell * per_cell) * static_cast<MPI_Offset>(sizeof(T));
      written = WriteAt(file, offset, values.data(), values.size());
    });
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

// In a run on one process, the grid whose nodata cells lie outside the domain: a stack file
// written whole by process 0 holds nodata there, as the file of a run on several processes,
// whose processes never compute those cells: what a stack holds there (a start state read,
// or 0) is no result. None in a run on several processes.
ConstGridView DomainOfOneProcess(const modelobject& object) {
  const DomainLayout* layout = object.domain_layout();
  return layout == nullptr || object.process_count() > 1 ? ConstGridView() : layout->regions;
}

// The ASCII stack written by process 0 from the stack it holds, nodata outside the domain of
// a run on one process.
void WriteAsciiStack(modelobject& object, const std::string& path, ConstStackView stack, int highest_level) {
  const GridGeometry& g = object.geometry();
  const ConstGridView domain = DomainOfOneProcess(object);
  OutputFile file(object, path, "w", "error opening " + path);
  WriteAsciiStackHeader(file, object.grid_file_header());
  const auto per_cell = static_cast<std::size_t>(highest_level) + 1;
  for (int r = 1; r <= g.nrows; ++r) {
    const bool held = !stack.empty() && stack.rows().contains(r);
    const bool masked = !domain.empty() && domain.rows().contains(r);
    for (int c = 1; c <= g.ncols; ++c) {
      const bool written = held && stack.holds(r, c) && !(masked && domain(r, c) == g.nodata_value);
      for (std::size_t l = 0; l < per_cell; ++l) {
        file.NumberG(written ? stack.levels(r, c)[l] : g.nodata_value);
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

// The ASCII stack of a run on several processes: process 0 writes the stretches of all
// processes in file order; it asks the process of each stretch for it, which packs its
// cells as the binary form does and sends them piece after piece, and it writes a piece of
// its own stretches as soon as it has packed it. Cells that no process writes are nodata.
void WriteAsciiStackOfProcesses(modelobject& object, const std::string& path, ConstStackView stack, int highest_level,
                                std::size_t values_per_piece) {
  const GridGeometry& g = object.geometry();
  OwnPieces<double> own = OwnPiecesOf<double>(object, stack, highest_level, values_per_piece);
  const std::vector<RankedStretch> order = StretchesInFileOrder(own.stretches, object.rank(), object.process_count());
  if (object.rank() != 0) {
    for (const CellStretch& s : own.stretches) {
      AwaitStretchRequest();
      ForEachPiece(s, own.cells_per_piece,
                   [&](const CellStretch& piece) { SendValues(own.Pack(piece, stack, g, highest_level)); });
    }
    return;
  }
  const auto per_cell = static_cast<std::size_t>(highest_level) + 1;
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
  auto own_stretch = own.stretches.begin();
  long long next_cell = 0;
  for (const RankedStretch& s : order) {
    write_nodata(s.cells.first_cell - next_cell);
    if (s.rank == 0) {
      ForEachPiece(*own_stretch++, own.cells_per_piece,
                   [&](const CellStretch& piece) { write(own.Pack(piece, stack, g, highest_level)); });
    } else {
      AskForStretch(s.rank);
      ForEachPiece(s.cells, own.cells_per_piece, [&](const CellStretch& piece) {
        received.resize(static_cast<std::size_t>(piece.cell_count) * per_cell);
        ReceiveValues(received, s.rank);
        write(received);
      });
    }
    next_cell = s.cells.first_cell + s.cells.cell_count;
  }
  write_nodata(static_cast<long long>(g.nrows) * g.ncols - next_cell);
  file.Close();
}

// The netCDF stack of a run on several processes: every process writes the cells of its
// stretches, those it computes with their levels and the others as nodata, as the stack
// gathered to process 0 holds them.
void WriteNetCdfStackOfProcesses(modelobject& object, const std::string& path, ConstStackView stack,
                                 int highest_level, bool doubles) {
  const GridGeometry& g = object.geometry();
  const StackScan scan = ScanOf(object, stack);
  const int rank = object.rank();
  const std::vector<CellStretch> stretches = StackCellsOfProcess(scan.regions, scan.held, scan.rows, g.ncols, rank,
                                                                 scan.highest_rank, g.nodata_value);
  const SharedRowWrite rows(stretches, g.nrows, g.ncols, rank, object.process_count());
  const std::function<double(int, int, int)> value = [&](int r, int c, int l) {
    const bool computed = scan.held.contains(r) && (scan.regions.empty() || scan.regions(r, c) == rank);
    return computed ? stack(r, c, l) : g.nodata_value;
  };
  const auto fill = [&](int level, std::span<double> values) { rows.Fill(level, value, g.nodata_value, values); };
  object.netcdf_writer().WriteStackOfProcesses(rows.part(), fill, highest_level, g, doubles, path,
                                               CoordinateGridsOf(object.context()));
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
                    const OutputFormats& switches, std::size_t values_per_piece) {
  assert(highest_level >= 0 && (stack.empty() || stack.level_count() >= highest_level));
  ShieldFileWorkFromCtrlC();
  const std::string path = PrefixPath(object.output_directory(), name);
  const OutputForm form = ChooseOutputForm(switches);
  if (form == OutputForm::NetCdf) {
    if (object.rank() == 0) {
      object.netcdf_writer().WriteStack(stack, highest_level, object.geometry(), switches.doubles, path,
                                        CoordinateGridsOf(object.context()), DomainOfOneProcess(object));
    }
    ArmCtrlCHandler();
    return;
  }
  SetStackHeader(object, highest_level);
  switch (form) {
    case OutputForm::Ascii:
      if (object.rank() == 0) WriteAsciiStack(object, path, stack, highest_level);
      break;
    case OutputForm::DoubleBinary:
      WriteBinaryStack<double>(object, path, stack, highest_level, values_per_piece);
      break;
    case OutputForm::FloatBinary: WriteBinaryStack<float>(object, path, stack, highest_level, values_per_piece); break;
    case OutputForm::NetCdf: break;
  }
  ArmCtrlCHandler();
}

void WriteDistributedStackFile(modelobject& object, std::string_view name, ConstStackView stack, int highest_level,
                               const OutputFormats& switches, std::size_t values_per_piece) {
  const OutputForm form = ChooseOutputForm(switches);
  if (object.process_count() < 2 || (form != OutputForm::Ascii && form != OutputForm::NetCdf)) {
    WriteStackFile(object, name, stack, highest_level, switches, values_per_piece);
    return;
  }
  assert(highest_level >= 0 && (stack.empty() || stack.level_count() >= highest_level));
  ShieldFileWorkFromCtrlC();
  if (form == OutputForm::NetCdf) {
    WriteNetCdfStackOfProcesses(object, PrefixPath(object.output_directory(), name), stack, highest_level,
                                switches.doubles);
    ArmCtrlCHandler();
    return;
  }
  SetStackHeader(object, highest_level);
  WriteAsciiStackOfProcesses(object, PrefixPath(object.output_directory(), name), stack, highest_level,
                             values_per_piece);
  ArmCtrlCHandler();
}

void modelobject::WriteStackFile(std::string_view name, ConstStackView stack, int highest_level, bool ascii,
                                 bool doubles, bool netcdf) {
  tolvo::WriteStackFile(*this, name, stack, highest_level, {.ascii = ascii, .doubles = doubles, .netcdf = netcdf});
}

}  // namespace tolvo
