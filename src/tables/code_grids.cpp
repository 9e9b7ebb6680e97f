#include "tables/code_grids.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/collective.h"
#include "framework/error_code.h"
#include "framework/fatal.h"
#include "framework/halo_exchange.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"

namespace tolvo {

namespace {

const std::string kRule(71, '-');

// The codes of a table (entry j at position j - 1) and the index each code becomes. An
// entry whose code differs from its index replaces that code (of several such entries
// with one code the last wins); a code that equals its entry's index stays.
class CodeIndex {
 public:
  explicit CodeIndex(std::span<const int> codes) {
    for (std::size_t k = 0; k < codes.size(); ++k) {
      const int j = static_cast<int>(k) + 1;
      if (codes[k] == j && !Lookup(j)) Set(j, j);
    }
    for (std::size_t k = 0; k < codes.size(); ++k) {
      const int j = static_cast<int>(k) + 1;
      if (codes[k] != j) Set(codes[k], j);
    }
  }
  // The index of the code of a cell value (its integer part), or nothing.
  std::optional<int> IndexOf(double value) const {
    const double code = std::trunc(value);
    if (!(code >= INT_MIN && code <= INT_MAX)) return std::nullopt;  // also a value that is not a number
    return Lookup(static_cast<int>(code));
  }

 private:
  std::optional<int> Lookup(int code) const {
    const auto it = std::lower_bound(map_.begin(), map_.end(), std::pair{code, INT_MIN});
    if (it == map_.end() || it->first != code) return std::nullopt;
    return it->second;
  }
  void Set(int code, int index) {
    const auto it = std::lower_bound(map_.begin(), map_.end(), std::pair{code, INT_MIN});
    if (it != map_.end() && it->first == code) {
      it->second = index;
    } else {
      map_.insert(it, {code, index});
    }
  }
  std::vector<std::pair<int, int>> map_;  // (code, index), ascending by code
};

// The texts of one check.
struct CheckTexts {
  const char* checking;   // first entry
  const char* replacing;  // second entry, followed by the file name
  const char* subject;    // "<subject><value> in grid ..."
  const char* missing;    // "is not present in ... \n"
  int code;
};

constexpr CheckTexts kIrrigationTexts{
    "1.: checking codes in irrigation grid", "2.:replacing codes in irrigation grid ", "irrigation type ",
    "is not present in the irrigation table in the control file \n", kLanduseCodeError};
constexpr CheckTexts kSoilTexts{"1.: checking soil type codes", "2.:replacing soil type codes ", "soil type ",
                                "is not present in the control file \n", kSoilCodeError};
constexpr CheckTexts kLanduseTexts{"1.: checking codes in land use grid", "2.:replacing codes in land use grid ",
                                   "land use ", "is not present in the land use table in the control file \n",
                                   kLanduseCodeError};
constexpr CheckTexts kMultilayerTexts{
    "1.: checking codes in land use grid", "2.:replacing codes in land use grid ", "land use ",
    "is not present in the multilayer-landuse-table in the control file \n", kMultilayerCodeError};

// Runs `work` on process 0 and shares its outcome: when it raised an error code, every
// process raises that code, so that no process goes on into the next collective call.
void OnProcessZero(modelobject& reader, const std::function<void()>& work) {
  if (reader.process_count() > 1) {
    decide_on_process_zero(reader.rank(), work);
  } else if (reader.rank() == 0) {
    work();
  }
}

// A domain cell whose code is not in the table: its place in row order over the whole
// grid ((row - 1) * columns + column, exact in a double) and its value.
struct BadCell {
  double place = 0;
  double value = 0;
};

// The first bad domain cell of the given rows, in row order; none without one.
std::optional<BadCell> FirstBadCell(RowRange rows, const CodeGrid& grid, ConstGridView zone, const CodeIndex& index,
                                    bool only_positive) {
  const ConstGridView values = grid.values;
  const int ncols = values.ncols();
  for (int r = rows.first; r <= rows.last; ++r) {
    const std::span<const double> zone_row = zone.row(r);
    const std::span<const double> row = values.row(r);
    for (int c = 1; c <= ncols; ++c) {
      if (!(zone_row[c] > kNodata) || (only_positive && !(row[c] > 0))) continue;
      if (index.IndexOf(row[c])) continue;
      return BadCell{static_cast<double>(r - 1) * ncols + c, row[c]};
    }
  }
  return std::nullopt;
}

// Collective: the first bad cell of the whole grid in row order, known on process 0. A
// single process checks every row of the grid. Otherwise each process checks the rows it
// computes (the bands are whole rows, so every row is checked once) and sends its first
// bad cell; process 0 takes the earliest.
std::optional<BadCell> FirstBadCellOfGrid(modelobject& reader, const CodeGrid& grid, ConstGridView zone,
                                          const CodeIndex& index, bool only_positive) {
  const int size = reader.process_count();
  if (size <= 1) return FirstBadCell(grid.values.rows(), grid, zone, index, only_positive);
  const std::optional<BadCell> mine = FirstBadCell(reader.strip(), grid, zone, index, only_positive);
  const std::array<double, 2> sent{mine ? mine->place : 0.0, mine ? mine->value : 0.0};
  std::vector<double> all(reader.rank() == 0 ? 2 * static_cast<std::size_t>(size) : 0);
  const std::vector<int> counts(static_cast<std::size_t>(size), 2);
  std::vector<int> displs(static_cast<std::size_t>(size));
  for (int q = 0; q < size; ++q) displs[static_cast<std::size_t>(q)] = 2 * q;
  gather_on_process_zero(std::span<const double>(sent), all, counts, displs);
  std::optional<BadCell> first;
  for (std::size_t k = 0; k + 1 < all.size(); k += 2) {
    if (all[k] > 0 && (!first || all[k] < first->place)) first = BadCell{all[k], all[k + 1]};
  }
  return first;
}

// Collective: checks the domain cells of the grid (the first bad cell in row order stops
// the set-up; process 0 reports it), then every process replaces the codes of the rows it
// holds by their table indices. `then_on_process_zero` runs on process 0 after a passed
// check; an error it raises reaches every process.
void CheckAndReplace(modelobject& reader, const CodeGrid& grid, ConstGridView zone, std::span<const int> codes,
                     const CheckTexts& texts, bool only_positive,
                     const std::function<void()>& then_on_process_zero = {}) {
  const CodeIndex index(codes);
  DiagnosticsLog& log = reader.log();
  if (reader.rank() == 0) log << texts.checking << "[end-entry]";
  const std::optional<BadCell> bad = FirstBadCellOfGrid(reader, grid, zone, index, only_positive);
  OnProcessZero(reader, [&] {
    if (bad) {
      log << "FATAL: \n"
          << kRule << "\n"
          << texts.subject << bad->value << " in grid " << std::string(grid.file_name) << " ("
          << std::string(grid.identifier) << ")\n"
          << texts.missing << kRule << "\n\n"
          << "[end-entry]";
      RaiseError(texts.code);
    }
    log << texts.replacing << std::string(grid.file_name) << "[end-entry]";
    for (std::size_t k = 0; k < codes.size(); ++k) {
      const int j = static_cast<int>(k) + 1;
      if (codes[k] != j)
        log << codes[k] << " replaced by " << j << " ..."
            << "[end-entry]";
    }
    if (then_on_process_zero) then_on_process_zero();
  });
  const GridView values = grid.values;
  const int ncols = values.ncols();
  for_each_row(values.rows(), ncols, [&index, values, ncols](int r) {
    const std::span<double> row = values.row(r);
    const ColumnRange stored = values.stored_columns(r);
    for (int c = std::max(stored.first, 1); c <= std::min(stored.last, ncols); ++c) {
      if (const std::optional<int> j = index.IndexOf(row[c])) row[c] = *j;
    }
  });
  ExchangeHalo(reader.context(), values);
}

template <typename Table, typename Code>
std::vector<int> CodesOf(const Table& entries, Code code) {
  std::vector<int> codes;
  codes.reserve(entries.size());
  for (const auto& entry : entries) codes.push_back(code(entry));
  return codes;
}

// Process 0: the layer codes of every multilayer entry must be land-use codes (the
// first layer must be given); then each is replaced by its land-use index.
void CheckAndReplaceLayerCodes(DiagnosticsLog& log, const LanduseTable& landuse, MultilayerLanduseTable& multilayer) {
  const std::vector<int> landuse_codes =
      CodesOf(landuse.entries(), [](const LanduseRecord& record) { return record.GetCode(); });
  const auto is_landuse_code = [&](int code) {
    return std::find(landuse_codes.begin(), landuse_codes.end(), code) != landuse_codes.end();
  };
  const int nodata = static_cast<int>(kNodata);
  for (int l = 1; l <= multilayer.size(); ++l) {
    const MultilayerLanduseRecord& entry = multilayer[l];
    const std::span<const int> layer_codes = entry.GetLayerCodesAsRead();
    for (int i = 1; i <= entry.GetLayers(); ++i) {
      const int code = layer_codes[static_cast<std::size_t>(i)];
      if (code > nodata) {
        if (is_landuse_code(code)) continue;
        fatal(log, kLayerCodeError, "\n", kRule, "\nError: not all layer codes from landuse ", entry.GetCode(),
              " from MultiLayer_Landuse-Table\nare present in the landuse-table in the control file: Here, code ", code,
              " is missing.\n", kRule, "\n\n");
      }
      if (i == 1) {
        fatal(log, kLayerCodeError, "\n\n", kRule,
              "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not 9999 or "
              "larger):\nHere, line ",
              l, " contains ", code, " as first layer code.\n", kRule, "\n\n");
      }
    }
  }
  for (int k = 1; k <= landuse.size(); ++k) {
    const int code = landuse_codes[static_cast<std::size_t>(k - 1)];
    if (code == k) continue;
    for (int l = 1; l <= multilayer.size(); ++l) {
      MultilayerLanduseRecord& entry = multilayer[l];
      for (int i = 1; i <= entry.GetLayers(); ++i) {
        if (entry.GetLayerCodesAsRead()[static_cast<std::size_t>(i)] != code) continue;
        entry.SetLayerCode(i, k);
        log << "Code replacement in MultiLayer-Landuse " << l << ": changed Layer-Code #" << i << " from " << code
            << " to " << k << "[end-entry]";
      }
    }
  }
}

// Every process takes the layer codes (positions 0..layers of each entry) of process 0.
void BroadcastLayerCodes(modelobject& reader, MultilayerLanduseTable& multilayer) {
  if (reader.process_count() <= 1) return;
  std::vector<int> codes;
  for (const MultilayerLanduseRecord& entry : multilayer.entries()) {
    const std::span<const int> layer_codes = entry.GetLayerCodes();
    codes.insert(codes.end(), layer_codes.begin(), layer_codes.end());
  }
  broadcast_from_process_zero(std::span<int>(codes));
  std::size_t k = 0;
  for (MultilayerLanduseRecord& entry : multilayer.entries()) {
    const std::size_t n = entry.GetLayerCodes().size();
    for (std::size_t i = 0; i < n; ++i) entry.SetLayerCode(static_cast<int>(i), codes[k++]);
  }
}

}  // namespace

void check_landuse_Codes(modelobject& reader, const CodeGrid& grid, ConstGridView zone, const LanduseTable& landuse,
                         MultilayerLanduseTable* multilayer) {
  if (multilayer != nullptr) {
    const std::vector<int> codes =
        CodesOf(multilayer->entries(), [](const MultilayerLanduseRecord& record) { return record.GetCode(); });
    CheckAndReplace(reader, grid, zone, codes, kMultilayerTexts, false,
                    [&] { CheckAndReplaceLayerCodes(reader.log(), landuse, *multilayer); });
    BroadcastLayerCodes(reader, *multilayer);
  } else {
    const std::vector<int> codes =
        CodesOf(landuse.entries(), [](const LanduseRecord& record) { return record.GetCode(); });
    CheckAndReplace(reader, grid, zone, codes, kLanduseTexts, false);
  }
}

void check_irrig_Codes(modelobject& reader, const CodeGrid& grid, ConstGridView zone, const IrrigationTable& table) {
  const std::vector<int> codes = CodesOf(std::span(table).subspan(table.empty() ? 0 : 1),
                                         [](const IrrigationRecord& record) { return record.code; });
  CheckAndReplace(reader, grid, zone, codes, kIrrigationTexts, true);
}

void check_SOIL_Codes(modelobject& reader, const CodeGrid& grid, ConstGridView zone, const SoilTable& table) {
  const std::vector<int> codes = CodesOf(std::span(table).subspan(table.empty() ? 0 : 1),
                                         [](const SoilRecord& record) { return record.GetCode(); });
  CheckAndReplace(reader, grid, zone, codes, kSoilTexts, false);
}

}  // namespace tolvo
