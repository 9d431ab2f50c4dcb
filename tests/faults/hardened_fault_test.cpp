// SPDX-License-Identifier: Apache-2.0
// The hardened profile's dependency calls failing, through the exports:
// ChaCha20-Poly1305 (keying, sealing, opening) and HKDF / SHA-256 (the
// handshake's MAC keys, data keys and request hash). The export gives the
// code of the failing step, a refused package changes nothing, and the same
// call succeeds once the fault is gone.
#include "faults/fault_support.h"
#include "package/package_test_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;
using P = FaultPoint;
constexpr FaultKind kOom = FaultKind::OutOfMemory;
constexpr std::uint8_t kKeyId = 5;

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.Name; }

// Client and server in one process, the role switched before each step.
struct Sides {
    SessionPtr Client = NewSession();
    SessionPtr Server = NewSession();
    ByteVector Request;
    ByteVector Update;
};

Sides Start() {
    StartFixtureServer(8, {kKeyId});
    InstallOwnKeyPair(FixtureClientKeyPair());
    Sides s;
    EXPECT_EQ(Sorvex_SetSessionProfile(s.Client.get(), SORVEX_PROFILE_REQUIRE), Sorvex_Ok);
    EXPECT_EQ(Sorvex_SetSessionProfile(s.Server.get(), SORVEX_PROFILE_REQUIRE), Sorvex_Ok);
    return s;
}

std::uint32_t BuildRequest(Sides& s) {
    Sorvex_SetUserType(0);
    s.Request.assign(8 + SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel);
    std::uint32_t length = kUntouchedLength;
    const std::uint32_t r = Sorvex_EncECDHReqPackage(s.Client.get(), kKeyId, fx::kMasterKey.data(),
                                                     fx::kSessionKey.data(), fx::kDataPayloadHello.data(), 5,
                                                     s.Request.data(), &length);
    s.Request.resize(r == Sorvex_Ok ? length : 0);
    return r;
}

std::uint32_t BuildUpdate(Sides& s) {
    Sorvex_SetUserType(1);
    s.Update.assign(SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel);
    std::uint32_t length = kUntouchedLength;
    const std::uint32_t r =
        Sorvex_UpdateECDHReqPackage(s.Server.get(), kKeyId, fx::kClientPublicKeyDer.data(), s.Update.data(), &length);
    s.Update.resize(r == Sorvex_Ok ? length : 0);
    return r;
}

std::uint32_t Active(Sorvex_Session session) {
    std::uint32_t active = 9;
    EXPECT_EQ(Sorvex_GetSessionProfile(session, &active), Sorvex_Ok);
    return active;
}

Sides Established() {
    Sides s = Start();
    EXPECT_EQ(BuildRequest(s), Sorvex_Ok);
    Sorvex_SetUserType(1);
    EXPECT_EQ(Receive(s.Server.get(), s.Request).Code, Sorvex_Ok);
    EXPECT_EQ(BuildUpdate(s), Sorvex_Ok);
    Sorvex_SetUserType(0);
    EXPECT_EQ(Receive(s.Client.get(), s.Update).Code, Sorvex_Ok);
    EXPECT_EQ(Active(s.Client.get()), 2u);
    return s;
}

class Disarming : public ::testing::TestWithParam<FaultCase> {
protected:
    void TearDown() override { Disarm(); }
};

// ---- Sealed data packages --------------------------------------------------

class SealedData : public Disarming {};

