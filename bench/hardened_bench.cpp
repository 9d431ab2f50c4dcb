// SPDX-License-Identifier: Apache-2.0
// The hardened profile's data path against the base one on the same
// backend: seal on one Session and open on its peer, package by package,
// both through the exports and side by side, and beside them the AEADs a
// user could pick instead (libsodium's and OpenSSL's ChaCha20-Poly1305).
// Version 2 against version 1: the whole handshake uncached and the data
// path, side by side, through a copy of the library's package layer linked
// in (the exports speak version 2 with each other; a Session limited to
// version 1 is an internal seam).
#include "aead_peers.h"
#include "alternating.h"
#include "bench_names.h"
#include "bench_setup.h"

#include "core/context.h"
#include "core/lifecycle.h"
#include "keys/key_pair.h"
#include "keys/key_store.h"
#include "keys/server_key_table.h"
#include "package/package.h"
#include "session/session.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace bench {
namespace {

// Runs two comparisons that use separate library state. HardenedSealOpen goes through the exports
// and sets a hardened pair beside a base pair and two AEAD peers, while the version benchmarks
// drive the linked-in package layer with a context of its own. Both take their keys from the
// shared fixture and complete a handshake before any data is timed. The role belongs to the whole
// library or context and not to a session, so one thread plays client and server by switching it
// between steps.
constexpr double kMinTime = 0.2;
constexpr int kBatch = 64;

// A client and a server Session that ran the hardened handshake.
struct HardenedPair {
    SessionPtr Client;
    SessionPtr Server;
};

SessionPtr NewHardenedSession() {
    SessionPtr s(Sorvex_CreateSession());
    if (!s) throw std::runtime_error("Sorvex_CreateSession");
    // The profile is requested before any package passes, because the handshake that follows is
    // what settles the version.
    Check(Sorvex_SetSessionProfile(s.get(), SORVEX_PROFILE_REQUIRE), "Sorvex_SetSessionProfile");
    return s;
}

// Plays both ends in order: client request, server reception, server update, client acceptance.
// Configure switches the role before each change of side, and the two sessions live through those
// switches. The library is left in the client role.
HardenedPair Handshake() {
    const Fixture& f = Shared();
    HardenedPair p{NewHardenedSession(), NewHardenedSession()};
    std::vector<std::uint8_t> request(SORVEX_HARDENED_REQUEST_OVERHEAD), update(SORVEX_HARDENED_REQUEST_OVERHEAD);
    // The request is built with no body, so this small buffer is enough for what the receptions
    // write out.
    std::uint8_t out[16];
    std::uint32_t length = 0, outLength = 0;
    Configure(Role::Client, kCacheCapacity);
    Check(Sorvex_EncECDHReqPackage(p.Client.get(), kServerKeyId, f.MasterKey.data(), f.SessionKey.data(), nullptr, 0,
                                   request.data(), &length),
          "hardened request");
    Configure(Role::Server, kCacheCapacity);
    Check(Sorvex_DecECDHPackage(p.Server.get(), request.data(), length, out, &outLength), "hardened reception");
    // Reuses length, which now holds the size of the update and is what the client passes on
    // below.
    Check(Sorvex_UpdateECDHReqPackage(p.Server.get(), kServerKeyId, f.Client.Public.data(), update.data(), &length),
          "hardened update");
    Configure(Role::Client, kCacheCapacity);
    Check(Sorvex_DecECDHPackage(p.Client.get(), update.data(), length, out, &outLength), "acceptance");
    std::uint32_t active = 0;
    Check(Sorvex_GetSessionProfile(p.Client.get(), &active), "Sorvex_GetSessionProfile");
    // Without this check, a pair that settled on another version would be timed under the hardened
    // name.
    if (active != 2) throw std::runtime_error("the pair does not run hardened version 2");
    return p;
}

struct Bench {
    std::uint32_t Size;
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Package;
    std::vector<std::uint8_t> Out;
    // Built while the members are initialised, so the whole handshake is over before the first
    // timed step.
    HardenedPair Hardened = Handshake();
    SessionPtr BaseSender = DataSession();
    SessionPtr BaseReceiver = DataSession();
    // Each peer is built from the same session key and keeps its own state, so the two can be
    // compared byte for byte on their first package.
    SodiumAead Sodium{Shared().SessionKey.data()};
    OpenSslAead Evp{Shared().SessionKey.data()};
    // Holds the body and the tag only, for example 1216 bytes for a 1200-byte body if the tag is
    // 16. The AEAD peers write no package header, unlike the sessions that use Package.
    std::vector<std::uint8_t> Sealed;

