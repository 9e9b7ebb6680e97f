/*
 * Couples the model to external programs through files: grids are read in from files named in the
 * coupling settings, and grids and zonal statistics are written out as current values, sums or
 * means. ResolveCouplingNames must run first, once every sub-model has registered its grids; it
 * fills the grid indices, the read buffers and, on process 0, the statistics entries, which the
 * other methods index in step with the settings' lists. At each step AccumulateExternalOutputs
 * adds the current values into the accumulators held in the settings and counts the step in
 * step_count_. WriteExternalStatistics then writes every output, using that count and resetting
 * it. ReadExternalGrids reads each grid through a buffer over this process's rows; process 0 then
 * renames or deletes the files it read and deletes the wait file.
 */
#include "setup/external_exchange.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <sstream>
#include <utility>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/grid_distribution.h"
#include "framework/grid_reader.h"
#include "framework/grid_table.h"
#include "framework/grid_writer.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "framework/signals.h"
#include "framework/statistics_registry.h"

namespace tolvo {
namespace {

// This heading starts each log entry for a failed lookup, before the error is raised.
constexpr const char* kErrorHead = "FATAL: -----------------error------------\n";
// Captions longer than this are cut to 150 characters and marked with "..." in the statistics
// file.
constexpr std::size_t kMaxCaptionInFile = 150;
// The number of processor-clock ticks to wait before the single retry at deleting the wait file.
constexpr std::clock_t kDeleteRetryTicks = 100;

// The cells of the rows that both grids store (a grid of the table may store a range of
// columns per row).
void CopyRows(ConstGridView from, GridView to, RowRange rows) {
  // Example: a source that stores columns 1..10 and a target that stores 5..20 share columns
  // 5..10; rows with no common column are skipped. Row spans are indexed by column, so column c is
  // position c.
  for (int r = rows.first; r <= rows.last; ++r) {
    const ColumnRange a = from.stored_columns(r);
    const ColumnRange b = to.stored_columns(r);
    const int first = std::max(a.first, b.first);
    const int last = std::min(a.last, b.last);
    if (last < first) continue;
    const std::span<const double> source = from.row(r);
    std::copy(source.begin() + first, source.begin() + last + 1, to.row(r).begin() + first);
  }
}

// Spins until the processor clock has advanced by `ticks`.
void SpinClock(std::clock_t ticks) {
  const std::clock_t start = std::clock();
  // std::clock counts processor time, so the wait is a busy loop that keeps the processor working.
  while (std::clock() - start < ticks) {
  }
}

bool ContainsName(const std::string& caption, const std::string& name) {
  std::string joined = caption;
  // Spaces in the caption become underscores before the substring search, so the name
  // "soil_moisture" matches the caption "mean soil moisture"; the search is case-sensitive.
  std::ranges::replace(joined, ' ', '_');
  return joined.find(name) != std::string::npos;
}

// "dir/base" -> {"dir/", "base"}; a name without '/' has an empty directory.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string Formatted(const char* pattern, auto... values) {
  char buffer[kMaxCouplingNameLength + 200];
  // Output longer than the buffer is cut off by snprintf, which still ends the text with a
  // terminating zero.
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

// The statistics file of one exchange: the header lines, then the zone lines.
void WriteTextFile(modelobject& reader, const std::string& path, const std::string& text) {
  // A failure to open, write or close the file is reported through WriteError with the write error
  // code.
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) reader.WriteError(path, kWriteErrorCode);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) reader.WriteError(path, kWriteErrorCode);
}

}  // namespace

ExternalExchange::ExternalExchange(CouplingSettings settings, ConstGridView zone_grid)
    : settings_(std::move(settings)), zone_grid_(zone_grid) {}

