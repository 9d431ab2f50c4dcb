// SPDX-License-Identifier: Apache-2.0
// The allocation-failure sweep: for each step, every allocation it makes is
// failed in turn (the k-th, for every k, one at a time), through the
// shipped library's exports. Each run must either report 28 and change
// nothing (outputs untouched, no block left behind) and then succeed when
// called again, or absorb the failure where that is documented (the master
// key cache is only a shortcut; mbed TLS retries one key parser) and give
// the right result all the same. Each step prints what it saw.
#include "alloc/failing_allocator.h"
#include "package/package_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

// One run of a step, prepared before the allocations are counted: Run calls
// the export and nothing else; Right tells whether a successful run gave
// the right result; Untouched whether a refused run changed nothing. An
// export without a result has Outcome, which tells the code it stands for
// once the count has stopped.
struct Trial {
    std::function<std::uint32_t()> Run;
    std::function<bool()> Right;
    std::function<bool()> Untouched;
    std::function<std::uint32_t()> Outcome = nullptr;
};

// Two data Sessions of the fixture and a 1200-byte body between them.
struct DataPath {
    SessionPtr From = FixtureDataSession(), To = FixtureDataSession();
    ByteVector Data = Pattern(1200, 4);
    ByteVector Package = ByteVector(1200 + SORVEX_DATA_OVERHEAD);
    ByteVector Body = ByteVector(SORVEX_DATA_MAX);
    std::uint32_t Length = 0, BodyLength = kUntouchedLength;
    std::uint32_t Seal() {
        return Sorvex_EncECDHDataPackage(From.get(), Data.data(), 1200, Package.data(), &Length);
    }
    std::uint32_t Open() {
        return Sorvex_DecECDHPackage(To.get(), Package.data(), Length, Body.data(), &BodyLength);
    }
};

struct Step {
    const char* Name;
    std::function<void()> Start; // the library state, once
    std::function<Trial()> Prepare;
};

void PrintTo(const Step& step, std::ostream* os) { *os << step.Name; }

PublicKeyBytes PeerOf(Sorvex_Session session) {
    PublicKeyBytes peer{};
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_GetPeerPublickey(session, peer.data(), &length), Sorvex_Ok);
    return peer;
}

bool Cached(const PublicKeyBytes& peer) {
    KeyBytes out{};
    return Sorvex_GetMTKey(peer.data(), out.data()) == Sorvex_Ok;
}

// Empties the master key cache (installing the own key pair does), so that
// every run of a reception finds it as the first did.
void EmptyCache() { InstallOwnKeyPair(FixtureClientKeyPair()); }

// The received package in an exactly sized copy and an out buffer, with
// the Session it arrives on.
struct Reception {
    SessionPtr Session = NewSession();
    HeapBytes In;
    HeapBytes Out{SORVEX_DATA_MAX, kSentinel};
    std::uint32_t OutLength = kUntouchedLength;
    explicit Reception(const ByteVector& package) : In(package.data(), package.size()) {}
    std::uint32_t Receive() {
        return Sorvex_DecECDHPackage(Session.get(), In.data(), static_cast<std::uint32_t>(In.size()), Out.data(),
                                     &OutLength);
    }
    bool OutUntouched() const { return Out.AllEqual(kSentinel) && OutLength == kUntouchedLength; }
};

Trial ReceptionTrial(const ByteVector& package, PublicKeyBytes sender, ByteVector body) {
    EmptyCache();
    auto r = std::make_shared<Reception>(package);
    return {[r] { return r->Receive(); },
            [r, sender, body] {
                return PeerOf(r->Session.get()) == sender && r->OutLength == body.size() &&
                       std::equal(body.begin(), body.end(), r->Out.data());
            },
            [r, sender] {
                return r->OutUntouched() && PeerOf(r->Session.get()) == PublicKeyBytes{} && !Cached(sender);
            }};
}

