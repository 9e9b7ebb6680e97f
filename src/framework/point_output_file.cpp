/*
 * Turns the file blocks of the [special_output] section into point outputs. Each
 * SpecialOutputEntity maps the map coordinates of its points to columns and rows, marks the points
 * that lie in this process's region and looks up its grid. Each SpecialOutputFile buffers one row
 * of values per time step for all points of its entities. Collect fills the row through Sample.
 * Flush merges the buffers of all processes onto process 0 with a maximum reduction, and process 0
 * appends the rows to the text file whose head lines it wrote at construction. Flush contains an
 * MPI reduction, so every process must call it at the same step.
 */
#include "framework/point_output_file.h"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/file_handle.h"
#include "framework/grid_table.h"
#include "framework/grid_writer.h"
#include "framework/modelobject.h"
#include "framework/point_output_text.h"
#include "framework/signals.h"

namespace tolvo {
namespace {

// Memory budget of one file's row buffer.
constexpr std::size_t kBufferBytes = 2097152;
// What a process puts where it does not compute the point's cell.
constexpr double kNotMine = std::numeric_limits<double>::lowest();

// Grids whose values are fluxes of a soil sub-step: with several sub-steps a point shows
// their sum over the step instead of the value after the step.
constexpr std::array<std::string_view, 22> kSummedGrids = {"baseflow",
                                                           "irrigation_amounts",
                                                           "macropore_infiltration",
                                                           "groundwater_recharge",
                                                           "Capillar_Uprise",
                                                           "Percolation",
                                                           "DirectRunoffSiltingUp",
                                                           "directflow",
                                                           "interflow",
                                                           "infiltration_excess",
                                                           "total_infiltration",
                                                           "drainage_flow",
                                                           "river_infiltration",
                                                           "river_exfiltration",
                                                           "q_down",
                                                           "SurfaceRoutingFluxes",
                                                           "SurfaceRoutingHead",
                                                           "SurfaceRoutingQIn",
                                                           "SurfaceRoutingQOut",
                                                           "gw_flow_x_",
                                                           "gw_flow_y_",
                                                           "gw_leakage_"};

// Marked noreturn, so the cases of RequireItem's switch need no break after it.
[[noreturn]] void SectionError(modelobject& owner, std::string_view what) {
  fatal(owner.log(), kPointOutputError, "Error in section [special_output]: ", std::string(what));
}

// A required text or integer item of the section.
template <typename T>
void RequireItem(modelobject& owner, std::string_view text, std::string_view key, T& value, std::string_view where) {
  // An absent item and one that is no whole number each end the run with a section error that
  // names the key and where it was looked for.
  switch (GetKeyValue(text, key, value)) {
    case KeyStatus::kFound: return;
    case KeyStatus::kAbsent: SectionError(owner, "item " + std::string(key) + "=...; missing " + std::string(where));
    case KeyStatus::kNotANumber:
      SectionError(owner, "item " + std::string(key) + " is no whole number " + std::string(where));
  }
}

template <typename T>
void ReadList(modelobject& owner, std::string_view text, std::string_view key, std::vector<T>& values,
              std::string_view where) {
  // An absent list is no error here; only a value that is no number stops the run.
  if (GetKeyValue(text, key, values) == KeyStatus::kNotANumber) {
    SectionError(owner, "item " + std::string(key) + " holds a value that is no number " + std::string(where));
  }
}

}  // namespace

SpecialOutputEntity::SpecialOutputEntity(std::string_view text, modelobject& owner, ConstGridView regions,
                                         int sub_steps) {
  const std::string where = "in an entity group";
  RequireItem(owner, text, "ID", identifier_, where);
  const std::string of_entity = "for entity " + identifier_;
  RequireItem(owner, text, "Symbol", symbol_, of_entity);
  ReadList(owner, text, "Xcoords", x_, of_entity);
  ReadList(owner, text, "Ycoords", y_, of_entity);
  ReadList(owner, text, "Level", levels_, of_entity);

  DiagnosticsLog& log = owner.log();
  // Every X needs a Y. Levels are optional, but when any are given there must be one per point.
  if (y_.size() != x_.size()) {
    fatal(log, kPointCountMismatch,
          "Error in section [special_output]: count of X coordinates dos not match the number of Y "
          "coordinates for entity ",
          identifier_);
  }
  if (!levels_.empty() && levels_.size() != x_.size()) {
    fatal(log, kPointLevelsOrFileError,
          "Error in section [special_output]: number of levels dos not match the number of X and Y "
          "coordinates for entity ",
          identifier_, ". EIther each point has a level or none has.");
  }
  // A point on the border between two columns belongs to the left one, a point on the
  // border between two rows to the upper one. The range is checked before the conversion
  // to int, so that no coordinate, however far off, overflows it.
  const GridGeometry& grid = owner.geometry();
  const auto outside = [&](const char* axis, double value, std::size_t i) {
    fatal(log, kPointOutsideGrid, "Error in section [special_output]: ", axis, "-coordinate ", value,
          ", defined as point ", static_cast<long long>(i), " for entity ", identifier_,
          ", is located outside the actual grid.");
  };
  for (std::size_t i = 0; i < x_.size(); ++i) {
    // With xllcorner 0 and cellsize 100, x = 100 gives column 1 and x = 150 gives column 2; x = 0
    // gives column 0, which is outside.
    const double column = std::ceil((x_[i] - grid.xllcorner) / grid.cellsize);
    // The negated test also rejects a NaN coordinate, for which both comparisons are false.
    if (!(column >= 1 && column <= grid.ncols)) outside("x", x_[i], i);
    columns_.push_back(static_cast<int>(column));
  }
  for (std::size_t i = 0; i < y_.size(); ++i) {
    // Rows count from the top. With nrows 10, yllcorner 0 and cellsize 100, y = 50 gives row 10, y
    // = 100 gives row 9, and y = 1000 gives row 0, which is outside.
    const double row = grid.nrows - std::floor((y_[i] - grid.yllcorner) / grid.cellsize);
    if (!(row >= 1 && row <= grid.nrows)) outside("y", y_[i], i);
    rows_.push_back(static_cast<int>(row));
  }
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const int r = rows_[i];
    bool mine = false;
    // A point is this process's when the MPIRegions value at its cell is finite, fits an int and,
    // cut to an int, equals the rank. The range test comes before the conversion. Without the
    // grid, or outside its rows, the point is not this process's.
    if (!regions.empty() && regions.rows().contains(r)) {
      const double region = regions(r, columns_[i]);
      mine =
          std::isfinite(region) && region >= INT_MIN && region <= INT_MAX && static_cast<int>(region) == owner.rank();
    }
    owned_.push_back(mine ? 1 : 0);
  }
  // The search runs past stacks without a grid of values (the soil model registers such
  // stacks before many of its grids), so that every registered grid and stack is found.
  grid_index_ = owner.FindGrid(identifier_, true);
  // Summing applies only with several soil sub-steps, and an identifier that merely contains one
  // of the listed names also counts.
  if (sub_steps > 1) {
    summed_ = std::any_of(kSummedGrids.begin(), kSummedGrids.end(),
                          [&](std::string_view name) { return identifier_.find(name) != std::string::npos; });
  }
}

