// SPDX-License-Identifier: Apache-2.0
// The handshake: each step through the exports, side by side with the bare
// key parsing and ECDH calls that one master key derivation needs; key
// generation side by side with mbed TLS's own.
#include "alternating.h"
#include "bench_names.h"
#include "bench_setup.h"
#include "openssl_floor.h"
#include "plain_baseline.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace bench {
namespace {

constexpr double kMinTime = 0.2;

void ReceiveRequest(Sorvex_Session session) { Check(Receive(session, Shared().Request), "server reception"); }
void ReceiveUpdate(Sorvex_Session session) { Check(Receive(session, Shared().Update), "client reception"); }

// Setups run once before each run, outside the timing. The cached ones
// leave the fixture's master key in the cache.
void ClientUncached(const benchmark::State&) { Configure(Role::Client, 0); }
void ServerUncached(const benchmark::State&) { Configure(Role::Server, 0); }
void ServerCached(const benchmark::State&) {
    Configure(Role::Server, kCacheCapacity);
    SessionPtr s(Sorvex_CreateSession());
    ReceiveRequest(s.get());
}
void ClientCached(const benchmark::State&) {
    Configure(Role::Client, kCacheCapacity);
    SessionPtr s(Sorvex_CreateSession());
    ReceiveUpdate(s.get());
}

// The bare derivation every step is paired with.
struct BareEcdh {
    PlainDrbg Drbg;
    std::uint8_t Secret[32];
    bool Step() {
        const Fixture& f = Shared();
        bool ok = PlainEcdh(Drbg, f.Server.Private.data(), f.Server.Private.size(), f.Client.Public.data(),
                            Secret) == 0;
        benchmark::DoNotOptimize(Secret);
        return ok;
    }
};

// Cached steps take microseconds: a batch of them keeps the clock's own cost
// and the caches that the derivation beside them cools out of the figure.
constexpr int kCachedBatch = 200;

int LibBatch(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// With floor, also beside a bare EVP_PKEY_derive on a prepared context
// with the same keys.
void Pair(benchmark::State& state, std::function<bool()> step, bool floor = false) {
    auto ecdh = std::make_unique<BareEcdh>();
    BareEcdh* e = ecdh.get();
    std::vector<Contender> c{{"lib", std::move(step), {}, LibBatch(state)}, {"ecdh", [e] { return e->Step(); }}};
    std::unique_ptr<FloorDerive> derive;
    if (floor) {
        const Fixture& f = Shared();
        // The scalar stands at offset 7 of the generated 121-byte private key.
        derive = std::make_unique<FloorDerive>(f.Server.Private.data() + 7, f.Client.Public.data() + 26);
        FloorDerive* d = derive.get();
        c.push_back({"floor", [d] { return d->Step(); }});
    }
    RunAlternating(state, 1, c);
}

void ClientBuild(benchmark::State& state) {
    const Fixture& f = Shared();
    SessionPtr session(Sorvex_CreateSession());
    std::uint8_t master[32];
    std::uint8_t sessionKey[32];
    std::uint8_t package[SORVEX_REQUEST_OVERHEAD];
    Pair(state, [&] {
        std::uint32_t length = 0;
        bool ok = Sorvex_GenerateMasterKey(f.Server.Public.data(), master) == Sorvex_Ok &&
                  Sorvex_GenerateSessionKey(sessionKey) == Sorvex_Ok &&
                  Sorvex_EncECDHReqPackage(session.get(), kServerKeyId, master, sessionKey, nullptr, 0, package,
                                           &length) == Sorvex_Ok;
        benchmark::DoNotOptimize(package);
        return ok;
    });
}

void ServerReception(benchmark::State& state) {
    const Fixture& f = Shared();
    SessionPtr session(Sorvex_CreateSession());
    Pair(
        state,
        [&] {
            (void)ForgetKeyPair(session.get());
            return Receive(session.get(), f.Request) == Sorvex_Ok;
        },
        LibBatch(state) == 1);
}

void ServerReceptionNewSession(benchmark::State& state) {
    const Fixture& f = Shared();
    Pair(state, [&] {
        SessionPtr session(Sorvex_CreateSession());
        return session && Receive(session.get(), f.Request) == Sorvex_Ok;
    });
}

void Update(benchmark::State& state) {
    const Fixture& f = Shared();
    SessionPtr session(Sorvex_CreateSession());
    ReceiveRequest(session.get()); // the update answers the request just received
    std::uint8_t package[SORVEX_REQUEST_OVERHEAD];
    Pair(state, [&] {
        std::uint32_t length = 0;
        bool ok = Sorvex_UpdateECDHReqPackage(session.get(), kServerKeyId, f.Client.Public.data(), package,
                                              &length) == Sorvex_Ok &&
                  length == SORVEX_REQUEST_OVERHEAD;
        benchmark::DoNotOptimize(package);
        return ok;
    });
}

void ClientReception(benchmark::State& state) {
    const Fixture& f = Shared();
    SessionPtr session(Sorvex_CreateSession());
    Pair(state, [&] { return Receive(session.get(), f.Update) == Sorvex_Ok; });
}

void KeyGeneration(benchmark::State& state) {
    std::uint8_t pub[160];
    std::uint8_t priv[160];
    PlainDrbg drbg;
    FloorGenerate floor;
    std::vector<Contender> c{
        {"lib",
         [&] {
             std::uint32_t pubLength = 0;
             std::uint32_t privLength = 0;
             bool ok = Sorvex_GeneratePublicAndPrivateKey(pub, &pubLength, priv, &privLength) == Sorvex_Ok;
             benchmark::DoNotOptimize(priv);
             return ok;
         }},
        {"plain", [&] {
             std::size_t pubLength = 0;
             std::size_t privLength = 0;
             bool ok = PlainGenerateKeyPair(drbg, pub, &pubLength, priv, &privLength) == 0;
             benchmark::DoNotOptimize(priv);
             return ok;
         }},
        {"floor", [&] { return floor.Step(); }}};
    RunAlternating(state, 1, c);
}

} // namespace

void RegisterHandshakeBenchmarks() {
    using namespace names;
    // The argument is the batch of library steps per derivation beside them.
    auto add = [](const char* name, void (*fn)(benchmark::State&), void (*setup)(const benchmark::State&),
                  int batch) {
        benchmark::RegisterBenchmark(name, fn)->Setup(setup)->Arg(batch)->MinTime(kMinTime);
    };
    add(kClientBuild, ClientBuild, ClientUncached, 1);
    add(kServerUncached, ServerReception, ServerUncached, 1);
    add(kServerCached, ServerReception, ServerCached, kCachedBatch);
    add(kServerCachedNewSession, ServerReceptionNewSession, ServerCached, kCachedBatch);
    add(kUpdateUncached, Update, ServerUncached, 1);
    add(kUpdateCached, Update, ServerCached, kCachedBatch);
    add(kClientUncached, ClientReception, ClientUncached, 1);
    add(kClientCached, ClientReception, ClientCached, kCachedBatch);
    benchmark::RegisterBenchmark(kKeyGen, KeyGeneration)->Setup(ClientUncached)->MinTime(kMinTime);
}

} // namespace bench