    explicit Bench(std::uint32_t size)
        : Size(size), Data(Payload(size)), Package(size + SORVEX_HARDENED_DATA_OVERHEAD), Out(size),
          Sealed(size + kAeadTagSize) {
        // Both peers seal the first package under the same key and nonce:
        // the same bytes, and the body back, or they do not do the work.
        std::vector<std::uint8_t> other(Sealed.size());
        // The chain stops at the first failure. libsodium seals into other and OpenSSL into
        // Sealed, so both results are still there for the last comparison, while Out is checked
        // after each peer because the second one reuses it.
        if (!Sodium.SealOpen(Data.data(), Size, other.data(), Out.data()) || Out != Data ||
            !Evp.SealOpen(Data.data(), Size, Sealed.data(), Out.data()) || Out != Data || other != Sealed)
            throw std::runtime_error("the AEAD peers disagree");
    }

    bool Peer(bool sodium) {
        const bool ok = sodium ? Sodium.SealOpen(Data.data(), Size, Sealed.data(), Out.data())
                               : Evp.SealOpen(Data.data(), Size, Sealed.data(), Out.data());
        benchmark::DoNotOptimize(Out.data());
        return ok;
    }

    // Serves the hardened and the base pair alike. Package has room for the hardened overhead, and
    // length tells the receiver how much of it this package fills. Each call seals a new package,
    // so the receiver's replay window needs no reset.
    bool SealOpen(Sorvex_Session sender, Sorvex_Session receiver) {
        std::uint32_t length = 0;
        std::uint32_t outLength = 0;
        const bool ok =
            Sorvex_EncECDHDataPackage(sender, Data.data(), Size, Package.data(), &length) == Sorvex_Ok &&
            Sorvex_DecECDHPackage(receiver, Package.data(), length, Out.data(), &outLength) == Sorvex_Ok;
        benchmark::DoNotOptimize(Out.data());
        return ok;
    }
};

void HardenedSealOpen(benchmark::State& state, std::uint32_t size) {
    auto b = std::make_unique<Bench>(size);
    Bench* p = b.get();
    std::vector<Contender> c;
    // The client of the handshake seals and its server opens, so the two ends use the matching
    // halves of what they agreed.
    c.push_back({"hardened", [p] { return p->SealOpen(p->Hardened.Client.get(), p->Hardened.Server.get()); }});
    c.push_back({"base", [p] { return p->SealOpen(p->BaseSender.get(), p->BaseReceiver.get()); }});
    c.push_back({"sodium", [p] { return p->Peer(true); }});
    c.push_back({"evpaead", [p] { return p->Peer(false); }});
    RunAlternating(state, kBatch, c);
}

// ---- Version 2 against version 1, in the linked-in package layer ----------

namespace impl = sorvex_impl;

struct SessionDeleter {
    // These sessions come from the linked-in copy and have to go back through its own
    // DestroySession, not through the export that SessionPtr serves. The result is dropped because
    // a deleter has nowhere to report it.
    void operator()(impl::Session* s) const noexcept { (void)impl::DestroySession(s); }
};
using InternalSession = std::unique_ptr<impl::Session, SessionDeleter>;

// The linked-in copy's own context: the fixture's key pairs, no master key
// cache (every handshake derives).
void StartInternalCopy() {
    // The static initialiser runs once, however many benchmarks call this function. If it left by
    // an exception, the static would stay unset and the next call would try again.
    static const bool started = [] {
        const Fixture& f = Shared();
        impl::LibraryContext& ctx = impl::Context();
        Check(impl::InitLib(ctx, 0), "InitLib");
        // The client pair becomes the context's own pair and the server pair, private half
        // included, goes into the server key table. With both in place, one context can act as
        // either side.
        Check(impl::SetOwnKeyPair(f.Client.Public.data(), SORVEX_PUBLIC_KEY_SIZE, f.Client.Private.data(),
                                  static_cast<std::uint32_t>(f.Client.Private.size())),
              "SetOwnKeyPair");
        Check(impl::InstallServerKey(kServerKeyId, f.Server.Public.data(), SORVEX_PUBLIC_KEY_SIZE,
                                     f.Server.Private.data(), static_cast<std::uint32_t>(f.Server.Private.size())),
              "InstallServerKey");
        return true;
    }();
    (void)started;
}

InternalSession NewInternalSession(std::uint8_t version) {
    InternalSession s(impl::CreateSession(impl::Context()));
    if (!s) throw std::runtime_error("CreateSession");
    Check(impl::SetSessionProfile(s.get(), SORVEX_PROFILE_REQUIRE), "SetSessionProfile");
    // The cap is set on the new session before its handshake, since the version is agreed there.
    // Both ends receive the same cap.
    impl::LimitHardenedVersion(s->Hardened, version);
    return s;
}

// Request build, server reception, update, client reception: the pair
// then runs version.
struct InternalPair {
    InternalSession Client;
    InternalSession Server;
};
// Returns false if a package step fails or the pair settles on another version, but throws if a
// session cannot be set up. The context ends in the client role, even after a failed step, because
// the role switches stand outside the chain of conditions.
bool InternalHandshake(std::uint8_t version, InternalPair& p) {
    const Fixture& f = Shared();
    impl::LibraryContext& ctx = impl::Context();
    // Assigning the new pair destroys any sessions p held before, so no state carries over from an
    // earlier handshake.
    p = {NewInternalSession(version), NewInternalSession(version)};
    std::uint8_t request[SORVEX_HARDENED_REQUEST_OVERHEAD];
    std::uint8_t update[SORVEX_HARDENED_REQUEST_OVERHEAD];
    std::uint8_t out[16];
    std::uint32_t length = 0, updateLength = 0, outLength = 0, running = 0;
    impl::SetUserType(ctx, impl::kRoleClient);
    bool ok = impl::EncodeRequestPackage(ctx, p.Client.get(), kServerKeyId, f.MasterKey.data(), f.SessionKey.data(),
                                         nullptr, 0, request, &length) == Sorvex_Ok;
    impl::SetUserType(ctx, impl::kRoleServer);
    // Once ok is false, the remaining package calls are skipped, so no later step reads a buffer
    // that an earlier one failed to fill.
    ok = ok && impl::DecodePackage(ctx, p.Server.get(), request, length, out, &outLength) == Sorvex_Ok &&
         impl::UpdateRequestPackage(ctx, p.Server.get(), kServerKeyId, f.Client.Public.data(), update,
                                    &updateLength) == Sorvex_Ok;
    impl::SetUserType(ctx, impl::kRoleClient);
    // The client learns the outcome only from the update, so the version is read after this
    // reception. A result of 1 when 2 was asked for makes the step fail.
    ok = ok && impl::DecodePackage(ctx, p.Client.get(), update, updateLength, out, &outLength) == Sorvex_Ok &&
         impl::GetSessionProfile(p.Client.get(), &running) == Sorvex_Ok && running == version;
    return ok;
}

void HandshakeV2AgainstV1(benchmark::State& state) {
    StartInternalCopy();
    std::vector<Contender> c;
    c.push_back({"v2", [] {
                     // The pair is local to the step, so creating and destroying both sessions is
                     // part of the measured time, for version 1 in the same way.
                     InternalPair p;
                     return InternalHandshake(2, p);
                 }});
    c.push_back({"v1", [] {
                     InternalPair p;
                     return InternalHandshake(1, p);
                 }});
    // The batch is 8 handshakes instead of the 64 packages used for data, since each one creates
    // two sessions and derives keys afresh.
    RunAlternating(state, 8, c);
}

// Seal on the client, open on the server, for a pair of each version.
struct VersionedData {
    std::uint32_t Size;
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Package;
    std::vector<std::uint8_t> Out;
    InternalPair V1, V2;

