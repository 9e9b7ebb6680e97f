// The point iteration of the groundwater head solution: full red-black sweeps (two
// half-sweeps) over one confined layer of 1000 x 1000 cells of 10 m with a pumped well at
// the centre, at 1, 2 and 4 threads. Counters: sweeps per second, cell updates per second.
// The parallel efficiency at n threads is rate(n) / (n rate(1)).
//
// BM_GroundwaterPointIterationProcesses runs the iteration of the model (sweeps with their
// halo exchanges and the agreement on the largest change) on bands of rows of the same
// layer, one band per process, one thread each, with a fixed number of sweeps, so that it
// runs under mpirun: `mpirun -np 4 bench_groundwater_sor
// --benchmark_filter=Processes`. Argument overlap 1 sweeps the inner rows while the
// heads travel, 0 waits for them first. Counters: sweeps per second, cell updates per
// second and per process.
//
// BM_GroundwaterRowSolution times the row-wise solution of the same layer (each row's runs
// solved as tridiagonal systems, the north-south flow explicit) at 1, 2 and 4 threads.
// Counters: solutions per second, cell updates per second.
#include <benchmark/benchmark.h>
#include <mpi.h>
#include <omp.h>

#include <cstdlib>
#include <vector>

#include "framework/grid_distribution.h"
#include "framework/halo_exchange.h"
#include "framework/matrix.h"
#include "framework/run_context.h"
#include "subsurface/groundwater/groundwater_kernels.h"
#include "subsurface/groundwater/point_iteration.h"

namespace {

using namespace tolvo;

struct Layer {
  explicit Layer(int side) : side(side) {
    for (Grid* g : {&zone, &h, &h_old, &h_prev, &iterate, &tx, &ty, &qx, &qy, &balance, &leakage, &top, &thickness, &kx,
                    &ky, &storage, &fixed_head, &fixed_flux}) {
      *g = Grid(1, side, side, side);
    }
    zone.fill(1);
    h.fill(100);
    h_old.fill(100);
    h_prev.fill(100);
    iterate.fill(100);
    top.fill(50);
    thickness.fill(10);
    kx.fill(1e-4);
    ky.fill(1e-4);
    storage.fill(1e-3);
    fixed_head.fill(kNodata);
    fixed_flux.fill(kNodata);
    for (int k = 1; k <= side; ++k) {
      fixed_head(1, k) = fixed_head(side, k) = fixed_head(k, 1) = fixed_head(k, side) = 100;
    }
    fixed_flux(side / 2, side / 2) = -1e-4;
    domain = {.zone = zone.view(), .cellsize = 10, .nrows = side, .ncols = side};
    view = {.h = h.view(),
            .h_old = h_old.view(),
            .h_prev = h_prev.view(),
            .iterate = iterate.view(),
            .tx = tx.view(),
            .ty = ty.view(),
            .qx = qx.view(),
            .qy = qy.view(),
            .balance = balance.view(),
            .leakage = leakage.view(),
            .top = top.view(),
            .thickness = thickness.view(),
            .kx = kx.view(),
            .ky = ky.view(),
            .storage = storage.view(),
            .fixed_head = fixed_head.view(),
            .fixed_flux = fixed_flux.view(),
            .kolmation = {},  // a single layer: nothing below it
            .ns_heads = {},
            .ew_heads = {},
            .mixing_water = {}};
    ComputeLayerTransmissivities(domain, view, {}, {1, side});
  }
  int side;
  Grid zone, h, h_old, h_prev, iterate, tx, ty, qx, qy, balance, leakage, top, thickness, kx, ky, storage, fixed_head,
      fixed_flux;
  AquiferDomain domain;
  AquiferLayer view;
};

// The side of the layer: GW_BENCH_SIDE, or 1000 cells.
int LayerSide() {
  const char* side = std::getenv("GW_BENCH_SIDE");
  return side != nullptr ? std::atoi(side) : 1000;
}

void BM_GroundwaterSorSweep(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int side = LayerSide();
  omp_set_num_threads(threads);
  Layer layer(side);
  std::vector<SweepResult> rows(static_cast<std::size_t>(side) + 1);
  const SorParameters p{.dt_s = 3600, .alpha = 1, .relaxation = 1.9, .adaptive = false};
  long long sweeps = 0;
  for (auto _ : state) {
    for (int colour = 0; colour <= 1; ++colour) {
      SorHalfSweep(layer.domain, layer.view, layer.storage.view(), {}, p, colour, {1, side}, rows);
    }
    ++sweeps;
  }
  state.counters["sweeps_per_s"] = benchmark::Counter(static_cast<double>(sweeps), benchmark::Counter::kIsRate);
  state.counters["cell_updates_per_s"] =
      benchmark::Counter(static_cast<double>(sweeps) * side * side, benchmark::Counter::kIsRate);
  state.counters["cores"] = omp_get_num_procs();
}
void BM_GroundwaterRowSolution(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int side = LayerSide();
  omp_set_num_threads(threads);
  Layer layer(side);
  RowSolverWorkspace work(threads, side);
  std::vector<double> per_row(static_cast<std::size_t>(side) + 1);
  long long solutions = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SolveRowsImplicitLayer(layer.domain, layer.view, layer.h_old.view(), {}, 3600,
                                                    {1, side}, work, per_row));
    ++solutions;
  }
  state.counters["solutions_per_s"] = benchmark::Counter(static_cast<double>(solutions), benchmark::Counter::kIsRate);
  state.counters["cell_updates_per_s"] =
      benchmark::Counter(static_cast<double>(solutions) * side * side, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GroundwaterRowSolution)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_GroundwaterSorSweep)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Bands of whole rows, the lowest rank the northern one, with the halo lists the set-up
