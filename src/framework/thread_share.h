#pragma once
// The number of OpenMP threads a process runs its loops on when the user has not set it.
//
// A process may run on the cores of its affinity set. Processes of one node that were
// started without binding all see every core of the node; each would then open as many
// threads as the node has cores, and the node would run processes × cores threads that
// take the cores from each other. So a process counts each core of its set only by the
// share it has of it: a core that k processes of the node may run on counts 1/k. Bound
// processes (disjoint sets) keep every core of their own set; unbound ones split the node.
//
// Cores that other work keeps busy are no use either: on a shared workstation, threads
// beyond the idle cores only take turns with the other work, and every parallel region then
// waits for its slowest thread to be scheduled. So the share shrinks with the node's load
// as the process starts (the one-minute load average, which the run itself has not yet
// raised): a process counts only the idle part of its share.

#include <cstdint>
#include <span>
#include <vector>

namespace tolvo {

// One process's affinity set: bit c of the bytes is set when the process may run on core c.
using CoreMask = std::vector<std::uint8_t>;

// The threads a process with core set `own` may run on, given the sets of every process of
// its node (`own` among them): the sum over its cores of 1 / (processes that share the
// core), rounded down, at least 1.
int shared_thread_count(const CoreMask& own, std::span<const CoreMask> node_masks);

// The share `share` (threads, from shared_thread_count) scaled by the idle part of the
// node's `online_cores` when other work keeps `other_load` of them busy, rounded down, at
// least 1.
int idle_thread_count(int share, int online_cores, double other_load);

// When OMP_NUM_THREADS is not set, sets the default thread count of the process's parallel
// regions to its share of its node's idle cores. A collective call over every process.
void share_node_cores();

}  // namespace tolvo
