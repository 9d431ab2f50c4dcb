// SPDX-License-Identifier: Apache-2.0
// The data path: sealing and opening DataPackages through the exports,
// side by side with the plain mbed TLS sequence (a) and ChaCha20 alone (b)
// over the same bytes.
#include "alternating.h"
#include "bench_names.h"
#include "bench_setup.h"
#include "plain_baseline.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace bench {
namespace {

// Times sealing, opening and the two together for each payload size, as contenders that take turns
// over the same bytes. Registration binds an operation and a size to DataPath, which builds one
// Bench and wraps its methods in lambdas that return whether the step succeeded. The contenders
// share the Package and Out buffers and the sequence counter, so they cannot run concurrently.
// Opening also depends on order: the ring has to be read from its first package in a fresh replay
// window.
constexpr double kMinTime = 0.2;
// One batch opens every package of the ring once.
constexpr int kBatch = static_cast<int>(kOpenRingSize);

// Everything one benchmark works on. Sealers write into Package; openers
// read the ring of packages sealed once with increasing sequence numbers.
struct Bench {
    const Fixture& F = Shared();
    std::uint32_t Size;
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Package;
    std::vector<std::uint8_t> Out;
    std::vector<std::vector<std::uint8_t>> Ring;
    // Sender and Receiver are separate sessions over the same keys, so what one seals the other
    // can open while each keeps its own state.
    SessionPtr Sender = DataSession();
    SessionPtr Receiver = DataSession();
    // Incremented before use, so the first plain package carries 2. ChaCha advances the same
    // counter, which leaves gaps in the plain sequence but never repeats a number.
    std::uint32_t PlainSequence = 1;
    std::size_t LibNext = 0;
    std::size_t PlainNext = 0;

    // A session of its own seals the ring, so Sender's sequence is untouched when timing starts.
    // It can go at the end of the constructor, because the packages need only the shared keys to
    // be opened.
    explicit Bench(std::uint32_t size)
        : Size(size), Data(Payload(size)), Package(size + SORVEX_DATA_OVERHEAD), Out(size) {
        SessionPtr sealer = DataSession();
        Ring.resize(kOpenRingSize);
        for (auto& p : Ring) {
            p.resize(size + SORVEX_DATA_OVERHEAD);
            std::uint32_t length = 0;
            // The same payload is sealed each time; the packages differ through the sequence
            // number the sealer advances. Ring order is therefore sequence order.
            Check(Sorvex_EncECDHDataPackage(sealer.get(), Data.data(), size, p.data(), &length), "seal");
        }
    }

