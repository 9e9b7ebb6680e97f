// GoogleTest main for every test executable: starts MPI before the tests and ends it
// after them, so that tests may ask for their rank; only rank 0 prints the results.
#include <gtest/gtest.h>
#include <mpi.h>
#include <omp.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  // The test basins are small: under the program's own bound every loop of theirs would run
  // on one thread, and the comparisons of thread counts would not see the threaded loops. A
  // thread count set in the environment is taken as asked for, so the tests set it (to the
  // runtime's own count) where it is not set already; the jobs they start set their own.
  setenv("OMP_NUM_THREADS", std::to_string(omp_get_max_threads()).c_str(), 0);
  // Every case of a serial test executable runs as a process of its own, and starting MPI
  // took most of its second: a process started without mpirun need not start the runtime's
  // daemon, and the processes of a test talk on one machine, through shared memory. Without
  // the daemon every such process would take the same session folder, which one removes
  // while another makes it: each gets a folder of its own. The environment decides where it
  // sets these; the jobs the tests start leave them out.
  std::filesystem::path session;
  if (std::getenv("OMPI_COMM_WORLD_SIZE") == nullptr && std::getenv("OMPI_MCA_ess_singleton_isolated") == nullptr) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvo_mpi_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      session = pattern;
      setenv("OMPI_MCA_ess_singleton_isolated", "1", 1);
      setenv("OMPI_MCA_orte_tmpdir_base", pattern.c_str(), 1);
    }
  }
  setenv("OMPI_MCA_btl", "self,vader", 0);
  setenv("OMPI_MCA_pml", "ob1", 0);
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
  if (!session.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(session, ignored);
  }
  return worst;
}
