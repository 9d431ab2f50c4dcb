// SPDX-License-Identifier: Apache-2.0
// Every error path of the dependency calls, produced through the exports:
// a chosen call fails (as an error, or as out of memory), the export gives
// the code of the first failing step, writes nothing it must not, and the
// same call succeeds once the fault is gone. Several faults armed at once
// show the order of the steps: the earliest decides.
#include "faults/fault_support.h"
#include "package/package_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;
using P = FaultPoint;
// A Fault whose third member is left out fails as a plain error, the default of Kind. With kOom
// the rows below expect Sorvex_ErrOutOfMemory, whichever step it hits.
constexpr FaultKind kOom = FaultKind::OutOfMemory;

// GoogleTest takes the row's Name as part of the test's name, so names must be unique within a
// suite and hold only letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.Name; }

// The armed faults are global to the process. Clearing them in TearDown also covers a test body
// that a failed ASSERT left between Arm and Disarm, so the next test does not inherit them.
class Disarming : public ::testing::TestWithParam<FaultCase> {
protected:
    void TearDown() override { Disarm(); }
};

// ---- Key generation -------------------------------------------------------

class KeyGeneration : public Disarming {};

// InitLib runs before Arm, so its own seeding does not use up the Drbg call that a row counts. In
// the rows, Drbg call 1 is then the reseed inside the export and call 2 the draw for the new key.
TEST_P(KeyGeneration, FailsAtTheFirstFailingStep) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    // Buffers and lengths start from known marks, so that a write by a failing call shows even
    // when the export returns the right code.
    HeapBytes pub(SORVEX_KEY_DER_MAX, kSentinel), priv(SORVEX_KEY_DER_MAX, kSentinel);
    std::uint32_t pubLength = kUntouchedLength, privLength = kUntouchedLength;
    Arm(GetParam().Faults);
    EXPECT_EQ(Sorvex_GeneratePublicAndPrivateKey(pub.data(), &pubLength, priv.data(), &privLength), GetParam().Want);
    // Shows that the row's fault was really reached. It is "at least one" because with two faults
    // armed the earlier one ends the call and the later one never fires.
    EXPECT_GE(InjectedCount(), 1u);
    Disarm();
    // The public key is delivered only when the private key's DER failed.
    const auto& faults = GetParam().Faults;
    // The first DER write is the public key's, the second the private key's. PrivateKeyDer arms
    // write 2, so the public key is already out; GenerationBeforeDer arms write 1 and stops even
    // earlier, so nothing is.
    const bool publicDelivered = std::any_of(faults.begin(), faults.end(), [](const Fault& f) {
        return f.Point == P::DerWrite && f.Nth == 2;
    });
    // Compares two booleans, so it checks both directions: an undelivered public key leaves the
    // marks whole, a delivered one must have changed them.
    EXPECT_EQ(pub.AllEqual(kSentinel), !publicDelivered);
    EXPECT_EQ(pubLength == kUntouchedLength, !publicDelivered);
    EXPECT_TRUE(priv.AllEqual(kSentinel));
    EXPECT_EQ(privLength, kUntouchedLength);
    EXPECT_EQ(Sorvex_GeneratePublicAndPrivateKey(pub.data(), &pubLength, priv.data(), &privLength), Sorvex_Ok);
}

// The two-fault rows list the later step first. SetupBeforeGeneration arms KeyGen and then
// KeySetup and still expects Sorvex_ErrPkSetup, so the library's order of steps decides, not the
// order of arming.
INSTANTIATE_TEST_SUITE_P(
    Faults, KeyGeneration,
    ::testing::Values(FaultCase{"Reseed", {{P::Drbg, 1}}, Sorvex_ErrDrbgSeed},
                      FaultCase{"KeySetup", {{P::KeySetup, 1}}, Sorvex_ErrPkSetup},
                      FaultCase{"KeySetupOutOfMemory", {{P::KeySetup, 1, kOom}}, Sorvex_ErrOutOfMemory},
                      FaultCase{"Generation", {{P::KeyGen, 1}}, Sorvex_ErrKeyGen},
                      FaultCase{"GenerationOutOfMemory", {{P::KeyGen, 1, kOom}}, Sorvex_ErrOutOfMemory},
                      FaultCase{"DrawRefused", {{P::Drbg, 2}}, Sorvex_ErrRandom},
                      FaultCase{"PublicKeyDer", {{P::DerWrite, 1}}, Sorvex_ErrWritePBKey},
                      FaultCase{"PrivateKeyDer", {{P::DerWrite, 2}}, Sorvex_ErrWritePRKey},
                      FaultCase{"PrivateKeyDerOutOfMemory", {{P::DerWrite, 2, kOom}}, Sorvex_ErrOutOfMemory},
                      FaultCase{"SetupBeforeGeneration", {{P::KeyGen, 1}, {P::KeySetup, 1}}, Sorvex_ErrPkSetup},
                      FaultCase{"GenerationBeforeDer", {{P::DerWrite, 1}, {P::KeyGen, 1}}, Sorvex_ErrKeyGen}),
    CaseName);