// Each row takes 8 bytes for each value and for the unused slot 0, plus 32 bytes. For example, 99
// values give 2097152 / 832 = 2520 rows. However wide a row is, at least 1 row fits.
std::size_t SpecialOutputFile::Capacity(std::size_t values_per_row) {
  return std::max<std::size_t>(1, kBufferBytes / (8 * (values_per_row + 1) + 32));
}

SpecialOutputFile::SpecialOutputFile(std::string_view block, modelobject& owner, ConstGridView regions, int sub_steps)
    : owner_(&owner) {
  RequireItem(owner, block, "header", header_, "in a file block");
  RequireItem(owner, block, "filename", file_name_, "in a file block");
  // A name starting with "/" or "~" is kept. Any other name is appended to the output directory as
  // it stands, with nothing put between them.
  if (!file_name_.starts_with('/') && !file_name_.starts_with('~')) file_name_ = owner.output_directory() + file_name_;

  // Each entity group is the text between the "{" that follows the word "entity" and the
  // next "}" (included), so that the items of the file block stay outside it.
  for (std::size_t at = FindEntityWord(block, 0); at != std::string_view::npos; at = FindEntityWord(block, at)) {
    // 6 is the length of "entity"; whitespace, line ends included, may lie between the word and
    // its "{".
    std::size_t open = at + 6;
    while (open < block.size() &&
           (block[open] == ' ' || block[open] == '\t' || block[open] == '\r' || block[open] == '\n')) {
      ++open;
    }
    if (open >= block.size() || block[open] != '{') {
      SectionError(owner, "the word entity is not followed by \"{\" in the block of file " + file_name_);
    }
    // Without a closing brace, the group runs to the end of the block.
    const std::size_t close = block.find('}', open);
    const std::size_t end = close == std::string_view::npos ? block.size() : close + 1;
    entities_.emplace_back(block.substr(open + 1, end - open - 1), owner, regions, sub_steps);
    // The search goes on from the group's end, so text inside the group is not searched again for
    // the word.
    at = end;
  }
  for (const SpecialOutputEntity& entity : entities_) values_per_row_ += static_cast<std::size_t>(entity.point_count());
  capacity_ = Capacity(values_per_row_);
  // Row 0 and position 0 of the buffers stay unused, since rows run 1..capacity_ and positions run
  // 1..values_per_row_; capacity_ full rows therefore fit.
  dates_.resize(capacity_ + 1);
  values_.resize((capacity_ + 1) * (values_per_row_ + 1));
  if (owner.rank() == 0) WriteHeadLines();
}

