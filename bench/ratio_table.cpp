// SPDX-License-Identifier: Apache-2.0
#include "ratio_table.h"

#include "bench_names.h"

#include "other_backend.h"
#include "pinning.h"

#include <mbedtls/version.h>
#include <openssl/opensslv.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include <sched.h>

namespace bench {
namespace {

using Results = std::map<std::pair<std::string, int>, Measurement>;

// ReportRuns stores CPU time through this, so stored figures share one unit whatever unit a
// benchmark reports in: 2.5 µs becomes 2500. An unknown unit passes the value through unchanged.
double ToNs(double value, benchmark::TimeUnit unit) {
    switch (unit) {
    case benchmark::kNanosecond: return value;
    case benchmark::kMicrosecond: return value * 1e3;
    case benchmark::kMillisecond: return value * 1e6;
    case benchmark::kSecond: return value * 1e9;
    }
    return value;
}

// The thread count is part of the key, so the same benchmark on 1 and 8 threads has two entries. A
// benchmark that did not run gives nullopt, which the formatting functions turn into a dash.
std::optional<Measurement> Find(const Results& r, const std::string& name, int threads = 1) {
    auto it = r.find({name, threads});
    if (it == r.end()) return std::nullopt;
    return it->second;
}

// Takes the optional that Find returns and passes a missing result on, so the two can be nested
// without a check in between. A benchmark that ran but lacks this counter is treated the same way.
std::optional<double> Counter(const std::optional<Measurement>& m, const std::string& name) {
    if (!m) return std::nullopt;
    auto it = m->Counters.find(name);
    if (it == m->Counters.end()) return std::nullopt;
    return it->second;
}

// The unit is chosen from the unrounded value: 850 prints as "850 ns", 1530 as "1.53 µs" and
// 2500000 as "2.500 ms".
std::string Time(std::optional<double> ns) {
    if (!ns) return "–";
    char buf[32];
    if (*ns < 1e3)
        std::snprintf(buf, sizeof buf, "%.0f ns", *ns);
    else if (*ns < 1e6)
        std::snprintf(buf, sizeof buf, "%.2f µs", *ns / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.3f ms", *ns / 1e6);
    return buf;
}

// The suffix goes only with a measured value, so 7.5 with "×" becomes "7.50×" while a missing
// value stays a bare dash.
std::string Fixed(std::optional<double> v, int digits = 2, const char* suffix = "") {
    if (!v) return "–";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f%s", digits, *v, suffix);
    return buf;
}

// The median ratio with the lowest and highest repetition beside it.
std::string RatioCell(const std::optional<Measurement>& m, const std::string& name, int digits = 2) {
    const auto median = Counter(m, name);
    std::string text = Fixed(median, digits);
    // The range is shown only beside a real median. Without one the figures come from a single
    // repetition, and a spread would claim more than was measured. A full cell reads "0.72
    // (0.70–0.75)".
    if (!median || !m->Median) return text;
    auto it = m->Range.find(name);
    if (it == m->Range.end()) return text;
    return text + " (" + Fixed(it->second.first, digits) + "–" + Fixed(it->second.second, digits) + ")";
}

// A goal on a ratio: the ratio must stay at or below (or reach at least) a bound.
struct Goal {
    // None is the default, so a row given an empty Goal gets an empty goal cell from Judge.
    enum Kind { None, AtMost, AtLeast } Kind = None;
    double Bound = 0;
};

// Compares the exact value, not the printed one, and a value equal to the bound counts as met. A
// ratio of 1.354 against a bound of 1.35 is therefore missed although its cell shows 1.35.
std::string Judge(Goal goal, std::optional<double> value, const char* unit = "") {
    if (goal.Kind == Goal::None) return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %.2f%s", goal.Kind == Goal::AtMost ? "≤" : "≥", goal.Bound, unit);
    std::string text = buf;
    if (!value) return text + ": not measured";
    const bool met = goal.Kind == Goal::AtMost ? *value <= goal.Bound : *value >= goal.Bound;
    return text + (met ? ": met" : ": **missed**");
}

// The goals of the data path, shared by the detailed tables and the summary.
constexpr Goal kFloorGoal1200{Goal::AtMost, 1.35};
constexpr Goal kFloorGoal64{Goal::AtMost, 1.8};
constexpr Goal kHardenedGoal1200{Goal::AtMost, 1.25};
constexpr Goal kHardenedGoal64{Goal::AtMost, 1.4};
// Version 2 of the hardened profile against version 1.
constexpr Goal kHandshakeV2Goal{Goal::AtMost, 2.5};
constexpr Goal kDataV2Goal{Goal::AtMost, 1.1};
constexpr Goal kSodiumGoal1200{Goal::AtMost, 0.75};
constexpr Goal kSodiumGoal64{Goal::AtMost, 1.0};
constexpr Goal kCachedNewSessionGoal{Goal::AtLeast, 25};
// On 8 threads 7.2 is 90 % of linear scaling. The AtLeast goals are on speed-ups, where more is
// better; the AtMost goals are on cost ratios.
constexpr Goal kScalingGoal{Goal::AtLeast, 7.2};

// What nproc reports: the CPUs this process may run on.
int UsableCpus() {
    // Counts the affinity mask instead of the machine's CPUs, so a run restricted with taskset
    // reports the smaller number. 0 means the mask could not be read.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            // The value follows a colon and one space, hence the offset of 2. The first matching
            // line is taken, so on a machine with mixed CPUs only the first model is named.
            auto colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "unknown";
}

// Gives the count quoted in the table's introduction. If no stored result is a median, the table
// shows single repetitions and the answer is 1, whatever count was configured; otherwise it is the
// highest count found.
long Repetitions(const Results& r) {
    long reps = 0;
    bool median = false;
    for (const auto& [key, m] : r) {
        reps = std::max(reps, m.Repetitions);
        median = median || m.Median;
    }
    return median ? reps : 1;
}

// Both receptions are paired with the same bare derivation, so their
// speed-up is the quotient of the two ratios.
std::optional<double> SpeedUp(const Results& r, const char* uncached, const char* cached) {
    // The bare derivation cancels out: ratios of 1.1 uncached and 0.05 cached give 1.1 / 0.05 = 22
    // times faster. Each side was measured against a derivation running beside it, so drift of the
    // machine between the two benchmarks largely drops out as well.
    const auto u = Counter(Find(r, uncached), "lib/ecdh");
    const auto c = Counter(Find(r, cached), "lib/ecdh");
    if (u && c && *c > 0) return *u / *c;
    return std::nullopt;
}

// Throughput on n threads over that on one.
std::optional<double> Scale(const Results& r, const char* name, int threads) {
    // The one-thread run is the base, so without it no scaling can be given. ReportRuns stores a
    // rate of 0 for a benchmark that reports no items, and the check keeps that from becoming a
    // division by zero. Rates of 2000 and 15000 per second give 7.5.
    const auto one = Find(r, name, 1);
    const auto m = Find(r, name, threads);
    if (m && one && one->ItemsPerSecond > 0) return m->ItemsPerSecond / one->ItemsPerSecond;
    return std::nullopt;
}

// Prints one row per size and operation. The columns must stay in step with the header text, since
// every cell is written by position. Baselines that did not run, such as (d) without a second
// build, show as dashes.
void DataPath(const Results& r, std::ostream& out) {
    out << "### Data path (time per package)\n\n"
           "| Figure | Sorvex | (a) plain sequence | Sorvex / (a) | (b) ChaCha20 alone | Sorvex / (b) "
           "| (c) OpenSSL ChaCha20, IV only | Sorvex / (c) | (d) Sorvex on mbed TLS | Sorvex / (d) | Goal |\n"
           "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
    struct Op {
        const char* Key;
        const char* Label;
    };
    const Op ops[] = {{"seal", "seal"}, {"open", "open"}, {"sealopen", "seal + open"}};
    for (std::uint32_t size : kDataSizes) {
        for (const Op& op : ops) {
            const auto m = Find(r, DataName(op.Key, size));
            const auto toPlain = Counter(m, "lib/plain");
            const auto toChaCha = Counter(m, "lib/chacha");
            std::string goal;
            // Converted to std::string because comparing two const char* would compare addresses.
            // Only seal + open at 64 and 1200 bytes carries goals; the other rows leave the goal
            // cell empty.
            const bool both = std::string(op.Key) == "sealopen";
            const auto toFloor = Counter(m, "lib/floor");
            const auto toMbed = Counter(m, "lib/mbedlib");
            if (both && size == 64)
                goal = "(a) " + Judge({Goal::AtMost, 0.8}, toPlain) + "; (c) " + Judge(kFloorGoal64, toFloor) +
                       "; (d) " + Judge({Goal::AtMost, 0.65}, toMbed);
            if (both && size == 1200)
                goal = "(a) " + Judge({Goal::AtMost, 1.0}, toPlain) + "; (b) " + Judge({Goal::AtMost, 1.3}, toChaCha) +
                       "; (c) " + Judge(kFloorGoal1200, toFloor) + "; (d) " + Judge({Goal::AtMost, 0.35}, toMbed);
            out << "| " << op.Label << ", " << size << " B | " << Time(Counter(m, "lib_ns")) << " | "
                << Time(Counter(m, "plain_ns")) << " | " << RatioCell(m, "lib/plain") << " | "
                << Time(Counter(m, "chacha_ns")) << " | " << RatioCell(m, "lib/chacha") << " | "
                << Time(Counter(m, "floor_ns")) << " | " << RatioCell(m, "lib/floor") << " | "
                << Time(Counter(m, "mbedlib_ns")) << " | " << RatioCell(m, "lib/mbedlib") << " | " << goal << " |\n";
        }
    }
    out << "\n";
}

void CppApi(const Results& r, std::ostream& out) {
    out << "### C++ interface (sorvex.hpp), seal + open\n\n"
           "| Figure | through sorvex.hpp (spans) | the exports | sorvex.hpp / exports | Goal | "
           "sorvex.hpp returning vectors | vectors / exports |\n"
           "|---|---:|---:|---:|---|---:|---:|\n";
    for (std::uint32_t size : kCppSizes) {
        const auto m = Find(r, CppName(size));
        const auto ratio = Counter(m, "cpp/c");
        // cpp/c is a counter of the benchmark, so it is the median of the per-repetition ratios
        // and has a range. vecRatio below is a quotient of two median times and has none, which is
        // why it goes through Fixed and not RatioCell.
        const auto cpp = Counter(m, "cpp_ns"), c = Counter(m, "c_ns"), vec = Counter(m, "vector_ns");
        std::optional<double> vecRatio;
        if (vec && c && *c > 0) vecRatio = *vec / *c;
        // Three digits, because the goal allows only 2 % and two digits would show 1.024 as 1.02.
        out << "| seal + open, " << size << " B | " << Time(cpp) << " | " << Time(c) << " | "
            << RatioCell(m, "cpp/c", 3) << " | " << Judge({Goal::AtMost, 1.02}, ratio) << " | " << Time(vec) << " | "
            << Fixed(vecRatio, 3) << " |\n";
    }
    out << "\n";
}

void Handshake(const Results& r, std::ostream& out) {
    using namespace names;
    out << "### Handshake (time per step)\n\n"
           "| Step | Sorvex | bare ECDH beside it (mbed TLS) | Sorvex / bare ECDH | OpenSSL floor: bare "
           "EVP_PKEY_derive | Sorvex / floor | Goal |\n"
           "|---|---:|---:|---:|---:|---:|---|\n";
    // The goal arrives as finished text, because some rows judge the floor ratio and others a
    // speed-up against a different benchmark.
    auto row = [&](const char* label, const char* name, std::string goal = {}) {
        const auto m = Find(r, name);
        const auto ratio = Counter(m, "lib/ecdh");
        // Cached steps cost a small fraction of a derivation, so ratios below 0.1 get four digits:
        // 0.0123 would otherwise shrink to 0.01.
        out << "| " << label << " | " << Time(Counter(m, "lib_ns")) << " | " << Time(Counter(m, "ecdh_ns")) << " | "
            << RatioCell(m, "lib/ecdh", ratio && *ratio < 0.1 ? 4 : 2) << " | " << Time(Counter(m, "floor_ns"))
            << " | " << RatioCell(m, "lib/floor") << " | " << goal << " |\n";
    };
    // A bound of 0 means the speed-up is shown without a goal, as for the cached update and client
    // reception. The text rounds to a whole number while Judge sees the exact value, so 19.7
    // against 20 prints as 20× and is still missed.
    auto speedUp = [&](const char* uncached, const char* cached, double bound) {
        const std::optional<double> s = SpeedUp(r, uncached, cached);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%s× faster than uncached", Fixed(s, 0).c_str());
        std::string text = buf;
        if (bound > 0) text += "; " + Judge({Goal::AtLeast, bound}, s, "×");
        return text;
    };
    row("client request build with a fresh derivation", kClientBuild);
    row("server reception, uncached", kServerUncached,
        "floor " + Judge({Goal::AtMost, 1.25}, Counter(Find(r, kServerUncached), "lib/floor")));
    row("server reception, cached", kServerCached, speedUp(kServerUncached, kServerCached, 20));
    row("server reception, cached, with Sorvex_CreateSession and Sorvex_DestroySession", kServerCachedNewSession,
        speedUp(kServerUncached, kServerCachedNewSession, kCachedNewSessionGoal.Bound));
    row("update, uncached", kUpdateUncached);
    row("update, cached", kUpdateCached, speedUp(kUpdateUncached, kUpdateCached, 0));
    row("client reception, uncached", kClientUncached);
    row("client reception, cached", kClientCached, speedUp(kClientUncached, kClientCached, 0));
    // Key generation has its own small table because its baseline is the plain generation with DER
    // output, read from plain_ns and lib/plain, and not the bare derivation of the rows above.
    const auto k = Find(r, kKeyGen);
    out << "\n| Key pair generation | Sorvex | mbed TLS generation + DER beside it | Sorvex / mbed TLS | OpenSSL "
           "floor: bare EVP_PKEY_generate | Sorvex / floor | Goal |\n"
           "|---|---:|---:|---:|---:|---:|---|\n"
        << "| one P-256 pair, both DERs | " << Time(Counter(k, "lib_ns")) << " | " << Time(Counter(k, "plain_ns"))
        << " | " << RatioCell(k, "lib/plain", 3) << " | " << Time(Counter(k, "floor_ns")) << " | "
        << RatioCell(k, "lib/floor") << " | floor " << Judge({Goal::AtMost, 1.5}, Counter(k, "lib/floor")) << " |\n\n";
}

// Prints two tables over the same workloads: throughput first, then CPU time per operation. Read
// together they tell threads that hold each other up from threads that merely had to wait for a
// CPU.
void Scaling(const Results& r, std::ostream& out) {
    using namespace names;
    struct Workload {
        const char* Label;
        const char* Name;
        double Goal; // at 8 threads; 0 for none
    };
    // The plain workloads have no goal; they show how far the same machine scales without the
    // library.
    const Workload workloads[] = {
        {"Sorvex seal + open, 1200 B", kScaleDataLib, kScalingGoal.Bound},
        {"Sorvex seal + open, 1200 B, Sessions created by one thread", kScaleDataNeighbours, kScalingGoal.Bound},
        {"(a) plain sequence, seal + open, 1200 B", kScaleDataPlain, 0},
        {"Sorvex server reception, uncached", kScaleHandshakeLib, kScalingGoal.Bound},
        {"bare ECDH, a generator per thread", kScaleEcdhPlain, 0},
    };
    out << "### Scaling (throughput relative to one thread, one Session per thread)\n\n"
        << "Each thread on a CPU of its own: " << PinningNote(8) << ".\n\n"
           "| Workload | 1 thread | 2 threads | 4 threads | 8 threads | Goal at 8 |\n"
           "|---|---:|---:|---:|---:|---|\n";
    for (const Workload& w : workloads) {
        const auto one = Find(r, w.Name, 1);
        out << "| " << w.Label << " | ";
        // The first cell carries the absolute rate, for example "1.00 (41200/s)", so the relative
        // figures after it can be turned back into throughput.
        if (one && one->ItemsPerSecond > 0) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "1.00 (%.0f/s)", one->ItemsPerSecond);
            out << buf;
        } else {
            out << "–";
        }
        // One cell per count other than 1, in the order of kThreadCounts. The headers name 2, 4
        // and 8 threads as fixed text, so a change to kThreadCounts needs both headers changed
        // too.
        for (int n : kThreadCounts)
            if (n != 1) out << " | " << Fixed(Scale(r, w.Name, n), 2, "×");
        out << " | " << (w.Goal > 0 ? Judge({Goal::AtLeast, w.Goal}, Scale(r, w.Name, 8), "×") : "") << " |\n";
    }
    // Contention between the threads costs CPU time per operation; other
    // work on the machine mostly costs wall-clock time instead.
    out << "\nCPU time per operation relative to one thread (above 1.00: the threads slow each other down):\n\n"
           "| Workload | 2 threads | 4 threads | 8 threads |\n"
           "|---|---:|---:|---:|\n";
    for (const Workload& w : workloads) {
        const auto one = Find(r, w.Name, 1);
        out << "| " << w.Label;
        for (int n : kThreadCounts) {
            if (n == 1) continue;
            const auto m = Find(r, w.Name, n);
            std::optional<double> cost;
            // 1300 ns on 8 threads against 1000 ns on one gives 1.30, that is 30 % more CPU time
            // for the same work.
            if (m && one && one->CpuNsPerIteration > 0) cost = m->CpuNsPerIteration / one->CpuNsPerIteration;
            out << " | " << Fixed(cost);
        }
        out << " |\n";
    }
    out << "\n";
}

// The figures are averages over many calls and may be fractions, hence %.4g: 2.5 allocations with
// 96 bytes print as "2.5 (96 B)". Exactly 0 prints without a byte count.
std::string Heap(const HeapUse& h) {
    char buf[64];
    if (h.Allocations == 0) return "0";
    std::snprintf(buf, sizeof buf, "%.4g (%.0f B)", h.Allocations, h.Bytes);
    return buf;
}

void Memory(const MemoryFigures& m, std::ostream& out) {
    char buf[160];
    out << "### Memory (heap, counted by an allocation hook)\n\n"
           "| Figure | Sorvex | Baseline | Goal |\n"
           "|---|---:|---:|---|\n";
    std::snprintf(buf, sizeof buf, "| bytes per Session, default 2-bit replay window | %.0f B in %.0f allocations | – | |\n",
                  m.SessionDefaultWindow.Bytes, m.SessionDefaultWindow.Allocations);
    out << buf;
    std::snprintf(buf, sizeof buf, "| bytes per Session, %u-bit replay window | %.0f B in %.0f allocations | – | |\n",
                  m.LargestWindowBits, m.SessionLargestWindow.Bytes, m.SessionLargestWindow.Allocations);
    out << buf;
    // The goal is exactly zero. The figure is an average, so a single allocation in 1000 packages
    // leaves 0.001 and counts as missed.
    out << "| allocations per seal, 1200 B | " << Heap(m.SealLibrary) << " | (a) " << Heap(m.SealPlain) << " | "
        << (m.SealLibrary.Allocations == 0 ? "0: met" : "0: **missed**") << " |\n";
    out << "| allocations per open, 1200 B | " << Heap(m.OpenLibrary) << " | (a) " << Heap(m.OpenPlain) << " | "
        << (m.OpenLibrary.Allocations == 0 ? "0: met" : "0: **missed**") << " |\n";
    out << "| allocations per uncached server reception | " << Heap(m.ServerReception) << " | bare ECDH "
        << Heap(m.EcdhPlain) << " | |\n\n";
}

// A ratio of two of a benchmark's median times.
std::optional<double> TimeRatio(const std::optional<Measurement>& m, const char* top, const char* bottom) {
    // Serves pairs for which the table reads no ratio counter, here base against libsodium. As a
    // quotient of medians it has no range to show, and a missing or zero divisor gives a dash.
    const auto a = Counter(m, top), b = Counter(m, bottom);
    if (a && b && *b > 0) return *a / *b;
    return std::nullopt;
}

void HardenedPath(const Results& r, std::ostream& out) {
    out << "### Hardened profile and the AEADs beside it (seal + open per package, on the same backend)\n\n"
           "| Figure | hardened | base | libsodium AEAD | OpenSSL AEAD | hardened / base | Goal "
           "| hardened / libsodium | Goal | hardened / OpenSSL AEAD | base / libsodium |\n"
           "|---|---:|---:|---:|---:|---:|---|---:|---|---:|---:|\n";
    for (std::uint32_t size : kHardenedSizes) {
        const auto m = Find(r, HardenedName(size));
        // Both stay empty for sizes other than 64 and 1200, so a size added to kHardenedSizes gets
        // a row without goals until a branch is added here.
        std::string baseGoal, sodiumGoal;
        if (size == 64) {
            baseGoal = Judge(kHardenedGoal64, Counter(m, "hardened/base"));
            sodiumGoal = Judge(kSodiumGoal64, Counter(m, "hardened/sodium"));
        }
        if (size == 1200) {
            baseGoal = Judge(kHardenedGoal1200, Counter(m, "hardened/base"));
            sodiumGoal = Judge(kSodiumGoal1200, Counter(m, "hardened/sodium"));
        }
        out << "| seal + open, " << size << " B | " << Time(Counter(m, "hardened_ns")) << " | "
            << Time(Counter(m, "base_ns")) << " | " << Time(Counter(m, "sodium_ns")) << " | "
            << Time(Counter(m, "evpaead_ns")) << " | " << RatioCell(m, "hardened/base") << " | " << baseGoal << " | "
            << RatioCell(m, "hardened/sodium") << " | " << sodiumGoal << " | " << RatioCell(m, "hardened/evpaead")
            << " | " << Fixed(TimeRatio(m, "base_ns", "sodium_ns")) << " |\n";
    }
    out << "\n";
}

void HardenedVersions(const Results& r, std::ostream& out) {
    out << "### Hardened profile, version 2 against version 1 (same run, the package layer linked in)\n\n"
           "| Figure | version 2 | version 1 | v2 / v1 | Goal |\n|---|---:|---:|---:|---|\n";
    // Shared by the handshake row and the data rows, as both benchmarks use the same counter names
    // v2_ns, v1_ns and v2/v1. Unlike in the table above, each data size is held to the same goal.
    const auto line = [&](const std::string& label, const std::optional<Measurement>& m, Goal goal) {
        out << "| " << label << " | " << Time(Counter(m, "v2_ns")) << " | " << Time(Counter(m, "v1_ns")) << " | "
            << RatioCell(m, "v2/v1") << " | " << Judge(goal, Counter(m, "v2/v1")) << " |\n";
    };
    line("handshake, uncached (request, reception, update, reception)", Find(r, kHardenedVersionsHandshake),
         kHandshakeV2Goal);
    for (std::uint32_t size : kHardenedVersionSizes)
        line("seal + open, " + std::to_string(size) + " B", Find(r, HardenedVersionsDataName(size)), kDataV2Goal);
    out << "\n";
}

// Every goal of the data path in one place, read from the tables below.
void Goals(const Results& r, const MemoryFigures& memory, std::ostream& out) {
    using namespace names;
    out << "### Goals\n\n| Figure | Measured | Goal |\n|---|---:|---|\n";
    // value also accepts a plain double, which is how the heap figures get in; those are present
    // in each run, while benchmark figures may be missing and then read "not measured".
    auto row = [&](const std::string& label, std::optional<double> value, Goal goal, const char* unit = "") {
        out << "| " << label << " | " << Fixed(value, 2, unit) << " | " << Judge(goal, value, unit) << " |\n";
    };
    // Reads the same counters as the detailed tables, and the shared bounds are the constants near
    // the top, so a verdict here cannot differ from the one below. Bounds written as literals
    // inside the detailed tables, such as 0.8 against the plain sequence, are not repeated in this
    // list.
    const auto floor = [&](std::uint32_t size) { return Counter(Find(r, DataName("sealopen", size)), "lib/floor"); };
    const auto hardened = [&](std::uint32_t size, const char* counter) {
        return Counter(Find(r, HardenedName(size)), counter);
    };
    row("base seal + open, 1200 B / floor (c)", floor(1200), kFloorGoal1200);
    row("base seal + open, 64 B / floor (c)", floor(64), kFloorGoal64);
    row("allocations per seal, 1200 B", memory.SealLibrary.Allocations, {Goal::AtMost, 0});
    row("allocations per open, 1200 B", memory.OpenLibrary.Allocations, {Goal::AtMost, 0});
    row("hardened seal + open / base, 1200 B", hardened(1200, "hardened/base"), kHardenedGoal1200);
    row("hardened seal + open / base, 64 B", hardened(64, "hardened/base"), kHardenedGoal64);
    row("hardened seal + open / libsodium AEAD, 1200 B", hardened(1200, "hardened/sodium"), kSodiumGoal1200);
    row("hardened seal + open / libsodium AEAD, 64 B", hardened(64, "hardened/sodium"), kSodiumGoal64);
    row("hardened version 2 handshake / version 1, uncached",
        Counter(Find(r, kHardenedVersionsHandshake), "v2/v1"), kHandshakeV2Goal);
    row("hardened version 2 seal + open / version 1, 1200 B",
        Counter(Find(r, HardenedVersionsDataName(1200)), "v2/v1"), kDataV2Goal);
    // This goal is judged only here; the row in the memory table leaves its goal cell empty.
    row("allocations per Session", memory.SessionDefaultWindow.Allocations, {Goal::AtMost, 2});
    row("cached server reception with Session create and destroy, times faster than uncached",
        SpeedUp(r, kServerUncached, kServerCachedNewSession), kCachedNewSessionGoal, "×");
    row("data path on 8 pinned threads / 1 thread", Scale(r, kScaleDataLib, 8), kScalingGoal, "×");
    row("uncached server reception on 8 pinned threads / 1 thread", Scale(r, kScaleHandshakeLib, 8), kScalingGoal,
        "×");
    out << "\n";
}

} // namespace

