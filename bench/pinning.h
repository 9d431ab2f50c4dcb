// SPDX-License-Identifier: Apache-2.0
// Pins the threads of the scaling benchmarks, one to a CPU, to the CPUs
// that were the least busy in a short sample before the run, so that the
// scaling figures measure the library rather than the scheduler and the
// other work on a shared machine.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Samples the CPUs this process may run on (/proc/stat, over about 0.3 s)
// and keeps them ordered least busy first. Without /proc/stat the threads
// stay unpinned.
void ChooseQuietCpus();

// What ChooseQuietCpus found, for the table: the CPUs the first threads
// get and how busy each was, or why nothing is pinned.
[[nodiscard]] std::string PinningNote(std::size_t threads);

// Pins the calling benchmark thread (thread_index of the benchmark state)
// to its CPU for its lifetime; the thread's earlier affinity comes back
// when it ends (the benchmark's first thread is the program's main thread).
class ThreadPin {
public:
    explicit ThreadPin(int threadIndex);
    ~ThreadPin();
    ThreadPin(const ThreadPin&) = delete;
    ThreadPin& operator=(const ThreadPin&) = delete;

private:
    std::vector<unsigned char> saved_; // the earlier cpu_set_t, when pinned
};

} // namespace bench
