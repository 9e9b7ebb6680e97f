/*
 * Writes a raw binary record of a cell whose layered snow is inconsistent after a step.
 * DumpSnowCell checks the cell with FindSnowLayerFault, counts the dump against the file limit and
 * logs the active mode. It then names the file with SnowDumpFileName and fills it from
 * DumpRecordOfCell, which packs values in the machine's byte order through the local DumpRecord
 * buffer. The record layout follows the configured methods, so reading a record back needs the
 * same configuration.
 */
#include "surface/snow/snow_dumps.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "framework/error_code.h"
#include "surface/schneemodellklasse.h"

namespace tolvo {

// Only the first inconsistency found from the top is kept, so at most one of the two fields is
// non-zero. Layer n is checked only as the lower neighbour of layer n-1, never for liquid without
// solid.
SnowLayerFault FindSnowLayerFault(const LayeredSnow& snow, int r, int c) {
  SnowLayerFault fault;
  for (int k = 1; k < snow.n; ++k) {
    const double solid = snow.solid(r, c, k);
    if (solid > 0 && snow.solid(r, c, k + 1) <= 0) {
      fault.solid_gap = k;
      break;
    }
    if (snow.liquid(r, c, k) > 0 && solid <= 0) {
      fault.liquid_alone = k;
      break;
    }
  }
  return fault;
}

// Date fields shorter than two digits get a leading zero, so month 3 and hour 6 appear as 03 and
// 06 after the year.
std::string SnowDumpFileName(int rank, const SnowLayerFault& fault, int r, int c, const ModelDate& date) {
  std::string name = "MPI_" + std::to_string(rank) + "_";
  if (fault.solid_gap != 0) name += "swes(" + std::to_string(fault.solid_gap) + ")_";
  if (fault.liquid_alone != 0) name += "swel(" + std::to_string(fault.liquid_alone) + ")_";
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%lld%02lld%02lld%02lld", date.year, date.month, date.day, date.hour);
  return name + "dump_row_" + std::to_string(r) + "_col_" + std::to_string(c) + "_" + stamp + ".dmp";
}

namespace {

// Collects the raw values of a dump record in the machine's byte order.
class DumpRecord {
 public:
  void Add(double v) { Append(&v, sizeof v); }
  void Add(std::int32_t v) { Append(&v, sizeof v); }
  // An empty view writes -9999 in place of a value, so an unused grid still takes its slot in the
  // record.
  void Add(ConstGridView grid, int r, int c) { Add(grid.empty() ? -9999.0 : grid(r, c)); }
  // Writes levels 0 through last inclusive, which is last + 1 values; an empty stack gives -9999
  // for each level.
  void AddLevels(ConstStackView stack, int r, int c, int last) {
    for (int l = 0; l <= last; ++l) Add(stack.empty() ? -9999.0 : stack(r, c, l));
  }
  const std::vector<char>& bytes() const { return bytes_; }

