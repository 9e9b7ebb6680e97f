// GoogleTest main for every test executable: starts MPI before the tests and ends it
// after them, so that tests may ask for their rank; only rank 0 prints the results.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  // The test basins are small: under the program's own bound every loop of theirs would run
  // on one thread, and the comparisons of thread counts would not see the threaded loops. A
  // thread count set in the environment is taken as asked for, so the tests set it (to the
  // runtime's own count) where it is not set already; the jobs they start set their own.
  setenv("OMP_NUM_THREADS", std::to_string(omp_get_max_threads()).c_str(), 0);
  MPI_Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  int result = RUN_ALL_TESTS();
  // Every rank must agree: a failure on any rank fails the run.
  int worst = 0;
  MPI_Allreduce(&result, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return worst;
}
