/*
 * Picks a default OpenMP thread count per process: share_node_cores gathers every node process's
 * affinity bytes over a shared-memory communicator, shared_thread_count turns them into this
 * process's fraction of its cores, and idle_thread_count scales that fraction by the idle part of
 * the node. Only share_node_cores makes MPI calls, and every process must reach it; the two
 * counting functions work on plain values.
 */
#include "framework/thread_share.h"

#include <mpi.h>
#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tolvo {
namespace {

bool has_core(const CoreMask& mask, std::size_t core) {
  // Bits past the end of a mask count as unset.
  return core / 8 < mask.size() && (mask[core / 8] >> (core % 8) & 1U) != 0;
}

CoreMask own_core_mask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CoreMask mask(sizeof(cpu_set_t), 0);
  // When the affinity query fails, the mask stays all zero, and shared_thread_count then gives 1.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return mask;
  for (std::size_t core = 0; core < 8 * sizeof(cpu_set_t); ++core) {
    if (CPU_ISSET(core, &set)) mask[core / 8] |= static_cast<std::uint8_t>(1U << (core % 8));
  }
  return mask;
}

}  // namespace

int shared_thread_count(const CoreMask& own, std::span<const CoreMask> node_masks) {
  double share = 0.0;
  for (std::size_t core = 0; core < 8 * own.size(); ++core) {
    if (!has_core(own, core)) continue;
    const auto sharing = std::count_if(node_masks.begin(), node_masks.end(),
                                       [core](const CoreMask& mask) { return has_core(mask, core); });
    // own is normally among node_masks, so sharing is at least 1; the max keeps a core found only
    // in own at 1. A core in 3 masks adds 1/3.
    share += 1.0 / static_cast<double>(std::max<std::ptrdiff_t>(sharing, 1));
  }
  // A little above the rounding so that 3 × 1/3 counts as a whole core.
  return std::max(1, static_cast<int>(std::floor(share + 1e-9)));
}

int idle_thread_count(int share, int online_cores, double other_load) {
  // The negated test also catches a NaN load; sysconf's -1 for an unknown core count lands here
  // too.
  if (online_cores <= 0 || !(other_load >= 0.0)) return std::max(share, 1);
  const double idle =
      std::clamp(static_cast<double>(online_cores) - other_load, 0.0, static_cast<double>(online_cores));
  // Example: share 8, 16 cores, load 4: 12 idle, and 8 × 12 / 16 = 6 threads.
  return std::clamp(static_cast<int>(std::floor(share * idle / online_cores + 1e-9)), 1, std::max(share, 1));
}

void share_node_cores() {
  MPI_Comm node;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
  int node_size = 1;
  MPI_Comm_size(node, &node_size);
  const CoreMask own = own_core_mask();
  std::vector<std::uint8_t> gathered(own.size() * static_cast<std::size_t>(node_size));
  MPI_Allgather(own.data(), static_cast<int>(own.size()), MPI_BYTE, gathered.data(), static_cast<int>(own.size()),
                MPI_BYTE, node);
  MPI_Comm_free(&node);
  // The user's thread count stands; the exchange above is made all the same, so that every
  // process makes the same collective calls whatever its environment.
  if (std::getenv("OMP_NUM_THREADS") != nullptr) return;
  std::vector<CoreMask> masks;
  masks.reserve(static_cast<std::size_t>(node_size));
  for (int p = 0; p < node_size; ++p) {
    const auto first = gathered.begin() + static_cast<std::ptrdiff_t>(own.size()) * p;
    masks.emplace_back(first, first + static_cast<std::ptrdiff_t>(own.size()));
  }
  double load[1] = {0.0};
  const double other_load = getloadavg(load, 1) == 1 ? load[0] : 0.0;
  const int online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  omp_set_num_threads(idle_thread_count(shared_thread_count(own, masks), online, other_load));
}

}  // namespace tolvo