 private:
  void Append(const void* p, std::size_t n) {
    const char* b = static_cast<const char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  std::vector<char> bytes_;
};

}  // namespace

// Returns true only when the run must stop after this dump. Nothing is checked without dump mode,
// without linked layered snow, or with fewer than two layers.
bool schneemodellklasse::DumpSnowCell(int r, int c, const ModelDate& date) {
  if (!dump_options_.dump_mode || !layered_linked_ || layered_.n < 2) return false;
  const SnowLayerFault fault = FindSnowLayerFault(layered_, r, c);
  if (!fault.any()) return false;
  // A limit of 0 means no limit. Otherwise the test uses the count before this dump, so with limit
  // 3 the first three faulty cells are written and later ones are only counted.
  const long long limit = dump_options_.max_dump_files;
  const bool write = limit == 0 || dump_count_ < limit;
  ++dump_count_;
  bool stop = false;
  // The mode messages exclude each other in this order. The limit message appears once, on the
  // call whose count reaches the limit (the third with limit 3). It never appears with limit 0,
  // because the count is then at least 1.
  if (dump_options_.close_after_dump) {
    log() << "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
             "---------------------------------------------\n\n"
          << " a dumpfile has been written and Tolvo aborts now.\n"
          << "-------------------------------------------------------------\n\n"
          << "[end-entry]";
    stop = true;
  } else if (dump_count_ < limit && dump_options_.repair_after_dump) {
    log() << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n"
          << "nothing to here"
          << "[end-entry]";
  } else if (dump_count_ == limit) {
    log() << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles=" << limit
          << " active! --------\n"
          << "\n " << limit
          << " has now be written. Continuing from now on without writing dump files for this instance and "
             "MPI-rank..."
          << "[end-entry]";
  }
  // The file is written even when the run is about to stop. A failed write only logs a warning and
  // leaves the return value unchanged.
  if (write) {
    const std::string file = SnowDumpFileName(rank(), fault, r, c, date);
    const std::vector<char> record = DumpRecordOfCell(r, c, date);
    std::ofstream out(file, std::ios::binary);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
    out.close();
    if (!out) log() << "WARNING: the snow model could not write the dump file " << file << "[end-entry]";
  }
  return stop;
}

// Each of the four layered stacks takes n + 1 doubles, because levels 0..n are written; n = 3
// gives 16 doubles, 128 bytes, before the upper layer index.
std::vector<char> schneemodellklasse::DumpRecordOfCell(int r, int c, const ModelDate& date) const {
  DumpRecord d;
  const int n = layered_.n;
  d.AddLevels(layered_.solid, r, c, n);
  d.AddLevels(layered_.liquid, r, c, n);
  d.AddLevels(layered_.thickness, r, c, n);
  d.AddLevels(layered_.density, r, c, n);
  d.Add(layered_.upper_index, r, c);
  for (const ConstGridView grid :
       {ConstGridView(inputs_.snow_evaporation), ConstGridView(state_.solid), ConstGridView(state_.liquid),
        ConstGridView(state_.total), inputs_.temperature, ConstGridView(inputs_.albedo)}) {
    d.Add(grid, r, c);
  }
  // Land-use views are read from index 1, matching layers numbered 1..landuse_layers_.
  for (int k = 1; k <= landuse_layers_; ++k) d.Add(inputs_.landuse[static_cast<std::size_t>(k)], r, c);
  d.Add(elevation_, r, c);
  d.Add(inputs_.water_input, r, c);
  // Glacier, energy-balance, firn, lake, wind and radiation entries appear only when configured.
  // Each one shifts the offsets of everything after it, including the closing date.
  if (!glaciers_.fraction.empty()) d.Add(glaciers_.fraction, r, c);
  const bool glacier_store = !glaciers_.solid_on_glacier.empty();
  const bool energy = settings_.traits.energy_balance;
  if (glacier_store) {
    for (const ConstGridView grid :
         {ConstGridView(glaciers_.solid_on_glacier), ConstGridView(glaciers_.liquid_on_glacier),
          ConstGridView(glaciers_.evaporation_on_glacier)}) {
      d.Add(grid, r, c);
    }
    if (energy) {
      for (const ConstGridView grid : {ConstGridView(glaciers_.snow_temperature_on_glacier),
                                       ConstGridView(glaciers_.surface_temperature_on_glacier),
                                       ConstGridView(glaciers_.energy_balance_on_glacier)}) {
        d.Add(grid, r, c);
      }
    }
  }
  if (energy) {
    for (const ConstGridView grid :
         {ConstGridView(state_.snow_temperature), ConstGridView(state_.surface_temperature),
          ConstGridView(state_.energy_balance), inputs_.air_humidity, inputs_.cloudiness, inputs_.global_radiation}) {
      d.Add(grid, r, c);
    }
  }
  if (!glaciers_.fraction.empty() && is_dynamic(ice_.method)) {
    d.AddLevels(glaciers_.firn_stack.view(), r, c, ice_.firn_levels);
  }
  if (lake_switch_ != 0) {
    d.Add(inputs_.lake_codes, r, c);
    d.Add(inputs_.ponding, r, c);
  }
  if (settings_.traits.needs_wind) d.Add(inputs_.wind, r, c);
  if (!inputs_.corrected_radiation.empty()) d.Add(inputs_.corrected_radiation, r, c);
  // The date closes the record as four 32-bit integers in the order hour, day, month, year.
  for (const long long v : {date.hour, date.day, date.month, date.year}) d.Add(static_cast<std::int32_t>(v));
  return d.bytes();
}

}  // namespace tolvo
