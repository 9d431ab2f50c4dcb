// SPDX-License-Identifier: Apache-2.0
// The hardened profile through the exports: the two new functions, a
// handshake and data both ways at the sizes the header promises, and 31
// where require meets base.
#include "package/package_test_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

constexpr std::uint8_t kKeyId = 5;

TEST(ProfileExports, ArgumentChecks) {
    SessionPtr s = NewSession();
    std::uint32_t active = 9;
    EXPECT_EQ(Sorvex_SetSessionProfile(nullptr, SORVEX_PROFILE_OFFER), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_SetSessionProfile(s.get(), 3), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_GetSessionProfile(nullptr, &active), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_GetSessionProfile(s.get(), nullptr), Sorvex_ErrInvalidParam);
    EXPECT_EQ(active, 9u);
    EXPECT_EQ(Sorvex_SetSessionProfile(s.get(), SORVEX_PROFILE_REQUIRE), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GetSessionProfile(s.get(), &active), Sorvex_Ok);
    EXPECT_EQ(active, 0u);
}

// Client and server in one process, the role switched before each step.
struct Sides {
    SessionPtr Client = NewSession();
    SessionPtr Server = NewSession();
    std::uint32_t ClientCode = 0;
};

Sides Handshake(std::uint32_t clientProfile, std::uint32_t serverProfile) {
    StartFixtureServer(8, {kKeyId});
    InstallOwnKeyPair(FixtureClientKeyPair());
    Sides s;
    EXPECT_EQ(Sorvex_SetSessionProfile(s.Client.get(), clientProfile), Sorvex_Ok);
    EXPECT_EQ(Sorvex_SetSessionProfile(s.Server.get(), serverProfile), Sorvex_Ok);

    Sorvex_SetUserType(0);
    KeyBytes master{}, sessionKey{};
    EXPECT_EQ(Sorvex_GenerateMasterKey(fx::kServerPublicKeyDer.data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GenerateSessionKey(sessionKey.data()), Sorvex_Ok);
    const ByteVector hello = Pattern(1152);
    ByteVector request(hello.size() + SORVEX_HARDENED_REQUEST_OVERHEAD);
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_EncECDHReqPackage(s.Client.get(), kKeyId, master.data(), sessionKey.data(), hello.data(),
                                       static_cast<std::uint16_t>(hello.size()), request.data(), &length),
              Sorvex_Ok);
    EXPECT_LE(length, request.size());
    request.resize(length);

    Sorvex_SetUserType(1);
    EXPECT_EQ(Receive(s.Server.get(), request).Body(), hello);
    ByteVector update(SORVEX_HARDENED_REQUEST_OVERHEAD);
    EXPECT_EQ(Sorvex_UpdateECDHReqPackage(s.Server.get(), kKeyId, fx::kClientPublicKeyDer.data(), update.data(),
                                          &length),
              Sorvex_Ok);
    update.resize(length);

    Sorvex_SetUserType(0);
    s.ClientCode = Receive(s.Client.get(), update).Code;
    return s;
}

std::uint32_t Active(Sorvex_Session s) {
    std::uint32_t active = 9;
    EXPECT_EQ(Sorvex_GetSessionProfile(s, &active), Sorvex_Ok);
    return active;
}

TEST(ProfileExports, HardenedHandshakeAndDataAtTheLargestSizes) {
    Sides s = Handshake(SORVEX_PROFILE_REQUIRE, SORVEX_PROFILE_OFFER);
    ASSERT_EQ(s.ClientCode, Sorvex_Ok);
    EXPECT_EQ(Active(s.Client.get()), 1u);
    EXPECT_EQ(Active(s.Server.get()), 1u);
    const ByteVector data = Pattern(SORVEX_DATA_MAX, 3);
    ByteVector package(data.size() + SORVEX_HARDENED_DATA_OVERHEAD);
    std::uint32_t length = 0;
    ASSERT_EQ(Sorvex_EncECDHDataPackage(s.Client.get(), data.data(), SORVEX_DATA_MAX, package.data(), &length),
              Sorvex_Ok);
    EXPECT_LE(length, package.size());
    package.resize(length);
    EXPECT_EQ(Receive(s.Server.get(), package).Body(), data);
    EXPECT_EQ(Receive(s.Server.get(), package).Code, Sorvex_ErrReplayedPackage);
}

TEST(ProfileExports, RequireRefusesABaseServer) {
    Sides s = Handshake(SORVEX_PROFILE_REQUIRE, SORVEX_PROFILE_BASE);
    EXPECT_EQ(s.ClientCode, Sorvex_ErrProfileRequired);
    EXPECT_EQ(Active(s.Client.get()), 0u);
}

} // namespace
} // namespace sorvex_impl::test