    explicit VersionedData(std::uint32_t size)
        : Size(size), Data(Payload(size)), Package(size + SORVEX_HARDENED_DATA_OVERHEAD), Out(size) {
        // The context and its keys must exist before the handshakes below can create sessions in
        // it.
        StartInternalCopy();
        // A failed handshake stops the benchmark here, so the timed steps work only on pairs
        // confirmed to run their version.
        if (!InternalHandshake(1, V1) || !InternalHandshake(2, V2)) throw std::runtime_error("internal handshake");
    }
    // The client seals from its session alone, while the server's decode also takes the context
    // and so depends on the role set there.
    bool SealOpen(InternalPair& p) {
        std::uint32_t length = 0, outLength = 0;
        const bool ok =
            impl::EncodeDataPackage(p.Client.get(), Data.data(), Size, Package.data(), &length) == Sorvex_Ok &&
            impl::DecodePackage(impl::Context(), p.Server.get(), Package.data(), length, Out.data(), &outLength) ==
                Sorvex_Ok;
        benchmark::DoNotOptimize(Out.data());
        return ok;
    }
};

void DataV2AgainstV1(benchmark::State& state, std::uint32_t size) {
    auto d = std::make_unique<VersionedData>(size);
    VersionedData* p = d.get();
    // Building VersionedData left the context in the client role, and the timed opens are done by
    // the server session. The switch therefore has to follow the construction and come before the
    // run.
    impl::SetUserType(impl::Context(), impl::kRoleServer);
    std::vector<Contender> c;
    c.push_back({"v2", [p] { return p->SealOpen(p->V2); }});
    c.push_back({"v1", [p] { return p->SealOpen(p->V1); }});
    RunAlternating(state, kBatch, c);
}

} // namespace

void RegisterHardenedBenchmarks() {
    for (std::uint32_t size : kHardenedSizes)
        benchmark::RegisterBenchmark(HardenedName(size).c_str(), HardenedSealOpen, size)->MinTime(kMinTime);
    // The handshake carries no payload, so it is registered once and not for each size.
    benchmark::RegisterBenchmark(kHardenedVersionsHandshake, HandshakeV2AgainstV1)->MinTime(kMinTime);
    for (std::uint32_t size : kHardenedVersionSizes)
        benchmark::RegisterBenchmark(HardenedVersionsDataName(size).c_str(), DataV2AgainstV1, size)->MinTime(kMinTime);
}

} // namespace bench