TEST_P(SealedData, SealAndOpen) {
    Sides s = Established();
    const ByteVector data = Pattern(40);
    ByteVector package(data.size() + SORVEX_HARDENED_DATA_OVERHEAD);
    std::uint32_t length = kUntouchedLength;
    Arm(GetParam().Faults);
    EXPECT_EQ(Sorvex_EncECDHDataPackage(s.Client.get(), data.data(), 40, package.data(), &length), GetParam().Want);
    Disarm();
    EXPECT_EQ(length, kUntouchedLength);
    ASSERT_EQ(Sorvex_EncECDHDataPackage(s.Client.get(), data.data(), 40, package.data(), &length), Sorvex_Ok);
    package.resize(length);

    // Opening: nothing written, the window unmoved, and it opens afterwards.
    Arm(GetParam().Faults);
    const Received refused = Receive(s.Server.get(), package);
    Disarm();
    EXPECT_EQ(refused.Code, GetParam().Want);
    EXPECT_TRUE(refused.Untouched());
    EXPECT_EQ(Receive(s.Server.get(), package).Body(), data);
}

INSTANTIATE_TEST_SUITE_P(Faults, SealedData,
                         ::testing::Values(FaultCase{"Aead", {{P::Aead, 1}}, Sorvex_ErrTagCompute},
                                           FaultCase{"AeadOutOfMemory", {{P::Aead, 1, kOom}}, Sorvex_ErrOutOfMemory}),
                         CaseName);

// ---- The handshake ----------------------------------------------------------

// Each step fails with 10 at its first key derivation or hash (28 when
// memory ran out there), writes nothing a refused package must not, and
// succeeds once the fault is gone; the handshake then completes.
TEST(HardenedHandshakeFaults, EachStepRefusesAndRecovers) {
    const auto want = [](const Fault& f) { return f.Kind == kOom ? Sorvex_ErrOutOfMemory : Sorvex_ErrTagCompute; };
    Sides s = Start();
    for (const Fault& f : {Fault{P::Kdf, 1}, Fault{P::Kdf, 1, kOom}}) {
        Arm({f});
        EXPECT_EQ(BuildRequest(s), want(f));
        Disarm();
    }
    ASSERT_EQ(BuildRequest(s), Sorvex_Ok);

    Sorvex_SetUserType(1);
    for (const Fault& f : {Fault{P::Kdf, 1}, Fault{P::Kdf, 1, kOom}}) {
        Arm({f});
        const Received atServer = Receive(s.Server.get(), s.Request);
        Disarm();
        EXPECT_EQ(atServer.Code, want(f));
        EXPECT_TRUE(atServer.Untouched());
    }
    ASSERT_EQ(Receive(s.Server.get(), s.Request).Code, Sorvex_Ok);

    for (const Fault& f : {Fault{P::Kdf, 1}, Fault{P::Kdf, 1, kOom}, Fault{P::Aead, 1}, Fault{P::Aead, 1, kOom}}) {
        Arm({f});
        EXPECT_EQ(BuildUpdate(s), want(f));
        Disarm();
        EXPECT_EQ(Active(s.Server.get()), 0u);
    }
    ASSERT_EQ(BuildUpdate(s), Sorvex_Ok);
    EXPECT_EQ(Active(s.Server.get()), 2u);

    Sorvex_SetUserType(0);
    for (const Fault& f : {Fault{P::Kdf, 1}, Fault{P::Kdf, 1, kOom}, Fault{P::Aead, 1}, Fault{P::Aead, 1, kOom}}) {
        Arm({f});
        const Received atClient = Receive(s.Client.get(), s.Update);
        Disarm();
        EXPECT_EQ(atClient.Code, want(f));
        EXPECT_EQ(Active(s.Client.get()), 0u);
    }
    ASSERT_EQ(Receive(s.Client.get(), s.Update).Code, Sorvex_Ok);
    EXPECT_EQ(Active(s.Client.get()), 2u);
}

