// SPDX-License-Identifier: Apache-2.0
// Throughput on 1, 2, 4 and 8 threads, one Session per thread, each thread
// pinned to a CPU of its own: the data path and the uncached server
// reception, each beside its baseline run the same way (the plain sequence
// of calls, the bare ECDH with a generator per thread), so that the
// dependency's own scaling can be told apart.
#include "bench_names.h"
#include "bench_setup.h"
#include "pinning.h"
#include "plain_baseline.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace bench {
namespace {

constexpr std::uint32_t kSize = 1200;
constexpr double kDataMinTime = 0.1;
constexpr double kHandshakeMinTime = 0.2;

void ServerUncached(const benchmark::State&) { Configure(Role::Server, 0); }

// Sessions that one thread created one after the other, as a host's
// accepting thread would, before handing each to a worker: neighbours in
// memory, so that any cache line they share shows as lost scaling.
std::vector<SessionPtr> g_neighbours;
void CreateNeighbours(const benchmark::State& state) {
    g_neighbours.clear();
    for (int i = 0; i < state.threads(); ++i) g_neighbours.push_back(DataSession());
}
void DropNeighbours(const benchmark::State&) { g_neighbours.clear(); }

// Each thread seals on its Session and opens its own packages on it.
void SealOpenLoop(benchmark::State& state, Sorvex_Session session) {
    const auto data = Payload(kSize);
    std::vector<std::uint8_t> package(kSize + SORVEX_DATA_OVERHEAD);
    std::vector<std::uint8_t> out(kSize);
    std::uint32_t length = 0;
    std::uint32_t outLength = 0;
    for (auto _ : state) {
        if (Sorvex_EncECDHDataPackage(session, data.data(), kSize, package.data(), &length) != Sorvex_Ok ||
            Sorvex_DecECDHPackage(session, package.data(), length, out.data(), &outLength) != Sorvex_Ok) {
            state.SkipWithError("seal or open failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Each thread creates its own Session.
void DataLibrary(benchmark::State& state) {
    const ThreadPin pin(state.thread_index());
    SessionPtr session = DataSession();
    SealOpenLoop(state, session.get());
}

void DataLibraryNeighbours(benchmark::State& state) {
    const ThreadPin pin(state.thread_index());
    SealOpenLoop(state, g_neighbours[static_cast<std::size_t>(state.thread_index())].get());
}

void DataPlain(benchmark::State& state) {
    const ThreadPin pin(state.thread_index());
    const Fixture& f = Shared();
    const auto data = Payload(kSize);
    std::vector<std::uint8_t> package(kSize + SORVEX_DATA_OVERHEAD);
    std::vector<std::uint8_t> out(kSize);
    std::uint32_t sequence = 1;
    for (auto _ : state) {
        if (PlainSeal(f.SessionKey.data(), f.MasterKey.data(), ++sequence, data.data(), kSize, package.data()) != 0 ||
            PlainOpen(f.SessionKey.data(), f.MasterKey.data(), package.data(),
                      static_cast<std::uint32_t>(package.size()), out.data()) != static_cast<int>(kSize)) {
            state.SkipWithError("plain seal or open failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void HandshakeLibrary(benchmark::State& state) {
    const ThreadPin pin(state.thread_index());
    const Fixture& f = Shared();
    SessionPtr session(Sorvex_CreateSession());
    for (auto _ : state) {
        // Keeps the Session from reusing its master key: every reception derives.
        (void)ForgetKeyPair(session.get());
        if (Receive(session.get(), f.Request) != Sorvex_Ok) {
            state.SkipWithError("server reception failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void EcdhPlain(benchmark::State& state) {
    const ThreadPin pin(state.thread_index());
    const Fixture& f = Shared();
    PlainDrbg drbg;
    std::uint8_t secret[32];
    for (auto _ : state) {
        if (PlainEcdh(drbg, f.Server.Private.data(), f.Server.Private.size(), f.Client.Public.data(), secret) != 0) {
            state.SkipWithError("plain ECDH failed");
            break;
        }
        benchmark::DoNotOptimize(secret);
    }
    state.SetItemsProcessed(state.iterations());
}

void Threads(benchmark::internal::Benchmark* b, double minTime) {
    for (int n : kThreadCounts) b->Threads(n);
    b->UseRealTime()->MinTime(minTime);
}

} // namespace

void RegisterScalingBenchmarks() {
    using namespace names;
    Threads(benchmark::RegisterBenchmark(kScaleDataLib, DataLibrary), kDataMinTime);
    Threads(benchmark::RegisterBenchmark(kScaleDataNeighbours, DataLibraryNeighbours)
                ->Setup(CreateNeighbours)
                ->Teardown(DropNeighbours),
            kDataMinTime);
    Threads(benchmark::RegisterBenchmark(kScaleDataPlain, DataPlain), kDataMinTime);
    Threads(benchmark::RegisterBenchmark(kScaleHandshakeLib, HandshakeLibrary)->Setup(ServerUncached),
            kHandshakeMinTime);
    Threads(benchmark::RegisterBenchmark(kScaleEcdhPlain, EcdhPlain), kHandshakeMinTime);
}

} // namespace bench