// Prints the runs through ConsoleReporter and files them for PrintRatioTable. A slot first takes
// the figures of single repetitions, each replacing the one before, while Range widens with every
// one of them; a median then replaces the figures and is kept. Range comes from single repetitions
// alone, so those must reach this reporter even though the console does not show them. Results add
// up over calls, as the runs may arrive in several groups.
void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
    // The console shows the aggregates, and single repetitions only where no
    // aggregate follows them or where they failed.
    std::vector<Run> shown;
    for (const Run& run : runs)
        if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1 || run.error_occurred) shown.push_back(run);
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);

    for (const Run& run : runs) {
        if (run.error_occurred) {
            // A failed run is noted for the caller and never touches results_, so its figures
            // cannot enter a median cell or a range.
            failures_.push_back(run.benchmark_name() + ": " + run.error_message);
            continue;
        }
        // function_name is the name without the suffixes for threads or repetitions, which is what
        // Find is called with. The thread count goes into the key separately.
        const auto key = std::make_pair(run.run_name.function_name, static_cast<int>(run.threads));
        auto& slot = results_[key];
        const bool aggregate = run.run_type == Run::RT_Aggregate;
        if (!aggregate) {
            for (const auto& [name, counter] : run.counters) {
                // The first value seeds both ends and later ones widen them: 0.72, 0.70 and 0.75
                // end as 0.70 and 0.75.
                auto [it, fresh] = slot.Range.try_emplace(name, counter.value, counter.value);
                if (!fresh) {
                    it->second.first = std::min(it->second.first, counter.value);
                    it->second.second = std::max(it->second.second, counter.value);
                }
            }
            // A median wins over single repetitions of the same benchmark.
            if (slot.Median) continue;
        } else if (run.aggregate_name != "median") {
            // Mean, standard deviation and the other aggregates are shown on the console but not
            // kept.
            continue;
        }
        // Cleared first so that no counter of an earlier repetition survives next to the new
        // figures.
        slot.Counters.clear();
        for (const auto& [name, counter] : run.counters) slot.Counters[name] = counter.value;
        auto items = slot.Counters.find("items_per_second");
        // 0 stands for "no rate reported"; Scale and Scaling treat it as not measured.
        slot.ItemsPerSecond = items != slot.Counters.end() ? items->second : 0;
        slot.CpuNsPerIteration = ToNs(run.GetAdjustedCPUTime(), run.time_unit);
        slot.Repetitions = static_cast<long>(run.repetitions);
        slot.Median = aggregate;
    }
}

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    // The first field of /proc/loadavg is the one-minute average. A load is never negative, so -1
    // can mark a file that is missing or unreadable, and PrintRatioTable then leaves the sentence
    // out.
    double load = -1;
    if (!(in >> load)) return -1;
    return load;
}

