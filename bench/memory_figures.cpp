// SPDX-License-Identifier: Apache-2.0
#include "memory_figures.h"

#include "alloc_counter.h"
#include "bench_setup.h"
#include "plain_baseline.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace bench {
namespace {

// Measures heap use by reading an allocation counter before and after a call and taking the
// difference, first for creating a session, then for sealing and opening, and last for a server
// reception. Each library call is paired with its plain counterpart, and the results are compared
// byte for byte so that both are known to do the same work. The window size and the role are
// library-wide, so the order of the sections matters. The library is left as a server without a
// master key cache.
constexpr int kCalls = 1000;
constexpr std::uint32_t kSize = 1200;

HeapUse PerCall(const AllocCount& total, int calls) {
    // Divides as floating point, so a rare allocation still shows: 3 in 1000 calls give 0.003 and
    // not 0.
    return {static_cast<double>(total.Allocations) / calls, static_cast<double>(total.Bytes) / calls};
}

HeapUse SessionHeap() {
    const AllocCount before = ThreadAllocations();
    Sorvex_Session s = Sorvex_CreateSession();
    // Taken right after the creation, so neither the null check nor the destruction enters the
    // figure.
    const AllocCount used = ThreadAllocations() - before;
    if (s == nullptr) throw std::runtime_error("no Session could be created");
    (void)Sorvex_DestroySession(s);
    return PerCall(used, 1);
}

} // namespace

MemoryFigures MeasureMemory() {
    const Fixture& f = Shared();
    MemoryFigures m;

    // Has to come before the window size is changed, since a session takes the setting in force
    // when it is created.
    m.SessionDefaultWindow = SessionHeap();
    // 2n bits, of which a Session takes at most 65536.
    Sorvex_SetPacketWindowSize(m.LargestWindowBits / 2);
    // The setting is half the number of bits, so a largest window of 65536 bits is asked for as
    // 32768.
    m.SessionLargestWindow = SessionHeap();
    Sorvex_SetPacketWindowSize(1); // back to the default of 2 bits

    std::vector<std::uint8_t> data(kSize, 0xA5);
    std::vector<std::uint8_t> package(kSize + SORVEX_DATA_OVERHEAD);
    std::vector<std::uint8_t> plain(kSize + SORVEX_DATA_OVERHEAD);
    std::vector<std::uint8_t> out(kSize);
    // Created once the window is back at its default, so the largest window does not weigh on the
    // per-package figures.
    SessionPtr sender = DataSession();
    SessionPtr receiver = DataSession();
    // A Session makes its body cipher and tag state with its first data
    // package: the figures are those of every package after it.
    {
        std::uint32_t length = 0;
        std::uint32_t outLength = 0;
        Check(Sorvex_EncECDHDataPackage(sender.get(), data.data(), kSize, package.data(), &length), "seal");
        Check(Sorvex_DecECDHPackage(receiver.get(), package.data(), length, out.data(), &outLength), "open");
    }
    AllocCount seal, open, plainSeal, plainOpen;
    // Each reading closes one interval and opens the next: t to u is the seal, u to v the open, v
    // to w the plain seal and w to x the plain open. Anything that allocates must not be put
    // between two readings, or it is charged to that call.
    for (int i = 0; i < kCalls; ++i) {
        std::uint32_t length = 0;
        std::uint32_t outLength = 0;
        AllocCount t = ThreadAllocations();
        Check(Sorvex_EncECDHDataPackage(sender.get(), data.data(), kSize, package.data(), &length), "seal");
        AllocCount u = ThreadAllocations();
        Check(Sorvex_DecECDHPackage(receiver.get(), package.data(), length, out.data(), &outLength), "open");
        AllocCount v = ThreadAllocations();
        seal = seal + (u - t);
        open = open + (v - u);

        // The baseline writes the same bytes for the same sequence number.
        const std::uint32_t sequence = static_cast<std::uint32_t>(i) + 3;
        // The package sealed before the loop used up one number, so i = 0 pairs with 3 and i = 999
        // with 1002. Sealing one more package with sender beforehand would put the two out of step
        // and fail the comparison below.
        if (PlainSeal(f.SessionKey.data(), f.MasterKey.data(), sequence, data.data(), kSize, plain.data()) != 0)
            throw std::runtime_error("plain seal failed");
        AllocCount w = ThreadAllocations();
        // Opens the library's package and not the plain one, which also shows that the baseline
        // reads the same format.
        if (PlainOpen(f.SessionKey.data(), f.MasterKey.data(), package.data(), length, out.data()) !=
            static_cast<int>(kSize))
            throw std::runtime_error("plain open refuses the library's package");
        AllocCount x = ThreadAllocations();
        plainSeal = plainSeal + (w - v);
        plainOpen = plainOpen + (x - w);
        // Compares header, body and tag in full, after the last reading so that it stays out of
        // the figures.
        if (std::memcmp(plain.data(), package.data(), package.size()) != 0)
            throw std::runtime_error("plain seal differs from the library's package");
    }
    m.SealLibrary = PerCall(seal, kCalls);
    m.OpenLibrary = PerCall(open, kCalls);
    m.SealPlain = PerCall(plainSeal, kCalls);
    m.OpenPlain = PerCall(plainOpen, kCalls);

    // With no cache, each reception has to derive the master key, which is the work the plain ECDH
    // beside it does.
    Configure(Role::Server, 0);
    constexpr int kDerivations = 10;
    SessionPtr server(Sorvex_CreateSession());
    AllocCount reception, ecdh;
    // Made once outside the loop, so setting up the generator is not counted as part of a
    // derivation.
    PlainDrbg drbg;
    for (int i = 0; i < kDerivations; ++i) {
        // Runs before the first reading, so whatever it allocates is left out of the reception's
        // figure.
        Check(ForgetKeyPair(server.get()), "Sorvex_SetKeyPairForSession");
        std::uint32_t outLength = 0;
        AllocCount t = ThreadAllocations();
        Check(Sorvex_DecECDHPackage(server.get(), f.Request.data(), static_cast<std::uint32_t>(f.Request.size()),
                                    out.data(), &outLength),
              "server reception");
        AllocCount u = ThreadAllocations();
        std::uint8_t secret[32];
        // The server's private key and the client's public key give the same secret as the
        // opposite halves, so the result can be checked against the fixture's master key.
        if (PlainEcdh(drbg, f.Server.Private.data(), f.Server.Private.size(), f.Client.Public.data(), secret) != 0)
            throw std::runtime_error("plain ECDH failed");
        AllocCount v = ThreadAllocations();
        if (std::memcmp(secret, f.MasterKey.data(), sizeof secret) != 0)
            throw std::runtime_error("plain ECDH differs from the library's master key");
        reception = reception + (u - t);
        ecdh = ecdh + (v - u);
    }
    // Averaged over the 10 derivations of this loop, not the 1000 calls used for the packages.
    m.ServerReception = PerCall(reception, kDerivations);
    m.EcdhPlain = PerCall(ecdh, kDerivations);
    return m;
}

} // namespace bench