// ---- Master key derivations ------------------------------------------------

class Derivation : public Disarming {};

// One table serves both exports. The keys are installed before Arm because an installation parses
// keys too and would use up DerParse call 1, which is meant for the peer key.
TEST_P(Derivation, ClientAndServerSideGiveTheSameCodes) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    InstallOwnKeyPair(FixtureClientKeyPair());
    for (bool server : {false, true}) {
        SCOPED_TRACE(server ? "server side" : "client side");
        // Filled anew for each side; otherwise the server side would start from the master key the
        // client side has just written.
        KeyBytes out = FilledKey(kSentinel);
        const auto derive = [&] {
            // The server's private key with the client's public key, and the reverse, agree on one
            // ECDH secret, so both sides must end at the same fx::kMasterKey.
            return server ? Sorvex_SrvGenerateMasterKey(fx::kRequestKeyId, fx::kClientPublicKeyDer.data(), out.data())
                          : Sorvex_GenerateMasterKey(fx::kServerPublicKeyDer.data(), out.data());
        };
        Arm(GetParam().Faults);
        EXPECT_EQ(derive(), GetParam().Want);
        Disarm();
        // A failed derivation leaves the caller's buffer alone, and the same call then succeeds
        // without a new installation: the fault did not damage the installed key.
        EXPECT_EQ(out, FilledKey(kSentinel));
        EXPECT_EQ(derive(), Sorvex_Ok);
        EXPECT_EQ(out, fx::kMasterKey);
    }
}

// Drbg call 1 gives Sorvex_ErrRandom here but Sorvex_ErrDrbgSeed in KeyGeneration: a derivation
// starts with the blinding draw, key generation with a reseed.
INSTANTIATE_TEST_SUITE_P(
    Faults, Derivation,
    // The private keys were parsed when they were installed (see
    // InstalledKeyParse below): the derivation parses the peer key only.
    ::testing::Values(FaultCase{"PeerKeyParse", {{P::DerParse, 1}}, Sorvex_ErrKeyParse},
                      FaultCase{"ParseOutOfMemory", {{P::DerParse, 1, kOom}}, Sorvex_ErrOutOfMemory},
                      FaultCase{"Ecdh", {{P::Ecdh, 1}}, Sorvex_ErrEcdh},
                      FaultCase{"EcdhOutOfMemory", {{P::Ecdh, 1, kOom}}, Sorvex_ErrOutOfMemory},
                      FaultCase{"BlindingDraw", {{P::Drbg, 1}}, Sorvex_ErrRandom},
                      FaultCase{"ParseBeforeEcdh", {{P::Ecdh, 1}, {P::DerParse, 1}}, Sorvex_ErrKeyParse}),
    CaseName);

// An installation whose parse fails: a key that does not parse is
// installed and every derivation with it reports so until a key is
// installed again; one whose parse runs out of memory is refused and leaves
// the earlier key in use. Both kinds of key behave the same.
class InstalledKeyParse : public Disarming {};