    bool SealLib() {
        std::uint32_t length = 0;
        bool ok = Sorvex_EncECDHDataPackage(Sender.get(), Data.data(), Size, Package.data(), &length) == Sorvex_Ok;
        benchmark::DoNotOptimize(Package.data());
        return ok;
    }
    bool SealPlain() {
        bool ok = PlainSeal(F.SessionKey.data(), F.MasterKey.data(), ++PlainSequence, Data.data(), Size,
                            Package.data()) == 0;
        benchmark::DoNotOptimize(Package.data());
        return ok;
    }
    bool OpenLib() {
        // The index wraps at the ring size, but a second lap in the same window would present
        // packages already seen. RewindLib has to run before that happens.
        const auto& p = Ring[LibNext++ % Ring.size()];
        std::uint32_t outLength = 0;
        bool ok = Sorvex_DecECDHPackage(Receiver.get(), p.data(), static_cast<std::uint32_t>(p.size()), Out.data(),
                                        &outLength) == Sorvex_Ok;
        benchmark::DoNotOptimize(Out.data());
        return ok;
    }
    // The replay window refuses a package seen before: moving the session
    // key away and back starts a fresh window over the same keys.
    void RewindLib() {
        std::array<std::uint8_t, 32> other = F.SessionKey;
        // Flipping one bit yields a different key whatever the byte holds, 0x00 becoming 0x01 and
        // 0xFF becoming 0xFE, so the first of the two calls is a real key change.
        other[0] ^= 1;
        (void)Sorvex_SetSessionEncKey(Receiver.get(), other.data());
        (void)Sorvex_SetSessionEncKey(Receiver.get(), F.SessionKey.data());
        // The fresh window has to meet the ring from its lowest sequence number. Starting in the
        // middle would bring older numbers after newer ones at the wrap.
        LibNext = 0;
    }
    bool OpenPlain() {
        const auto& p = Ring[PlainNext++ % Ring.size()];
        // Success is the exact body length coming back, so an error code or a short body counts as
        // a failed step. No session is passed in, so the ring can be read again without renewing a
        // window.
        bool ok = PlainOpen(F.SessionKey.data(), F.MasterKey.data(), p.data(), static_cast<std::uint32_t>(p.size()),
                            Out.data()) == static_cast<int>(Size);
        benchmark::DoNotOptimize(Out.data());
        return ok;
    }
    bool SealOpenLib() {
        std::uint32_t length = 0;
        std::uint32_t outLength = 0;
        // The length written by the seal feeds the open, and a failed seal skips the open. Each
        // step makes a new package, so this contender needs no rewind between batches.
        bool ok = Sorvex_EncECDHDataPackage(Sender.get(), Data.data(), Size, Package.data(), &length) == Sorvex_Ok &&
                  Sorvex_DecECDHPackage(Receiver.get(), Package.data(), length, Out.data(), &outLength) == Sorvex_Ok;
        benchmark::DoNotOptimize(Out.data());
        return ok;
    }
    // PlainSeal reports no length, so the whole Package is opened. That works because the
    // constructor sized it to exactly the body plus the overhead.
    bool SealOpenPlain() { return SealPlain() && PlainOpen(F.SessionKey.data(), F.MasterKey.data(), Package.data(),
                                                           static_cast<std::uint32_t>(Package.size()),
                                                           Out.data()) == static_cast<int>(Size); }
    bool ChaCha(int passes) {
        ++PlainSequence;
        PlainChaCha20(F.SessionKey.data(), PlainSequence, Data.data(), Size, Package.data());
        // ChaCha20 XORs a keystream, so a second pass with the same key and sequence turns Package
        // back into the payload in Out. Incrementing between the passes would break that.
        if (passes == 2) PlainChaCha20(F.SessionKey.data(), PlainSequence, Package.data(), Size, Out.data());
        benchmark::DoNotOptimize(Package.data());
        benchmark::DoNotOptimize(Out.data());
        return true;
    }
};

enum class Op { Seal, Open, SealOpen };

void DataPath(benchmark::State& state, Op op, std::uint32_t size) {
    // The lambdas below hold only a raw pointer, so the Bench must outlive the run. Being declared
    // before the contenders, it is also destroyed after them.
    auto b = std::make_unique<Bench>(size);
    Bench* p = b.get();
    std::vector<Contender> c;
    switch (op) {
    case Op::Seal:
        c.push_back({"lib", [p] { return p->SealLib(); }});
        c.push_back({"plain", [p] { return p->SealPlain(); }});
        c.push_back({"chacha", [p] { return p->ChaCha(1); }});
        break;
    case Op::Open:
        // The extra callback rewinds the ring and the window. The plain contender resets its index
        // in the same place, so both walk the same packages.
        c.push_back({"lib", [p] { return p->OpenLib(); }, [p] { p->RewindLib(); }});
        c.push_back({"plain", [p] { return p->OpenPlain(); }, [p] { p->PlainNext = 0; }});
        // Encrypting and decrypting are the same XOR, so one pass over the payload serves as the
        // cipher cost of an open as well.
        c.push_back({"chacha", [p] { return p->ChaCha(1); }});
        break;
    case Op::SealOpen:
        c.push_back({"lib", [p] { return p->SealOpenLib(); }});
        c.push_back({"plain", [p] { return p->SealOpenPlain(); }});
        c.push_back({"chacha", [p] { return p->ChaCha(2); }});
        break;
    }
    RunAlternating(state, kBatch, c);
}

} // namespace

void RegisterDataPathBenchmarks() {
    for (std::uint32_t size : kDataSizes) {
        // The temporary name lasts until the end of the statement, and the registered benchmark
        // keeps its own copy. The library may call DataPath several times while it settles the
        // iteration count, and each call builds a new Bench.
        benchmark::RegisterBenchmark(DataName("seal", size).c_str(), DataPath, Op::Seal, size)->MinTime(kMinTime);
        benchmark::RegisterBenchmark(DataName("open", size).c_str(), DataPath, Op::Open, size)->MinTime(kMinTime);
        benchmark::RegisterBenchmark(DataName("sealopen", size).c_str(), DataPath, Op::SealOpen, size)
            ->MinTime(kMinTime);
    }
}

} // namespace bench
