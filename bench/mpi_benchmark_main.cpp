// The main of every benchmark: the grid readers and writers and the statistics tables make
// collective MPI calls, so MPI runs around the benchmarks (as one process unless started
// under mpirun).
#include <benchmark/benchmark.h>
#include <mpi.h>

#include <vector>

namespace {

// Keeps the reports of every process but 0 off the screen, where they would mix with its own.
class SilentReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  benchmark::Initialize(&argc, argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank == 0) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    SilentReporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
  }
  benchmark::Shutdown();
  MPI_Finalize();
  return 0;
}