std::vector<Step> Steps() {
    return {
        {"KeyGeneration", [] { ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok); },
         [] {
             struct Out {
                 HeapBytes Pub{SORVEX_KEY_DER_MAX, kSentinel}, Priv{SORVEX_KEY_DER_MAX, kSentinel};
                 std::uint32_t PubLength = kUntouchedLength, PrivLength = kUntouchedLength;
             };
             auto o = std::make_shared<Out>();
             return Trial{[o] {
                              return Sorvex_GeneratePublicAndPrivateKey(o->Pub.data(), &o->PubLength, o->Priv.data(),
                                                                        &o->PrivLength);
                          },
                          [o] { return o->PubLength == SORVEX_PUBLIC_KEY_SIZE && o->PrivLength >= 118 &&
                                       o->PrivLength <= 122 && o->Pub.data()[0] == 0x30; },
                          [o] { return o->Pub.AllEqual(kSentinel) && o->Priv.AllEqual(kSentinel) &&
                                       o->PubLength == kUntouchedLength && o->PrivLength == kUntouchedLength; }};
         }},
        {"ClientDerivation", [] { StartFixtureClient(0); },
         [] {
             auto out = std::make_shared<KeyBytes>(FilledKey(kSentinel));
             return Trial{[out] { return Sorvex_GenerateMasterKey(fx::kServerPublicKeyDer.data(), out->data()); },
                          [out] { return *out == fx::kMasterKey; },
                          [out] { return *out == FilledKey(kSentinel); }};
         }},
        {"ServerDerivation", [] { StartFixtureServer(0, {fx::kRequestKeyId}); },
         [] {
             auto out = std::make_shared<KeyBytes>(FilledKey(kSentinel));
             return Trial{[out] {
                              return Sorvex_SrvGenerateMasterKey(fx::kRequestKeyId, fx::kClientPublicKeyDer.data(),
                                                                 out->data());
                          },
                          [out] { return *out == fx::kMasterKey; },
                          [out] { return *out == FilledKey(kSentinel); }};
         }},
        {"ClientReception", [] { StartFixtureClient(4); },
         [] { return ReceptionTrial(Vec(fx::kRequestUpdate), fx::kServerPublicKeyDer, {}); }},
        {"ServerReception", [] { StartFixtureServer(4, {fx::kRequestKeyId}); },
         [] { return ReceptionTrial(Vec(fx::kRequest300), fx::kClientPublicKeyDer, Vec(fx::kRequestPayload300)); }},
        {"ServerExportReception", [] { StartFixtureServer(4, {fx::kRequestKeyId}); },
         [] {
             EmptyCache();
             struct Out {
                 SessionPtr Session = NewSession();
                 HeapBytes In{fx::kRequest300.data(), fx::kRequest300.size()};
                 HeapBytes Body{300, kSentinel};
                 std::uint32_t BodyLength = kUntouchedLength;
                 KeyBytes Master = FilledKey(kSentinel), Key = FilledKey(kSentinel);
                 PublicKeyBytes Peer{};
             };
             auto o = std::make_shared<Out>();
             return Trial{[o] {
                              return Sorvex_SrvDecECDHReqPackage(o->Session.get(), o->In.data(), 300, o->Body.data(),
                                                                 &o->BodyLength, o->Master.data(), o->Key.data(),
                                                                 o->Peer.data());
                          },
                          [o] { return o->Key == fx::kSessionKey && o->Master == fx::kMasterKey &&
                                       o->Body.ToVector() == Vec(fx::kRequestPayload300); },
                          [o] { return o->Body.AllEqual(kSentinel) && o->BodyLength == kUntouchedLength &&
                                       o->Master == FilledKey(kSentinel) && o->Key == FilledKey(kSentinel) &&
                                       o->Peer == PublicKeyBytes{} && !Cached(fx::kClientPublicKeyDer); }};
         }},
        {"RequestBuild", [] { StartFixtureClient(0); },
         [] {
             struct Out {
                 SessionPtr Session = NewSession();
                 HeapBytes Package{SORVEX_REQUEST_OVERHEAD + 300, kSentinel};
                 std::uint32_t Length = kUntouchedLength;
             };
             auto o = std::make_shared<Out>();
             return Trial{[o] {
                              return Sorvex_EncECDHReqPackage(o->Session.get(), fx::kRequestKeyId,
                                                              fx::kMasterKey.data(), fx::kSessionKey.data(),
                                                              fx::kRequestPayload300.data(), 300, o->Package.data(),
                                                              &o->Length);
                          },
                          [o] { return o->Package.ToVector() == Vec(fx::kRequest300); },
                          [o] { return o->Length == kUntouchedLength; }};
         }},
        {"Update", [] { StartFixtureServer(4, {fx::kRequestKeyId, fx::kUpdateKeyId}); },
         [] {
             struct Out {
                 SessionPtr Session = NewSession();
                 HeapBytes Package{SORVEX_REQUEST_OVERHEAD, kSentinel};
                 std::uint32_t Length = kUntouchedLength;
             };
             auto o = std::make_shared<Out>();
             EXPECT_EQ(Receive(o->Session.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);
             EmptyCache();
             return Trial{[o] {
                              return Sorvex_UpdateECDHReqPackage(o->Session.get(), fx::kUpdateKeyId,
                                                                 fx::kClientPublicKeyDer.data(), o->Package.data(),
                                                                 &o->Length);
                          },
                          [o] { return o->Package.ToVector() == Vec(fx::kRequestUpdate); },
                          [o] { return o->Package.AllEqual(kSentinel) && o->Length == kUntouchedLength; }};
         }},
        {"SessionCreation", [] {},
         [] {
             auto s = std::make_shared<SessionPtr>();
             return Trial{[s] {
                              s->reset(Sorvex_CreateSession());
                              return *s != nullptr ? std::uint32_t{Sorvex_Ok} : std::uint32_t{Sorvex_ErrOutOfMemory};
                          },
                          [s] { return *s != nullptr; }, [s] { return *s == nullptr; }};
         }},
        {"CacheSave", [] { ASSERT_EQ(Sorvex_InitLib(4), Sorvex_Ok); },
         [] {
             EmptyCache();
             return Trial{[] { return Sorvex_SaveMTKey(fx::kServerPublicKeyDer.data(), fx::kMasterKey.data()); },
                          [] { return Cached(fx::kServerPublicKeyDer); },
                          [] { return !Cached(fx::kServerPublicKeyDer); }};
         }},
        {"KeyTableInsert", [] { ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok); },
         [] {
             // The export has no result: a refused insert leaves no entry.
             Sorvex_FiniLib() == Sorvex_Ok ? void() : ADD_FAILURE();
             EXPECT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
             auto pair = std::make_shared<KeyPair>(FixtureServerKeyPair());
             const auto present = [] {
                 KeyBytes out{};
                 return Sorvex_SrvGenerateMasterKey(9, fx::kClientPublicKeyDer.data(), out.data()) == Sorvex_Ok;
             };
             return Trial{[pair] {
                              InstallServerKeyPair(9, *pair);
                              return std::uint32_t{Sorvex_Ok};
                          },
                          present, [present] { return !present(); },
                          [present] { return present() ? std::uint32_t{Sorvex_Ok} : std::uint32_t{Sorvex_ErrOutOfMemory}; }};
         }},
        // A Session makes its body cipher and tag state with its first data
        // package, all or nothing: the first seal and the first open are
        // swept on their own, then seal + open on Sessions that have them.
        {"FirstDataSeal", [] {},
         [] {
             auto o = std::make_shared<DataPath>();
             return Trial{[o] { return o->Seal(); }, [o] { return o->Length == o->Package.size(); },
                          [] { return true; }};
         }},
        {"FirstDataOpen", [] {},
         [] {
             auto o = std::make_shared<DataPath>();
             EXPECT_EQ(o->Seal(), Sorvex_Ok);
             return Trial{[o] { return o->Open(); }, [o] { return o->Body == o->Data; },
                          [o] { return o->BodyLength == kUntouchedLength; }};
         }},
        {"DataSealAndOpen", [] {},
         [] {
             auto o = std::make_shared<DataPath>();
             EXPECT_EQ(o->Seal(), Sorvex_Ok);
             EXPECT_EQ(o->Open(), Sorvex_Ok);
             return Trial{[o] {
                              const std::uint32_t r = o->Seal();
                              return r != Sorvex_Ok ? r : o->Open();
                          },
                          [o] { return o->Body == o->Data; }, [] { return true; }};
         }},
    };
}