void ExternalExchange::ResolveCouplingNames(modelobject& reader, StatisticsRegistry& registry, int capacity) {
  grid_table& table = *reader.grids();
  const GridGeometry& g = reader.geometry();
  // Calling again rebuilds every lookup, so each vector stays parallel to its list in the
  // settings.
  read_indices_.clear();
  read_buffers_.clear();
  // The names are resolved once every sub-model has registered its grids: the search goes
  // past the entries that hold a stack and no grid, which come before many grids.
  for (const ExternalReadGrid& grid : settings_.read_grids) {
    const int index = reader.FindGrid(grid.identifier, true);
    // An index of 0 or below means the identifier was not found; the error is logged before it is
    // raised.
    if (index <= 0) {
      reader.log() << kErrorHead << "error looking for internal grid to read from " << grid.file_name
                   << ", with internal name \"" << grid.identifier
                   << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)"
                   << "[end-entry]";
      RaiseError(kUnknownReadGrid);
    }
    read_indices_.push_back(index);
    // The rows this process holds (halo rows included), which the grid reader fills; on
    // process 0 also those of a grid it holds whole, should one be named.
    const RowRange target = table[index].values.rows();
    // Example: a zone grid over rows 40..60 gives a buffer over rows 40..60; on process 0, a
    // target over rows 1..100 widens the buffer to 1..100. Without a zone grid, the buffer follows
    // the target.
    RowRange rows = zone_grid_.empty() ? target : zone_grid_.rows();
    if (reader.rank() == 0 && target.count() > 0 && !zone_grid_.empty()) {
      rows = {std::min(rows.first, target.first), std::max(rows.last, target.last)};
    }
    read_buffers_.push_back(reader.matrix(rows.first, rows.last, 1, g.ncols, g.nrows));
  }
  write_indices_.clear();
  for (const ExternalWriteGrid& grid : settings_.write_grids) {
    const int index = reader.FindGrid(grid.identifier, true);
    if (index <= 0) {
      reader.log() << kErrorHead << "error looking for internal grid to write to " << grid.file_name
                   << " with internal name \"" << grid.identifier
                   << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)"
                   << "[end-entry]";
      RaiseError(kUnknownWriteGrid);
    }
    write_indices_.push_back(index);
  }

  // The tables register on process 0 only.
  statistics_.clear();
  if (reader.rank() != 0) return;
  // Entries beyond the given capacity or the registry's fixed size are never searched.
  const int usable = std::min(capacity, StatisticsRegistry::kEntries);
  for (const ExternalStatistic& statistic : settings_.statistics) {
    StatisticsRegistryEntry* match = nullptr;
    // The search stops at the first free entry, so entries after it are never examined; the first
    // caption that contains the name wins.
    for (int e = 0; e < usable && !registry[e].free() && match == nullptr; ++e) {
      if (registry[e].caption != nullptr && ContainsName(*registry[e].caption, statistic.name)) match = &registry[e];
    }
    if (match == nullptr) {
      reader.log() << kErrorHead << "error looking for zonal statistic with internal name \"" << statistic.name
                   << "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)"
                   << "[end-entry]";
      RaiseError(kUnknownStatistic);
    }
    statistics_.push_back(match);
  }
}

int ExternalExchange::ReadExternalGrids(modelobject& reader, const ModelDate& date) {
  grid_table& table = *reader.grids();
  for (std::size_t i = 0; i < settings_.read_grids.size(); ++i) {
    const ExternalReadGrid& grid = settings_.read_grids[i];
    Grid& buffer = read_buffers_[i];
    const GridView target = table[read_indices_[i]].values;
    // Only the rows that both the table grid and the buffer hold are copied, in either direction.
    const RowRange rows = Intersect(target.rows(), buffer.rows());
    // The read works on the buffer as it would on the grid itself: cells it does not set
    // keep their values.
    CopyRows(target, buffer.view(), rows);
    try {
      // Any exception from the read ends the run with a fatal error that names the file.
      ReadGrid(reader.grid_input(), grid.file_name, buffer,
               {.fill_mode = grid.fill_code, .log = true, .strict_fill = true, .halo_rows = true});
    } catch (const std::exception&) {
      fatal(reader.log(), kExternalReadError, "error reading external grid ", grid.file_name);
    }
    ArmCtrlCHandler();
    // The values read go back into the table grid only over those shared rows.
    CopyRows(std::as_const(buffer).view(), target, rows);

    // Only process 0 renames or deletes the file; the other processes go on to the next grid.
    if (reader.rank() != 0) continue;
    // The file that was read: the name relative to the input directory.
    const std::string path = PrefixPath(reader.input_directory(), grid.file_name);
    if (grid.rename_code == 1) {
      // Rename code 1 keeps the file under its name followed by the year padded to 4 digits, the
      // month, day and hour padded to 2, and the processor clock, so year 7 appears as 0007; code
      // 0 deletes the file, and any other code leaves it in place.
      const std::string renamed = Formatted("%s_%.4lld_%.2lld_%.2lld_%.2lld_%ld", path.c_str(), date.year, date.month,
                                            date.day, date.hour, static_cast<long>(std::clock()));
      if (std::rename(path.c_str(), renamed.c_str()) != 0) {
        fatal(reader.log(), kExternalFileError, "error renaming external grid ", path, " nach ", renamed);
      }
    } else if (grid.rename_code == 0) {
      if (std::remove(path.c_str()) != 0) {
        fatal(reader.log(), kExternalFileError, "error deleting external grid ", path);
      }
    }
  }

  // Other processes return their rank; process 0 deletes the wait file and returns 0, retrying
  // once after a short spin before failing.
  if (reader.rank() != 0) return reader.rank();
  if (std::remove(settings_.wait_file.c_str()) != 0) {
    SpinClock(kDeleteRetryTicks);
    if (std::remove(settings_.wait_file.c_str()) != 0) {
      fatal(reader.log(), kExternalReadError, "error deleting semaphore file ", settings_.wait_file);
    }
  }
  return 0;
}

