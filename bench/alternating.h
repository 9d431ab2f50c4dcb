// SPDX-License-Identifier: Apache-2.0
// Runs the library and its baselines side by side inside one benchmark: each
// iteration runs a batch of every contender in turn (rotating which goes
// first) and times each batch on its own. Contenders measured milliseconds
// apart see the same machine, so their ratio stays honest on a shared
// machine whose speed drifts from second to second.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Contender {
    std::string Name;            // counters "<Name>_ns" and "<first>/<Name>"
    std::function<bool()> Step;  // one operation; false stops the benchmark
    std::function<void()> Rewind = {}; // untimed, before each of its batches
    int Batch = 0;               // operations per batch; 0 takes the common size
};

// Reports for every contender the mean time per operation ("<Name>_ns") and
// for every contender but the first the ratio of the mean times, first / it,
// over this repetition ("<first>/<Name>").
void RunAlternating(benchmark::State& state, int batch, std::vector<Contender>& contenders);

} // namespace bench
