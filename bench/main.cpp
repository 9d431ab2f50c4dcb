// SPDX-License-Identifier: Apache-2.0
// The benchmark program: prepares keys and packages, measures heap use, runs
// every benchmark with repetitions in random interleaved order and prints
// the ratio table (also to --table=FILE when given).
//
// Google Benchmark's own flags pass through, e.g. --benchmark_filter=data
// or --benchmark_repetitions=3 for a quick look.
#include "bench_setup.h"
#include "memory_figures.h"
#include "pinning.h"
#include "ratio_table.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace bench {
void RegisterDataPathBenchmarks();
void RegisterHandshakeBenchmarks();
void RegisterHardenedBenchmarks();
void RegisterScalingBenchmarks();
void RegisterCppApiBenchmarks();
} // namespace bench

int main(int argc, char** argv) {
    // Defaults first, so that the caller's flags override them.
    std::vector<std::string> defaults = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true"};
    std::string tablePath;
    std::vector<char*> args{argv[0]};
    for (auto& d : defaults) args.push_back(d.data());
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--table=", 8) == 0)
            tablePath = argv[i] + 8;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    try {
        bench::RunContext run;
        run.LoadBefore = bench::LoadAverage();
        bench::PrepareFixture();
        const bench::MemoryFigures memory = bench::MeasureMemory();
        bench::ChooseQuietCpus();
        bench::RegisterDataPathBenchmarks();
        bench::RegisterHandshakeBenchmarks();
        bench::RegisterHardenedBenchmarks();
        bench::RegisterScalingBenchmarks();
        bench::RegisterCppApiBenchmarks();

        bench::CollectingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        run.LoadAfter = bench::LoadAverage();

        bench::PrintRatioTable(reporter, memory, run, std::cout);
        if (!tablePath.empty()) {
            std::ofstream file(tablePath);
            bench::PrintRatioTable(reporter, memory, run, file);
            if (!file) {
                std::cerr << "cannot write " << tablePath << "\n";
                return 1;
            }
        }
        if (!reporter.Failures().empty()) {
            for (const auto& f : reporter.Failures()) std::cerr << "sorvex_bench: failed: " << f << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "sorvex_bench: " << e.what() << "\n";
        return 1;
    }
    (void)Sorvex_FiniLib();
    return 0;
}