// Calls cell(r, c, own) for every cell of the zone-column range of every row that the
// entry, the accumulator and the zone grid hold; `own` tells whether the cell is a zone
// cell that this process computes. Rows run in parallel: `cell` touches its cell only.
template <typename CellFn>
void ExternalExchange::ForEachRangeCell(const modelobject& reader, int index, const Grid& accumulator,
                                        CellFn&& cell) const {
  const grid_entry& entry = (*reader.grids())[index];
  const GridGeometry& g = reader.geometry();
  const DomainLayout* layout = reader.domain_layout();
  // The rows are those the entry names, narrowed to the rows it stores, the rows the accumulator
  // holds and, when there is a zone grid, the rows that grid covers.
  RowRange rows{static_cast<int>(entry.first_row), static_cast<int>(entry.last_row)};
  rows = Intersect(Intersect(rows, entry.values.rows()), accumulator.rows());
  if (!zone_grid_.empty()) rows = Intersect(rows, zone_grid_.rows());
  const int rank = reader.rank();
  for_each_row(rows, g.ncols, [&](int r) {
    ColumnRange range{1, g.ncols};
    // A row beyond the layout's column ranges uses every column; any range is then clamped to
    // 1..ncols.
    if (layout != nullptr && static_cast<std::size_t>(r) < layout->column_ranges.size()) {
      range = layout->column_ranges[static_cast<std::size_t>(r)];
    }
    // Without a decomposition process 0 computes every cell; with one, a process computes
    // cells of the rows it holds of "MPIRegions" only.
    const bool decomposed = layout != nullptr && !layout->regions.empty();
    const bool regions_known = decomposed && layout->regions.rows().contains(r);
    for (int c = std::max(1, range.first); c <= std::min(g.ncols, range.last); ++c) {
      // A zone cell is any cell whose zone value differs from nodata; without a zone grid, every
      // cell counts.
      const bool zone_cell = zone_grid_.empty() || zone_grid_(r, c) != g.nodata_value;
      // A row outside this process's held "MPIRegions" has no own cells, so the callers set all of
      // its cells to nodata.
      const bool own = zone_cell && (decomposed ? regions_known && layout->regions(r, c) == rank : rank == 0);
      cell(r, c, own);
    }
  });
}

void ExternalExchange::AccumulateGrid(modelobject& reader, int i) {
  Grid& accumulator = settings_.write_grids[static_cast<std::size_t>(i)].accumulator;
  const int index = write_indices_[static_cast<std::size_t>(i)];
  const ConstGridView values = (*reader.grids())[index].values;
  const GridView sums = accumulator.view();
  const double nodata = reader.geometry().nodata_value;
  ForEachRangeCell(reader, index, accumulator,
                   [&](int r, int c, bool own) { sums(r, c) = own ? sums(r, c) + values(r, c) : nodata; });
}