class AllocationSweep : public ::testing::TestWithParam<Step> {};

TEST_P(AllocationSweep, EveryAllocationFailedInTurn) {
    const Step& step = GetParam();
    step.Start();
    ASSERT_FALSE(HasFailure());

    // A clean run: the step succeeds, and how many allocations it makes.
    std::uint64_t clean = 0;
    {
        Trial t = step.Prepare();
        StartCountingAllocations(0);
        const std::uint32_t code = t.Run();
        clean = StopCountingAllocations().Allocations;
        ASSERT_EQ(code, Sorvex_Ok);
        ASSERT_TRUE(t.Right());
    }

    // Then the k-th allocation fails, for every k the step reaches (the
    // count can vary a little between runs: the blinding of the elliptic
    // curve arithmetic is random).
    // SORVEX_ALLOC_SWEEP_RETRY_EVERY=n: the call right after a refusal is
    // repeated for every n-th k only (the sanitizer stage, where each call
    // is slower, uses it; the suite repeats it for every k).
    const char* every = std::getenv("SORVEX_ALLOC_SWEEP_RETRY_EVERY");
    const std::uint64_t retryEvery = every != nullptr && std::atoi(every) > 0 ? std::uint64_t(std::atoi(every)) : 1;
    std::map<std::uint32_t, std::uint64_t> refused;
    std::uint64_t absorbed = 0, notReached = 0, retried = 0, k = 1;
    for (;; ++k) {
        Trial t = step.Prepare();
        const std::int64_t before = LiveBlocks();
        StartCountingAllocations(k);
        std::uint32_t code = t.Run();
        const AllocationCount count = StopCountingAllocations();
        const std::int64_t after = LiveBlocks();
        if (t.Outcome) code = t.Outcome();
        if (!count.Failed) {
            ASSERT_EQ(code, Sorvex_Ok) << "k = " << k;
            ASSERT_TRUE(t.Right()) << "k = " << k;
            ++notReached;
            if (k > clean) break;
            continue;
        }
        if (code == Sorvex_Ok) {
            ++absorbed;
            ASSERT_TRUE(t.Right()) << "k = " << k << ": the failure was absorbed with a wrong result";
            continue;
        }
        ++refused[code];
        ASSERT_EQ(code, Sorvex_ErrOutOfMemory) << "k = " << k;
#if !defined(SORVEX_TEST_BACKEND_OPENSSL)
        // (On OpenSSL the count moves with the dependency's own caches and
        // error records, and with the generator's state, which a failed
        // reseeding frees: leaks are left to the sanitizer stages there.)
        ASSERT_EQ(after, before) << "k = " << k << ": a refused call left blocks behind";
#else
        (void)before;
        (void)after;
#endif
        ASSERT_TRUE(t.Untouched()) << "k = " << k;
        // The same call right after succeeds.
        if (k % retryEvery != 0 && k != 1) continue;
        ++retried;
        const std::uint32_t again = t.Run();
        ASSERT_EQ(t.Outcome ? t.Outcome() : again, Sorvex_Ok) << "k = " << k;
        ASSERT_TRUE(t.Right()) << "k = " << k;
    }
    std::string codes;
    for (const auto& [code, n] : refused) codes += " " + std::to_string(code) + " x" + std::to_string(n);
    std::printf("alloc-sweep %s: %llu allocations in a clean run; failed k = 1..%llu one at a time: refused with%s"
                " (%llu called again), absorbed x%llu, not reached x%llu\n",
                step.Name, static_cast<unsigned long long>(clean), static_cast<unsigned long long>(k - 1),
                codes.empty() ? " nothing" : codes.c_str(), static_cast<unsigned long long>(retried),
                static_cast<unsigned long long>(absorbed), static_cast<unsigned long long>(notReached));
}

INSTANTIATE_TEST_SUITE_P(Steps, AllocationSweep, ::testing::ValuesIn(Steps()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace sorvex_impl::test
