// SPDX-License-Identifier: Apache-2.0
// Collects the medians of every benchmark, and the range over its
// repetitions, as it runs (while the console shows the aggregates as
// progress) and prints the ratio table: each figure beside the baseline
// measured in the same run.
#pragma once

#include "memory_figures.h"

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Measurement {
    double ItemsPerSecond = 0;              // all threads together, where counted
    double CpuNsPerIteration = 0;           // CPU time of all threads over all their iterations
    std::map<std::string, double> Counters; // the side-by-side times and ratios
    std::map<std::string, std::pair<double, double>> Range; // lowest and highest repetition
    long Repetitions = 0;
    bool Median = false;                    // an aggregate of repetitions, not a single run
};

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Keyed by registered name and thread count.
    [[nodiscard]] const std::map<std::pair<std::string, int>, Measurement>& Results() const noexcept {
        return results_;
    }

    // Benchmarks that stopped with an error (their figures are missing).
    [[nodiscard]] const std::vector<std::string>& Failures() const noexcept { return failures_; }

private:
    std::map<std::pair<std::string, int>, Measurement> results_;
    std::vector<std::string> failures_;
};

// The machine's load average over the last minute (/proc/loadavg); negative
// when it cannot be read. Taken before and after the run for the table.
[[nodiscard]] double LoadAverage();

struct RunContext {
    double LoadBefore = -1;
    double LoadAfter = -1;
};

void PrintRatioTable(const CollectingReporter& reporter, const MemoryFigures& memory, const RunContext& run,
                     std::ostream& out);

} // namespace bench
