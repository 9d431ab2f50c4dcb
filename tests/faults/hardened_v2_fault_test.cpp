// SPDX-License-Identifier: Apache-2.0
// Version 2's steps under every failing dependency call, through the
// exports: the offer's build (e, T, the mark), the server's reception (the
// mark, the lift, the freshness claim), the update (f, ee, se, the key
// schedule, S*) and the client's check of the acceptance. Each call that
// can fail is failed alone, in turn: the step reports a code, writes
// nothing, leaves its Session as it was (a refused offer does not use up
// its timestamp), and the same step then succeeds.
#include "faults/fault_support.h"
#include "package/package_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;
using P = FaultPoint;
constexpr std::uint8_t kKeyId = 5;
constexpr FaultPoint kPoints[] = {P::KeyGen, P::Ecdh, P::Aes, P::Hmac, P::Drbg, P::Alloc, P::Aead, P::Kdf};

// The handshake as far as a step needs it, the role set before each call.
struct Scene {
    SessionPtr Client = NewSession();
    SessionPtr Server = NewSession();
    ByteVector Request;
    ByteVector Update;
};

std::uint32_t Version(Sorvex_Session s) {
    std::uint32_t v = 9;
    EXPECT_EQ(Sorvex_GetSessionProfile(s, &v), Sorvex_Ok);
    return v;
}

// The output of a build: the code, and the buffer (untouched when refused).
struct Built {
    std::uint32_t Code = 0;
    ByteVector Out;
    std::uint32_t Length = kUntouchedLength;

    // Neither the length nor a byte of the buffer written.
    [[nodiscard]] bool Untouched() const {
        return Length == kUntouchedLength && Out == ByteVector(Out.size(), kSentinel);
    }
};

Built BuildOffer(Scene& s) {
    Sorvex_SetUserType(0);
    Built b{0, ByteVector(8 + SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel)};
    b.Code = Sorvex_EncECDHReqPackage(s.Client.get(), kKeyId, fx::kMasterKey.data(), fx::kSessionKey.data(),
                                      fx::kDataPayloadHello.data(), 5, b.Out.data(), &b.Length);
    return b;
}

Built BuildAcceptance(Scene& s) {
    Sorvex_SetUserType(1);
    Built b{0, ByteVector(SORVEX_HARDENED_REQUEST_OVERHEAD, kSentinel)};
    b.Code = Sorvex_UpdateECDHReqPackage(s.Server.get(), kKeyId, fx::kClientPublicKeyDer.data(), b.Out.data(),
                                         &b.Length);
    return b;
}

ByteVector Kept(const Built& b) {
    EXPECT_EQ(b.Code, Sorvex_Ok);
    return ByteVector(b.Out.begin(), b.Out.begin() + (b.Code == Sorvex_Ok ? b.Length : 0));
}

enum class Stage { Offer, Reception, Update, Acceptance };

std::string StageName(Stage stage) {
    switch (stage) {
    case Stage::Offer: return "Offer";
    case Stage::Reception: return "Reception";
    case Stage::Update: return "Update";
    case Stage::Acceptance: return "Acceptance";
    }
    return "?";
}
void PrintTo(Stage stage, std::ostream* os) { *os << StageName(stage); }

// A fresh scene brought to the step.
Scene Before(Stage stage) {
    Scene s;
    EXPECT_EQ(Sorvex_SetSessionProfile(s.Client.get(), SORVEX_PROFILE_REQUIRE_V2), Sorvex_Ok);
    EXPECT_EQ(Sorvex_SetSessionProfile(s.Server.get(), SORVEX_PROFILE_REQUIRE_V2), Sorvex_Ok);
    if (stage == Stage::Offer) return s;
    s.Request = Kept(BuildOffer(s));
    if (stage == Stage::Reception) return s;
    Sorvex_SetUserType(1);
    EXPECT_EQ(Receive(s.Server.get(), s.Request).Code, Sorvex_Ok);
    if (stage == Stage::Update) return s;
    s.Update = Kept(BuildAcceptance(s));
    return s;
}

// Runs the step; true when it wrote nothing (output and length untouched).
struct Outcome {
    std::uint32_t Code;
    bool Untouched;
};
Outcome RunStep(Stage stage, Scene& s) {
    switch (stage) {
    case Stage::Offer: {
        const Built b = BuildOffer(s);
        return {b.Code, b.Untouched()};
    }
    case Stage::Reception: {
        Sorvex_SetUserType(1);
        const Received r = Receive(s.Server.get(), s.Request);
        return {r.Code, r.Untouched()};
    }
    case Stage::Update: {
        const Built b = BuildAcceptance(s);
        return {b.Code, b.Untouched()};
    }
    case Stage::Acceptance: {
        Sorvex_SetUserType(0);
        const Received r = Receive(s.Client.get(), s.Update);
        return {r.Code, r.Untouched()};
    }
    }
    return {Sorvex_Ok, false};
}

class EveryCallFails : public ::testing::TestWithParam<Stage> {
protected:
    void TearDown() override { Disarm(); }
};

TEST_P(EveryCallFails, AloneAndChangesNothing) {
    StartFixtureServer(8, {kKeyId});
    InstallOwnKeyPair(FixtureClientKeyPair());
    const Stage stage = GetParam();
    // How often the step calls each point when nothing fails.
    std::uint32_t calls[static_cast<int>(P::Count)] = {};
    {
        Scene probe = Before(stage);
        Disarm();
        ASSERT_EQ(RunStep(stage, probe).Code, Sorvex_Ok);
        for (const P point : kPoints) calls[static_cast<int>(point)] = SorvexFault_Calls(static_cast<std::uint32_t>(point));
        Disarm();
    }
    std::uint32_t failed = 0;
    for (const P point : kPoints) {
        for (std::uint32_t nth = 1; nth <= calls[static_cast<int>(point)]; ++nth) {
            Scene s = Before(stage);
            Arm({{point, nth}});
            const Outcome o = RunStep(stage, s);
            const std::uint32_t injected = InjectedCount();
            Disarm();
            if (injected == 0) continue; // a call another path makes
            ++failed;
            EXPECT_NE(o.Code, Sorvex_Ok) << static_cast<int>(point) << " #" << nth;
            EXPECT_TRUE(o.Untouched) << static_cast<int>(point) << " #" << nth;
            EXPECT_EQ(Version(s.Client.get()), 0u);
            EXPECT_EQ(Version(s.Server.get()), stage == Stage::Acceptance ? 2u : 0u);
            // The same step now succeeds: nothing of the failed one stayed.
            EXPECT_EQ(RunStep(stage, s).Code, Sorvex_Ok) << static_cast<int>(point) << " #" << nth;
            if (stage == Stage::Update) EXPECT_EQ(Version(s.Server.get()), 2u);
            if (stage == Stage::Acceptance) EXPECT_EQ(Version(s.Client.get()), 2u);
        }
    }
    EXPECT_GT(failed, 3u);
}

INSTANTIATE_TEST_SUITE_P(V2Steps, EveryCallFails,
                         ::testing::Values(Stage::Offer, Stage::Reception, Stage::Update, Stage::Acceptance),
                         [](const auto& info) { return StageName(info.param); });

} // namespace
} // namespace sorvex_impl::test