// A new offer on a hardened Session that fails at its key derivation is
// written whole or not at all: nothing of it in the output, the Session
// still hardened with its keys, sealing as before.
TEST(HardenedHandshakeFaults, AFailedOfferLeavesAHardenedSessionAsItWas) {
    Sides s = Established();
    for (const std::uint32_t profile : {SORVEX_PROFILE_OFFER, SORVEX_PROFILE_REQUIRE}) {
        ASSERT_EQ(Sorvex_SetSessionProfile(s.Client.get(), profile), Sorvex_Ok);
        // The offer MAC's key, then the request hash.
        for (std::uint32_t nth = 1; nth <= 2; ++nth) {
            Arm({{P::Kdf, nth}});
            Sorvex_SetUserType(0);
            ByteVector out(8 + SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel);
            std::uint32_t length = kUntouchedLength;
            const std::uint32_t r = Sorvex_EncECDHReqPackage(s.Client.get(), kKeyId, fx::kMasterKey.data(),
                                                             fx::kSessionKey.data(), fx::kDataPayloadHello.data(),
                                                             5, out.data(), &length);
            EXPECT_EQ(InjectedCount(), 1u) << nth;
            Disarm();
            EXPECT_EQ(r, Sorvex_ErrTagCompute) << nth;
            EXPECT_EQ(length, kUntouchedLength) << nth;
            EXPECT_EQ(out, ByteVector(out.size(), kSentinel)) << nth;
            EXPECT_EQ(Active(s.Client.get()), 2u) << nth;

            const ByteVector data = Pattern(30, static_cast<std::uint8_t>(nth));
            ByteVector package(data.size() + SORVEX_HARDENED_DATA_OVERHEAD);
            ASSERT_EQ(Sorvex_EncECDHDataPackage(s.Client.get(), data.data(), 30, package.data(), &length), Sorvex_Ok);
            EXPECT_EQ(length, 30u + 60u) << "sealed, not base";
            package.resize(length);
            Sorvex_SetUserType(1);
            EXPECT_EQ(Receive(s.Server.get(), package).Body(), data) << nth;
        }
    }
}

// ---- Verify, then commit ------------------------------------------------

KeyBytes SessionMasterKey(Sorvex_Session session) {
    std::uint8_t keyId = 0;
    PublicKeyBytes peer{};
    KeyBytes master{};
    EXPECT_EQ(Sorvex_GetKeyPairFromSession(session, &keyId, peer.data(), master.data()), Sorvex_Ok);
    return master;
}

// A new request on a client Session that runs hardened starts a new
// handshake, but only once it is built: a build that fails half-way
// leaves the Session running hardened with its data keys, and the output
// untouched.
TEST(HardenedBuildFaults, AFailedOfferLeavesTheRunningSessionAsItWas) {
    Sides s = Established();
    Sorvex_SetUserType(1);
    std::uint32_t length = kUntouchedLength;
    ByteVector down(5 + SORVEX_HARDENED_DATA_OVERHEAD);
    ASSERT_EQ(Sorvex_EncECDHDataPackage(s.Server.get(), Pattern(5).data(), 5, down.data(), &length), Sorvex_Ok);
    down.resize(length);
    for (const Fault& f : {Fault{P::Drbg, 1}, Fault{P::Kdf, 1}, Fault{P::Kdf, 2}, Fault{P::Aes, 1}, Fault{P::Hmac, 1},
                           Fault{P::Aes, 1, kOom}}) {
        Arm({f});
        EXPECT_NE(BuildRequest(s), Sorvex_Ok) << static_cast<int>(f.Point);
        EXPECT_EQ(InjectedCount(), 1u);
        Disarm();
        EXPECT_TRUE(s.Request.empty());
        EXPECT_EQ(Active(s.Client.get()), 2u) << static_cast<int>(f.Point);
    }
    Sorvex_SetUserType(0);
    EXPECT_EQ(Receive(s.Client.get(), down).Body(), Pattern(5));
}

