// SPDX-License-Identifier: Apache-2.0
#include "alternating.h"

#include <chrono>

namespace bench {

// Times batches of each contender in turn and accumulates nanoseconds and operations per contender
// across all iterations. The starting index moves on by one each iteration: with three contenders
// the orders are 0 1 2, then 1 2 0, then 2 0 1. Rewind runs before the clock starts, and a failing
// Step ends the run with no counters set. The list must not be empty, since the rotation divides
// by its size.
void RunAlternating(benchmark::State& state, int batch, std::vector<Contender>& contenders) {
    using Clock = std::chrono::steady_clock;
    const std::size_t n = contenders.size();
    std::vector<double> totalNs(n, 0.0);
    std::vector<double> ops(n, 0.0);
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t index = (first + k) % n;
            Contender& c = contenders[index];
            const int size = c.Batch > 0 ? c.Batch : batch;
            if (c.Rewind) c.Rewind();
            const auto start = Clock::now();
            for (int i = 0; i < size; ++i) {
                if (!c.Step()) {
                    state.SkipWithError((c.Name + " failed").c_str());
                    return;
                }
            }
            const auto stop = Clock::now();
            totalNs[index] += std::chrono::duration<double, std::nano>(stop - start).count();
            ops[index] += size;
        }
        first = (first + 1) % n;
    }
    if (ops[0] == 0) return;
    for (std::size_t i = 0; i < n; ++i) {
        state.counters[contenders[i].Name + "_ns"] = benchmark::Counter(totalNs[i] / ops[i]);
        // The first contender is the numerator: 300 ns against 200 ns reports 1.5, so above 1
        // means the first is slower.
        if (i > 0 && totalNs[i] > 0)
            state.counters[contenders[0].Name + "/" + contenders[i].Name] =
                benchmark::Counter((totalNs[0] / ops[0]) / (totalNs[i] / ops[i]));
    }
}

} // namespace bench
