// Writing and reading back a 2000 x 2000 grid and a 500 x 500 stack of 10 levels in every
// file format: ASCII, float and double binary, and netCDF (grids: netCDF, ASCII, float and
// double binary; stacks: ASCII, float and double binary through MPI file access, netCDF).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/grid_reader.h"
#include "framework/modelobject.h"
#include "framework/stack_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvo;

// The grid holds 2000 x 2000 = 4,000,000 values, and the stack 500 x 500 over ten levels =
// 2,500,000 values (kStackValues).
constexpr int kGridSize = 2000;
constexpr int kStackSize = 500;
constexpr int kStackLevels = 9;  // levels 0..9

double Value(int r, int c) { return 0.001 * r * c + 0.5 * c - 17.25; }

// The process id in the name keeps simultaneous runs apart.
fs::path MakeFolder() {
  fs::path folder = fs::temp_directory_path() / ("tolvo_bench_grid_write_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  return folder;
}

// The folder of the benchmark, its log, the grid and stack written, and model objects.
class Bench {
 public:
  // log_ is declared after folder_ and console_, so both exist when it opens diag.xml; the grid
  // and stack are filled once here, outside any timing.
  Bench() : folder_(MakeFolder()), log_((folder_ / "diag.xml").string(), 0, console_) {
    grid_ = Grid(1, kGridSize, kGridSize, kGridSize);
    for (int r = 1; r <= kGridSize; ++r) {
      for (int c = 1; c <= kGridSize; ++c) grid_(r, c) = Value(r, c);
    }
    stack_ = Stack(1, kStackSize, kStackSize, kStackLevels, kStackSize);
    for (int r = 1; r <= kStackSize; ++r) {
      for (int c = 1; c <= kStackSize; ++c) {
        // Each level holds the grid's value plus the level number, e.g. cell (1, 1) has -16.749 at
        // level 0 and -7.749 at level 9.
        for (int l = 0; l <= kStackLevels; ++l) stack_(r, c, l) = Value(r, c) + l;
      }
    }
  }
  ~Bench() { fs::remove_all(folder_); }

  // A new object writing into the benchmark folder, with default output formats and a size x size
  // geometry matching what it will write; the caller owns it.
  std::unique_ptr<modelobject> Object(int size) {
    const std::string folder = folder_.string() + "/";
    auto object = std::make_unique<modelobject>(log_, "control.txt", OutputFormats{}, folder, folder);
    object->set_name("bench");
    object->set_geometry({size, size, 0, 0, 25, kNodata});
    object->set_strip({1, size});
    return object;
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  const Grid& grid() const { return grid_; }
  const Stack& stack() const { return stack_; }

 private:
  fs::path folder_;
  std::ostringstream console_;
  DiagnosticsLog log_;
  Grid grid_;
  Stack stack_;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

// Bytes come from the file's size after the loop, that is, the last file written; for netCDF the
// file is the name plus .nc, e.g. w.asc.nc.
void Count(benchmark::State& state, const std::string& file, long long values) {
  state.SetItemsProcessed(state.iterations() * values);
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(fs::file_size(TheBench().path(file))));
}

// --- grids ----------------------------------------------------------------------------

void WriteGrid(benchmark::State& state, const std::string& name, OutputFormats formats) {
  Bench& bench = TheBench();
  for (auto _ : state) {
    // A fresh object: its netCDF writer creates the file anew instead of appending.
    std::unique_ptr<modelobject> object = bench.Object(kGridSize);
    // The format flags are passed straight through; the float cases set none of them.
    object->WriteGridFile(name, bench.grid().view(), formats.ascii, formats.doubles, formats.netcdf);
  }
  Count(state, formats.netcdf ? name + ".nc" : name, static_cast<long long>(kGridSize) * kGridSize);
}

// The file is written once with the same object before the loop, so only the read is timed; `file`
// is the path read, which differs from `name` for netCDF.
void ReadGrid(benchmark::State& state, const std::string& name, const std::string& file, OutputFormats formats) {
  Bench& bench = TheBench();
  std::unique_ptr<modelobject> object = bench.Object(kGridSize);
  object->WriteGridFile(name, bench.grid().view(), formats.ascii, formats.doubles, formats.netcdf);
  for (auto _ : state) {
    Grid grid;
    // A fresh empty Grid each iteration, read whole on process 0, so its allocation is timed too.
    ReadGrid(object->grid_input(), bench.path(file), grid, {.allocate = true, .whole_on_process0 = true});
    benchmark::DoNotOptimize(grid[kGridSize]);
  }
  Count(state, formats.netcdf ? name + ".nc" : name, static_cast<long long>(kGridSize) * kGridSize);
}

// The netCDF write also sets doubles; its file is the name plus .nc, which is what Count measures.
void BM_WriteGridNetCdf(benchmark::State& state) { WriteGrid(state, "w.asc", {.doubles = true, .netcdf = true}); }
void BM_WriteGridAscii(benchmark::State& state) { WriteGrid(state, "w.asc", {.ascii = true}); }
void BM_WriteGridFloat(benchmark::State& state) { WriteGrid(state, "w.flt", {}); }
void BM_WriteGridDouble(benchmark::State& state) { WriteGrid(state, "w.dbl", {.doubles = true}); }
void BM_ReadGridNetCdf(benchmark::State& state) {
  // The read path names r.asc.nc followed by a suffix from '<' on, the form the grid reader is
  // given for netCDF files.
  ReadGrid(state, "r.asc", "r.asc.nc<r>0", {.doubles = true, .netcdf = true});
}
void BM_ReadGridAscii(benchmark::State& state) { ReadGrid(state, "r.asc", "r.asc", {.ascii = true}); }
void BM_ReadGridFloat(benchmark::State& state) { ReadGrid(state, "r.flt", "r.flt", {}); }
void BM_ReadGridDouble(benchmark::State& state) { ReadGrid(state, "r.dbl", "r.dbl", {.doubles = true}); }

BENCHMARK(BM_WriteGridNetCdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGridAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGridFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGridDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGridNetCdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGridAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGridFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGridDouble)->Unit(benchmark::kMillisecond);

// --- stacks ---------------------------------------------------------------------------

constexpr long long kStackValues = static_cast<long long>(kStackSize) * kStackSize * (kStackLevels + 1);

// The stack is written with kStackLevels as its level argument, the same number the Stack was
// built with.
void WriteStack(benchmark::State& state, const std::string& name, OutputFormats formats) {
  Bench& bench = TheBench();
  for (auto _ : state) {
    std::unique_ptr<modelobject> object = bench.Object(kStackSize);
    object->WriteStackFile(name, bench.stack().view(), kStackLevels, formats.ascii, formats.doubles, formats.netcdf);
  }
  Count(state, formats.netcdf ? name + ".nc" : name, kStackValues);
}

// `whole` chooses between process 0 reading the whole stack and each process reading its own rows;
// the file is written once before the loop, so only reads are timed.
void ReadStack(benchmark::State& state, const std::string& name, OutputFormats formats, bool whole) {
  Bench& bench = TheBench();
  std::unique_ptr<modelobject> object = bench.Object(kStackSize);
  object->WriteStackFile(name, bench.stack().view(), kStackLevels, formats.ascii, formats.doubles, formats.netcdf);
  for (auto _ : state) {
    Stack stack;
    // The stack is read by its bare name through the object rather than by full path; keeping the
    // returned value live stops the call from being dropped.
    benchmark::DoNotOptimize(tolvo::ReadStack(object->grid_input(), name, stack, {.whole_on_process0 = whole}));
  }
  // None of the read cases sets netCDF, so the size counted is that of `name` itself.
  Count(state, name, kStackValues);
}

// Stack files use .stk for ASCII, .sfl for float and .sdb for double binary; the netCDF case
// writes w.stk.nc.
void BM_WriteStackNetCdf(benchmark::State& state) { WriteStack(state, "w.stk", {.doubles = true, .netcdf = true}); }
void BM_WriteStackAscii(benchmark::State& state) { WriteStack(state, "w.stk", {.ascii = true}); }
void BM_WriteStackFloat(benchmark::State& state) { WriteStack(state, "w.sfl", {}); }
void BM_WriteStackDouble(benchmark::State& state) { WriteStack(state, "w.sdb", {.doubles = true}); }
void BM_ReadStackAscii(benchmark::State& state) { ReadStack(state, "r.stk", {.ascii = true}, false); }
void BM_ReadStackFloatOwnRows(benchmark::State& state) { ReadStack(state, "r.sfl", {}, false); }
// Reads the same file as the own-rows case, but whole on process 0.
void BM_ReadStackFloatWhole(benchmark::State& state) { ReadStack(state, "r.sfl", {}, true); }
void BM_ReadStackDoubleOwnRows(benchmark::State& state) { ReadStack(state, "r.sdb", {.doubles = true}, false); }
void BM_ReadStackDoubleWhole(benchmark::State& state) { ReadStack(state, "r.sdb", {.doubles = true}, true); }

BENCHMARK(BM_WriteStackNetCdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStackAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStackFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteStackDouble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStackAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStackFloatOwnRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStackFloatWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStackDoubleOwnRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStackDoubleWhole)->Unit(benchmark::kMillisecond);

}  // namespace