void SpecialOutputFile::WriteHeadLines() {
  // Ctrl-C is held off while the file is written and re-armed on every way out, including before
  // each error is raised.
  ShieldFileWorkFromCtrlC();
  // Only process 0 gets here, and opening with "w" empties any earlier content of the file.
  std::FILE* file = std::fopen(file_name_.c_str(), "w");
  if (file == nullptr) {
    owner_->log() << "FATAL: error opening file for special output of file\n"
                  << file_name_ << "\n-> check file name, disk space or user rights"
                  << "[end-entry]";
    ArmCtrlCHandler();
    RaiseError(kPointLevelsOrFileError);
  }
  // Two head lines name each point: the first by symbol, column and row, the third by symbol and
  // map coordinates, each followed by the level when the entity has levels. The header text lies
  // between them.
  std::fputs("YY\tMM\tDD\tHH", file);
  for (const SpecialOutputEntity& e : entities_) {
    for (int i = 0; i < e.point_count(); ++i) {
      std::fprintf(file, "\t%s/%d/%d", e.symbol().c_str(), e.column(i), e.row(i));
      if (e.has_levels()) std::fprintf(file, "/%d", e.level(i));
    }
  }
  std::fprintf(file, "\n%s\nYY\tMM\tDD\tHH", header_.c_str());
  for (const SpecialOutputEntity& e : entities_) {
    for (int i = 0; i < e.point_count(); ++i) {
      // The points' map coordinates as given, to the last digit.
      std::array<char, kFormatGMaxChars> x;
      std::array<char, kFormatGMaxChars> y;
      const int x_length = static_cast<int>(FormatGExact(e.x(i), x.data()));
      const int y_length = static_cast<int>(FormatGExact(e.y(i), y.data()));
      std::fprintf(file, "\t%s/%.*s/%.*s", e.symbol().c_str(), x_length, x.data(), y_length, y.data());
      if (e.has_levels()) std::fprintf(file, "/%d", e.level(i));
    }
  }
  std::fputs("\n", file);
  // The error flag is read before fclose, because the stream may not be used after it.
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) {
    ArmCtrlCHandler();
    owner_->WriteError(file_name_, 1);
  }
  ArmCtrlCHandler();
}

// No value is given for a point of another process, for an entity whose grid index is 0, or for a
// cell outside this process's strip of rows or the grid's columns.
std::optional<double> SpecialOutputFile::Sample(const SpecialOutputEntity& e, int i) const {
  if (!e.owned(i) || e.grid_index() == 0) return std::nullopt;
  const grid_entry& grid = (*owner_->grids())[e.grid_index()];
  const int r = e.row(i);
  const int c = e.column(i);
  if (!owner_->strip().contains(r) || c < 1 || c > owner_->geometry().ncols) return std::nullopt;
  // Levels are read from the stack only when the grid has a stack and the entity has levels.
  // Otherwise, with levels and no stack or with a stack and no levels, the grid's values are read.
  if (!grid.stack.empty() && e.has_levels()) {
    // Stack levels are numbered from 1; a level outside them has no value.
    const int l = e.level(i);
    if (l < 1 || l > grid.levels || l > grid.stack.level_count() || !grid.stack.rows().contains(r) ||
        c > grid.stack.last_col() || !grid.stack.holds(r, c)) {
      return std::nullopt;
    }
    // The value is multiplied by the factor that ScaleGrid last set for this entity.
    return e.factor() * grid.stack(r, c, l);
  }
  // A cell outside the columns a grid stores (away from the basin) has no value.
  if (!grid.values.holds(r, c)) return std::nullopt;
  return e.factor() * grid.values(r, c);
}