// Installs a good key, installs it again with the parse failing, and looks at what derivations do
// after that. The row's expected code also picks the branch: out of memory keeps the earlier key,
// a parse error replaces it.
TEST_P(InstalledKeyParse, OwnAndServerKeysBehaveTheSame) {
    StartFixtureServer(0, {});
    const KeyPair client = FixtureClientKeyPair();
    const KeyPair server = FixtureServerKeyPair();
    const bool outOfMemory = GetParam().Want == Sorvex_ErrOutOfMemory;
    for (bool serverSide : {false, true}) {
        SCOPED_TRACE(serverSide ? "server side" : "client side");
        // The server export returns nothing, so the lambda reports Sorvex_Ok for it. That is why
        // the code of the failing installation is compared on the client side only.
        const auto install = [&]() -> std::uint32_t {
            if (!serverSide)
                return Sorvex_SetPBKeyAndPRKey(client.Public.data(), SORVEX_PUBLIC_KEY_SIZE, client.Private.data(),
                                               static_cast<std::uint32_t>(client.Private.size()));
            Sorvex_SrvSetPBKeyAndPRKey(fx::kRequestKeyId, server.Public.data(), SORVEX_PUBLIC_KEY_SIZE,
                                       server.Private.data(), static_cast<std::uint32_t>(server.Private.size()));
            return Sorvex_Ok;
        };
        KeyBytes out = FilledKey(kSentinel);
        const auto derive = [&] {
            return serverSide
                       ? Sorvex_SrvGenerateMasterKey(fx::kRequestKeyId, fx::kClientPublicKeyDer.data(), out.data())
                       : Sorvex_GenerateMasterKey(fx::kServerPublicKeyDer.data(), out.data());
        };
        // Without a working key first, the out-of-memory branch would have no earlier key to fall
        // back on, and the parse branch could not show that a good key was replaced.
        ASSERT_EQ(install(), Sorvex_Ok);
        Arm(GetParam().Faults);
        const std::uint32_t installed = install();
        Disarm();
        if (!serverSide) EXPECT_EQ(installed, outOfMemory ? Sorvex_ErrOutOfMemory : Sorvex_Ok);
        if (outOfMemory) {
            // Memory is fine again: the earlier key still derives.
            EXPECT_EQ(derive(), Sorvex_Ok);
            EXPECT_EQ(out, fx::kMasterKey);
        } else {
            // The faults are already disarmed, so this code comes from the state the failed
            // installation left. The second call shows that the first did not repair or clear it.
            EXPECT_EQ(derive(), GetParam().Want);
            EXPECT_EQ(derive(), GetParam().Want);
            EXPECT_EQ(out, FilledKey(kSentinel));
        }
        ASSERT_EQ(install(), Sorvex_Ok);
        // After the out-of-memory branch the buffer already holds the master key. Without the
        // refill the last comparison would pass on those old bytes.
        out = FilledKey(kSentinel);
        EXPECT_EQ(derive(), Sorvex_Ok);
        EXPECT_EQ(out, fx::kMasterKey);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InstalledKeyParse,
    ::testing::Values(FaultCase{"Parse", {{P::DerParse, 1}}, Sorvex_ErrKeyParse},
                      FaultCase{"ParseOutOfMemory", {{P::DerParse, 1, kOom}}, Sorvex_ErrOutOfMemory}),
    CaseName);

// ---- Data packages ---------------------------------------------------------

class DataPackage : public Disarming {};

// The two halves leave different traces: a failed seal has written part of the package and used a
// sequence number, while a failed open must change nothing, neither the buffer nor the Session.
TEST_P(DataPackage, SealAndOpen) {
    // Sealing: the sequence number is used up, the header and the body are
    // written, the tag and the length are not.
    auto sender = FixtureDataSession();
    HeapBytes package(5 + SORVEX_DATA_OVERHEAD, kSentinel);
    std::uint32_t length = kUntouchedLength;
    Arm(GetParam().Faults);
    EXPECT_EQ(Sorvex_EncECDHDataPackage(sender.get(), fx::kDataPayloadHello.data(), 5, package.data(), &length),
              GetParam().Want);
    Disarm();
    EXPECT_EQ(length, kUntouchedLength);
    const ByteVector written = package.ToVector();
    // Header and body fill the first 16 bytes, 5 of them payload, and the tag the 32 after that.
    // The sizes add up to 48, which means a SORVEX_DATA_OVERHEAD of 43.
    EXPECT_EQ(ByteVector(written.begin() + 16, written.end()), ByteVector(32, kSentinel)) << "no tag";
    // Had the failed call given its sequence number back, this package would carry the earlier
    // number and differ from the fixture.
    const ByteVector next = Seal(sender.get(), Vec(fx::kDataPayloadHello));
    EXPECT_EQ(next, Vec(fx::kDataHelloSequence3));

    // Opening: nothing written, and the package opens afterwards.
    auto receiver = FixtureDataSession();
    Arm(GetParam().Faults);
    EXPECT_TRUE(Receive(receiver.get(), Vec(fx::kDataHello)).Untouched());
    Disarm();
    // The same package must still be accepted. If the failed attempt had entered its sequence
    // number in the replay window, this second reception would be refused as a replay.
    EXPECT_EQ(Receive(receiver.get(), Vec(fx::kDataHello)).Code, Sorvex_Ok);
}

// The tag takes two Hmac calls, the pad setup and then the digest. Both give the same code, and
// both come after the header and body are written.
INSTANTIATE_TEST_SUITE_P(Faults, DataPackage,
                         ::testing::Values(FaultCase{"PadSetup", {{P::Hmac, 1}}, Sorvex_ErrTagCompute},
                                           FaultCase{"Digest", {{P::Hmac, 2}}, Sorvex_ErrTagCompute}),
                         CaseName);

// ---- Request build and update ---------------------------------------------

class RequestBuild : public Disarming {};

// The same faults hit two exports: the client's request build and the server's update answer. Each
// must fail cleanly and afterwards produce the exact bytes of its fixture.
TEST_P(RequestBuild, BuildAndUpdate) {
    StartFixtureServer(0, {fx::kRequestKeyId, fx::kUpdateKeyId});
    InstallOwnKeyPair(FixtureClientKeyPair());
    Sorvex_SetUserType(0);
    auto session = NewSession();
    HeapBytes out(SORVEX_REQUEST_OVERHEAD + 300, kSentinel);
    std::uint32_t length = kUntouchedLength;
    const auto build = [&] {
        return Sorvex_EncECDHReqPackage(session.get(), fx::kRequestKeyId, fx::kMasterKey.data(),
                                        fx::kSessionKey.data(), fx::kRequestPayload300.data(), 300, out.data(),
                                        &length);
    };
    // The Session takes the build's keys only once it cannot fail any more.
    const KeyBytes held = FilledKey(0x5A);
    // A recognisable master key, different from the one the build is given, so that a Session that
    // took over the new keys too early shows in the comparison below.
    ASSERT_EQ(Sorvex_SetKeyPairForSession(session.get(), 9, fx::kServerPublicKeyDer.data(), held.data()), Sorvex_Ok);
    Arm(GetParam().Faults);
    EXPECT_EQ(build(), GetParam().Want);
    Disarm();
    EXPECT_EQ(length, kUntouchedLength);
    // Stricter than sealing a data package, where the header and body are already in the caller's
    // buffer when the tag fails: here not one byte may have changed.
    EXPECT_TRUE(out.AllEqual(kSentinel)) << "nothing written";
    std::uint8_t keyId = 0;
    PublicKeyBytes peer{};
    KeyBytes master{};
    ASSERT_EQ(Sorvex_GetKeyPairFromSession(session.get(), &keyId, peer.data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(master, held) << "the Session's master key as it was";

    // The server's update answer, from a received request.
    Sorvex_SetUserType(1);
    auto server = NewSession();
    // Must come before Arm: opening a request makes Aes and Hmac calls of its own and would use up
    // the armed ones. It also gives the Session the keys the answer is built from.
    ASSERT_EQ(Receive(server.get(), Vec(fx::kRequest300)).Code, Sorvex_Ok);
    Arm(GetParam().Faults);
    const Received update = BuildUpdate(server.get(), fx::kUpdateKeyId, fx::kClientPublicKeyDer.data());
    Disarm();
    EXPECT_EQ(update.Code, GetParam().Want);
    EXPECT_EQ(update.OutLength, kUntouchedLength);
    // The repeated call gives the fixture's bytes exactly, so the failed attempt used up nothing
    // that goes into the answer.
    const Received again = BuildUpdate(server.get(), fx::kUpdateKeyId, fx::kClientPublicKeyDer.data());
    EXPECT_EQ(again.Code, Sorvex_Ok);
    EXPECT_EQ(again.Out, Vec(fx::kRequestUpdate));

    Sorvex_SetUserType(0);
    // Builds in the Session and buffer of the failed attempt, after switching back to the client
    // role, and must still match the fixture byte for byte.
    EXPECT_EQ(build(), Sorvex_Ok);
    EXPECT_EQ(out.ToVector(), Vec(fx::kRequest300));
}

// Building encrypts first and computes the tag afterwards, so Aes wins when both are armed. A
// reception runs the other way round, see TagBeforeAes below.
INSTANTIATE_TEST_SUITE_P(
    Faults, RequestBuild,
    ::testing::Values(FaultCase{"Aes", {{P::Aes, 1}}, Sorvex_ErrAes},
                      FaultCase{"AesOutOfMemory", {{P::Aes, 1, kOom}}, Sorvex_ErrOutOfMemory},
                      FaultCase{"Tag", {{P::Hmac, 1}}, Sorvex_ErrTagCompute},
                      FaultCase{"AesBeforeTag", {{P::Hmac, 1}, {P::Aes, 1}}, Sorvex_ErrAes}),
    CaseName);

// ---- Request receptions ----------------------------------------------------

struct ReceptionCase {
    // A std::string because the name is put together at run time, such as "Server" and "Ecdh" to
    // "ServerEcdh"; FaultCase::Name only points to a literal.
    std::string Name;
    FaultCase Fault;
    // True for the server opening the client's request, false for the client opening the server's
    // update answer.
    bool Server;
};

// GoogleTest finds this through the namespace of ReceptionCase, so it has to stay in the same one.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const ReceptionCase& c, std::ostream* os) { *os << c.Name; }

class Reception : public ::testing::TestWithParam<ReceptionCase> {
protected:
    void TearDown() override { Disarm(); }
};

// Uses EXPECT because the fatal ASSERT macros can only be used in functions that return void.
PublicKeyBytes PeerOf(Sorvex_Session session) {
    PublicKeyBytes peer{};
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_GetPeerPublickey(session, peer.data(), &length), Sorvex_Ok);
    return peer;
}

TEST_P(Reception, RefusedWithNothingWritten) {
    const ReceptionCase& c = GetParam();
    // The cache is on: a refused request must not enter it.
    if (c.Server)
        StartFixtureServer(4, {fx::kRequestKeyId});
    else
        StartFixtureClient(4);
    const ByteVector request = c.Server ? Vec(fx::kRequest300) : Vec(fx::kRequestUpdate);
    // The sender's public key is what the cache files the master key under, so the lookups below
    // use it too.
    const PublicKeyBytes sender = c.Server ? fx::kClientPublicKeyDer : fx::kServerPublicKeyDer;
    // Created before Arm, so the Session's own allocations are not counted and Alloc call 1 is the
    // cache save.
    auto session = NewSession();
    Arm(c.Fault.Faults);
    const Received r = Receive(session.get(), request);
    Disarm();
    EXPECT_EQ(r.Code, c.Fault.Want);
    KeyBytes cached{};
    if (c.Fault.Want == Sorvex_Ok) {
        // An out-of-memory cache save is absorbed: the request opens, the
        // cache stays without it.
        EXPECT_EQ(PeerOf(session.get()), sender);
        // Finding nothing also proves that the fault fired, since the same reception without it
        // leaves the master key in the cache.
        EXPECT_EQ(Sorvex_GetMTKey(sender.data(), cached.data()), Sorvex_ErrMTKeyNotFound);
        return;
    }
    EXPECT_TRUE(r.Untouched());
    EXPECT_EQ(PeerOf(session.get()), PublicKeyBytes{});
    EXPECT_TRUE(HoldsNoKeys(session.get()));
    EXPECT_EQ(Sorvex_GetMTKey(sender.data(), cached.data()), Sorvex_ErrMTKeyNotFound);

    // The same Session takes the same request after the refusal. That the cache now holds the key
    // also shows that the earlier miss came from the refusal and not from a cache that was off.
    const Received again = Receive(session.get(), request);
    EXPECT_EQ(again.Code, Sorvex_Ok);
    EXPECT_EQ(PeerOf(session.get()), sender);
    EXPECT_EQ(Sorvex_GetMTKey(sender.data(), cached.data()), Sorvex_Ok);
    EXPECT_EQ(cached, fx::kMasterKey);
}

// Runs each of the 11 rows once per role, giving 22 cases; the role prefix keeps their names
// apart. TagBeforeAes arms the second Hmac call, so the whole tag is computed before the first Aes
// call. The cache save comes last, when the request is already open.
std::vector<ReceptionCase> ReceptionCases() {
    const std::vector<FaultCase> both = {
        {"KeyParse", {{P::DerParse, 1}}, Sorvex_ErrKeyParse},
        {"KeyParseOutOfMemory", {{P::DerParse, 1, kOom}}, Sorvex_ErrOutOfMemory},
        {"Ecdh", {{P::Ecdh, 1}}, Sorvex_ErrEcdh},
        {"EcdhOutOfMemory", {{P::Ecdh, 1, kOom}}, Sorvex_ErrOutOfMemory},
        {"BlindingDraw", {{P::Drbg, 1}}, Sorvex_ErrRandom},
        {"TagPads", {{P::Hmac, 1}}, Sorvex_ErrTagCompute},
        {"TagDigest", {{P::Hmac, 2}}, Sorvex_ErrTagCompute},
        {"Aes", {{P::Aes, 1}}, Sorvex_ErrAes},
        {"DerivationBeforeTag", {{P::Hmac, 1}, {P::Ecdh, 1}}, Sorvex_ErrEcdh},
        {"TagBeforeAes", {{P::Aes, 1}, {P::Hmac, 2}}, Sorvex_ErrTagCompute},
        {"CacheSaveOutOfMemoryIsAbsorbed", {{P::Alloc, 1}}, Sorvex_Ok},
    };
    std::vector<ReceptionCase> cases;
    for (bool server : {false, true})
        for (const FaultCase& c : both) cases.push_back({std::string(server ? "Server" : "Client") + c.Name, c, server});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, Reception, ::testing::ValuesIn(ReceptionCases()),
                         [](const auto& info) { return info.param.Name; });

class ServerExport : public Disarming {};

// The master key is derived before the tag and the decryption, so the Tag and Aes rows fail with
// that key already known inside the library. The untouched buffers show that outputs are handed
// over only after the last step has succeeded.
TEST_P(ServerExport, WritesNoBufferOfARefusedRequest) {
    StartFixtureServer(4, {fx::kRequestKeyId});
    auto session = NewSession();
    const ByteVector request = Vec(fx::kRequest300);
    HeapBytes in(request.data(), request.size());
    HeapBytes out(300, kSentinel);
    std::uint32_t outLength = kUntouchedLength;
    KeyBytes master = FilledKey(kSentinel), key = FilledKey(kSentinel);
    PublicKeyBytes peer{};
    const auto receive = [&] {
        // The length passed is the payload's 300 bytes; the request itself is longer by
        // SORVEX_REQUEST_OVERHEAD.
        return Sorvex_SrvDecECDHReqPackage(session.get(), in.data(), 300, out.data(), &outLength, master.data(),
                                           key.data(), peer.data());
    };
    Arm(GetParam().Faults);
    EXPECT_EQ(receive(), GetParam().Want);
    Disarm();
    EXPECT_TRUE(out.AllEqual(kSentinel));
    EXPECT_EQ(outLength, kUntouchedLength);
    EXPECT_EQ(master, FilledKey(kSentinel));
    EXPECT_EQ(key, FilledKey(kSentinel));
    EXPECT_EQ(peer, PublicKeyBytes{});
    EXPECT_EQ(receive(), Sorvex_Ok);
    EXPECT_EQ(key, fx::kSessionKey);
}

INSTANTIATE_TEST_SUITE_P(Faults, ServerExport,
                         ::testing::Values(FaultCase{"Derivation", {{P::Ecdh, 1}}, Sorvex_ErrEcdh},
                                           FaultCase{"Tag", {{P::Hmac, 1}}, Sorvex_ErrTagCompute},
                                           FaultCase{"Aes", {{P::Aes, 1}}, Sorvex_ErrAes},
                                           FaultCase{"OutOfMemory", {{P::DerParse, 1, kOom}},
                                                     Sorvex_ErrOutOfMemory}),
                         CaseName);

// ---- The library's own allocations and the generator ------------------------

TEST(LibraryFaults, SessionCreationReturnsNullAndTheNextSucceeds) {
    // With the second allocation failing the Session itself already exists, yet the caller must
    // still get null and not a Session without its window.
    for (std::uint32_t nth : {1u, 2u}) { // the Session, its replay window
        Arm({{P::Alloc, nth}});
        EXPECT_EQ(Sorvex_CreateSession(), nullptr) << nth;
        Disarm();
        EXPECT_NE(NewSession(), nullptr);
    }
}

TEST(LibraryFaults, CacheSaveAndKeyTableInsertOutOfMemory) {
    ASSERT_EQ(Sorvex_InitLib(4), Sorvex_Ok);
    const PublicKeyBytes peer = fx::kServerPublicKeyDer;
    KeyBytes out{};
    Arm({{P::Alloc, 1}});
    // An explicit save reports the failed allocation to the caller. The same failure during a
    // reception is absorbed, because there the cache is only a by-product.
    EXPECT_EQ(Sorvex_SaveMTKey(peer.data(), fx::kMasterKey.data()), Sorvex_ErrOutOfMemory);
    Disarm();
    EXPECT_EQ(Sorvex_GetMTKey(peer.data(), out.data()), Sorvex_ErrMTKeyNotFound);
    EXPECT_EQ(Sorvex_SaveMTKey(peer.data(), fx::kMasterKey.data()), Sorvex_Ok);

    // The table insert has no result: the table stays as it was.
    Arm({{P::Alloc, 1}});
    InstallServerKeyPair(fx::kRequestKeyId, FixtureServerKeyPair());
    Disarm();
    // A failed insert leaves no entry, hence Sorvex_ErrNoServerKey. A key whose parse failed does
    // have an entry and gives Sorvex_ErrKeyParse instead, see InstalledKeyParse.
    EXPECT_EQ(Sorvex_SrvGenerateMasterKey(fx::kRequestKeyId, fx::kClientPublicKeyDer.data(), out.data()),
              Sorvex_ErrNoServerKey);
    InstallServerKeyPair(fx::kRequestKeyId, FixtureServerKeyPair());
    EXPECT_EQ(Sorvex_SrvGenerateMasterKey(fx::kRequestKeyId, fx::kClientPublicKeyDer.data(), out.data()), Sorvex_Ok);
}

TEST(LibraryFaults, GeneratorSeedingAndDraws) {
    Arm({{P::Drbg, 1}});
    EXPECT_EQ(Sorvex_InitLib(0), Sorvex_ErrDrbgSeed);
    Disarm();
    KeyBytes key = FilledKey(kSentinel);
    // The fault is already disarmed, so this refusal comes from the generator's unseeded state.
    EXPECT_EQ(Sorvex_GenerateSessionKey(key.data()), Sorvex_ErrRandom) << "not seeded";
    EXPECT_EQ(Sorvex_InitLib(0), Sorvex_Ok) << "seeding is tried again";
    // Arming starts the count again. The generator is seeded by now, so Drbg call 1 is the draw
    // itself and the code is Sorvex_ErrRandom instead of Sorvex_ErrDrbgSeed.
    Arm({{P::Drbg, 1}});
    EXPECT_EQ(Sorvex_GenerateSessionKey(key.data()), Sorvex_ErrRandom);
    Disarm();
    EXPECT_EQ(key, FilledKey(kSentinel));
    EXPECT_EQ(Sorvex_GenerateSessionKey(key.data()), Sorvex_Ok);
    // A random key could equal the sentinel pattern, but the chance is negligible.
    EXPECT_NE(key, FilledKey(kSentinel));
}

#if !defined(_WIN32)
// After fork the child holds a copy of the parent's generator state and would draw the same bytes
// as the parent unless it reseeds. A failed reseed must therefore block draws and not fall back on
// the copied state.
TEST(LibraryFaults, AForkedChildWhoseReseedFailsDrawsNothingUntilSeededAgain) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    KeyBytes key{};
    ASSERT_EQ(Sorvex_GenerateSessionKey(key.data()), Sorvex_Ok);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child's first draw reseeds its copy of the generator; that
        // reseed fails here.
        KeyBytes out = FilledKey(kSentinel);
        // Armed after the fork, so it changes only the child's copy of the memory and the parent's
        // calls stay free of faults.
        Arm({{P::Drbg, 1}});
        const bool refused = Sorvex_GenerateSessionKey(out.data()) == Sorvex_ErrRandom && out == FilledKey(kSentinel);
        Disarm();
        // No fault is armed any more: the failed reseed has left the generator unseeded, and only
        // the InitLib below ends that.
        const bool stillRefused = Sorvex_GenerateSessionKey(out.data()) == Sorvex_ErrRandom;
        const bool seededAgain = Sorvex_InitLib(0) == Sorvex_Ok && Sorvex_GenerateSessionKey(out.data()) == Sorvex_Ok;
        // Ends the child here, so that it does not return into GoogleTest and run the remaining
        // tests a second time. The parent cannot see expectations that fail in the child, so the
        // result travels in the exit code.
        std::exit(refused && stillRefused && seededAgain ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails this check as well, since WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Sorvex_GenerateSessionKey(key.data()), Sorvex_Ok) << "the parent is not affected";
}
#endif

} // namespace
} // namespace sorvex_impl::test
