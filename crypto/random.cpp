// SPDX-License-Identifier: Apache-2.0
#include "random.h"

#include "core/fault.h"
#include "core/platform.h"
#include "crypto/crypto.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace sorvex_impl {
namespace {

// The 10 characters and their terminating zero byte.
constexpr unsigned char kInitPersonalization[] = "talvo-ecdh";
static_assert(sizeof kInitPersonalization == 11);

// LibraryDrbg and LibraryEntropy live in the crypto layer; this is their
// lock and what the library knows of their state.
struct Generator {
    std::mutex Lock;
    bool EntropyReady = false;           // sources installed
    std::atomic<bool> Seeded{false};     // the generator holds a seeded state
    std::uint64_t SeededIn = 0;          // the process that seeded it
};

// Constant-initialised where std::mutex allows it (Linux); on Windows it is
// set up when the DLL loads, before any export can run.
Generator g_generator;

// Caller holds g_generator.Lock.
// Seeded changes only when the outcome is known, so that a reader without
// the lock (GeneratorSeeded) never sees a successful reseeding as a gap.
Result SeedLocked(Bytes personalization) noexcept {
    Generator& g = g_generator;
    if (!g.EntropyReady) {
        crypto::DrbgRelease();
        g.Seeded = false;
        return Sorvex_ErrDrbgSeed;
    }
    Result r = InjectedFailure(FaultPoint::Drbg, Sorvex_ErrDrbgSeed);
    if (r == Sorvex_Ok) r = crypto::DrbgSeed(personalization);
    if (r != Sorvex_Ok) {
        // Nothing of the old state may serve again; the sources stay.
        crypto::DrbgRelease();
        g.EntropyReady = crypto::DrbgSetUp();
    }
    g.Seeded = r == Sorvex_Ok;
    if (r == Sorvex_Ok) g.SeededIn = CurrentProcessId();
    return r;
}

// Caller holds g_generator.Lock. A forked child holds a copy of its
// parent's generator and would repeat the parent's output (the same session
// keys on both sides of a pre-fork server): before its first draw the child
// mixes fresh entropy into its copy. False when that fails; the generator
// then holds no usable state.
bool ReseedInChildLocked() noexcept {
    Generator& g = g_generator;
    const std::uint64_t process = CurrentProcessId();
    if (g.SeededIn == process) return true;
    unsigned char id[sizeof process];
    std::memcpy(id, &process, sizeof id);
    if (TakeFault(FaultPoint::Drbg) != FaultKind::None || !crypto::DrbgReseed(Bytes(id, sizeof id))) {
        g.Seeded = false;
        return false;
    }
    g.SeededIn = process;
    return true;
}

// Caller holds g_generator.Lock. Frees (and so wipes) generator and entropy
// context; the generator then refuses every draw until seeded again.
void ReleaseLocked() noexcept {
    Generator& g = g_generator;
    crypto::DrbgRelease();
    g.EntropyReady = false;
    g.Seeded = false;
}

} // namespace

Result StartGenerator(LibraryContext& ctx, std::uint8_t capacity) noexcept {
    Generator& g = g_generator;
    std::lock_guard<std::mutex> lock(g.Lock);
    if (ctx.InitDone.load() != 0) {
        if (g.Seeded) return Sorvex_Ok;
        // Marked but unseeded: seed again rather than report success over a
        // generator that cannot produce output.
    } else {
        ctx.InitDone.store(1);
        g.EntropyReady = crypto::DrbgSetUp();
        ctx.MasterKeyCacheCapacity.store(capacity);
    }
    // Sorvex_InitLib reports any failed seeding as 16.
    return SeedLocked(Bytes(kInitPersonalization, sizeof kInitPersonalization)) == Sorvex_Ok ? Sorvex_Ok
                                                                                 : Sorvex_ErrDrbgSeed;
}

Result StopGenerator(LibraryContext& ctx) noexcept {
    Generator& g = g_generator;
    std::lock_guard<std::mutex> lock(g.Lock);
    if (ctx.InitDone.load() == 0) return Sorvex_ErrNotInited;
    ReleaseLocked();
    ctx.InitDone.store(0);
    return Sorvex_Ok;
}

Result ReseedGenerator(Bytes personalization) noexcept {
    std::lock_guard<std::mutex> lock(g_generator.Lock);
    return SeedLocked(personalization);
}

Result DrawRandom(MutableBytes out) noexcept {
    Generator& g = g_generator;
    std::lock_guard<std::mutex> lock(g.Lock);
    if (!g.Seeded || !ReseedInChildLocked()) return Sorvex_ErrRandom;
    if (TakeFault(FaultPoint::Drbg) != FaultKind::None) return Sorvex_ErrRandom;
    return crypto::DrbgDraw(out) ? Sorvex_Ok : Sorvex_ErrRandom;
}

bool GeneratorSeeded() noexcept {
    return g_generator.Seeded.load();
}

void WipeGenerator() noexcept {
    std::lock_guard<std::mutex> lock(g_generator.Lock);
    ReleaseLocked();
}

} // namespace sorvex_impl