void SpecialOutputFile::ScaleGrid(std::string_view identifier, double factor) {
  for (SpecialOutputEntity& e : entities_) {
    // Matches the whole identifier, unlike the substring test that marks entities as summed.
    if (e.identifier() == identifier) e.set_factor(factor);
  }
}

void SpecialOutputFile::Collect(const ModelDate& date, int in_substep, int substep) {
  // A row is opened at the first call after a step ended with substep 0, so all calls of one step
  // write into the same row.
  if (new_row_) {
    ++rows_held_;
    dates_[rows_held_] = date;
    new_row_ = false;
  }
  // Position p counts every point of every entity in order, including those skipped in this call,
  // so a point keeps its column in every row.
  double* row = values_.data() + rows_held_ * (values_per_row_ + 1);
  std::size_t p = 1;
  for (const SpecialOutputEntity& e : entities_) {
    // Summed entities take the values of the sub-steps, the others the value after the step.
    const bool takes = e.summed() ? in_substep == 1 : in_substep == 0;
    for (int i = 0; i < e.point_count(); ++i, ++p) {
      if (!takes) continue;
      const std::optional<double> v = Sample(e, i);
      if (!v) {
        // A point this process owns but cannot read becomes nodata. A point it does not own gets
        // kNotMine, the lowest double, so any greater value, such as the owner's, replaces it in
        // Flush's maximum over processes.
        row[p] = e.owned(i) ? kNodata : kNotMine;
      } else if (e.summed() && substep > 1) {
        row[p] += *v;
      } else {
        row[p] = *v;
      }
    }
  }
  // Substep 0 ends the step's row. A buffer that holds capacity_ rows is flushed first, and the
  // next call opens a new row, which is row 1 again after a flush.
  if (substep == 0) {
    if (rows_held_ >= capacity_) Flush();
    new_row_ = true;
  }
}

void SpecialOutputFile::Flush() {
  ShieldFileWorkFromCtrlC();
  const bool root = owner_->rank() == 0;
  FilePtr file;
  // Only process 0 opens the file, in append mode after the head lines; the other processes only
  // take part in the reduction.
  if (root) {
    owner_->log() << "write " << file_name_ << "[end-entry]";
    file.reset(std::fopen(file_name_.c_str(), "a+"));
    if (file == nullptr) {
      owner_->log() << "FATAL: \nerror opening file " << file_name_ << "[end-entry]";
      ArmCtrlCHandler();
      RaiseError(kPointFileAppendError);
    }
  }
  // Rows 1..rows held lie together in the buffer: one reduction carries them all.
  const std::size_t stride = values_per_row_ + 1;
  double* first = values_.data() + stride;
  std::size_t remaining = rows_held_ * stride;
  // MPI takes an int count, so the values go in pieces of at most INT_MAX. Process 0 reduces in
  // place into its own buffer; the other processes send theirs and give no receive buffer.
  for (double* chunk = first; remaining > 0;) {
    const int count = static_cast<int>(std::min<std::size_t>(remaining, INT_MAX));
    MPI_Reduce(root ? MPI_IN_PLACE : chunk, root ? chunk : nullptr, count, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    chunk += count;
    remaining -= static_cast<std::size_t>(count);
  }
  if (root) {
    for (std::size_t k = 1; k <= rows_held_; ++k) {
      const ModelDate& d = dates_[k];
      // The four date fields lead each line, matching YY, MM, DD and HH in the head lines.
      std::fprintf(file.get(), "%ld\t%ld\t%ld\t%ld", static_cast<long>(d.year), static_cast<long>(d.month),
                   static_cast<long>(d.day), static_cast<long>(d.hour));
      const double* row = values_.data() + k * stride;
      // A position no process computes (or whose value is no number) is nodata.
      for (std::size_t p = 1; p <= values_per_row_; ++p)
        std::fprintf(file.get(), "\t%g", row[p] > kNotMine ? row[p] : kNodata);
      std::fputc('\n', file.get());
    }
    const bool failed = std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || failed) {
      ArmCtrlCHandler();
      owner_->WriteError(file_name_, 2);
    }
    owner_->log() << "(" << static_cast<long>((values_per_row_ + 4) * rows_held_ * 8) << " of "
                  << static_cast<long>(kBufferBytes) << " buffer-bytes)"
                  << "[end-entry]";
  }
  // Every process clears its rows, so the next Collect opens row 1 on each of them.
  rows_held_ = 0;
  ArmCtrlCHandler();
}

}  // namespace tolvo