// Writes the whole Markdown section from what the reporter collected, so it belongs after the
// benchmarks have run and after ChooseQuietCpus, whose list the scaling section quotes. It does
// not measure anything itself, and missing results do not stop it: their cells show a dash and
// their goals "not measured". The backend name comes from a build macro, the mbed TLS and OpenSSL
// versions from the headers compiled against.
void PrintRatioTable(const CollectingReporter& reporter, const MemoryFigures& memory, const RunContext& run,
                     std::ostream& out) {
    const Results& r = reporter.Results();
    out << "\n## Performance\n\n"
        << "Measured on " << UsableCpus() << " logical CPUs (" << CpuModel() << "), Sorvex on the "
        << SORVEX_BENCH_BACKEND << " backend, " << MBEDTLS_VERSION_STRING_FULL << " and " << OPENSSL_VERSION_TEXT
        << " from the system"
        << (MbedTlsBuild() != nullptr ? "; (d) is the same library built on mbed TLS, loaded beside it" : "")
        << ". Each figure is measured side by side with its baselines and is the median of "
        << Repetitions(r) << " repetitions (see the notes).";
    // Both readings are needed; with only one the sentence is dropped.
    if (run.LoadBefore >= 0 && run.LoadAfter >= 0) {
        char buf[128];
        std::snprintf(buf, sizeof buf, " Load average of the machine: %.1f before the run, %.1f after it.",
                      run.LoadBefore, run.LoadAfter);
        out << buf;
    }
    out << "\n\n";
    // The goals come first as a summary, and the tables with the details follow. Goals relies on
    // this order, as its figures are the ones the reader finds further down.
    Goals(r, memory, out);
    DataPath(r, out);
    HardenedPath(r, out);
    HardenedVersions(r, out);
    Handshake(r, out);
    CppApi(r, out);
    Scaling(r, out);
    Memory(memory, out);
    // Apart from the ring size, which comes from kOpenRingSize, the numbers in these notes are
    // plain text: 0.2 s per repetition, batches of 200, 1000 packages. Whoever changes the
    // benchmarks has to change them here as well.
    out << "Notes:\n"
           "- Side by side: every iteration of a benchmark runs a batch of the library's operation and a batch of "
           "each baseline in turn, rotating which goes first, and times each batch on its own; a repetition lasts "
           "at least 0.2 s, the repetitions run in random interleaved order, and the table shows the medians of "
           "the mean times and of the per-repetition ratios, with the lowest and highest repetition's ratio in "
           "brackets. Contenders a few milliseconds apart see the same "
           "machine, which keeps the ratios steady where absolute times drift.\n"
           "- (a) is the plain sequence of mbed TLS calls the format needs, written in the benchmark the obvious "
           "way: ChaCha20 init, set-key, start, update, free; a byte-wise table CRC-32 twice; snprintf \"%u%u\"; "
           "mbedtls_md_setup and the HMAC over 8 bytes; free. Its seal writes the library's bytes (checked before "
           "timing). (b) is ChaCha20 alone with its set-up, over the body once (seal, open) or twice "
           "(seal + open). (c) is OpenSSL's ChaCha20 alone on a context keyed once, with only the IV set per "
           "package (the floor on OpenSSL), called over the body as it is: where the body ends in a partial "
           "block, OpenSSL makes that block in a second pass, which the library saves by streaming whole "
           "blocks from a copy. (d) is seal + open through the library built with "
           "-DSORVEX_CRYPTO=mbedtls (tools/run-bench.sh builds it in build-bench-mbedtls).\n"
           "- open: the replay window refuses a package seen before, so each benchmark seals a ring of "
        << kOpenRingSize
        << " packages with increasing sequence numbers once; a batch opens each of them once, in order, on the "
           "receiving Session, and before each batch (untimed) the Session moves its session key away and back "
           "(two Sorvex_SetSessionEncKey calls), which starts a fresh window over the same keys. (a) opens the same "
           "ring. seal + open seals on one Session and opens on another, package by package, so every package is "
           "new to the window.\n"
           "- Handshake: the uncached steps derive their master key every time (cache off; the server Session is "
           "kept from reusing its own master key); the cached ones find it in the master key cache and run in "
           "batches of 200 beside each derivation. Bare ECDH: parse the private key DER and the peer's public key, "
           "mbedtls_ecdh_setup, both get_params, calc_secret with a CTR_DRBG of its own. OpenSSL floors: "
           "EVP_PKEY_derive alone on a context with both keys set once; EVP_PKEY_generate alone on a kept P-256 "
           "keygen context (no DER).\n"
           "- Hardened profile and AEADs: seal on one Session and open on its peer, package by package, hardened "
           "and base side by side; beside them libsodium's crypto_aead_chacha20poly1305_ietf encrypt + decrypt "
           "(stateless, the key passed per call) and OpenSSL's chacha20-poly1305 through EVP (one context per "
           "direction, keyed once, only the nonce set per package, the tag set and checked on open), each with a "
           "fresh nonce per package and checked to agree byte for byte before timing.\n"
           "- Memory: a Session makes its body cipher and tag state with its first data package; the allocations "
           "per seal and per open are those of the 1000 packages after it.\n"
           "- Cached server reception with Sorvex_CreateSession and Sorvex_DestroySession: every step creates a "
           "Session, receives the request (master key from the cache) and destroys the Session, as a server "
           "with one Session per connection does.\n"
           "- C++ interface: seal + open on two Sessions per contender, package by package, through "
           "sorvex::Session::Seal/Open with caller spans, through Sorvex_EncECDHDataPackage/Sorvex_DecECDHPackage "
           "into the same kind of buffers, and through the overloads that return a std::vector (two allocations "
           "per round).\n"
           "- Scaling: throughput of all threads together over wall-clock time; each thread has its own Session "
           "(and, for the baselines, its own generator) and is pinned to a CPU of its own, the least busy ones "
           "of a sample taken before the run. Thread counts are not paired side by side; other load on "
           "the machine shows here first. Figures for more threads than the machine has cores measure the machine, "
           "not the library.\n";
}

} // namespace bench
