// SPDX-License-Identifier: Apache-2.0
#include "random.h"

#include "mbed_result.h"
#include "platform.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cstring>
#include <mutex>

namespace sorvex {
namespace {

constexpr std::size_t kEntropyLength = 48;
constexpr int kReseedInterval = 10000;
// The 10 characters and their terminating zero byte.
constexpr unsigned char kInitPersonalization[] = "talvo-ecdh";
static_assert(sizeof kInitPersonalization == 11);

struct Generator {
    std::mutex Lock;
    mbedtls_ctr_drbg_context Drbg{};     // LibraryDrbg
    mbedtls_entropy_context Entropy{};   // LibraryEntropy
    bool EntropyReady = false;           // sources installed
    bool Seeded = false;                 // Drbg holds a seeded state
    std::uint64_t SeededIn = 0;          // the process that seeded it
};

// Constant-initialised where std::mutex allows it (Linux); on Windows it is
// set up when the DLL loads, before any export can run.
Generator g_generator;

#if defined(SORVEX_DETERMINISTIC_RANDOM)
// Set only by the fuzz build (fuzz/CMakeLists.txt), which builds nothing
// that could be shipped: a fixed entropy input makes every run of a fuzz
// target draw the same bytes, so that a finding replays exactly.
int FixedEntropy(void*, unsigned char* out, std::size_t length) noexcept {
    std::memset(out, 0x5A, length);
    return 0;
}
constexpr auto kEntropySource = FixedEntropy;
#else
constexpr auto kEntropySource = mbedtls_entropy_func;
#endif

// Caller holds g_generator.Lock. mbed TLS allows a context to be seeded
// once only, so a fresh seeding starts from an emptied context.
bool SeedLocked(Bytes personalization) noexcept {
    Generator& g = g_generator;
    mbedtls_ctr_drbg_free(&g.Drbg);
    mbedtls_ctr_drbg_init(&g.Drbg);
    g.Seeded = false;
    if (!g.EntropyReady) return false;
    mbedtls_ctr_drbg_set_entropy_len(&g.Drbg, kEntropyLength);
    mbedtls_ctr_drbg_set_reseed_interval(&g.Drbg, kReseedInterval);
    int ret = MbedCall(FaultPoint::Drbg, [&] {
        return mbedtls_ctr_drbg_seed(&g.Drbg, kEntropySource, &g.Entropy, personalization.data(),
                                     personalization.size());
    });
    if (ret != 0) {
        mbedtls_ctr_drbg_free(&g.Drbg);
        mbedtls_ctr_drbg_init(&g.Drbg);
        return false;
    }
    g.Seeded = true;
    g.SeededIn = CurrentProcessId();
    return true;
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
    const int ret = MbedCall(FaultPoint::Drbg, [&] {
        unsigned char id[sizeof process];
        std::memcpy(id, &process, sizeof id);
        return mbedtls_ctr_drbg_reseed(&g.Drbg, id, sizeof id);
    });
    if (ret != 0) {
        mbedtls_ctr_drbg_free(&g.Drbg);
        mbedtls_ctr_drbg_init(&g.Drbg);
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
    mbedtls_ctr_drbg_free(&g.Drbg);
    if (g.EntropyReady) mbedtls_entropy_free(&g.Entropy);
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
        mbedtls_ctr_drbg_init(&g.Drbg);
        mbedtls_entropy_init(&g.Entropy);
        g.EntropyReady = true;
        ctx.MasterKeyCacheCapacity.store(capacity);
    }
    return SeedLocked(Bytes(kInitPersonalization, sizeof kInitPersonalization)) ? Sorvex_Ok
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
    return SeedLocked(personalization) ? Sorvex_Ok : Sorvex_ErrDrbgSeed;
}

Result DrawRandom(MutableBytes out) noexcept {
    Generator& g = g_generator;
    std::lock_guard<std::mutex> lock(g.Lock);
    if (!g.Seeded || !ReseedInChildLocked()) return Sorvex_ErrRandom;
    const int ret = MbedCall(FaultPoint::Drbg, [&] { return mbedtls_ctr_drbg_random(&g.Drbg, out.data(), out.size()); });
    return ret == 0 ? Sorvex_Ok : Sorvex_ErrRandom;
}

int DrawRandomForMbed(void* source, unsigned char* out, std::size_t length) noexcept {
    if (DrawRandom(MutableBytes(out, length)) == Sorvex_Ok) return 0;
    static_cast<RandomSource*>(source)->Refused = true;
    return MBEDTLS_ERR_CTR_DRBG_ENTROPY_SOURCE_FAILED;
}

void WipeGenerator() noexcept {
    std::lock_guard<std::mutex> lock(g_generator.Lock);
    ReleaseLocked();
}

} // namespace sorvex