void ExternalExchange::AccumulateExternalOutputs(modelobject& reader) {
  for (std::size_t i = 0; i < settings_.write_grids.size(); ++i) {
    if (settings_.write_grids[i].code.accumulates()) AccumulateGrid(reader, static_cast<int>(i));
  }
  for (std::size_t j = 0; j < statistics_.size(); ++j) {
    // Statistics entries exist only on process 0, so elsewhere this loop has nothing to do;
    // position 0 of each row is skipped, and zones run from 1.
    if (!settings_.statistics[j].code.accumulates()) continue;
    StatisticsRegistryEntry& entry = *statistics_[j];
    for (long long k = 1; k < entry.row_length; ++k) {
      entry.accumulator[static_cast<std::size_t>(k)] += entry.last_values[static_cast<std::size_t>(k)];
    }
  }
  // The step is counted even when no output accumulates; the writers use this count for means.
  ++step_count_;
}

void ExternalExchange::WriteExternalStatistics(modelobject& reader, const ModelDate& date, CalendarEnds ends) {
  // The current step is counted before writing because the writers add its values themselves:
  // after three accumulated steps, a mean divides by 4.
  ++step_count_;
  for (std::size_t i = 0; i < settings_.write_grids.size(); ++i) WriteGrid(reader, static_cast<int>(i), date, ends);
  if (reader.rank() == 0) {
    for (std::size_t j = 0; j < statistics_.size(); ++j) WriteStatistic(reader, static_cast<int>(j), date);
  }
  // Resetting the count starts the next output period.
  step_count_ = 0;
}

void ExternalExchange::WriteGrid(modelobject& reader, int i, const ModelDate& date, CalendarEnds ends) {
  ExternalWriteGrid& grid = settings_.write_grids[static_cast<std::size_t>(i)];
  const int index = reader.RequireGrid(grid.identifier);
  const ConstGridView values = (*reader.grids())[index].values;
  const double nodata = reader.geometry().nodata_value;
  Grid& accumulator = grid.accumulator;
  const GridView sums = accumulator.view();
  switch (grid.code.kind) {
    case ExchangeKind::Sum:
    case ExchangeKind::SumTotal:
      // The sums include the current step before they are written.
      AccumulateGrid(reader, i);
      WriteMatrix(reader, grid.file_name, ConstGridView(sums));
      break;
    case ExchangeKind::Mean: {
      const double steps = step_count_;
      ForEachRangeCell(reader, index, accumulator, [&](int r, int c, bool own) {
        // The mean of each own cell replaces its accumulator in place: (sum of earlier steps +
        // current) / steps, so 6 over two steps plus 3 now, with steps = 3, gives 3.
        sums(r, c) = own ? (sums(r, c) + values(r, c)) / steps : nodata;
      });
      WriteMatrix(reader, grid.file_name, ConstGridView(sums));
      break;
    }
    case ExchangeKind::Current: WriteMatrix(reader, grid.file_name, values); break;
  }

  // SumTotal never resets its accumulator; at the end of a day, month or year it also writes a
  // copy with the period in the file name, in the directory of the configured name.
  if (grid.code.kind == ExchangeKind::SumTotal) {
    const auto [dir, base] = SplitPath(grid.file_name);
    if (ends.day && grid.code.day_file) {
      WriteMatrix(reader,
                  Formatted("%sSumTotal_EndOf_Day_%.04lld_%.02lld_%.02lld_%s", dir.c_str(), date.year, date.month,
                            date.day, base.c_str()),
                  ConstGridView(sums));
    }
    if (ends.month && grid.code.month_file) {
      WriteMatrix(
          reader,
          Formatted("%sSumTotal_EndOf_Month_%.04lld_%.02lld_%s", dir.c_str(), date.year, date.month, base.c_str()),
          ConstGridView(sums));
    }
    if (ends.year && grid.code.year_file) {
      WriteMatrix(reader, Formatted("%sSumTotal_EndOf_Year_%.04lld_%s", dir.c_str(), date.year, base.c_str()),
                  ConstGridView(sums));
    }
  }

  // Sum and Mean restart the next period from 0 in own cells; SumTotal keeps its running total,
  // and Current does not use the accumulator.
  if (grid.code.kind == ExchangeKind::Sum || grid.code.kind == ExchangeKind::Mean) {
    ForEachRangeCell(reader, index, accumulator, [&](int r, int c, bool own) { sums(r, c) = own ? 0.0 : nodata; });
  }
}