// would make for them: a row above and below arrives, the first and last rows leave.
struct RowBands {
  RowBands(int rank, int size, int side) {
    const int per = side / size;
    const auto band_of = [&](int k) { return RowRange{k * per + 1, k == size - 1 ? side : (k + 1) * per}; };
    band = band_of(rank);
    if (rank > 0) receive.push_back({band.first - 1, 1, side, rank - 1});
    if (rank < size - 1) receive.push_back({band.last + 1, 1, side, rank + 1});
    if (rank > 0) send.push_back({band.first, 1, side, rank - 1});
    if (rank < size - 1) send.push_back({band.last, 1, side, rank + 1});
    layout.own_rows = band;
    layout.receive_list = receive;
    layout.send_list = send;
  }
  RowRange band;
  std::vector<StripRecord> receive, send;
  DomainLayout layout;
};

void BM_GroundwaterPointIterationProcesses(benchmark::State& state) {
  const bool overlap = state.range(0) != 0;
  const int side = LayerSide();
  constexpr int kSweeps = 10;
  omp_set_num_threads(1);
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  Layer layer(side);
  const RowBands bands(rank, size, side);
  RunContext run;
  run.strip = bands.band;
  run.rank = rank;
  run.process_count = size;
  run.domain_layout = size > 1 ? &bands.layout : nullptr;
  HaloRowSplit rows = split_rows_at_halo(run, run.strip);
  if (!overlap) rows = {.leading = run.strip, .inner = {side + 1, side}, .trailing = {side + 1, side}};
  ComputeLayerTransmissivities(layer.domain, layer.view, {}, run.strip);
  const std::vector<AquiferLayer> layers{AquiferLayer(), layer.view};
  PointIteration iteration(1, side);
  HaloExchange halo;
  const SorParameters p{.dt_s = 3600, .alpha = 1, .relaxation = 1.9, .adaptive = false};
  long long sweeps = 0;
  for (auto _ : state) {
    iteration.Solve(run, layer.domain, layers, 1, 1, layer.storage.view(), p,
                    {.max_iterations = kSweeps, .max_error = -1}, rows, halo);
    sweeps += kSweeps;
  }
  state.counters["sweeps_per_s"] = benchmark::Counter(static_cast<double>(sweeps), benchmark::Counter::kIsRate);
  state.counters["cell_updates_per_s"] =
      benchmark::Counter(static_cast<double>(sweeps) * side * side, benchmark::Counter::kIsRate);
  state.counters["processes"] = size;
}
// A fixed number of repetitions: every process makes the same collective calls.
BENCHMARK(BM_GroundwaterPointIterationProcesses)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("overlap")
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