// The acceptance update writes the Session's master key and enters the
// hardened profile only once its MAC and data keys are made: an update for
// another peer whose build fails leaves the master key and the output as
// they were.
TEST(HardenedBuildFaults, AFailedAcceptanceLeavesTheSessionAsItWas) {
    Sides s = Start();
    ASSERT_EQ(BuildRequest(s), Sorvex_Ok);
    Sorvex_SetUserType(1);
    ASSERT_EQ(Receive(s.Server.get(), s.Request).Code, Sorvex_Ok);
    const KeyBytes before = SessionMasterKey(s.Server.get());
    const KeyPair other = GenerateKeyPair();
    for (const Fault& f : {Fault{P::Drbg, 1}, Fault{P::Kdf, 1}, Fault{P::Kdf, 2}, Fault{P::Aead, 1}, Fault{P::Aes, 1}}) {
        HeapBytes out(SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel);
        std::uint32_t length = kUntouchedLength;
        Arm({f});
        EXPECT_NE(Sorvex_UpdateECDHReqPackage(s.Server.get(), kKeyId, other.Public.data(), out.data(), &length),
                  Sorvex_Ok);
        EXPECT_EQ(InjectedCount(), 1u);
        Disarm();
        EXPECT_EQ(length, kUntouchedLength);
        EXPECT_TRUE(out.AllEqual(kSentinel));
        EXPECT_EQ(SessionMasterKey(s.Server.get()), before) << static_cast<int>(f.Point) << " " << f.Nth;
        EXPECT_EQ(Active(s.Server.get()), 0u);
    }
    ASSERT_EQ(BuildUpdate(s), Sorvex_Ok);
    Sorvex_SetUserType(0);
    EXPECT_EQ(Receive(s.Client.get(), s.Update).Code, Sorvex_Ok);
    EXPECT_EQ(Active(s.Client.get()), 2u);
}

// The server's verification of an offer fails at each of its hardened
// steps (the MAC key, then the request hash) and changes nothing.
TEST(HardenedReceptionFaults, TheOfferFailsAtEachStep) {
    Sides s = Start();
    ASSERT_EQ(BuildRequest(s), Sorvex_Ok);
    Sorvex_SetUserType(1);
    for (const Fault& f : {Fault{P::Kdf, 1}, Fault{P::Kdf, 2}, Fault{P::Hmac, 1}}) {
        Arm({f});
        const Received r = Receive(s.Server.get(), s.Request);
        EXPECT_EQ(InjectedCount(), 1u);
        Disarm();
        EXPECT_EQ(r.Code, Sorvex_ErrTagCompute) << static_cast<int>(f.Point) << " " << f.Nth;
        EXPECT_TRUE(r.Untouched());
    }
    ASSERT_EQ(Receive(s.Server.get(), s.Request).Code, Sorvex_Ok);
    ASSERT_EQ(BuildUpdate(s), Sorvex_Ok);
    EXPECT_EQ(Active(s.Server.get()), 2u);
}

// The hardened receptions decrypt the carried session key the one way the
// base ones do, through the AES fault point.
TEST(HardenedReceptionFaults, TheCarriedSessionKeyFailsAsInBase) {
    Sides s = Start();
    ASSERT_EQ(BuildRequest(s), Sorvex_Ok);
    Sorvex_SetUserType(1);
    Arm({{P::Aes, 1}});
    const Received atServer = Receive(s.Server.get(), s.Request);
    Disarm();
    EXPECT_EQ(atServer.Code, Sorvex_ErrAes);
    EXPECT_TRUE(atServer.Untouched());
    ASSERT_EQ(Receive(s.Server.get(), s.Request).Code, Sorvex_Ok);
    ASSERT_EQ(BuildUpdate(s), Sorvex_Ok);

    Sorvex_SetUserType(0);
    Arm({{P::Aes, 1, kOom}});
    const Received atClient = Receive(s.Client.get(), s.Update);
    Disarm();
    EXPECT_EQ(atClient.Code, Sorvex_ErrOutOfMemory);
    EXPECT_TRUE(atClient.Untouched());
    EXPECT_EQ(Active(s.Client.get()), 0u);
    ASSERT_EQ(Receive(s.Client.get(), s.Update).Code, Sorvex_Ok);
    EXPECT_EQ(Active(s.Client.get()), 2u);
}

} // namespace
} // namespace sorvex_impl::test