// The file holds every process's cells and nodata outside the domain, so that it is the
// same for any number of processes. In a decomposed run every process writes its own
// cells, and no process holds the whole grid.
void ExternalExchange::WriteMatrix(modelobject& reader, const std::string& name, ConstGridView values) {
  const OutputFormats& formats = reader.output_formats();
  // In a decomposed run each process writes its own cells, and no gather takes place.
  if (Decomposed(reader.context())) {
    WriteGridFileOfProcesses(reader, name, values, formats, false);
    return;
  }
  const WholeGridWeights weights(reader);
  Grid collected;
  if (reader.process_count() > 1) {
    // With several processes but no decomposition, the grid is gathered into a copy, which process
    // 0 writes below.
    collected = GatherGridCopy(reader.context(), values);
  } else {
    const GridGeometry& g = reader.geometry();
    collected = reader.matrix(1, g.nrows, 1, g.ncols, g.nrows);
    collected.fill(g.nodata_value);
    // Alone, the process copies the zone cells of its rows into a whole grid filled with nodata,
    // so cells outside the zone are written as nodata.
    const RowRange rows = zone_grid_.empty() ? values.rows() : Intersect(values.rows(), zone_grid_.rows());
    for (int r = rows.first; r <= rows.last; ++r) {
      for (int c = 1; c <= g.ncols; ++c) {
        if (zone_grid_.empty() || zone_grid_(r, c) != g.nodata_value) collected(r, c) = values(r, c);
      }
    }
  }
  if (reader.rank() == 0) {
    reader.WriteGridFile(name, std::as_const(collected).view(), formats.ascii, formats.doubles, formats.netcdf);
  }
}

void ExternalExchange::WriteStatistic(modelobject& reader, int j, const ModelDate& date) {
  const ExternalStatistic& statistic = settings_.statistics[static_cast<std::size_t>(j)];
  StatisticsRegistryEntry& entry = *statistics_[static_cast<std::size_t>(j)];
  std::string caption = entry.caption != nullptr ? *entry.caption : std::string();
  if (caption.size() > kMaxCaptionInFile) caption = caption.substr(0, kMaxCaptionInFile) + "...";

  std::ostringstream text;
  // The header gives the date, the hour, the caption (possibly cut) and the zone count, which is
  // row_length - 1 because position 0 holds no zone.
  text << Formatted("date: %04lld-%02lld-%02lld\nhour: %02lldh\n", date.year, date.month, date.day, date.hour)
       << caption << "; " << entry.row_length - 1 << " zones" << '\n';
  double total = 0.0;
  for (long long k = 1; k < entry.row_length; ++k) {
    const auto at = static_cast<std::size_t>(k);
    double& sum = entry.accumulator[at];
    const double latest = entry.last_values[at];
    double value = latest;
    double weighted = latest;
    // Sum writes the period's total and clears it; SumTotal writes the running total and keeps it;
    // Mean writes the total divided by the step count and clears it; Current writes the latest
    // value.
    switch (statistic.code.kind) {
      case ExchangeKind::Sum:
        sum += latest;
        value = weighted = sum;
        sum = 0.0;
        break;
      case ExchangeKind::SumTotal:
        sum += latest;
        value = weighted = sum;
        break;
      case ExchangeKind::Mean:
        sum += latest;
        weighted = sum;
        value = sum / step_count_;
        sum = 0.0;
        break;
      case ExchangeKind::Current: break;
    }
    // The average weights each zone by its area share, and for Mean the weighted sums are divided
    // once at the end. Example: shares 0.25 and 0.75 with sums 8 and 4 over 4 steps give zone
    // values 2 and 1 and an average of (2 + 3) / 4 = 1.25.
    total += entry.area_shares[at] * weighted;
    text << entry.zone_codes[at] << '\t' << value << '\n';
  }
  if (statistic.code.kind == ExchangeKind::Mean) total /= step_count_;
  text << "average" << '\t' << total << '\n';
  WriteTextFile(reader, statistic.file_name, text.str());
}

}  // namespace tolvo
